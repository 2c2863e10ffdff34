// Depth-rolling benchmark in headless chromium with software WebGL at
// 1280 × 800: time from mounting the screen to its first drawn frame (first
// with the page and the game's module still to load, then a second mount
// with both warm), then free mode on level 1 with the scripted head sweeping:
// the frame rate, the draw calls a frame and the JS heap after the run, and
// beside it, in the same browser and interleaved (reference, game,
// reference, game...), the plain three.js reference scene of the desktop
// benchmark (native/bench/games3d/reference_scene.html) with the ratio of
// the frame rates. Run by `make bench`; by hand:
//
//   node --import tsx e2e/rig/depthRollingBench.ts [--seconds 60] [--pairs 1] [--size 1280x800]
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { launchWebGLBrowser } from "./browser";
import { openGameRig, type MotionScript } from "./games";

const args = process.argv.slice(2);
const option = (name: string, fallback: string) => (args.includes(name) ? args[args.indexOf(name) + 1]! : fallback);
const seconds = Number(option("--seconds", "60"));
const pairs = Math.max(1, Number(option("--pairs", "1")));
const [width, height] = option("--size", "1280x800").split("x").map(Number) as [number, number];
const sweep: MotionScript = Array.from({ length: Math.ceil((seconds + 30) / 1.5) + 1 }, (_, i) => ({ atMs: i * 1500, yaw: i % 2 === 0 ? -12 : 12 }));
const firstFrame = (page: Page) => page.locator(".depth-rolling-game.is-rendering").waitFor({ timeout: 180_000 });
const here = fileURLToPath(new URL(".", import.meta.url));

/** Counts the page's draw calls (every WebGL context), read and reset by `window.benchDraws()`. */
function countDraws(): void {
  const w = window as unknown as { benchDrawCount: number; benchDraws(): number };
  w.benchDrawCount = 0;
  w.benchDraws = () => {
    const n = w.benchDrawCount;
    w.benchDrawCount = 0;
    return n;
  };
  for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype] as unknown as Record<string, (...a: unknown[]) => unknown>[]) {
    for (const name of ["drawElements", "drawArrays", "drawElementsInstanced", "drawArraysInstanced"]) {
      const draw = proto[name];
      if (!draw) continue;
      proto[name] = function (this: unknown, ...a: unknown[]) {
        w.benchDrawCount += 1;
        return draw.apply(this, a);
      };
    }
  }
}

/** The reference scene for `ms`, at the same size: its frame rate. */
async function reference(ms: number): Promise<number> {
  const root = resolve(here, "..", "..", "..");
  const three = readFileSync(resolve(root, "frontend", "node_modules", "three", "build", "three.cjs"), "utf8");
  const html = readFileSync(resolve(root, "native", "bench", "games3d", "reference_scene.html"), "utf8").replace("/*THREE*/", () => three.replaceAll("</script>", "<\\/script>"));
  const browser = await launchWebGLBrowser();
  try {
    const page = await browser.newPage({ viewport: { width, height } });
    // The bare window's message handler, here a property the test reads.
    const host = `<script>window.__playMs = ${ms}; window.webkit = { messageHandlers: { bare: { postMessage: (text) => (window.benchResult = JSON.parse(text)) } } };</script>`;
    await page.setContent(html.replace("<script>", () => `${host}<script>`));
    const result = await page.waitForFunction(() => (window as unknown as { benchResult?: { fps: number } }).benchResult, undefined, { timeout: ms + 120_000 });
    return ((await result.jsonValue()) as { fps: number }).fps;
  } finally {
    await browser.close();
  }
}

async function game(): Promise<string> {
  const started = Date.now();
  const rig = await openGameRig("depthRolling", { timing: "browser", head: sweep, viewport: { width, height }, beforeMount: (page) => page.evaluate(countDraws) });
  try {
    const { page } = rig;
    await firstFrame(page);
    const coldMs = Date.now() - started;
    // A second mount on the warm page, timed inside the page.
    await page.evaluate(async (script) => {
      type Rig = { unmountGame(): void; mountGame(screen: string, options: unknown): Promise<void> };
      const w = window as unknown as { velmoraRig: Rig; benchMountAt: number };
      w.velmoraRig.unmountGame();
      w.benchMountAt = performance.now();
      await w.velmoraRig.mountGame("depthRolling", { timing: "browser", head: script });
    }, sweep);
    const warm = await page.waitForFunction(
      () =>
        document.querySelector(".depth-rolling-game.is-rendering") !== null &&
        performance.now() - (window as unknown as { benchMountAt: number }).benchMountAt,
      undefined,
      { polling: "raf", timeout: 180_000 },
    );
    const warmMs = (await warm.jsonValue()) as number;
    await page.getByRole("button", { name: /自由模式/ }).click();
    await page.getByRole("button", { name: "开始第 1 关" }).click({ timeout: 120_000 });
    await page.waitForTimeout(1500);
    await rig.frameIntervals();
    await page.evaluate(() => (window as unknown as { benchDraws(): number }).benchDraws());
    await page.waitForTimeout(seconds * 1000);
    const intervals = (await rig.frameIntervals()).sort((a, b) => a - b);
    const draws = await page.evaluate(() => (window as unknown as { benchDraws(): number }).benchDraws());
    const median = intervals[Math.floor(intervals.length / 2)] ?? Number.NaN;
    const heap = await page.evaluate(() => (performance as Performance & { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? Number.NaN);
    const fps = 1000 / median;
    return (
      `${fps}|depthRolling ${width}x${height}: mount to first frame ${coldMs} ms cold (page start and module load included), ${warmMs.toFixed(0)} ms warm; ` +
      `${fps.toFixed(1)} fps median over ${intervals.length} frames, ${(draws / Math.max(1, intervals.length)).toFixed(0)} draws a frame; JS heap after ${seconds} s ${(heap / 1048576).toFixed(1)} MiB` +
      (rig.errors.length ? `; page errors: ${rig.errors.join("; ")}` : "")
    );
  } finally {
    await rig.close();
  }
}

const ratios: number[] = [];
for (let pair = 0; pair < pairs; pair += 1) {
  const referenceFps = await reference(Math.min(20, seconds) * 1000);
  const [fps, line] = (await game()).split("|") as [string, string];
  ratios.push(Number(fps) / referenceFps);
  console.log(`${line} | reference scene ${referenceFps.toFixed(1)} fps | ratio ${(Number(fps) / referenceFps).toFixed(2)}`);
}
if (pairs > 1) console.log(`depthRolling: median ratio ${ratios.sort((a, b) => a - b)[Math.floor(ratios.length / 2)]!.toFixed(2)} over ${pairs} pairs (aim >= 0.4)`);
