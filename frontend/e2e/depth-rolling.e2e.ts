// The depth-rolling game in headless chromium with software WebGL, mounted as
// the shell mounts it, its frames from the test's frame driver (40 ms each):
// free mode on level 1 started, paused and resumed, a fall into the sea,
// then the run saved once. (Software WebGL draws a frame in
// tenths of a second, so the respawn and the whole level are played in the
// Node-side rules and screen tests instead.)
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openGameRig, type GameRig } from "./rig/games";
import { isBlank } from "./rig/pixels";

const START_MS = 400;
// Head turned fully left from the start: the ball rolls off the wide first deck.
const head = [{ atMs: 0, yaw: -30 }];

describe("depth rolling in the browser", () => {
  let game: GameRig;
  beforeAll(async () => {
    game = await openGameRig("depthRolling", { head, viewport: { width: 400, height: 250 } });
  });
  afterAll(() => game?.close());

  it("starts level 1, pauses and resumes, falls into the sea and saves one record", async () => {
    const { page } = game;
    await page.getByRole("button", { name: /自由模式/ }).click();
    await game.play(START_MS, 40);
    await page.locator(".depth-rolling-game.is-rendering").waitFor({ timeout: 60_000 });
    const ready = await game.picture();
    expect(isBlank(ready)).toBe(false);
    await page.getByRole("button", { name: "开始第 1 关" }).click();

    await game.play(400, 40);
    await page.keyboard.press("p");
    await page.getByRole("region", { name: "滚球暂停菜单" }).waitFor();
    await game.play(400, 40);
    await page.keyboard.press("p");
    await page.getByRole("region", { name: "滚球暂停菜单" }).waitFor({ state: "detached" });

    await game.play(2800, 40);
    await page.getByText("坠入海面").waitFor({ timeout: 5000 });
    expect(isBlank(await game.picture())).toBe(false);

    const save = page.getByRole("button", { name: "结束并保存" }).first();
    // The recovery card covers the small viewport's HUD: the clicks go to the button itself.
    await save.dispatchEvent("click");
    await save.dispatchEvent("click");
    const done = await game.completions();
    expect(done).toHaveLength(1);
    expect(done[0]).toMatchObject({
      kind: "game",
      game: "depthRolling3d",
      session: { summary: { falls: 1, failureBreakdown: { water: 1 }, depthRolling: { endedBy: "manual", selectedLevel: 1, rollingMode: "free" } } },
    });
    expect(done[0]!.samples).toBeGreaterThan(20);
    expect(game.errors).toEqual([]);
  }, 240_000);
});
