// Depth-rolling benchmark in headless chromium with software WebGL at
// 1280 × 800: time from mounting the screen to its first drawn frame (first
// with the page and the game's module still to load, then a second mount
// with both warm), then free mode on level 1 with the scripted head sweeping
// for a minute: the frame rate and the JS heap after the run. Run by
// `make bench`; by hand:
//
//   node --import tsx e2e/rig/depthRollingBench.ts [--seconds 60]
import type { Page } from "playwright-core";
import { openGameRig, type MotionScript } from "./games";

const args = process.argv.slice(2);
const at = args.indexOf("--seconds");
const seconds = at >= 0 ? Number(args[at + 1]) : 60;
const sweep: MotionScript = Array.from({ length: Math.ceil((seconds + 30) / 1.5) + 1 }, (_, i) => ({ atMs: i * 1500, yaw: i % 2 === 0 ? -12 : 12 }));
const firstFrame = (page: Page) => page.locator(".depth-rolling-game.is-rendering").waitFor({ timeout: 180_000 });

const started = Date.now();
const game = await openGameRig("depthRolling", { timing: "browser", head: sweep });
try {
  const { page } = game;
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
  await game.frameIntervals();
  await page.waitForTimeout(seconds * 1000);
  const intervals = (await game.frameIntervals()).sort((a, b) => a - b);
  const median = intervals[Math.floor(intervals.length / 2)] ?? Number.NaN;
  const heap = await page.evaluate(() => (performance as Performance & { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? Number.NaN);
  console.log(
    `depthRolling 1280x800: mount to first frame ${coldMs} ms cold (page start and module load included), ${warmMs.toFixed(0)} ms warm; ` +
      `${(1000 / median).toFixed(1)} fps median over ${intervals.length} frames; JS heap after ${seconds} s ${(heap / 1048576).toFixed(1)} MiB` +
      (game.errors.length ? `; page errors: ${game.errors.join("; ")}` : ""),
  );
} finally {
  await game.close();
}
