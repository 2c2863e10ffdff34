// The traffic racer in headless chromium with software WebGL. In the rig:
// the scene draws a road with every traffic vehicle that can reach the rider
// (from procedural shells when the traffic models fail), and a failed
// motorcycle keeps the start disabled with the load error. In the app: from
// the catalogue card through practice and the 2 km checkpoint with the head
// held centred, one frame every 240 ms of the page's (fake) clock, to the
// result screen, the stored record, a replay of the same setup, the records
// list and the report.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openSimulationAtHome, pauseClock, type PageSession } from "./harness";
import { openRig } from "./rig/browser";
import { buildRig } from "./rig/build";
import { openGameRig } from "./rig/games";
import { decodeScreenshot, isBlank } from "./rig/pixels";
import type { RacerSceneReport } from "./rig/page/racer";
import { motorcycleModelUrls, trafficModelUrls } from "../src/games/trafficRacer/modelMedia";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

async function failRequests(page: Page, paths: string[]): Promise<void> {
  const failing = new Set(paths);
  await page.route((url) => failing.has(url.pathname), (route) => route.fulfill({ status: 404, body: "" }));
}

/** Page errors other than the refused requests themselves (a shader that fails to compile shows here). */
const unexpected = (errors: string[]) => errors.filter((e) => !/Failed to load resource|404/.test(e));

async function sceneReport(failing: string[]): Promise<{ report: RacerSceneReport; blank: boolean; errors: string[] }> {
  const rig = await openRig(await buildRig(), { width: 480, height: 300 });
  try {
    await failRequests(rig.page, failing);
    const report = (await rig.page.evaluate(() =>
      (window as unknown as { velmoraRig: { runRacerScene(o: unknown): Promise<unknown> } }).velmoraRig.runRacerScene({ frames: 4 }),
    )) as RacerSceneReport;
    const blank = isBlank(decodeScreenshot(await rig.page.screenshot()));
    await rig.page.screenshot({ path: join(shotDir, failing.length ? "shells.png" : "scene.png") });
    return { report, blank, errors: unexpected(rig.errors) };
  } finally {
    await rig.close();
  }
}

describe("the racer scene", () => {
  beforeAll(() => mkdirSync(shotDir, { recursive: true }));

  it("draws the road, the rider and every traffic vehicle inside the visibility window", async () => {
    const { report, blank, errors } = await sceneReport([]);
    expect(errors).toEqual([]);
    expect(blank).toBe(false);
    expect(report.assetsError).toBe("");
    expect(report.inWindow).toBeGreaterThan(4);
    expect(report.notShown).toEqual([]);
    expect(report.models).toBeGreaterThan(0);
    expect(report.riderShown).toBe(true);
  });

  // The light mode's prefilter runs the generator's passes a band of rows a
  // task: the spheres it lights must look as they do under the one-call map.
  it("prefilters the room light and a sky in steps to the same map as in one call", async () => {
    const rig = await openRig(await buildRig(), { width: 160, height: 100 });
    try {
      const results = (await rig.page.evaluate(() =>
        (window as unknown as { velmoraRig: { compareSteppedPrefilter(): Promise<unknown> } }).velmoraRig.compareSteppedPrefilter(),
      )) as { source: string; maxDiff: number; meanDiff: number; mean: number; steps: number }[];
      expect(results.map((r) => r.source)).toEqual(["room", "sky"]);
      for (const r of results) {
        expect(r.mean, r.source).toBeGreaterThan(20);
        expect(r.steps, r.source).toBeGreaterThan(10);
        expect(r.maxDiff, r.source).toBeLessThanOrEqual(2);
        expect(r.meanDiff, r.source).toBeLessThan(0.2);
      }
      expect(unexpected(rig.errors)).toEqual([]);
    } finally {
      await rig.close();
    }
  });

  // The light mode draws a mirror view with the screen's programs, display
  // encoded; the glass decodes it: the view's pass links no program, and the
  // glass shows the screen's picture (mirrored, darkened toward the edge).
  it("draws a light mirror view with the screen's programs and shows it as the screen draws it", async () => {
    const rig = await openRig(await buildRig(), { width: 160, height: 100 });
    try {
      const run = (marked: boolean) =>
        rig.page.evaluate((m) => (window as unknown as { velmoraRig: { compareLightMirror(m: boolean): unknown } }).velmoraRig.compareLightMirror(m), marked) as Promise<{
          programsLinked: number;
          maxDiff: number;
          meanDiff: number;
          mean: number;
        }>;
      const light = await run(true);
      expect(light.programsLinked).toBe(0);
      expect(light.mean).toBeGreaterThan(40);
      expect(light.maxDiff).toBeLessThanOrEqual(3);
      expect(light.meanDiff).toBeLessThan(0.8);
      // A view in linear light (the full mode's) needs programs of its own.
      expect((await run(false)).programsLinked).toBeGreaterThan(0);
      expect(unexpected(rig.errors)).toEqual([]);
    } finally {
      await rig.close();
    }
  });

  it("draws all traffic from procedural shells when every traffic model fails", async () => {
    const { report, blank, errors } = await sceneReport(Object.values(trafficModelUrls));
    expect(errors).toEqual([]);
    expect(blank).toBe(false);
    expect(report.assetsError).toBe("");
    expect(report.notShown).toEqual([]);
    expect(report.models).toBe(0);
    expect(report.shells).toBe(report.inWindow);
  });

  it("keeps the start disabled with the load error when the motorcycle fails", async () => {
    const game = await openGameRig("trafficRacer", {
      viewport: { width: 800, height: 600 },
      beforeMount: (page) => failRequests(page, [motorcycleModelUrls.roadRacer]),
    });
    try {
      const { page } = game;
      await page.locator(".traffic-racer-launch-status", { hasText: "赛道载入失败" }).waitFor({ timeout: 120_000 });
      expect(await page.getByRole("alert").filter({ hasText: "赛道载入失败：" }).count()).toBeGreaterThan(0);
      expect(await page.getByRole("button", { name: /进入游戏/ }).isDisabled()).toBe(true);
      expect(await page.getByRole("button", { name: "先试驾 · 无车流" }).isDisabled()).toBe(true);
    } finally {
      await game.close();
    }
  });
});

describe("the traffic racer in the app", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openSimulationAtHome("骑行测试", { width: 480, height: 320 });
  });
  afterAll(async () => {
    await app?.close();
  });

  /** One frame of the racer: the fake clock jumps 240 ms, so the animation frame sees a 0.24 s gap. */
  const frames = async (page: Page, count: number) => {
    for (let i = 0; i < count; i++) await page.clock.fastForward(240);
  };

  it("rides the checkpoint from its catalogue card and shows the record everywhere", { timeout: 600_000 }, async () => {
    const { page } = app;
    await page.locator(".nh-card", { hasText: "车辆竞速" }).first().click();
    await page.locator(".traffic-racer-ready").waitFor({ timeout: 60_000 });
    await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
    await page.getByRole("combobox", { name: "本局目标" }).selectOption("checkpoint");
    await page.locator(".traffic-racer-vehicle-thumbnails button", { hasText: "仿赛摩托" }).click();
    const practice = page.getByRole("button", { name: "先试驾 · 无车流" });
    await expect.poll(() => practice.isEnabled(), { timeout: 120_000, interval: 500 }).toBe(true);

    // From here on the page's time moves only frame by frame.
    await pauseClock(page, 1000);
    await practice.click();
    await page.locator(".racer-practice-panel").waitFor();
    await frames(page, 8);
    await page.locator(".traffic-racer-game.is-rendering").waitFor();
    expect(isBlank(decodeScreenshot(await page.screenshot()))).toBe(false);
    await page.getByRole("button", { name: /跳过试驾，开始|开始正式驾驶/ }).click();
    await page.locator(".racer-countdown").waitFor();
    await frames(page, 16);
    await page.locator(".racer-countdown").waitFor({ state: "detached" });
    await page.screenshot({ path: join(shotDir, "riding.png") });

    // The pause card is dark: its volume labels must read light on it (the loop below resumes).
    await page.getByRole("button", { name: "暂停", exact: true }).click();
    await page.locator(".traffic-racer-pause .racer-sound-settings label").first().waitFor();
    const contrast = await page.evaluate(() => {
      const rgb = (css: string) => (css.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
      const luminance = (css: string) => {
        const [r, g, b] = rgb(css).map((c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
      };
      const card = luminance(getComputedStyle(document.querySelector(".traffic-racer-pause")!).backgroundColor);
      return [...document.querySelectorAll(".traffic-racer-pause .racer-sound-settings label")].map((label) => {
        const text = luminance(getComputedStyle(label).color);
        return (Math.max(text, card) + 0.05) / (Math.min(text, card) + 0.05);
      });
    });
    expect(contrast.length).toBeGreaterThan(0);
    for (const ratio of contrast) expect(ratio).toBeGreaterThan(4.5);

    const result = page.locator(".traffic-racer-result");
    for (let i = 0; i < 900 && !(await result.count()); i++) {
      await frames(page, 10);
      const resume = page.locator(".traffic-racer-pause .primary");
      if (await resume.count()) await resume.click();
    }
    await result.waitFor();
    await page.getByText("记录已保存").waitFor({ timeout: 20_000 });
    await page.screenshot({ path: join(shotDir, "result.png") });
    const text = (await result.textContent()) ?? "";
    expect(text).toContain("挑战完成");
    expect(text).toContain("公路检查点 · 2 km");
    expect(text).toContain("仿赛摩托");

    const stored = await page.evaluate(() => {
      const data = JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null");
      return ((data?.zuzuSessions ?? []) as Record<string, unknown>[]).find((s) => s.game === "trafficRacer3d");
    });
    expect(stored).toMatchObject({
      kind: "game",
      inputMode: "simulation",
      config: { trafficRacerVehicle: "supersport", trafficRacerChallenge: "checkpoint" },
      summary: { completionRate: 100, trafficRacer: { endedBy: "challenge", challengeComplete: true } },
    });
    expect(stored!.sampleCount as number).toBeGreaterThan(0);

    await page.getByRole("button", { name: /再开一局/ }).click();
    await page.locator(".traffic-racer-ready").waitFor();
    expect(await page.getByRole("combobox", { name: "本局目标" }).inputValue()).toBe("checkpoint");
    expect(await page.locator(".traffic-racer-vehicle-thumbnails button.active").textContent()).toContain("仿赛摩托");
    await page.getByRole("button", { name: "返回首页" }).first().click();
    await page.locator(".nh-home").waitFor();
    await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await page.locator(".records-page").waitFor();
    expect(await page.locator(".records-page").textContent()).toContain("车辆竞速");
    await page.getByRole("button", { name: "查看完整报告" }).click();
    await page.locator(".zuzu-report").waitFor();
    expect(await page.locator(".zuzu-report").textContent()).toContain("车辆竞速");
    expect(app.errors).toEqual([]);
  });
});
