// The session record written when a flight ends: the control metrics of
// the head samples, the flight's summary block and its configuration.
import type { ComfortRange, InputMode, PoseMapping, PoseSample } from "../../input/types";
import type { ZuzuSession } from "../../data/model";
import { minimumMotionSamples } from "../../data/motionQuality";
import { gameRecordHead, screenHeadParts, type GameRecordInputHead } from "../../data/gameRecord";
import { type FlightTerrainId } from "../world/index";
import { aircraftCatalogue, type AircraftId } from "./aircraft";
import { flushAiRacers } from "./aiRacers";
import { finishCrashAiAdvance, finishGateCount, type FlightMode, type FlightState, type FlightWorld } from "./flightModel";
import { raceLaps, raceTiming, sectorSplits, valleyCourseVersion, valleyFlightScore, type SectorResult } from "./rules";
import { completedLaps, racerCount, racerStandings, type HudCourse } from "./standings";

export interface FlightControlMetrics {
  meanControlSpeed: number;
  smoothness: number;
  motionDataQuality: "available" | "insufficient";
}

/** Head speed (yaw and pitch rate, °/s) over the samples that carry an angular velocity. */
export function flightControlMetrics(samples: readonly Pick<PoseSample, "headAngularVelocity" | "angularVelocity">[]): FlightControlMetrics {
  const speeds: number[] = [];
  for (const s of samples) {
    const v = s.headAngularVelocity ?? s.angularVelocity;
    if (!v) continue;
    const speed = Math.hypot(v.yaw, v.pitch);
    if (Number.isFinite(speed)) speeds.push(speed);
  }
  if (speeds.length < minimumMotionSamples) return { meanControlSpeed: 0, smoothness: 0, motionDataQuality: "insufficient" };
  const mean = speeds.reduce((a, b) => a + b, 0) / speeds.length;
  let change = 0;
  for (let i = 1; i < speeds.length; i += 1) change += Math.abs(speeds[i]! - speeds[i - 1]!);
  const smoothness = Math.min(100, Math.max(0, 100 - 0.38 * (change / (speeds.length - 1))));
  return { meanControlSpeed: mean, smoothness, motionDataQuality: "available" };
}

export interface ValleyFlightRacerSummary {
  id: string;
  name: string;
  player: boolean;
  rank: number;
  checkpointsPassed: number;
  collisions: number;
  penaltyMs: number;
  finishedAtMs?: number;
  gateTimesMs: number[];
  collisionTimesMs: number[];
}

/** The game's own block of its records (`summary.valleyFlight`). */
export interface ValleyFlightSummary {
  mode: FlightMode;
  terrain: FlightTerrainId;
  aircraft: AircraftId;
  rank: number;
  laps: number;
  crashes: number;
  distanceMeters: number;
  endedBy: "finished" | "manual";
  lapTimesMs: number[];
  penaltyMs: number;
  raceTimeMs: number;
  courseVersion: string;
  sectorResults?: SectorResult[];
  racers?: ValleyFlightRacerSummary[];
}

export interface ValleyFlightRecordSummary {
  score: number;
  successes: number;
  misses: number;
  completionRate: number;
  meanControlSpeed: number;
  smoothness: number;
  motionDataQuality: "available" | "insufficient";
  valleyFlight: ValleyFlightSummary;
}

export interface ValleyFlightConfig {
  difficulty: number;
  motionRange: number;
  timeLimitSeconds: number;
  maximumSpeed: number;
  flightMode: FlightMode;
  flightTerrain: FlightTerrainId;
  flightAircraft: AircraftId;
  raceLaps?: number;
  racerCount?: number;
}

export type ValleyFlightRecord = ZuzuSession<ValleyFlightRecordSummary, ValleyFlightConfig>;

export interface FlightRecordInput extends GameRecordInputHead {
  playerName: string;
  startedAt: string;
  mode: FlightMode;
  terrain: FlightTerrainId;
  aircraft: AircraftId;
  rangePercent: number;
  state: FlightState;
  samples: readonly PoseSample[];
}

/** The session record of a finished flight (the AI racers already flown to the player's race time). */
export function buildFlightRecord(input: FlightRecordInput): ValleyFlightRecord {
  const { state, mode } = input;
  const race = mode === "race";
  const spec = aircraftCatalogue[input.aircraft];
  const timing = raceTiming(state);
  const standings = race ? racerStandings(state, input.playerName, input.terrain) : [];
  const rank = race ? (standings.find((r) => r.player)?.rank ?? 1) : 1;
  const laps = race ? completedLaps(state.raceProgress) : 0;
  const metrics = flightControlMetrics(input.samples);
  const config: ValleyFlightConfig = {
    difficulty: spec.difficulty,
    motionRange: input.rangePercent,
    timeLimitSeconds: 0,
    maximumSpeed: spec.speed * 3.6,
    flightMode: mode,
    flightTerrain: input.terrain,
    flightAircraft: input.aircraft,
  };
  if (race) {
    config.raceLaps = raceLaps;
    config.racerCount = racerCount;
  }
  const valleyFlight: ValleyFlightSummary = {
    mode,
    terrain: input.terrain,
    aircraft: input.aircraft,
    rank,
    laps,
    crashes: state.crashes,
    distanceMeters: Math.round(state.distanceMeters),
    endedBy: race && state.checkpointsPassed >= finishGateCount ? "finished" : "manual",
    lapTimesMs: timing.adjustedLapTimesMs,
    penaltyMs: race ? timing.penaltyMs : 0,
    raceTimeMs: race ? timing.totalTimeMs : state.elapsedMs,
    courseVersion: valleyCourseVersion,
  };
  if (race) {
    valleyFlight.sectorResults = sectorSplits(state.gateTimes, state.collisionTimesMs);
    valleyFlight.racers = standings.map((r) => {
      const row: ValleyFlightRacerSummary = {
        id: r.id,
        name: r.name,
        player: r.player,
        rank: r.rank,
        checkpointsPassed: r.checkpointsPassed,
        collisions: r.collisions,
        penaltyMs: r.penaltyMs,
        gateTimesMs: r.gateTimesMs,
        collisionTimesMs: r.collisionTimesMs,
      };
      if (r.finishedAtMs !== undefined) row.finishedAtMs = r.finishedAtMs;
      return row;
    });
  }
  return {
    ...gameRecordHead({ ...input, activeMs: state.elapsedMs, sampleCount: input.samples.length, game: "valleyFlight3d" }),
    config,
    summary: {
      score: valleyFlightScore({
        mode,
        rank,
        laps,
        checkpoints: race ? state.checkpointsPassed : 0,
        crashes: state.crashes,
        elapsedMs: state.elapsedMs,
        distanceMeters: state.distanceMeters,
      }),
      successes: race ? state.checkpointsPassed : 0,
      misses: state.crashes,
      completionRate: race ? Math.min(100, (state.raceProgress / raceLaps) * 100) : 100,
      meanControlSpeed: metrics.meanControlSpeed,
      smoothness: metrics.smoothness,
      motionDataQuality: metrics.motionDataQuality,
      valleyFlight,
    },
  };
}

/** What saving reads of and does to the flight session. */
export interface FlightSaveSession {
  sessionState(): string;
  /** True once the countdown has ended. */
  flightStarted(): boolean;
  setState(state: "idle"): void;
  resetAltitudeWarning?(): void;
  head: { inputMode: InputMode; status: { deviceName?: string | null }; stopRecording(): PoseSample[] };
  participant: { id: string; name: string };
  profile: { productMode: string; mapping: PoseMapping; comfortRange: ComfortRange };
  setup: { mode: FlightMode; terrain: FlightTerrainId; aircraft: AircraftId; rangePercent: number };
  course: HudCourse;
  world: FlightWorld;
  flight: FlightState;
  /** ISO time at which the countdown ended, or null. */
  countdownEndedAt: string | null;
  complete(record: ValleyFlightRecord, samples: PoseSample[]): void;
  now?(): Date;
  uuid?(): string;
}

/** Ends the flight and hands its record to the shell; does nothing before the flight started or a second time. */
export function saveFlightRecord(session: FlightSaveSession): ValleyFlightRecord | null {
  if (session.sessionState() === "idle" || !session.flightStarted()) return null;
  session.resetAltitudeWarning?.();
  session.setState("idle");
  const samples = session.head.stopRecording();
  const { flight, setup } = session;
  if (setup.mode === "race") {
    if (flight.crashReason !== "") finishCrashAiAdvance(flight, { ...setup, routeLength: session.course.routeLength, world: session.world });
    const timing = raceTiming(flight);
    flight.ai = flushAiRacers(flight.ai, {
      terrain: setup.terrain,
      playerAircraft: setup.aircraft,
      clockEndMs: timing.totalTimeMs,
      routeLength: session.course.routeLength,
      player: { progress: flight.raceProgress, x: flight.x, y: flight.y, z: flight.z },
      obstacles: session.world.obstacles,
      colliders: session.world.colliders,
      totalLaps: raceLaps,
    });
  }
  const endedAt = (session.now?.() ?? new Date()).toISOString();
  const record = buildFlightRecord({
    ...screenHeadParts({ participant: session.participant, profile: session.profile, input: session.head }),
    id: session.uuid?.() ?? crypto.randomUUID(),
    playerName: session.participant.name,
    startedAt: session.countdownEndedAt ?? endedAt,
    endedAt,
    mode: setup.mode,
    terrain: setup.terrain,
    aircraft: setup.aircraft,
    rangePercent: setup.rangePercent,
    state: flight,
    samples,
  });
  session.complete(record, samples);
  return record;
}
