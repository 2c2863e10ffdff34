// Simulated head and chest input in a plain browser, as the shell mounts it:
// held arrow keys turn the simulated head at about 32°/s, keys typed into a
// field stay with the field, the chest keys step by 2°, and the browser test
// hooks set the simulated angles.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { completeOnboarding, openApp, reloadInSimulation, type PageSession } from "./harness";

describe("simulated input in browser mode", () => {
  let app: PageSession;
  beforeAll(async () => {
    app = await openApp();
    const { page } = app;
    await reloadInSimulation(page);
    await completeOnboarding(page, { name: "模拟测试", birthDate: "1988-02-03" });
    await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined && window.__velmoraSimulatedThorax !== undefined);
  });
  afterAll(async () => {
    await app?.close();
  });

  it("turns the head while an arrow key is held and stops at the limits", async () => {
    const { page } = app;
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.down("ArrowRight");
    await page.waitForTimeout(500);
    await page.keyboard.up("ArrowRight");
    const yaw = await page.evaluate(() => window.__velmoraSimulatedHead!.get().yaw);
    // about 16° in half a second; timer jitter in a headless browser allows some slack
    expect(yaw).toBeGreaterThan(8);
    expect(yaw).toBeLessThan(24);
    await page.keyboard.down("ArrowUp");
    await page.waitForTimeout(2200);
    await page.keyboard.up("ArrowUp");
    expect(await page.evaluate(() => window.__velmoraSimulatedHead!.get().pitch)).toBe(55);
    expect(app.errors).toEqual([]);
  });

  it("steps the chest by 2° a key press, 4° with Shift, and lets the test hook set it", async () => {
    const { page } = app;
    await page.evaluate(() => window.__velmoraSimulatedThorax!.set({ yaw: 0, pitch: 0 }));
    await page.keyboard.press("a");
    await page.keyboard.press("a");
    await page.keyboard.press("Shift+D");
    await page.keyboard.press("w");
    expect(await page.evaluate(() => window.__velmoraSimulatedThorax!.get())).toEqual({ yaw: 0, pitch: 2, roll: 0 });
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 500, pitch: -12.5 }));
    expect(await page.evaluate(() => window.__velmoraSimulatedHead!.get())).toMatchObject({ yaw: 80, pitch: -12.5 });
  });
});
