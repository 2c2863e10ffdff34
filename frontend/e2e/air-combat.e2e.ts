// The air-combat game in browser mode: drawn in the games rig (not blank,
// with the landscape and the radar), then played from its catalogue card
// with simulated head input, ended by hand, stored, and shown in the
// sea-blue result screen, the records list and the report.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openSimulationAtHome, type PageSession } from "./harness";
import type { LandscapeCase, LandscapeDifference } from "./rig/page/airCombatLandscape";
import { openRig } from "./rig/browser";
import { buildRig } from "./rig/build";
import { openGameRig } from "./rig/games";
import { isBlank } from "./rig/pixels";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

describe("the air-combat battlefield", () => {
  // Software WebGL computes the landscape slowly: a small view and a few frames.
  it("draws the landscape, the aircraft and the radar: the picture is not blank", async () => {
    mkdirSync(shotDir, { recursive: true });
    const game = await openGameRig("airCombat", {
      head: [
        { atMs: 0, yaw: 0, pitch: 0 },
        { atMs: 150, yaw: 18, pitch: 6 },
      ],
      viewport: { width: 960, height: 600 },
    });
    try {
      await game.page.getByRole("button", { name: "进入战场" }).click();
      await game.play(300);
      const picture = await game.picture();
      await game.page.screenshot({ path: join(shotDir, "rig.png") });
      expect(isBlank(picture)).toBe(false);
      expect(await game.page.locator(".air-combat-integrity").textContent()).toContain("机体完整度");
      expect(game.errors).toEqual([]);
    } finally {
      await game.close();
    }
  });
});

describe("the air-combat landscape in the light mode's passes", () => {
  it("draws the one program's picture within a step of 255, at rest and far out in a long battle", async () => {
    const rig = await openRig(await buildRig(), { width: 480, height: 320 });
    try {
      const cases: LandscapeCase[] = [
        { camera: { x: 0, y: 0 }, timeMs: 0, width: 480, height: 300 },
        { camera: { x: 12_345, y: -6_789 }, timeMs: 83_000, width: 480, height: 300 },
        { camera: { x: -3_000, y: 40_000 }, timeMs: 600_000, width: 300, height: 480 },
      ];
      const result = (await rig.page.evaluate(
        (c) => (window as unknown as { velmoraRig: { compareLandscapePasses(c: LandscapeCase[]): unknown } }).velmoraRig.compareLandscapePasses(c),
        cases,
      )) as { differences: LandscapeDifference[]; steps: number[]; errors: string[] };
      expect(result.errors).toEqual([]);
      expect(result.steps).toHaveLength(15);
      expect(result.differences).toHaveLength(cases.length);
      for (const d of result.differences) {
        expect(d.varied).toBe(true);
        expect(d.max).toBeLessThanOrEqual(1);
        expect(d.mean).toBeLessThan(0.2);
      }
      expect(rig.errors).toEqual([]);
    } finally {
      await rig.close();
    }
  });
});

describe("the air-combat game in the app", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openSimulationAtHome("空战测试", { width: 1024, height: 640 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("flies from the catalogue card, saves by hand and shows the record everywhere", async () => {
    const { page } = app;
    await page.locator(".nh-card", { hasText: "空战生存" }).first().click();
    await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
    await page.getByRole("button", { name: /^(重新)?校准中立位$/ }).click();
    await page.getByRole("button", { name: "进入战场" }).click();
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 15, pitch: 5, roll: 0 }));
    await page.clock.runFor(300);
    await page.screenshot({ path: join(shotDir, "flying.png") });
    await page.keyboard.press("p");
    await page.locator(".air-combat-pause").waitFor();
    await page.locator(".air-combat-pause").getByRole("button", { name: "结束并保存" }).click();

    await page.locator(".result-screen.air-combat-result-screen").waitFor({ timeout: 20_000 });
    await page.getByText("训练记录已保存").waitFor({ timeout: 20_000 });
    await page.screenshot({ path: join(shotDir, "result.png") });
    const result = (await page.locator(".result-screen").textContent()) ?? "";
    expect(result).toContain("空战生存训练结束");
    expect(result).toContain("存活时间");
    expect(result).toContain("第 1 级");

    const stored = await page.evaluate(() => {
      const data = JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null");
      return ((data?.zuzuSessions ?? []) as Record<string, unknown>[]).find((s) => s.game === "airCombatSurvival");
    });
    expect(stored).toMatchObject({ kind: "game", inputMode: "simulation", summary: { airCombat: { endedBy: "manual" } } });
    expect(stored!.sampleCount as number).toBeGreaterThan(0);

    await page.getByRole("button", { name: "返回首页" }).first().click();
    await page.locator(".nh-home").waitFor();
    await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await page.locator(".records-page").waitFor();
    expect(await page.locator(".records-page").textContent()).toContain("空战生存");
    await page.getByRole("button", { name: "查看完整报告" }).click();
    await page.locator(".zuzu-report").waitFor();
    expect(await page.locator(".zuzu-report").textContent()).toContain("空战生存");
    await page.screenshot({ path: join(shotDir, "report.png") });
    expect(app.errors).toEqual([]);
  });
});
