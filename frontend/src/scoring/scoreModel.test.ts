import { describe, expect, it } from "vitest";
import {
  computeScore,
  errorScore,
  gradeFor,
  percentScore,
  scoreSession,
  timeScore,
} from "./scoreModel";
import type { ScorableSession } from "./summaryTypes";

const assessment = (summary: Record<string, unknown>): ScorableSession => ({
  kind: "assessment",
  sampleCount: 500,
  summary,
});
const hTrace = (summary: Record<string, unknown>, repetitions = 3): ScorableSession => ({
  kind: "hTrace",
  sampleCount: 500,
  config: { segment: "fullH", channelWidth: 7, repetitions, timeLimitSeconds: 90 },
  summary,
});
const figureEight = (summary: Record<string, unknown>): ScorableSession => ({
  kind: "figureEightTrace",
  sampleCount: 500,
  config: { orientation: "horizontal", channelWidth: 8, repetitions: 0 },
  summary,
});
const tracking = (mode: "guided" | "self", summary: Record<string, unknown>, channelWidth = 12, scale = 1): ScorableSession => ({
  kind: "axisTracking",
  sampleCount: 500,
  config: { axis: "horizontal", mode, channelWidth, transform: { centerX: 50, centerY: 50, scale } },
  summary,
});
const selfTracking = (summary: Record<string, unknown>, durationSeconds: number, timeLimitSeconds = 90): ScorableSession => ({
  kind: "axisTracking",
  sampleCount: 2000,
  durationSeconds,
  config: { axis: "horizontal", mode: "self", channelWidth: 7, repetitions: 4, timeLimitSeconds, transform: { centerX: 50, centerY: 50, scale: 1 } },
  summary,
});
const game = (id: string, summary: Record<string, unknown>, sampleCount = 300): ScorableSession => ({
  kind: "game",
  game: id,
  sampleCount,
  summary,
});

type Axes = [number | null, number | null, number | null];

// [case, session, total, grade, rounded axes precision/speed/stability]
const sessions: [string, ScorableSession, number | null, string, Axes][] = [
  ["assessment with all three axes", assessment({ meanAbsoluteError: 6, meanReturnTimeMs: 800, meanSmoothness: 70 }), 68.5, "B", [60, 100, 70]],
  ["assessment without a return time", assessment({ meanAbsoluteError: 6, meanReturnTimeMs: 0, meanSmoothness: 70 }), 62.9, "C", [60, null, 70]],
  ["H trace, every repetition done", hTrace({ targetTimeRatio: 90, completedRepetitions: 3, smoothness: 80 }), 86.3, "A", [90, null, 80]],
  // the total uses the unrounded precision 25.9 (rounded 26 would give 42.5)
  ["H trace, a third of the repetitions", hTrace({ targetTimeRatio: 77.7, completedRepetitions: 1, smoothness: 70 }), 42.4, "D", [26, null, 70]],
  ["H trace, more repetitions than asked", hTrace({ targetTimeRatio: 104, completedRepetitions: 5, smoothness: 50 }, 2), 81.3, "A", [100, null, 50]],
  ["H trace, motionless head resting on the shape", hTrace({ targetTimeRatio: 100, completedRepetitions: 0, smoothness: 100 }), 37.5, "D", [0, null, 100]],
  ["figure eight scored by guide hits", figureEight({ guideHitRatio: 92.4, targetTimeRatio: 20, smoothness: 85 }), 89.6, "A", [92, null, 85]],
  ["figure eight, motionless head in the channel", figureEight({ guideHitRatio: 3, targetTimeRatio: 100, smoothness: 100 }), 39.4, "D", [3, null, 100]],
  ["self-mode tracking without an out-of-bounds time: completion only", tracking("self", { completionRate: 85, followingLagMs: 0, meanTargetDistance: 30 }), 85, "A", [85, null, null]],
  [
    "self-mode tracking inside its channel keeps its score",
    selfTracking({ completionRate: 100, followingLagMs: 0, meanTargetDistance: 1.2, outOfBoundsTimeMs: 0 }, 40),
    100,
    "S",
    [100, null, null],
  ],
  [
    "self-mode tracking with the head outside the channel all along",
    selfTracking({ completionRate: 100, followingLagMs: 0, meanTargetDistance: 43, outOfBoundsTimeMs: 40000 }, 40),
    0,
    "D",
    [0, null, null],
  ],
  [
    "self-mode tracking half outside the channel",
    selfTracking({ completionRate: 100, followingLagMs: 0, meanTargetDistance: 4, outOfBoundsTimeMs: 20000 }, 40),
    50,
    "C",
    [50, null, null],
  ],
  [
    "self-mode tracking: a quarter outside, three of four repetitions",
    selfTracking({ completionRate: 75, followingLagMs: 0, meanTargetDistance: 3, outOfBoundsTimeMs: 10000 }, 40),
    56.3,
    "C",
    [56, null, null],
  ],
  [
    "self-mode tracking: pauses beyond the time limit do not dilute the time outside",
    selfTracking({ completionRate: 50, followingLagMs: 0, meanTargetDistance: 20, outOfBoundsTimeMs: 30000 }, 300, 30),
    0,
    "D",
    [0, null, null],
  ],
  [
    "self-mode tracking of under half a second, rounded to 0 s, outside throughout",
    selfTracking({ completionRate: 100, followingLagMs: 0, meanTargetDistance: 30, outOfBoundsTimeMs: 400 }, 0),
    0,
    "D",
    [0, null, null],
  ],
  [
    "self-mode tracking with its active time: half of it outside, half an hour of pauses left out",
    selfTracking({ completionRate: 100, followingLagMs: 0, meanTargetDistance: 4, outOfBoundsTimeMs: 20000, activeTimeMs: 40000 }, 1840, 180),
    50,
    "C",
    [50, null, null],
  ],
  [
    "self-mode tracking with its active time: a 2.6 s run outside all along is not rounded up to 3 s",
    selfTracking({ completionRate: 100, followingLagMs: 0, meanTargetDistance: 30, outOfBoundsTimeMs: 2600, activeTimeMs: 2600 }, 3),
    0,
    "D",
    [0, null, null],
  ],
  [
    "guided tracking that followed the target",
    tracking("guided", { completionRate: 10, meanTargetDistance: 1.5, followingLagMs: 600, headTravel: 40, targetRange: 60 }),
    85.7,
    "A",
    [80, 100, null],
  ],
  [
    "guided tracking, head exactly half the range",
    tracking("guided", { meanTargetDistance: 3, followingLagMs: 1200, headTravel: 30, targetRange: 60 }),
    60,
    "C",
    [60, 60, null],
  ],
  [
    "guided tracking on a board shrunk to half: the drawn half-width is the tolerance",
    tracking("guided", { meanTargetDistance: 1.5, followingLagMs: 600, headTravel: 40, targetRange: 60 }, 12, 0.5),
    71.4,
    "B",
    [60, 100, null],
  ],
  [
    "guided tracking, motionless head",
    tracking("guided", { completionRate: 100, meanTargetDistance: 20, followingLagMs: 900, headTravel: 1, targetRange: 60 }),
    20,
    "D",
    [20, null, null],
  ],
  [
    "guided tracking, head leading the target",
    tracking("guided", { meanTargetDistance: 0, followingLagMs: -200, headTravel: 60, targetRange: 60 }),
    100,
    "S",
    [100, null, null],
  ],
  [
    "guided tracking without travel figures has no speed",
    tracking("guided", { meanTargetDistance: 1.5, followingLagMs: 600 }),
    80,
    "A",
    [80, null, null],
  ],
  [
    "game success ratio wins over completion rate",
    game("harborPilot", { successes: 3, misses: 1, completionRate: 10, smoothness: 60, motionDataQuality: "available" }),
    69.4,
    "B",
    [75, null, 60],
  ],
  ["game without motion data or results", game("fireflyCatch", { motionDataQuality: "insufficient", smoothness: 0 }, 3), null, "D", [null, null, null]],
  [
    "head-and-chest target guard by head deviation",
    game("targetGuard", { successes: 8, misses: 0, smoothness: 70, motionDataQuality: "available", targetGuard: { inputStrategy: "dualImu", meanHeadDeviationDegrees: 6 } }),
    68.8,
    "B",
    [68, null, 70],
  ],
  [
    "head-only target guard by targets completed",
    game("targetGuard", { successes: 4, misses: 4, smoothness: 50, motionDataQuality: "available", targetGuard: { inputStrategy: "headOnly", meanHeadDeviationDegrees: 1 } }),
    50,
    "C",
    [50, null, 50],
  ],
  [
    "traffic racer, free challenge without results",
    game("trafficRacer3d", { successes: 0, misses: 0, completionRate: 0, smoothness: 80, trafficRacer: {} }, 10),
    30,
    "D",
    [0, null, 80],
  ],
  [
    "traffic racer with a completed centre hold",
    game("trafficRacer3d", { successes: 0, misses: 5, smoothness: 90, trafficRacer: { controlGuide: { left: 2, right: 2, center: 1, cycles: 1, meanCenterErrorDegrees: 3 } } }),
    83.8,
    "A",
    [80, null, 90],
  ],
  [
    "traffic racer guide without a centre hold falls back",
    game("trafficRacer3d", { successes: 3, misses: 1, smoothness: 60, trafficRacer: { controlGuide: { left: 1, right: 1, center: 0, cycles: 0 } } }),
    69.4,
    "B",
    [75, null, 60],
  ],
  ["flight race with three samples: precision only", game("valleyFlight3d", { successes: 9, misses: 1, smoothness: 95, valleyFlight: { mode: "race" } }, 3), 90, "S", [90, null, null]],
  ["79.96 rounds to 80.0 and grades A", game("rollerCoasterTreasure3d", { completionRate: 79.96, smoothness: 79.96, motionDataQuality: "available" }), 80, "A", [80, null, 80]],
  ["a kind the model does not know", { kind: "other", sampleCount: 100, summary: { score: 100 } }, null, "D", [null, null, null]],
];

describe("scoreSession", () => {
  it.each(sessions)("%s", (_name, session, total, grade, [precision, speed, stability]) => {
    const score = scoreSession(session);
    expect(score.total).toBe(total);
    expect(score.grade).toBe(grade);
    expect(score.axes).toEqual({ precision, speed, stability });
    expect(score.axesAvailable).toEqual({
      precision: precision !== null,
      speed: speed !== null,
      stability: stability !== null,
    });
  });

  it("reports missing data as grade D with its own label and token", () => {
    const score = scoreSession({ kind: "game", sampleCount: 2, summary: {} });
    expect(score).toMatchObject({ total: null, grade: "D", gradeLabel: "数据不足", gradeToken: "--jv-grade-d" });
  });

  it("never throws on malformed records", () => {
    for (const bad of [{ kind: "game" }, { kind: "hTrace", summary: null }, { kind: "axisTracking", config: "x" }]) {
      expect(() => scoreSession(bad as ScorableSession)).not.toThrow();
    }
  });
});

describe("scales", () => {
  it.each([
    [0, 12, 100],
    [6, 12, 60],
    [12, 12, 20],
    [30, 12, 20],
    [-3, 12, 100],
    [Number.NaN, 12, undefined],
    [null, 12, undefined],
    [5, 0, undefined],
  ])("errorScore(%s, %s) = %s", (error, tolerance, expected) => {
    expect(errorScore(error, tolerance)).toBe(expected);
  });

  it.each([
    [600, 1200, 100],
    [1200, 1200, 60],
    [1800, 1200, 20],
    [5000, 1200, 20],
    [0, 1200, undefined],
    [-10, 1200, undefined],
    [600, 0, undefined],
  ])("timeScore(%s, %s) = %s", (ms, tolerance, expected) => {
    expect(timeScore(ms, tolerance)).toBe(expected);
  });

  it.each([
    [104, 100],
    [-2, 0],
    [55.5, 55.5],
    ["55", null],
    [Number.NaN, null],
    [undefined, null],
  ])("percentScore(%s) = %s", (value, expected) => {
    expect(percentScore(value)).toBe(expected);
  });
});

describe("grading", () => {
  it.each([
    [90, "S", "卓越"],
    [89.9, "A", "优秀"],
    [80, "A", "优秀"],
    [65, "B", "良好"],
    [50, "C", "合格"],
    [49.9, "D", "待提升"],
    [Number.NaN, "D", "待提升"],
  ])("total %s grades %s", (total, grade, label) => {
    expect(gradeFor(total)).toMatchObject({ grade, label });
  });

  it("rounds the total to one decimal before grading", () => {
    expect(computeScore({ precision: 89.96, speed: null, stability: null })).toMatchObject({ total: 90, grade: "S" });
  });

  it("renormalises the weights over the axes present", () => {
    expect(computeScore({ precision: 80, speed: 60, stability: null }).total).toBe(74.3);
    expect(computeScore({ precision: 80, speed: 60, stability: 40 }, { speed: 0 }).total).toBe(65);
  });
});
