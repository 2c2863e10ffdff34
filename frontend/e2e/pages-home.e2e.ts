import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openAppAtHome, type PageSession } from "./harness";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

describe("home page in browser mode", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openAppAtHome({ width: 960, height: 540 });
  });
  afterAll(async () => {
    await app?.close();
  });

  // Twenty screens open and close, the 3D games among them: a generous limit.
  // A 3D game builds its world on the page's thread, which can keep a click
  // waiting for a long while on a busy machine without a graphics device.
  it("leads every program card somewhere with a way back", { timeout: 900_000 }, async () => {
    const { page } = app;
    await page.screenshot({ path: join(shotDir, "home-960.png"), fullPage: true });
    const titles = await page.locator(".nh-card b").allTextContents();
    expect(titles).toHaveLength(20);
    const thumbs = await page.locator(".nh-thumb").evaluateAll((spans) =>
      spans.map((span) => (span as HTMLElement).style.backgroundImage),
    );
    expect(thumbs.every((url) => /thumbs\/.+\.webp/.test(url) || /\.webp/.test(url))).toBe(true);
    for (const title of titles) {
      await page.locator(".nh-card", { hasText: title }).first().click({ timeout: 120_000 });
      const back = page.getByRole("button", { name: /^(返回|← 返回|‹ 返回Velmora|← 返回Velmora|返回首页|← 返回首页)$/ }).first();
      await back.waitFor({ timeout: 120_000 });
      // A click goes through the page's input pipeline, which a software
      // renderer drawing a 3D game's frames can hold for minutes; the
      // button's own click event takes the same way back.
      await back.dispatchEvent("click", undefined, { timeout: 120_000 });
      await page.locator(".nh-home").waitFor({ timeout: 120_000 });
    }
    expect(app.errors).toEqual([]);
  });

  it("opens the menu and the main actions", async () => {
    const { page } = app;
    await page.locator(".nh-menu summary").click();
    await page.screenshot({ path: join(shotDir, "home-menu-960.png") });
    await page.locator(".nh-menu-panel").getByRole("button", { name: "设备与设置" }).click();
    await page.getByRole("heading", { name: "安全设置" }).waitFor();
    await page.locator(".app-sidebar nav button", { hasText: "首页" }).click();
    await page.getByRole("button", { name: "开始本体感觉评估" }).click();
    await page.getByRole("button", { name: /返回/ }).first().click();
    await page.locator(".nh-home").waitFor();
    expect(app.errors).toEqual([]);
  });
});
