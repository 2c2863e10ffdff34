// Roller-coaster benchmark in headless chromium with software WebGL at
// 1280 × 800: for each ride mode, the time to build its world, then frames
// per second over a stretch of the ride with the scripted head looking
// around. Run by `make bench`; by hand:
//
//   node --import tsx e2e/rig/coasterBench.ts [sightseeing|adventure|extreme ...] [--seconds 20]
import { openGameRig, type MotionScript } from "./games";

const labels = { sightseeing: "观景寻宝", adventure: "探险寻宝", extreme: "极限过山车" } as const;
type Mode = keyof typeof labels;

const args = process.argv.slice(2);
const at = args.indexOf("--seconds");
const seconds = at >= 0 ? Number(args[at + 1]) : 20;
const named = args.filter((a, i) => !a.startsWith("--") && (at < 0 || i !== at + 1)) as Mode[];
const modes: Mode[] = named.length ? named : ["sightseeing", "adventure", "extreme"];
const lookAround: MotionScript = Array.from({ length: 81 }, (_, i) => ({ atMs: i * 1500, yaw: i % 2 === 0 ? -20 : 20, pitch: i % 4 === 1 ? 6 : -3 }));

for (const mode of modes) {
  const game = await openGameRig("rollerCoaster", { timing: "browser", head: lookAround });
  try {
    const page = game.page;
    await page.locator('.roller-coaster-game[data-world="sightseeing"]').waitFor({ timeout: 180_000 });
    const built = Date.now();
    if (mode !== "sightseeing") {
      await page.getByRole("button", { name: new RegExp(labels[mode]) }).click();
      // The mode's own world, however quickly it is built.
      await page.locator(`.roller-coaster-game[data-world="${mode}"]`).waitFor({ timeout: 180_000 });
      if (mode === "extreme") await page.locator(".roller-coaster-extreme-note input").check();
    }
    const buildMs = mode === "sightseeing" ? Number.NaN : Date.now() - built;
    await page.getByRole("button", { name: "开始寻宝" }).click();
    // The first frames compile the world's shaders (seconds in software WebGL): warm up past them.
    const warm = Date.now();
    let seen = 0;
    while (seen < 10 && Date.now() - warm < 180_000) {
      await page.waitForTimeout(500);
      seen += (await game.frameIntervals()).length;
    }
    await game.frameIntervals();
    await page.waitForTimeout(seconds * 1000);
    const intervals = (await game.frameIntervals()).sort((a, b) => a - b);
    const median = intervals[Math.floor(intervals.length / 2)] ?? Number.NaN;
    const p95 = intervals[Math.min(intervals.length - 1, Math.floor(0.95 * intervals.length))] ?? Number.NaN;
    console.log(
      `rollerCoaster ${mode} 1280x800: ${(1000 / median).toFixed(1)} fps median (frame ${median.toFixed(0)} ms, p95 ${p95.toFixed(0)} ms, ${intervals.length} frames)` +
        (Number.isFinite(buildMs) ? `; mode switch to world ready ${buildMs} ms` : "") +
        (game.errors.length ? `; page errors: ${game.errors.join("; ")}` : ""),
    );
  } finally {
    await game.close();
  }
}
