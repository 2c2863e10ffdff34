import { describe, expect, it } from "vitest";
import { session } from "../data/testing/fakes";
import type { Participant } from "../data/model";
import {
  angleRangeText,
  buildRawSessionExport,
  formatSummaryValue,
  rawExportFileName,
  summaryLabel,
  summaryRows,
} from "./recordFormat";

const participant: Participant = {
  id: "p1",
  name: "a/b:c",
  gender: "unspecified",
  createdAt: "2026-01-01T00:00:00.000Z",
  updatedAt: "2026-01-01T00:00:00.000Z",
};

describe("formatSummaryValue", () => {
  it.each([
    ["meanReturnTimeMs", 1234, "1.23 秒"],
    ["followingLagMS", 500, "0.50 秒"],
    ["targetTimeRatio", 87.25, "87.3%"],
    ["completionRate", 100, "100.0%"],
    ["score", 120, "120"],
    ["meanDeviation", 3.14159, "3.14"],
    ["heartCollected", true, "是"],
    ["heartCollected", false, "否"],
    ["rollingMode", "free", "free"],
  ] as const)("%s = %s reads %s", (key, value, text) => {
    expect(formatSummaryValue(key, value)).toBe(text);
  });
});

describe("angleRangeText", () => {
  const sample = (yaw: number, valid: boolean) => ({ valid, filteredAngles: { yaw, pitch: 0, roll: 0 } });
  it("spans the valid samples only", () => {
    expect(angleRangeText([sample(20, true), sample(-90, false), sample(-12.34, true)], "yaw")).toBe("-12.3° ～ 20.0°");
  });
  it("reads -- without a valid sample", () => {
    expect(angleRangeText([sample(5, false), null, "x"], "yaw")).toBe("--");
    expect(angleRangeText([], "pitch")).toBe("--");
  });
});

describe("summaryRows", () => {
  it("keeps stored order, skips objects, arrays, nulls and the quality flag, and labels unknown keys by name", () => {
    const s = session("s1", "2026-10-19T01:30:05.123Z", {
      kind: "hTrace",
      sampleCount: 50,
      summary: { targetTimeRatio: 80, nested: { a: 1 }, list: [1], gone: null, horizontalVerticalDifference: 2.5, custom: 3 },
    });
    const rows = summaryRows(s);
    expect(rows.map(([key]) => key)).toEqual(["targetTimeRatio", "horizontalVerticalDifference", "custom"]);
    expect(summaryLabel("horizontalVerticalDifference")).toBe("横纵向角速度差");
    expect(summaryLabel("custom")).toBe("custom");
  });

  it("replaces motion figures of a game without usable motion", () => {
    const s = session("g1", "2026-10-19T01:30:05.123Z", {
      kind: "game",
      game: "birdCanyon",
      sampleCount: 100,
      summary: { score: 9, meanControlSpeed: 12.5, smoothness: 70, motionDataQuality: "insufficient" },
    });
    expect(Object.fromEntries(summaryRows(s))).toEqual({ score: "9", meanControlSpeed: "数据不足", smoothness: "数据不足" });
  });

  it("appends the depth-rolling rows after the summary", () => {
    const campaign = session("d1", "2026-10-19T01:30:05.123Z", {
      kind: "game",
      game: "depthRolling3d",
      sampleCount: 100,
      config: { rollingMode: "campaign" },
      summary: {
        score: 5,
        depthRolling: {
          levelsCompleted: 8,
          endedBy: "manual",
          objectives: [
            { level: 1, label: "收集金币", complete: true, current: 5, target: 5 },
            { level: 2, label: "无伤通过", complete: false, current: 0, target: 1 },
          ],
        },
      },
    });
    expect(summaryRows(campaign).slice(1)).toEqual([
      ["rollingMode", "闯关模式"],
      ["rollingResult", "8/8 关 · 已完成"],
      ["rollingCruiseSpeedPercent", "旧记录未保存"],
      ["rollingAssistance", "旧记录未保存"],
      ["rollingObjectiveCount", "1/2"],
      ["第 1 关 · 收集金币", "已完成 · 5/5"],
      ["第 2 关 · 无伤通过", "未完成 · 0/1"],
    ]);
    const free = session("d2", "2026-10-19T01:30:05.123Z", {
      kind: "game",
      game: "depthRolling3d",
      config: { rollingMode: "free", selectedLevel: 3, rollingCruiseSpeedPercent: 60, rollingAssistance: "assisted" },
      summary: { depthRolling: { endedBy: "manual", levelsCompleted: 0 } },
    });
    expect(summaryRows(free)).toEqual([
      ["rollingMode", "自由模式"],
      ["rollingResult", "第 3 关 · 提前结束"],
      ["rollingCruiseSpeedPercent", "60%"],
      ["rollingAssistance", "辅助"],
    ]);
  });
});

describe("raw export file", () => {
  it("names the file after a safe participant name and the session", () => {
    expect(rawExportFileName(participant, session("s-1", "2026-10-19T01:30:05.123Z"))).toBe("a_b_c-s-1-原始姿态数据.json");
  });

  it("orders its keys and carries chest samples only for a session with chest data", () => {
    const head = session("s1", "2026-10-19T01:30:05.123Z");
    const headOnly = buildRawSessionExport(participant, head, [{ a: 1 }], [{ b: 2 }]);
    expect(Object.keys(headOnly)).toEqual(["participantId", "session", "samples"]);
    const withChest = buildRawSessionExport(participant, { ...head, thoraxRawDataRef: "thorax-raw/p1/s1.json" }, [], [{ b: 2 }]);
    expect(Object.keys(withChest)).toEqual(["participantId", "session", "samples", "thoraxSamples"]);
    expect(withChest.thoraxSamples).toEqual([{ b: 2 }]);
  });
});
