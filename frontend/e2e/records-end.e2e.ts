// End on a freshly opened long list of sessions of mixed kinds: rows of
// different heights, most never measured, so the list's height changes as the
// rows at the end are laid out. One press of End shows the list's last row,
// in the records list and in the report's list, and the view stays at the
// end. The wait is bounded by the page's own progress: the test fails when
// the page has stopped changing for many frames without showing the last
// row (or on the action limit), never on how fast the machine is.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openApp, type PageSession } from "./harness";
import { historyDocument, holdHistory, mixedHistory } from "./records-fixture";

const count = 20_000;
/** Frames in a row without any change of the view or its rows after which the list counts as settled. */
const settledFrames = 90;

interface Landing {
  shown: boolean;
  frames: number;
  firstIndex: number | null;
  lastIndex: number | null;
  lastText: string;
}

/** Presses End once and follows the page frame by frame until the last row is shown or the list has settled without it. */
async function endOnce(page: Page, rows: string): Promise<Landing> {
  await page.evaluate(() => window.scrollTo(0, 0));
  // The key goes to the page, as after a click on its background.
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.press("End");
  return page.evaluate(
    ({ rows, count, settledFrames }) =>
      new Promise<Landing>((resolve) => {
        let still = 0;
        let frames = 0;
        let before = "";
        const look = () => {
          frames += 1;
          const list = [...document.querySelectorAll<HTMLElement>(rows)];
          const last = document.querySelector<HTMLElement>(`${rows}[data-index="${count - 1}"]`);
          const box = last?.getBoundingClientRect();
          const shown = !!box && box.height > 0 && box.top >= -1 && box.bottom <= window.innerHeight + 1;
          const state = `${window.scrollY}:${document.documentElement.scrollHeight}:${list[0]?.dataset.index}:${list.length}`;
          still = state === before ? still + 1 : 0;
          before = state;
          // Shown and holding still: a view that only passed the end on its way does not count.
          if ((shown && still >= 10) || (!shown && still >= settledFrames)) {
            resolve({
              shown,
              frames,
              firstIndex: list.length ? Number(list[0]!.dataset.index) : null,
              lastIndex: list.length ? Number(list[list.length - 1]!.dataset.index) : null,
              lastText: list[list.length - 1]?.textContent ?? "",
            });
            return;
          }
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
    { rows, count, settledFrames },
  );
}

const rowHeights = `
  .record-row:has(.record-icon.assessment), .zuzu-report-records > article:has(.assessment) { padding-block: 60px; }
  .record-row:has(.record-icon.hTrace), .zuzu-report-records > article:has(.hTrace) { padding-block: 30px; }
`;

describe("End on a long list of mixed kinds", () => {
  let app: PageSession;
  const year = new Date().getFullYear();
  beforeAll(async () => {
    app = await openApp({ width: 1280, height: 800 });
    const document = { ...historyDocument(), zuzuSessions: mixedHistory(count, year) };
    await holdHistory(app.context, JSON.stringify(document));
    await app.page.reload();
    // Rows of some kinds taller than others, as the window's fonts may lay
    // out one kind's text higher than another's.
    await app.page.addStyleTag({ content: rowHeights });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("shows the records list's last row after one End", async () => {
    const { page } = app;
    await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await page.locator(".records-page .record-row").first().waitFor();
    const landing = await endOnce(page, ".records-page .record-row");
    expect(landing).toMatchObject({ shown: true, lastIndex: count - 1 });
    // The oldest session, 1 January 00:00 UTC, as the list writes it.
    expect(landing.lastText).toContain(new Date(Date.UTC(year, 0, 1)).getDate() === 1 ? "1/1" : "12/31");
    expect(app.errors).toEqual([]);
  });

  it("shows the report's last row after one End", async () => {
    const { page } = app;
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.getByRole("button", { name: "查看完整报告" }).click();
    await page.locator(".zuzu-report-records > article").first().waitFor();
    const landing = await endOnce(page, ".zuzu-report-records > article");
    expect(landing).toMatchObject({ shown: true, lastIndex: count - 1 });
    expect(app.errors).toEqual([]);
  });
});
