// The roller-coaster treasure hunt in software WebGL: adventure and extreme
// built and drawn in the games rig; and sightseeing played from its
// catalogue card in a fresh app, calibrated on its own setup, with simulated
// head input through one collected treasure, stored, and shown by the result
// screen, the records list and the report. Software WebGL needs seconds per frame for this world, so time
// moves in single-frame jumps and the tests draw as few frames as they can.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openSimulationAtHome, pauseClock, type PageSession } from "./harness";
import { openGameRig } from "./rig/games";
import { isBlank } from "./rig/pixels";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

describe("the coaster world in the games rig", () => {
  it.each(["adventure", "extreme"] as const)("builds and draws %s: the first frame is not blank", async (mode) => {
    mkdirSync(shotDir, { recursive: true });
    const game = await openGameRig("rollerCoaster", { viewport: { width: 400, height: 250 } });
    try {
      // The setup prepares every program and texture first: slow on a busy machine.
      await game.page.locator(".roller-coaster-enter:not([disabled])").waitFor({ timeout: 180_000 });
      await game.page.getByRole("button", { name: new RegExp(mode === "adventure" ? "探险寻宝" : "极限过山车") }).click();
      // The mode's own world, however quickly it is built.
      await game.page.locator(`.roller-coaster-game[data-world="${mode}"]`).waitFor({ timeout: 180_000 });
      await game.play(50, 50);
      await game.page.locator(".roller-coaster-game.is-rendering").waitFor();
      expect(isBlank(await game.picture())).toBe(false);
      await game.page.screenshot({ path: join(shotDir, `${mode}.png`) });
      expect(game.errors).toEqual([]);
    } finally {
      await game.close();
    }
  });
});

describe("the coaster game in the app", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    // A fresh app, never calibrated: the game's own setup offers the calibration.
    app = await openSimulationAtHome("过山车测试", { width: 640, height: 400 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("calibrates on its setup, rides from the catalogue card, collects a treasure, saves and shows the record everywhere", async () => {
    const { page } = app;
    await page.locator(".nh-card", { hasText: "过山车寻宝" }).first().click();
    await page.locator(".roller-coaster-game").waitFor();
    // Not calibrated yet: the start waits, and the note has the way on beside it.
    const connection = page.locator(".roller-coaster-connection");
    expect(await connection.locator(".roller-coaster-connection-note").textContent()).toBe("请先连接设备并完成校准。");
    expect(await page.locator(".roller-coaster-enter").isDisabled()).toBe(true);
    await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
    await connection.getByRole("button", { name: "校准" }).click();
    await connection.waitFor({ state: "detached" });
    await page.locator(".roller-coaster-enter:not([disabled])").waitFor({ timeout: 90_000 });
    // At the start of the sightseeing lap the first treasure lies about 41° to the left, a little above the view.
    // Software WebGL draws a frame slowly: from here on the page's time stands
    // still between jumps of one frame (and one head reading) each, so the
    // ride moves as far per frame however slow the machine is.
    await pauseClock(page);
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: -41.5 / 2.925, pitch: 0.5, roll: 0 }));
    for (let i = 0; i < 4; i++) await page.clock.fastForward(100);
    await page.getByRole("button", { name: "开始寻宝" }).click();
    await page.locator(".roller-coaster-game.is-playing").waitFor();
    // 50 ms of ride time a frame: the 760 ms dwell needs about 16 frames.
    for (let i = 0; i < 30; i++) {
      await page.clock.fastForward(50);
      const text = (await page.locator(".roller-coaster-scoreboard").textContent()) ?? "";
      if (text.includes("宝物 1/8")) break;
    }
    expect(await page.locator(".roller-coaster-scoreboard").textContent()).toContain("宝物 1/8");
    await page.locator(".roller-coaster-actions").getByRole("button", { name: "结束并保存" }).click();
    // the record may be stored on the page's timers
    await page.clock.resume();

    await page.locator(".result-screen").waitFor({ timeout: 20_000 });
    await page.getByText("训练记录已保存").waitFor({ timeout: 20_000 });
    const result = (await page.locator(".result-screen").textContent()) ?? "";
    expect(result).toContain("3D 过山车寻宝完成");
    expect(result).toContain("观景寻宝");
    expect(result).toContain("收集宝物");
    await page.screenshot({ path: join(shotDir, "result.png") });

    const stored = await page.evaluate(() => {
      const data = JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null");
      return ((data?.zuzuSessions ?? []) as Record<string, unknown>[]).find((s) => s.game === "rollerCoasterTreasure3d");
    });
    expect(stored).toMatchObject({ kind: "game", inputMode: "simulation", summary: { successes: 1, rollerCoaster: { mode: "sightseeing", treasuresCollected: 1, totalTreasures: 8 } } });

    await page.getByRole("button", { name: "返回首页" }).first().click();
    await page.locator(".nh-home").waitFor();
    await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await page.locator(".records-page").waitFor();
    expect(await page.locator(".records-page").textContent()).toContain("3D 过山车寻宝");
    await page.getByRole("button", { name: "查看完整报告" }).click();
    await page.locator(".zuzu-report").waitFor();
    expect(await page.locator(".zuzu-report").textContent()).toContain("3D 过山车寻宝");
    expect(app.errors).toEqual([]);
  });
});
