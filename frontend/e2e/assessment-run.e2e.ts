// A whole return-to-neutral assessment in browser mode with simulated head
// input: calibrate, four directions with one repetition each (one of them
// started again after a recalibration), the result screen with its figures,
// and the stored record after a reload.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { completeOnboarding, openApp, reloadInSimulation, type PageSession } from "./harness";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

interface Angles {
  yaw?: number;
  pitch?: number;
}

// Where the head goes out to and where it comes back to, per direction in
// the test order (left, right, extension, flexion).
const trials: { out: Angles; back: Angles }[] = [
  { out: { yaw: -30 }, back: { yaw: 2 } },
  { out: { yaw: 40 }, back: { yaw: 1 } },
  { out: { pitch: 25 }, back: { pitch: -3 } },
  { out: { pitch: -20 }, back: { pitch: 0 } },
];

async function moveHead(page: Page, angles: Angles) {
  const target = { yaw: angles.yaw ?? 0, pitch: angles.pitch ?? 0 };
  await page.evaluate((a) => window.__velmoraSimulatedHead!.set({ ...a, roll: 0 }), target);
  // The live board places the dot at 50 + yaw/100·38 %, 50 − pitch/100·38 %;
  // wait until the smoothed pose has arrived there.
  const x = (target.yaw / 100) * 38;
  const y = (-target.pitch / 100) * 38;
  await page.waitForFunction(
    ([ex, ey]) => {
      const track = document.querySelector<HTMLElement>(".zuzu-assessment-live-target .zuzu-head-dot-track");
      const m = track?.style.transform.match(/translate3d\(([-\d.e]+)%, ([-\d.e]+)%/);
      return !!m && Math.abs(Number(m[1]) - ex) < 1e-4 && Math.abs(Number(m[2]) - ey) < 1e-4;
    },
    [x, y],
  );
}

async function phase(page: Page, name: string) {
  await page.locator(`.position-assessment-stage[data-phase="${name}"]`).waitFor();
}

describe("the return-to-neutral assessment in browser mode", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openApp({ width: 1280, height: 800 });
    await reloadInSimulation(app.page);
    await completeOnboarding(app.page, { name: "评估测试", birthDate: "1985-06-01" });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("runs four directions, shows the result and stores the record", async () => {
    const { page } = app;
    await page.getByRole("button", { name: "开始本体感觉评估" }).click();
    await page.getByRole("heading", { name: "颈部位置觉评估" }).waitFor();
    await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
    const start = page.getByRole("button", { name: "开始评估" });
    expect(await start.isDisabled()).toBe(true);
    expect(await page.getByText("先校准中立位").count()).toBe(1);
    await page.screenshot({ path: join(shotDir, "setup.png") });
    await page.getByRole("button", { name: "校准中立位" }).click();
    await page.getByText("中立位已校准").waitFor();
    await page.getByLabel("本次姿势").selectOption("sitting");
    await start.click();

    for (const [index, trial] of trials.entries()) {
      await phase(page, "instruction");
      if (index === 0) {
        await page.screenshot({ path: join(shotDir, "instruction.png") });
        await page.getByRole("button", { name: "暂停" }).click();
        await page.getByRole("dialog", { name: "评估已暂停" }).waitFor();
        await page.screenshot({ path: join(shotDir, "paused.png") });
        await page.getByRole("button", { name: "继续评估" }).click();
      }
      if (index === 2) {
        // A new neutral pose in the middle of a trial starts the trial again:
        // the 35° reached before it must not count.
        await page.getByRole("button", { name: /^开始/ }).click();
        await phase(page, "outbound");
        await moveHead(page, { pitch: 35 });
        await moveHead(page, {});
        await page.getByRole("button", { name: "重新校准" }).click();
        await phase(page, "instruction");
        expect(await page.locator(".position-assessment-notice").textContent()).toBe("中立位已更新，当前方向继续测试。");
        await page.screenshot({ path: join(shotDir, "recalibrated.png") });
      }
      await page.getByRole("button", { name: /^开始/ }).click();
      await phase(page, "countdown");
      if (index === 0) await page.screenshot({ path: join(shotDir, "countdown.png") });
      // The participant turns as the count ends; the pose has settled when the measurement starts.
      await page.evaluate((a) => window.__velmoraSimulatedHead!.set({ yaw: a.yaw ?? 0, pitch: a.pitch ?? 0 }), trial.out);
      await phase(page, "outbound");
      await moveHead(page, trial.out);
      if (index === 0) await page.screenshot({ path: join(shotDir, "outbound.png") });
      if (index === 1) {
        await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
        await page.keyboard.press("Space");
      } else {
        await page.getByRole("button", { name: /到达最大幅度/ }).click();
      }
      await phase(page, "holding");
      if (index === 0) await page.screenshot({ path: join(shotDir, "holding.png") });
      await phase(page, "returnReady");
      if (index === 0) await page.screenshot({ path: join(shotDir, "returnReady.png") });
      await page.getByRole("button", { name: /开始回中/ }).click();
      await phase(page, "returning");
      await moveHead(page, trial.back);
      if (index === 0) await page.screenshot({ path: join(shotDir, "returning.png") });
      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await page.keyboard.press("Enter");
      await phase(page, "recenter");
      if (index === 0) await page.screenshot({ path: join(shotDir, "recenter-recorded.png") });
      await moveHead(page, {});
      const next = page.locator(".position-assessment-primary");
      await page.locator(".position-assessment-badge.is-centered").waitFor();
      expect(await next.textContent()).toContain(index === 3 ? "查看结果" : "下一方向");
      if (index === 0) await page.screenshot({ path: join(shotDir, "recenter-centred.png") });
      await next.click();
    }

    await page.getByRole("heading", { name: "颈部本体感觉评估完成" }).waitFor();
    await page.getByText("记录已可靠保存").waitFor();
    await page.screenshot({ path: join(shotDir, "result.png"), fullPage: true });
    expect(await page.locator(".result-simulation-badge").textContent()).toBe("模拟输入记录");
    const figures = await page.locator(".assessment-result-jpe").allInnerTexts();
    expect(figures[0]).toBe("1.5°\n平均绝对误差");
    expect(figures[1]).toBe("2.2°\n全部试次误差分散");
    expect(figures[2]).toMatch(/^\d+／100\n平滑程度$/);
    const markers = await page.locator(".zuzu-rom-marker").allInnerTexts();
    expect(markers.map((t) => t.replace(/\s+/g, " "))).toEqual(["25.0° 伸展", "20.0° 屈曲", "30.0° 左回旋", "40.0° 右回旋"]);
    const rows = await page.locator(".assessment-repeat-panel tbody tr").allInnerTexts();
    expect(rows.map((t) => t.split("\t").map((c) => c.trim()))).toEqual([
      ["左转后回中", "1／1", "2.0°", "2.0°", "至少需 2 次"],
      ["右转后回中", "1／1", "1.0°", "1.0°", "至少需 2 次"],
      ["抬头后回中", "1／1", "3.0°", "3.0°", "至少需 2 次"],
      ["低头后回中", "1／1", "0.0°", "0.0°", "至少需 2 次"],
    ]);
    expect(await page.locator(".assessment-repeat-meta").textContent()).toBe("每方向计划 1 次 · 坐姿 · 模拟输入");
    expect(await page.getByRole("button", { name: "查看报告" }).isEnabled()).toBe(true);

    await page.reload();
    await page.getByRole("button", { name: "开始本体感觉评估" }).waitFor();
    const stored = await page.evaluate(() => {
      const data = JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null");
      const session = data?.zuzuSessions?.[0];
      const raw = session?.rawDataRef ? localStorage.getItem(Object.keys(localStorage).find((k) => k.startsWith("velmora-raw-v1:") && k.includes(session.id)) ?? "") : null;
      return { count: data?.zuzuSessions?.length, session, rawLength: raw ? JSON.parse(raw).length : -1 };
    });
    expect(stored.count).toBe(1);
    expect(stored.session).toMatchObject({
      kind: "assessment",
      inputMode: "simulation",
      repetitions: 1,
      assessmentConditions: { posture: "sitting", repetitionProtocol: "feedback-between-trials-v1" },
      summary: { meanAbsoluteError: 1.5, variability: 2.16 },
    });
    expect(stored.session.rawDataRef).toEqual(expect.any(String));
    expect(stored.rawLength).toBe(stored.session.sampleCount);
    expect(
      stored.session.trials.map((t: { direction: string; constantError: number; peakExcursion: number }) => [t.direction, t.constantError, t.peakExcursion]),
    ).toEqual([
      ["leftRotation", 2, 30],
      ["rightRotation", 1, 40],
      ["extension", -3, 25],
      ["flexion", 0, 20],
    ]);
    expect(app.errors).toEqual([]);
  });
});
