// Frame-rate benchmark of mounted game screens in headless chromium with
// software WebGL (SwiftShader) at 1280 × 800: real animation frames, the
// scripted head sweeping left and right, median and 95th-percentile frame
// time after a warm-up. Run by `make bench`; by hand:
//
//   node --import tsx e2e/rig/fpsBench.ts [screen ...] [--seconds 8]
//
// A game adds itself with one line in `benchedScreens` (with `start` when its
// screen waits for a click before the run begins).
import type { Page } from "playwright-core";
import { openGameRig, type MotionScript } from "./games";

interface BenchedScreen {
  screen: string;
  start?: (page: Page) => Promise<void>;
  replaySetup?: unknown;
}

/** Calibrates where the screen offers it, then presses its start button. */
const calibrateAndStart =
  (start: string) =>
  async (page: Page): Promise<void> => {
    const calibrate = page.getByRole("button", { name: /^校准$/ });
    if ((await calibrate.count()) > 0 && (await calibrate.first().isEnabled())) await calibrate.first().click();
    await page.getByRole("button", { name: start }).first().click();
  };

export const benchedScreens: BenchedScreen[] = [
  // The rig's reference scene: a textured ground, a sky with its environment map and a moving marker.
  { screen: "rigFixture", replaySetup: { seconds: 3600 } },
  ...["bird", "paddle", "harbor", "deepsea", "firefly", "rhythm", "memory"].map((screen) => ({ screen, start: calibrateAndStart("开始") })),
  { screen: "targetGuard", start: calibrateAndStart("开始训练") },
  // Free mode on level 1, started from the ready panel.
  {
    screen: "depthRolling",
    start: async (page) => {
      await page.getByRole("button", { name: /自由模式/ }).click();
      await page.getByRole("button", { name: "开始第 1 关" }).click({ timeout: 120_000 });
    },
  },
  { screen: "airCombat", start: calibrateAndStart("进入战场") },
  { screen: "trafficRacer", start: async (page) => page.getByRole("button", { name: /进入游戏/ }).click({ timeout: 180_000 }) },
  // The ski course once every resource has settled.
  { screen: "alpineSki", start: async (page) => page.getByRole("button", { name: "开始滑雪" }).click({ timeout: 180_000 }) },
];

const sweep: MotionScript = Array.from({ length: 41 }, (_, i) => ({ atMs: i * 1500, yaw: i % 2 === 0 ? -25 : 25, pitch: i % 4 === 1 ? 8 : -4 }));

function percentile(sorted: number[], p: number): number {
  if (sorted.length === 0) return Number.NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]!;
}

async function bench(entry: BenchedScreen, seconds: number): Promise<string> {
  const game = await openGameRig(entry.screen, { timing: "browser", head: sweep, chest: sweep, replaySetup: entry.replaySetup });
  try {
    await entry.start?.(game.page);
    await game.page.waitForTimeout(1500);
    await game.frameIntervals();
    await game.page.waitForTimeout(seconds * 1000);
    const intervals = (await game.frameIntervals()).sort((a, b) => a - b);
    if (game.errors.length) return `${entry.screen}: page errors: ${game.errors.join("; ")}`;
    const median = percentile(intervals, 50);
    return `${entry.screen} 1280x800: median ${median.toFixed(1)} ms, p95 ${percentile(intervals, 95).toFixed(1)} ms (${(1000 / median).toFixed(1)} fps, ${intervals.length} frames)`;
  } finally {
    await game.close();
  }
}

const args = process.argv.slice(2);
const at = args.indexOf("--seconds");
const seconds = at >= 0 ? Number(args[at + 1]) : 8;
const named = args.filter((a, i) => !a.startsWith("--") && (at < 0 || i !== at + 1));
const chosen = named.length ? named.map((screen) => benchedScreens.find((b) => b.screen === screen) ?? { screen }) : benchedScreens;
for (const entry of chosen) {
  try {
    console.log(await bench(entry, seconds));
  } catch (error) {
    console.log(`${entry.screen}: failed: ${error instanceof Error ? error.message : String(error)}`);
  }
}
