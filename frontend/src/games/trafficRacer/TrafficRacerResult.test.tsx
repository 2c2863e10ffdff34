import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ZuzuSession } from "../../data/model";
import { comparisonCell, comparisonRows, formatRacerClock, formatRacerValue, perKilometre, TrafficRacerResult } from "./TrafficRacerResult";

afterEach(cleanup);

const key = "same-conditions";
function ride(id: string, block: Record<string, unknown>, extra: Partial<ZuzuSession> = {}, config: Record<string, unknown> = {}): ZuzuSession {
  return {
    id,
    participantId: "p1",
    startedAt: "2026-12-17T08:00:00.000Z",
    endedAt: "2026-12-17T08:05:00.000Z",
    durationSeconds: 120,
    protocolVersion: "velmora-v1",
    inputMode: "device",
    productMode: "general",
    sampleCount: 600,
    mapping: { smoothing: 0.3, deadZone: 0, sensitivity: 1, invertYaw: false, invertPitch: false, invertRoll: false },
    comfortRange: { yawLeft: 30, yawRight: 30, pitchUp: 20, pitchDown: 20, rollLeft: 15, rollRight: 15 },
    kind: "game",
    game: "trafficRacer3d",
    config: { trafficRacerVehicle: "roadRacer", trafficRacerChallenge: "free", trafficRacerDensity: "relaxed", trafficRacerSpeedLimitKph: 210, ...config },
    summary: {
      score: 1234,
      successes: 3,
      misses: 1,
      completionRate: 0,
      trafficRacer: {
        nearMisses: 2, overtakes: 3, crashes: 1, distanceMeters: 1500, effectiveDrivingSeconds: 75.9, longestCleanDistanceMeters: 800,
        closestPassMeters: 0.456, validMotionSampleCount: 600, motionPairCount: 590, yawRangeDegrees: 24.3, meanYawSpeedDegreesPerSecond: 11.2,
        comparisonKey: key, challengeComplete: false, ...block,
      },
    },
    ...extra,
  } as ZuzuSession;
}

function show(session: ZuzuSession, over: Partial<Parameters<typeof TrafficRacerResult>[0]> = {}) {
  const actions = { retry: vi.fn(), report: vi.fn(), done: vi.fn(), replay: vi.fn() };
  const view = render(<TrafficRacerResult session={session} history={[]} saving={false} saveError="" {...actions} {...over} />);
  return { ...actions, view };
}

describe("racer result numbers", () => {
  it.each([
    [12, 0, "次", "12 次"],
    [0.456, 2, "m", "0.46 m"],
    [-3, 0, "次", "—"],
    [Number.NaN, 0, undefined, "—"],
    ["7", 0, undefined, "—"],
  ])("formats %s with %s decimals", (v, d, unit, text) => expect(formatRacerValue(v, d, unit)).toBe(text));

  it("formats clocks and per-kilometre rates, with dashes where they cannot be told", () => {
    expect(formatRacerClock(75.9)).toBe("1:15");
    expect(formatRacerClock(undefined)).toBe("—");
    expect(perKilometre(3, 1500)).toBe(2);
    expect(perKilometre(3, 0)).toBeUndefined();
  });

  it.each([
    ["falling crashes per km are improved and use the minus sign", 0.5, 1.25, true, "\u22120.75 次", true],
    ["falling near misses per km are not improved", 0.5, 1.25, false, "\u22120.75 次", false],
    ["a change that rounds to 0.00 is the same", 1.001, 1.004, true, "相同", false],
    ["a missing figure leaves the change open", undefined, 1, true, "—", false],
    ["rising near misses are improved", 2, 1, false, "+1.00 次", true],
  ])("%s", (_name, current, previous, lower, change, improved) => {
    const cell = comparisonCell(current, previous, 2, "次", lower);
    expect(cell.change).toBe(change);
    expect(cell.improved).toBe(improved);
  });

  it("compares rates per kilometre, so a distance of 0 gives dashes", () => {
    const rows = comparisonRows({ crashes: 1, nearMisses: 2, distanceMeters: 0, longestCleanDistanceMeters: 10 }, { crashes: 2, nearMisses: 1, distanceMeters: 1000, longestCleanDistanceMeters: 5 });
    expect(rows.map((r) => [r.label, r.current, r.change])).toEqual([
      ["最长无碰撞距离", "10 m", "+5 m"],
      ["每公里碰撞", "—", "—"],
      ["每公里精准超车", "—", "—"],
    ]);
  });
});

describe("racer result screen", () => {
  it("renders nothing without a racer block", () => {
    const { view } = show({ ...ride("a", {}), summary: { score: 1 } } as ZuzuSession);
    expect(view.container.innerHTML).toBe("");
  });

  it.each([
    ["free", {}, "本次驾驶结束", null],
    ["checkpoint", { distanceMeters: 1500 }, "挑战提前结束", "1.50 / 2 km"],
    ["precision", { nearMisses: 7, challengeComplete: true }, "挑战完成", "5 / 5 次精准超车"],
  ] as const)("a %s ride shows its heading and progress", (challenge, block, heading, progress) => {
    show(ride("a", block, {}, { trafficRacerChallenge: challenge }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(heading);
    const bar = screen.queryByRole("progressbar", { name: "挑战进度" });
    if (progress === null) expect(bar).toBeNull();
    else expect(document.querySelector(".traffic-racer-result-progress")!.textContent).toContain(progress);
  });

  it("survives a stored record whose events, guide and breakdown have another shape", () => {
    show(ride("a", { recentEvents: "oops", controlGuide: [1, 2], collisionBreakdown: 5, crashes: 2 }));
    expect(screen.queryByText(/关键时刻/)).toBeNull();
    expect(screen.queryByRole("region", { name: "左右回中记录" })).toBeNull();
  });

  it("shows the motion empty state with one valid sample, and simulated rides say so", () => {
    show(ride("a", { validMotionSampleCount: 1, motionPairCount: 0 }, { inputMode: "simulation" }));
    expect(screen.getByText("本次缺少连续有效样本，无法计算动作幅度与速度。 游戏成绩仍保留。")).toBeDefined();
    expect(screen.getByText("模拟操作记录 · 与真实设备记录分开比较")).toBeDefined();
    expect(screen.getByRole("region", { name: "模拟控制记录" })).toBeDefined();
  });

  it("compares with the previous ride under the same conditions and marks improvements", () => {
    const previous = ride("old", { crashes: 2, nearMisses: 1, distanceMeters: 1600, longestCleanDistanceMeters: 500 }, { startedAt: "2026-12-16T08:00:00.000Z" });
    const other = ride("other", { comparisonKey: "another" }, { startedAt: "2026-12-16T09:00:00.000Z" });
    show(ride("now", { crashes: 1, distanceMeters: 2000 }), { history: [previous, other] });
    const table = screen.getByRole("table");
    const rows = within(table).getAllByRole("row").slice(1).map((r) => Array.from(r.children).map((c) => c.textContent));
    expect(rows).toEqual([
      ["最长无碰撞距离", "800 m", "500 m", "+300 m"],
      ["每公里碰撞", "0.50 次", "1.25 次", "\u22120.75 次"],
      ["每公里精准超车", "1.00 次", "0.63 次", "+0.38 次"],
    ]);
    expect(table.querySelectorAll(".is-improved")).toHaveLength(3);
    expect(screen.getByText(/12月16日 · 有效驾驶 1:15/)).toBeDefined();
  });

  it("shows the empty comparison without an earlier comparable ride", () => {
    show(ride("now", {}), { history: [ride("other", { comparisonKey: "another" }, { startedAt: "2026-12-16T08:00:00.000Z" })] });
    expect(screen.getByText("暂无同条件的上次记录")).toBeDefined();
  });

  it("keeps the actions disabled while saving and after a failed save, with the shared way out", () => {
    const { view, retry, replay } = show(ride("a", {}), { saving: true });
    const buttons = () => ["返回首页", "查看报告", /再开一局/].map((name) => screen.getByRole("button", { name }) as HTMLButtonElement);
    expect(buttons().every((b) => b.disabled)).toBe(true);
    expect(screen.getByRole("status").textContent).toContain("正在保存…");
    const wayOut = { exportSession: vi.fn(async () => true), discard: vi.fn() };
    view.rerender(<TrafficRacerResult session={ride("a", {})} history={[]} saving={false} saveError="磁盘已满" retry={retry} report={vi.fn()} done={vi.fn()} replay={replay} wayOut={wayOut} />);
    expect(buttons().every((b) => b.disabled)).toBe(true);
    expect(screen.getByText("记录尚未保存")).toBeDefined();
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("磁盘已满");
    expect(within(alert).getByRole("button", { name: "导出本次数据" })).toBeDefined();
    fireEvent.click(within(alert).getByRole("button", { name: "重试保存" }));
    expect(retry).toHaveBeenCalledTimes(1);
    view.rerender(<TrafficRacerResult session={ride("a", {})} history={[]} saving={false} saveError="" retry={retry} report={vi.fn()} done={vi.fn()} replay={replay} />);
    fireEvent.click(screen.getByRole("button", { name: /再开一局/ }));
    expect(replay).toHaveBeenCalledWith(expect.objectContaining({ vehicle: "roadRacer", trafficDifficulty: "relaxed", speedLimitKph: 210 }));
  });
});
