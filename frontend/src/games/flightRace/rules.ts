// Race rules of the flight race: gates and their crossing, progress in laps,
// timing with collision penalties, ranking, score, sectors and the best
// earlier sectors. Pure: no state, no clock; nothing here changes its inputs.
import type { ZuzuSession } from "../../data/model";

export const collisionPenaltyMs = 3000;
export const raceTolerance = 1e-7;
/** Half-width of the corridor in which a gate is counted (unlimited in height). */
export const gateWindowMeters = 140;
/** Spacing of the path re-check along a movement that crosses a gate. */
export const gatePathCheckMeters = 25;
export const gatesPerSector = 4;
export const sectorsPerLap = 6;
export const raceLaps = 3;
/** Course tag stored with every session; sectors are compared only within one. */
export const valleyCourseVersion = "v206-terrain-detail-and-shadows";
export const aiSpeedFactors: readonly number[] = [1.012, 0.986, 0.965, 0.997, 0.95, 1.026, 0.978];

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

export interface RaceGate extends Vec3 {
  id: number;
  progress: number;
  radius: number;
}

export type RoutePointAt = (progress: number) => Vec3;

/** A count of passed gates or laps: max(0, floor(value)), non-finite as 0. */
export const sanitizeCount = (value: number): number => (Number.isFinite(value) ? Math.max(0, Math.floor(value)) : 0);
/** A gate count used as a divisor: max(1, floor(value)). */
const sanitizeDivisor = (value: number): number => (Number.isFinite(value) ? Math.max(1, Math.floor(value)) : 1);

export function nextCheckpointIndex(passed: number, gateCount = 24): number {
  return (sanitizeCount(passed) + 1) % sanitizeDivisor(gateCount);
}

export interface GatePlaneTest {
  previous: Vec3;
  current: Vec3;
  checkpoint: Vec3 & { radius: number };
  /** Route heading at the gate. */
  heading: number;
  horizontalRadius?: number;
  verticalRadius?: number;
}

/** Whether a movement passes forward through a gate's vertical plane inside its ellipse. */
export function gatePlaneCrossing(test: GatePlaneTest): { passed: boolean; frameFraction: number } {
  const { previous, current, checkpoint: gate, heading } = test;
  const horizontalRadius = test.horizontalRadius ?? gate.radius;
  const verticalRadius = test.verticalRadius ?? gate.radius;
  const nx = Math.sin(heading);
  const nz = -Math.cos(heading);
  const c = (previous.x - gate.x) * nx + (previous.z - gate.z) * nz;
  const l = (current.x - gate.x) * nx + (current.z - gate.z) * nz;
  const u = l - c;
  const forward = Number.isFinite(u) && u > raceTolerance && c <= raceTolerance && l >= -raceTolerance;
  if (!forward) return { passed: false, frameFraction: 0 };
  const frameFraction = Math.min(1, Math.max(0, -c / u));
  const px = previous.x + (current.x - previous.x) * frameFraction;
  const py = previous.y + (current.y - previous.y) * frameFraction;
  const pz = previous.z + (current.z - previous.z) * frameFraction;
  const lateral = (px - gate.x) * Math.cos(heading) + (pz - gate.z) * Math.sin(heading);
  const vertical = py - gate.y;
  const inside =
    horizontalRadius > 0 && verticalRadius > 0 && (lateral / horizontalRadius) ** 2 + (vertical / verticalRadius) ** 2 <= 1.0000001;
  return { passed: inside, frameFraction };
}

export interface GateCrossing {
  checkpointIndex: number;
  passedCheckpoints: number;
  frameFraction: number;
  completedLap: number | null;
}

export interface CrossingTest {
  previous: Vec3;
  current: Vec3;
  checkpoints: readonly RaceGate[];
  passedCheckpoints: number;
  headingAtCheckpoint: (index: number) => number;
  totalLaps?: number;
  routePointAt?: RoutePointAt;
}

/** Every gate passed, in order, by one movement. */
export function detectCheckpointCrossings(test: CrossingTest): { passedCheckpoints: number; crossings: GateCrossing[] } {
  const gates = test.checkpoints;
  const total = gates.length * sanitizeCount(test.totalLaps ?? raceLaps);
  let count = Math.min(sanitizeCount(test.passedCheckpoints), total);
  let last = -raceTolerance;
  const crossings: GateCrossing[] = [];
  const { previous, current } = test;
  const movedHorizontally = Math.hypot(current.x - previous.x, current.z - previous.z);
  while (gates.length > 0 && count < total) {
    const index = nextCheckpointIndex(count, gates.length);
    const gate = gates[index]!;
    const crossing = gatePlaneCrossing({
      previous,
      current,
      checkpoint: gate,
      heading: test.headingAtCheckpoint(index),
      horizontalRadius: gateWindowMeters,
      verticalRadius: Infinity,
    });
    if (!crossing.passed || crossing.frameFraction + raceTolerance < last) break;
    if (test.routePointAt) {
      const from = Math.max(0, last);
      const steps = Math.max(1, Math.ceil((movedHorizontally * crossing.frameFraction) / gatePathCheckMeters));
      let inside = true;
      for (let s = 0; s <= steps && inside; s += 1) {
        const f = from + ((crossing.frameFraction - from) * s) / steps;
        const point = {
          x: previous.x + (current.x - previous.x) * f,
          y: previous.y + (current.y - previous.y) * f,
          z: previous.z + (current.z - previous.z) * f,
        };
        inside = gatePathPosition(point, gates, count, test.routePointAt).distance <= gateWindowMeters;
      }
      if (!inside) break;
    }
    last = crossing.frameFraction;
    count += 1;
    crossings.push({
      checkpointIndex: index,
      passedCheckpoints: count,
      frameFraction: crossing.frameFraction,
      completedLap: count % gates.length === 0 ? count / gates.length : null,
    });
  }
  return { passedCheckpoints: count, crossings };
}

export interface GatePathPosition {
  from: RaceGate;
  to: RaceGate;
  fraction: number;
  distance: number;
  heading: number;
}

const pathPieces = 12;

/** Where a position lies on the path from the last passed gate to the next one (horizontally). */
export function gatePathPosition(position: Vec3, gates: readonly RaceGate[], passed: number, routePointAt?: RoutePointAt): GatePathPosition {
  const n = gates.length;
  const count = sanitizeCount(passed);
  const from = gates[count % n]!;
  const to = gates[nextCheckpointIndex(count, n)]!;
  const points: { x: number; z: number }[] = [from];
  if (routePointAt) for (let k = 1; k < pathPieces; k += 1) points.push(routePointAt((count + k / pathPieces) / n));
  points.push(to);
  const pieces = points.length - 1;
  let best = Infinity;
  let bestPiece = 0;
  let bestT = 0;
  for (let i = 0; i < pieces; i += 1) {
    const a = points[i]!;
    const b = points[i + 1]!;
    const dx = b.x - a.x;
    const dz = b.z - a.z;
    const lengthSquared = dx * dx + dz * dz;
    const t = lengthSquared <= raceTolerance ? 0 : Math.min(1, Math.max(0, ((position.x - a.x) * dx + (position.z - a.z) * dz) / lengthSquared));
    const distance = Math.hypot(position.x - (a.x + dx * t), position.z - (a.z + dz * t));
    if (distance < best) {
      best = distance;
      bestPiece = i;
      bestT = t;
    }
  }
  const a = points[bestPiece]!;
  const b = points[bestPiece + 1]!;
  return { from, to, fraction: (bestPiece + bestT) / pieces, distance: best, heading: Math.atan2(b.x - a.x, -(b.z - a.z)) };
}

/** Race progress in laps, 0 to the lap count; a finished racer has exactly the lap count. */
export function raceProgressLaps(
  position: Vec3,
  gates: readonly RaceGate[],
  passed: number,
  totalLaps = raceLaps,
  window = gateWindowMeters,
  routePointAt?: RoutePointAt,
): number {
  if (gates.length === 0) return 0;
  const laps = sanitizeCount(totalLaps);
  const total = gates.length * laps;
  const count = Math.min(sanitizeCount(passed), total);
  if (count === total) return laps;
  const path = gatePathPosition(position, gates, count, routePointAt);
  const f = path.distance <= window ? Math.min(path.fraction, 1 - raceTolerance) : 0;
  return (count + f) / gates.length;
}

export interface RaceTiming {
  flightTimeMs: number;
  penaltyMs: number;
  totalTimeMs: number;
  lapTimesMs: number[];
  lapPenaltyMs: number[];
  adjustedLapTimesMs: number[];
  bestLapMs: number | null;
  currentLapTimeMs: number;
  currentLapPenaltyMs: number;
}

export function raceTiming(input: {
  elapsedMs: number;
  lapCompletedAtMs: readonly number[];
  collisionTimesMs: readonly number[];
  collisionPenaltyMs?: number;
}): RaceTiming {
  const elapsed = Number.isFinite(input.elapsedMs) ? Math.max(0, input.elapsedMs) : 0;
  const penalty = Math.max(0, input.collisionPenaltyMs ?? collisionPenaltyMs);
  const collisions = input.collisionTimesMs.filter((t) => Number.isFinite(t) && t >= 0 && t <= elapsed);
  const lapTimesMs: number[] = [];
  const lapPenaltyMs: number[] = [];
  let previous: number | null = null;
  for (const completion of input.lapCompletedAtMs) {
    if (!Number.isFinite(completion) || completion > elapsed || (previous !== null && completion <= previous)) continue;
    const start = previous;
    const inLap = collisions.filter((t) => (start === null ? t >= 0 : t > start) && t <= completion).length;
    lapTimesMs.push(completion - (start ?? 0));
    lapPenaltyMs.push(penalty * inLap);
    previous = completion;
  }
  const adjustedLapTimesMs = lapTimesMs.map((t, i) => t + lapPenaltyMs[i]!);
  const penaltyMs = penalty * collisions.length;
  const last = previous;
  return {
    flightTimeMs: elapsed,
    penaltyMs,
    totalTimeMs: elapsed + penaltyMs,
    lapTimesMs,
    lapPenaltyMs,
    adjustedLapTimesMs,
    bestLapMs: adjustedLapTimesMs.length ? Math.min(...adjustedLapTimesMs) : null,
    currentLapTimeMs: elapsed - (last ?? 0),
    currentLapPenaltyMs: penalty * collisions.filter((t) => (last === null ? t >= 0 : t > last)).length,
  };
}

export interface RankEntry {
  player: boolean;
  aiIndex: number | null;
  progress: number;
  finishTimeMs: number | null;
  rank: number;
}

const finishedTime = (t: number | null | undefined): number | null => (t !== null && t !== undefined && Number.isFinite(t) && t >= 0 ? t : null);

/** Finished racers by time, then the others by progress; ties share a rank (1, 1, 3). */
export function rankRacers(input: {
  playerProgress: number;
  playerFinishTimeMs: number | null | undefined;
  aiProgress: readonly number[];
  aiFinishTimesMs?: readonly (number | null | undefined)[];
}): { playerRank: number; entries: RankEntry[] } {
  const entries: RankEntry[] = [
    { player: true, aiIndex: null, progress: input.playerProgress, finishTimeMs: finishedTime(input.playerFinishTimeMs), rank: 0 },
    ...input.aiProgress.map((progress, i) => ({
      player: false,
      aiIndex: i,
      progress,
      finishTimeMs: finishedTime(input.aiFinishTimesMs?.[i]),
      rank: 0,
    })),
  ];
  const sorted = entries
    .map((entry, order) => ({ entry, order }))
    .sort((a, b) => {
      const ta = a.entry.finishTimeMs;
      const tb = b.entry.finishTimeMs;
      if (ta !== null && tb !== null) return ta - tb || a.order - b.order;
      if (ta !== null) return -1;
      if (tb !== null) return 1;
      return b.entry.progress - a.entry.progress || a.order - b.order;
    })
    .map((s) => s.entry);
  sorted.forEach((entry, i) => {
    const before = sorted[i - 1];
    const same =
      before !== undefined &&
      ((entry.finishTimeMs !== null && before.finishTimeMs !== null && Math.abs(entry.finishTimeMs - before.finishTimeMs) < raceTolerance) ||
        (entry.finishTimeMs === null && before.finishTimeMs === null && Math.abs(entry.progress - before.progress) < raceTolerance));
    entry.rank = same ? before.rank : i + 1;
  });
  return { playerRank: sorted.find((e) => e.player)?.rank ?? 1, entries: sorted };
}

export function valleyFlightScore(input: {
  mode: string;
  rank: number;
  laps: number;
  checkpoints: number;
  crashes: number;
  elapsedMs: number;
  distanceMeters: number;
}): number {
  const seconds = Math.floor(Math.max(0, input.elapsedMs) / 1000);
  const raw =
    input.mode === "race"
      ? Math.max(0, 9 - input.rank) * 450 + input.laps * 1600 + input.checkpoints * 55 - 2 * seconds - 280 * input.crashes
      : input.laps * 1600 + input.checkpoints * 55 + 0.12 * input.distanceMeters + seconds - 280 * input.crashes;
  return Math.max(0, Math.floor(raw + 0.5));
}

export interface GateTime {
  passed: number;
  atMs: number;
}

export interface SectorResult {
  lap: number;
  sector: number;
  flightTimeMs: number;
  penaltyMs: number;
  totalTimeMs: number;
}

/** The sectors (four gates each) completed in a flight, with their penalties. */
export function sectorSplits(gateTimes: readonly GateTime[], collisionTimes: readonly number[]): SectorResult[] {
  const times = new Map<number, number>();
  for (const g of gateTimes) {
    if (Number.isInteger(g.passed) && g.passed >= 0 && Number.isFinite(g.atMs) && g.atMs >= 0) times.set(g.passed, g.atMs);
  }
  const collisions = collisionTimes.filter((t) => Number.isFinite(t));
  const results: SectorResult[] = [];
  for (const count of [...times.keys()].sort((a, b) => a - b)) {
    if (count <= 0 || count % gatesPerSector !== 0) continue;
    const start = times.get(count - gatesPerSector);
    const end = times.get(count)!;
    if (start === undefined || !(end > start)) continue;
    const first = count === gatesPerSector;
    const penaltyMs = collisionPenaltyMs * collisions.filter((t) => (first ? t >= start : t > start) && t <= end).length;
    const flightTimeMs = end - start;
    results.push({
      lap: Math.floor((count - 1) / 24) + 1,
      sector: ((count / gatesPerSector - 1) % sectorsPerLap) + 1,
      flightTimeMs,
      penaltyMs,
      totalTimeMs: flightTimeMs + penaltyMs,
    });
  }
  return results;
}

export interface SectorHistoryKey {
  participantId: string;
  inputMode: string;
  terrain: string;
  aircraft: string;
  rangePercent: number;
}

/** The participant's best earlier time of each of the six sectors on this course, aircraft and head range. */
export function bestPreviousSectors(sessions: readonly ZuzuSession[], key: SectorHistoryKey, currentSessionId: string | null | undefined): (number | null)[] {
  const best: (number | null)[] = new Array(sectorsPerLap).fill(null);
  for (const session of sessions) {
    if (session.id === currentSessionId || session.participantId !== key.participantId || session.inputMode !== key.inputMode) continue;
    if (session.kind !== "game" || session.game !== "valleyFlight3d") continue;
    const block = (session.summary as { valleyFlight?: Record<string, unknown> }).valleyFlight;
    if (!block || block.mode !== "race" || block.courseVersion !== valleyCourseVersion) continue;
    if (block.terrain !== key.terrain || block.aircraft !== key.aircraft) continue;
    if ((session.config as { motionRange?: unknown } | undefined)?.motionRange !== key.rangePercent) continue;
    const results = Array.isArray(block.sectorResults) ? (block.sectorResults as Partial<SectorResult>[]) : [];
    for (const r of results) {
      const sector = r?.sector;
      const total = r?.totalTimeMs;
      if (typeof sector !== "number" || !Number.isInteger(sector) || sector < 1 || sector > sectorsPerLap) continue;
      if (typeof total !== "number" || !Number.isFinite(total) || total <= 0) continue;
      const slot = best[sector - 1];
      if (slot === null || slot === undefined || total < slot) best[sector - 1] = total;
    }
  }
  return best;
}

/** "持平" within 10 ms, else "快 1.23 秒" / "慢 1.23 秒". */
export function sectorDeltaText(deltaMs: number): string {
  if (Math.abs(deltaMs) < 10) return "持平";
  return `${deltaMs < 0 ? "快" : "慢"} ${(Math.abs(deltaMs) / 1000).toFixed(2)} 秒`;
}

/** mm:ss.cc (centiseconds truncated; negative as 0). */
export function formatRaceTime(ms: number): string {
  const whole = Math.max(0, Math.round(Number.isFinite(ms) ? ms : 0));
  const minutes = Math.floor(whole / 60000);
  const seconds = Math.floor(whole / 1000) % 60;
  const centis = Math.floor((whole % 1000) / 10);
  return `${String(minutes).padStart(2, "0")}:${String(seconds).padStart(2, "0")}.${String(centis).padStart(2, "0")}`;
}

/** An AI racer's airspeed: the player's speed times its factor. */
export function aiRacerSpeed(speed: number, racerIndex: number): number {
  const index = Number.isFinite(racerIndex) ? Math.trunc(racerIndex) : 0;
  return Math.max(0, Number.isFinite(speed) ? speed : 0) * aiSpeedFactors[((index % 7) + 7) % 7]!;
}
