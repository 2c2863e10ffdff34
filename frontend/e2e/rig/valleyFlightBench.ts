// Valley flight benchmark in headless chromium with software WebGL at
// 1280 × 800: per terrain (or the ones named), time from pressing start to
// the first countdown frame, then the frame rate of the flight at each
// graphics preset for a few seconds, and the JS heap after it. Software
// WebGL draws this world in seconds per frame, so the defaults are short.
// Run by `make bench`; by hand:
//
//   node --import tsx e2e/rig/valleyFlightBench.ts [--seconds 8] [--terrains alpine,desert]
import { openGameRig } from "./games";

const args = process.argv.slice(2);
const option = (name: string) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const seconds = Number(option("--seconds") ?? 8);
const terrains = (option("--terrains") ?? "alpine,desert,coastal,factory").split(",");
const presets = [
  ["smooth", "流畅"],
  ["balanced", "均衡"],
  ["detailed", "精细"],
] as const;

for (const terrain of terrains) {
  const game = await openGameRig("valleyFlight", { timing: "browser", head: [{ atMs: 0, yaw: 4 }] });
  try {
    const { page } = game;
    page.setDefaultTimeout(600_000);
    await page.locator(".valley-flight-ready").waitFor();
    await page.locator(`.valley-flight-terrains button.${terrain}`).click();
    await page.waitForFunction(() => document.querySelector<HTMLButtonElement>(".valley-flight-ready button.primary")?.disabled === false);
    const pressed = Date.now();
    await page.getByRole("button", { name: "开始飞行" }).click();
    await page.locator(".valley-flight-countdown").waitFor();
    const countdownMs = Date.now() - pressed;
    await page.locator(".valley-flight-game.is-playing .valley-flight-message").waitFor();
    const rates: string[] = [];
    for (const [id, label] of presets) {
      await page.keyboard.press("p");
      await page.locator(".valley-flight-pause").getByRole("button", { name: label }).click();
      await page.getByRole("button", { name: "继续飞行" }).click();
      await page.waitForTimeout(1000);
      await game.frameIntervals();
      await page.waitForTimeout(seconds * 1000);
      const intervals = (await game.frameIntervals()).sort((a, b) => a - b);
      const median = intervals[Math.floor(intervals.length / 2)] ?? Number.NaN;
      rates.push(`${id} ${(1000 / median).toFixed(2)} fps (${intervals.length} frames)`);
    }
    const heap = await page.evaluate(() => (performance as Performance & { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? Number.NaN);
    console.log(
      `valleyFlight ${terrain} 1280x800: start to first countdown frame ${countdownMs} ms; ${rates.join(", ")}; JS heap ${(heap / 1048576).toFixed(1)} MiB` +
        (game.errors.length ? `; page errors: ${game.errors.join("; ")}` : ""),
    );
  } finally {
    await game.close();
  }
}
