import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../native/bridge";
import { FakeBridge } from "../native/fakeBridge";
import { session } from "../data/testing/fakes";
import { storageKeys, type Participant, type ZuzuSession } from "../data/model";
import { RecordsPage } from "./RecordsPage";
import { rowBatch } from "./rowsInView";
import { noRawDataText, SessionDetailPage } from "./SessionDetailPage";
import { NearObserver } from "./testing/nearObserver";
import { sessionPrimaryValue } from "../results/sessionTitles";

// Each row's headline value is worked out once per render of the row: the
// calls count the rows rendered.
vi.mock("../results/sessionTitles", async (original) => {
  const real = await original<typeof import("../results/sessionTitles")>();
  return { ...real, sessionPrimaryValue: vi.fn(real.sessionPrimaryValue) };
});

const participant: Participant = {
  id: "p1",
  name: "张三",
  gender: "unspecified",
  createdAt: "2026-01-01T00:00:00.000Z",
  updatedAt: "2026-01-01T00:00:00.000Z",
};

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  setBridgeForTests(undefined);
});

const scored = (id: string, kind: ZuzuSession["kind"], extra: Partial<ZuzuSession> = {}) =>
  session(id, "2026-10-19T01:30:05.123Z", { participantId: "p1", kind, sampleCount: 100, ...extra });

describe("RecordsPage", () => {
  const sessions = [
    scored("g1", "game", { game: "birdCanyon", summary: { score: 40, successes: 4, misses: 1, completionRate: 80, meanControlSpeed: 10, smoothness: 80 } }),
    scored("h1", "hTrace", { summary: { targetTimeRatio: 75, meanDeviation: 2 } }),
    scored("h2", "hTrace", { summary: {} }),
  ];

  it("counts every kind, filters the rows and falls back to the empty state", () => {
    const openSession = vi.fn();
    render(<RecordsPage sessions={sessions} openReport={() => {}} openSession={openSession} />);
    const counts = [...document.querySelectorAll(".record-summary b")].map((b) => b.textContent);
    expect(counts).toEqual(["0", "2", "0", "0", "1"]);
    expect(document.querySelectorAll(".record-row")).toHaveLength(3);

    fireEvent.click(screen.getByRole("button", { name: "H 型" }));
    expect(screen.getByRole("button", { name: "H 型" }).className).toBe("active");
    expect(document.querySelectorAll(".record-row")).toHaveLength(2);

    fireEvent.click(screen.getByRole("button", { name: "8 字" }));
    expect(screen.getByText("暂无对应记录")).toBeTruthy();
    expect((screen.getByRole("button", { name: "查看完整报告" }) as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "全部" }));
    fireEvent.click(document.querySelectorAll(".record-row")[0]!);
    expect(openSession).toHaveBeenCalledWith(sessions[0]);
  });

  it("shows a grade chip only for a scored session", () => {
    render(<RecordsPage sessions={sessions} openReport={() => {}} openSession={() => {}} />);
    const rows = [...document.querySelectorAll(".record-row")];
    const chip = rows[0]!.querySelector(".record-grade");
    expect(chip?.getAttribute("title")).toMatch(/^综合 [\d.]+ 分 · /);
    expect(rows[2]!.querySelector(".record-grade")).toBeNull();
    expect(within(rows[1] as HTMLElement).getByText("75%")).toBeTruthy();
  });

  it("has nothing to report for a participant without sessions", () => {
    render(<RecordsPage sessions={[]} openReport={() => {}} openSession={() => {}} />);
    expect((screen.getByRole("button", { name: "查看完整报告" }) as HTMLButtonElement).disabled).toBe(true);
    expect([...document.querySelectorAll(".record-summary b")].every((b) => b.textContent === "0")).toBe(true);
    expect(screen.getByText("暂无对应记录")).toBeTruthy();
  });
});

describe("a long records list", () => {
  beforeEach(() => vi.stubGlobal("IntersectionObserver", NearObserver));
  afterEach(() => {
    vi.unstubAllGlobals();
    NearObserver.live.clear();
  });

  const many = Array.from({ length: 500 }, (_, i) => scored(`s${i}`, i % 2 ? "hTrace" : "game", { game: "birdCanyon", summary: { score: i } }));

  it("renders its rows a batch at a time as they come near the view, each once and in order", () => {
    const openSession = vi.fn();
    const { rerender } = render(<RecordsPage sessions={many} openReport={() => {}} openSession={openSession} />);
    const rows = () => [...document.querySelectorAll(".record-row")];
    expect(rows()).toHaveLength(rowBatch.first);
    NearObserver.near();
    // the shell hands over a new array of the same sessions on each of its renders
    rerender(<RecordsPage sessions={[...many]} openReport={() => {}} openSession={openSession} />);
    expect(rows()).toHaveLength(rowBatch.first + rowBatch.step);
    // the rest's room is held below the rows
    expect(document.querySelector(".record-list > .record-rows-rest")).not.toBeNull();
    expect([...document.querySelectorAll(".record-summary b")].map((b) => b.textContent)).toEqual(["0", "250", "0", "0", "250"]);
    for (let n = rowBatch.first + 2 * rowBatch.step; n < many.length; n += rowBatch.step) {
      NearObserver.near();
      expect(rows()).toHaveLength(n);
    }
    NearObserver.near();
    expect(rows()).toHaveLength(many.length);
    expect(document.querySelector(".record-rows-rest")).toBeNull();
    fireEvent.click(rows()[499]!);
    expect(openSession).toHaveBeenCalledWith(many[499]);

    // another filter is a list shown anew: its first batch
    fireEvent.click(screen.getByRole("button", { name: "H 型" }));
    expect(rows()).toHaveLength(rowBatch.first);
    expect(rows().every((row) => row.querySelector(".record-icon.hTrace"))).toBe(true);
    NearObserver.near();
    NearObserver.near();
    expect(rows()).toHaveLength(250);
  });

  it("holds the room of the rows to come at the height of one row, not of a block of them", () => {
    const rowHeight = 68;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const rows = this.classList.contains("record-row") ? 1 : this.classList.contains("record-rows-group") ? this.children.length : 0;
      return { height: rows * rowHeight } as DOMRect;
    });
    try {
      render(<RecordsPage sessions={many} openReport={() => {}} openSession={() => {}} />);
      const room = () => document.querySelector<HTMLElement>(".record-rows-rest")!.style.height;
      expect(room()).toBe(`${(many.length - rowBatch.first) * rowHeight}px`);
      NearObserver.near();
      expect(room()).toBe(`${(many.length - rowBatch.first - rowBatch.step) * rowHeight}px`);
    } finally {
      vi.restoreAllMocks();
    }
  });

  it("renders a batch's own rows only, as the list grows and as the shell renders again", () => {
    const rendered = vi.mocked(sessionPrimaryValue);
    rendered.mockClear();
    const { rerender } = render(<RecordsPage sessions={many} openReport={() => {}} openSession={() => {}} />);
    expect(rendered).toHaveBeenCalledTimes(rowBatch.first);
    for (let n = rowBatch.first; n < many.length; n += rowBatch.step) {
      rendered.mockClear();
      NearObserver.near();
      expect(rendered).toHaveBeenCalledTimes(Math.min(rowBatch.step, many.length - n));
    }
    // a new array of the same sessions and a new opener: no row renders again, each opens with the new one
    rendered.mockClear();
    const openSession = vi.fn();
    rerender(<RecordsPage sessions={[...many]} openReport={() => {}} openSession={openSession} />);
    expect(rendered).not.toHaveBeenCalled();
    fireEvent.click(document.querySelectorAll(".record-row")[321]!);
    expect(openSession).toHaveBeenCalledWith(many[321]);
    // a changed session renders its own row again
    const changed = [...many];
    changed[8] = { ...many[8]!, summary: { score: 999 } };
    rerender(<RecordsPage sessions={changed} openReport={() => {}} openSession={openSession} />);
    expect(rendered).toHaveBeenCalledTimes(1);
    expect(document.querySelectorAll(".record-row")[8]!.textContent).toContain("999 分");
  });

  it("keeps every row once and in order when a session is added to or removed from a grown list", () => {
    const games = Array.from({ length: 450 }, (_, i) => scored(`g${i}`, "game", { game: "birdCanyon", summary: { score: i } }));
    const values = () => [...document.querySelectorAll(".record-row .record-value b")].map((b) => b.textContent);
    const scores = (list: ZuzuSession[]) => list.map((s) => `${(s.summary as { score: number }).score} 分`);
    const { rerender } = render(<RecordsPage sessions={games} openReport={() => {}} openSession={() => {}} />);
    NearObserver.near();
    expect(values()).toEqual(scores(games.slice(0, rowBatch.first + rowBatch.step)));
    // a newer session stands first; the rows shown so far stay shown
    const added = [scored("new", "game", { game: "birdCanyon", summary: { score: 9999 } }), ...games];
    rerender(<RecordsPage sessions={added} openReport={() => {}} openSession={() => {}} />);
    expect(values()).toEqual(scores(added.slice(0, rowBatch.first + rowBatch.step)));
    const removed = added.filter((s) => s.id !== "g100");
    rerender(<RecordsPage sessions={removed} openReport={() => {}} openSession={() => {}} />);
    expect(values()).toEqual(scores(removed.slice(0, rowBatch.first + rowBatch.step)));
    NearObserver.near();
    expect(values()).toEqual(scores(removed));
  });
});

const sample = (yaw: number, valid = true) => ({ valid, filteredAngles: { yaw, pitch: yaw / 2, roll: 0 } });

describe("SessionDetailPage", () => {
  it("checks the stored head samples in browser mode", async () => {
    const s = scored("s1", "hTrace", { rawDataRef: "browser:s1" });
    localStorage.setItem(storageKeys.headRawPrefix + "p1:s1", JSON.stringify([sample(-10), sample(30, false), sample(12)]));
    render(<SessionDetailPage participant={participant} session={s} back={() => {}} />);
    await screen.findByText("导出本次原始数据");
    const cards = Object.fromEntries(
      [...document.querySelectorAll(".session-raw-grid > div")].map((d) => [d.querySelector("span")!.textContent, d.querySelector("strong")!.textContent]),
    );
    expect(cards).toEqual({
      读取样本: "3",
      有效样本: "2",
      左右转范围: "-10.0° ～ 12.0°",
      抬低头范围: "-5.0° ～ 6.0°",
      左右侧屈范围: "0.0° ～ 0.0°",
    });
  });

  it("shows a failed head read in place of the grid", async () => {
    render(<SessionDetailPage participant={participant} session={scored("s2", "hTrace")} back={() => {}} />);
    expect((await screen.findByText(/原始姿态数据读取失败：未找到对应的原始姿态数据/)).className).toBe("storage-inline-error");
    expect(screen.queryByText("导出本次原始数据")).toBeNull();
  });

  it("says a record saved without samples has no raw data, where one that lost its samples fails", async () => {
    const bridge = new FakeBridge();
    bridge.handle("read_zuzu_raw_session", () => {
      throw "无法读取颈部训练原始数据：文件或文件夹不存在：No such file or directory (os error 2)";
    });
    setBridgeForTests(bridge);
    const cases: [string, Partial<ZuzuSession>, string, string | null][] = [
      ["no samples, no reference", { sampleCount: 0 }, noRawDataText, null],
      ["samples counted, no reference", { sampleCount: 40 }, "原始姿态数据读取失败：无法读取颈部训练原始数据：文件或文件夹不存在：No such file or directory (os error 2)", "storage-inline-error"],
      ["no samples, a reference", { sampleCount: 0, rawDataRef: "zuzu-raw/p1/s.json" }, "原始姿态数据读取失败：无法读取颈部训练原始数据：文件或文件夹不存在：No such file or directory (os error 2)", "storage-inline-error"],
    ];
    for (const [name, extra, text, className] of cases) {
      const { unmount } = render(<SessionDetailPage participant={participant} session={scored(`n-${name}`, "hTrace", extra)} back={() => {}} />);
      const shown = await screen.findByText(text);
      expect(shown.getAttribute("class"), name).toBe(className);
      expect(screen.queryByText(/原始姿态数据读取失败/) !== null, name).toBe(className !== null);
      unmount();
    }
  });

  it("waits for the chest samples, then exports both through the save dialog", async () => {
    const bridge = new FakeBridge();
    let releaseChest: (v: unknown[]) => void = () => {};
    bridge.handle("read_zuzu_raw_session", () => [sample(1)]);
    bridge.handle("read_thorax_raw_session", () => new Promise<unknown[]>((done) => (releaseChest = done)));
    bridge.dialogAnswers.push("/tmp/out.json");
    setBridgeForTests(bridge);
    const s = scored("s3", "game", { game: "alpineSki3d", thoraxRawDataRef: "thorax-raw/p1/s3.json", summary: { score: 1 } });
    render(<SessionDetailPage participant={participant} session={s} back={() => {}} />);
    const button = (await screen.findByRole("button", { name: "导出本次原始数据" })) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(screen.getByText("正在读取胸口姿态数据…")).toBeTruthy();
    releaseChest([sample(2), sample(3, false)]);
    await screen.findByText("已读取 2 个样本，其中 1 个有效。导出时包含头部与胸口两份数据。");
    expect(button.disabled).toBe(false);
    fireEvent.click(button);
    await waitFor(() => expect(bridge.files.has("/tmp/out.json")).toBe(true));
    const written = JSON.parse(String(bridge.files.get("/tmp/out.json")));
    expect(Object.keys(written)).toEqual(["participantId", "session", "samples", "thoraxSamples"]);
    expect(written.samples).toEqual([sample(1)]);
    expect(written.thoraxSamples).toEqual([sample(2), sample(3, false)]);
    const dialog = bridge.calls.find((c) => c.cmd === "plugin:dialog|save");
    expect(JSON.stringify(dialog?.args)).toContain("张三-s3-原始姿态数据.json");
  });

  it("keeps the export disabled after a failed chest read", async () => {
    const bridge = new FakeBridge();
    bridge.handle("read_zuzu_raw_session", () => [sample(1)]);
    bridge.handle("read_thorax_raw_session", () => {
      throw "无法读取胸口原始数据：磁盘错误";
    });
    setBridgeForTests(bridge);
    const s = scored("s4", "game", { game: "alpineSki3d", thoraxRawDataRef: "thorax-raw/p1/s4.json", summary: {} });
    render(<SessionDetailPage participant={participant} session={s} back={() => {}} />);
    await screen.findByText("胸口原始姿态数据读取失败：无法读取胸口原始数据：磁盘错误");
    expect((screen.getByRole("button", { name: "导出本次原始数据" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("tells the user when the file cannot be written, and says nothing on cancel", async () => {
    const bridge = new FakeBridge();
    bridge.handle("read_zuzu_raw_session", () => []);
    setBridgeForTests(bridge);
    render(<SessionDetailPage participant={participant} session={scored("s5", "hTrace")} back={() => {}} />);
    const button = await screen.findByRole("button", { name: "导出本次原始数据" });
    fireEvent.click(button);
    await waitFor(() => expect(bridge.calls.some((c) => c.cmd === "plugin:dialog|save")).toBe(true));
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    expect(screen.queryByRole("alert")).toBeNull();

    bridge.dialogAnswers.push("/tmp/x.json");
    bridge.failures.writeTextFile = "权限不足";
    fireEvent.click(button);
    expect((await screen.findByRole("alert")).textContent).toBe("原始数据导出失败：权限不足");
  });

  it("drops a read that settles after the page moved to another session", async () => {
    const bridge = new FakeBridge();
    const pending = new Map<string, (v: unknown[]) => void>();
    bridge.handle("read_zuzu_raw_session", (args) => new Promise((done) => pending.set(String(args.sessionId), done)));
    setBridgeForTests(bridge);
    const first = scored("a", "hTrace");
    const { rerender } = render(<SessionDetailPage participant={participant} session={first} back={() => {}} />);
    await waitFor(() => expect(pending.has("a")).toBe(true));
    rerender(<SessionDetailPage participant={participant} session={scored("b", "hTrace")} back={() => {}} />);
    await waitFor(() => expect(pending.has("b")).toBe(true));
    pending.get("a")!([sample(1), sample(2)]);
    await new Promise((r) => setTimeout(r, 10));
    expect(screen.getByText("正在读取原始姿态数据…")).toBeTruthy();
    pending.get("b")!([sample(5)]);
    await screen.findByText("导出本次原始数据");
    expect(document.querySelector(".session-raw-grid strong")!.textContent).toBe("1");
  });

  it("shows the data note and 数据不足 for a game without usable motion", async () => {
    const s = scored("g", "game", { game: "birdCanyon", sampleCount: 2, summary: { score: 3, meanControlSpeed: 4, smoothness: 5 } });
    render(<SessionDetailPage participant={participant} session={s} back={() => {}} />);
    expect(screen.getByText("本局姿态样本不足，稳定性未计入综合分。")).toBeTruthy();
    const grid = document.querySelector(".session-detail-grid") as HTMLElement;
    expect(within(grid).getAllByText("数据不足")).toHaveLength(2);
    await screen.findByText(/原始姿态数据读取失败/);
  });
});
