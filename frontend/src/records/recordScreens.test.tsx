import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../native/bridge";
import { FakeBridge } from "../native/fakeBridge";
import { session } from "../data/testing/fakes";
import { storageKeys, type Participant, type ZuzuSession } from "../data/model";
import { RecordsPage } from "./RecordsPage";
import { overscanRows } from "./windowedRows";
import { noRawDataText, SessionDetailPage } from "./SessionDetailPage";
import { windowView, type WindowView } from "./testing/windowView";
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

  it("writes the year of a record from another year, and leaves it out for this year's", () => {
    const year = new Date().getFullYear();
    const at = (y: number) => new Date(y, 8, 3, 8, 0).toISOString();
    render(
      <RecordsPage
        sessions={[scored("now", "hTrace", { startedAt: at(year) }), scored("before", "hTrace", { startedAt: at(year - 2) })]}
        openReport={() => {}}
        openSession={() => {}}
      />,
    );
    const times = [...document.querySelectorAll(".record-main small")].map((t) => t.textContent!.split(" · ")[0]);
    expect(times).toEqual(["9/3 08:00", `${year - 2}/9/3 08:00`]);
  });

  it("has nothing to report for a participant without sessions", () => {
    render(<RecordsPage sessions={[]} openReport={() => {}} openSession={() => {}} />);
    expect((screen.getByRole("button", { name: "查看完整报告" }) as HTMLButtonElement).disabled).toBe(true);
    expect([...document.querySelectorAll(".record-summary b")].every((b) => b.textContent === "0")).toBe(true);
    expect(screen.getByText("暂无对应记录")).toBeTruthy();
  });
});

describe("a long records list", () => {
  const rowHeight = 69;
  let view: WindowView;
  beforeEach(() => {
    view = windowView({ rows: ".record-row", spacer: ".record-rows-spacer", rowHeight });
  });
  afterEach(() => view.restore());

  const games = (count: number) => Array.from({ length: count }, (_, i) => scored(`g${i}`, i % 2 ? "hTrace" : "game", { game: "birdCanyon", summary: { score: i } }));
  const values = () => [...document.querySelectorAll(".record-row .record-value b")].map((b) => b.textContent);
  const scores = (list: readonly ZuzuSession[], from: number, to: number) =>
    list.slice(from, to).map((s) => (s.kind === "game" ? `${(s.summary as { score: number }).score} 分` : sessionPrimaryValue(s)));
  /** The rows the view reaches into, from the page's offset `y` (the list 300 px down, the view 800 px). */
  const inView = (y: number, count: number) => {
    const first = Math.max(0, Math.floor((y - 300) / rowHeight));
    const last = Math.min(count - 1, Math.floor((y + 800 - 300 - 1) / rowHeight));
    return [first, last] as const;
  };
  /** Every row the view reaches into is on the page, in order, with no more than the overscan on either side. */
  const expectWindow = (y: number, count: number) => {
    const [first, last] = inView(y, count);
    const shown = view.indexes();
    expect(view.covered()).toBe(true);
    expect(shown).toEqual(Array.from({ length: shown.length }, (_, i) => shown[0]! + i));
    expect(shown[0]).toBeLessThanOrEqual(first);
    expect(shown[shown.length - 1]).toBeGreaterThanOrEqual(last);
    expect(first - shown[0]!).toBeLessThanOrEqual(overscanRows);
    expect(shown[shown.length - 1]! - last).toBeLessThanOrEqual(overscanRows);
    // the spacers hold the room of the rows not shown, so that each row stands at its place
    const [before, after] = [...document.querySelectorAll<HTMLElement>(".record-rows-spacer")];
    expect(parseFloat(before!.style.height)).toBe(shown[0]! * rowHeight);
    expect(after ? parseFloat(after.style.height) : 0).toBe((count - 1 - shown[shown.length - 1]!) * rowHeight);
  };

  it.each([1, 12, 500, 30_000])("renders the rows in view and a few around them of %i sessions, at the top, mid-way and at the end", (count) => {
    const many = games(count);
    const openSession = vi.fn();
    render(<RecordsPage sessions={many} openReport={() => {}} openSession={openSession} />);
    expectWindow(0, count);
    const middle = 300 + Math.floor(count / 2) * rowHeight;
    view.scrollTo(middle);
    expectWindow(view.scrollY(), count);
    view.end();
    expectWindow(view.scrollY(), count);
    expect(view.indexes()).toContain(count - 1);
    expect(values().slice(-1)).toEqual(scores(many, count - 1, count));
    fireEvent.click(document.querySelector(`.record-row[data-index="${count - 1}"]`)!);
    expect(openSession).toHaveBeenCalledWith(many[count - 1]);
    view.scrollTo(0);
    expectWindow(0, count);
  });

  it("counts every session by kind and lists another filter's rows alone", () => {
    const many = games(500);
    render(<RecordsPage sessions={many} openReport={() => {}} openSession={() => {}} />);
    expect([...document.querySelectorAll(".record-summary b")].map((b) => b.textContent)).toEqual(["0", "250", "0", "0", "250"]);
    fireEvent.click(screen.getByRole("button", { name: "H 型" }));
    expectWindow(0, 250);
    expect([...document.querySelectorAll(".record-row")].every((row) => row.querySelector(".record-icon.hTrace"))).toBe(true);
    view.end();
    expectWindow(view.scrollY(), 250);
    expect(values().slice(-1)).toEqual(scores(many, 499, 500));
  });

  // [case, height by place]
  const heights: readonly (readonly [string, (index: number) => number])[] = [
    ["rows of 40 px", () => 40],
    ["rows of 120 px", () => 120],
    ["rows taller from the 300th on (titles that wrap)", (index) => (index < 300 ? 69 : 120)],
  ];
  it.each(heights)("shows the last row on one End and the right rows on the way: %s, where 69 px were counted", async (_, height) => {
    view.restore();
    view = windowView({ rows: ".record-row", spacer: ".record-rows-spacer", rowHeight: height });
    const many = games(400);
    render(<RecordsPage sessions={many} openReport={() => {}} openSession={() => {}} />);
    await view.pressEnd();
    expect(view.inView()).toContain(399);
    expect(view.covered()).toBe(true);
    for (const y of [1_000, 20_000]) {
      view.scrollTo(y);
      expect(view.covered()).toBe(true);
    }
    view.end();
    expect(view.covered()).toBe(true);
    expect(view.inView()).toContain(399);
    expect(document.querySelectorAll(".record-rows-spacer")).toHaveLength(1);
  });

  it.each(heights)("shows the last row on the End key, the page's own scroll left out: %s, where 69 px were counted", async (_, height) => {
    view.restore();
    view = windowView({ rows: ".record-row", spacer: ".record-rows-spacer", rowHeight: height });
    render(<RecordsPage sessions={games(400)} openReport={() => {}} openSession={() => {}} />);
    expect(await view.pressEndKey()).toBe(true);
    expect(view.inView()).toContain(399);
    expect(view.scrollY() + 800).toBeGreaterThanOrEqual(document.documentElement.scrollHeight);
    expect(view.covered()).toBe(true);
  });

  it("leaves End in a text field to the field, and on an empty list to the page", async () => {
    const { unmount } = render(
      <>
        <input aria-label="备注" />
        <RecordsPage sessions={games(400)} openReport={() => {}} openSession={() => {}} />
      </>,
    );
    expect(await view.pressEndKey(screen.getByLabelText("备注"))).toBe(false);
    expect(view.scrollY()).toBe(0);
    unmount();
    render(<RecordsPage sessions={[]} openReport={() => {}} openSession={() => {}} />);
    expect(await view.pressEndKey()).toBe(false);
  });

  it("renders a scroll's new rows only, and no row again as the shell renders", () => {
    const many = games(500);
    const rendered = vi.mocked(sessionPrimaryValue);
    rendered.mockClear();
    const { rerender } = render(<RecordsPage sessions={many} openReport={() => {}} openSession={() => {}} />);
    // a fresh list renders the rows of its first view, with a few to spare until it knows where it stands
    const first = view.indexes();
    expect(rendered.mock.calls.length).toBeLessThanOrEqual(first.length + overscanRows);
    rendered.mockClear();
    view.scrollTo(3 * rowHeight);
    const moved = view.indexes();
    expect(rendered).toHaveBeenCalledTimes(moved.filter((i) => !first.includes(i)).length);
    // a new array of the same sessions and a new opener: no row renders again, each opens with the new one
    rendered.mockClear();
    const openSession = vi.fn();
    rerender(<RecordsPage sessions={[...many]} openReport={() => {}} openSession={openSession} />);
    expect(rendered).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('.record-row[data-index="10"]')!);
    expect(openSession).toHaveBeenCalledWith(many[10]);
    // a changed session renders its own row again
    const changed = [...many];
    changed[8] = { ...many[8]!, summary: { score: 999 } };
    rerender(<RecordsPage sessions={changed} openReport={() => {}} openSession={openSession} />);
    expect(rendered).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.record-row[data-index="8"]')!.textContent).toContain("999 分");
  });

  it("keeps the rows in order at their places when a session is added to or removed from the list", () => {
    const many = games(450);
    const { rerender } = render(<RecordsPage sessions={many} openReport={() => {}} openSession={() => {}} />);
    view.scrollTo(300 + 100 * rowHeight);
    const at = view.scrollY();
    const check = (list: readonly ZuzuSession[]) => {
      expectWindow(at, list.length);
      const shown = view.indexes();
      expect(values()).toEqual(scores(list, shown[0]!, shown[shown.length - 1]! + 1));
    };
    check(many);
    // a newer session stands first
    const added = [scored("new", "game", { game: "birdCanyon", summary: { score: 9999 } }), ...many];
    rerender(<RecordsPage sessions={added} openReport={() => {}} openSession={() => {}} />);
    check(added);
    const removed = added.filter((s) => s.id !== "g100");
    rerender(<RecordsPage sessions={removed} openReport={() => {}} openSession={() => {}} />);
    check(removed);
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
