import { beforeAll, describe, expect, it } from "vitest";
import { defaultComfortRange, defaultPoseMapping, type PoseSample } from "../../input/types";
import { routeCheckpoints, routeLength, type FlightTerrainId } from "../world/index";
import { installFlatElevation } from "../world/testing/syntheticElevation";
import { advanceAiRacers, createFlightState, crashFlight, type FlightState } from "./flightModel";
import { flightControlMetrics, saveFlightRecord, type FlightSaveSession, type ValleyFlightRecord } from "./record";
import { flightHudSnapshot, racerStandings } from "./standings";

beforeAll(() => installFlatElevation({ desert: 1500 }));

const terrain: FlightTerrainId = "desert";
const world = { obstacles: [], colliders: [] };
const course = () => ({ gates: routeCheckpoints(terrain), routeLength: routeLength(terrain) });

/** A race after `gates` gates, one every 2 s, with crashes at the given flight times. */
function scripted(gates: number, crashAt: number[] = [], elapsedMs = gates * 2000 + 500): FlightState {
  const s = createFlightState(terrain, 0, 0, "twinProp");
  s.checkpointsPassed = gates;
  for (let k = 1; k <= gates; k += 1) s.gateTimes.push({ passed: k, atMs: 2000 * k });
  s.lapCompletedAtMs = [48_000, 96_000, 144_000].filter((_, i) => (i + 1) * 24 <= gates);
  s.collisionTimesMs = [...crashAt];
  s.crashes = crashAt.length;
  s.elapsedMs = elapsedMs;
  s.raceProgress = gates >= 72 ? 3 : (gates + 0.25) / 24;
  return s;
}

const velocity = (yaw: number) => ({ angularVelocity: { yaw, pitch: 0, roll: 0 } }) as unknown as PoseSample;

function saver(flight: FlightState, mode: "race" | "free", samples: PoseSample[] = []) {
  const saved: ValleyFlightRecord[] = [];
  let state = "playing";
  const session: FlightSaveSession = {
    sessionState: () => state,
    flightStarted: () => true,
    setState: (s) => {
      state = s;
    },
    head: { inputMode: "simulation" as never, status: { deviceName: "zuzu-01" }, stopRecording: () => samples },
    participant: { id: "p-1", name: "李明" },
    profile: { productMode: "general", mapping: defaultPoseMapping, comfortRange: defaultComfortRange },
    setup: { mode, terrain, aircraft: "twinProp", rangePercent: 75 },
    course: course(),
    world,
    flight,
    countdownEndedAt: "2026-01-01T08:00:00.000Z",
    complete: (record) => saved.push(record),
    now: () => new Date("2026-01-01T08:02:00.000Z"),
    uuid: () => "uuid-1",
  };
  return { session, saved };
}

describe("racerStandings", () => {
  it("puts the player's gate and collision times on the race clock", () => {
    const s = scripted(6, [3000, 9000]);
    const me = racerStandings(s, "李明", terrain).find((r) => r.player)!;
    expect(me.penaltyMs).toBe(6000);
    expect(me.collisions).toBe(2);
    expect(me.collisionTimesMs).toEqual([3000, 12_000]);
    // gates at 2, 4, 6, 8, 10, 12 s; crash 1 at 3 s, crash 2 at 9 s
    expect(me.gateTimesMs).toEqual([2000, 7000, 9000, 11_000, 16_000, 18_000]);
    expect(me.finishedAtMs).toBeUndefined();
    expect(me.color).toBe("#f7df8b");
    expect(me.lap).toBe(1);
  });

  it("gives a finished player the flight clock plus penalties", () => {
    const s = scripted(72, [1000], 150_000);
    const me = racerStandings(s, "李明", terrain).find((r) => r.player)!;
    expect(me.finishedAtMs).toBe(153_000);
    expect(me.rank).toBe(1);
    expect(me.lap).toBe(3);
  });

  it("shares the rank of a tied AI racer and lists the player first", () => {
    const s = scripted(10);
    for (const r of s.ai) r.progress = -0.1;
    s.ai[3]!.progress = s.raceProgress;
    const rows = racerStandings(s, "李明", terrain);
    expect(rows.slice(0, 2).map((r) => [r.id, r.rank])).toEqual([
      ["player", 1],
      ["ai-4", 1],
    ]);
    expect(rows[1]!.color).toMatch(/^#[0-9a-f]{6}$/);
  });
});

describe("flightHudSnapshot", () => {
  it("reports the gap to the racer directly ahead and the last sector", () => {
    const s = scripted(9, [5000]);
    for (const r of s.ai) r.progress = -0.1;
    s.ai[0]!.progress = s.raceProgress + 0.01;
    s.ai[1]!.progress = s.raceProgress + 0.02;
    const hud = flightHudSnapshot(s, "race", terrain, "twinProp", "李明");
    expect(hud.rank).toBe(3);
    expect(hud.gapMeters).toBe(Math.round(0.01 * routeLength(terrain)));
    expect(hud.lastSector).toMatchObject({ lap: 1, sector: 2, penaltyMs: 0 });
    expect(hud.lastSectorAtMs).toBe(16_000);
    expect(hud.raceTimeMs).toBe(s.elapsedMs + 3000);
    expect(hud.speedKmh).toBe(238);
    expect(hud.navigation?.targetIndex).toBe(10);
  });

  it("has no racers, rank 1 and lap 0 in free flight", () => {
    const s = createFlightState(terrain);
    const hud = flightHudSnapshot(s, "free", terrain, "twinProp", "李明");
    expect([hud.rank, hud.lap, hud.racers, hud.navigation, hud.gapMeters, hud.lastSectorAtMs]).toEqual([1, 0, [], null, null, -Infinity]);
  });
});

describe("flightControlMetrics", () => {
  it.each([
    ["no samples", [], { meanControlSpeed: 0, smoothness: 0, motionDataQuality: "insufficient" }],
    ["three speeds", [10, 20, 30].map(velocity), { meanControlSpeed: 0, smoothness: 0, motionDataQuality: "insufficient" }],
    ["four speeds", [10, 20, 10, 20].map(velocity), { meanControlSpeed: 15, smoothness: 100 - 3.8, motionDataQuality: "available" }],
    [
      "samples without a rate are skipped",
      [velocity(10), {} as PoseSample, velocity(10), velocity(10), velocity(10)],
      { meanControlSpeed: 10, smoothness: 100, motionDataQuality: "available" },
    ],
  ])("%s", (_, samples, expected) => {
    const m = flightControlMetrics(samples);
    expect(m.motionDataQuality).toBe(expected.motionDataQuality);
    expect(m.meanControlSpeed).toBeCloseTo(expected.meanControlSpeed, 9);
    expect(m.smoothness).toBeCloseTo(expected.smoothness, 9);
  });

  it("prefers the head-frame rate", () => {
    const sample = { angularVelocity: { yaw: 100, pitch: 0, roll: 0 }, headAngularVelocity: { yaw: 3, pitch: 4, roll: 0 } } as PoseSample;
    expect(flightControlMetrics([sample, sample, sample, sample]).meanControlSpeed).toBe(5);
  });
});

describe("saveFlightRecord", () => {
  it("saves a race ended after 30 gates as manual, after the AI have flown the same race time", () => {
    const s = scripted(30, [5000], 19_995);
    advanceAiRacers(s, "twinProp", terrain, routeLength(terrain), 22_995, 0, world);
    const samples = [1, 2, 3, 4, 5].map(velocity);
    const { session, saved } = saver(s, "race", samples);
    const record = saveFlightRecord(session)!;
    expect(saved).toEqual([record]);
    expect(s.ai[0]!.simulatedThroughMs).toBe(22_995);
    const vf = record.summary.valleyFlight;
    expect(vf).toMatchObject({ mode: "race", endedBy: "manual", laps: 1, crashes: 1, penaltyMs: 3000, raceTimeMs: 22_995 });
    expect(vf.lapTimesMs).toEqual([]);
    expect(vf.sectorResults!.map((r) => [r.lap, r.sector, r.totalTimeMs])).toEqual([
      [1, 1, 11_000],
      [1, 2, 8000],
      [1, 3, 8000],
      [1, 4, 8000],
      [1, 5, 8000],
      [1, 6, 8000],
      [2, 1, 8000],
    ]);
    expect(vf.racers).toHaveLength(8);
    expect(vf.rank).toBe(vf.racers!.find((r) => r.player)!.rank);
    expect(Object.keys(vf.racers![0]!)).toEqual(expect.arrayContaining(["id", "name", "player", "rank", "checkpointsPassed", "collisions", "penaltyMs"]));
    expect(record.summary).toMatchObject({ successes: 30, misses: 1, motionDataQuality: "available" });
    expect(record.summary.completionRate).toBeCloseTo(((30.25 / 24) / 3) * 100, 9);
    expect(record.config).toEqual({
      difficulty: 2,
      motionRange: 75,
      timeLimitSeconds: 0,
      maximumSpeed: 66 * 3.6,
      flightMode: "race",
      flightTerrain: "desert",
      flightAircraft: "twinProp",
      raceLaps: 3,
      racerCount: 8,
    });
    expect(record).toMatchObject({
      id: "uuid-1",
      participantId: "p-1",
      startedAt: "2026-01-01T08:00:00.000Z",
      endedAt: "2026-01-01T08:02:00.000Z",
      durationSeconds: 20,
      protocolVersion: "velmora-v1",
      sampleCount: 5,
      deviceName: "zuzu-01",
      kind: "game",
      game: "valleyFlight3d",
    });
  });

  it("does nothing a second time, nor before the flight started", () => {
    const { session, saved } = saver(scripted(2), "race");
    expect(saveFlightRecord(session)).not.toBeNull();
    expect(saveFlightRecord(session)).toBeNull();
    expect(saved).toHaveLength(1);
    const early = saver(scripted(0), "race");
    early.session.flightStarted = () => false;
    expect(saveFlightRecord(early.session)).toBeNull();
  });

  it("saved during a crash stop, counts the crash's 3000 ms and lets the AI fly the rest of it", () => {
    const s = scripted(4, [], 10_000);
    advanceAiRacers(s, "twinProp", terrain, routeLength(terrain), 10_000, 0, world);
    crashFlight(s, "terrain", 50_000);
    advanceAiRacers(s, "twinProp", terrain, routeLength(terrain), 1000, 10_000, world);
    s.crashAiAdvancedMs = 1000;
    const { session } = saver(s, "race");
    const record = saveFlightRecord(session)!;
    expect(s.crashAiAdvancedMs).toBe(3000);
    expect(s.ai[0]!.simulatedThroughMs).toBe(13_000);
    expect(record.summary.valleyFlight.raceTimeMs).toBe(13_000);
    expect(record.summary.valleyFlight.racers!.find((r) => r.player)!.penaltyMs).toBe(3000);
  });

  it("saves a free flight without race fields and with too few samples marked insufficient", () => {
    const s = createFlightState(terrain);
    s.elapsedMs = 42_400;
    s.distanceMeters = 2798.4;
    const { session } = saver(s, "free", [velocity(5)]);
    const record = saveFlightRecord(session)!;
    const vf = record.summary.valleyFlight;
    expect(record.summary).toMatchObject({ successes: 0, completionRate: 100, smoothness: 0, motionDataQuality: "insufficient" });
    expect(vf).toMatchObject({ rank: 1, laps: 0, raceTimeMs: 42_400, penaltyMs: 0, distanceMeters: 2798, endedBy: "manual" });
    expect(vf).not.toHaveProperty("sectorResults");
    expect(vf).not.toHaveProperty("racers");
    expect(record.config).not.toHaveProperty("raceLaps");
    expect(record.config).not.toHaveProperty("racerCount");
    expect(record.durationSeconds).toBe(42);
  });
});
