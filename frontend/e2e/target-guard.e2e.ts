// The target guard in browser mode with simulated head and chest input: a
// head-only session through its eight targets, and a head-and-chest session
// saved with the chest never turned, which stores no head deviation and is
// not scored as perfectly precise. The page's clock stands still from the
// start of each session and moves only as the test runs it on, so a target's
// time never depends on how fast the machine is.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { scoreSession } from "../src/scoring/scoreModel";
import type { ScorableSession } from "../src/scoring/summaryTypes";
import { openSimulationAtHome, pauseClock, runClockUntil, type PageSession } from "./harness";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

async function setHead(page: Page, yaw: number) {
  await page.evaluate((y) => window.__velmoraSimulatedHead!.set({ yaw: y, pitch: 0, roll: 0 }), yaw);
}

async function storedGuard(page: Page, strategy: string) {
  return page.evaluate((s) => {
    const data = JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null");
    const sessions = (data?.zuzuSessions ?? []) as { game?: string; config?: { inputStrategy?: string } }[];
    return sessions.find((x) => x.game === "targetGuard" && x.config?.inputStrategy === s) as Record<string, unknown>;
  }, strategy);
}

/** Runs the clock on until the result screen says the session is stored. */
async function savedAndShown(page: Page) {
  await runClockUntil(page, "the stored session's result screen", async () => (await page.locator(".result-screen").getByText("训练记录已保存").count()) > 0);
}

async function openGuard(page: Page) {
  await page.locator(".nh-card", { hasText: "靶心守门" }).first().click();
  await page.locator(".target-guard-page").waitFor();
  await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
  // The neutral pose is the newest reading shown, which trails the simulated
  // head; the last session may have left the head turned, so it is held at
  // the centre for half a second of page time before the click.
  await pauseClock(page);
  await setHead(page, 0);
  await page.clock.runFor(500);
  await page.locator(".target-guard-control").getByRole("button", { name: /^(重新)?校准$/ }).click();
  await page.clock.resume();
}

describe("the target guard in browser mode", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openSimulationAtHome("靶心测试", { width: 1280, height: 800 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("guides the head through eight horizontal targets and stores the session", async () => {
    const { page } = app;
    await openGuard(page);
    await pauseClock(page);
    await page.locator(".target-start:not([disabled])").click();
    for (const side of [-1, 1, -1, 1, 1, -1, 1, -1]) {
      await setHead(page, side * 30);
      await page.clock.runFor(1300);
    }
    await savedAndShown(page);
    await page.screenshot({ path: join(shotDir, "head-only-result.png") });
    const session = await storedGuard(page, "headOnly");
    expect(session).toMatchObject({ protocolVersion: "head-thorax-coordination-v3", summary: { successes: 8, misses: 0, score: 800 } });
    await page.clock.resume();
    await page.getByRole("button", { name: "返回首页" }).first().click();
    await page.locator(".nh-home").waitFor();
  });

  it("saves a head-and-chest session with the chest still: no deviation stored, no precision 100", async () => {
    const { page } = app;
    await openGuard(page);
    await page.getByRole("button", { name: "头部＋胸口" }).click();
    await page.waitForFunction(() => window.__velmoraSimulatedThorax !== undefined);
    await page.getByRole("button", { name: /^(重新)?校准胸口$/ }).click();
    await pauseClock(page);
    await page.locator(".target-start:not([disabled])").click();
    await page.clock.runFor(3000);
    await page.screenshot({ path: join(shotDir, "dual-running.png") });
    await page.locator(".target-session-actions").getByRole("button", { name: "结束并保存" }).click();
    await savedAndShown(page);
    await page.screenshot({ path: join(shotDir, "dual-result.png") });
    const session = await storedGuard(page, "dualImu");
    const block = (session.summary as { targetGuard: Record<string, unknown> }).targetGuard;
    expect(block.inputStrategy).toBe("dualImu");
    expect(block).not.toHaveProperty("meanHeadDeviationDegrees");
    expect(scoreSession(session as unknown as ScorableSession).axes.precision).not.toBe(100);
    expect(app.errors).toEqual([]);
  });
});
