import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createZuzuProfile, type Participant, type ZuzuSession } from "../data/model";
import { session } from "../data/testing/fakes";
import { pdfFailedText, pdfTooTallText, type Capture, type PdfConstructor, type PdfEnvironment } from "./exportPdf";
import { ZuzuReport } from "./ZuzuReport";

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
afterEach(() => cleanup());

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

// A canvas stand-in: jsdom draws nothing, so the capture and the page canvases
// are fakes whose pixels the test chooses.
function fakeCanvas(width: number, height: number, flat = false) {
  return {
    width,
    height,
    getContext: () => ({
      fillRect() {},
      drawImage() {},
      fillStyle: "",
      getImageData: (_x: number, _y: number, w: number, h: number) => {
        const data = new Uint8ClampedArray(w * h * 4);
        if (!flat) data.fill(200, 0, 4 * Math.max(1, Math.floor((w * h) / 2)));
        return { data };
      },
    }),
    toDataURL: () => "data:image/jpeg;base64,AAAA",
  } as unknown as HTMLCanvasElement;
}

interface Written {
  images: number[][];
  pages: number;
  saved: string | null;
}

function environment(options: { canvasHeight?: number; flat?: boolean; desktop?: boolean; path?: string | null; load?: () => Promise<never> } = {}) {
  const written: Written = { images: [], pages: 1, saved: null };
  const writes: [string, Uint8Array][] = [];
  const capture: Capture = async (_element, opts) => {
    opts.onclone(document, document.querySelector(".zuzu-report") as HTMLElement);
    return fakeCanvas(1520, options.canvasHeight ?? 5000, options.flat);
  };
  const Pdf = class {
    addPage() {
      written.pages += 1;
    }
    addImage(_data: string, format: string, x: number, y: number, w: number, h: number, _alias: undefined, compression: string) {
      expect([format, compression]).toEqual(["JPEG", "FAST"]);
      written.images.push([x, y, w, h]);
    }
    output() {
      return new Uint8Array([37, 80, 68, 70]).buffer;
    }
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
    writeBytes: vi.fn(async (path: string, bytes: Uint8Array) => {
      writes.push([path, bytes]);
    }),
  };
  return { env, written, writes };
}

function mountWith(env: PdfEnvironment, sessions: ZuzuSession[] = [game]) {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ top: 0, bottom: 100, left: 0, right: 760, width: 760, height: 2500, x: 0, y: 0, toJSON: () => ({}) });
  render(<ZuzuReport participant={participant} profile={createZuzuProfile("p1")} sessions={sessions} back={() => {}} pdfEnvironment={env} />);
  const button = screen.getByRole("button", { name: "导出 PDF" }) as HTMLButtonElement;
  fireEvent.click(button);
  return button;
}

describe("exporting the report", () => {
  it("downloads one A4 image per slice in browser mode", async () => {
    const { env, written } = environment();
    const button = mountWith(env);
    expect(button.textContent).toBe("正在生成 PDF…");
    expect(button.disabled).toBe(true);
    await waitFor(() => expect(written.saved).toBe("a_b-颈部本体感觉报告.pdf"));
    expect(written.pages).toBe(written.images.length);
    expect(written.images.length).toBeGreaterThan(1);
    expect(written.images.every(([x, y, w, h]) => x === 10 && y === 10 && w === 190 && h! > 0 && h! <= 277)).toBe(true);
    await waitFor(() => expect(button.disabled).toBe(false));
    expect(window.alert).not.toHaveBeenCalled();
  });

  it("writes the bytes to the chosen path on the desktop, and nothing when cancelled", async () => {
    const chosen = environment({ desktop: true, path: "/home/u/r.pdf" });
    mountWith(chosen.env);
    await waitFor(() => expect(chosen.writes).toHaveLength(1));
    expect(chosen.env.chooseSavePath).toHaveBeenCalledWith("a_b-颈部本体感觉报告.pdf");
    expect([...chosen.writes[0]![1]]).toEqual([37, 80, 68, 70]);
    cleanup();

    const cancelled = environment({ desktop: true, path: null });
    const button = mountWith(cancelled.env);
    await waitFor(() => expect(cancelled.env.chooseSavePath).toHaveBeenCalled());
    await waitFor(() => expect(button.disabled).toBe(false));
    expect(cancelled.writes).toEqual([]);
    expect(window.alert).not.toHaveBeenCalled();
  });

  it.each([
    ["a library that fails to load", { load: () => Promise.reject(new Error("chunk failed")) }, pdfFailedText],
    ["a blank capture", { flat: true }, pdfFailedText],
    ["an empty capture", { canvasHeight: 0 }, pdfFailedText],
    ["a capture too tall to draw", { canvasHeight: 40_000 }, pdfTooTallText],
  ])("tells the user about %s and writes nothing", async (_name, options, text) => {
    const { env, written } = environment(options);
    const button = mountWith(env);
    await waitFor(() => expect(window.alert).toHaveBeenCalledWith(text));
    expect(written.saved).toBeNull();
    expect(written.images).toEqual([]);
    await waitFor(() => expect(button.disabled).toBe(false));
  });
});
