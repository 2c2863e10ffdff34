import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, serveStatic, type StaticServer } from "./harness";
import { picturesOf, watchPage } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

// A desktop host stand-in injected before the page's scripts: the update
// commands wait for the test, which answers the check and sends download
// messages on the install's channel.
function fakeHost() {
  const callbacks = new Map<number, (payload: unknown) => void>();
  let next = 1;
  const control = {
    calls: [] as { cmd: string; args: unknown }[],
    answerCheck: (_: unknown) => {},
    send: (_: unknown) => {},
  };
  (window as unknown as { __gate: typeof control }).__gate = control;
  (window as unknown as { __velmoraHost: unknown }).__velmoraHost = {
    invoke(cmd: string, args: Record<string, unknown>) {
      control.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (cmd === "app_update_check") return new Promise((done) => (control.answerCheck = done));
      if (cmd === "app_update_install") {
        const id = (JSON.parse(JSON.stringify(args.onEvent)) as { __channel: number }).__channel;
        control.send = (message) => callbacks.get(id)?.(message);
        return new Promise(() => {});
      }
      return Promise.reject(`Command ${cmd} not allowed by ACL`);
    },
    registerCallback(fn: (payload: unknown) => void) {
      callbacks.set(next, fn);
      return next++;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
  };
}

describe("start-up update gate in a build with an update server", () => {
  let outDir: string;
  let server: StaticServer;
  let browser: Browser;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    outDir = mkdtempSync(join(tmpdir(), "velmora-gate-"));
    execFileSync("npx", ["vite", "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "error"], {
      cwd: resolve(__dirname, ".."),
      env: { ...process.env, VITE_VELMORA_UPDATE_SERVER: "https://updates.example.test" },
      stdio: "inherit",
    });
    server = await serveStatic(outDir);
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
    if (outDir) rmSync(outDir, { recursive: true, force: true });
  });

  async function open(width: number, height: number): Promise<Page> {
    const context = await browser.newContext({ viewport: { width, height }, locale: "zh-CN" });
    await context.addInitScript(fakeHost);
    const page = await context.newPage();
    watchPage(page);
    await page.goto(server.url);
    return page;
  }

  it("asks once, then shows the download's progress", async () => {
    const page = await open(1280, 800);
    await page.getByText("正在启动…").waitFor();
    await page.screenshot({ path: join(shotDir, "gate-checking-1280.png") });
    const calls = await page.evaluate(() => (window as unknown as { __gate: { calls: unknown[] } }).__gate.calls);
    expect(calls).toEqual([
      { cmd: "app_update_check", args: { server: "https://updates.example.test", slug: "velmora", timeoutMs: 5000 } },
    ]);

    await page.evaluate(() => (window as unknown as { __gate: { answerCheck(v: unknown): void } }).__gate.answerCheck({ version: "0.4.0", currentVersion: "0.3.211", notes: null }));
    await page.getByRole("heading", { name: "正在更新到新版本 0.4.0，请稍候…" }).waitFor();
    await page.screenshot({ path: join(shotDir, "gate-indeterminate-1280.png") });
    await page.evaluate(() => {
      const gate = (window as unknown as { __gate: { send(m: unknown): void } }).__gate;
      gate.send({ event: "started", contentLength: 4194304 });
      gate.send({ event: "progress", downloaded: 1048576, contentLength: 4194304 });
    });
    const bar = page.getByRole("progressbar");
    await page.getByText(/^已下载 25%。/).waitFor();
    expect(await bar.getAttribute("aria-valuenow")).toBe("25");
    await page.screenshot({ path: join(shotDir, "gate-progress-1280.png") });
    await page.setViewportSize({ width: 960, height: 540 });
    await page.screenshot({ path: join(shotDir, "gate-progress-960.png") });
    await page.context().close();
  });

  it("opens the application when the check finds nothing", async () => {
    const page = await open(960, 540);
    await page.getByText("正在启动…").waitFor();
    await page.evaluate(() => (window as unknown as { __gate: { answerCheck(v: unknown): void } }).__gate.answerCheck(null));
    // The application starts (its own store calls are refused by this stand-in host).
    await page.locator(".jv-gate-screen").waitFor({ state: "detached" });
    expect(await page.locator("#root").innerText()).not.toContain("正在启动…");
    await page.context().close();
  });
});
