// The ski game in headless chromium with software WebGL. In the games rig
// (frames from the test's frame driver, a small canvas): a head-only run and
// a head-and-chest run, each ended by hand and stored (chest samples only
// with the chest), then a visit whose media all fail, which lists them and
// still plays with the simple stand-ins. In the app: opened from its
// catalogue card, started, saved, and shown by the result screen, the
// records list and the report. (Software WebGL draws a frame in tenths of a
// second, so whole runs are played in the Node-side rules and screen tests.)
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openSimulationAtHome, pauseClock, type PageSession } from "./harness";
import { openGameRig, type GameRig } from "./rig/games";
import { isBlank } from "./rig/pixels";

const viewport = { width: 360, height: 240 };

async function waitForScene(page: Page) {
  await page.locator(".alpine-ski-page .ski-status.is-ready").waitFor({ timeout: 90_000 });
}

interface SkiCompletion {
  session: { config: Record<string, unknown>; summary: { alpineSki: Record<string, unknown> } };
  samples: number;
  thoraxSamples: number;
}

describe("the ski game in the games rig", () => {
  let game: GameRig;
  beforeAll(async () => {
    game = await openGameRig("alpineSki", {
      head: [
        { atMs: 0, yaw: 0 },
        { atMs: 600, yaw: 12, pitch: -10 },
      ],
      chest: [
        { atMs: 0, yaw: 0 },
        { atMs: 600, yaw: -10 },
      ],
      viewport,
    });
  });
  afterAll(() => game?.close());

  it("runs head-only and head-and-chest, each stored once with the right samples", async () => {
    const { page } = game;
    await game.play(100, 50);
    await waitForScene(page);
    await page.getByRole("button", { name: "开始滑雪" }).click();
    await page.locator(".alpine-ski-page.is-playing").waitFor();
    await game.play(300, 50);
    expect(isBlank(await game.picture())).toBe(false);
    expect(await page.locator(".ski-live-note").textContent()).toContain("前 110 m 为训练区");
    await page.locator(".alpine-ski-page").getByRole("button", { name: "结束并保存" }).click();
    await page.locator(".alpine-ski-page.is-complete").waitFor();
    expect(await page.locator(".ski-control-heading").textContent()).toContain("本次雪道结束");

    await page.locator(".ski-more-settings summary").click();
    await page.getByRole("button", { name: /头部＋胸口/ }).click();
    await page.getByRole("button", { name: /单板/ }).click();
    await page.getByRole("button", { name: "再滑一次" }).click();
    await page.locator(".alpine-ski-page.is-playing").waitFor();
    await game.play(250, 50);
    await page.getByRole("button", { name: "暂停" }).click();
    await page.getByRole("dialog", { name: "训练已暂停" }).waitFor();
    await page.getByRole("dialog").getByRole("button", { name: "结束并保存" }).click();
    await page.locator(".alpine-ski-page.is-complete").waitFor();

    const done = (await game.completions()) as unknown as SkiCompletion[];
    expect(done).toHaveLength(2);
    const [head, dual] = done;
    expect(head!.session).toMatchObject({ config: { inputStrategy: "headOnly", skiEquipment: "skis" }, summary: { alpineSki: { inputStrategy: "headOnly" } } });
    expect(head!.samples).toBeGreaterThan(4);
    expect(head!.thoraxSamples).toBe(0);
    expect(head!.session.summary.alpineSki.distanceMeters as number).toBeGreaterThan(1);
    expect(dual!.session).toMatchObject({ config: { inputStrategy: "dualImu", skiEquipment: "snowboard", difficulty: 2 } });
    expect(dual!.thoraxSamples).toBeGreaterThan(3);
    expect(game.errors).toEqual([]);
  });
});

describe("the ski game without its media", () => {
  it("lists every failed resource and still starts with the simple stand-ins", async () => {
    const game = await openGameRig("rigFixture", { viewport });
    try {
      const { page } = game;
      await page.evaluate(() => (window as unknown as { velmoraRig: { unmountGame(): void } }).velmoraRig.unmountGame());
      await page.route(/\.(glb|gltf|hdr|jpg|png)$/, (route) => route.abort());
      await page.reload();
      await page.evaluate(() => (window as unknown as { velmoraRig: { mountGame(s: string, o: unknown): Promise<void> } }).velmoraRig.mountGame("alpineSki", {}));
      await game.play(100, 50);
      await waitForScene(page);
      const warning = (await page.locator(".ski-asset-warning").textContent()) ?? "";
      for (const name of ["山石", "山壁", "天空", "林木", "人物", "雪具", "雪面颜色", "雪面纹理", "雪面反光", "雪面起伏"]) expect(warning).toContain(name);
      expect(warning).toContain("未完整加载，当前显示简化画面。可返回后重新进入。");
      expect(await page.locator(".ski-status").textContent()).toContain("部分画面资源未载入");
      await page.getByRole("button", { name: "开始滑雪" }).click();
      await game.play(150, 50);
      expect(isBlank(await game.picture())).toBe(false);
      expect(game.errors.filter((e) => !/加载失败|Failed to load|ERR_FAILED|net::/.test(e))).toEqual([]);
    } finally {
      await game.close();
    }
  });
});

describe("the ski game in the app", () => {
  let app: PageSession;
  beforeAll(async () => {
    app = await openSimulationAtHome("滑雪测试", { width: 520, height: 360 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("opens from its catalogue card, stores the run and shows it everywhere", async () => {
    const { page } = app;
    await page.locator(".nh-card", { hasText: "高山滑雪" }).first().click();
    await page.locator(".alpine-ski-page").waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
    await waitForScene(page);
    await page.locator(".alpine-ski-control").getByRole("button", { name: /^(重新)?校准$/ }).click();
    // Software WebGL takes longer than the game's 500 ms stall limit per frame: the page's
    // clock stands still and moves only in 16 ms frames.
    await pauseClock(page, 60_000);
    await page.getByRole("button", { name: "开始滑雪" }).click();
    await page.locator(".alpine-ski-page.is-playing").waitFor();
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 8, pitch: -6, roll: 0 }));
    await page.clock.runFor(100);
    expect(await page.locator(".alpine-ski-page").getAttribute("class")).toContain("is-playing");
    await page.locator(".alpine-ski-page .zuzu-game-exit-button").click();

    await page.locator(".result-screen").waitFor({ timeout: 20_000 });
    await page.getByText("训练记录已保存").waitFor({ timeout: 20_000 });
    expect(await page.locator(".result-screen").textContent()).toContain("高山滑雪");
    const stored = await page.evaluate(() => {
      const data = JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null");
      return ((data?.zuzuSessions ?? []) as Record<string, unknown>[]).find((s) => s.game === "alpineSki3d");
    });
    expect(stored).toMatchObject({ kind: "game", protocolVersion: "alpine-ski-head-thorax-v5", config: { inputStrategy: "headOnly" } });

    await page.getByRole("button", { name: "返回首页" }).first().click();
    await page.locator(".nh-home").waitFor();
    await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await page.locator(".records-page").waitFor();
    expect(await page.locator(".records-page").textContent()).toContain("高山滑雪");
    await page.getByRole("button", { name: "查看完整报告" }).click();
    await page.locator(".zuzu-report").waitFor();
    expect(await page.locator(".zuzu-report").textContent()).toContain("高山滑雪");
    expect(app.errors.filter((e) => !/加载失败/.test(e))).toEqual([]);
  });
});
