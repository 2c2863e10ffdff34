// Traffic racer benchmark in headless chromium with software WebGL at
// 1280 × 800: time from pressing start to the first countdown frame drawn,
// frames per second of the whole game screen in the chase view and in the
// cockpit view with the live mirrors on and off, and the JS heap after the
// run. Software WebGL draws a frame of this size in more than 0.25 s; the
// ride then runs slower than the clock (it pauses only on a frame far longer
// than the recent ones, or the page hidden); the scene is drawn in every
// phase, and the figures are its drawing rate. Run by `make bench`; by hand:
//
//   node --import tsx e2e/rig/racerBench.ts [--seconds 60]
import type { Page } from "playwright-core";
import { openGameRig, type MotionScript } from "./games";

const args = process.argv.slice(2);
const at = args.indexOf("--seconds");
const seconds = at >= 0 ? Number(args[at + 1]) : 60;
const sweep: MotionScript = Array.from({ length: 161 }, (_, i) => ({ atMs: i * 1500, yaw: i % 2 === 0 ? -8 : 8 }));

async function fps(game: Awaited<ReturnType<typeof openGameRig>>, page: Page, forSeconds: number): Promise<string> {
  await game.frameIntervals();
  await page.waitForTimeout(forSeconds * 1000);
  const intervals = (await game.frameIntervals()).sort((a, b) => a - b);
  const median = intervals[Math.floor(intervals.length / 2)] ?? Number.NaN;
  return `${(1000 / median).toFixed(1)} fps (median of ${intervals.length} frames)`;
}

async function run(showMirrors: boolean): Promise<string> {
  const game = await openGameRig("trafficRacer", { timing: "browser", head: sweep, replaySetup: { cameraMode: "cockpit", showMirrors } });
  const { page } = game;
  try {
    const enter = page.getByRole("button", { name: /进入游戏/ });
    await enter.click({ timeout: 180_000 });
    const pressed = Date.now();
    // The first frame drawn after the start is the countdown's.
    await page.locator(".traffic-racer-game.is-rendering").waitFor({ timeout: 180_000 });
    const firstFrameMs = Date.now() - pressed;
    const share = Math.max(5, seconds / 2);
    const cockpit = await fps(game, page, share);
    await page.keyboard.press("c");
    const chase = await fps(game, page, share);
    const heap = await page.evaluate(() => (performance as Performance & { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? Number.NaN);
    return (
      `trafficRacer 1280x800 mirrors ${showMirrors ? "on" : "off"}: start to first countdown frame ${firstFrameMs} ms; ` +
      `cockpit ${cockpit}; chase ${chase}; JS heap after ${2 * share} s ${(heap / 1048576).toFixed(1)} MiB` +
      (game.errors.length ? `; page errors: ${game.errors.join("; ")}` : "")
    );
  } finally {
    await game.close();
  }
}

for (const mirrors of [true, false]) {
  try {
    console.log(await run(mirrors));
  } catch (error) {
    console.log(`trafficRacer mirrors ${mirrors ? "on" : "off"}: failed: ${error instanceof Error ? error.message : String(error)}`);
  }
}
