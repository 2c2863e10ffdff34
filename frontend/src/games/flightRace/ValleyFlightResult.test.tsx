import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ZuzuSession } from "../../data/model";
import { valleyCourseVersion } from "./rules";
import { ValleyFlightResult } from "./ValleyFlightResult";

afterEach(cleanup);

const envelope = {
  participantId: "p1",
  startedAt: "2026-10-19T01:30:05.123Z",
  endedAt: "2026-10-19T01:36:10.000Z",
  durationSeconds: 365,
  protocolVersion: "velmora-v1",
  inputMode: "device" as const,
  productMode: "general",
  sampleCount: 480,
  mapping: { smoothing: 0.34, deadZone: 0, sensitivity: 1, invertYaw: false, invertPitch: false, invertRoll: false },
  comfortRange: { yawLeft: 30, yawRight: 30, pitchUp: 20, pitchDown: 20, rollLeft: 15, rollRight: 15 },
  kind: "game" as const,
  game: "valleyFlight3d",
};

const sectors = (lap: number, totals: number[]) => totals.map((t, i) => ({ lap, sector: i + 1, flightTimeMs: t - 3000 * (i === 1 ? 1 : 0), penaltyMs: i === 1 ? 3000 : 0, totalTimeMs: t }));

function race(id: string, block: Record<string, unknown>, config: Record<string, unknown> = { motionRange: 70, raceLaps: 3, racerCount: 8 }): ZuzuSession {
  return {
    ...envelope,
    id,
    config,
    summary: {
      score: 82,
      successes: 40,
      misses: 1,
      smoothness: 80,
      meanControlSpeed: 12,
      valleyFlight: { mode: "race", terrain: "desert", aircraft: "seaplane", rank: 1, laps: 3, crashes: 1, distanceMeters: 38400, courseVersion: valleyCourseVersion, ...block },
    },
  } as ZuzuSession;
}

const props = (session: ZuzuSession, extra: Partial<Parameters<typeof ValleyFlightResult>[0]> = {}) => ({
  session,
  history: [] as ZuzuSession[],
  saving: false,
  saveError: "",
  retry: vi.fn(),
  report: vi.fn(),
  done: vi.fn(),
  replay: vi.fn(),
  ...extra,
});

describe("ValleyFlightResult", () => {
  it("renders nothing for a record without its block", () => {
    const { container } = render(<ValleyFlightResult {...props({ ...race("a", {}), summary: { score: 1 } } as ZuzuSession)} />);
    expect(container.innerHTML).toBe("");
  });

  it("an old finished race without endedBy, lap times, sectors and racers", () => {
    render(<ValleyFlightResult {...props(race("old", { courseVersion: "v1" }))} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("比赛完赛");
    expect(screen.getByText("全部有效圈已完成")).toBeTruthy();
    expect(screen.getByText("此记录未保存圈速。")).toBeTruthy();
    expect(screen.getByText("此旧记录未保存分段成绩。")).toBeTruthy();
    expect(screen.getByText("未记录")).toBeTruthy();
    expect(document.querySelector(".valley-flight-result-officials")).toBeNull();
    expect(document.querySelector(".valley-flight-result-place.is-winner")).not.toBeNull();
  });

  it("marks both equal best laps, compares sectors with the best earlier ones and falls back to the first sector lap", () => {
    const earlier = race("earlier", { endedBy: "manual", sectorResults: sectors(1, [30000, 31000, 29000, 30000, 30000, 30000]) });
    const session = race("now", {
      endedBy: "finished",
      rank: 2,
      lapTimesMs: [61000, 60000, 60000, NaN, -1],
      penaltyMs: 3000,
      raceTimeMs: 181000,
      sectorResults: [...sectors(2, [29000, 31005, 30500]), ...sectors(3, [28000])],
      racers: [
        { id: "ai-1", name: "赤隼", player: false, rank: 1, checkpointsPassed: 72, collisions: 0, penaltyMs: 0, finishedAtMs: 170000, gateTimesMs: [170000], collisionTimesMs: [] },
        { id: "player", name: "李安然", player: true, rank: 2, checkpointsPassed: 72, collisions: 1, penaltyMs: 3000, finishedAtMs: 181000, gateTimesMs: [181000], collisionTimesMs: [42000] },
      ],
    });
    const p = props(session, { history: [earlier, session] });
    render(<ValleyFlightResult {...p} />);
    const laps = document.querySelectorAll(".valley-flight-result-laps li");
    expect([...laps].map((li) => li.className)).toEqual(["", "is-best", "is-best"]);
    expect(screen.getAllByText("最佳圈").length).toBeGreaterThanOrEqual(2);
    // Lap 2 is the first lap with sectors; 2 of its sectors compare, one is new.
    const rows = [...document.querySelectorAll(".valley-flight-sector-table tbody tr")].map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent));
    expect(rows.map((r) => r[0])).toEqual(["第 1 段", "第 2 段", "第 3 段"]);
    expect(rows.map((r) => r[4])).toEqual(["快 1.00 秒", "持平", "慢 1.50 秒"]);
    expect(document.querySelector(".valley-flight-sector-table td.is-improved")?.textContent).toBe("快 1.00 秒");
    expect(screen.getByText("本圈只显示已经完整通过的赛段。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "第 3 圈" }));
    expect(document.querySelectorAll(".valley-flight-sector-table tbody tr")).toHaveLength(1);
    const officials = within(document.querySelector(".valley-flight-official-table")!);
    expect(officials.getByText(/李安然（你）/)).toBeTruthy();
    expect(officials.getByText("最近碰撞 00:42.00")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "同设置再赛" }));
    expect(p.replay).toHaveBeenCalledWith({ flightMode: "race", terrain: "desert", aircraft: "seaplane", rangePercent: 70 });
  });

  it("replays a validated setup: an old record without motionRange gets the default range", () => {
    const p = props(race("r", { endedBy: "manual", laps: 1 }, { raceLaps: 3 }));
    render(<ValleyFlightResult {...p} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("比赛提前结束");
    fireEvent.click(screen.getByRole("button", { name: "同设置再赛" }));
    expect(p.replay).toHaveBeenCalledWith({ flightMode: "race", terrain: "desert", aircraft: "seaplane", rangePercent: 75 });
  });

  it("a free flight shows distance and score, no race sections, and offers 同设置再飞", () => {
    const session = race("f", { mode: "free", endedBy: "manual", distanceMeters: 5230 });
    render(<ValleyFlightResult {...props(session)} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("本次飞行结束");
    expect(screen.getByText("5.23")).toBeTruthy();
    expect(screen.getByText("训练得分")).toBeTruthy();
    expect(document.querySelector(".valley-flight-result-laps, .valley-flight-result-sectors, .valley-flight-result-officials")).toBeNull();
    expect(screen.getByRole("button", { name: "同设置再飞" })).toBeTruthy();
  });

  it("after a failed save only the retry and the way out are offered", () => {
    const wayOut = { exportSession: vi.fn(async () => true), discard: vi.fn() };
    render(<ValleyFlightResult {...props(race("e", {}), { saveError: "磁盘已满", wayOut })} />);
    expect(screen.getByText("记录尚未保存")).toBeTruthy();
    for (const name of ["返回首页", "查看报告", "同设置再赛"]) expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    const alert = within(screen.getByRole("alert"));
    expect(alert.getByText("磁盘已满")).toBeTruthy();
    expect((alert.getByRole("button", { name: "重试保存" }) as HTMLButtonElement).disabled).toBe(false);
    expect(alert.getByRole("button", { name: "导出本次数据" })).toBeTruthy();
    fireEvent.click(alert.getByRole("button", { name: "放弃本次记录" }));
    fireEvent.click(alert.getByRole("button", { name: "确定放弃" }));
    expect(wayOut.discard).toHaveBeenCalledTimes(1);
  });

  it("keeps every action disabled while saving", () => {
    render(<ValleyFlightResult {...props(race("s", {}), { saving: true })} />);
    expect(screen.getByText("正在保存…")).toBeTruthy();
    for (const name of ["返回首页", "查看报告", "同设置再赛"]) expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
  });
});
