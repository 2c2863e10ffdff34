// Read-outs of a flight: the standings of the eight racers, the HUD snapshot
// the flight screen refreshes, the control metrics of the head samples and
// the session record written when the flight ends.
import type { ComfortRange, InputMode, PoseMapping, PoseSample } from "../../input/types";
import type { ZuzuSession } from "../../data/model";
import { minimumMotionSamples } from "../../data/motionQuality";
import { gameRecordHead, screenHeadParts, type GameRecordInputHead } from "../../data/gameRecord";
import { aircraftCollisionSpheres, routePointAt, terrainHeightAt, type FlightTerrainId } from "../world/index";
import { aircraftCatalogue, type AircraftId } from "./aircraft";
import { aiRacerPose, aiRacerRoster, aiRacerStatus, flushAiRacers } from "./aiRacers";
import { raceNavigation, readAheadCue, type RaceNavigation, type ReadAheadCue } from "./guidance";
import { airspaceStatus, finishCrashAiAdvance, finishGateCount, type AirspaceStatus, type FlightMode, type FlightState, type FlightWorld } from "./flightModel";
import {
  collisionPenaltyMs,
  gatesPerSector,
  raceLaps,
  raceTiming,
  rankRacers,
  sectorSplits,
  valleyCourseVersion,
  valleyFlightScore,
  type RaceGate,
  type SectorResult,
} from "./rules";
import { routeCheckpoints, routeHeadingAt, routeLength } from "../world/index";

export const playerRacerColour = "#f7df8b";
export const racerCount = 8;

export interface RacerStanding {
  id: string;
  name: string;
  progress: number;
  x: number;
  z: number;
  heading: number;
  player: boolean;
  color: string;
  checkpointsPassed: number;
  penaltyMs: number;
  collisions: number;
  finishedAtMs?: number;
  recovering: boolean;
  gateTimesMs: number[];
  collisionTimesMs: number[];
  rank: number;
  lap: number;
}

const lapOf = (progress: number): number => Math.min(raceLaps, Math.max(1, Math.floor(Math.max(0, progress)) + 1));

/** The player's collision times on the race clock: the k-th plus 3000 × k. */
const playerCollisionTimes = (state: FlightState): number[] => state.collisionTimesMs.map((t, k) => t + collisionPenaltyMs * k);

function playerRow(state: FlightState, name: string): Omit<RacerStanding, "rank" | "lap"> {
  const penaltyMs = collisionPenaltyMs * state.crashes;
  const row: Omit<RacerStanding, "rank" | "lap"> = {
    id: "player",
    name,
    progress: state.raceProgress,
    x: state.x,
    z: state.z,
    heading: state.heading,
    player: true,
    color: playerRacerColour,
    checkpointsPassed: state.checkpointsPassed,
    penaltyMs,
    collisions: state.crashes,
    recovering: state.crashReason !== "",
    gateTimesMs: state.gateTimes
      .filter((g) => g.passed > 0)
      .map((g) => g.atMs + collisionPenaltyMs * state.collisionTimesMs.filter((t) => t <= g.atMs).length),
    collisionTimesMs: playerCollisionTimes(state),
  };
  if (state.checkpointsPassed >= finishGateCount) row.finishedAtMs = state.elapsedMs + penaltyMs;
  return row;
}

/** The eight racers in rank order (ties share a rank, the player listed first). */
export function racerStandings(state: FlightState, playerName: string, terrain: FlightTerrainId): RacerStanding[] {
  const rows: Omit<RacerStanding, "rank" | "lap">[] = [playerRow(state, playerName)];
  for (const racer of state.ai) {
    const status = aiRacerStatus(racer);
    const roster = aiRacerRoster[racer.racerIndex]!;
    const pose = aiRacerPose(racer, terrain);
    const row: Omit<RacerStanding, "rank" | "lap"> = {
      id: roster.id,
      name: roster.name,
      progress: racer.progress,
      x: pose.x,
      z: pose.z,
      heading: pose.heading,
      player: false,
      color: roster.colourText,
      checkpointsPassed: status.checkpointsPassed,
      penaltyMs: status.penaltyMs,
      collisions: status.collisionCount,
      recovering: status.crashed,
      gateTimesMs: status.gateEvents.map((e) => e.atMs),
      collisionTimesMs: status.collisionEvents.map((e) => e.atMs),
    };
    if (status.finishedAt !== null) row.finishedAtMs = status.finishedAt;
    rows.push(row);
  }
  const ranked = rankRacers({
    playerProgress: state.raceProgress,
    playerFinishTimeMs: rows[0]!.finishedAtMs ?? null,
    aiProgress: state.ai.map((r) => r.progress),
    aiFinishTimesMs: state.ai.map((r) => r.finishedAt),
  });
  return ranked.entries.map((entry) => {
    const row = entry.player ? rows[0]! : rows[entry.aiIndex! + 1]!;
    return { ...row, rank: entry.rank, lap: lapOf(row.progress) };
  });
}

export interface FlightHudSnapshot {
  elapsedMs: number;
  distanceMeters: number;
  crashes: number;
  altitude: number;
  speedKmh: number;
  rank: number;
  lap: number;
  checkpoints: number;
  currentLapMs: number;
  bestLapMs: number | null;
  penaltyMs: number;
  raceTimeMs: number;
  gapMeters: number | null;
  navigation: RaceNavigation | null;
  score: number;
  racers: RacerStanding[];
  airspace: AirspaceStatus;
  readAhead: ReadAheadCue | null;
  lastSector: SectorResult | null;
  lastSectorAtMs: number;
}

const completedLaps = (progress: number): number => Math.min(raceLaps, Math.floor(Math.max(0, progress)));

export interface HudCourse {
  gates: readonly RaceGate[];
  routeLength: number;
}

export function flightHudSnapshot(
  state: FlightState,
  mode: FlightMode,
  terrain: FlightTerrainId,
  aircraft: AircraftId,
  playerName: string,
  course: HudCourse = { gates: routeCheckpoints(terrain), routeLength: routeLength(terrain) },
): FlightHudSnapshot {
  const race = mode === "race";
  const racers = race ? racerStandings(state, playerName, terrain) : [];
  const me = racers.find((r) => r.player);
  const rank = me?.rank ?? 1;
  const timing = raceTiming(state);
  const pose = { x: state.x, y: state.y, z: state.z, heading: state.heading, pitch: state.pitch, bank: state.bank };
  let altitude = Infinity;
  for (const s of aircraftCollisionSpheres(pose, aircraft)) altitude = Math.min(altitude, s.y - s.radius - terrainHeightAt(s.x, s.z, terrain));
  let gapMeters: number | null = null;
  if (me) {
    const ahead = racers.filter((r) => !r.player && r.rank < me.rank).at(-1);
    if (ahead) gapMeters = Math.max(0, Math.round((ahead.progress - state.raceProgress) * course.routeLength));
  }
  const gates = course.gates;
  const navigation = race
    ? raceNavigation({
        position: pose,
        heading: state.heading,
        checkpoints: gates,
        passedCheckpoints: state.checkpointsPassed,
        headingAtCheckpoint: (index: number) => routeHeadingAt(gates[index]!.progress, terrain),
        totalLaps: raceLaps,
        routePointAt: (p: number) => routePointAt(p, terrain),
      })
    : null;
  const sectors = sectorSplits(state.gateTimes, state.collisionTimesMs);
  const sectorEnd = state.gateTimes.filter((g) => g.passed > 0 && g.passed % gatesPerSector === 0).at(-1);
  return {
    elapsedMs: state.elapsedMs,
    distanceMeters: state.distanceMeters,
    crashes: state.crashes,
    altitude: Math.max(0, Math.round(altitude)),
    speedKmh: Math.round(aircraftCatalogue[aircraft].speed * 3.6),
    rank,
    lap: race ? lapOf(state.raceProgress) : 0,
    checkpoints: state.checkpointsPassed,
    currentLapMs: timing.currentLapTimeMs + timing.currentLapPenaltyMs,
    bestLapMs: timing.bestLapMs,
    penaltyMs: timing.penaltyMs,
    raceTimeMs: timing.totalTimeMs,
    gapMeters,
    navigation,
    score: valleyFlightScore({
      mode,
      rank,
      laps: completedLaps(state.raceProgress),
      checkpoints: state.checkpointsPassed,
      crashes: state.crashes,
      elapsedMs: state.elapsedMs,
      distanceMeters: state.distanceMeters,
    }),
    racers,
    airspace: airspaceStatus(pose, terrain, aircraft),
    readAhead: race ? readAheadCue(state.raceProgress, terrain, aircraft) : null,
    lastSector: sectors.at(-1) ?? null,
    lastSectorAtMs: sectorEnd ? sectorEnd.atMs : -Infinity,
  };
}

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
