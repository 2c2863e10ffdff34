// Depth-rolling benchmark in headless chromium with software WebGL at
// 1280 × 800: time from mounting the screen to its first drawn frame, then
// free mode on level 1 with the scripted head sweeping, and the JS heap after
// the run. Run by `make bench`; by hand:
//
//   node --import tsx e2e/rig/depthRollingBench.ts [--seconds 60]
import { openGameRig, type MotionScript } from "./games";

const args = process.argv.slice(2);
const at = args.indexOf("--seconds");
const seconds = at >= 0 ? Number(args[at + 1]) : 60;
const sweep: MotionScript = Array.from({ length: 81 }, (_, i) => ({ atMs: i * 1500, yaw: i % 2 === 0 ? -12 : 12 }));

const started = Date.now();
const game = await openGameRig("depthRolling", { timing: "browser", head: sweep });
try {
  await game.page.locator(".depth-rolling-game.is-rendering").waitFor({ timeout: 180_000 });
  const firstFrameMs = Date.now() - started;
  await game.page.getByRole("button", { name: /自由模式/ }).click();
  await game.page.getByRole("button", { name: "开始第 1 关" }).click({ timeout: 120_000 });
  await game.frameIntervals();
  await game.page.waitForTimeout(seconds * 1000);
  const intervals = (await game.frameIntervals()).sort((a, b) => a - b);
  const median = intervals[Math.floor(intervals.length / 2)] ?? Number.NaN;
  const heap = await game.page.evaluate(() => (performance as Performance & { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? Number.NaN);
  console.log(
    `depthRolling 1280x800: mount to first frame ${firstFrameMs} ms (page start included); ` +
      `${(1000 / median).toFixed(1)} fps median over ${intervals.length} frames; JS heap after ${seconds} s ${(heap / 1048576).toFixed(1)} MiB` +
      (game.errors.length ? `; page errors: ${game.errors.join("; ")}` : ""),
  );
} finally {
  await game.close();
}
