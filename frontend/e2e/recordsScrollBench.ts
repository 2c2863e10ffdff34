// Benchmark of a long history's lists in browser mode (headless chromium,
// 1280 × 800): the records list and the report's list of `count` sessions
// of every kind (e2e/recordsScroll.page.js). Prints, per list: the time from
// one End on the freshly opened list until its last row is shown and the
// longest step meanwhile (the longest the page went without a frame); the
// list scrolled from its top to its end a view a frame, the total and the
// longest step; the most rows on the page at once; the JS heap and the
// resident memory of the page's process; then, for the records list, Page
// Down every 110 ms from the top to the end (`--walk`): the longest frame
// gap and the gaps over 100 and 200 ms. `--history turns` takes the five
// kinds in turn three minutes apart (game, horizontal tracking, H trace,
// figure-eight, assessment) in place of the fixture's mix; `--uneven` makes
// rows of some kinds taller than others, as other fonts may lay them out.
// Run by `make bench`; by hand:
//
//   node --import tsx e2e/recordsScrollBench.ts [--sessions 1000,5000,20000] [--history fixture|turns] [--walk] [--uneven] [--dist DIR]
//
// The bundle is built afresh into build/records-bench (production React),
// unless --dist names one.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { actionLimitMs, launchBrowser, serveStatic } from "./harness";
import { historyDocument, holdHistory, mixedHistory, seedHistory, sessions as kinds } from "./records-fixture";

const here = fileURLToPath(new URL(".", import.meta.url));
const frontend = resolve(here, "..");
/** The longest step aimed at on this machine's build, and the longest wait for the last row after End. */
const aimMs = 200;
const endAimMs = 1000;

/**
 * `count` sessions of the fixture's kinds, one every two hours back from the
 * newest: an assessment in 25 (its trials make it large; browser storage
 * holds about 5 million characters), the game, tracking and trace in turn.
 */
function history(count: number) {
  const newest = Date.parse("2026-12-20T20:00:00.000Z");
  const light = kinds.filter((s) => !s.id.startsWith("s-assess"));
  const assessment = kinds.find((s) => s.id.startsWith("s-assess"))!;
  return Array.from({ length: count }, (_, i) => {
    const template = i % 25 === 0 ? assessment : light[i % light.length]!;
    const started = new Date(newest - i * 2 * 3600_000);
    return {
      ...template,
      id: `s-year-${i}`,
      startedAt: started.toISOString(),
      endedAt: new Date(started.getTime() + 95_000).toISOString(),
      rawDataRef: `browser:s-year-${i}`,
    };
  });
}

/** About what browser storage holds, in characters. */
const storageChars = 4_500_000;

interface Ended {
  ms: number;
  longestStepMs: number;
  rowsOnPage: number;
  heap: number | null;
}

interface Scrolled {
  totalMs: number;
  longestStepMs: number;
  frames: number;
  seen: number;
  mostRows: number;
  heap: number | null;
}

interface Walked {
  totalMs: number;
  steps: number;
  frames: number;
  longestMs: number;
  over100: number;
  over200: number;
  heap: number | null;
}

type Measures = Window & {
  __listEnd(a: unknown): Promise<Ended>;
  __scrollListThrough(a: unknown): Promise<Scrolled>;
  __pageDownWalk(a: unknown): Promise<Walked>;
  __unevenRows(): void;
};

/** Page Down every 110 ms through the list from its top. */
async function walk(page: Page, rows: string, count: number): Promise<Walked> {
  return page.evaluate((args) => (window as unknown as Measures).__pageDownWalk(args), { rows, count, everyMs: 110 });
}

function walkLine(count: number, w: Walked): string {
  const verdict = w.longestMs > aimMs ? `a frame over the aim of ${aimMs} ms` : "ok";
  return `Page Down every 110 ms through ${count} rows: ${w.steps} presses in ${(w.totalMs / 1000).toFixed(1)} s, ${w.frames} frames, longest ${w.longestMs} ms, ${w.over100} over 100 ms, ${w.over200} over 200 ms, heap ${mib(w.heap)} MiB  ${verdict}`;
}

/** End on the freshly opened list, then the list scrolled from its top to its end. */
async function measure(page: Page, rows: string, count: number): Promise<{ end: Ended; through: Scrolled }> {
  const end = await page.evaluate((args) => (window as unknown as Measures).__listEnd(args), { rows, count });
  const through = await page.evaluate((args) => (window as unknown as Measures).__scrollListThrough(args), { rows, count });
  return { end, through };
}

/** The resident memory of the browser's page processes (those this benchmark started), MiB. */
function pageProcessMiB(): number {
  const parents = new Map<number, number>();
  const renderers: number[] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      if (readFileSync(`/proc/${name}/cmdline`, "utf8").includes("--type=renderer")) renderers.push(Number(name));
    } catch {
      // a process that ended meanwhile
    }
  }
  const ours = (pid: number) => {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) if (p === process.pid) return true;
    return false;
  };
  let kib = 0;
  for (const pid of renderers.filter(ours)) {
    try {
      kib += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return kib / 1024;
}

const mib = (bytes: number | null) => (bytes === null ? "-" : (bytes / 1048576).toFixed(0));

function line(list: string, count: number, m: { end: Ended; through: Scrolled }, rssMiB: number): string {
  const { end, through } = m;
  const verdicts = [];
  if (through.seen !== count) verdicts.push(`FAIL: ${through.seen} of ${count} rows seen`);
  if (end.ms > endAimMs) verdicts.push(`End over the aim of ${endAimMs} ms`);
  if (Math.max(end.longestStepMs, through.longestStepMs) > aimMs) verdicts.push(`a step over the aim of ${aimMs} ms`);
  return [
    list.padEnd(8),
    String(count).padStart(8),
    `${end.ms}ms`.padStart(9),
    `${end.longestStepMs}ms`.padStart(9),
    `${(through.totalMs / 1000).toFixed(2)}s`.padStart(9),
    `${through.longestStepMs}ms`.padStart(9),
    String(through.mostRows).padStart(9),
    mib(through.heap).padStart(9),
    rssMiB.toFixed(0).padStart(9),
    ` ${verdicts.length ? verdicts.join("; ") : "ok"}`,
  ].join(" ");
}

async function main(): Promise<number> {
  const args = process.argv.slice(2);
  const option = (name: string) => {
    const at = args.indexOf(name);
    return at >= 0 ? args[at + 1] : undefined;
  };
  const counts = (option("--sessions") ?? "1000,5000,20000").split(",").map(Number);
  const turns = option("--history") === "turns";
  const walking = args.includes("--walk");
  const uneven = args.includes("--uneven");
  let dist = option("--dist");
  if (!dist) {
    dist = resolve(frontend, "..", "build", "records-bench");
    execFileSync("npx", ["vite", "build", "--logLevel", "warn", "--outDir", dist, "--emptyOutDir"], {
      cwd: frontend,
      stdio: "inherit",
      env: { ...process.env, NODE_ENV: "production" },
    });
  }
  const server = await serveStatic(dist);
  const browser = await launchBrowser();
  let failed = false;
  console.log(
    `history: ${turns ? "the five kinds in turn, three minutes apart" : "the fixture's kinds, an assessment in 25, two hours apart"}${uneven ? "; rows of some kinds taller" : ""}`,
  );
  console.log(`lists of a long history: End on the fresh list, then scrolled from the top a view a frame (headless chromium, 1280x800); aim: last row within ${endAimMs} ms of End, no step over ${aimMs} ms`);
  console.log(
    `${"list".padEnd(8)} ${"sessions".padStart(8)} ${"End".padStart(9)} ${"longest".padStart(9)} ${"through".padStart(9)} ${"longest".padStart(9)} ${"rows".padStart(9)} ${"heap MiB".padStart(9)} ${"page MiB".padStart(9)}`,
  );
  try {
    for (const count of counts) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "zh-CN" });
      context.setDefaultTimeout(actionLimitMs);
      const page = await context.newPage();
      const errors: string[] = [];
      page.on("pageerror", (error) => errors.push(String(error)));
      try {
        // The fixture's own five sessions stand first and the history
        // follows, or the kinds in turn alone.
        const extra = turns ? [] : history(count - kinds.length);
        const document = turns ? { ...historyDocument(), zuzuSessions: mixedHistory(count, new Date().getFullYear()) } : historyDocument(extra);
        const text = JSON.stringify(document);
        if (turns || text.length > storageChars) await holdHistory(context, text);
        await page.goto(server.url);
        if (!turns && text.length <= storageChars) await seedHistory(page, extra);
        await page.addScriptTag({ path: resolve(here, "recordsScroll.page.js") });
        if (uneven) await page.evaluate(() => (window as unknown as Measures).__unevenRows());
        await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
        await page.locator(".records-page .record-row").first().waitFor();
        const records = await measure(page, ".records-page .record-row", count);
        console.log(line("records", count, records, pageProcessMiB()));
        if (process.env.DEBUG_STEPS) console.log(JSON.stringify(records));
        if (walking) console.log(walkLine(count, await walk(page, ".records-page .record-row", count)));
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.getByRole("button", { name: "查看完整报告" }).click();
        await page.locator(".zuzu-report-records > article").first().waitFor();
        const report = await measure(page, ".zuzu-report-records > article", count);
        console.log(line("report", count, report, pageProcessMiB()));
        if (process.env.DEBUG_STEPS) console.log(JSON.stringify(report));
        failed ||= records.through.seen !== count || report.through.seen !== count || errors.length > 0;
        if (errors.length > 0) console.log(`page errors: ${errors.join("; ")}`);
      } finally {
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
  return failed ? 1 : 0;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
