// Cutting the captured report image into A4 page slices that avoid splitting
// marked blocks (sections, table rows, record rows) across pages.

export interface ReportPageSlice {
  /** First canvas row of the slice. */
  sourceY: number;
  /** Rows in the slice. */
  sourceHeight: number;
  /** The slice's height on the page, millimetres. */
  drawHeightMm: number;
}

/** A vertical pixel range of the captured image that should stay on one page. */
export interface KeepTogetherBlock {
  start: number;
  end: number;
}

/** Elements whose boxes become keep-together blocks of the capture. */
export const keepTogetherSelector = [
  ".zuzu-report-directions",
  ".assessment-repeat-panel",
  ".zuzu-report-summary",
  ".zuzu-report-history",
  ".zuzu-report-rom",
  ".zuzu-direction-table > article",
  "table tr",
  ".zuzu-report-records article",
].join(", ");

/** A4 portrait with 10 mm margins: the image area of one page. */
export const pdfPage = Object.freeze({ widthMm: 210, heightMm: 297, marginMm: 10, contentWidthMm: 190, contentHeightMm: 277 });

const positive = (value: number) => Number.isFinite(value) && value > 0;

export function sliceReportPages(
  canvasWidth: number,
  canvasHeight: number,
  contentWidthMm: number,
  pageHeightMm: number,
  blocks: readonly KeepTogetherBlock[] = [],
): ReportPageSlice[] {
  if (![canvasWidth, canvasHeight, contentWidthMm, pageHeightMm].every(positive)) return [];
  const pxPerMm = canvasWidth / contentWidthMm;
  const pageRows = Math.max(1, Math.floor(pageHeightMm * pxPerMm));
  const kept = blocks.filter(
    (b) => Number.isFinite(b.start) && Number.isFinite(b.end) && b.end > b.start && b.end - b.start <= pageRows,
  );
  const slices: ReportPageSlice[] = [];
  let top = 0;
  while (top < canvasHeight) {
    let cut = Math.min(top + pageRows, canvasHeight);
    for (;;) {
      const straddling = kept.find((b) => b.start > top && b.start < cut && b.end > cut);
      if (!straddling) break;
      const moved = Math.max(top + 1, Math.floor(straddling.start));
      // A block starting within the slice's first row cannot be kept whole.
      if (moved >= cut) break;
      cut = moved;
    }
    slices.push({ sourceY: top, sourceHeight: cut - top, drawHeightMm: (cut - top) / pxPerMm });
    top = cut;
  }
  return slices;
}

/** Block positions measured in CSS pixels, turned into rows of a canvas captured at `ratio`. */
export function blocksToCanvasRows(
  blocks: readonly KeepTogetherBlock[],
  ratio: number,
  canvasHeight: number,
): KeepTogetherBlock[] {
  return blocks.map((b) => ({ start: Math.max(0, Math.floor(b.start * ratio)), end: Math.min(canvasHeight, Math.ceil(b.end * ratio)) }));
}

/**
 * The rows a page's capture keeps, as the range [`from`, `to`) of `rows`
 * (sorted, top to bottom): those reaching into the band `y` … `y` + `height`,
 * with one pixel of slack at either edge for what a row draws past its box.
 * A band above every row keeps none from 0; one below every row none from the end.
 */
export function rowsOnPage(rows: readonly KeepTogetherBlock[], y: number, height: number): { from: number; to: number } {
  const from = rows.findIndex((r) => r.end > y - 1);
  if (from < 0) return { from: rows.length, to: rows.length };
  const past = rows.findIndex((r) => r.start >= y + height + 1);
  return { from, to: past < 0 ? rows.length : Math.max(from, past) };
}
