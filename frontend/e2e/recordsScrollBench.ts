// Benchmark of a long history's lists in browser mode (headless chromium,
// 1280 × 800): the records list and the report's list of `count` sessions
// of every kind, each scrolled to its end as a user holding End would
// (e2e/recordsScroll.page.js). Prints the time until every row is shown,
// the longest step (the longest the page went without a frame), and the
// cost of the first and the last batch. Run by `make bench`; by hand:
//
//   node --import tsx e2e/recordsScrollBench.ts [--sessions 1000,5000] [--dist DIR]
//
// The bundle is built afresh into build/records-bench (production React),
// unless --dist names one.
import { execFileSync } from "node:child_process";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { actionLimitMs, launchBrowser, serveStatic } from "./harness";
import { seedHistory, sessions as kinds } from "./records-fixture";

const here = fileURLToPath(new URL(".", import.meta.url));
const frontend = resolve(here, "..");
/** The longest step aimed at on this machine's build. */
const aimMs = 200;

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

interface Scrolled {
  rows: number;
  totalMs: number;
  longestStepMs: number;
  steps: { rows: number; ms: number }[];
}

async function scroll(page: Page, rows: string, rest: string): Promise<Scrolled> {
  await page.addScriptTag({ path: resolve(here, "recordsScroll.page.js") });
  return page.evaluate(
    (args) => (window as unknown as { __scrollListToEnd(a: unknown): Promise<Scrolled> }).__scrollListToEnd(args),
    { rows, rest },
  );
}

function line(list: string, count: number, s: Scrolled): string {
  const first = s.steps[0]?.ms ?? 0;
  const last = s.steps[s.steps.length - 1]?.ms ?? 0;
  const verdict = s.rows !== count ? `FAIL: ${s.rows} of ${count} rows` : s.longestStepMs <= aimMs ? "ok" : `over the aim of ${aimMs} ms`;
  return `${list.padEnd(8)} ${String(count).padStart(8)} ${(s.totalMs / 1000).toFixed(2).padStart(8)}s ${String(s.longestStepMs).padStart(9)}ms ${String(s.steps.length).padStart(8)} ${String(first).padStart(9)}ms ${String(last).padStart(9)}ms  ${verdict}`;
}

async function main(): Promise<number> {
  const args = process.argv.slice(2);
  const option = (name: string) => {
    const at = args.indexOf(name);
    return at >= 0 ? args[at + 1] : undefined;
  };
  const counts = (option("--sessions") ?? "1000,5000").split(",").map(Number);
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
  console.log(`lists of a long history scrolled to the end (headless chromium, 1280x800); aim: longest step under ${aimMs} ms`);
  console.log(`${"list".padEnd(8)} ${"sessions".padStart(8)} ${"total".padStart(9)} ${"longest".padStart(11)} ${"batches".padStart(8)} ${"first".padStart(11)} ${"last".padStart(11)}`);
  try {
    for (const count of counts) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "zh-CN" });
      context.setDefaultTimeout(actionLimitMs);
      const page = await context.newPage();
      const errors: string[] = [];
      page.on("pageerror", (error) => errors.push(String(error)));
      try {
        await page.goto(server.url);
        // The fixture's own five sessions stand first; the history follows.
        await seedHistory(page, history(count - kinds.length));
        await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
        await page.locator(".records-page .record-row").first().waitFor();
        const records = await scroll(page, ".record-row", ".record-rows-rest");
        console.log(line("records", count, records));
        if (process.env.DEBUG_STEPS) console.log(JSON.stringify(records));
        await page.getByRole("button", { name: "查看完整报告" }).click();
        await page.locator(".zuzu-report-records > article").first().waitFor();
        const report = await scroll(page, ".zuzu-report-records > article", ".zuzu-report-rows-rest");
        console.log(line("report", count, report));
        if (process.env.DEBUG_STEPS) console.log(JSON.stringify(report));
        failed ||= records.rows !== count || report.rows !== count || errors.length > 0;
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
