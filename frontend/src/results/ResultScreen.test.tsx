import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ZuzuSession } from "../data/model";
import { ResultScreen } from "./ResultScreen";
import type { ResultScreenProps } from "./types";
import { sessionPrimaryValue, sessionTitle } from "./sessionTitles";

afterEach(cleanup);

const envelope = {
  id: "5b0c7d1e-1111-4222-8333-944445555666",
  participantId: "p1",
  startedAt: "2026-10-19T01:30:05.123Z",
  endedAt: "2026-10-19T01:31:10.000Z",
  durationSeconds: 65,
  protocolVersion: "velmora-v1",
  inputMode: "device" as const,
  productMode: "general",
  sampleCount: 480,
  mapping: { smoothing: 0.34, deadZone: 0, sensitivity: 1, invertYaw: false, invertPitch: false, invertRoll: false },
  comfortRange: { yawLeft: 30, yawRight: 30, pitchUp: 20, pitchDown: 20, rollLeft: 15, rollRight: 15 },
};

const hTrace: ZuzuSession = {
  ...envelope,
  kind: "hTrace",
  config: { segment: "fullH", channelWidth: 7, repetitions: 3, timeLimitSeconds: 90 },
  summary: {
    targetTimeRatio: 90.4,
    boundaryExits: 2,
    meanDeviation: 1.84,
    completionTimeMs: 60000,
    meanSpeed: 12.5,
    smoothness: 80,
    horizontalVerticalDifference: 1.2,
    completedRepetitions: 3,
  },
};

const game = (id: string, summary: Record<string, unknown>, extra: Partial<ZuzuSession> = {}): ZuzuSession => ({
  ...envelope,
  kind: "game",
  game: id,
  config: { difficulty: 2 },
  summary: { score: 120, successes: 6, misses: 2, completionRate: 75, meanControlSpeed: 14.26, smoothness: 71.4, motionDataQuality: "available", ...summary },
  ...extra,
});

function show(session: ZuzuSession, props: Partial<ResultScreenProps> = {}) {
  const handlers = { retry: vi.fn(), report: vi.fn(), done: vi.fn() };
  render(<ResultScreen session={session} saving={false} saveError="" {...handlers} {...props} />);
  return handlers;
}

const figures = () =>
  [...document.querySelectorAll(".result-grid article")].map((article) => [
    article.querySelector("span")?.textContent,
    article.querySelector("strong")?.textContent,
  ]);

describe("ResultScreen", () => {
  it("shows the values of a saved H-trace session", () => {
    const { done, report } = show(hTrace);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("H 型轨迹训练完成");
    expect(document.querySelector(".eyebrow")?.textContent).toBe("训练记录已保存");
    expect(document.querySelector(".complete-orbit")?.textContent).toBe("✓");
    // precision 90.4, stability 80: (45.2 + 24) / 0.8 = 86.5 → A, card shows 87
    expect(document.querySelector(".jv-score-grade strong")?.textContent).toBe("A");
    expect(document.querySelector(".jv-score-total-num")?.textContent).toBe("87");
    expect(document.querySelector(".jv-score-subtitle")?.textContent).toBe("用时 65 秒");
    expect(document.querySelector(".result-primary")?.textContent).toBe("90%");
    expect(figures()).toEqual([
      ["目标区域时间", "90%"],
      ["越界次数", "2 次"],
      ["平均偏离", "1.8"],
    ]);
    expect(document.querySelector(".result-data-notice")).toBeNull();
    expect(document.querySelector(".game-movement-summary")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "返回首页" }));
    fireEvent.click(screen.getByRole("button", { name: "查看报告" }));
    expect(done).toHaveBeenCalledOnce();
    expect(report).toHaveBeenCalledOnce();
  });

  it("blocks leaving while saving", () => {
    show(hTrace, { saving: true });
    expect(document.querySelector(".eyebrow")?.textContent).toBe("正在保存记录");
    expect((screen.getByRole("button", { name: "返回首页" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "正在保存…" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("offers the retry after a failed save and keeps leaving blocked", () => {
    const { retry } = show(hTrace, { saveError: "保存训练数据失败：磁盘已满" });
    expect(document.querySelector(".eyebrow")?.textContent).toBe("记录尚未保存");
    expect(document.querySelector(".complete-orbit")?.textContent).toBe("!");
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("保存失败");
    expect(alert.textContent).toContain("磁盘已满");
    expect(within(alert).queryByRole("button", { name: "导出本次数据" })).toBeNull();
    fireEvent.click(within(alert).getByRole("button", { name: "重试保存" }));
    expect(retry).toHaveBeenCalledOnce();
    expect((screen.getByRole("button", { name: "返回首页" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "查看报告" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("exports the session and gives it up only after a confirmation", async () => {
    const exportSession = vi.fn(async () => true);
    const discard = vi.fn();
    show(hTrace, { saveError: "保存训练数据失败：磁盘已满", wayOut: { exportSession, discard } });
    fireEvent.click(screen.getByRole("button", { name: "导出本次数据" }));
    expect(exportSession).toHaveBeenCalledOnce();
    expect(await screen.findByText(/本次数据已导出/)).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "放弃本次记录" }));
    expect(discard).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    expect(screen.queryByRole("button", { name: "确定放弃" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "放弃本次记录" }));
    fireEvent.click(screen.getByRole("button", { name: "确定放弃" }));
    expect(discard).toHaveBeenCalledOnce();
  });

  it("keeps the way out disabled while a save runs and reports a failed export", async () => {
    const exportSession = vi.fn(async () => {
      throw new Error("写入文件失败");
    });
    const { rerender } = render(
      <ResultScreen session={hTrace} saving saveError="保存失败：x" retry={vi.fn()} report={vi.fn()} done={vi.fn()} wayOut={{ exportSession, discard: vi.fn() }} />,
    );
    expect((screen.getByRole("button", { name: "导出本次数据" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "放弃本次记录" }) as HTMLButtonElement).disabled).toBe(true);
    rerender(
      <ResultScreen session={hTrace} saving={false} saveError="保存失败：x" retry={vi.fn()} report={vi.fn()} done={vi.fn()} wayOut={{ exportSession, discard: vi.fn() }} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "导出本次数据" }));
    expect(await screen.findByText("导出失败：写入文件失败")).toBeTruthy();
  });

  it.each<[string, ZuzuSession, string, string, string[][]]>([
    [
      "air combat ended by hull loss",
      game("airCombatSurvival", { airCombat: { survivalSeconds: 94, kills: 12, maximumThreatLevel: 4, endedBy: "death" } }),
      "机体损毁 · 训练结束",
      "!",
      [["存活时间", "94 秒"], ["击毁敌机", "12 架"], ["最高威胁", "第 4 级"]],
    ],
    [
      "air combat ended by the player",
      game("airCombatSurvival", { airCombat: { survivalSeconds: 30, kills: 2, maximumThreatLevel: 1, endedBy: "manual" } }),
      "空战生存训练结束",
      "✓",
      [["存活时间", "30 秒"], ["击毁敌机", "2 架"], ["最高威胁", "第 1 级"]],
    ],
    [
      "traffic racer without its block",
      game("trafficRacer3d", {}),
      "车辆竞速完成",
      "✓",
      [["得分", "120"], ["成功", "6 次"], ["漏失", "2 次"]],
    ],
    [
      "depth rolling campaign",
      game("depthRolling3d", { depthRolling: { rollingMode: "campaign", levelsCompleted: 3, coins: 40, totalCoins: 64, maximumCombo: 7 } }),
      "3D 纵深滚球完成",
      "✓",
      [["完成关卡", "3/8"], ["收集金币", "40/64"], ["最高 Combo", "7"]],
    ],
    [
      "depth rolling free level ended early",
      game("depthRolling3d", {
        depthRolling: { rollingMode: "free", selectedLevel: 4, endedBy: "manual", levelsCompleted: 0, coins: 3, totalCoins: 8, objectives: [{ complete: true }, { complete: false }] },
      }),
      "3D 纵深滚球完成",
      "✓",
      [["训练关卡", "第 4 关 · 提前结束"], ["收集金币", "3/8"], ["最高 Combo", "0"], ["关卡目标", "1/2"]],
    ],
  ])("%s", (_name, session, title, orbit, expected) => {
    show(session);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(title);
    expect(document.querySelector(".complete-orbit")?.textContent).toBe(orbit);
    expect(figures()).toEqual(expected);
    expect(document.querySelector("main")?.classList.contains("air-combat-result-screen")).toBe(session.game === "airCombatSurvival");
  });

  it("shows the data notice but no score-card note for a task with too few samples", () => {
    show({ ...hTrace, sampleCount: 3, inputMode: "simulation" });
    expect(screen.getByRole("status").textContent).toBe("姿态数据不足，本次仅保留游戏结果，不展示运动质量评分。");
    expect(document.querySelector(".jv-score-datanote")).toBeNull();
    expect(document.querySelector(".result-simulation-badge")?.textContent).toBe("模拟输入记录");
  });

  it("shows both notes and an empty stability bar for a game without usable motion", () => {
    show(game("harborPilot", { motionDataQuality: "insufficient", meanControlSpeed: 0, smoothness: 0 }));
    expect(document.querySelector(".jv-score-datanote")?.textContent).toBe("本局姿态样本不足，稳定性未计入综合分。");
    expect(screen.getByRole("status")).toBeTruthy();
    expect(screen.getByRole("img", { name: "稳定性 无数据" })).toBeTruthy();
    expect(screen.getByText("连续有效姿态数据不足，暂不解释动作质量；游戏结果继续保留。")).toBeTruthy();
  });

  it("lists the seven ski rows and the movement figures", () => {
    show(
      game("alpineSki3d", {
        alpineSki: { inputStrategy: "headOnly", equipment: "snowboard", gatesPassed: 14, gatesMissed: 1, distanceMeters: 2100, falls: 1, maximumSpeedKmh: 48 },
      }),
    );
    const rows = [...document.querySelectorAll(".result-game-details span")].map((row) => row.textContent);
    expect(rows).toEqual(["控制方式单头部", "雪具单板", "通过／错过旗门14／1", "滑行距离2100 m", "收集金币0 枚", "摔倒次数1 次", "最高速度48 km/h"]);
    const panel = screen.getByRole("region", { name: "动作记录" });
    expect(within(panel).getByRole("heading").textContent).toBe("本次头部动作记录");
    expect(panel.textContent).toContain("按本游戏规则执行 · 起始难度 2 · 65 秒");
    expect(panel.textContent).toContain("14.3 °/s");
    expect(panel.textContent).toContain("71／100");
  });

  it("shows an arcade game without detail rows", () => {
    show(game("birdCanyon", {}));
    expect(document.querySelector(".result-game-details")).toBeNull();
    expect(document.querySelector(".result-primary")?.textContent).toBe("120 分");
  });
});

describe("session titles and headline values", () => {
  it.each<[Partial<ZuzuSession>, string, string]>([
    [{ kind: "assessment", summary: { meanAbsoluteError: 4.26 } }, "颈部本体感觉评估", "4.3°"],
    [{ kind: "axisTracking", config: { axis: "horizontal", mode: "guided" }, summary: { completionRate: 66.6 } }, "横向引导追踪", "67%"],
    [{ kind: "axisTracking", config: { axis: "vertical", mode: "self" }, summary: { completionRate: 10 } }, "竖向自主追踪", "10%"],
    [{ kind: "figureEightTrace", config: { orientation: "vertical" }, summary: { targetTimeRatio: 55.2 } }, "竖向 8 字轨迹", "55%"],
    [{ kind: "game", game: "unknownGame", summary: { score: 12.5 } }, "", "12.5 分"],
    [{ kind: "game", game: "toString", summary: { score: 1 } }, "", "1 分"],
  ])("%j", (fields, title, value) => {
    const session = { ...envelope, ...fields } as ZuzuSession;
    expect(sessionTitle(session)).toBe(title);
    expect(sessionPrimaryValue(session)).toBe(value);
  });
});
