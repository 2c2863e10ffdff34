// The flight race in headless chromium with software WebGL, mounted as the
// shell mounts it, its frames from the test's frame driver. Software WebGL
// compiles the world's large shaders on the first frames (about a minute), so
// the test stays with one terrain, few frames and a small canvas: the world
// drawn behind the setup card, then a race started through its countdown to
// the first flying frames and left for the setup again, then a free flight
// saved from the pause menu.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openGameRig, type GameRig } from "./rig/games";
import { isBlank } from "./rig/pixels";

describe("valley flight in the browser", () => {
  let game: GameRig;
  beforeAll(async () => {
    game = await openGameRig("valleyFlight", { head: [{ atMs: 0, yaw: 0 }], viewport: { width: 400, height: 250 }, worldSurfaceCells: 160 });
  });
  afterAll(() => game?.close());

  it("draws the alpine world, counts a race down and flies it", async () => {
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

    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "放弃本局并返回设置" }).click();
    await page.locator(".valley-flight-ready").waitFor();
    expect(await game.completions()).toEqual([]);

    // A free flight, ended from the pause menu: one record.
    await page.getByRole("button", { name: /自由模式/ }).click();
    await page.waitForFunction(() => document.querySelector<HTMLButtonElement>(".valley-flight-ready button.primary")?.disabled === false);
    await page.getByRole("button", { name: "开始飞行" }).click();
    await page.locator(".valley-flight-countdown").waitFor();
    await game.play(4000, 1000);
    await page.getByText("自由飞行开始").waitFor();
    await game.play(200, 100);
    await page.keyboard.press("p");
    const save = page.locator(".valley-flight-pause").getByRole("button", { name: "结束并保存" });
    await save.click();
    await save.dispatchEvent("click").catch(() => undefined);
    const done = await game.completions();
    expect(done).toHaveLength(1);
    expect(done[0]).toMatchObject({
      kind: "game",
      game: "valleyFlight3d",
      session: { config: { flightMode: "free", flightTerrain: "alpine", flightAircraft: "twinProp" }, summary: { valleyFlight: { mode: "free", endedBy: "manual" } } },
    });
    expect(done[0]!.samples).toBeGreaterThan(0);
    expect(game.errors).toEqual([]);
  }, 900_000);
});
