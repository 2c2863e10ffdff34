import { describe, expect, it } from "vitest";
import { defaultComfortRange, defaultPoseMapping } from "../../input/types";
import {
  createDepthRollingRun,
  depthRollingLevels,
  depthRollingStartRun,
  type DepthRollingRun,
  type DepthRollingSettings,
} from "./rules";
import {
  buildDepthRollingSession,
  depthRollingCompletionRate,
  depthRollingHudSnapshot,
  depthRollingMotionSummary,
  depthRollingNextState,
} from "./record";

const levels = depthRollingLevels();
const level = (n: number) => levels[n - 1]!;

function run(n: number, settings: Partial<DepthRollingSettings> = {}): DepthRollingRun {
  const item = createDepthRollingRun({ level: level(n), comfortRange: defaultComfortRange, settings });
  depthRollingStartRun(item);
  return item;
}

function record(item: DepthRollingRun, state = item.state) {
  return buildDepthRollingSession({
    id: "s1",
    participantId: "p1",
    startedAt: "2026-01-01T10:00:00.000Z",
    endedAt: "2026-01-01T10:05:00.000Z",
    inputMode: "simulation",
    productMode: "general",
    deviceName: null,
    mapping: defaultPoseMapping,
    comfortRange: defaultComfortRange,
    sampleCount: 12,
    settings: item.settings,
    ballSkin: "brass",
    state,
    level: item.level,
    ballZ: item.ball.z,
    stats: item.stats,
    motion: { meanControlSpeed: 3.2, smoothness: 88.1, motionDataQuality: "available" },
  });
}

describe("completion rate", () => {
  it.each([
    ["complete", "campaign", 3, 0, 0, 100],
    ["levelComplete", "campaign", 3, 438, 3, 37.5],
    ["playing", "campaign", 2, 382.5 / 2, 0, 18.8],
    ["playing", "free", 4, 495 / 4, 0, 25],
    ["paused", "free", 1, 400, 0, 100],
  ] as const)("%s, %s, level %i at z %f with %i levels → %f", (state, mode, n, z, done, rate) => {
    expect(depthRollingCompletionRate({ state, mode, level: level(n), ballZ: z, levelsCompleted: done })).toBe(rate);
  });
});

describe("session record", () => {
  it("keeps the record's keys in order and its counts consistent", () => {
    const item = run(4, { mode: "free" });
    item.stats.coins = new Set(["l4-a-1", "l4-a-2"]);
    item.stats.checkpoints = new Set(["l4-cp1"]);
    item.stats.deaths = 2;
    item.stats.levelsCompleted = 1;
    item.stats.bonusScore = 300;
    item.stats.activeElapsedMs = 61_400;
    const session = record(item, "complete");
    expect(Object.keys(session)).toEqual([
      "id", "participantId", "startedAt", "endedAt", "durationSeconds", "protocolVersion", "inputMode", "productMode",
      "sampleCount", "deviceName", "mapping", "comfortRange", "kind", "game", "gameVersion", "config", "summary",
    ]);
    expect(session).toMatchObject({ durationSeconds: 61, game: "depthRolling3d", gameVersion: "depth-rolling-v12", kind: "game" });
    expect(session.config).toEqual({
      difficulty: 8,
      motionRange: 75,
      timeLimitSeconds: 0,
      rollingLevelCount: 1,
      rollingInputDelayMs: 80,
      rollingMode: "free",
      rollingSpeedMode: "simple",
      rollingCruiseSpeedPercent: 100,
      rollingAssistance: "standard",
      selectedLevel: 4,
      selectedBallSkin: "brass",
    });
    expect(Object.keys(session.summary).slice(0, 12)).toEqual([
      "score", "successes", "misses", "coins", "totalCoins", "checkpoints", "falls", "levelsCompleted", "completionRate",
      "meanControlSpeed", "smoothness", "motionDataQuality",
    ]);
    expect(session.summary).toMatchObject({
      score: 200 + 250 + 1200 + 300 - 240,
      successes: 3,
      misses: 2,
      falls: 2,
      totalCoins: 37,
      completionRate: 100,
      failureBreakdown: { water: 0, spike: 0, impact: 0 },
    });
    expect(session.summary.depthRolling).toMatchObject({ endedBy: "finished", selectedLevel: 4, rollingMode: "free" });
    expect(session.summary.depthRolling.objectives.map((objective) => [objective.level, objective.id])).toEqual([
      [4, "alignment"],
      [4, "checkpoint-streak"],
      [4, "bonus-route"],
    ]);
  });

  it("stores a campaign saved between levels with the objectives of every level so far", () => {
    const item = run(3);
    item.stats.levelsCompleted = 3;
    item.ball.z = 438;
    const session = record(item, "levelComplete");
    expect(session.summary.completionRate).toBe(37.5);
    expect(session.summary.depthRolling.endedBy).toBe("manual");
    expect(session.summary.depthRolling.objectives).toHaveLength(9);
    expect(session.config.rollingLevelCount).toBe(8);
    expect(session.summary.totalCoins).toBe(320);
    expect(record(run(1)).durationSeconds).toBe(1);
  });
});

describe("HUD snapshot", () => {
  it("reports progress, combo and the remaining power-up time", () => {
    const item = run(2);
    item.ball.z = 191.25;
    item.stats.activeElapsedMs = 5000;
    item.stats.currentCombo = 6;
    item.ball.activePowerUps.set("shield", Number.POSITIVE_INFINITY).set("multiplier", 7000);
    const hud = depthRollingHudSnapshot(item.level, item.ball, item.stats, "campaign");
    expect(hud).toMatchObject({ level: 2, levelName: "尖峰回廊", progress: 50, totalCoins: 320, combo: 6, comboMultiplier: 6, health: 3 });
    expect(hud.activePowerUps).toEqual([
      { kind: "shield", remainingMs: Number.POSITIVE_INFINITY, ratio: 1 },
      { kind: "multiplier", remainingMs: 2000, ratio: 0.25 },
    ]);
    expect(hud.objectives).toHaveLength(3);
  });
});

describe("motion summary", () => {
  it("needs four samples and reads yaw and pitch speed", () => {
    const sample = (t: number, yaw: number) => ({ timestampMs: t, filteredAngles: { yaw, pitch: 0 } });
    expect(depthRollingMotionSummary([sample(0, 0), sample(10, 1), sample(20, 2)])).toEqual({ meanControlSpeed: 0, smoothness: 0 });
    expect(depthRollingMotionSummary([sample(0, 0), sample(100, 1), sample(200, 2), sample(300, 3)])).toEqual({
      meanControlSpeed: 10,
      smoothness: 100,
    });
    // Speeds 10, 30, 10: mean 16.67, mean change 20 → 100 − 4.4.
    expect(depthRollingMotionSummary([sample(0, 0), sample(100, 1), sample(200, 4), sample(300, 5)])).toEqual({
      meanControlSpeed: 16.67,
      smoothness: 95.6,
    });
  });
});

describe("screen state table", () => {
  it.each([
    ["idle", "start", null, "playing"],
    ["playing", "pause", null, "paused"],
    ["recovering", "pause", null, "paused"],
    ["levelComplete", "pause", null, "paused"],
    ["paused", "resume", "levelComplete", "levelComplete"],
    ["paused", "resume", "recovering", "recovering"],
    ["playing", "fail", null, "recovering"],
    ["recovering", "respawn", null, "playing"],
    ["playing", "levelFinished", null, "levelComplete"],
    ["playing", "runFinished", null, "complete"],
    ["levelComplete", "nextLevel", null, "playing"],
    ["paused", "discard", null, "idle"],
    ["idle", "leave", null, "left"],
    ["complete", "pause", null, null],
    ["idle", "pause", null, null],
    ["playing", "start", null, null],
  ] as const)("%s + %s → %s", (state, event, from, next) => {
    expect(depthRollingNextState(state, event, from)).toBe(next);
  });
});
