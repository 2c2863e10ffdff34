// The arcade games in browser mode with simulated head input: each is played
// to the end of a round with the head held still, saved, and its record read
// back from the store, the result screen and the records list. The page's
// clock stands still from the start of each round and moves only as the test
// runs it on, so the rounds come out the same on a busy machine.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openSimulationAtHome, pauseClock, runClockUntil, type PageSession } from "./harness";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

async function openGame(page: Page, card: string) {
  await page.locator(".nh-card", { hasText: card }).first().click();
  await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
  await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
  await page.getByRole("button", { name: /^(重新)?校准$/ }).first().click();
  await page.locator("button.primary:not([disabled])", { hasText: "开始" }).first().waitFor();
  await pauseClock(page);
}

async function storedSession(page: Page, game: string) {
  return page.evaluate((id) => {
    const data = JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null");
    const sessions = (data?.zuzuSessions ?? []) as Record<string, unknown>[];
    const session = sessions.find((s) => s.game === id)!;
    const key = Object.keys(localStorage).find((k) => k.startsWith("velmora-raw-v1:") && k.endsWith(`:${String(session.id)}`));
    return { session, rawLength: key ? (JSON.parse(localStorage.getItem(key) ?? "[]") as unknown[]).length : -1 };
  }, game);
}

async function savedAndShown(page: Page, title: string, shot: string) {
  await runClockUntil(page, "the stored round's result screen", async () => (await page.locator(".result-screen").getByText("训练记录已保存").count()) > 0);
  await page.screenshot({ path: join(shotDir, `${shot}-result.png`) });
  expect(await page.locator(".result-screen").textContent()).toContain(title);
}

/** The frame's rounded edge lies on the board it is drawn over, not on the frame around it. */
async function expectEdgeOnBoard(page: Page) {
  const [board, edge] = await Promise.all([page.locator(".arcade-board").boundingBox(), page.locator(".arcade-board-edge").boundingBox()]);
  expect(board).toBeTruthy();
  expect(edge).toEqual(board);
}

/** Lets time flow again and goes back to the home page. */
async function backHome(page: Page) {
  await page.clock.resume();
  await page.getByRole("button", { name: "返回首页" }).first().click();
  await page.locator(".nh-home").waitFor();
}

/** Moves the page's clock on in steps until `done` holds. */
async function playUntil(page: Page, done: () => Promise<boolean>, stepMs = 2000, limitMs = 60_000) {
  for (let t = 0; t < limitMs; t += stepMs) {
    await page.clock.runFor(stepMs);
    if (await done()) return;
  }
  throw new Error("the round did not end");
}

describe("the arcade games in browser mode", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openSimulationAtHome("街机测试", { width: 1280, height: 800 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("flies the bird into a canyon wall and stores the round", async () => {
    const { page } = app;
    await openGame(page, "飞鸟穿峡谷");
    await page.getByRole("button", { name: "开始" }).click();
    await page.clock.runFor(1500);
    await page.screenshot({ path: join(shotDir, "bird-running.png") });
    await playUntil(page, () => page.getByText("撞到障碍").isVisible());
    await page.getByRole("button", { name: "保存本局结果" }).click();
    await savedAndShown(page, "飞鸟穿峡谷", "bird");
    const { session, rawLength } = await storedSession(page, "birdCanyon");
    expect(session).toMatchObject({ kind: "game", game: "birdCanyon", inputMode: "simulation" });
    expect(session.summary).toMatchObject({ misses: 1 });
    expect(rawLength).toBe(session.sampleCount);
    await backHome(page);
  });

  it("loses the paddle ball after one brick and stores the round", async () => {
    const { page } = app;
    await openGame(page, "弹板打砖块");
    await page.getByRole("button", { name: "开始" }).click();
    await playUntil(page, () => page.getByText("弹球全部漏接").isVisible(), 1000);
    await page.screenshot({ path: join(shotDir, "paddle-over.png") });
    await page.getByRole("button", { name: "保存本局结果" }).click();
    await savedAndShown(page, "弹板打砖块", "paddle");
    const { session } = await storedSession(page, "paddleBall");
    expect(session).toMatchObject({ game: "paddleBall", summary: { score: 1, successes: 1, misses: 1 } });
    await backHome(page);
  });

  it("crashes the pilot boat and saves from the crash card", async () => {
    const { page } = app;
    await openGame(page, "海港领航");
    await page.getByRole("button", { name: "开始" }).click();
    await playUntil(page, () => page.getByText("撞上礁石").isVisible(), 1000);
    await page.screenshot({ path: join(shotDir, "harbor-crash.png") });
    await expectEdgeOnBoard(page);
    await page.locator(".harbor-crash-overlay").getByRole("button", { name: "保存本局结果" }).click();
    await savedAndShown(page, "海港领航", "harbor");
    const { session } = await storedSession(page, "harborPilot");
    expect(session).toMatchObject({ game: "harborPilot", summary: { misses: 1 } });
    await backHome(page);
  });

  it("runs the deep-sea rescue to its time limit", async () => {
    const { page } = app;
    await openGame(page, "深海升降站");
    await page.getByLabel("训练时间").selectOption("60");
    await page.getByRole("button", { name: "开始" }).click();
    await page.clock.runFor(2000);
    await page.screenshot({ path: join(shotDir, "deepsea-running.png") });
    await playUntil(page, () => page.locator(".result-screen").isVisible(), 5000, 70_000);
    await savedAndShown(page, "深海升降站", "deepsea");
    const { session } = await storedSession(page, "deepSeaRescue");
    expect(session).toMatchObject({ game: "deepSeaRescue", durationSeconds: 60, config: { timeLimitSeconds: 60 } });
    await backHome(page);
  });

  it.each([
    ["节奏点灯", "rhythmLights", "rhythm"],
    ["记忆探险", "memoryQuest", "memory"],
  ])("plays %s to its time limit", async (title, game, shot) => {
    const { page } = app;
    await openGame(page, title);
    await page.getByLabel("训练时间").selectOption("60");
    await page.getByRole("button", { name: "开始" }).click();
    await page.clock.runFor(1500);
    await page.screenshot({ path: join(shotDir, `${shot}-running.png`) });
    await playUntil(page, () => page.locator(".result-screen").isVisible(), 5000, 70_000);
    await savedAndShown(page, title, shot);
    const { session } = await storedSession(page, game);
    expect(session).toMatchObject({ durationSeconds: 60, config: { difficulty: 1, motionRange: 60, timeLimitSeconds: 60 } });
    await backHome(page);
  });

  it("hunts fireflies to the time limit and lists every round", async () => {
    const { page } = app;
    await openGame(page, "萤火虫捕手");
    await page.getByLabel("训练时间").selectOption("60");
    await page.getByRole("button", { name: "开始" }).click();
    await page.clock.runFor(1500);
    await page.screenshot({ path: join(shotDir, "firefly-running.png") });
    await playUntil(page, () => page.locator(".result-screen").isVisible(), 5000, 70_000);
    await savedAndShown(page, "萤火虫捕手", "firefly");
    const { session } = await storedSession(page, "fireflyCatch");
    expect(session).toMatchObject({ durationSeconds: 60, config: { fireflyMode: "tracking", adaptiveDifficulty: true } });
    await backHome(page);
    await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await page.locator(".records-page").waitFor();
    const text = await page.locator(".records-page").textContent();
    for (const title of ["飞鸟穿峡谷", "弹板打砖块", "海港领航", "深海升降站", "节奏点灯", "记忆探险", "萤火虫捕手"]) expect(text).toContain(title);
    await page.screenshot({ path: join(shotDir, "records.png") });
    expect(app.errors).toEqual([]);
  });
});
