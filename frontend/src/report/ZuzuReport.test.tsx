import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createZuzuProfile, type Participant, type ZuzuSession } from "../data/model";
import { session } from "../data/testing/fakes";
import { readFileSync } from "node:fs";
import { jsPDF } from "jspdf";
import {
  byteRuns,
  documentLines,
  nextStepRows,
  nextTurn,
  pdfFailedText,
  pdfWriteFailedText,
  rowSteps,
  writeRunBytes,
  type Capture,
  type PdfConstructor,
  type PdfDocument,
  type PdfEnvironment,
} from "./exportPdf";
import { overscanRows } from "../records/windowedRows";
import { ZuzuReport } from "./ZuzuReport";
import { windowView } from "../records/testing/windowView";
import { sessionPrimaryValue } from "../results/sessionTitles";
import { directionStats } from "./reportData";

// Each row works out its headline value, and the latest assessment its
// figures, once per render: the calls count what rendered.
vi.mock("../results/sessionTitles", async (original) => {
  const real = await original<typeof import("../results/sessionTitles")>();
  return { ...real, sessionPrimaryValue: vi.fn(real.sessionPrimaryValue) };
});
// The turns the report takes while it puts its rows on the page for an export.
vi.mock("./exportPdf", async (original) => {
  const real = await original<typeof import("./exportPdf")>();
  return { ...real, nextTurn: vi.fn(real.nextTurn) };
});
vi.mock("./reportData", async (original) => {
  const real = await original<typeof import("./reportData")>();
  return { ...real, directionStats: vi.fn(real.directionStats) };
});

const participant: Participant = {
  id: "p1",
  name: "a/b",
  gender: "unspecified",
  createdAt: "2026-01-01T00:00:00.000Z",
  updatedAt: "2026-01-01T00:00:00.000Z",
};

const trial = (direction: string, i: number) => ({
  id: `${direction}-${i}`,
  direction,
  absoluteError: 2 + i,
  constantError: i === 0 ? 1 : -1,
  returnTimeMs: 1500,
  smoothness: 80,
  peakExcursion: 40,
});

const assessment = (id: string, perDirection: number, extra: Partial<ZuzuSession> = {}) =>
  session(id, "2026-12-17T09:00:00.000Z", {
    participantId: "p1",
    kind: "assessment",
    inputMode: "device",
    productMode: "institutional",
    directions: ["leftRotation", "rightRotation"],
    repetitions: perDirection,
    assessmentRuleVersion: "zuzu-jpe-reference-v1",
    assessmentConditions: { posture: "sitting", repetitionProtocol: "eyes-closed-consecutive" },
    trials: ["leftRotation", "rightRotation"].flatMap((d) => Array.from({ length: perDirection }, (_, i) => trial(d, i))),
    summary: { meanAbsoluteError: 2.5, meanConstantError: -1.96, variability: 1, meanReturnTimeMs: 1500, overshootCount: 2, meanTrajectoryLength: 10, meanSmoothness: 80, leftRightDifference: 0 },
    ...extra,
  });

const game = session("g1", "2026-12-18T09:00:00.000Z", { participantId: "p1", kind: "game", game: "birdCanyon", summary: { score: 12 } });

beforeEach(() => {
  vi.spyOn(window, "alert").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("ZuzuReport", () => {
  it("shows an empty report and cannot export it", () => {
    render(<ZuzuReport participant={participant} profile={createZuzuProfile("p1")} sessions={[]} back={() => {}} />);
    expect((screen.getByRole("button", { name: "导出 PDF" }) as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector(".zuzu-report-cover-count strong")!.textContent).toBe("0");
    expect([...document.querySelectorAll(".zuzu-report-scope b")].map((b) => b.textContent)).toEqual(Array(5).fill("0 次"));
    expect(screen.getByText("暂无颈部本体感觉评估")).toBeTruthy();
    expect(screen.getByText("暂无记录。")).toBeTruthy();
  });

  it("details the latest assessment with the institutional note", () => {
    const profile = { ...createZuzuProfile("p1"), productMode: "institutional" as const };
    render(<ZuzuReport participant={participant} profile={profile} sessions={[game, assessment("a1", 1)]} back={() => {}} />);
    const rows = [...document.querySelectorAll(".zuzu-direction-table > article")];
    expect(rows).toHaveLength(2);
    expect(within(rows[0] as HTMLElement).getByText("至少需 2 次")).toBeTruthy();
    expect(within(rows[0] as HTMLElement).getByText("+1.0°")).toBeTruthy();
    expect(screen.getByText("-2.0°")).toBeTruthy();
    expect(document.querySelector(".research-reference")).toBeNull();
    expect(document.querySelector(".zuzu-reference-note")!.textContent).toContain("机构参考规则：zuzu-jpe-reference-v1");
    expect(document.querySelectorAll(".zuzu-history-bars > article")).toHaveLength(1);
    expect([...document.querySelectorAll(".zuzu-report-records article .zuzu-record-kind")].map((e) => e.textContent)).toEqual(["游戏", "评估"]);
  });

  it("marks the reference line for six device repetitions and leaves the note out in general mode", () => {
    render(<ZuzuReport participant={participant} profile={createZuzuProfile("p1")} sessions={[assessment("a6", 6)]} back={() => {}} />);
    expect(document.querySelectorAll(".research-reference")).toHaveLength(2);
    expect(document.querySelector(".zuzu-reference-note")).toBeNull();
  });
});

// A canvas stand-in: jsdom draws nothing, so the captures and the probe
// canvas are fakes whose pixels the test chooses.
function fakeCanvas(width: number, height: number, flat = false) {
  return {
    width,
    height,
    getContext: () => ({
      drawImage() {},
      getImageData: (_x: number, _y: number, w: number, h: number) => {
        const data = new Uint8ClampedArray(w * h * 4);
        if (!flat) data.fill(200, 0, 4 * Math.max(1, Math.floor((w * h) / 2)));
        return { data };
      },
    }),
    toDataURL: () => "data:image/jpeg;base64,AAAA",
  } as unknown as HTMLCanvasElement;
}

// A layout stand-in, as jsdom lays nothing out: the report is 760 px wide
// with 24 px of padding on top; its parts above the session list stack from
// there, each 200 px high (the toolbar, which a capture leaves out, 58 px; a
// spacer its own height), and the list follows 18 px below them. The list
// stacks its children (the eyebrow and heading 20 px each, every session row
// 70 px, a spacer its own height) within 26 px of padding; the report ends
// 60 px below it. Any other element lies at 100 to 200 px.
const rowHeight = 70;
const heightOf = (element: Element, other: number) =>
  element.tagName === "DIV" ? parseFloat((element as HTMLElement).style.height) || 0 : other;
function fakeBox(this: HTMLElement): DOMRect {
  const doc = this.ownerDocument;
  const report = doc.querySelector(".zuzu-report");
  const records = doc.querySelector(".zuzu-report-records");
  let sectionTop = 24;
  for (let part = records?.previousElementSibling; part; part = part.previousElementSibling) {
    sectionTop += part.classList.contains("zuzu-report-toolbar") ? 58 : heightOf(part, 200);
  }
  sectionTop += 18;
  let y = sectionTop + 26;
  let own: [number, number] | null = null;
  // An export's runs of rows stack their rows, and spacers, in the list.
  const stacked = [...(records?.children ?? [])].flatMap((child) => (child.classList.contains("zuzu-report-rows-run") ? [...child.children] : [child]));
  for (const child of stacked) {
    const h = child.tagName === "ARTICLE" ? rowHeight : heightOf(child, 20);
    if (child === this || child.contains(this)) own = [y, y + h];
    y += h;
  }
  const [top, bottom] = this === report ? [0, y + 26 + 60] : this === records ? [sectionTop, y + 26] : (own ?? [100, 200]);
  return { top, bottom, left: 0, right: 760, width: 760, height: bottom - top, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
}

/** A copy of the document as a capture makes it: without the elements it ignores. */
function copyDocument(ignore: (element: Element) => boolean): Document {
  const copy = document.implementation.createHTMLDocument("");
  const take = (from: Node, into: Node) => {
    for (const child of from.childNodes) {
      if (child instanceof Element && ignore(child)) continue;
      const node = copy.importNode(child, false);
      into.appendChild(node);
      take(child, node);
    }
  };
  take(document.body, copy.body);
  return copy;
}

interface Band {
  y: number;
  height: number;
  /** The rows the page's copy holds, by the number in their title, and where the first one lies. */
  rows: number[];
  firstRowTop: number | null;
  /** Whether the copy holds the parts above the list. */
  cover: boolean;
  /** The runs of rows the copy holds. */
  runs: number;
  windowWidth: number;
}

interface Written {
  images: number[][];
  pages: number;
  saved: string | null;
  bands: Band[];
}

/** Pieces of a file joined in the order written. */
function joined(pieces: Uint8Array[]): Uint8Array {
  const whole = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const piece of pieces) {
    whole.set(piece, at);
    at += piece.length;
  }
  return whole;
}

/** The fake document's file: `size` bytes, each its offset's low byte. */
function fakePdfBytes(size: number): Uint8Array {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = i & 255;
  return bytes;
}

/** Bytes as a binary string, a character a byte. */
function binaryString(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += 8192) text += String.fromCharCode(...bytes.subarray(at, at + 8192));
  return text;
}

/** A file of two and a half runs: two whole writes and a shorter last one. */
const severalRuns = writeRunBytes * 2 + (writeRunBytes >> 1);

function environment(options: {
  flat?: boolean;
  desktop?: boolean;
  path?: string | null;
  load?: () => Promise<never>;
  /** Answers a page's capture (the number of the band) in place of the fake's. */
  page?: (band: number, canvas: HTMLCanvasElement) => Promise<HTMLCanvasElement>;
  /** Bytes of the document's output (a few by default). */
  outputBytes?: number;
  /** The write (counted from 0) that fails with a full disk. */
  failWrite?: number;
  /** Held before every write until it settles. */
  holdWrite?: Promise<void>;
} = {}) {
  const written: Written = { images: [], pages: 1, saved: null, bands: [] };
  const writes: [string, Uint8Array][] = [];
  const writers: { pieces: Uint8Array[]; writer: { write: ReturnType<typeof vi.fn>; close: ReturnType<typeof vi.fn>; abort: ReturnType<typeof vi.fn> } }[] = [];
  const capture: Capture = async (_element, opts) => {
    const clone = copyDocument(opts.ignoreElements);
    opts.onclone(clone, clone.querySelector(".zuzu-report") as HTMLElement);
    const rows = [...clone.querySelectorAll(".zuzu-report-records article")];
    const reportTop = clone.querySelector(".zuzu-report")!.getBoundingClientRect().top;
    written.bands.push({
      y: opts.y,
      height: opts.height,
      rows: rows.map((r) => Number(/\d+/.exec(r.querySelector("b")?.textContent ?? "")?.[0])),
      firstRowTop: rows[0] ? rows[0].getBoundingClientRect().top - reportTop : null,
      cover: clone.querySelector(".zuzu-report-cover") !== null,
      runs: clone.querySelectorAll(".zuzu-report-rows-run").length,
      windowWidth: opts.windowWidth,
    });
    const canvas = fakeCanvas(Math.floor(opts.width * opts.scale), Math.floor(opts.height * opts.scale), options.flat);
    return options.page ? options.page(written.bands.length - 1, canvas) : canvas;
  };
  const Pdf = class {
    constructor(opts: unknown) {
      expect(opts).toEqual({ orientation: "portrait", unit: "mm", format: "a4", compress: true });
    }
    addPage(format: string, orientation: string) {
      expect([format, orientation]).toEqual(["a4", "portrait"]);
      written.pages += 1;
    }
    addImage(data: string, format: string, x: number, y: number, w: number, h: number, _alias: undefined, compression: string) {
      expect(data.startsWith("data:image/jpeg")).toBe(true);
      expect([format, compression]).toEqual(["JPEG", "FAST"]);
      written.images.push([x, y, w, h]);
    }
    // The file as jsPDF puts it out: its lines, joined by line feeds.
    __private__ = (() => {
      let lines: string[] | null = null;
      return {
        setCustomOutputDestination: (to: string[]) => (lines = to),
        resetCustomOutputDestination: () => (lines = null),
        buildDocument: () => {
          lines!.push(...binaryString(fakePdfBytes(options.outputBytes ?? 4)).split("\n"));
          return "";
        },
      };
    })();
    save(name: string) {
      written.saved = name;
    }
  } as unknown as PdfConstructor;
  const env: PdfEnvironment = {
    loadLibraries: options.load ?? (async () => ({ capture, Pdf })),
    // the probe canvas shows what was drawn from the capture
    createCanvas: (w, h) => fakeCanvas(w, h, options.flat),
    desktop: () => options.desktop ?? false,
    chooseSavePath: vi.fn(async () => (options.path === undefined ? null : options.path)),
    openWriter: vi.fn(async (path: string) => {
      const pieces: Uint8Array[] = [];
      let failAt = options.failWrite;
      const writer = {
        write: vi.fn(async (bytes: Uint8Array) => {
          await options.holdWrite;
          if (failAt !== undefined && failAt-- === 0) throw "无法写入文件：设备上没有空间";
          pieces.push(bytes);
        }),
        close: vi.fn(async () => {
          writes.push([path, joined(pieces)]);
        }),
        abort: vi.fn(async () => {}),
      };
      writers.push({ pieces, writer });
      return writer;
    }),
  };
  return { env, written, writes, writers };
}

/** `count` game sessions, newest first, each titled with its number. */
const games = (count: number) =>
  Array.from({ length: count }, (_, i) =>
    session(`g${i}`, "2026-12-18T09:00:00.000Z", { participantId: "p1", kind: "game", game: "birdCanyon", summary: { score: i } }),
  );

function mountWith(env: PdfEnvironment, sessions: ZuzuSession[] = [game]) {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(fakeBox);
  render(<ZuzuReport participant={participant} profile={createZuzuProfile("p1")} sessions={sessions} back={() => {}} pdfEnvironment={env} />);
  const button = screen.getByRole("button", { name: "导出 PDF" }) as HTMLButtonElement;
  fireEvent.click(button);
  return button;
}

describe("a long report list", () => {
  it("renders the rows in view as it scrolls, each once at its place, and the parts above it once", () => {
    const view = windowView({ rows: ".zuzu-report-records > article", spacer: ".zuzu-report-rows-spacer", rowHeight: 70 });
    try {
      const sessions = [assessment("a1", 2), ...games(4_999)];
      const rows = vi.mocked(sessionPrimaryValue);
      const latest = vi.mocked(directionStats);
      rows.mockClear();
      latest.mockClear();
      render(<ZuzuReport participant={participant} profile={createZuzuProfile("p1")} sessions={sessions} back={() => {}} pdfEnvironment={environment().env} />);
      const bound = Math.ceil(800 / 70) + 2 * overscanRows + 1;
      expect(view.indexes()[0]).toBe(0);
      expect(view.covered()).toBe(true);
      expect(view.indexes().length).toBeLessThanOrEqual(bound);
      for (const y of [1_000, 100_000, 200_000]) {
        rows.mockClear();
        const before = view.indexes();
        view.scrollTo(y);
        const shown = view.indexes();
        expect(shown.length).toBeLessThanOrEqual(bound);
        expect(view.covered()).toBe(true);
        expect(shown).toEqual(Array.from({ length: shown.length }, (_, i) => shown[0]! + i));
        expect(rows).toHaveBeenCalledTimes(shown.filter((i) => !before.includes(i)).length);
      }
      view.end();
      const titles = [...document.querySelectorAll(".zuzu-report-records > article strong")].map((t) => t.textContent);
      expect(view.indexes().slice(-1)).toEqual([4_999]);
      expect(view.covered()).toBe(true);
      expect(titles.slice(-1)).toEqual([document.querySelector('.zuzu-report-records > article[data-index="4999"] strong')!.textContent]);
      expect(document.querySelectorAll(".zuzu-report-records > article").length).toBeLessThanOrEqual(bound);
      expect(latest).toHaveBeenCalledTimes(1);
    } finally {
      view.restore();
    }
  });
});

describe("exporting the report", () => {
  it("downloads one A4 image per slice in browser mode", async () => {
    const { env, written } = environment();
    const button = mountWith(env, games(60));
    expect(button.textContent).toBe("正在生成 PDF…");
    expect(button.disabled).toBe(true);
    await waitFor(() => expect(written.saved).toBe("a_b-颈部本体感觉报告.pdf"));
    expect(written.pages).toBe(written.images.length);
    expect(written.images.length).toBeGreaterThan(1);
    expect(written.images.every(([x, y, w, h]) => x === 10 && y === 10 && w === 190 && h! > 0 && h! <= 277)).toBe(true);
    await waitFor(() => expect(button.disabled).toBe(false));
    expect(window.alert).not.toHaveBeenCalled();
  });

  it("captures a long history a page at a time, each page laid out as the whole report and no row split", async () => {
    // On screen only the rows in view are on the page.
    const { env, written } = environment();
    const count = 250;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(fakeBox);
    render(<ZuzuReport participant={participant} profile={createZuzuProfile("p1")} sessions={games(count)} back={() => {}} pdfEnvironment={env} />);
    expect(document.querySelectorAll(".zuzu-report-records > article").length).toBeLessThan(count);
    fireEvent.click(screen.getByRole("button", { name: "导出 PDF" }));
    await waitFor(() => expect(written.saved).not.toBeNull(), { timeout: 10_000 });
    expect(window.alert).not.toHaveBeenCalled();
    // The layout without the toolbar: three parts above the list (cover,
    // scope, no assessment), rows from 708 px, the report 18,294 px high,
    // twice that past the canvas limit as one capture.
    const rowTop = (i: number) => 708 + i * rowHeight;
    const height = rowTop(count) + 26 + 60;
    const [measure, ...pages] = written.bands;
    expect(measure!.height * 2).toBeLessThanOrEqual(1);
    expect([measure!.rows, measure!.runs]).toEqual([[], 0]);
    expect(pages).toHaveLength(written.images.length);
    expect(pages.length).toBeGreaterThanOrEqual(Math.ceil(height / 1108));
    let y = 0;
    for (const page of pages) {
      expect(page.y).toBe(y);
      expect(page.height).toBeLessThanOrEqual(1108);
      // the page's rows and only those, where they lie in the whole report
      const shown = Array.from({ length: count }, (_, i) => i).filter((i) => rowTop(i) + rowHeight > y - 1 && rowTop(i) < y + page.height + 1);
      expect(page.rows).toEqual(shown);
      if (shown.length > 0) expect(page.firstRowTop).toBe(rowTop(shown[0]!));
      // and only the runs of 50 rows that hold them
      expect(page.runs).toBe(new Set(shown.map((i) => Math.floor(i / 50))).size);
      // a page well down the list leaves out what stands above it
      expect(page.cover).toBe(y < 642 + 100);
      // a cut between rows, never through one
      const cut = y + page.height;
      expect(shown.some((i) => rowTop(i) < cut && rowTop(i) + rowHeight > cut)).toBe(false);
      y = cut;
    }
    expect(y).toBe(height);
    expect(written.images.map((image) => image[3]).every((h) => h! > 0 && h! <= 277)).toBe(true);
  });

  it("shows the pages done while it takes long, and the button stays busy until the end", async () => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const { env, written } = environment({ page: async (band, canvas) => (band === 3 ? held.then(() => canvas) : canvas) });
    const button = mountWith(env, games(100));
    const status = await screen.findByRole("status", {}, { timeout: 5000 });
    expect(status.textContent).toMatch(/^已生成 2／\d+ 页$/);
    expect(button.textContent).toBe("正在生成 PDF…");
    release();
    await waitFor(() => expect(written.saved).not.toBeNull());
    await waitFor(() => expect(button.textContent).toBe("导出 PDF"));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("lays every page out in the window as it was when the export started", async () => {
    const width = window.innerWidth;
    const resize = (to: number) => Object.defineProperty(window, "innerWidth", { configurable: true, value: to });
    const { env, written } = environment({
      page: async (band, canvas) => {
        if (band === 2) resize(width / 2);
        return canvas;
      },
    });
    try {
      mountWith(env, games(60));
      await waitFor(() => expect(written.saved).not.toBeNull());
    } finally {
      resize(width);
    }
    expect(written.bands.length).toBeGreaterThan(3);
    expect(written.bands.every((band) => band.windowWidth === width)).toBe(true);
  });

  it("writes the file to the chosen path on the desktop in runs, and nothing when cancelled", async () => {
    const chosen = environment({ desktop: true, path: "/home/u/r.pdf", outputBytes: severalRuns });
    mountWith(chosen.env, games(60));
    await waitFor(() => expect(chosen.writes).toHaveLength(1), { timeout: 10_000 });
    expect(chosen.env.chooseSavePath).toHaveBeenCalledWith("a_b-颈部本体感觉报告.pdf");
    expect(chosen.writes[0]![0]).toBe("/home/u/r.pdf");
    const [{ pieces, writer }] = chosen.writers as [(typeof chosen.writers)[0]];
    // The document's output in order, the whole of it.
    expect(pieces.map((p) => p.length)).toEqual([writeRunBytes, writeRunBytes, writeRunBytes >> 1]);
    const file = chosen.writes[0]![1];
    expect(file.length).toBe(severalRuns);
    expect(file.every((byte, i) => byte === (i & 255))).toBe(true);
    expect(writer.abort).not.toHaveBeenCalled();
    expect(chosen.written.pages).toBeGreaterThan(1);
    expect(chosen.written.images).toHaveLength(chosen.written.pages);
    expect(chosen.written.saved).toBeNull();
    expect(window.alert).not.toHaveBeenCalled();
    cleanup();

    const cancelled = environment({ desktop: true, path: null });
    const button = mountWith(cancelled.env);
    await waitFor(() => expect(cancelled.env.chooseSavePath).toHaveBeenCalled());
    await waitFor(() => expect(button.disabled).toBe(false));
    expect(cancelled.writes).toEqual([]);
    expect(window.alert).not.toHaveBeenCalled();
  });

  it("stops quietly when the report is left, also while a second export runs", async () => {
    const hold = () => {
      let release = () => {};
      const held = new Promise<void>((resolve) => (release = resolve));
      return { held, release };
    };
    const first = hold();
    const left = environment({ page: async (band, canvas) => (band === 2 ? first.held.then(() => canvas) : canvas) });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(fakeBox);
    const report = (env: PdfEnvironment) => (
      <ZuzuReport participant={participant} profile={createZuzuProfile("p1")} sessions={games(60)} back={() => {}} pdfEnvironment={env} />
    );
    const shown = render(report(left.env));
    fireEvent.click(screen.getByRole("button", { name: "导出 PDF" }));
    await waitFor(() => expect(left.written.bands).toHaveLength(3));
    shown.unmount();

    // Back on the report, a second export is under way when the first one's capture comes back.
    const second = hold();
    const again = environment({ page: async (band, canvas) => (band === 2 ? second.held.then(() => canvas) : canvas) });
    render(report(again.env));
    const button = screen.getByRole("button", { name: "导出 PDF" });
    fireEvent.click(button);
    await waitFor(() => expect(again.written.bands).toHaveLength(3));
    first.release();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(left.written.bands).toHaveLength(3);
    expect(left.written.saved).toBeNull();
    expect(window.alert).not.toHaveBeenCalled();
    expect(button.textContent).toBe("正在生成 PDF…");

    second.release();
    await waitFor(() => expect(again.written.saved).toBe("a_b-颈部本体感觉报告.pdf"));
    await waitFor(() => expect(button.textContent).toBe("导出 PDF"));
    expect(left.written.saved).toBeNull();
    expect(window.alert).not.toHaveBeenCalled();
  });

  it.each([
    ["the first write", 0],
    ["a later write", 1],
  ])("abandons the write when %s fails and says why", async (_name, failWrite) => {
    const { env, writes, writers } = environment({ desktop: true, path: "/home/u/r.pdf", outputBytes: severalRuns, failWrite });
    const button = mountWith(env, games(100));
    await waitFor(() => expect(window.alert).toHaveBeenCalledWith(pdfWriteFailedText("无法写入文件：设备上没有空间")), { timeout: 10_000 });
    expect(pdfWriteFailedText("x")).not.toMatch(/稍后重试/);
    expect(writes).toEqual([]);
    expect(writers[0]!.writer.abort).toHaveBeenCalled();
    expect(writers[0]!.writer.close).not.toHaveBeenCalled();
    await waitFor(() => expect(button.disabled).toBe(false));
  });

  it("abandons the write, quietly, when the report is left while it runs", async () => {
    let release = () => {};
    const holdWrite = new Promise<void>((resolve) => (release = resolve));
    const { env, writes, writers } = environment({ desktop: true, path: "/home/u/r.pdf", outputBytes: severalRuns, holdWrite });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(fakeBox);
    const shown = render(<ZuzuReport participant={participant} profile={createZuzuProfile("p1")} sessions={games(100)} back={() => {}} pdfEnvironment={env} />);
    fireEvent.click(screen.getByRole("button", { name: "导出 PDF" }));
    await waitFor(() => expect(writers[0]?.writer.write).toHaveBeenCalled(), { timeout: 10_000 });
    shown.unmount();
    release();
    await waitFor(() => expect(writers[0]!.writer.abort).toHaveBeenCalled());
    expect(writers[0]!.writer.write).toHaveBeenCalledTimes(1);
    expect(writers[0]!.writer.close).not.toHaveBeenCalled();
    expect(writes).toEqual([]);
    expect(window.alert).not.toHaveBeenCalled();
  });

  it("writes nothing when the report was left while the save dialog was open", async () => {
    let answer: (path: string) => void = () => {};
    const { env, writes } = environment({ desktop: true });
    env.chooseSavePath = vi.fn(() => new Promise<string | null>((resolve) => (answer = resolve)));
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(fakeBox);
    const shown = render(<ZuzuReport participant={participant} profile={createZuzuProfile("p1")} sessions={[game]} back={() => {}} pdfEnvironment={env} />);
    fireEvent.click(screen.getByRole("button", { name: "导出 PDF" }));
    await waitFor(() => expect(env.chooseSavePath).toHaveBeenCalled());
    shown.unmount();
    answer("/home/u/r.pdf");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(env.openWriter).not.toHaveBeenCalled();
    expect(writes).toEqual([]);
    expect(window.alert).not.toHaveBeenCalled();
  });

  it.each([
    ["costs nothing", 0, 1_200, [25, 50, 100, 200, 400, 400, 25]],
    ["costs 2 ms", 2, 60, [25, 5, 5, 5, 5, 5, 5, 5]],
  ])("puts the rows on the page in steps sized by what a row %s, a turn between, before it starts on the PDF", async (_name, msPerRow, count, steps) => {
    // The clock moves on by the cost of every row rendered.
    vi.spyOn(performance, "now").mockImplementation(() => vi.mocked(sessionPrimaryValue).mock.calls.length * msPerRow);
    const shownRows = () => document.querySelectorAll(".zuzu-report-records article").length;
    const turns: number[] = [];
    vi.mocked(nextTurn).mockImplementation(async () => {
      turns.push(shownRows());
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    let rowsAtStart = -1;
    const { env } = environment({
      load: () => {
        rowsAtStart = shownRows();
        return new Promise<never>(() => {});
      },
    });
    try {
      mountWith(env, games(count));
      await waitFor(() => expect(rowsAtStart).toBeGreaterThanOrEqual(0), { timeout: 10_000 });
    } finally {
      vi.mocked(nextTurn).mockRestore();
      cleanup();
    }
    expect(turns.map((rows, i) => rows - (turns[i - 1] ?? 0))).toEqual(steps);
    expect(rowsAtStart).toBe(count);
  });

  it.each([
    ["a library that fails to load", { load: () => Promise.reject(new Error("chunk failed")) }],
    ["a blank capture", { flat: true }],
    ["an empty capture", { page: async () => fakeCanvas(0, 0) }],
    ["a page capture failing after the first pages", { page: async (band: number, canvas: HTMLCanvasElement) => (band < 3 ? canvas : Promise.reject(new Error("capture failed"))) }],
  ])("tells the user about %s and writes nothing", async (_name, options) => {
    const { env, written, writes } = environment({ ...options, desktop: true, path: "/home/u/r.pdf" });
    const button = mountWith(env, games(60));
    await waitFor(() => expect(window.alert).toHaveBeenCalledWith(pdfFailedText));
    expect(written.saved).toBeNull();
    expect(writes).toEqual([]);
    await waitFor(() => expect(button.disabled).toBe(false));
    expect(button.textContent).toBe("导出 PDF");
  });
});

describe("the rows of an export's next step", () => {
  it.each([
    ["as many as fit the budget at the last step's cost", 100, 50, 20],
    ["never fewer than the least", 100, 1_000, rowSteps.least],
    ["at most twice the last step's", 30, 1, 60],
    ["at most twice, after a step that took no time", 30, 0, 60],
    ["never more than the most", 300, 1, rowSteps.most],
  ])("%s", (_name, rows, spentMs, expected) => {
    expect(nextStepRows(rows, spentMs)).toBe(expected);
  });
});

describe("the document's file", () => {
  // A real document of three pages, with a picture, and text.
  const documentOf = () => {
    const pdf = new jsPDF({ orientation: "portrait", unit: "mm", format: "a4", compress: true });
    const picture = "data:image/jpeg;base64," + readFileSync("src/shell/assets/neuro-cervical-hero.jpg").toString("base64");
    for (let page = 0; page < 3; page++) {
      if (page > 0) pdf.addPage("a4", "portrait");
      pdf.addImage(picture, "JPEG", 10, 10, 190, 100 + page, undefined, "FAST");
      pdf.text(`page ${page + 1}`, 20, 250);
    }
    pdf.setCreationDate(new Date(2026, 11, 1));
    pdf.setFileId("0123456789ABCDEF0123456789ABCDEF");
    return pdf;
  };

  it.each([
    ["in runs of the write", writeRunBytes],
    ["in short runs that cut through lines and pictures", 1_000],
  ])("is jsPDF's own output, made %s", (_name, runBytes) => {
    // Two documents alike: jsPDF makes a document's file once (a second one
    // leaves its pages' contents uncompressed).
    const whole = new Uint8Array(documentOf().output("arraybuffer"));
    const runs = [...byteRuns(documentLines(documentOf() as unknown as PdfDocument), runBytes)];
    expect(runs.slice(0, -1).every((run) => run.length === runBytes)).toBe(true);
    expect(runs.at(-1)!.length).toBeGreaterThan(0);
    expect(joined(runs)).toEqual(whole);
  });

  it("lets a line go once its bytes are in a run", () => {
    const lines = ["%PDF-1.3", "a".repeat(2_500), "b", "c".repeat(3_000)];
    const runs = byteRuns(lines, 1_000);
    runs.next();
    expect(lines.map((line) => line.length)).toEqual([0, 0, 1, 3_000]);
    const rest = [...runs];
    expect(lines.every((line) => line === "")).toBe(true);
    expect(rest.map((run) => run.length)).toEqual([1_000, 1_000, 1_000, 1_000, 512]);
  });
});
