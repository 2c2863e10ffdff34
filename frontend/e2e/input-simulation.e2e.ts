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
    // How long the key was held, by the page's own clock: a busy machine
    // delivers the key presses late and runs the page's ticks late, so the
    // angle is compared with that time, never with the driver's.
    await page.evaluate(() => {
      const held = { down: 0, up: 0 };
      (window as unknown as { __held: typeof held }).__held = held;
      window.addEventListener("keydown", (e) => (held.down = e.timeStamp), true);
      window.addEventListener("keyup", (e) => (held.up = e.timeStamp), true);
    });
    await page.keyboard.down("ArrowRight");
    await page.waitForFunction(() => window.__velmoraSimulatedHead!.get().yaw >= 8, null, { timeout: 30_000 });
    await page.keyboard.up("ArrowRight");
    await page.waitForFunction(() => (window as unknown as { __held: { up: number } }).__held.up > 0);
    const { yaw, after, heldS } = await page.evaluate(async () => {
      const held = (window as unknown as { __held: { down: number; up: number } }).__held;
      const stopped = window.__velmoraSimulatedHead!.get().yaw;
      await new Promise((r) => setTimeout(r, 200)); // a few ticks after the release
      return { yaw: stopped, after: window.__velmoraSimulatedHead!.get().yaw, heldS: (held.up - held.down) / 1000 };
    });
    expect(after).toBe(yaw); // released: the head stays where it is
    // never faster than 32°/s (one tick of slack: the first tick may fall
    // just before the press is seen)
    expect(yaw).toBeLessThanOrEqual(32 * (heldS + 0.08));
    await page.keyboard.down("ArrowUp");
    await page.waitForFunction(() => window.__velmoraSimulatedHead!.get().pitch >= 55, null, { timeout: 30_000 });
    await page.waitForTimeout(200); // still held: the pitch stays at its limit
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
