import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openAppAtHome, type PageSession } from "./harness";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

describe("settings in browser mode", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openAppAtHome({ width: 1280, height: 800 });
  });
  afterAll(async () => {
    await app?.close();
  });

  const openSettings = async () => {
    await app.page.locator(".nh-device").click();
    await app.page.getByRole("heading", { name: "安全设置" }).waitFor();
  };
  const slider = (label: string) => app.page.locator(".setting-range", { hasText: label });

  it("stops every comfort slider at its limits and shows the value before saving", async () => {
    await openSettings();
    const { page } = app;
    await page.screenshot({ path: join(shotDir, "settings-1280.png"), fullPage: true });
    await page.setViewportSize({ width: 960, height: 540 });
    await page.screenshot({ path: join(shotDir, "settings-960.png"), fullPage: true });
    await page.setViewportSize({ width: 1280, height: 800 });
    for (const [label, max] of [
      ["左转", "45"],
      ["右转", "45"],
      ["低头", "35"],
      ["抬头", "35"],
      ["左侧屈", "25"],
      ["右侧屈", "25"],
    ]) {
      const row = slider(label);
      await row.locator("input").focus();
      await page.keyboard.press("Home");
      expect(await row.locator("output").textContent()).toBe("5°");
      await page.keyboard.press("End");
      expect(await row.locator("output").textContent()).toBe(`${max}°`);
    }
    // Leaving without saving drops the edits.
    await page.locator(".app-sidebar nav button", { hasText: "首页" }).click();
    await openSettings();
    expect(await slider("左转").locator("output").textContent()).toBe("30°");
    expect(await slider("左侧屈").locator("output").textContent()).toBe("15°");
  });

  it("saves the range and the display mode, ends on the home page, and keeps them after a reload", async () => {
    const { page } = app;
    await slider("左转").locator("input").focus();
    await page.keyboard.press("End");
    await slider("抬头").locator("input").focus();
    await page.keyboard.press("ArrowLeft");
    await page.getByLabel("使用模式").selectOption("institutional");
    await page.getByRole("button", { name: "保存设置" }).click();
    await page.locator(".nh-home").waitFor();

    await page.reload();
    await page.locator(".nh-home").waitFor();
    await openSettings();
    expect(await slider("左转").locator("output").textContent()).toBe("45°");
    expect(await slider("抬头").locator("output").textContent()).toBe("19°");
    expect(await page.getByLabel("使用模式").inputValue()).toBe("institutional");
    const profile = await page.evaluate(() => JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null").zuzuProfiles[0]);
    expect(profile).toMatchObject({ productMode: "institutional", comfortRange: { yawLeft: 45, pitchUp: 19, rollLeft: 15 } });
    expect(profile.mapping).toMatchObject({ deadZone: 0, sensitivity: 1 });
    expect(app.errors).toEqual([]);
  });

  it("keeps the input mode, and closes with the data management panel and the notices", async () => {
    const { page } = app;
    await page.getByRole("button", { name: "模拟模式" }).click();
    await page.locator(".workspace-status .simulation").waitFor();
    await page.reload();
    await page.locator(".nh-device.sim").waitFor();
    await openSettings();
    const notices = page.locator(".third-party-notices");
    await notices.scrollIntoViewIfNeeded();
    expect(await notices.locator("article").count()).toBe(7);
    const link = notices.locator("a").first();
    expect(await link.getAttribute("target")).toBe("_blank");
    expect(await link.getAttribute("rel")).toBe("noreferrer");
    await page.screenshot({ path: join(shotDir, "settings-notices-1280.png") });
  });
});
