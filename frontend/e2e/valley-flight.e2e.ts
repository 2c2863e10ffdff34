// The flight race in headless chromium with software WebGL, mounted as the
// shell mounts it, its frames from the test's frame driver. Software WebGL
// compiles the world's large shaders on the first frames (about a minute), so
// the test stays with one terrain, few frames and a small canvas: the world
// drawn behind the setup card, then a race started through its countdown to
// the first flying frames and saved from the pause menu.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openGameRig, type GameRig } from "./rig/games";
import { isBlank } from "./rig/pixels";

describe("valley flight in the browser", () => {
  let game: GameRig;
  beforeAll(async () => {
    game = await openGameRig("valleyFlight", { head: [{ atMs: 0, yaw: 0 }], viewport: { width: 400, height: 250 }, worldSurfaceCells: 160 });
  });
  afterAll(() => game?.close());

  it("draws the alpine world, counts a race down, flies it and saves the record", async () => {
    const { page } = game;
    page.setDefaultTimeout(240_000);
    await page.locator(".valley-flight-ready").waitFor();
    await page.getByRole("button", { name: "流畅" }).click();
    await page.getByText("3D 场景和碰撞已就绪").waitFor();
    await game.play(100, 100);
    await page.locator(".valley-flight-game.is-rendering").waitFor();
    expect(isBlank(await game.picture())).toBe(false);

    await page.waitForFunction(() => document.querySelector<HTMLButtonElement>(".valley-flight-ready button.primary")?.disabled === false);
    await page.getByRole("button", { name: "开始飞行" }).click();
    await page.locator(".valley-flight-countdown").waitFor();
    // The first countdown frame shows 3; three more, a second apart, reach 0.
    await game.play(4000, 1000);
    await page.getByText("比赛开始 · 沿地形连续穿越").waitFor();
    await game.play(100, 100);
    await page.locator(".valley-flight-stats.is-race").waitFor();
    await page.waitForFunction(() => document.querySelector(".valley-flight-instruments")?.textContent?.includes("238 km/h"));
    expect(await page.locator(".valley-flight-error").count()).toBe(0);

    // Ended from the pause menu: one record of the race so far.
    await page.keyboard.press("Escape");
    const save = page.locator(".valley-flight-pause").getByRole("button", { name: "结束并保存" });
    await save.click();
    await save.dispatchEvent("click").catch(() => undefined);
    const done = await game.completions();
    expect(done).toHaveLength(1);
    expect(done[0]).toMatchObject({
      kind: "game",
      game: "valleyFlight3d",
      session: { config: { flightMode: "race", flightTerrain: "alpine", flightAircraft: "twinProp", raceLaps: 3, racerCount: 8 }, summary: { valleyFlight: { mode: "race", endedBy: "manual" } } },
    });
    expect((done[0]!.session as { summary: { valleyFlight: { racers: unknown[] } } }).summary.valleyFlight.racers).toHaveLength(8);
    expect(done[0]!.samples).toBeGreaterThan(0);
    expect(game.errors).toEqual([]);
  }, 900_000);
});
