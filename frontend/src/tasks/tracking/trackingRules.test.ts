import { describe, expect, it } from "vitest";
import { createActiveTime } from "../../frame/sessionClock";
import { defaultComfortRange, type PoseSample } from "../../input/types";
import { scoreSession } from "../../scoring/scoreModel";
import { buildTaskSession } from "../board/taskSession";
import { posePath, poseAt, testInput, testProfile } from "../board/testing";
import {
  buildTrackingConfig,
  buildTrackingSummary,
  createTrackingRun,
  defaultTrackingSettings,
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

  it.each<[string, number[], number[], number[], number]>([
    // [case, pose times, active clock at each step, pitch of each pose, outside ms]
    ["pose times that run on through a pause count no pause", [1000, 1100, 31_100, 31_200], [0, 100, 200, 300], [5, 5, 5, 5], 300],
    // the resume came at 1190 of pose time: the pose times would count 213
    ["a pose after a resume stamped inside the pause counts the active time", [1000, 1100, 1180, 1213], [0, 100, 120, 130], [5, 5, 5, 5], 130],
    ["a long stretch without poses counts at most 250 ms", [1000, 1100, 2100, 2200], [0, 100, 1100, 1200], [5, 5, 5, 5], 450],
    ["pose times that start again from 0 (a new stream) count the active time", [5000, 5100, 200, 300], [0, 100, 200, 300], [5, 5, 5, 5], 300],
    ["a step inside counts nothing outside", [1000, 1100, 1200, 1300], [0, 100, 200, 300], [5, 5, 0, 5], 200],
    ["the first step counts nothing, even late on the active clock", [5000], [180], [5], 0],
  ])("%s", (_name, at, frames, pitches, outside) => {
    const s = settingsOf();
    const run = createTrackingRun();
    at.forEach((t, i) =>
      trackingStep(run, poseAt(t, 0, pitches[i]!), s, defaultComfortRange, { target: 0, frameMs: frames[i]!, ball: { x: 50, y: 50 }, boardSize: board }),
    );
    expect(run.acc.outOfBoundsMs).toBe(outside);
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

describe("time outside across pauses and lost signals, on the page's clock", () => {
  type Stretch = { ms: number; state: "running" | "paused" | "lost" };
  const frameMs = 1000 / 60;
  const readingMs = 33;
  /** The longest a run waits for a new pose: one reading, and the frame that shows it. */
  const sampleMs = readingMs + frameMs;

  /** 600 ms running, the pause cycles (40 ms each way), the lost signals (700 ms, then 300 running), 600 ms running. */
  function stretches(pauses: number, lost: number): Stretch[] {
    const out: Stretch[] = [{ ms: 600, state: "running" }];
    for (let k = 0; k < pauses; k++) out.push({ ms: 40, state: "paused" }, { ms: 40, state: "running" });
    for (let k = 0; k < lost; k++) out.push({ ms: 700, state: "lost" }, { ms: 300, state: "running" });
    out.push({ ms: 600, state: "running" });
    return out;
  }

  /**
   * Plays a run with the channel moved 30 units down, so the head on the
   * centre line is beside it all along. Frames (60 a second) read the run's
   * active clock and show the newest head reading (one every 33 ms, stamped
   * with its page time); a new pose takes a step while the run is running.
   * Each change of state takes a reading of the clock under the old state, as
   * the screen's clock does. The screen takes no pose while paused, so the
   * first step after a resume may carry a reading stamped inside the pause; a
   * lost signal makes no readings. The run ends at the first step after the
   * last stretch, as a finished repetition does. Returns the record and the
   * true active time.
   */
  function playRun(plan: readonly Stretch[]) {
    const settings = settingsOf({ repetitions: 1, motionRange: 8, transform: { centerX: 50, centerY: 80, scale: 1 } });
    const run = createTrackingRun();
    const clock = createActiveTime();
    const t0 = 1000.4;
    let index = 0;
    let stretchStart = t0;
    let boundary = t0 + plan[0]!.ms;
    let trueActiveMs = 0;
    let nextFrame = t0 + 7.1;
    let nextReading = t0 + 3;
    let nextTick = t0 + 21;
    // the reading shown as the run starts was seen before it
    let newest: PoseSample = poseAt(t0 - 30, 0);
    let seen = newest;
    clock.read(t0, false);
    for (;;) {
      const running = (plan[index]?.state ?? "running") === "running";
      const t = Math.min(boundary, nextFrame, nextReading, nextTick);
      if (t === boundary) {
        clock.read(t, running);
        if (running) trueActiveMs += t - stretchStart;
        stretchStart = t;
        index += 1;
        boundary = index < plan.length ? t + plan[index]!.ms : Infinity;
      } else if (t === nextReading) {
        if (plan[index]?.state !== "lost") newest = poseAt(t, 0);
        nextReading += readingMs;
      } else if (t === nextTick) {
        clock.read(t, running);
        nextTick += 50;
      } else {
        const activeMs = clock.read(t, running);
        nextFrame += frameMs;
        if (!running || newest === seen) continue;
        seen = newest;
        trackingStep(run, newest, settings, defaultComfortRange, { target: 0, frameMs: activeMs, ball: { x: 50, y: 50 }, boardSize: board });
        if (index < plan.length) continue;
        return { summary: buildTrackingSummary(run, clock.read(t, true), settings), trueActiveMs: trueActiveMs + t - stretchStart };
      }
    }
  }

  it.each([
    // [pause cycles, lost signals]
    [0, 0],
    [1, 0],
    [3, 0],
    [60, 0],
    [120, 0],
    [0, 1],
    [0, 3],
    [120, 3],
  ])("%i pause cycles and %i lost signals: outside at most the active time, both within a sample of the truth", (pauses, lost) => {
    const { summary, trueActiveMs } = playRun(stretches(pauses, lost));
    const activeMs = summary.activeTimeMs ?? NaN;
    expect(summary.outOfBoundsTimeMs).toBeLessThanOrEqual(activeMs);
    expect(Math.abs(activeMs - trueActiveMs)).toBeLessThanOrEqual(sampleMs);
    // outside all along: only the time to the first step is missing
    expect(trueActiveMs - summary.outOfBoundsTimeMs).toBeGreaterThanOrEqual(0);
    expect(trueActiveMs - summary.outOfBoundsTimeMs).toBeLessThanOrEqual(sampleMs);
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
