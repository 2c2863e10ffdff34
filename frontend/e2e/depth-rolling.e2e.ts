// The depth-rolling game in headless chromium with software WebGL.
//
// In the games rig, mounted as the shell mounts it with its frames from the
// test's frame driver (40 ms each, the game's own step cap): free mode on
// level 1 with head-down acceleration at 110 %, started, paused and resumed,
// steered into the sea just past the last checkpoint, respawned there and
// rolled through the finish gate, then saved once with two clicks. Software
// WebGL draws a frame in tenths of a second, so the canvas is small and the
// scripted head finishes the level in as few frames as it can.
//
// In the app: opened from its catalogue card with simulated head input,
// ended by hand, stored, and shown in the result screen, the records list
// and the report.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openSimulationAtHome, type PageSession } from "./harness";
import { openGameRig, type GameRig, type MotionScript } from "./rig/games";
import { decodeScreenshot, isBlank, type Picture } from "./rig/pixels";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);
const FRAME_MS = 40;
const SMALL = { width: 320, height: 200 };

// Rig time: 400 ms on the ready panel, 400 ms of play, 400 ms paused, then
// the game clock runs 800 ms behind the rig's. The head stays fully down
// (top speed); at about 15 s of game time the ball is past the third
// checkpoint (z 286) and the head turns right until the ball is in the sea;
// after the respawn at that checkpoint the head looks ahead again.
const TURN_AT = 800 + 15_000;
const TURN_UNTIL = 800 + 19_000;
const head: MotionScript = [
  { atMs: 0, yaw: 0, pitch: -30 },
  { atMs: TURN_AT, yaw: 0, pitch: -30 },
  { atMs: TURN_AT + FRAME_MS, yaw: 30, pitch: -30 },
  { atMs: TURN_UNTIL, yaw: 30, pitch: -30 },
  { atMs: TURN_UNTIL + FRAME_MS, yaw: 0, pitch: -30 },
];

/** Plays frames in short runs until `done` holds; fails after `limitMs` of game time. */
async function playUntil(game: GameRig, done: () => Promise<boolean>, limitMs: number, chunkMs = 400): Promise<void> {
  for (let played = 0; !(await done()); played += chunkMs) {
    if (played > limitMs) throw new Error(`not reached within ${limitMs} ms of play`);
    await game.play(chunkMs, FRAME_MS);
  }
}

const progress = async (page: Page) => Number(/(\d+)%/.exec((await page.locator(".depth-rolling-progress").textContent()) ?? "")?.[1] ?? 0);

/** The canvas alone: the small viewport's panels and HUD cover most of it, so they are hidden for the shot. */
async function scenePicture(page: Page, name: string): Promise<Picture> {
  const style = await page.addStyleTag({ content: ".depth-rolling-game > :not(canvas), .zuzu-game-exit-button.zuzu-game-exit-button.zuzu-game-exit-button { visibility: hidden !important; }" });
  try {
    return decodeScreenshot(await page.screenshot({ path: join(shotDir, name) }));
  } finally {
    await style.evaluate((element) => (element as Element).remove());
  }
}

/** Share of the picture in the finish sign's strong reds (the banner and the sign's gradient). */
function finishRedShare(p: Picture): number {
  let red = 0;
  for (let i = 0; i < p.width * p.height; i++) {
    const r = p.data[4 * i]!, g = p.data[4 * i + 1]!, b = p.data[4 * i + 2]!;
    if (r > 90 && r > 2.2 * g && r > 2.2 * b) red++;
  }
  return red / (p.width * p.height);
}

describe("depth rolling in the games rig", () => {
  let game: GameRig;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    game = await openGameRig("depthRolling", { head, viewport: SMALL });
  });
  afterAll(() => game?.close());

  // Some two hundred frames drawn by software WebGL, each a second or more on
  // a machine without a graphics device: a generous limit.
  it("plays level 1: pause and resume, a fall into the sea, the finish sign, the finish and one saved record", async () => {
    const { page } = game;
    await page.getByRole("button", { name: /自由模式/ }).click();
    await page.getByRole("button", { name: /加速模式/ }).click();
    await page.getByRole("slider", { name: "前进速度" }).fill("110");
    await game.play(400, FRAME_MS);
    // The scene prepares every program and texture (on the page's own timers)
    // before its first frame, which only a stepped frame draws: frames go on
    // until it has drawn, however long a busy machine takes to prepare.
    const rendering = page.locator(".depth-rolling-game.is-rendering");
    for (const until = Date.now() + 300_000; !(await rendering.isVisible()); ) {
      if (Date.now() > until) throw new Error("the scene drew no frame within 300 s of preparing");
      await game.play(5 * FRAME_MS, FRAME_MS);
    }
    const ready = await scenePicture(page, "ready.png");
    expect(isBlank(ready)).toBe(false);
    // However many frames the preparation took, the head's script is 400 ms
    // in (the ready panel's share) as the level starts.
    await game.scriptTimeFrom(400);
    await page.getByRole("button", { name: "开始第 1 关" }).click();

    await game.play(400, FRAME_MS);
    await page.keyboard.press("p");
    await page.getByRole("region", { name: "滚球暂停菜单" }).waitFor();
    await game.play(400, FRAME_MS);
    await page.keyboard.press("p");
    await page.getByRole("region", { name: "滚球暂停菜单" }).waitFor({ state: "detached" });

    await playUntil(game, async () => (await page.locator(".depth-rolling-recovery").count()) > 0, 20_000, 1000);
    expect(await page.locator(".depth-rolling-recovery").textContent()).toContain("坠入海面");
    expect(await page.locator(".depth-rolling-recovery").textContent()).toContain("从第 3 个检查点附近继续");
    await page.screenshot({ path: join(shotDir, "sea-fall.png") });
    expect(isBlank(await scenePicture(page, "sea-fall-scene.png"))).toBe(false);

    // Back on the deck at the third checkpoint. About 25 m before the gate
    // one frame is drawn in a larger window, where the sign reads clearly.
    await playUntil(game, async () => (await page.locator(".depth-rolling-recovery").count()) === 0 && (await progress(page)) >= 97, 8000, 80);
    await page.setViewportSize({ width: 960, height: 600 });
    await page.waitForFunction(() => document.querySelector(".depth-rolling-game canvas")?.getAttribute("width") === "960");
    await game.play(FRAME_MS, FRAME_MS);
    const sign = await scenePicture(page, "finish-sign.png");
    await page.setViewportSize(SMALL);
    expect(isBlank(sign)).toBe(false);
    expect(finishRedShare(sign)).toBeGreaterThan(0.012);
    expect(finishRedShare(sign)).toBeGreaterThan(10 * finishRedShare(ready));

    await playUntil(game, async () => (await page.locator(".depth-rolling-complete").count()) > 0, 3000, 200);
    await page.screenshot({ path: join(shotDir, "complete.png") });
    expect(await page.locator(".depth-rolling-complete").textContent()).toContain("第 1 关完成");

    const save = page.getByRole("button", { name: "保存训练记录" });
    await save.dispatchEvent("click");
    await save.dispatchEvent("click");
    const done = await game.completions();
    expect(done).toHaveLength(1);
    expect(done[0]).toMatchObject({
      kind: "game",
      game: "depthRolling3d",
      session: {
        config: { rollingMode: "free", selectedLevel: 1, rollingSpeedMode: "throttle", rollingCruiseSpeedPercent: 110 },
        summary: { falls: 1, failureBreakdown: { water: 1 }, levelsCompleted: 1, completionRate: 100, depthRolling: { endedBy: "finished", selectedLevel: 1 } },
      },
    });
    expect(done[0]!.samples).toBeGreaterThan(300);
    expect(game.errors).toEqual([]);
  }, 900_000);
});

describe("depth rolling in the app", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openSimulationAtHome("滚球测试", { width: 800, height: 500 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("rolls from the catalogue card, saves by hand and shows the record in the result screen, the records and the report", { timeout: 480_000 }, async () => {
    const { page } = app;
    await page.locator(".nh-card", { hasText: "纵深滚球" }).first().click();
    await page.locator(".depth-rolling-ready").waitFor({ timeout: 60_000 });
    await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
    await page.clock.runFor(100);
    await page.locator(".depth-rolling-ready-bottom").getByRole("button", { name: /^(重新)?校准中立位$/ }).click();
    const start = page.getByRole("button", { name: "开始闯关" });
    await expect.poll(() => start.isEnabled(), { timeout: 180_000 }).toBe(true);
    await start.click();
    await page.clock.runFor(600);
    await page.locator(".depth-rolling-game.is-rendering").waitFor({ timeout: 60_000 });
    await page.screenshot({ path: join(shotDir, "app-rolling.png") });
    await page.keyboard.press("p");
    const pause = page.getByRole("region", { name: "滚球暂停菜单" });
    await pause.waitFor();
    await pause.getByRole("button", { name: "结束并保存" }).click();

    // The result screen replaces the game at once.
    await page.locator(".result-screen").waitFor({ timeout: 20_000 });
    expect(await page.locator(".depth-rolling-game").count()).toBe(0);
    await page.getByText("训练记录已保存").waitFor({ timeout: 20_000 });
    await page.screenshot({ path: join(shotDir, "app-result.png") });
    const result = (await page.locator(".result-screen").textContent()) ?? "";
    expect(result).toContain("3D 纵深滚球完成");
    expect(result).toContain("完成关卡");
    expect(result).toContain("0/8");

    const stored = await page.evaluate(() => {
      const data = JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null");
      return ((data?.zuzuSessions ?? []) as Record<string, unknown>[]).filter((s) => s.game === "depthRolling3d");
    });
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({
      kind: "game",
      inputMode: "simulation",
      config: { rollingMode: "campaign", selectedLevel: 1 },
      summary: { levelsCompleted: 0, depthRolling: { endedBy: "manual", rollingMode: "campaign" } },
    });
    expect(stored[0]!.sampleCount as number).toBeGreaterThan(0);

    await page.getByRole("button", { name: "返回首页" }).first().click();
    await page.locator(".nh-home").waitFor();
    await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await page.locator(".records-page").waitFor();
    expect(await page.locator(".records-page").textContent()).toContain("纵深滚球");
    await page.getByRole("button", { name: "查看完整报告" }).click();
    await page.locator(".zuzu-report").waitFor();
    expect(await page.locator(".zuzu-report").textContent()).toContain("纵深滚球");
    await page.screenshot({ path: join(shotDir, "app-report.png") });
    expect(app.errors).toEqual([]);
  });
});
