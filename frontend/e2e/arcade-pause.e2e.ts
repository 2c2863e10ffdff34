// The pause dialog of the two full-screen arcade games, each opened first in
// a freshly started app (no other game's styles loaded yet): the dialog lies
// over the board where a mouse user sees it, holds the focus while open,
// continues the round, and ends it with a stored record.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { openSimulationAtHome, pauseClock, runClockUntil, type PageSession } from "./harness";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

const dialogButtons = ["继续训练", "重新校准", "结束并保存", "放弃本局并返回首页"];

/** For each button of the open dialog: whether the point at its middle belongs to it, and its box. */
async function buttonsOnTop(page: Page) {
  return page.evaluate((names) => {
    const dialog = document.querySelector('[role="dialog"][aria-label="训练已暂停"]')!;
    return names.map((name) => {
      const button = [...dialog.querySelectorAll("button")].find((b) => b.textContent?.trim() === name)!;
      const r = button.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { name, onTop: !!hit && button.contains(hit), width: Math.round(r.width), height: Math.round(r.height) };
    });
  }, dialogButtons);
}

/** The accessible name of the focused element and whether it lies inside the pause dialog. */
async function focused(page: Page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    return { text: active?.textContent?.trim() ?? "", inDialog: !!active?.closest('[role="dialog"][aria-label="训练已暂停"]') };
  });
}

describe.each([
  { title: "弹板打砖块", game: "paddleBall", shot: "paddle", exit: "训练菜单" },
  { title: "飞鸟穿峡谷", game: "birdCanyon", shot: "bird", exit: "训练菜单" },
])("the pause dialog of $title on a fresh app", ({ title, game, shot, exit }) => {
  let app: PageSession;
  beforeEach(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openSimulationAtHome("暂停测试", { width: 1280, height: 800 });
  });
  afterEach(async () => {
    await app?.close();
  });

  it("shows over the board, continues, then ends and saves the round", async () => {
    const { page } = app;
    await page.locator(".nh-card", { hasText: title }).first().click();
    await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
    await page.getByRole("button", { name: /^(重新)?校准$/ }).first().click();
    await page.locator("button.primary:not([disabled])", { hasText: "开始" }).first().waitFor();
    await pauseClock(page);
    await page.getByRole("button", { name: "开始" }).click();
    await page.clock.runFor(1000);

    // Escape pauses: the dialog is drawn above the board and takes the focus.
    await page.keyboard.press("Escape");
    const dialog = page.getByRole("dialog", { name: "训练已暂停" });
    await dialog.waitFor();
    await page.screenshot({ path: join(shotDir, `${shot}-paused.png`) });
    const position = await dialog.evaluate((el) => getComputedStyle(el).position);
    expect(position).toBe("fixed");
    for (const b of await buttonsOnTop(page)) {
      expect(b, JSON.stringify(b)).toMatchObject({ onTop: true });
      expect(b.height).toBeGreaterThanOrEqual(44);
    }
    expect(await focused(page)).toEqual({ text: "继续训练", inDialog: true });
    // Tab moves on to the dialog's next button, not to one hidden behind it.
    await page.keyboard.press("Tab");
    expect(await focused(page)).toEqual({ text: "重新校准", inDialog: true });

    // Continue: the dialog goes, the round's clock runs again.
    const clockText = () => page.locator(".bird-hud-stats, .game-hud-stats").textContent();
    const before = await clockText();
    await dialog.getByRole("button", { name: "继续训练" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.clock.runFor(1500);
    expect(await clockText()).not.toBe(before);

    // The exit button pauses too; the dialog ends and saves the round.
    await page.getByRole("button", { name: exit }).click();
    await dialog.waitFor();
    for (const b of await buttonsOnTop(page)) expect(b, JSON.stringify(b)).toMatchObject({ onTop: true });
    await dialog.getByRole("button", { name: "结束并保存" }).click();
    await runClockUntil(page, "the stored round's result screen", async () => (await page.locator(".result-screen").getByText("训练记录已保存").count()) > 0);
    expect(await page.locator(".result-screen").textContent()).toContain(title);
    const session = await page.evaluate((id) => {
      const data = JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null");
      return ((data?.zuzuSessions ?? []) as Record<string, unknown>[]).find((s) => s.game === id);
    }, game);
    expect(session).toMatchObject({ kind: "game", game, inputMode: "simulation", summary: { misses: 0 } });
    expect(app.errors).toEqual([]);
  });
});
