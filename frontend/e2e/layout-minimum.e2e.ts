// Screens at the window's minimum size (960 × 540): short labels stay on one
// line and a game's exit button never lies over its setup card. Only the page
// layout is read (no 3D frame is waited for), so each check is quick.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type PageSession } from "./harness";
import { seedHistory } from "./records-fixture";

/** The texts of the matched elements that wrap onto more than one line. */
async function wrapped(page: Page, selector: string): Promise<string[]> {
  return page.locator(selector).evaluateAll((elements) =>
    elements
      .filter((element) => {
        const range = document.createRange();
        range.selectNodeContents(element);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        return tops.size > 1;
      })
      .map((element) => element.textContent ?? ""),
  );
}

/** Each check starts afresh at the home page. */
async function home(app: PageSession): Promise<Page> {
  await app.page.goto(app.server.url);
  await app.page.locator(".nh-home").waitFor();
  return app.page;
}

describe("the app at the minimum window size", () => {
  let app: PageSession;
  beforeAll(async () => {
    app = await openApp({ width: 960, height: 540 });
    await seedHistory(app.page);
  });
  afterAll(async () => {
    await app?.close();
  });

  it("keeps each records summary label on one line", async () => {
    const page = await home(app);
    await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await page.locator(".records-page").waitFor();
    expect(await page.locator(".record-summary span").count()).toBe(5);
    expect(await wrapped(page, ".record-summary span")).toEqual([]);
  });

  it("keeps each motorcycle's name on one line under its thumbnail", { timeout: 120_000 }, async () => {
    const page = await home(app);
    await page.locator(".nh-card", { hasText: "车辆竞速" }).first().click();
    await page.locator(".traffic-racer-vehicle-thumbnails span").first().waitFor({ timeout: 60_000 });
    expect(await page.locator(".traffic-racer-vehicle-thumbnails span").count()).toBe(6);
    expect(await wrapped(page, ".traffic-racer-vehicle-thumbnails span")).toEqual([]);
  });

  it("leaves the depth-rolling exit button clear of the ready card", { timeout: 120_000 }, async () => {
    const page = await home(app);
    await page.locator(".nh-card", { hasText: "纵深滚球" }).first().click();
    const card = (await page.locator(".depth-rolling-ready").boundingBox({ timeout: 60_000 }))!;
    const exit = (await page.locator(".depth-rolling-game .zuzu-game-exit-button").boundingBox())!;
    const overlapX = Math.min(card.x + card.width, exit.x + exit.width) - Math.max(card.x, exit.x);
    const overlapY = Math.min(card.y + card.height, exit.y + exit.height) - Math.max(card.y, exit.y);
    expect(overlapX > 0 && overlapY > 0, `card ${JSON.stringify(card)}, exit ${JSON.stringify(exit)}`).toBe(false);
    expect(app.errors).toEqual([]);
  });
});
