// Shared helpers for the browser end-to-end tests: a static server for the
// built bundle on 127.0.0.1, the system chromium driven by playwright-core,
// and the first start as a user goes through it.
import { createServer, type Server } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { watchPage } from "./failureArtifacts";
import { actionLimitMs } from "./limits";

export { actionLimitMs };

/** The bundle under test: the desktop build's when the test command names it, else `frontend/dist`. */
export const distDir =
  process.env.VELMORA_FRONTEND_DIST || resolve(fileURLToPath(new URL(".", import.meta.url)), "..", "dist");

const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
  ".mp3": "audio/mpeg",
  ".wav": "audio/wav",
};

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

/** Serves `root` on 127.0.0.1 at a free port; unknown paths fall back to index.html. */
export async function serveStatic(root = distDir): Promise<StaticServer> {
  const base = resolve(root);
  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    let rel = decodeURIComponent(url.pathname);
    if (rel.endsWith("/")) rel += "index.html";
    let file = normalize(join(base, rel));
    if (file !== base && !file.startsWith(base + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error("not a file");
    } catch {
      file = join(base, "index.html");
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

/** The chromium on PATH (Debian's), or the one named by $CHROMIUM. */
export function chromiumPath(): string {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("chromium not found on PATH; set CHROMIUM");
}

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--use-gl=swiftshader",
      "--enable-unsafe-swiftshader",
    ],
  });
}

export interface PageSession {
  browser: Browser;
  context: BrowserContext;
  page: Page;
  server: StaticServer;
  errors: string[];
  close(): Promise<void>;
}

/** A fresh browser context on the built bundle; page errors are collected. */
export async function openApp(options: { width?: number; height?: number } = {}): Promise<PageSession> {
  const server = await serveStatic();
  const browser = await launchBrowser();
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1280, height: options.height ?? 800 },
    locale: "zh-CN",
    acceptDownloads: true,
  });
  context.setDefaultTimeout(actionLimitMs);
  const page = await context.newPage();
  watchPage(page);
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(server.url);
  return {
    browser,
    context,
    page,
    server,
    errors,
    async close() {
      await context.close();
      await browser.close();
      await server.close();
    },
  };
}

/** Creates the first participant in the start-up form. */
export async function completeOnboarding(page: Page, participant: { name: string; birthDate?: string }): Promise<void> {
  await page.getByLabel("姓名").fill(participant.name);
  if (participant.birthDate !== undefined) await page.getByLabel("出生日期").fill(participant.birthDate);
  await page.getByRole("button", { name: "创建档案并继续" }).click();
}

/** A fresh app whose start-up form made 李安然 the participant, at the home page. */
export async function openAppAtHome(options: { width?: number; height?: number } = {}): Promise<PageSession> {
  const app = await openApp(options);
  await completeOnboarding(app.page, { name: "李安然" });
  await app.page.locator(".nh-home").waitFor();
  return app;
}

/** Reloads the app with simulated input chosen, back at the start-up form. */
export async function reloadInSimulation(page: Page): Promise<void> {
  await page.evaluate(() => localStorage.setItem("velmora-input-mode", "simulation"));
  await page.reload();
  await page.getByRole("heading", { name: "创建训练档案" }).waitFor();
}

/**
 * A fresh app with simulated input whose start-up form made `name` the
 * participant, at the home page; the page's clock is installed first, so that
 * a test moves time on instead of waiting.
 */
export async function openSimulationAtHome(name: string, viewport: { width: number; height: number }): Promise<PageSession> {
  const app = await openApp(viewport);
  await app.page.clock.install();
  await reloadInSimulation(app.page);
  await completeOnboarding(app.page, { name });
  await app.page.locator(".nh-home").waitFor();
  return app;
}

/**
 * Stops the page's clock (installed by `openSimulationAtHome`): from here on
 * its time, timers and animation frames move only when the test runs the
 * clock on, so a run's progress, limit and record never depend on how fast
 * the machine is. `page.clock.resume()` lets time flow again.
 */
export async function pauseClock(page: Page, firstAheadMs = 200): Promise<void> {
  // The pause is set `firstAheadMs` ahead of the page's time, which flows
  // until then (the timers due on the way fire once); a busy machine may take
  // longer than that to get there, so the step grows until the pause lands
  // ahead.
  for (let aheadMs = firstAheadMs; ; aheadMs *= 4) {
    const at = (await page.evaluate(() => Date.now())) + aheadMs;
    try {
      await page.clock.pauseAt(at);
      return;
    } catch (error) {
      if (!/to the past/.test(String(error)) || aheadMs >= 4 * 60_000) throw error;
    }
  }
}

/**
 * Runs the paused page clock on in steps of `stepMs` until `done` holds;
 * fails, naming `what`, once `limitMs` of page time have gone by without it.
 */
export async function runClockUntil(
  page: Page,
  what: string,
  done: () => Promise<boolean>,
  { stepMs = 100, limitMs = 60_000 }: { stepMs?: number; limitMs?: number } = {},
): Promise<void> {
  for (let ran = 0; ; ran += stepMs) {
    if (await done()) return;
    if (ran >= limitMs) throw new Error(`${what}: not reached within ${limitMs} ms of page time`);
    await page.clock.runFor(stepMs);
  }
}

/** The desktop window's loopback server (velmora-serve over the compiled asset table). */
export interface EmbeddedServer {
  child: ChildProcess;
  url: string;
}

/** Starts velmora-serve at `path` and waits for the address it listens on. */
export async function startEmbeddedServer(path: string): Promise<EmbeddedServer> {
  const child = spawn(path, [], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout! });
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("velmora-serve did not start")), 10_000);
    child.once("exit", (code) => reject(new Error(`velmora-serve exited with ${code}`)));
    lines.on("line", (line) => {
      const match = /^listening (http:\/\/127\.0\.0\.1:\d+\/)$/.exec(line.trim());
      if (match) {
        clearTimeout(timer);
        resolve(match[1]!);
      }
    });
  });
  return { child, url };
}

/** Adds every content-policy violation the page reports to `problems`, as "policy: <directive> <blocked URI>". */
export async function collectPolicyViolations(page: Page, problems: string[]): Promise<void> {
  await page.exposeFunction("__reportViolation", (text: string) => problems.push(`policy: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      const report = (window as unknown as { __reportViolation: (t: string) => void }).__reportViolation;
      report(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
}

/**
 * Starts velmora-serve at `path` and a browser before the tests of the calling
 * block, and stops both after them.
 */
export function useEmbeddedServer(path: string): { readonly url: string; readonly browser: Browser } {
  let server: EmbeddedServer | undefined;
  let browser: Browser | undefined;
  beforeAll(async () => {
    server = await startEmbeddedServer(path);
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    server?.child.kill();
  });
  return {
    get url() {
      return server!.url;
    },
    get browser() {
      return browser!;
    },
  };
}
