// The report's PDF: one capture of the rendered report, cut into A4 page
// slices, each page one JPEG image; saved through the host's save dialog on
// the desktop and downloaded in browser mode. Both libraries load only when
// an export starts.
import { isDesktop } from "../native/bridge";
import { safeFileStem } from "../records/recordFormat";
import {
  blocksToCanvasRows,
  keepTogetherSelector,
  pdfPage,
  sliceReportPages,
  type KeepTogetherBlock,
} from "./pageSlices";

export const reportBackground = "#f5f6f1";
export const pdfFailedText = "PDF 导出失败，请稍后重试。";
export const pdfTooTallText = "PDF 导出失败：报告内容过长，无法生成图片。";
export const pdfFilter = { name: "PDF 文件", extensions: ["pdf"] } as const;

/** Capture density. */
const captureScale = 2;
/**
 * Largest canvas the web views draw reliably: longer sides or larger areas
 * come back blank or fail, so such a report is refused before capturing.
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
  backgroundColor: string;
  logging: boolean;
  ignoreElements: (element: Element) => boolean;
  onclone: (document: Document, element: HTMLElement) => void;
}

export type Capture = (element: HTMLElement, options: CaptureOptions) => Promise<HTMLCanvasElement>;

export interface PdfDocument {
  addPage(format: string, orientation: string): unknown;
  addImage(data: string, format: string, x: number, y: number, w: number, h: number, alias: undefined, compression: string): unknown;
  output(type: "arraybuffer"): ArrayBuffer;
  save(name: string): unknown;
}

export type PdfConstructor = new (options: { orientation: "portrait"; unit: "mm"; format: "a4"; compress: boolean }) => PdfDocument;

export interface PdfEnvironment {
  loadLibraries(): Promise<{ capture: Capture; Pdf: PdfConstructor }>;
  createCanvas(width: number, height: number): HTMLCanvasElement;
  desktop(): boolean;
  /** The desktop save: the chosen path, or null when cancelled. */
  chooseSavePath(defaultPath: string): Promise<string | null>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
}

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
  async writeBytes(path, bytes) {
    const { fs } = await import("../native/index");
    await fs.writeFile(path, bytes);
  },
};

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

/**
 * Writes the report on the page as a PDF. Resolves true when it was written
 * or downloaded, false when the user cancelled the save dialog; rejects with
 * a ReportExportError (or the underlying error) otherwise.
 */
export async function writeReportPdf(participantName: string, env: PdfEnvironment = browserPdfEnvironment): Promise<boolean> {
  const { capture, Pdf } = await env.loadLibraries();
  await document.fonts?.ready;
  const report = document.querySelector<HTMLElement>(".zuzu-report");
  if (!report) throw new ReportExportError("未找到报告");
  const box = report.getBoundingClientRect();
  if (exceedsCanvas(Math.ceil(box.width * captureScale), Math.ceil(Math.max(box.height, report.scrollHeight) * captureScale))) {
    throw new ReportExportError("报告过长", pdfTooTallText);
  }

  let width = box.width;
  let blocks: KeepTogetherBlock[] = [];
  const canvas = await capture(report, {
    scale: captureScale,
    backgroundColor: reportBackground,
    logging: false,
    ignoreElements: (element) => element.classList?.contains("zuzu-report-toolbar") ?? false,
    onclone: (clone) => {
      const cloned = clone.querySelector<HTMLElement>(".zuzu-report");
      if (!cloned) return;
      const top = cloned.getBoundingClientRect().top;
      width = cloned.getBoundingClientRect().width;
      blocks = [...cloned.querySelectorAll(keepTogetherSelector)].map((element) => {
        const rect = element.getBoundingClientRect();
        return { start: rect.top - top, end: rect.bottom - top };
      });
    },
  });
  if (!canvas || !(canvas.width > 0 && canvas.height > 0)) throw new ReportExportError("报告截图为空白");
  if (exceedsCanvas(canvas.width, canvas.height)) throw new ReportExportError("报告过长", pdfTooTallText);
  if (!hasContent(canvas, env)) throw new ReportExportError("报告截图为空白");

  const pdf = new Pdf({ orientation: "portrait", unit: "mm", format: "a4", compress: true });
  const ratio = canvas.width / (width > 0 ? width : canvas.width);
  const slices = sliceReportPages(
    canvas.width,
    canvas.height,
    pdfPage.contentWidthMm,
    pdfPage.contentHeightMm,
    blocksToCanvasRows(blocks, ratio, canvas.height),
  );
  if (slices.length === 0) throw new ReportExportError("报告没有可导出的内容");
  slices.forEach((slice, index) => {
    if (index > 0) pdf.addPage("a4", "portrait");
    const page = env.createCanvas(canvas.width, slice.sourceHeight);
    const context = page.getContext("2d");
    if (!context) throw new ReportExportError("无法生成 PDF 页面");
    context.fillStyle = reportBackground;
    context.fillRect(0, 0, page.width, page.height);
    context.drawImage(canvas, 0, slice.sourceY, canvas.width, slice.sourceHeight, 0, 0, canvas.width, slice.sourceHeight);
    const jpeg = page.toDataURL("image/jpeg", 0.9);
    pdf.addImage(jpeg, "JPEG", pdfPage.marginMm, pdfPage.marginMm, pdfPage.contentWidthMm, slice.drawHeightMm, undefined, "FAST");
  });

  const name = reportFileName(participantName);
  if (!env.desktop()) {
    pdf.save(name);
    return true;
  }
  const path = await env.chooseSavePath(name);
  if (path === null || path === undefined) return false;
  await env.writeBytes(path, new Uint8Array(pdf.output("arraybuffer")));
  return true;
}
