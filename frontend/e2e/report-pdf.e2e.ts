// The report of a seeded history in browser mode and its PDF: the download
// is turned into page images with pdftoppm, which must be A4 portrait and
// carry the report (not a blank or single-colour page).
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type PageSession } from "./harness";
import { actionLimitMs } from "./limits";
import { manyGames, seedHistory } from "./records-fixture";
import { picturesOf } from "./failureArtifacts";

const outDir = picturesOf(__filename);

interface Pixmap {
  width: number;
  height: number;
  rgb: Buffer;
}

/** A binary PPM (P6, 8 bit) as pdftoppm writes it. */
function readPpm(path: string): Pixmap {
  const data = readFileSync(path);
  const fields: string[] = [];
  let at = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(data[at]!))) at += 1;
    let token = "";
    while (!/\s/.test(String.fromCharCode(data[at]!))) token += String.fromCharCode(data[at++]!);
    fields.push(token);
  }
  expect(fields[0]).toBe("P6");
  expect(fields[3]).toBe("255");
  return { width: Number(fields[1]), height: Number(fields[2]), rgb: data.subarray(at + 1) };
}

/** Share of pixels that differ clearly from the page's top-left colour. */
function inkShare({ rgb }: Pixmap): number {
  const [r, g, b] = [rgb[0]!, rgb[1]!, rgb[2]!];
  let ink = 0;
  for (let i = 0; i < rgb.length; i += 3) {
    if (Math.abs(rgb[i]! - r) + Math.abs(rgb[i + 1]! - g) + Math.abs(rgb[i + 2]! - b) > 60) ink += 1;
  }
  return ink / (rgb.length / 3);
}

describe("the report PDF in browser mode", () => {
  let app: PageSession;
  const requested: string[] = [];
  const pdfLibraries = () => requested.filter((url) => /\/assets\/(html2canvas|jspdf)[^/]*\.js$/.test(url));
  beforeAll(async () => {
    rmSync(outDir, { recursive: true, force: true });
    mkdirSync(outDir, { recursive: true });
    app = await openApp({ width: 1280, height: 800 });
    app.page.on("request", (request) => requested.push(request.url()));
    await seedHistory(app.page);
    await app.page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await app.page.getByRole("button", { name: "查看完整报告" }).click();
    await app.page.locator(".zuzu-report").waitFor();
  });
  afterAll(async () => {
    await app?.close();
  });

  it("shows the seeded history", async () => {
    const { page } = app;
    await page.screenshot({ path: join(outDir, "report.png"), fullPage: true });
    expect(await page.locator(".zuzu-report-scope b").allTextContents()).toEqual(["2 次", "1 次", "1 次", "0 次", "1 次"]);
    expect(await page.locator(".zuzu-direction-table > article").count()).toBe(4);
    expect(await page.locator(".zuzu-history-bars > article").count()).toBe(2);
    // Each bar is its share of the room above the value and date lines: a
    // bar of 100 % would reach the top of the area.
    const bars = await page.locator(".zuzu-history-bars > article").evaluateAll((articles) =>
      articles.map((a) => {
        const bar = a.querySelector("span")!;
        const top = a.getBoundingClientRect().top;
        const value = a.querySelector("b")!.getBoundingClientRect().top;
        const gap = parseFloat(getComputedStyle(a).rowGap);
        return {
          height: bar.getBoundingClientRect().height,
          full: value - gap - top,
          fraction: Number(bar.style.getPropertyValue("--bar-fraction")),
        };
      }),
    );
    for (const bar of bars) expect(Math.abs(bar.height - bar.fraction * bar.full)).toBeLessThan(1);
    expect(await page.locator(".zuzu-report-records article").count()).toBe(5);
    expect(pdfLibraries()).toEqual([]);
    expect(app.errors).toEqual([]);
  });

  it("exports A4 portrait pages that carry the report", async () => {
    const { page } = app;
    const [download] = await Promise.all([
      page.waitForEvent("download", { timeout: 90_000 }),
      page.getByRole("button", { name: "导出 PDF" }).click(),
    ]);
    expect(download.suggestedFilename()).toBe("记录_测试-颈部本体感觉报告.pdf");
    const pdf = join(outDir, "report.pdf");
    await download.saveAs(pdf);
    await page.getByRole("button", { name: "导出 PDF" }).waitFor();
    const loaded = pdfLibraries().join(" ");
    expect(loaded).toMatch(/html2canvas/);
    expect(loaded).toMatch(/jspdf/);

    const info = execFileSync("pdfinfo", [pdf], { encoding: "utf8" });
    const pages = Number(/^Pages:\s+(\d+)/m.exec(info)?.[1]);
    expect(pages).toBeGreaterThan(1);

    // Small pages for the checks, readable PNGs for looking at.
    execFileSync("pdftoppm", ["-r", "24", pdf, join(outDir, "check")]);
    execFileSync("pdftoppm", ["-r", "60", "-png", pdf, join(outDir, "page")]);
    const checks = readdirSync(outDir).filter((f) => f.startsWith("check") && f.endsWith(".ppm")).sort();
    expect(checks).toHaveLength(pages);
    for (const name of checks) {
      const pixmap = readPpm(join(outDir, name));
      // A4 at 24 dpi: 198 × 281 pixels (rounding may add one).
      expect(Math.abs(pixmap.width - 198)).toBeLessThanOrEqual(1);
      expect(Math.abs(pixmap.height - 281)).toBeLessThanOrEqual(1);
      expect(inkShare(pixmap)).toBeGreaterThan(0.02);
    }
    expect(app.errors).toEqual([]);
  });
});

describe("a report far taller than one canvas", () => {
  let app: PageSession;
  beforeAll(async () => {
    app = await openApp({ width: 1280, height: 800 });
    await seedHistory(app.page, manyGames(400));
    await app.page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await app.page.locator(".records-page").waitFor();
  });
  afterAll(async () => {
    await app?.close();
  });

  it("keeps a bounded window of rows on the page and shows the right ones after End, Home, the wheel and Tab", async () => {
    const { page } = app;
    const rows = page.locator(".records-page .record-row");
    const count = 405;
    // A fresh list: its first rows only, the first in view.
    expect(await rows.count()).toBeLessThan(60);
    expect(await rows.first().getAttribute("data-index")).toBe("0");
    /**
     * The rows on the page, the data-index of those standing wholly in the
     * view, and whether the rows leave no gap in the part of the view the
     * list spans (each row right below the one before it).
     */
    const state = () =>
      page.evaluate((selector) => {
        const all = [...document.querySelectorAll<HTMLElement>(selector)];
        const boxes = all.map((row) => ({ index: Number(row.dataset.index), box: row.getBoundingClientRect() }));
        const list = document.querySelector(".record-list")!.getBoundingClientRect();
        const from = Math.max(0, list.top + 1);
        const to = Math.min(window.innerHeight, list.bottom - 1);
        const touching = boxes.filter(({ box }) => box.bottom > from && box.top < to);
        const gapFree =
          to <= from ||
          (touching.length > 0 &&
            touching[0]!.box.top <= from &&
            touching[touching.length - 1]!.box.bottom >= to &&
            touching.every((row, k) => k === 0 || (row.index === touching[k - 1]!.index + 1 && Math.abs(row.box.top - touching[k - 1]!.box.bottom) < 1.5)));
        return {
          onPage: all.length,
          indexes: boxes.map((row) => row.index),
          inView: boxes.filter(({ box }) => box.top >= -1 && box.bottom <= window.innerHeight + 1).map((row) => row.index),
          gapFree,
        };
      }, ".records-page .record-row");

    await page.keyboard.press("End");
    await expect.poll(async () => (await state()).inView.includes(count - 1), { timeout: actionLimitMs }).toBe(true);
    expect((await state()).onPage).toBeLessThan(60);
    await page.keyboard.press("Home");
    await expect.poll(async () => (await state()).inView.includes(0), { timeout: actionLimitMs }).toBe(true);

    // The wheel, most of a view at a time: the rows in view stand one below the other, and every row comes onto the page on the way.
    await page.mouse.move(800, 400);
    const seen = new Set<number>();
    for (let i = 0; i < 200 && !seen.has(count - 1); i++) {
      await page.mouse.wheel(0, 700);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const { onPage, indexes, gapFree } = await state();
      expect(onPage).toBeLessThan(60);
      expect(gapFree).toBe(true);
      for (const i of indexes) seen.add(i);
    }
    expect(seen.size).toBe(count);

    // Tab from the first row moves along the rows in order, each brought into view.
    await page.keyboard.press("Home");
    await expect.poll(async () => (await state()).inView.includes(0), { timeout: actionLimitMs }).toBe(true);
    await rows.first().focus();
    for (let i = 1; i <= 40; i++) {
      // The list puts the next row on the page in the frame after a focus
      // scrolled; a key pressed at a person's pace finds it there.
      await expect.poll(async () => (await state()).indexes.includes(i), { timeout: actionLimitMs }).toBe(true);
      await page.keyboard.press("Tab");
      const focused = await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.index ?? null);
      expect(focused).toBe(String(i));
    }
    await expect.poll(async () => (await state()).inView.includes(40), { timeout: actionLimitMs }).toBe(true);
  });

  it("exports every page without a message", async () => {
    const { page } = app;
    await page.getByRole("button", { name: "查看完整报告" }).click();
    await page.locator(".zuzu-report").waitFor();
    const dialogs: string[] = [];
    page.on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      void dialog.accept();
    });
    const [download] = await Promise.all([
      page.waitForEvent("download", { timeout: actionLimitMs }),
      page.getByRole("button", { name: "导出 PDF" }).click(),
    ]);
    const pdf = join(outDir, "long-report.pdf");
    await download.saveAs(pdf);
    await page.getByRole("button", { name: "导出 PDF" }).waitFor();
    expect(dialogs).toEqual([]);
    // Every row is on the page now, and the report is twice past the canvas limit.
    expect(await page.locator(".zuzu-report-records article").count()).toBe(405);
    const { width, height } = await page.locator(".zuzu-report").evaluate((e) => ({ width: e.getBoundingClientRect().width, height: e.scrollHeight }));
    expect(height * 2).toBeGreaterThan(32_767);
    const pages = Number(/^Pages:\s+(\d+)/m.exec(execFileSync("pdfinfo", [pdf], { encoding: "utf8" }))?.[1]);
    const least = Math.ceil(height / ((width * 277) / 190));
    expect(pages).toBeGreaterThanOrEqual(least);
    expect(pages).toBeLessThanOrEqual(Math.ceil(least * 1.25) + 1);
    execFileSync("pdftoppm", ["-r", "24", pdf, join(outDir, "long")]);
    const checks = readdirSync(outDir).filter((f) => f.startsWith("long") && f.endsWith(".ppm"));
    expect(checks).toHaveLength(pages);
    for (const name of checks) expect(inkShare(readPpm(join(outDir, name)))).toBeGreaterThan(0.02);
    expect(app.errors).toEqual([]);
  });
});
