import { describe, expect, it } from "vitest";
import { gameDetailRows, hasUsableMotion, performanceLevel } from "./motionMetrics";
import type { ScorableSession } from "./summaryTypes";

describe("hasUsableMotion", () => {
  it.each<[string, ScorableSession, boolean]>([
    ["game with three samples, quality available", { kind: "game", sampleCount: 3, summary: { motionDataQuality: "available" } }, false],
    ["game with enough samples, quality insufficient", { kind: "game", sampleCount: 50, summary: { motionDataQuality: "insufficient" } }, false],
    ["game without a quality field", { kind: "game", sampleCount: 4, summary: { smoothness: 70 } }, true],
    ["task with four samples", { kind: "hTrace", sampleCount: 4, summary: { motionDataQuality: "insufficient" } }, true],
    ["task with three samples", { kind: "axisTracking", sampleCount: 3, summary: {} }, false],
    ["record without a sample count", { kind: "game", summary: {} }, false],
  ])("%s → %s", (_name, session, expected) => {
    expect(hasUsableMotion(session)).toBe(expected);
  });
});

describe("performanceLevel", () => {
  const ok = (n: number) => Array<boolean>(n).fill(true);
  const miss = (n: number) => Array<boolean>(n).fill(false);
  it.each<[string, number, boolean[], number]>([
    ["five successes do not complete a block", 1, ok(5), 1],
    ["a sixth success raises the level", 1, ok(6), 2],
    ["the top level stays", 3, ok(6), 3],
    ["the bottom level stays", 1, miss(6), 1],
    ["three or four successes keep the level", 2, [...ok(4), ...miss(2)], 2],
    ["two blocks up then down", 2, [...ok(5), ...miss(1), ...ok(2), ...miss(4)], 2],
    ["first block alone of the same list", 2, [...ok(5), ...miss(1), ...ok(2)], 3],
  ])("%s", (_name, start, outcomes, level) => {
    expect(performanceLevel(start, outcomes)).toBe(level);
  });
});

describe("gameDetailRows", () => {
  it("shows only the ski rows when a ski and a target-guard block are both present", () => {
    const rows = gameDetailRows({
      kind: "game",
      summary: {
        alpineSki: { inputStrategy: "dualImu", equipment: "skis", gatesPassed: 12, gatesMissed: 2, distanceMeters: 1830 },
        targetGuard: { inputStrategy: "headOnly" },
      },
    });
    expect(rows).toEqual([
      ["控制方式", "头部＋胸口"],
      ["雪具", "双板"],
      ["通过／错过旗门", "12／2"],
      ["滑行距离", "1830 m"],
      ["收集金币", "0 枚"],
      ["摔倒次数", "0 次"],
      ["最高速度", "0 km/h"],
    ]);
  });

  it.each<[string, boolean, string[]]>([
    ["with stored chest samples", true, ["控制方式", "完成目标", "目标幅度", "有效保持", "平均头部偏离", "最大头部偏离", "平均环数"]],
    ["without stored chest samples", false, ["控制方式", "完成目标", "目标幅度", "有效保持", "平均环数"]],
  ])("head-and-chest target guard %s", (_name, chestStored, labels) => {
    const rows = gameDetailRows({
      kind: "game",
      thoraxRawDataRef: chestStored ? "thorax-raw/p/s.json" : undefined,
      summary: {
        targetGuard: {
          inputStrategy: "dualImu",
          completedTurns: 5,
          targetTurns: 8,
          targetAngleDegrees: 20,
          holdSeconds: 2.5,
          meanHeadDeviationDegrees: 4.2,
          maximumHeadDeviationDegrees: 9.1,
          meanRingScore: 7.5,
        },
      },
    });
    expect(rows.map(([label]) => label)).toEqual(labels);
    expect(rows[1]).toEqual(["完成目标", "5／8"]);
  });

  it("writes the flight distance in kilometres and the coaster mode in words", () => {
    expect(
      gameDetailRows({ kind: "game", summary: { valleyFlight: { mode: "free", rank: 1, laps: 0, crashes: 2, distanceMeters: 12345 } } }),
    ).toEqual([
      ["飞行模式", "自由飞行"],
      ["名次", "1"],
      ["完成圈数", "0"],
      ["碰撞", "2 次"],
      ["飞行距离", "12.35 km"],
    ]);
    expect(
      gameDetailRows({ kind: "game", summary: { rollerCoaster: { mode: "extreme", treasuresCollected: 7, totalTreasures: 9, routeCompletion: 100 } } }),
    ).toEqual([
      ["寻宝路线", "极限过山车"],
      ["收集宝物", "7／9"],
      ["金色宝物", "0 个"],
      ["路线完成", "100%"],
    ]);
  });

  it.each(["depthRolling", "airCombat", "trafficRacer"])("has no rows for a %s block", (block) => {
    expect(gameDetailRows({ kind: "game", summary: { score: 10, [block]: { kills: 1 } } })).toEqual([]);
  });
});
