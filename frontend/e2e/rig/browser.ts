// The browser of the games rig: Debian's chromium, headless, with WebGL on
// SwiftShader (software), and a static server over a built rig page.
import { chromium, type Browser, type Page } from "playwright-core";
import { watchPage } from "../failureArtifacts";
import { actionLimitMs, chromiumPath, serveStatic, type StaticServer } from "../harness";

export const softwareWebGLArgs = [
  "--use-angle=swiftshader",
  "--enable-unsafe-swiftshader",
  "--ignore-gpu-blocklist",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function launchWebGLBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: softwareWebGLArgs });
}

export interface RigSession {
  browser: Browser;
  page: Page;
  server: StaticServer;
  /** Page errors and console errors, for the test to assert empty. */
  errors: string[];
  close(): Promise<void>;
}

/** Opens the rig page built in `dir` at the given viewport. */
export async function openRig(dir: string, viewport = { width: 1280, height: 800 }): Promise<RigSession> {
  const server = await serveStatic(dir);
  const browser = await launchWebGLBrowser();
  const context = await browser.newContext({ viewport, locale: "zh-CN" });
  // Software WebGL keeps the page's thread busy for long stretches on a busy
  // machine: actions and waits get a long limit (a limit, never a pace).
  context.setDefaultTimeout(actionLimitMs);
  const page = await context.newPage();
  watchPage(page);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await page.goto(server.url);
  await page.waitForFunction(() => "velmoraRig" in window);
  return {
    browser,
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
