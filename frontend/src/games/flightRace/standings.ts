// Read-outs of a flight: the standings of the eight racers and the HUD
// snapshot the flight screen refreshes (the record is in record.ts).
import { aircraftCollisionSpheres, routePointAt, terrainHeightAt, type FlightTerrainId } from "../world/index";
import { aircraftCatalogue, type AircraftId } from "./aircraft";
import { aiRacerPose, aiRacerRoster, aiRacerStatus } from "./aiRacers";
import { raceNavigation, readAheadCue, type RaceNavigation, type ReadAheadCue } from "./guidance";
import { airspaceStatus, finishGateCount, type AirspaceStatus, type FlightMode, type FlightState } from "./flightModel";
import {
  collisionPenaltyMs,
  gatesPerSector,
  raceLaps,
  raceTiming,
  rankRacers,
  sectorSplits,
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

export const completedLaps = (progress: number): number => Math.min(raceLaps, Math.floor(Math.max(0, progress)));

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
