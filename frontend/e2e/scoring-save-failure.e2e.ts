// A finished task whose save keeps failing, in browser mode: the result
// screen keeps the session with its retry, offers the export and the discard
// once the retry fails too, the export holds the session and its samples, and
// a later successful retry stores both.
import { readFile } from "node:fs/promises";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openApp, type PageSession } from "./harness";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

declare global {
  interface Window {
    __failRawSaves?: boolean;
  }
}

async function setHead(page: Page, yaw: number) {
  await page.evaluate((y) => window.__velmoraSimulatedHead!.set({ yaw: y, pitch: 0, roll: 0 }), yaw);
}

/** Waits until the smoothed head dot has reached the given yaw on the tracking board. */
async function dotAtYaw(page: Page, yaw: number) {
  await page.waitForFunction((y) => {
    const track = document.querySelector<HTMLElement>(".zuzu-head-dot-track");
    const m = track?.style.transform.match(/translate3d\(([-\d.e]+)%/);
    return !!m && Math.abs(Number(m[1]) - (y / 25) * 46) < 0.5;
  }, yaw);
}

/** One self-mode horizontal tracking run of one repetition, up to its result screen. */
async function finishTracking(page: Page) {
  await page.locator(".nh-card", { hasText: "横向追踪" }).first().click();
  await page.locator(".zuzu-launch-shell").waitFor();
  await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
  await setHead(page, 0);
  await page.locator(".zuzu-launch-header").getByRole("button", { name: /校准/ }).click();
  await page.locator(".zuzu-launch-start:not([disabled])").waitFor();
  await page.locator(".zuzu-launch-header").getByRole("button", { name: "设置" }).click();
  await page.getByLabel("往返次数").selectOption("1");
  await page.getByRole("button", { name: "完成" }).click();
  await page.locator(".zuzu-launch-start").click();
  await page.locator(".zuzu-session-shell:not(.zuzu-launch-shell)").waitFor();
  await setHead(page, -24);
  await dotAtYaw(page, -24);
  await setHead(page, 24);
  await page.locator(".result-screen").waitFor({ timeout: 20_000 });
}

const storedSessions = (page: Page) =>
  page.evaluate(() => (JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null")?.zuzuSessions ?? []) as { id: string }[]);

describe("a save that keeps failing", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openApp({ width: 960, height: 540 });
    const { page } = app;
    // Raw-sample writes fail while the page flag is set, as a full quota would.
    await page.context().addInitScript(() => {
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key: string, value: string) {
        if (window.__failRawSaves && key.startsWith("velmora-raw-v1:")) {
          throw new DOMException("存储空间不足", "QuotaExceededError");
        }
        setItem.call(this, key, value);
      };
    });
    await page.evaluate(() => localStorage.setItem("velmora-input-mode", "simulation"));
    await page.reload();
    await page.getByLabel("姓名").fill("保存测试");
    await page.getByRole("button", { name: "创建档案并继续" }).click();
    await page.locator(".nh-home").waitFor();
  });
  afterAll(async () => {
    await app?.close();
  });

  it("exports the unsaved session and gives it up only when confirmed", async () => {
    const { page } = app;
    await page.evaluate(() => (window.__failRawSaves = true));
    await finishTracking(page);
    await page.getByText("记录尚未保存").waitFor();
    const alert = page.getByRole("alert");
    expect(await alert.textContent()).toContain("存储空间不足");
    expect(await page.getByRole("button", { name: "返回首页" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "导出本次数据" }).count()).toBe(0);

    await page.getByRole("button", { name: "重试保存" }).click();
    await page.getByRole("button", { name: "导出本次数据" }).waitFor();
    await page.screenshot({ path: join(shotDir, "save-failed-960.png"), fullPage: true });

    const download = page.waitForEvent("download");
    await page.getByRole("button", { name: "导出本次数据" }).click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/^Velmora-未保存记录-\d{4}-\d{2}-\d{2}-[0-9a-f]{8}\.json$/);
    const exported = JSON.parse(await readFile((await file.path())!, "utf8"));
    expect(exported.schema).toBe("velmora-unsaved-session-v1");
    expect(exported.session).toMatchObject({ kind: "axisTracking", summary: { completedRepetitions: 1 } });
    expect(exported.samples.length).toBe(exported.session.sampleCount);
    await page.getByText(/本次数据已导出/).waitFor();

    await page.getByRole("button", { name: "放弃本次记录" }).click();
    await page.getByRole("button", { name: "取消" }).click();
    await page.getByRole("button", { name: "放弃本次记录" }).click();
    await page.getByRole("button", { name: "确定放弃" }).click();
    await page.locator(".nh-home").waitFor();
    expect(await storedSessions(page)).toEqual([]);
    expect(app.errors).toEqual([]);
  });

  it("stores the record and its samples once a retry succeeds", async () => {
    const { page } = app;
    await page.evaluate(() => (window.__failRawSaves = true));
    await finishTracking(page);
    await page.getByText("记录尚未保存").waitFor();
    await page.evaluate(() => (window.__failRawSaves = false));
    await page.getByRole("button", { name: "重试保存" }).click();
    await page.getByText("训练记录已保存").waitFor();
    const [session] = await storedSessions(page);
    const raw = await page.evaluate(
      (id) => JSON.parse(localStorage.getItem(Object.keys(localStorage).find((k) => k.endsWith(`:${id}`))!) ?? "[]").length,
      session.id,
    );
    expect(raw).toBe((session as unknown as { sampleCount: number }).sampleCount);
    await page.getByRole("button", { name: "返回首页" }).click();
    await page.locator(".nh-home").waitFor();
    expect(await page.locator(".storage-status-banner").count()).toBe(0);
    expect(app.errors).toEqual([]);
  });
});
