// Screens at the window's minimum size (960 × 540): short labels and buttons
// stay on one line, a game's exit button never lies over its setup card, and
// labels on the dark game cards read light. The target guard, the air-combat
// HUD and the flight setup card are also read at 1280 × 800: the guard's
// board fits the window while playing, the HUD's title keeps clear of its
// score pills, and the flight card shows all its rows. Only the page layout is
// read (no 3D frame is waited for).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type PageSession } from "./harness";
import { actionLimitMs, testLimitMs } from "./limits";
import { seedHistory } from "./records-fixture";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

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

/** Relative luminance of each matched element's text colour (0 black … 1 white). */
async function textLuminance(page: Page, selector: string): Promise<number[]> {
  return page.locator(selector).evaluateAll((elements) =>
    elements.map((element) => {
      const [r, g, b] = (getComputedStyle(element).color.match(/[\d.]+/g) ?? []).slice(0, 3).map((c) => {
        const v = Number(c) / 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
    }),
  );
}

interface Box { x: number; y: number; width: number; height: number }

/** Whether two page boxes share any area. */
function overlaps(a: Box, b: Box): boolean {
  const x = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
  const y = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
  return x > 0 && y > 0;
}

/** The horizontal gap from the right edge of `left`'s text to the box of `right` (negative when they overlap). */
async function textGap(page: Page, left: string, right: string): Promise<number> {
  return page.evaluate(
    ([l, r]) => {
      const range = document.createRange();
      range.selectNodeContents(document.querySelector(l)!);
      const textRight = Math.max(...[...range.getClientRects()].filter((x) => x.width > 0).map((x) => x.right));
      return document.querySelector(r)!.getBoundingClientRect().left - textRight;
    },
    [left, right] as const,
  );
}

/** Opens the target guard and starts a head-only session: its board fits the window, clear of the action bar. */
async function checkTargetGuardWhilePlaying(page: Page) {
  await page.locator(".nh-card", { hasText: "靶心守门" }).first().click();
  await page.locator(".target-guard-page").waitFor();
  await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
  await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
  await page.locator(".target-guard-control").getByRole("button", { name: /^(重新)?校准$/ }).click();
  await page.locator(".target-start:not([disabled])").click();
  await page.locator(".target-session-actions").waitFor();
  const layout = await page.evaluate(() => {
    const box = (q: string) => document.querySelector(q)!.getBoundingClientRect().toJSON() as Box;
    const pageEl = document.querySelector(".target-guard-page")!;
    return {
      scroll: pageEl.scrollHeight - pageEl.clientHeight,
      height: innerHeight,
      hold: box(".target-guard-hold"),
      instruction: box(".target-guard-instruction"),
      stage: box(".target-guard-stage"),
      actions: box(".target-session-actions"),
      score: box(".target-guard-score"),
      status: box(".target-guard-status"),
      heading: box(".target-guard-heading"),
      exit: box(".target-guard-page .zuzu-game-exit-button"),
    };
  });
  const seen = JSON.stringify(layout);
  expect(layout.scroll, seen).toBeLessThanOrEqual(0);
  for (const part of [layout.hold, layout.instruction]) {
    expect(part.y + part.height, seen).toBeLessThanOrEqual(layout.stage.y + layout.stage.height);
    expect(part.y + part.height, seen).toBeLessThanOrEqual(layout.height);
  }
  for (const part of [layout.score, layout.status, layout.heading]) expect(overlaps(part, layout.actions), seen).toBe(false);
  expect(overlaps(layout.heading, layout.exit), seen).toBe(false);
}

/** Flies air combat: the HUD's title text keeps 8 px from the first score pill. */
async function checkAirCombatTitle(page: Page) {
  await page.locator(".nh-card", { hasText: "空战生存" }).first().click();
  await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
  await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
  await page.getByRole("button", { name: /^(重新)?校准中立位$/ }).click();
  await page.getByRole("button", { name: "进入战场" }).click();
  await page.locator(".air-combat-actions button.finish").waitFor();
  expect(await textGap(page, ".air-combat-title", ".air-combat-stats span")).toBeGreaterThanOrEqual(8);
}

/** Each check starts afresh at the home page. */
async function home(app: PageSession): Promise<Page> {
  await app.page.goto(app.server.url);
  await app.page.locator(".nh-home").waitFor();
  return app.page;
}

/** The window sizes the app is read at, each with its checks; one page per size, seeded with records. */
const sizes: { title: string; width: number; height: number; checks: (app: () => PageSession) => void }[] = [
  {
    title: "the minimum window size",
    width: 960,
    height: 540,
    checks: (current) => {
      it("keeps each records summary label on one line", async () => {
        const page = await home(current());
        await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
        await page.locator(".records-page").waitFor();
        expect(await page.locator(".record-summary span").count()).toBe(5);
        expect(await wrapped(page, ".record-summary span")).toEqual([]);
      });

      it("keeps each motorcycle's name on one line under its thumbnail", { timeout: testLimitMs }, async () => {
        const page = await home(current());
        await page.locator(".nh-card", { hasText: "车辆竞速" }).first().click();
        await page.locator(".traffic-racer-vehicle-thumbnails span").first().waitFor({ timeout: actionLimitMs });
        expect(await page.locator(".traffic-racer-vehicle-thumbnails span").count()).toBe(6);
        expect(await wrapped(page, ".traffic-racer-vehicle-thumbnails span")).toEqual([]);
      });

      it("keeps the air-combat HUD's action buttons on one line while flying, and its pause label light", { timeout: testLimitMs }, async () => {
        const page = await home(current());
        await page.locator(".nh-card", { hasText: "空战生存" }).first().click();
        await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
        await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
        await page.getByRole("button", { name: /^(重新)?校准中立位$/ }).click();
        await page.getByRole("button", { name: "进入战场" }).click();
        await page.locator(".air-combat-actions button.finish").waitFor();
        expect(await page.locator(".air-combat-actions button").count()).toBe(3);
        expect(await wrapped(page, ".air-combat-actions button")).toEqual([]);
        expect(await textGap(page, ".air-combat-title", ".air-combat-stats span")).toBeGreaterThanOrEqual(8);
        // The pause panel is dark glass: its speed label reads light on it.
        await page.keyboard.press("p");
        await page.locator(".air-combat-pause").waitFor();
        const pauseLabels = await textLuminance(page, ".air-combat-pause label");
        expect(pauseLabels.length).toBeGreaterThan(0);
        for (const l of pauseLabels) expect(l).toBeGreaterThan(0.4);
      });

      it("fits the target guard's board with its hold bar and prompt in the window while playing", async () => {
        await checkTargetGuardWhilePlaying(await home(current()));
      });

      it("shows the roller coaster's setup labels light on its dark card", { timeout: testLimitMs }, async () => {
        const page = await home(current());
        await page.locator(".nh-card", { hasText: "过山车寻宝" }).first().click();
        await page.locator(".roller-coaster-atmosphere-toggle").waitFor({ timeout: actionLimitMs });
        for (const l of await textLuminance(page, ".roller-coaster-atmosphere-toggle")) expect(l).toBeGreaterThan(0.4);
      });

      it("leaves the flight game's exit button clear of its setup card", { timeout: testLimitMs }, async () => {
        const page = await home(current());
        await page.locator(".nh-card", { hasText: "山谷飞行" }).first().click();
        const card = (await page.locator(".valley-flight-ready").boundingBox({ timeout: actionLimitMs }))!;
        const exit = (await page.locator(".valley-flight-game .zuzu-game-exit-button").boundingBox())!;
        expect(overlaps(card, exit), `card ${JSON.stringify(card)}, exit ${JSON.stringify(exit)}`).toBe(false);
      });

      it("leaves the depth-rolling exit button clear of the ready card, whose setting labels read light", { timeout: testLimitMs }, async () => {
        const page = await home(current());
        await page.locator(".nh-card", { hasText: "纵深滚球" }).first().click();
        const card = (await page.locator(".depth-rolling-ready").boundingBox({ timeout: actionLimitMs }))!;
        const exit = (await page.locator(".depth-rolling-game .zuzu-game-exit-button").boundingBox())!;
        expect(overlaps(card, exit), `card ${JSON.stringify(card)}, exit ${JSON.stringify(exit)}`).toBe(false);
        const settingLabels = await textLuminance(page, ".depth-rolling-settings label");
        expect(settingLabels.length).toBeGreaterThan(0);
        for (const l of settingLabels) expect(l).toBeGreaterThan(0.4);
        expect(current().errors).toEqual([]);
      });
    },
  },
  {
    title: "1280 × 800",
    width: 1280,
    height: 800,
    checks: (current) => {
      it("fits the target guard's board in the window while playing", async () => {
        await checkTargetGuardWhilePlaying(await home(current()));
      });

      it("keeps the air-combat HUD's title clear of its score pills", { timeout: testLimitMs }, async () => {
        await checkAirCombatTitle(await home(current()));
      });

      it("reads the racer setup's settings summary clear of the launch line below it", { timeout: testLimitMs }, async () => {
        const page = await home(current());
        await page.locator(".nh-card", { hasText: "车辆竞速" }).first().click();
        await page.locator(".racer-advanced-settings summary").waitFor({ timeout: actionLimitMs });
        mkdirSync(shotDir, { recursive: true });
        await page.screenshot({ path: join(shotDir, "racer-setup-1280.png") });
        const layout = await page.evaluate(() => {
          const box = (q: string) => document.querySelector(q)!.getBoundingClientRect().toJSON() as Box;
          // What a reader sees at the middle of a text: the element drawn there.
          const shownAt = (q: string) => {
            const r = document.querySelector(q)!.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 60), r.top + r.height / 2);
            return !!hit && document.querySelector(q)!.contains(hit);
          };
          return {
            summary: box(".racer-advanced-settings summary"),
            launch: box(".racer-launch-row"),
            status: box(".traffic-racer-launch-status"),
            card: box(".traffic-racer-ready"),
            summaryShown: shownAt(".racer-advanced-settings summary"),
            statusShown: shownAt(".traffic-racer-launch-status"),
          };
        });
        const seen = JSON.stringify(layout);
        expect(layout.summary.y + layout.summary.height, seen).toBeLessThanOrEqual(layout.card.y + layout.card.height);
        expect(overlaps(layout.summary, layout.launch), seen).toBe(false);
        expect(layout.summaryShown, seen).toBe(true);
        expect(layout.statusShown, seen).toBe(true);
      });

      it("shows every row of the flight setup card, whose range label reads light", { timeout: testLimitMs }, async () => {
        const page = await home(current());
        await page.locator(".nh-card", { hasText: "山谷飞行" }).first().click();
        const card = page.locator(".valley-flight-ready");
        await card.waitFor({ timeout: actionLimitMs });
        const fit = await card.evaluate((el) => ({ scroll: el.scrollHeight - el.clientHeight, bottom: el.getBoundingClientRect().bottom }));
        expect(fit.scroll, JSON.stringify(fit)).toBeLessThanOrEqual(0);
        expect(fit.bottom).toBeLessThanOrEqual(800);
        for (const l of await textLuminance(page, ".valley-flight-range")) expect(l).toBeGreaterThan(0.4);
        expect(current().errors).toEqual([]);
      });
    },
  },
];

for (const size of sizes) {
  describe(`the app at ${size.title}`, () => {
    let app: PageSession;
    beforeAll(async () => {
      app = await openApp({ width: size.width, height: size.height });
      await seedHistory(app.page);
    });
    afterAll(async () => {
      await app?.close();
    });
    size.checks(() => app);
  });
}
