// The report's PDF: the rendered report cut into A4 page slices, each page
// captured on its own as one JPEG image, so the canvas does not grow with the
// report's length; jsPDF holds the pages' pictures and makes the file. Saved
// through the host's save dialog on the desktop, where the file is made as
// jsPDF's list of lines and crosses to the host in runs of bytes made one at
// a time from it, and downloaded in browser mode. Both libraries load only
// when an export starts.
//
// Page breaks are those of one tall capture cut into slices: the layout of
// the whole report is measured once, and each page's capture lays the report
// out the same way while leaving out the session rows that lie outside the
// page (a spacer holds the room of the rows above it).
import { errorText } from "../data/model";
import { isDesktop } from "../native/bridge";
import type { FileWriter } from "../native/fs";
import { safeFileStem } from "../records/recordFormat";
import {
  blocksToCanvasRows,
  keepTogetherSelector,
  pdfPage,
  rowsOnPage,
  sliceReportPages,
  type KeepTogetherBlock,
} from "./pageSlices";

export const reportBackground = "#f5f6f1";
export const pdfFailedText = "PDF 导出失败，请稍后重试。";
export const pdfFilter = { name: "PDF 文件", extensions: ["pdf"] } as const;

/** Capture density. */
const captureScale = 2;
/**
 * Largest canvas the web views draw reliably: longer sides or larger areas
 * come back blank or fail. A page's capture is far smaller; only a window
 * wider than any screen could reach it.
 */
export const canvasLimits = Object.freeze({ maxSide: 32_767, maxArea: 268_435_456 });

export class ReportExportError extends Error {
  override readonly name = "ReportExportError";
  constructor(
    message: string,
    readonly userText = pdfFailedText,
  ) {
    super(message);
  }
}

export const reportFileName = (participantName: string): string => `${safeFileStem(participantName)}-颈部本体感觉报告.pdf`;

interface CaptureOptions {
  scale: number;
  /** The captured band, in CSS pixels from the element's top left. */
  x: number;
  y: number;
  width: number;
  height: number;
  /** The window the copy is laid out in. */
  windowWidth: number;
  windowHeight: number;
  backgroundColor: string;
  logging: boolean;
  ignoreElements: (element: Element) => boolean;
  onclone: (document: Document, element: HTMLElement) => void;
}

export type Capture = (element: HTMLElement, options: CaptureOptions) => Promise<HTMLCanvasElement>;

export interface PdfDocument {
  addPage(format: string, orientation: string): unknown;
  addImage(data: string, format: string, x: number, y: number, w: number, h: number, alias: undefined, compression: string): unknown;
  save(name: string): unknown;
  /**
   * jsPDF's own making of the file (on every document, not in its typings):
   * with a list of ours as the destination, buildDocument puts the file's
   * lines there, the file being those lines joined by line feeds.
   */
  __private__: {
    setCustomOutputDestination(lines: string[]): void;
    resetCustomOutputDestination(): void;
    buildDocument(): string;
  };
}

export type PdfConstructor = new (options: { orientation: "portrait"; unit: "mm"; format: "a4"; compress: boolean }) => PdfDocument;

export interface PdfEnvironment {
  loadLibraries(): Promise<{ capture: Capture; Pdf: PdfConstructor }>;
  createCanvas(width: number, height: number): HTMLCanvasElement;
  desktop(): boolean;
  /** The desktop save: the chosen path, or null when cancelled. */
  chooseSavePath(defaultPath: string): Promise<string | null>;
  /** The desktop write: the chosen file, written in pieces and moved into place whole at the end. */
  openWriter(path: string): Promise<FileWriter>;
}

/**
 * The file crosses to the host in writes of this many bytes (the last one
 * shorter): each one a short step of the page (its bytes, their Base64 and
 * its message), with frames between.
 */
export const writeRunBytes = 1 << 20;

export const browserPdfEnvironment: PdfEnvironment = {
  async loadLibraries() {
    const [h2c, pdf] = await Promise.all([import("html2canvas"), import("jspdf")]);
    return { capture: h2c.default as unknown as Capture, Pdf: pdf.jsPDF as unknown as PdfConstructor };
  },
  createCanvas(width, height) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
  desktop: isDesktop,
  async chooseSavePath(defaultPath) {
    const { dialog } = await import("../native/index");
    return dialog.save({ defaultPath, filters: [{ name: pdfFilter.name, extensions: [...pdfFilter.extensions] }] });
  },
  async openWriter(path) {
    const { fs } = await import("../native/index");
    return fs.openFileWriter(path);
  },
};

/** What the user reads when the file could not be written: the host's reason, and that the file was left as it was. */
export const pdfWriteFailedText = (reason: string): string =>
  `PDF 未能写入所选文件：${reason.replace(/^无法写入文件：/, "").replace(/[。.]$/, "")}。所选位置的原有文件（如有）保持不变。`;

/** A turn of the event loop: the page draws its frames and answers input between two steps. */
export const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * How an export puts the report's rows on the page before its captures: in
 * steps, each rendered and laid out on its own with a turn of the page
 * between, of as many rows as fit in `budgetMs` at the cost a row had in the
 * step before, at most twice as many as that step's; never fewer than
 * `least` nor more than `most`.
 */
export const rowSteps = Object.freeze({ budgetMs: 10, first: 25, least: 5, most: 400 });

/** The rows of the next step, after a step of `rows` rows that took `spentMs`. */
export function nextStepRows(rows: number, spentMs: number): number {
  const fit = spentMs > 0 ? Math.floor((rows * rowSteps.budgetMs) / spentMs) : Infinity;
  return Math.max(rowSteps.least, Math.min(rowSteps.most, 2 * rows, fit));
}

/** Whether a canvas of this size is beyond what can be drawn. */
export const exceedsCanvas = (width: number, height: number): boolean =>
  width > canvasLimits.maxSide || height > canvasLimits.maxSide || width * height > canvasLimits.maxArea;

/**
 * True when the capture shows more than one colour: a failed capture comes
 * back as one flat colour (or transparent), which must never become a PDF.
 */
function hasContent(capture: HTMLCanvasElement, env: PdfEnvironment): boolean {
  const width = 48;
  const height = Math.max(1, Math.min(2048, Math.round((capture.height / capture.width) * width)));
  const probe = env.createCanvas(width, height);
  const context = probe.getContext("2d", { willReadFrequently: true });
  if (!context) throw new ReportExportError("无法生成 PDF 页面");
  context.drawImage(capture, 0, 0, capture.width, capture.height, 0, 0, width, height);
  const pixels = context.getImageData(0, 0, width, height).data;
  for (let i = 4; i < pixels.length; i += 4) {
    if (pixels[3] === 0 && pixels[i + 3] === 0) continue;
    if (pixels[i] !== pixels[0] || pixels[i + 1] !== pixels[1] || pixels[i + 2] !== pixels[2] || pixels[i + 3] !== pixels[3]) return true;
  }
  return false;
}

/** The blocks an export's session rows stand in, a run of rows each. */
export const rowRunClass = "zuzu-report-rows-run";
/** The session rows: the one part of the report that grows with the history. */
const sessionRowSelector = `.zuzu-report-records > article, .${rowRunClass} > article`;
const isToolbar = (element: Element) => element.classList?.contains("zuzu-report-toolbar") ?? false;

/**
 * The whole report as one capture would lay it out (without the toolbar), in
 * CSS pixels from the report's top: its size, the keep-together blocks, and
 * the session rows.
 */
interface ReportLayout {
  width: number;
  height: number;
  blocks: KeepTogetherBlock[];
  rows: KeepTogetherBlock[];
  /** The top of the section that lists the sessions. */
  listTop: number;
}

/**
 * How far below the top of the session list a page must start for its
 * capture to leave out what stands above the list (shadows reach no farther).
 */
const aboveListReach = 100;

/**
 * In a capture's copy of the page, where the session rows above the first
 * one kept (all of them when `firstKept` is past the last) were left out:
 * puts a spacer in their place, so that what follows lies where it lies in
 * the whole report: at `expectedTop` (CSS pixels from the report's top) when
 * given. Returns the spacer's top, or null when there is none.
 */
function holdRowRoom(clone: Document, firstKept: number, rows: readonly KeepTogetherBlock[], expectedTop?: number): number | null {
  const report = clone.querySelector<HTMLElement>(".zuzu-report");
  const section = report?.querySelector<HTMLElement>(".zuzu-report-records");
  if (!report || !section || rows.length === 0 || firstKept === 0) return null;
  const room = firstKept < rows.length ? rows[firstKept]!.start - rows[0]!.start : rows[rows.length - 1]!.end - rows[0]!.start;
  const spacer = clone.createElement("div");
  spacer.setAttribute("aria-hidden", "true");
  spacer.style.cssText = `display:block;margin:0;padding:0;border:0;height:${room}px`;
  const kept = section.querySelector(sessionRowSelector);
  (kept?.parentElement ?? section).insertBefore(spacer, kept);
  const top = report.getBoundingClientRect().top;
  if (expectedTop !== undefined) {
    // One correction for whatever the section puts around a child of its own.
    const at = (kept ? kept.getBoundingClientRect().top : spacer.getBoundingClientRect().bottom) - top;
    if (Math.abs(at - expectedTop) > 0.01) spacer.style.height = `${Math.max(0, room + expectedTop - at)}px`;
  }
  return spacer.getBoundingClientRect().top - top;
}

/**
 * In a capture's copy of the page that left out everything above the session
 * list: a spacer in its place, sized so that the list starts at `listTop`.
 */
function holdRoomAboveList(clone: Document, listTop: number) {
  const report = clone.querySelector<HTMLElement>(".zuzu-report");
  const section = report?.querySelector<HTMLElement>(".zuzu-report-records");
  if (!report || !section) return;
  const spacer = clone.createElement("div");
  spacer.setAttribute("aria-hidden", "true");
  const room = listTop;
  spacer.style.cssText = `display:block;margin:0;padding:0;border:0;height:${room}px`;
  section.before(spacer);
  // One correction for the report's padding and the list's margin.
  const at = section.getBoundingClientRect().top - report.getBoundingClientRect().top;
  if (Math.abs(at - listTop) > 0.01) spacer.style.height = `${Math.max(0, room + listTop - at)}px`;
}

const boxesOf = (elements: Iterable<Element>, top: number): KeepTogetherBlock[] =>
  [...elements].map((element) => {
    const rect = element.getBoundingClientRect();
    return { start: rect.top - top, end: rect.bottom - top };
  });

/**
 * Writes the report on the page as a PDF. Resolves true when it was written
 * or downloaded, false when the user cancelled the save dialog; rejects with
 * a ReportExportError (or the underlying error) otherwise. `progress` hears
 * of every page done, with the number of pages. Once `signal` is aborted (the
 * report was left) nothing more is captured, saved or written: it rejects
 * with the signal's reason at its next step.
 */
export async function writeReportPdf(
  participantName: string,
  env: PdfEnvironment = browserPdfEnvironment,
  progress?: (done: number, total: number) => void,
  signal?: AbortSignal,
): Promise<boolean> {
  const { capture, Pdf } = await env.loadLibraries();
  await document.fonts?.ready;
  signal?.throwIfAborted();
  const report = document.querySelector<HTMLElement>(".zuzu-report");
  if (!report) throw new ReportExportError("未找到报告");

  // The rows as laid out on the page (a capture's copy lays them out alike),
  // and which of them a capture leaves out.
  const liveRows = [...report.querySelectorAll<HTMLElement>(sessionRowSelector)];
  const liveTop = report.getBoundingClientRect().top;
  const liveBoxes = boxesOf(liveRows, liveTop);
  const rowIndex = new Map<Element, number>(liveRows.map((row, i) => [row, i]));
  // The runs an export's rows stand in, by the rows they hold: a run with no
  // row kept is left out whole (it holds no room of its own).
  const runs = new Map<Element, { from: number; to: number }>();
  for (const [i, row] of liveRows.entries()) {
    const run = row.parentElement;
    if (!run?.classList.contains(rowRunClass)) continue;
    const held = runs.get(run);
    if (held) held.to = i + 1;
    else runs.set(run, { from: i, to: i + 1 });
  }
  // What stands above the list: the report's own parts before it.
  const list = report.querySelector(".zuzu-report-records");
  const aboveList = new Set<Element>();
  for (let part = list?.previousElementSibling; part; part = part.previousElementSibling) aboveList.add(part);
  let kept = { from: 0, to: 0, aboveList: true };
  const leftOut = (element: Element) => {
    if (!kept.aboveList && aboveList.has(element)) return true;
    const i = rowIndex.get(element);
    if (i !== undefined) return i < kept.from || i >= kept.to;
    const run = runs.get(element);
    return run !== undefined && (run.to <= kept.from || run.from >= kept.to);
  };
  // Every copy is laid out in the window as it was at the start, so a window
  // resized during the export changes none of the pages.
  const view = { width: window.innerWidth, height: window.innerHeight };
  const options = (band: { y: number; height: number }, width: number, onclone: CaptureOptions["onclone"]): CaptureOptions => ({
    scale: captureScale,
    windowWidth: view.width,
    windowHeight: view.height,
    backgroundColor: reportBackground,
    logging: false,
    x: 0,
    y: band.y,
    width,
    height: band.height,
    ignoreElements: (element) => isToolbar(element) || leftOut(element),
    onclone,
  });

  // One capture of a single row, every session row left out and their room
  // held: the layout of the whole report without drawing it.
  let layout: ReportLayout = { width: report.getBoundingClientRect().width, height: 0, blocks: [], rows: [], listTop: 0 };
  const measured = await capture(
    report,
    options({ y: 0, height: 1 / captureScale }, Math.ceil(layout.width), (clone) => {
      const cloned = clone.querySelector<HTMLElement>(".zuzu-report");
      if (!cloned) return;
      // The rows' room held by a spacer: its top is where the rows start in a copy.
      const top = cloned.getBoundingClientRect().top;
      const rowsTop = holdRowRoom(clone, liveBoxes.length, liveBoxes);
      const shift = rowsTop === null ? 0 : rowsTop - liveBoxes[0]!.start;
      const rows = liveBoxes.map((b) => ({ start: b.start + shift, end: b.end + shift }));
      const box = cloned.getBoundingClientRect();
      const listTop = cloned.querySelector(".zuzu-report-records")?.getBoundingClientRect().top;
      layout = {
        width: box.width,
        height: box.height,
        blocks: [...boxesOf(cloned.querySelectorAll(keepTogetherSelector), top), ...rows],
        rows,
        listTop: listTop === undefined ? Infinity : listTop - top,
      };
    }),
  );
  release(measured);
  signal?.throwIfAborted();
  if (!(layout.width > 0 && layout.height > 0)) throw new ReportExportError("报告截图为空白");

  const canvasWidth = Math.ceil(layout.width) * captureScale;
  const canvasHeight = Math.ceil(layout.height) * captureScale;
  const ratio = canvasWidth / layout.width;
  const slices = sliceReportPages(
    canvasWidth,
    canvasHeight,
    pdfPage.contentWidthMm,
    pdfPage.contentHeightMm,
    blocksToCanvasRows(layout.blocks, ratio, canvasHeight),
  );
  if (slices.length === 0) throw new ReportExportError("报告没有可导出的内容");
  if (slices.some((slice) => exceedsCanvas(canvasWidth, slice.sourceHeight))) throw new ReportExportError("报告页面过大");

  let pdf: PdfDocument | null = new Pdf({ orientation: "portrait", unit: "mm", format: "a4", compress: true });
  const { rows } = layout;
  progress?.(0, slices.length);
  for (const [index, slice] of slices.entries()) {
    const band = { y: slice.sourceY / captureScale, height: slice.sourceHeight / captureScale };
    const { from: firstKept, to: lastKept } = rowsOnPage(rows, band.y, band.height);
    // A page well down the list leaves out what stands above it too.
    const aboveKept = band.y < layout.listTop + aboveListReach;
    kept = { from: firstKept, to: lastKept, aboveList: aboveKept };
    const expectedTop = firstKept < rows.length ? rows[firstKept]!.start : (rows[rows.length - 1]?.end ?? 0);
    const page = await capture(
      report,
      options(band, canvasWidth / captureScale, (clone) => {
        if (!aboveKept) holdRoomAboveList(clone, layout.listTop);
        holdRowRoom(clone, firstKept, rows, expectedTop);
      }),
    );
    if (signal?.aborted) {
      release(page);
      signal.throwIfAborted();
    }
    if (!page || page.width !== canvasWidth || page.height !== slice.sourceHeight) {
      release(page);
      throw new ReportExportError("报告截图为空白");
    }
    // A failed capture is one flat colour; the first page always has the cover.
    if (index === 0 && !hasContent(page, env)) {
      release(page);
      throw new ReportExportError("报告截图为空白");
    }
    // The capture drew the page; its encoding is a step of its own.
    await nextTurn();
    if (signal?.aborted) {
      release(page);
      signal.throwIfAborted();
    }
    if (index > 0) pdf.addPage("a4", "portrait");
    const jpeg = page.toDataURL("image/jpeg", 0.9);
    release(page);
    pdf.addImage(jpeg, "JPEG", pdfPage.marginMm, pdfPage.marginMm, pdfPage.contentWidthMm, slice.drawHeightMm, undefined, "FAST");
    progress?.(index + 1, slices.length);
    await nextTurn();
    signal?.throwIfAborted();
  }

  const name = reportFileName(participantName);
  if (!env.desktop()) {
    pdf.save(name);
    return true;
  }
  const path = await env.chooseSavePath(name);
  signal?.throwIfAborted();
  if (path === null || path === undefined) return false;
  const lines = documentLines(pdf);
  // The pages' pictures are in the lines now, each let go once written.
  pdf = null;
  await writeRuns(env, path, byteRuns(lines), signal);
  return true;
}

/**
 * The document's file as jsPDF makes it for output("arraybuffer"), as its
 * lines (binary strings, a character a byte) to be joined by line feeds: the
 * file is never one string nor one buffer beside the pictures' own strings.
 */
export function documentLines(pdf: PdfDocument): string[] {
  const lines: string[] = [];
  const internals = pdf.__private__;
  internals.setCustomOutputDestination(lines);
  try {
    internals.buildDocument();
  } finally {
    internals.resetCustomOutputDestination();
  }
  return lines;
}

/**
 * The bytes of `lines` joined by line feeds, in runs of `runBytes` (the last
 * one shorter), each made when asked for. A line is let go (emptied in
 * `lines`) as its bytes go into runs.
 */
export function* byteRuns(lines: string[], runBytes = writeRunBytes): Generator<Uint8Array, void, undefined> {
  let run = new Uint8Array(runBytes);
  let at = 0;
  for (let i = 0; i < lines.length; i++) {
    const line = i === 0 ? lines[i]! : "\n" + lines[i]!;
    lines[i] = "";
    for (let from = 0; from < line.length; ) {
      const to = Math.min(line.length, from + run.length - at);
      // A character past a byte keeps its low byte, as jsPDF's own output does.
      for (let c = from; c < to; c++) run[at++] = line.charCodeAt(c);
      from = to;
      if (at === run.length) {
        yield run;
        run = new Uint8Array(runBytes);
        at = 0;
      }
    }
  }
  if (at > 0) yield run.subarray(0, at);
}

/**
 * Writes the `runs` to `path`, each made and written once the last write is
 * done, a turn of the event loop between them. A failure, or the report left
 * on the way, ends the write without touching the chosen file.
 */
async function writeRuns(env: PdfEnvironment, path: string, runs: Iterator<Uint8Array, void, undefined>, signal?: AbortSignal): Promise<void> {
  const failed = (error: unknown) => new ReportExportError(`PDF 写入失败：${errorText(error)}`, pdfWriteFailedText(errorText(error)));
  let writer: FileWriter;
  try {
    writer = await env.openWriter(path);
  } catch (error) {
    throw failed(error);
  }
  try {
    for (let first = true; ; first = false) {
      if (!first) await nextTurn();
      signal?.throwIfAborted();
      const run = runs.next();
      if (run.done) break;
      await writer.write(run.value);
    }
  } catch (error) {
    await writer.abort().catch(() => undefined);
    if (signal?.aborted) throw signal.reason;
    throw failed(error);
  }
  try {
    await writer.close();
  } catch (error) {
    throw failed(error);
  }
}

/** Gives a canvas's pixels back now rather than at the next collection. */
function release(canvas: HTMLCanvasElement | null | undefined) {
  if (!canvas) return;
  canvas.width = 0;
  canvas.height = 0;
}
