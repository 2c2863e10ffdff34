import { describe, expect, it } from "vitest";
import { defaultComfortRange, defaultPoseMapping } from "../../input/types";
import { buildArcadeSession, framedConfig, framedSummary, fullScreenSummary, type ArcadeGameId } from "./record";

const motion = { meanControlSpeed: 12.5, smoothness: 88.25, motionDataQuality: "available" as const };

describe("arcade session record", () => {
  const parts = {
    id: "s1",
    participant: { id: "p1" },
    profile: { productMode: "general" as const, mapping: { ...defaultPoseMapping }, comfortRange: { ...defaultComfortRange } },
    input: { inputMode: "simulation" as const, status: { connected: false, deviceName: "模拟头部" } },
    startedAt: "2026-01-01T00:00:00.000Z",
    endedAt: "2026-01-01T00:01:00.000Z",
    activeMs: 61499,
    sampleCount: 3,
    game: "birdCanyon" as const,
    config: { difficulty: 1, motionRange: 18, timeLimitSeconds: 0 },
    summary: fullScreenSummary({ score: 21, successes: 2, misses: 1 }, motion),
  };

  it("keeps the stored field order", () => {
    const s = buildArcadeSession(parts);
    expect(Object.keys(s)).toEqual([
      "id",
      "participantId",
      "startedAt",
      "endedAt",
      "durationSeconds",
      "protocolVersion",
      "inputMode",
      "productMode",
      "sampleCount",
      "deviceName",
      "mapping",
      "comfortRange",
      "kind",
      "game",
      "config",
      "summary",
    ]);
    expect(s).toMatchObject({ durationSeconds: 61, protocolVersion: "velmora-v1", kind: "game", deviceName: "模拟头部" });
    expect(Object.keys(s.summary)).toEqual([
      "score",
      "successes",
      "misses",
      "completionRate",
      "meanControlSpeed",
      "smoothness",
      "motionDataQuality",
    ]);
  });

  it("stores at least one second", () => {
    expect(buildArcadeSession({ ...parts, activeMs: 0 }).durationSeconds).toBe(1);
  });
});

describe("completion rate", () => {
  it.each([
    [2, 1, 66.66666666666666, 66.7],
    [0, 0, 0, 0],
    [3, 0, 100, 100],
    [1, 2, 33.33333333333333, 33.3],
  ])("%i successes and %i misses: full-screen %f, framed %f", (successes, misses, full, framed) => {
    const counts = { score: 0, successes, misses };
    expect(fullScreenSummary(counts, motion).completionRate).toBe(full);
    expect(framedSummary("harborPilot", { ...counts, opportunities: successes + misses }, motion, 1).completionRate).toBe(framed);
  });
});

describe("framed config and summary by game", () => {
  const config = { difficulty: 2 as const, rangePercent: 80 as const, timeLimitSeconds: 90 as const, fireflyMode: "tracking" };
  it.each<[ArcadeGameId, string[], string[]]>([
    ["harborPilot", ["difficulty", "motionRange", "timeLimitSeconds", "difficultyProgression"], ["finalDifficulty"]],
    ["rhythmLights", ["difficulty", "motionRange", "timeLimitSeconds", "difficultyProgression"], ["finalDifficulty"]],
    ["memoryQuest", ["difficulty", "motionRange", "timeLimitSeconds"], []],
    [
      "fireflyCatch",
      ["difficulty", "motionRange", "timeLimitSeconds", "fireflyMode", "adaptiveDifficulty"],
      ["finalDifficulty", "peakDifficulty"],
    ],
  ])("%s", (game, configKeys, tail) => {
    const c = framedConfig(game, config);
    expect(Object.keys(c)).toEqual(configKeys);
    expect(c.motionRange).toBe(80);
    if ("difficultyProgression" in c) expect(c.difficultyProgression).toBe("time");
    const extra = game === "fireflyCatch" ? { finalDifficulty: 3, peakDifficulty: 3 } : {};
    const s = framedSummary(game, { score: 5, successes: 1, misses: 0, opportunities: 1 }, motion, 2, extra);
    expect(Object.keys(s).slice(7)).toEqual(tail);
    if (game === "harborPilot") expect(s.finalDifficulty).toBe(2);
  });
});
