// The road of one training session in browser mode, as a user meets it:
// first start with onboarding, the settings page's switch to simulated input
// and its neutral pose, one horizontal tracking run with the simulated head
// turning left and right, the result screen, the stored record and its raw
// samples, and after a reload the session in the records list, its detail
// with the raw samples read back, and the report.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openApp, type PageSession } from "./harness";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

async function shot(page: Page, name: string) {
  await page.screenshot({ path: join(shotDir, `${name}.png`) });
}

/** Turns the simulated head to `yaw` in 2° steps, as a steady turn of about 60°/s. */
async function turnTo(page: Page, yaw: number) {
  const from = await page.evaluate(() => window.__velmoraSimulatedHead!.get().yaw);
  const steps = Math.max(1, Math.ceil(Math.abs(yaw - from) / 2));
  for (let i = 1; i <= steps; i += 1) {
    await page.evaluate((y) => window.__velmoraSimulatedHead!.set({ yaw: y, pitch: 0, roll: 0 }), from + ((yaw - from) * i) / steps);
    await page.waitForTimeout(33);
  }
}

describe("one training session in browser mode", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openApp({ width: 1280, height: 800 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("goes from the first start to a stored tracking session in the records list", async () => {
    const { page } = app;
    await page.getByRole("heading", { name: "创建训练档案" }).waitFor();
    await shot(page, "01-onboarding");
    await page.getByLabel("姓名").fill("路测用户");
    await page.getByLabel("出生日期").fill("1980-05-06");
    await page.getByRole("button", { name: "创建档案并继续" }).click();
    await page.locator(".nh-cta").waitFor();
    await shot(page, "02-home");

    // A browser has no sensor: the settings page says so, and the user
    // switches to simulated input and sets the neutral pose there.
    await page.locator(".nh-device").click();
    await page.getByRole("heading", { name: "头部旋转角度输入" }).waitFor();
    await page.getByRole("button", { name: "真实设备" }).click();
    await page.getByText("真实设备模式需要在桌面版 App 中使用").or(page.getByText("蓝牙未连接")).first().waitFor();
    await page.getByRole("button", { name: "模拟模式" }).click();
    await page.getByText("鼠标／键盘模拟").waitFor();
    await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
    await page.getByRole("button", { name: "设置中立位" }).click();
    await page.getByRole("button", { name: "重新校准" }).first().waitFor();
    await shot(page, "03-simulation-calibrated");

    await page.getByRole("button", { name: "横向追踪" }).click();
    await page.locator(".zuzu-launch-shell").waitFor();
    await page.getByRole("button", { name: "设置", exact: true }).click();
    await page.getByRole("button", { name: /^自主模式/ }).click();
    await page.getByLabel("往返次数").selectOption("1");
    await page.getByLabel("舒适运动范围").fill("15");
    await shot(page, "04-task-settings");
    await page.getByRole("button", { name: "完成" }).click();
    await page.locator(".zuzu-launch-start").click();
    await page.locator(".zuzu-launch-shell").waitFor({ state: "detached" });

    // Left to the end of the channel, right to the other end, until the
    // run counts its repetition and ends.
    const result = page.getByText("训练记录已保存");
    for (let sweep = 0; sweep < 4 && !(await result.isVisible()); sweep += 1) {
      await turnTo(page, -18);
      if (sweep === 0) await shot(page, "05-task-running");
      await turnTo(page, 18);
    }
    await result.waitFor();
    await shot(page, "06-result");
    expect(await page.getByRole("heading", { name: "横向自主追踪完成" }).count()).toBe(1);

    const stored = await page.evaluate(() => {
      const data = JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null");
      const session = data?.zuzuSessions?.[0];
      const rawKey = Object.keys(localStorage).find((k) => k.startsWith("velmora-raw-v1:") && session && k.endsWith(session.id));
      const raw = rawKey ? JSON.parse(localStorage.getItem(rawKey) ?? "[]") : null;
      return {
        count: data?.zuzuSessions?.length,
        participant: data?.participants?.[0],
        session,
        raw: raw ? { length: raw.length, yaws: raw.map((s: { relativeAngles: { yaw: number } }) => s.relativeAngles.yaw) } : null,
      };
    });
    expect(stored.count).toBe(1);
    expect(stored.participant.name).toBe("路测用户");
    expect(stored.session).toMatchObject({
      kind: "axisTracking",
      inputMode: "simulation",
      participantId: stored.participant.id,
      config: { axis: "horizontal", mode: "self", repetitions: 1, motionRange: 15 },
      summary: { completedRepetitions: 1, completionRate: 100 },
    });
    expect(stored.raw?.length).toBe(stored.session.sampleCount);
    expect(Math.min(...stored.raw!.yaws)).toBeLessThan(-12.75);
    expect(Math.max(...stored.raw!.yaws)).toBeGreaterThan(12.75);

    await page.reload();
    await page.locator(".nh-cta-ghost").click();
    const rows = page.locator(".record-row");
    await rows.first().waitFor();
    await shot(page, "07-records");
    expect(await rows.count()).toBe(1);
    expect(await rows.first().innerText()).toMatch(/横向自主追踪[\s\S]*模拟/);

    // The detail reads the raw samples back; the report lists the session.
    await rows.first().click();
    const readBack = page.locator(".session-raw-grid > *").filter({ hasText: "读取样本" });
    await readBack.waitFor();
    expect(await readBack.innerText()).toContain(String(stored.session.sampleCount));
    await shot(page, "08-session-detail");
    await page.getByRole("button", { name: /返回/ }).first().click();
    await page.getByRole("button", { name: "查看完整报告" }).click();
    await page.getByRole("heading", { name: "路测用户", level: 1 }).waitFor();
    expect(await page.getByText("横向自主追踪").count()).toBeGreaterThan(0);
    await shot(page, "09-report");
    expect(app.errors).toEqual([]);
  });
});
