import { describe, expect, it } from "vitest";
import { defaultComfortRange, type PoseSample } from "../../input/types";
import { scoreSession } from "../../scoring/scoreModel";
import { buildTaskSession } from "../board/taskSession";
import { posePath, poseAt, testInput, testProfile } from "../board/testing";
import {
  buildTrackingConfig,
  buildTrackingSummary,
  createTrackingRun,
  defaultTrackingSettings,
  interruptTrackingRun,
  targetPoint,
  targetValue,
  trackingFinished,
  trackingStep,
  type TrackingSettings,
} from "./trackingRules";

const board = { width: 1000, height: 600 };

function settingsOf(over: Partial<TrackingSettings> = {}): TrackingSettings {
  return { ...defaultTrackingSettings("horizontal"), ...over };
}

/** Feeds poses whose frame time is their time since the first pose. */
function feed(settings: TrackingSettings, poses: readonly PoseSample[]) {
  const run = createTrackingRun();
  const t0 = poses[0]?.timestampMs ?? 0;
  for (const pose of poses) {
    const frameMs = pose.timestampMs - t0;
    const target = targetValue(frameMs, settings);
    trackingStep(run, pose, settings, defaultComfortRange, { target, frameMs, ball: targetPoint(target, settings), boardSize: board });
  }
  const activeMs = poses.length > 1 ? poses[poses.length - 1].timestampMs - t0 : 0;
  return { run, activeMs, summary: buildTrackingSummary(run, activeMs, settings) };
}

/** A guided run at 30 poses a second; `head` gives the yaw at each frame time. */
function guided(settings: TrackingSettings, head: (ms: number) => number) {
  const step = 1000 / 30;
  const n = Math.round((settings.timeLimitSeconds * 1000) / step);
  const poses = Array.from({ length: n + 1 }, (_, i) => poseAt(1000 + i * step, head(i * step)));
  return { poses, ...feed(settings, poses) };
}

describe("self-mode tracking over scripted paths", () => {
  it.each([
    [
      // range 25: the ends are at −21.25° and 21.25°; going right first counts nothing
      "two repetitions of four, by the 85 % ends",
      [[0, 0], [22, 0], [-21, 0], [-22, 0], [21, 0], [22, 0], [-22, 0], [22, 0]],
      { meanTargetDistance: 0, maxTargetDistance: 0, followingLagMs: 0, outOfBoundsTimeMs: 0, completionRate: 50, completedRepetitions: 2, activeTimeMs: 700 },
    ],
    [
      // pitch 5° puts the dot 11 units off the line; the first step adds no time
      "time outside the channel",
      [[0, 5], [0, 5], [0, 0], [0, 5]],
      { meanTargetDistance: 8.25, maxTargetDistance: 11, followingLagMs: 0, outOfBoundsTimeMs: 200, completionRate: 0, completedRepetitions: 0, activeTimeMs: 300 },
    ],
  ] as const)("%s", (_name, path, expected) => {
    const { summary } = feed(settingsOf(), posePath(path));
    expect(summary).toEqual(expected);
  });

  it("adds at most 250 ms for a gap between poses", () => {
    const poses = [poseAt(1000, 0, 5), poseAt(1100, 0, 5), poseAt(3100, 0, 5), poseAt(3200, 0, 0)];
    expect(feed(settingsOf(), poses).summary.outOfBoundsTimeMs).toBe(350);
  });

  it.each<[string, number, number, number]>([
    // [case, pitch of the first pose after the pause, active ms to it, outside ms]
    ["a pose outside after the pause adds its active time, not the pause", 5, 100, 300],
    ["a pose inside after the pause adds nothing", 0, 100, 200],
    ["a long gap on the active clock still adds at most 250 ms", 5, 900, 450],
  ])("%s", (_name, pitch, activeGap, outside) => {
    const s = settingsOf();
    const run = createTrackingRun();
    const step = (pose: PoseSample, frameMs: number) =>
      trackingStep(run, pose, s, defaultComfortRange, { target: 0, frameMs, ball: { x: 50, y: 50 }, boardSize: board });
    step(poseAt(1000, 0, 5), 0);
    step(poseAt(1100, 0, 5), 100);
    step(poseAt(1200, 0, 5), 200);
    // 30 s of pose time stand still on the active clock
    interruptTrackingRun(run);
    step(poseAt(31_200, 0, pitch), 200 + activeGap);
    expect(run.acc.outOfBoundsMs).toBe(outside);
    // after that step the pose times count again (100 ms here, not the
    // active clock's 40)
    step(poseAt(31_300, 0, 5), 240 + activeGap);
    expect(run.acc.outOfBoundsMs).toBe(outside + 100);
  });

  it("keeps the first step of a run free of time even after an early pause", () => {
    const s = settingsOf();
    const run = createTrackingRun();
    interruptTrackingRun(run);
    trackingStep(run, poseAt(5000, 0, 5), s, defaultComfortRange, { target: 0, frameMs: 180, ball: { x: 50, y: 50 }, boardSize: board });
    expect(run.acc.outOfBoundsMs).toBe(0);
  });

  it("tests the inside against the moved and scaled channel", () => {
    // channel 8 scaled to 0.5: outside beyond 2 units from the line at y = 50
    const s = settingsOf({ channelWidth: 8, transform: { centerX: 50, centerY: 50, scale: 0.5 } });
    const inside = (2 / 44) * 20 - 0.01;
    const outside = (2 / 44) * 20 + 0.01;
    expect(feed(s, posePath([[0, inside], [0, inside]])).summary.outOfBoundsTimeMs).toBe(0);
    expect(feed(s, posePath([[0, outside], [0, outside]])).summary.outOfBoundsTimeMs).toBe(100);
    const moved = settingsOf({ transform: { centerX: 50, centerY: 30, scale: 1 } });
    expect(feed(moved, posePath([[0, 0], [0, 0]])).summary.meanTargetDistance).toBe(20);
  });

  it("finishes when the repetitions are done or the time is up", () => {
    const run = createTrackingRun();
    const s = settingsOf();
    expect(trackingFinished(run, 89_999, s)).toBe(false);
    expect(trackingFinished(run, 90_000, s)).toBe(true);
    run.completedRepetitions = 4;
    expect(trackingFinished(run, 0, s)).toBe(true);
    expect(trackingFinished(run, 0, { ...s, mode: "guided" })).toBe(false);
  });
});

describe("guided tracking", () => {
  const s = settingsOf({ mode: "guided" });

  it("ends a 90 s run at range 25 and 8°/s with 7 cycles and full completion", () => {
    const { summary } = guided(s, (ms) => targetValue(ms, s));
    expect(summary).toEqual({
      meanTargetDistance: 0,
      maxTargetDistance: 0,
      followingLagMs: 0,
      outOfBoundsTimeMs: 0,
      completionRate: 100,
      completedRepetitions: 7,
      activeTimeMs: 90_000,
      // the poses fall 17 ms beside the turns
      headTravel: 49.87,
      targetRange: 49.87,
    });
  });

  it("reports a positive lag when the head trails the ball", () => {
    const { summary } = guided(s, (ms) => targetValue(Math.max(0, ms - 300), s));
    // 300 ms is 9 poses at 30 a second
    expect(summary.followingLagMs).toBe(300);
    // 2.4° behind is 4.42 units; near the turns the two come closer
    expect(summary.meanTargetDistance).toBe(4.3);
  });

  it("a motionless head has no travel and the ball's full distance", () => {
    const { summary } = guided({ ...s, timeLimitSeconds: 30 }, () => 0);
    expect(summary).toMatchObject({ headTravel: 0, targetRange: 49.87, outOfBoundsTimeMs: 0, completionRate: 100, completedRepetitions: 2 });
    expect(summary.meanTargetDistance).toBeGreaterThan(20);
  });

  it("stores no repetitions for guided runs and the fixed fields", () => {
    expect(buildTrackingConfig({ ...s, repetitions: 6 })).toEqual({
      axis: "horizontal",
      mode: "guided",
      channelWidth: 7,
      motionRange: 25,
      targetSpeed: 8,
      repetitions: 0,
      timeLimitSeconds: 90,
      sensitivity: 1,
      showTrail: true,
      visualStyle: "clinical",
      transform: { centerX: 50, centerY: 50, scale: 1 },
    });
  });

  it("keeps the last 43 trail points", () => {
    const { run } = feed(s, posePath(Array.from({ length: 60 }, (_, i) => [i - 30, 0] as const)));
    expect(run.trail).toHaveLength(43);
    // the newest point is yaw 29°, past the end of the channel
    expect(run.trail[42].x).toBe(96);
    // the oldest kept point is the 18th pose, yaw −13°
    expect(run.trail[0].x).toBeCloseTo(50 + (-13 / 25) * 46, 9);
  });
});

describe("tracking sessions through the score", () => {
  function session(settings: TrackingSettings, summary: ReturnType<typeof buildTrackingSummary>, samples: number) {
    return buildTaskSession({
      participantId: "p-1",
      profile: testProfile,
      input: testInput,
      startedAt: "2026-01-01T00:00:00.000Z",
      endedAt: "2026-01-01T00:01:30.000Z",
      wallMs: settings.timeLimitSeconds * 1000,
      sampleCount: samples,
      kind: "axisTracking",
      config: buildTrackingConfig(settings),
      summary,
    });
  }
  const guidedSettings = settingsOf({ mode: "guided" });
  const verticalGuided = { ...defaultTrackingSettings("vertical"), mode: "guided" as const, timeLimitSeconds: 60 };
  const selfPath = (reps: number) =>
    posePath(Array.from({ length: reps }, () => [[-22, 0], [-11, 0], [0, 0], [11, 0], [22, 0]] as [number, number][]).flat());

  it.each([
    ["guided, motionless", () => guided(guidedSettings, () => 0), false],
    ["guided, a follower one pose behind", () => guided(guidedSettings, (ms) => targetValue(Math.max(0, ms - 33), guidedSettings)), true],
    ["self, motionless", () => feed(settingsOf(), posePath(Array(300).fill([0, 0]))), false],
    ["self, four full repetitions", () => feed(settingsOf(), selfPath(4)), true],
  ])("%s", (_name, make, good) => {
    const { summary, run } = make();
    const s = _name.startsWith("guided") ? guidedSettings : settingsOf();
    const score = scoreSession(session(s, summary, run.acc.distances.length));
    if (good) expect(["S", "A"]).toContain(score.grade);
    else expect(["S", "A"]).not.toContain(score.grade);
  });

  it("vertical guided: a follower scores high, a still head does not", () => {
    const follow = (ms: number) => targetValue(Math.max(0, ms - 33), verticalGuided);
    const step = 1000 / 30;
    const make = (head: (ms: number) => number) => {
      const poses = Array.from({ length: 1801 }, (_, i) => poseAt(1000 + i * step, 0, head(i * step)));
      return feed(verticalGuided, poses);
    };
    const good = make(follow);
    const still = make(() => 0);
    expect(good.summary.followingLagMs).toBe(33);
    expect(["S", "A"]).toContain(scoreSession(session(verticalGuided, good.summary, 1801)).grade);
    expect(["S", "A"]).not.toContain(scoreSession(session(verticalGuided, still.summary, 1801)).grade);
  });
});
