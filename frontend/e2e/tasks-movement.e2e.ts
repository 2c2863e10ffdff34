// The movement tasks in browser mode with simulated head input: the H trace
// (one pass along the crossbar), self and guided axis tracking (the self run
// once more beside a moved channel, through 120 short pauses), and the
// figure eight. Each is run to its end and its stored record is read back.
// The page's clock stands still from the start of each run and moves only
// as the test runs it on, so the runs come out the same on a busy machine.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { actionLimitMs, openSimulationAtHome, pauseClock, runClockUntil, type PageSession } from "./harness";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

async function setHead(page: Page, yaw: number, pitch = 0) {
  await page.evaluate(([y, p]) => window.__velmoraSimulatedHead!.set({ yaw: y, pitch: p, roll: 0 }), [yaw, pitch]);
}

/** Whether the head dot's track sits at the given board point (percent). */
function dotIsAt(page: Page, x: number, y: number, tolerance = 0.5) {
  return page.evaluate(
    ([ex, ey, tol]) => {
      const track = document.querySelector<HTMLElement>(".neck-trace-board .zuzu-head-dot-track");
      const m = track?.style.transform.match(/translate3d\(([-\d.e]+)%, ([-\d.e]+)%/);
      return !!m && Math.abs(Number(m[1]) + 50 - ex) < tol && Math.abs(Number(m[2]) + 50 - ey) < tol;
    },
    [x, y, tolerance],
  );
}

/** Waits (on the flowing clock, before a run) until the head dot sits at the given board point. */
async function dotAt(page: Page, x: number, y: number) {
  await expect.poll(() => dotIsAt(page, x, y), { timeout: actionLimitMs }).toBe(true);
}

/** Runs the clock on until the head dot sits at the given board point. */
async function runUntilDotAt(page: Page, x: number, y: number) {
  await runClockUntil(page, `head dot at ${x}, ${y}`, () => dotIsAt(page, x, y));
}

/**
 * Sets the neutral pose with the head at the centre. The neutral pose is the
 * newest reading shown, which trails the simulated head by a tick and the
 * display delay; the last test may have left the head turned, so the head is
 * held at the centre for half a second of page time before the click.
 */
async function calibrateAtCentre(page: Page, calibrate: () => Promise<void>) {
  await pauseClock(page);
  await setHead(page, 0, 0);
  await page.clock.runFor(500);
  await calibrate();
  await page.clock.resume();
}

async function openTask(page: Page, card: string) {
  await page.locator(".nh-card", { hasText: card }).first().click();
  await page.locator(".zuzu-launch-shell").waitFor();
  await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
  await calibrateAtCentre(page, () => page.locator(".zuzu-launch-header").getByRole("button", { name: /校准/ }).click());
  await page.locator(".zuzu-launch-start:not([disabled])").waitFor();
}

/** Runs the clock on until the guide ball is on the head. */
async function runUntilGuideHit(page: Page) {
  await runClockUntil(page, "the guide ball on the head", async () => (await page.locator(".zuzu-guide-ball.is-hit").count()) > 0, { stepMs: 50 });
}

/** Stops the clock, starts the run and waits until the launch screen has given way to it. */
async function startRun(page: Page) {
  await pauseClock(page);
  await page.locator(".zuzu-launch-start").click();
  await page.locator(".zuzu-session-shell:not(.zuzu-launch-shell)").waitFor();
}

async function openSettings(page: Page) {
  await page.locator(".zuzu-launch-header").getByRole("button", { name: "设置" }).click();
}

async function closeSettings(page: Page) {
  await page.getByRole("button", { name: "完成" }).click();
}

async function storedSessions(page: Page) {
  return page.evaluate(() => {
    const data = JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null");
    const sessions = (data?.zuzuSessions ?? []) as Record<string, unknown>[];
    return sessions.map((session) => {
      const key = Object.keys(localStorage).find((k) => k.startsWith("velmora-raw-v1:") && k.endsWith(`:${String(session.id)}`));
      return { session, rawLength: key ? (JSON.parse(localStorage.getItem(key) ?? "[]") as unknown[]).length : -1 };
    });
  });
}

/** Runs the clock on until the result screen says the record is stored; then lets time flow again. */
async function resultShown(page: Page) {
  await runClockUntil(page, "the stored record's result screen", async () => (await page.locator(".result-screen").getByText("训练记录已保存").count()) > 0);
  await page.clock.resume();
}

async function backHome(page: Page) {
  await page.getByRole("button", { name: "返回首页" }).click();
  await page.locator(".nh-home").waitFor();
}

describe("the movement tasks in browser mode", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openSimulationAtHome("轨迹测试", { width: 1280, height: 800 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("traces one pass along the H's crossbar and stores the record", async () => {
    const { page } = app;
    await openTask(page, "H 型轨迹");
    await page.screenshot({ path: join(shotDir, "h-launch.png") });
    await openSettings(page);
    await page.getByRole("button", { name: "中央完整横线" }).click();
    await page.getByLabel("往返次数").selectOption("1");
    await page.screenshot({ path: join(shotDir, "h-settings.png") });
    await closeSettings(page);

    // the shape moves with a drag on it, and only on the launch screen
    const board = await page.locator(".zuzu-h-board").boundingBox();
    const line = page.locator(".zuzu-h-graphic line.selected");
    const lineBox = (await line.boundingBox())!;
    await page.mouse.move(lineBox.x + lineBox.width / 2, lineBox.y + lineBox.height / 2);
    await page.mouse.down();
    await page.mouse.move(lineBox.x + lineBox.width / 2, lineBox.y + lineBox.height / 2 + board!.height * 0.1, { steps: 4 });
    await page.mouse.up();
    // at full size the H has 3 units of room below: the move is clamped
    const moved = await page.locator(".zuzu-trace-shape-layer").getAttribute("style");
    expect(moved).toMatch(/translate\(0%, 3%\) scale\(1\)/);
    // the head dot did not move with the drag
    await dotAt(page, 50, 50);
    // back to the middle for the record below
    const movedBox = (await line.boundingBox())!;
    await page.mouse.move(movedBox.x + movedBox.width / 2, movedBox.y + movedBox.height / 2);
    await page.mouse.down();
    await page.mouse.move(movedBox.x + movedBox.width / 2, movedBox.y + movedBox.height / 2 - board!.height * 0.03, { steps: 4 });
    await page.mouse.up();
    const back = (await page.locator(".zuzu-trace-shape-layer").getAttribute("style"))!.match(/translate\(0%, ([-\d.e]+)%\)/);
    expect(Math.abs(Number(back?.[1]))).toBeLessThan(0.3);

    await startRun(page);
    expect(await page.locator(".zuzu-session-header strong").textContent()).toBe("H 型轨迹 · 中央完整横线");
    expect(await page.locator(".zuzu-trace-resize-handle").count()).toBe(0);
    await setHead(page, -30);
    await runUntilDotAt(page, 6, 50);
    await page.screenshot({ path: join(shotDir, "h-running.png") });
    await setHead(page, 30);
    await resultShown(page);
    await page.screenshot({ path: join(shotDir, "h-result.png"), fullPage: true });

    const [{ session, rawLength }] = await storedSessions(page);
    expect(session).toMatchObject({
      kind: "hTrace",
      inputMode: "simulation",
      deviceName: "模拟输入",
      config: { segment: "centerHorizontal", channelWidth: 7, repetitions: 1, timeLimitSeconds: 120 },
      summary: { completedRepetitions: 1, boundaryExits: 0, targetTimeRatio: 100 },
    });
    expect((session.config as { transform: { centerY: number } }).transform.centerY).toBeCloseTo(50, 0);
    expect(rawLength).toBe(session.sampleCount);
    expect(session.sampleCount).toBeGreaterThan(5);
    await backHome(page);
  });

  it("runs self-mode horizontal tracking to its repetition", async () => {
    const { page } = app;
    await openTask(page, "横向追踪");
    await openSettings(page);
    await page.getByLabel("往返次数").selectOption("1");
    await closeSettings(page);
    await page.screenshot({ path: join(shotDir, "tracking-self-launch.png") });
    await startRun(page);
    expect(await page.locator(".zuzu-session-header strong").textContent()).toBe("横向追踪 · 自主模式");
    // right first counts nothing; then the left end, then the right end
    await setHead(page, 24);
    await runUntilDotAt(page, 50 + (24 / 25) * 46, 50);
    await setHead(page, -24);
    await runUntilDotAt(page, 50 - (24 / 25) * 46, 50);
    await page.screenshot({ path: join(shotDir, "tracking-self-running.png") });
    expect(await page.locator(".zuzu-tail-dot").count()).toBeGreaterThan(10);
    await setHead(page, 24);
    await resultShown(page);
    await page.screenshot({ path: join(shotDir, "tracking-self-result.png"), fullPage: true });
    const [{ session, rawLength }] = await storedSessions(page);
    expect(session).toMatchObject({
      kind: "axisTracking",
      config: { axis: "horizontal", mode: "self", repetitions: 1, motionRange: 25, visualStyle: "clinical" },
      summary: { completedRepetitions: 1, completionRate: 100, followingLagMs: 0 },
    });
    expect(rawLength).toBe(session.sampleCount);
    await backHome(page);
  });

  it("keeps a run beside the moved channel outside for no longer than it ran, through 120 short pauses", async () => {
    const { page } = app;
    await openTask(page, "横向追踪");
    await openSettings(page);
    await page.getByLabel("往返次数").selectOption("1");
    await page.getByLabel("舒适运动范围").fill("8");
    await closeSettings(page);
    // the channel dragged 30 % of the board down: the head dot on the centre
    // line stays beside it all along
    const board = (await page.locator(".zuzu-tracking-board").boundingBox())!;
    const channel = (await page.locator(".zuzu-green-channel").boundingBox())!;
    await page.mouse.move(channel.x + channel.width / 2, channel.y + channel.height / 2);
    await page.mouse.down();
    await page.mouse.move(channel.x + channel.width / 2, channel.y + channel.height / 2 + board.height * 0.3, { steps: 4 });
    await page.mouse.up();
    expect(await page.locator(".zuzu-trace-shape-layer").getAttribute("style")).toMatch(/translate\(0%, 30%\)/);
    await startRun(page);
    const startedAt = await page.evaluate(() => performance.now());
    // the left end, then 120 cycles of a 40 ms pause and 40 ms of running
    // there, then the right end finishes the repetition
    await setHead(page, -8);
    await runUntilDotAt(page, 50 - 46, 50);
    const pause = page.getByRole("dialog", { name: "训练已暂停" });
    for (let k = 0; k < 120; k++) {
      await page.getByRole("button", { name: "暂停" }).click();
      await pause.waitFor();
      await page.clock.runFor(40);
      await page.getByRole("button", { name: "继续训练" }).click();
      await pause.waitFor({ state: "hidden" });
      await page.clock.runFor(40);
    }
    await setHead(page, 8);
    await runClockUntil(page, "the stored record's result screen", async () => (await page.locator(".result-screen").getByText("训练记录已保存").count()) > 0, { stepMs: 20 });
    const ranMs = (await page.evaluate(() => performance.now())) - startedAt - 120 * 40;
    await page.clock.resume();
    await page.screenshot({ path: join(shotDir, "tracking-pauses-result.png"), fullPage: true });
    const [{ session }] = await storedSessions(page);
    const summary = session.summary as { outOfBoundsTimeMs: number; activeTimeMs: number; completedRepetitions: number };
    expect(session.kind).toBe("axisTracking");
    expect(summary.completedRepetitions).toBe(1);
    // outside all along: all the active time but the first step's is outside,
    // and the active time is the page time the run was not paused (which the
    // clock's last step may overrun)
    expect(summary.outOfBoundsTimeMs).toBeLessThanOrEqual(summary.activeTimeMs);
    expect(summary.activeTimeMs - summary.outOfBoundsTimeMs).toBeLessThan(100);
    expect(Math.abs(summary.activeTimeMs - ranMs)).toBeLessThan(100);
    await backHome(page);
  });

  it("runs guided vertical tracking to its time limit", async () => {
    const { page } = app;
    await openTask(page, "竖轴追踪");
    await openSettings(page);
    await page.getByRole("button", { name: /引导模式/ }).click();
    await page.getByLabel("训练时间").selectOption("30");
    expect(await page.getByText("蓝球会持续往返，直到训练时间结束或手动停止。").count()).toBe(1);
    await page.screenshot({ path: join(shotDir, "tracking-guided-settings.png") });
    await closeSettings(page);
    await startRun(page);
    expect(await page.locator(".zuzu-session-header strong").textContent()).toBe("竖向追踪 · 引导模式");
    // the ball starts at the bottom end; the head goes there and meets it
    await setHead(page, 0, -18);
    await runUntilGuideHit(page);
    await page.screenshot({ path: join(shotDir, "tracking-guided-running.png") });
    // pausing stops the ball
    await page.getByRole("button", { name: "暂停" }).click();
    await page.getByRole("dialog", { name: "训练已暂停" }).waitFor();
    await page.screenshot({ path: join(shotDir, "tracking-guided-paused.png") });
    // one frame draws the ball where the pause caught it
    await page.clock.runFor(50);
    const before = await page.locator(".zuzu-guide-ball-track").getAttribute("style");
    await page.clock.runFor(500);
    expect(await page.locator(".zuzu-guide-ball-track").getAttribute("style")).toBe(before);
    await page.getByRole("button", { name: "继续训练" }).click();
    await page.clock.fastForward(30_000);
    await resultShown(page);
    await page.screenshot({ path: join(shotDir, "tracking-guided-result.png"), fullPage: true });
    const [{ session, rawLength }] = await storedSessions(page);
    expect(session).toMatchObject({
      kind: "axisTracking",
      config: { axis: "vertical", mode: "guided", repetitions: 0, timeLimitSeconds: 30, motionRange: 18 },
      summary: { completionRate: 100 },
    });
    expect((session.summary as { headTravel: number }).headTravel).toBeGreaterThan(3);
    expect(rawLength).toBe(session.sampleCount);
    await backHome(page);
  });

  it("runs the horizontal figure eight to its time limit", async () => {
    const { page } = app;
    await openTask(page, "横向 8 字");
    await page.screenshot({ path: join(shotDir, "eight-launch.png") });
    await openSettings(page);
    await page.getByRole("button", { name: /反向循环/ }).click();
    await page.getByLabel("最长训练时间").selectOption("60");
    await closeSettings(page);
    // shrink the figure about its centre with the corner handle
    const handle = (await page.getByRole("button", { name: "拖动调整图形大小" }).boundingBox())!;
    const eightBoard = (await page.locator(".zuzu-figure-eight-board").boundingBox())!;
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(eightBoard.x + eightBoard.width * 0.72, eightBoard.y + eightBoard.height * 0.66, { steps: 5 });
    await page.mouse.up();
    await page.screenshot({ path: join(shotDir, "eight-resized.png") });
    await startRun(page);
    // the ball rests on the crossing, where the head is
    await runUntilGuideHit(page);
    await page.clock.runFor(1500);
    await page.screenshot({ path: join(shotDir, "eight-running.png") });
    await page.clock.fastForward(60_000);
    await resultShown(page);
    await page.screenshot({ path: join(shotDir, "eight-result.png"), fullPage: true });
    const [{ session, rawLength }] = await storedSessions(page);
    expect(session).toMatchObject({
      kind: "figureEightTrace",
      config: { orientation: "horizontal", direction: "reverse", repetitions: 0, timeLimitSeconds: 60 },
      summary: { boundaryExits: 0, targetTimeRatio: 100 },
    });
    expect((session.summary as { guideHitRatio: number }).guideHitRatio).toBeGreaterThan(0);
    // 22 units right of the centre over an extent of 44: half size
    expect((session.config as { transform: { scale: number } }).transform.scale).toBeCloseTo(0.5, 1);
    expect(rawLength).toBe(session.sampleCount);
    expect(app.errors).toEqual([]);
  });
});
