// @vitest-environment node
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { ComfortRange, PoseMapping } from "./model";
import { defaultComfortRange, defaultPoseMapping, type InputMode } from "../input/types";
import { createAirCombatState } from "../games/airCombat/combat";
import { buildAirCombatSession, createSampleLog, takeSample } from "../games/airCombat/record";
import { createAlpineSkiRuntime, createAlpineSkiTally } from "../games/alpineSki/rules";
import { buildAlpineSkiSession, defaultAlpineSkiChoices } from "../games/alpineSki/record";
import { buildArcadeSession, fullScreenSummary } from "../games/arcade/record";
import { createDepthRollingRun, depthRollingLevels } from "../games/depthRolling/rules";
import { buildDepthRollingSession } from "../games/depthRolling/record";
import { createFlightState } from "../games/flightRace/flightModel";
import { buildFlightRecord } from "../games/flightRace/record";
import { buildCoasterRecord, freshRunState } from "../games/rollerCoaster/record";
import { buildTargetGuardSession } from "../games/targetGuard/record";
import { newTargetGuardRun } from "../games/targetGuard/rules";
import { defaultRacerSetup } from "../games/trafficRacer/coaching";
import { RacerController } from "../games/trafficRacer/controller";
import { installFlatElevation } from "../games/world/testing/syntheticElevation";

beforeAll(() => installFlatElevation({ desert: 1500 }));
afterEach(() => {
  vi.useRealTimers();
});

/** What every game's record is built from, in the head's terms. */
interface Head {
  id: string;
  participantId: string;
  /** The game's own "not started" value when the case is about a missing start. */
  startedAt: string | null;
  endedAt: string;
  activeMs: number;
  inputMode: InputMode;
  productMode: "general";
  sampleCount: number;
  deviceName: string | null;
  mapping: PoseMapping;
  comfortRange: ComfortRange;
}

const motion = { meanControlSpeed: 3.2, smoothness: 88.1, motionDataQuality: "available" as const };
const profileOf = (h: Head) => ({ productMode: h.productMode, mapping: h.mapping, comfortRange: h.comfortRange });
const inputOf = (h: Head) => ({ inputMode: h.inputMode, status: { connected: true, deviceName: h.deviceName } });

type Build = (h: Head) => Record<string, unknown>;

const builders: Record<string, Build> = {
  arcade: (h) =>
    buildArcadeSession({
      id: h.id,
      participant: { id: h.participantId },
      profile: profileOf(h),
      input: inputOf(h),
      startedAt: h.startedAt!,
      endedAt: h.endedAt,
      activeMs: h.activeMs,
      sampleCount: h.sampleCount,
      game: "birdCanyon",
      config: { difficulty: 1 },
      summary: fullScreenSummary({ score: 1, successes: 1, misses: 0 }, motion),
    }),
  targetGuard: (h) => {
    const run = newTargetGuardRun({ mode: "horizontal", strategy: "headOnly", horizontal: 30, vertical: 15 });
    run.activeMs = h.activeMs;
    return buildTargetGuardSession({
      id: h.id,
      participant: { id: h.participantId } as never,
      profile: profileOf(h) as never,
      input: inputOf(h),
      startedAt: h.startedAt!,
      endedAt: h.endedAt,
      sampleCount: h.sampleCount,
      run,
      motion,
    });
  },
  alpineSki: (h) => {
    const runtime = createAlpineSkiRuntime();
    runtime.elapsedMs = h.activeMs;
    return buildAlpineSkiSession({
      id: h.id,
      participant: { id: h.participantId } as never,
      profile: profileOf(h) as never,
      input: inputOf(h),
      choices: defaultAlpineSkiChoices,
      runtime,
      tally: createAlpineSkiTally(),
      startedAt: h.startedAt!,
      endedAt: h.endedAt,
      sampleCount: h.sampleCount,
      motion,
    });
  },
  depthRolling: (h) => {
    const level = depthRollingLevels()[0]!;
    const run = createDepthRollingRun({ level, comfortRange: h.comfortRange, settings: {} });
    run.stats.activeElapsedMs = h.activeMs;
    return buildDepthRollingSession({
      ...h,
      settings: run.settings,
      ballSkin: "brass",
      state: run.state,
      level,
      ballZ: run.ball.z,
      stats: run.stats,
      motion,
    });
  },
  rollerCoaster: (h) => {
    const run = freshRunState();
    run.elapsedMs = h.activeMs;
    return buildCoasterRecord({ ...h, samples: Array.from({ length: h.sampleCount }, () => ({})) as never, mode: "sightseeing", run, motion });
  },
  airCombat: (h) => {
    const state = createAirCombatState(() => 0.5);
    state.elapsedMs = h.activeMs;
    const log = createSampleLog();
    for (let i = 0; i < h.sampleCount; i++) {
      const angles = { yaw: i, pitch: 0, roll: 0 };
      takeSample(log, 100 * i, { timestampMs: 100 * i, valid: true, angles, filteredAngles: angles } as never);
    }
    return buildAirCombatSession({ ...h, startedAt: h.startedAt!, motionRange: 80, maximumSpeed: 620, endedBy: "manual", state, log }).session;
  },
  valleyFlight: (h) => {
    const state = createFlightState("desert", 0, 0, "twinProp");
    state.elapsedMs = h.activeMs;
    return buildFlightRecord({
      ...h,
      startedAt: h.startedAt!,
      playerName: "李明",
      mode: "free",
      terrain: "desert",
      aircraft: "twinProp",
      rangePercent: 75,
      state,
      samples: Array.from({ length: h.sampleCount }, () => ({})) as never,
    });
  },
  trafficRacer: (h) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(h.endedAt));
    const racer = new RacerController({
      participant: { id: h.participantId },
      profile: profileOf(h),
      input: () => inputOf(h) as never,
      setup: { ...defaultRacerSetup },
      now: () => 0,
      complete: () => undefined,
      back: () => undefined,
      randomId: () => h.id,
    });
    racer.startTime = h.startedAt!;
    racer.state.elapsedMs = h.activeMs;
    return racer.buildRecord("manual", h.sampleCount) as Record<string, unknown>;
  },
};

const mapping: PoseMapping = { ...defaultPoseMapping };
const comfortRange: ComfortRange = { ...defaultComfortRange, yawLeft: 42 };
const played: Head = {
  id: "s1",
  participantId: "p1",
  startedAt: "2026-01-01T10:00:00.000Z",
  endedAt: "2026-01-01T10:05:00.000Z",
  activeMs: 61_499,
  inputMode: "simulation",
  productMode: "general",
  sampleCount: 12,
  deviceName: "头部传感器",
  mapping,
  comfortRange,
};

/** The head as it was stored before it had one builder: the order and the values. */
const storedHead = {
  id: "s1",
  participantId: "p1",
  startedAt: "2026-01-01T10:00:00.000Z",
  endedAt: "2026-01-01T10:05:00.000Z",
  durationSeconds: 61,
  protocolVersion: "velmora-v1",
  inputMode: "simulation",
  productMode: "general",
  sampleCount: 12,
  deviceName: "头部传感器",
  mapping: { ...defaultPoseMapping },
  comfortRange: { ...defaultComfortRange, yawLeft: 42 },
  kind: "game",
};

// Per game: its id and protocol, what follows the head, and its "not started" value (none: the start is stored as given).
const games: [string, { game: string; protocolVersion?: string; next: string; notStarted?: string | null }][] = [
  ["arcade", { game: "birdCanyon", next: "config" }],
  ["targetGuard", { game: "targetGuard", protocolVersion: "head-thorax-coordination-v3", next: "config", notStarted: "" }],
  ["alpineSki", { game: "alpineSki3d", protocolVersion: "alpine-ski-head-thorax-v5", next: "config", notStarted: "" }],
  ["depthRolling", { game: "depthRolling3d", next: "gameVersion", notStarted: null }],
  ["rollerCoaster", { game: "rollerCoasterTreasure3d", next: "config", notStarted: null }],
  ["airCombat", { game: "airCombatSurvival", next: "config" }],
  ["valleyFlight", { game: "valleyFlight3d", next: "config" }],
  ["trafficRacer", { game: "trafficRacer3d", next: "config", notStarted: "" }],
];

describe("the head of a game's record", () => {
  it.each(games)("%s: keys in their stored order, values as stored, the profile copied", (name, g) => {
    const record = builders[name]!(played);
    const expected = { ...storedHead, protocolVersion: g.protocolVersion ?? storedHead.protocolVersion, game: g.game };
    expect(Object.entries(record).slice(0, 14)).toEqual(Object.entries(expected));
    expect(Object.keys(record)[14]).toBe(g.next);
    expect(record.mapping).not.toBe(mapping);
    expect(record.comfortRange).not.toBe(comfortRange);
  });

  it.each(games)("%s: a moment's play is one second; no device name is null; a missing start is the end", (name, g) => {
    const startedAt = g.notStarted === undefined ? played.startedAt : g.notStarted;
    const record = builders[name]!({ ...played, startedAt, activeMs: 300, deviceName: null });
    expect(record).toMatchObject({
      startedAt: g.notStarted === undefined ? played.startedAt : played.endedAt,
      durationSeconds: 1,
      deviceName: null,
    });
  });
});
