import { describe, expect, it } from "vitest";
import { session } from "../data/testing/fakes";
import type { ZuzuSession } from "../data/model";
import { assessmentHistory, directionStats, historyBarPercent, historyDate, kindCounts, signedDegrees } from "./reportData";

const trial = (direction: string, absoluteError: number, constantError: number, extra: Record<string, unknown> = {}) => ({
  direction,
  absoluteError,
  constantError,
  returnTimeMs: 2000,
  smoothness: 80,
  peakExcursion: 40,
  ...extra,
});

const assessment = (id: string, day: number, extra: Partial<ZuzuSession> = {}) =>
  session(id, `2026-12-${String(day).padStart(2, "0")}T09:00:00.000Z`, {
    kind: "assessment",
    directions: ["leftRotation"],
    repetitions: 1,
    assessmentRuleVersion: "zuzu-jpe-reference-v1",
    assessmentConditions: { posture: "sitting", repetitionProtocol: "eyes-closed-consecutive" },
    trials: [],
    summary: { meanAbsoluteError: day },
    ...extra,
  });

describe("directionStats", () => {
  it("averages each direction's trials in the session's direction order", () => {
    const stats = directionStats(
      assessment("a", 1, {
        directions: ["rightRotation", "leftRotation", "flexion"],
        trials: [
          trial("leftRotation", 2, 2, { returnTimeMs: 1000, peakExcursion: 30 }),
          trial("leftRotation", 4, -2, { returnTimeMs: 3000, peakExcursion: 45 }),
          trial("rightRotation", 3, 1.5, { peakExcursion: undefined, smoothness: 70 }),
        ],
      }),
    );
    expect(stats.map((s) => s.direction)).toEqual(["rightRotation", "leftRotation", "flexion"]);
    expect(stats[0]).toEqual({ direction: "rightRotation", meanAbsolute: 3, meanConstant: 1.5, variability: null, returnTime: 2000, smoothness: 70, rangeOfMotion: 0 });
    expect(stats[1]).toMatchObject({ meanAbsolute: 3, meanConstant: 0, returnTime: 2000, rangeOfMotion: 45 });
    expect(stats[1]!.variability).toBeCloseTo(Math.sqrt(8), 10);
    expect(stats[2]).toEqual({ direction: "flexion", meanAbsolute: 0, meanConstant: 0, variability: null, returnTime: 0, smoothness: 0, rangeOfMotion: 0 });
  });
});

describe("assessmentHistory", () => {
  it("keeps the eight newest comparable assessments, oldest first", () => {
    const nine = Array.from({ length: 9 }, (_, i) => assessment(`a${9 - i}`, 20 - i));
    const other = assessment("standing", 25, { assessmentConditions: { posture: "standing", repetitionProtocol: "eyes-closed-consecutive" } });
    const list = [nine[0]!, other, ...nine.slice(1)];
    expect(assessmentHistory(list).map((a) => a.id)).toEqual(["a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"]);
  });

  it("gives an assessment without a recorded posture a history of itself", () => {
    const unrecorded = assessment("u", 20, { assessmentConditions: { posture: "unspecified", repetitionProtocol: "x" } });
    expect(assessmentHistory([unrecorded, assessment("b", 19)]).map((a) => a.id)).toEqual(["u"]);
    expect(assessmentHistory([])).toEqual([]);
  });
});

describe("report figures", () => {
  it.each([
    [2.04, "+2.0°"],
    [-1.96, "-2.0°"],
    [0, "0.0°"],
  ])("signed %s reads %s", (value, text) => expect(signedDegrees(value)).toBe(text));

  it.each([
    [0.5, 8],
    [6, 50],
    [15, 100],
  ])("a %s° history bar is %s %% high", (error, percent) => expect(historyBarPercent(error)).toBeCloseTo(percent, 10));

  it("dates history bars as month-day", () => {
    expect(historyDate(new Date(2026, 11, 17, 12).toISOString())).toBe("12-17");
  });

  it("counts sessions by kind", () => {
    const sessions = [assessment("a", 1), session("h", "2026-01-01", { kind: "hTrace" }), session("g", "2026-01-01", { kind: "game" })];
    expect(kindCounts(sessions)).toEqual({ assessment: 1, hTrace: 1, axisTracking: 0, figureEightTrace: 0, game: 1 });
  });
});
