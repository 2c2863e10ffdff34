import { describe, expect, it } from "vitest";
import {
  challengeProgress,
  coachingFeedback,
  defaultRacerSetup,
  findPreviousComparableRecord,
  mergeRacerSetup,
  pushRecentEvent,
  racerComparisonKey,
  racerMotionDataQuality,
  setupFromRecord,
  trafficRacerScore,
  yawMotionMetrics,
  type RacerEvent,
  type RacerRecordLike,
} from "./coaching";

describe("setup", () => {
  const roadAt150 = mergeRacerSetup(defaultRacerSetup, { speedLimitKph: 150 });
  it.each([
    ["a new vehicle without a limit takes its top speed", { vehicle: "underbone" as const }, 105],
    ["a limit above the new vehicle's top is clamped", { vehicle: "underbone" as const, speedLimitKph: 150 }, 105],
    ["a limit below 40 is raised to 40", { speedLimitKph: 20 }, 40],
    ["the same vehicle keeps its limit", { challenge: "precision" as const }, 150],
  ])("%s", (_case, changes, limit) => {
    expect(mergeRacerSetup(roadAt150, changes).speedLimitKph).toBe(limit);
  });

  it.each([
    ["a complete record", {
      trafficRacerVehicle: "supersport", trafficRacerSpeedLimitKph: 180, trafficRacerDensity: "busy", motionRange: 90,
      trafficRacerVisualMotion: "standard", trafficRacerCameraMode: "cockpit", trafficRacerChallenge: "checkpoint",
      trafficRacerMusicVolume: 0.5, trafficRacerEffectsVolume: 0.1, trafficRacerShowMirrors: false, trafficRacerControlGuide: true,
    }, {
      vehicle: "supersport", speedLimitKph: 180, trafficDifficulty: "busy", rangePercent: 90, visualMotion: "standard", cameraMode: "cockpit",
      challenge: "checkpoint", musicVolume: 0.5, effectsVolume: 0.1, showMirrors: false, controlGuide: true,
    }],
    ["an empty record", {}, { ...defaultRacerSetup, trafficDifficulty: "standard" }],
    ["foreign values everywhere", {
      trafficRacerVehicle: "hoverboard", trafficRacerSpeedLimitKph: "fast", trafficRacerDensity: "gridlock", motionRange: Number.NaN,
      trafficRacerVisualMotion: "wild", trafficRacerCameraMode: "drone", trafficRacerChallenge: "race",
      trafficRacerMusicVolume: null, trafficRacerEffectsVolume: "loud", trafficRacerShowMirrors: "yes", trafficRacerControlGuide: 1,
    }, { ...defaultRacerSetup, trafficDifficulty: "standard" }],
    ["out-of-range values are brought in", {
      trafficRacerVehicle: "underbone", trafficRacerSpeedLimitKph: 400, motionRange: 37, trafficRacerCameraMode: "low",
      trafficRacerMusicVolume: 3, trafficRacerEffectsVolume: -1,
    }, { ...defaultRacerSetup, vehicle: "underbone", speedLimitKph: 105, trafficDifficulty: "standard", rangePercent: 45, musicVolume: 1, effectsVolume: 0 }],
    ["a range between steps snaps to the nearest 5", { motionRange: 82 }, { ...defaultRacerSetup, trafficDifficulty: "standard", rangePercent: 80 }],
  ])("replays %s", (_case, config, expected) => {
    expect(setupFromRecord({ config })).toEqual(expected);
  });

  it("replays a record without a config", () => {
    expect(setupFromRecord(null).vehicle).toBe("roadRacer");
  });
});

describe("progress and score", () => {
  it.each([
    ["checkpoint", 2500, 0, { current: 2000, target: 2000, complete: true }],
    ["precision", 100, 7, { current: 5, target: 5, complete: true }],
    ["precision", 100, 4.9, { current: 4, target: 5, complete: false }],
    ["free", 900, 3, { current: 900, target: 0, complete: false }],
  ])("%s at %s m with %s near misses", (challenge, distanceMeters, nearMisses, expected) => {
    expect(challengeProgress({ challenge, distanceMeters, nearMisses })).toEqual(expected);
  });

  it.each([
    [{ distanceMeters: 1500, overtakes: 6, nearMisses: 2, crashes: 1, difficulty: 1.4 }, 2528],
    [{ distanceMeters: 100, overtakes: 0, nearMisses: 0, crashes: 5, difficulty: 1 }, 0],
  ])("score of %o is %s", (ride, score) => {
    expect(trafficRacerScore(ride)).toBe(score);
  });
});

describe("yaw motion metrics", () => {
  const s = (t: number, yaw: number, valid = true) => ({ timestampMs: t, valid, filteredAngles: { yaw, pitch: 0, roll: 0 } });

  it.each([
    ["steady pairs", [[s(0, 0), s(100, 1), s(200, 3), s(300, 6)]], { sampleCount: 4, pairCount: 3, yawRangeDegrees: 6, meanControlSpeed: 20, smoothness: 100 - 0.22 * 10 }],
    ["samples 0.3 s apart form no pair", [[s(0, 0), s(300, 5)]], { sampleCount: 2, pairCount: 0, yawRangeDegrees: 0, meanControlSpeed: 0, smoothness: 0 }],
    ["an invalid sample breaks the run", [[s(0, 0), s(100, 4), s(150, 30, false), s(200, -4), s(300, -6)]], { sampleCount: 4, pairCount: 2, yawRangeDegrees: 4, meanControlSpeed: 30, smoothness: 0 }],
    ["a repeated timestamp is ignored", [[s(0, 0), s(100, 2), s(100, 50), s(200, 4)]], { sampleCount: 3, pairCount: 2, yawRangeDegrees: 4, meanControlSpeed: 20, smoothness: 100 }],
    ["no pair spans two segments", [[s(0, 0), s(100, 1)], [s(150, 10), s(250, 11)]], { sampleCount: 4, pairCount: 2, yawRangeDegrees: 1, meanControlSpeed: 10, smoothness: 0 }],
  ])("%s", (_case, segments, expected) => {
    const m = yawMotionMetrics(segments);
    expect(m.sampleCount).toBe(expected.sampleCount);
    expect(m.pairCount).toBe(expected.pairCount);
    expect(m.yawRangeDegrees).toBeCloseTo(expected.yawRangeDegrees, 9);
    expect(m.meanControlSpeed).toBeCloseTo(expected.meanControlSpeed, 9);
    expect(m.smoothness).toBeCloseTo(expected.smoothness, 9);
  });

  it.each([
    ["three samples", [[s(0, 0), s(100, 1), s(200, 3)]], "insufficient"],
    ["four samples without a speed change (pairs broken)", [[s(0, 0), s(300, 1), s(600, 2), s(900, 3)]], "insufficient"],
    ["four samples with speed changes", [[s(0, 0), s(100, 1), s(200, 3), s(300, 6)]], "available"],
  ])("motion data quality with %s is %s", (_case, segments, quality) => {
    expect(racerMotionDataQuality(segments)).toBe(quality);
  });
});

describe("comparison", () => {
  it("keys the default setup as the rules say", () => {
    expect(racerComparisonKey(defaultRacerSetup, "traffic-racer-v3", "device", { yawLeft: 30, yawRight: 30 })).toBe(
      '["traffic-racer-v3","device","roadRacer",210,"relaxed",75,30,30,"free","chase","low",true,false]',
    );
  });

  const ride = (id: string, startedAt: string, patch: Record<string, unknown> = {}, block: Record<string, unknown> = {}): RacerRecordLike => ({
    id,
    participantId: "p1",
    inputMode: "device",
    kind: "game",
    game: "trafficRacer3d",
    startedAt,
    ...patch,
    summary: { trafficRacer: { comparisonKey: "K", effectiveDrivingSeconds: 60, ...block } },
  });
  const now = ride("now", "2026-05-02T10:00:00.000Z");

  it.each([
    ["of two earlier comparable rides the later wins", [ride("a", "2026-05-01T10:00:00.000Z"), ride("b", "2026-05-01T12:00:00.000Z")], "b"],
    ["a ride never driven is never chosen", [ride("a", "2026-05-01T10:00:00.000Z"), ride("b", "2026-05-01T12:00:00.000Z", {}, { effectiveDrivingSeconds: 0 })], "a"],
    ["later rides, other keys, inputs, participants and games do not count", [
      ride("late", "2026-05-03T10:00:00.000Z"),
      ride("key", "2026-05-01T10:00:00.000Z", {}, { comparisonKey: "other" }),
      ride("input", "2026-05-01T10:00:00.000Z", { inputMode: "simulation" }),
      ride("person", "2026-05-01T10:00:00.000Z", { participantId: "p2" }),
      ride("game", "2026-05-01T10:00:00.000Z", { game: "valleyFlight3d" }),
      ride("now", "2026-05-01T10:00:00.000Z"),
    ], null],
  ])("%s", (_case, sessions, expected) => {
    expect(findPreviousComparableRecord(now, sessions)?.id ?? null).toBe(expected);
  });

  it("a ride whose camera was switched has no key and finds nothing", () => {
    const switched = { ...now, summary: { trafficRacer: { effectiveDrivingSeconds: 60 } } };
    expect(findPreviousComparableRecord(switched, [ride("a", "2026-05-01T10:00:00.000Z")])).toBeNull();
  });

  it("keeps the newest 48 recent events", () => {
    const events: RacerEvent[] = [];
    for (let i = 0; i < 50; i++) pushRecentEvent(events, { kind: "nearMiss", elapsedMs: i, distanceMeters: i, speedKph: 100, clearanceMeters: 0.5 });
    expect(events).toHaveLength(48);
    expect(events[0].elapsedMs).toBe(2);
  });
});

describe("coaching feedback", () => {
  it.each([
    ["mostly traffic crashes", { crashes: 3, collisionBreakdown: { leftBarrier: 1, rightBarrier: 0, traffic: 2 } },
      { observation: "3 次碰撞中，2 次与车辆碰撞。", next: "下一局先观察转向灯和车距，提前选择有空隙的车道。" }],
    ["a tie between the barriers names the left one", { crashes: 2, collisionBreakdown: { leftBarrier: 1, rightBarrier: 1, traffic: 0 } },
      { observation: "2 次碰撞中，1 次撞左侧护栏。", next: "下一局靠近左侧护栏前，提早减小转头角度。" }],
    ["right barrier", { crashes: 1, collisionBreakdown: { leftBarrier: 0, rightBarrier: 1, traffic: 0 } },
      { observation: "1 次碰撞中，1 次撞右侧护栏。", next: "下一局靠近右侧护栏前，提早减小转头角度。" }],
    ["guide cycles", { crashes: 0, controlGuide: { cycles: 2 } },
      { observation: "本局完成 2 组左右回中。", next: "下一局继续按提示小幅转头、回中；车流靠近时优先观察道路。" }],
    ["a clean run", { crashes: 0, longestCleanDistanceMeters: 1234.6, nearMisses: 3 },
      { observation: "本局连续 1235 m 无碰撞，完成 3 次惊险超车。", next: "下一局可以保持相同设置，比较每公里的碰撞和精准超车次数。" }],
    ["crashes with an all-zero breakdown and no guide", { crashes: 2, collisionBreakdown: { leftBarrier: 0, rightBarrier: 0, traffic: 0 } }, null],
    ["a short clean run", { crashes: 0, longestCleanDistanceMeters: 80 }, null],
  ])("%s", (_case, summary, expected) => {
    expect(coachingFeedback(summary)).toEqual(expected);
  });
});
