import { describe, expect, it } from "vitest";
import { blocksToCanvasRows, rowsOnPage, sliceReportPages, type KeepTogetherBlock } from "./pageSlices";

const starts = (blocks: KeepTogetherBlock[], h = 5000, w = 1520) => sliceReportPages(w, h, 190, 277, blocks).map((s) => s.sourceY);

describe("sliceReportPages", () => {
  it("cuts full pages of 277 mm and a short last one", () => {
    expect(sliceReportPages(1520, 5000, 190, 277)).toEqual([
      { sourceY: 0, sourceHeight: 2216, drawHeightMm: 277 },
      { sourceY: 2216, sourceHeight: 2216, drawHeightMm: 277 },
      { sourceY: 4432, sourceHeight: 568, drawHeightMm: 71 },
    ]);
  });

  it.each<[string, KeepTogetherBlock[], number[]]>([
    ["a block across the cut moves it to the block's start", [{ start: 2100, end: 2300 }], [0, 2100, 4316]],
    ["a block taller than a page is ignored", [{ start: 100, end: 2400 }], [0, 2216, 4432]],
    ["a block inside an ignored one still counts", [{ start: 100, end: 2400 }, { start: 2000, end: 2300 }], [0, 2000, 4216]],
    ["nested straddling blocks move the cut to the outermost start", [{ start: 2150, end: 2250 }, { start: 1900, end: 2220 }], [0, 1900, 4116]],
    ["the order the blocks come in does not matter", [{ start: 1900, end: 2220 }, { start: 2150, end: 2250 }], [0, 1900, 4116]],
    ["a block ending exactly at the cut keeps it", [{ start: 2000, end: 2216 }], [0, 2216, 4432]],
    ["a block starting exactly at the cut keeps it", [{ start: 2216, end: 2400 }], [0, 2216, 4432]],
    ["a block starting at the slice's top never moves the cut", [{ start: 2216, end: 4000 }], [0, 2216, 4432]],
    ["broken blocks are ignored", [{ start: Number.NaN, end: 2300 }, { start: 2300, end: 2100 }, { start: 2200, end: Infinity }], [0, 2216, 4432]],
  ])("%s", (_name, blocks, expected) => {
    expect(starts(blocks)).toEqual(expected);
  });

  it("always advances by at least one row", () => {
    const slices = sliceReportPages(190, 10, 190, 1, [{ start: 0.5, end: 1.5 }]);
    expect(slices.map((s) => s.sourceHeight)).toEqual(Array(10).fill(1));
  });

  it.each([
    [0, 5000, 190, 277],
    [1520, -1, 190, 277],
    [1520, 5000, Number.NaN, 277],
    [1520, 5000, 190, 0],
    [Infinity, 5000, 190, 277],
  ])("gives no pages for %s × %s, %s mm × %s mm", (w, h, cw, ph) => {
    expect(sliceReportPages(w, h, cw, ph)).toEqual([]);
  });
});

describe("blocksToCanvasRows", () => {
  it("widens blocks to whole rows and keeps them inside the canvas", () => {
    expect(blocksToCanvasRows([{ start: -3, end: 10.2 }, { start: 99.6, end: 120 }], 2, 230)).toEqual([
      { start: 0, end: 21 },
      { start: 199, end: 230 },
    ]);
  });
});

describe("rowsOnPage", () => {
  // Five rows of 70 px from 1000 px.
  const rows = Array.from({ length: 5 }, (_, i) => ({ start: 1000 + 70 * i, end: 1070 + 70 * i }));
  it.each<[string, number, number, { from: number; to: number }]>([
    ["a page above every row keeps none", 0, 900, { from: 0, to: 0 }],
    ["a page ending a pixel above the first row keeps none", 0, 999, { from: 0, to: 0 }],
    ["a page ending at the first row's top keeps it for its edge", 0, 1000, { from: 0, to: 1 }],
    ["a page of two whole rows keeps the rows touching its edges too", 1070, 140, { from: 0, to: 4 }],
    ["a page cutting through rows keeps the rows it cuts", 1100, 100, { from: 1, to: 3 }],
    ["a page below every row keeps none", 1400, 500, { from: 5, to: 5 }],
  ])("%s", (_name, y, height, expected) => {
    expect(rowsOnPage(rows, y, height)).toEqual(expected);
  });

  it("keeps nothing of no rows", () => {
    expect(rowsOnPage([], 0, 1000)).toEqual({ from: 0, to: 0 });
  });
});
