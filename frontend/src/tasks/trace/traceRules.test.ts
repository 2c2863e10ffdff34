import { describe, expect, it } from "vitest";
import { defaultComfortRange } from "../../input/types";
import { scoreSession } from "../../scoring/scoreModel";
import { buildTaskSession } from "../board/taskSession";
import { posePath, poseAt, testInput, testProfile, through } from "../board/testing";
import type { HShapeId, ShapeTransform } from "../board/boardKit";
import {
  buildFigureEightConfig,
  buildFigureEightSummary,
  buildHTraceConfig,
  buildHTraceSummary,
  createFigureEightRun,
  createHTraceRun,
  eightBallPoint,
  figureEightStep,
  hTraceFinished,
  hTraceStep,
  transformedEight,
  type FigureEightSettings,
  type HTraceSettings,
} from "./traceRules";

const unit: ShapeTransform = { centerX: 50, centerY: 50, scale: 1 };

function hSettings(segment: HShapeId, over: Partial<HTraceSettings> = {}): HTraceSettings {
  return { segment, channelWidth: 7, repetitions: 3, timeLimitSeconds: 120, transform: unit, ...over };
}

function runH(settings: HTraceSettings, path: readonly (readonly [number, number])[], stepMs = 100) {
  const run = createHTraceRun();
  const poses = posePath(path, stepMs);
  for (const pose of poses) hTraceStep(run, pose, settings, defaultComfortRange);
  return { run, summary: buildHTraceSummary(run, (poses.length - 1) * stepMs), samples: poses };
}

// Yaw ±30° and pitch ±20° reach the H's lines at 6 and 94 (default comfort range).
describe("H trace over scripted paths", () => {
  it.each([
    [
      "one clean pass along the crossbar",
      hSettings("centerHorizontal"),
      [[-30, 0], [-15, 0], [0, 0], [15, 0], [30, 0]],
      {
        targetTimeRatio: 100,
        boundaryExits: 0,
        meanDeviation: 0,
        completionTimeMs: 400,
        meanSpeed: 150,
        smoothness: 100,
        horizontalVerticalDifference: 150,
        completedRepetitions: 1,
      },
    ],
    [
      // the first visit of the end is not armed; the last pose lies 4.4 units off the line
      "end reached before arming, then a pass ending outside",
      hSettings("centerHorizontal"),
      [[0, 0], [30, 0], [-30, 0], [30, 2]],
      {
        targetTimeRatio: 75,
        boundaryExits: 1,
        meanDeviation: 1.1,
        completionTimeMs: 300,
        meanSpeed: 500.11,
        smoothness: 86.5,
        horizontalVerticalDifference: 493.33,
        completedRepetitions: 1,
      },
    ],
    [
      "already outside at the first step counts one exit",
      hSettings("leftFull"),
      [[0, 0], [0, 0], [-30, 0]],
      {
        targetTimeRatio: 33.3,
        boundaryExits: 1,
        meanDeviation: 29.33,
        completionTimeMs: 200,
        meanSpeed: 150,
        smoothness: 100,
        horizontalVerticalDifference: 150,
        completedRepetitions: 0,
      },
    ],
  ] as const)("%s", (_name, settings, path, expected) => {
    expect(runH(settings, path).summary).toEqual(expected);
  });

  it("alternates the direction of single-segment passes", () => {
    const s = hSettings("leftUpper");
    // (6, 50) is yaw −30, pitch 0; (6, 6) is yaw −30, pitch 20
    const up: [number, number] = [-30, 20];
    const mid: [number, number] = [-30, 0];
    expect(runH(s, through([mid, up, mid, up])).run.completedRepetitions).toBe(3);
    // going end to start first counts nothing until the start has been visited
    expect(runH(s, through([up, mid])).run.completedRepetitions).toBe(0);
    expect(runH(s, through([up, mid, up])).run.completedRepetitions).toBe(1);
  });

  it("runs the whole H forwards, then backwards", () => {
    const s = hSettings("fullH");
    const forward: [number, number][] = [[-30, 20], [-30, -20], [-30, 0], [30, 0], [30, 20], [30, -20]];
    const { run, summary } = runH(s, through([...forward, ...[...forward].reverse()]));
    expect(run.completedRepetitions).toBe(2);
    expect(summary).toMatchObject({ targetTimeRatio: 100, boundaryExits: 0, meanDeviation: 0 });
    // a pass that skips the crossbar does not complete
    expect(runH(s, through([[-30, 20], [-30, -20], [30, -20], [30, 20], [30, -20]])).run.completedRepetitions).toBe(0);
  });

  it("scales the inside width and the arming and end radii with the shape", () => {
    // leftUpper scaled to 0.5 about the centre runs from (28, 50) to (28, 28): yaw −15, pitch 0 → 10
    const s = hSettings("leftUpper", { transform: { centerX: 50, centerY: 50, scale: 0.5 } });
    // pitch 8.5 ends 3.3 units short of the end (radius 3): no pass yet
    expect(runH(s, [[-15, 0], [-15, 8.5]]).run.completedRepetitions).toBe(0);
    expect(runH(s, [[-15, 0], [-15, 8.5], [-15, 9]]).run.completedRepetitions).toBe(1);
    // 2 units beside the line is outside of the halved channel (1.75)
    const { summary } = runH(s, [[-15, 0], [-15 + (2 / 44) * 30, 5]]);
    expect(summary.targetTimeRatio).toBe(50);
    // arming needs 3.5 units from the start: 4 units away does not arm
    expect(runH(s, [[-15, (4 / 44) * 20], [-15, 10]]).run.completedRepetitions).toBe(0);
  });

  it("finishes on the time limit of active time or when every pass is done", () => {
    const run = createHTraceRun();
    expect(hTraceFinished(run, 119_999, { repetitions: 3, timeLimitSeconds: 120 })).toBe(false);
    expect(hTraceFinished(run, 120_000, { repetitions: 3, timeLimitSeconds: 120 })).toBe(true);
    run.completedRepetitions = 3;
    expect(hTraceFinished(run, 10, { repetitions: 3, timeLimitSeconds: 120 })).toBe(true);
  });
});

const board = { width: 900, height: 600 };

function eightSettings(over: Partial<FigureEightSettings> = {}): FigureEightSettings {
  return { orientation: "horizontal", direction: "forward", channelWidth: 7, timeLimitSeconds: 90, transform: unit, ...over };
}

/** A run of the figure eight at 30 poses a second; `head` gives the head angles at each frame time. */
function runEight(settings: FigureEightSettings, head: (ms: number) => [number, number], seconds = settings.timeLimitSeconds) {
  const run = createFigureEightRun();
  const curve = transformedEight(settings.orientation, settings.transform);
  const step = 1000 / 30;
  const n = Math.round((seconds * 1000) / step);
  const samples = [];
  for (let i = 0; i <= n; i++) {
    const ms = i * step;
    const [yaw, pitch] = head(ms);
    const pose = poseAt(1000 + ms, yaw, pitch);
    samples.push(pose);
    figureEightStep(run, pose, settings, defaultComfortRange, curve, eightBallPoint(ms, settings), board);
  }
  return { run, summary: buildFigureEightSummary(run, seconds * 1000, seconds * 1000), samples };
}

/** Head angles that put the dot on a board point (default comfort range). */
function anglesFor(p: { x: number; y: number }): [number, number] {
  return [((p.x - 50) / 44) * 30, ((50 - p.y) / 44) * 20];
}

describe("figure eight over scripted paths", () => {
  it("a motionless head at the crossing stays in the channel but rarely meets the ball", () => {
    const { summary } = runEight(eightSettings(), () => [0, 0]);
    expect(summary).toEqual({
      targetTimeRatio: 100,
      boundaryExits: 0,
      meanDeviation: 0,
      completionTimeMs: 90000,
      meanSpeed: 0,
      smoothness: 100,
      completedRepetitions: 7,
      guideHitRatio: 2.8,
    });
  });

  it("a head on the ball meets it at every step", () => {
    const s = eightSettings({ direction: "reverse", orientation: "vertical" });
    const { summary } = runEight(s, (ms) => anglesFor(eightBallPoint(ms, s)), 30);
    expect(summary).toMatchObject({ targetTimeRatio: 100, boundaryExits: 0, meanDeviation: 0, completedRepetitions: 2, guideHitRatio: 100 });
    expect(summary.smoothness).toBeGreaterThan(90);
  });

  it("a head a quarter loop behind the ball keeps to the channel but loses the ball", () => {
    const s = eightSettings();
    const { summary } = runEight(s, (ms) => anglesFor(eightBallPoint(Math.max(0, ms - 3000), s)), 60);
    expect(summary.targetTimeRatio).toBe(100);
    expect(summary.guideHitRatio).toBeLessThan(10);
  });

  it("measures against the moved and scaled curve", () => {
    const s = eightSettings({ transform: { centerX: 40, centerY: 60, scale: 0.5 } });
    // the crossing now lies at (40, 60): yaw −6.82°, pitch −4.55°; the old centre is 10 units off in x
    const { summary } = runEight(s, () => anglesFor({ x: 40, y: 60 }), 12);
    expect(summary).toMatchObject({ targetTimeRatio: 100, meanDeviation: 0 });
    const off = runEight(s, () => [0, 0], 12).summary;
    expect(off.targetTimeRatio).toBe(0);
    expect(off.boundaryExits).toBe(1);
  });
});

describe("trace sessions through the score", () => {
  const participantId = "p-1";

  function hSession(settings: HTraceSettings, path: readonly (readonly [number, number])[]) {
    const { summary, samples } = runH(settings, path, 33);
    return buildTaskSession({
      participantId,
      profile: testProfile,
      input: testInput,
      startedAt: "2026-01-01T00:00:00.000Z",
      endedAt: "2026-01-01T00:01:00.000Z",
      wallMs: 60_400,
      sampleCount: samples.length,
      kind: "hTrace",
      config: buildHTraceConfig(settings),
      summary,
    });
  }

  function eightSession(settings: FigureEightSettings, head: (ms: number) => [number, number]) {
    const { summary, samples } = runEight(settings, head);
    return buildTaskSession({
      participantId,
      profile: testProfile,
      input: testInput,
      startedAt: "2026-01-01T00:00:00.000Z",
      endedAt: "2026-01-01T00:01:30.000Z",
      wallMs: 90_000,
      sampleCount: samples.length,
      kind: "figureEightTrace",
      config: buildFigureEightConfig(settings),
      summary,
    });
  }

  it("records the envelope, the config and the summary in their order", () => {
    const session = hSession(hSettings("centerHorizontal", { repetitions: 1 }), [[-30, 0], [30, 0]]);
    expect(Object.keys(session)).toEqual([
      "id", "participantId", "startedAt", "endedAt", "durationSeconds", "protocolVersion", "inputMode", "productMode",
      "sampleCount", "deviceName", "mapping", "comfortRange", "kind", "config", "summary",
    ]);
    expect(session).toMatchObject({ durationSeconds: 60, protocolVersion: "velmora-v1", inputMode: "simulation", deviceName: "模拟输入" });
    expect(Object.keys(session.config!)).toEqual(["segment", "channelWidth", "repetitions", "timeLimitSeconds", "transform"]);
    expect(Object.keys(session.summary)).toEqual([
      "targetTimeRatio", "boundaryExits", "meanDeviation", "completionTimeMs", "meanSpeed", "smoothness",
      "horizontalVerticalDifference", "completedRepetitions",
    ]);
    const eight = eightSession(eightSettings({ timeLimitSeconds: 60 }), () => [0, 0]);
    expect(eight.config).toEqual({ orientation: "horizontal", direction: "forward", channelWidth: 7, repetitions: 0, timeLimitSeconds: 60, transform: unit });
  });

  it.each([
    ["H, a motionless head on the crossbar", () => hSession(hSettings("fullH"), Array(900).fill([0, 0])), false],
    [
      "H, a steady tracer of three passes",
      () => {
        const forward: [number, number][] = [[-30, 20], [-30, -20], [-30, 0], [30, 0], [30, 20], [30, -20]];
        return hSession(hSettings("fullH"), through([...forward, ...[...forward].reverse(), ...forward], 0.8));
      },
      true,
    ],
    ["eight, a motionless head at the crossing", () => eightSession(eightSettings(), () => [0, 0]), false],
    [
      "eight, a follower one pose behind the ball",
      () => {
        const s = eightSettings();
        return eightSession(s, (ms) => anglesFor(eightBallPoint(Math.max(0, ms - 33), s)));
      },
      true,
    ],
  ])("%s", (_name, make, good) => {
    const score = scoreSession(make());
    if (good) expect(["S", "A"]).toContain(score.grade);
    else expect(["S", "A"]).not.toContain(score.grade);
  });
});
