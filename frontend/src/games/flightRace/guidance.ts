// Course guidance of the flight race: the navigation record toward the next
// gate (with wrong-way, missed-gate and off-route flags), the read-ahead cue
// for the next seconds of the course, and the per-terrain course analysis
// of the race brief. Pure functions of the course and the racer's place.
import { frac } from "../world/scalar";
import { naturalCaveFrame, routeHeadingAt, routeLength, routePointAt, type FlightTerrainId } from "../world/index";
import { aircraftCatalogue, type AircraftId } from "./aircraft";
import { gatePathPosition, gateWindowMeters, nextCheckpointIndex, raceLaps, sanitizeCount, type RaceGate, type RoutePointAt, type Vec3 } from "./rules";

/** An angle wrapped into −π..π. */
export const wrapAngle = (a: number): number => Math.atan2(Math.sin(a), Math.cos(a));

/** The number shown for a gate index: 1..23, and 24 for the start and finish gate (index 0). */
export const gateNumber = (index: number, gateCount = 24): number => (index === 0 ? gateCount : index);

export type AltitudeCue = "level" | "climb" | "descend";

export interface RaceNavigation {
  targetIndex: number;
  targetNumber: number;
  distanceMeters: number;
  verticalDifferenceMeters: number;
  horizontalAngleRadians: number;
  altitudeCue: AltitudeCue;
  wrongWay: boolean;
  missedCheckpoint: boolean;
  offRoute: boolean;
  corridorDistanceMeters: number;
  finished: boolean;
}

export function raceNavigation(input: {
  position: Vec3;
  heading: number;
  checkpoints: readonly RaceGate[];
  passedCheckpoints: number;
  totalLaps?: number;
  corridorHalfWidth?: number;
  headingAtCheckpoint?: (index: number) => number;
  routePointAt?: RoutePointAt;
}): RaceNavigation | null {
  const gates = input.checkpoints;
  if (gates.length === 0) return null;
  const n = gates.length;
  const count = sanitizeCount(input.passedCheckpoints);
  const targetIndex = nextCheckpointIndex(count, n);
  const gate = gates[targetIndex]!;
  const path = gatePathPosition(input.position, gates, count, input.routePointAt);
  const aim = input.routePointAt ? input.routePointAt((count + Math.min(1, path.fraction + 0.3)) / n) : gate;
  const dx = aim.x - input.position.x;
  const dy = aim.y - input.position.y;
  const dz = aim.z - input.position.z;
  const gateHeading = input.headingAtCheckpoint ? input.headingAtCheckpoint(targetIndex) : path.heading;
  const beyond = (input.position.x - gate.x) * Math.sin(gateHeading) - (input.position.z - gate.z) * Math.cos(gateHeading);
  const finished = count >= n * sanitizeCount(input.totalLaps ?? raceLaps);
  return {
    targetIndex,
    targetNumber: gateNumber(targetIndex, n),
    distanceMeters: Math.hypot(dx, dy, dz),
    verticalDifferenceMeters: dy,
    horizontalAngleRadians: wrapAngle(Math.atan2(dx, -dz) - input.heading),
    altitudeCue: Math.abs(dy) <= 6 ? "level" : dy > 0 ? "climb" : "descend",
    wrongWay: !finished && Math.cos(input.heading - path.heading) < -0.35,
    missedCheckpoint: !finished && beyond > Math.max(4, gate.radius * 0.25),
    offRoute: !finished && path.distance > (input.corridorHalfWidth ?? gateWindowMeters),
    corridorDistanceMeters: path.distance,
    finished,
  };
}

export interface CoursePassage {
  progress: number;
  length: number;
  label: string;
  instruction: string;
}

const caveLabels: Readonly<Record<Exclude<FlightTerrainId, "factory">, string>> = { alpine: "山体洞口", coastal: "海蚀洞", desert: "岩壁通道" };

/** The passages of a course: the natural cave, or the power station's two halls. */
export function coursePassages(terrain: FlightTerrainId): CoursePassage[] {
  if (terrain === "factory") {
    return [
      { progress: 0.118, length: 390, label: "汽轮机大厅", instruction: "穿楼前对正入口" },
      { progress: 0.87, length: 220, label: "机器大厅", instruction: "穿楼前对正入口" },
    ];
  }
  const cave = naturalCaveFrame(terrain);
  return [{ progress: cave.progress, length: cave.length, label: caveLabels[terrain], instruction: "进洞前对正入口" }];
}

const lengths = new Map<FlightTerrainId, number>();
/** The route length, taken once per terrain. */
export function courseLength(terrain: FlightTerrainId): number {
  let length = lengths.get(terrain);
  if (length === undefined) {
    length = routeLength(terrain);
    lengths.set(terrain, length);
  }
  return length;
}

export type ReadAheadKind = "passage" | "linked-turns" | "turn" | "altitude";

export interface ReadAheadCue {
  label: string;
  secondsAhead: number;
  kind: ReadAheadKind;
}

const turnText = (direction: number) => (direction > 0 ? "右弯" : "左弯");

/** What the next seconds of the course hold for a racer at a race progress (laps). */
export function readAheadCue(progress: number, terrain: FlightTerrainId, aircraftId: AircraftId): ReadAheadCue | null {
  const L = courseLength(terrain);
  const v = aircraftCatalogue[aircraftId].speed;
  const p = frac(progress);
  const climb = routePointAt(p + (6 * v) / L, terrain).y - routePointAt(p, terrain).y;
  const turns: { direction: number; second: number }[] = [];
  let previousHeading = routeHeadingAt(p, terrain);
  for (let n = 0; n < 12; n += 1) {
    const heading = routeHeadingAt(p + ((n + 1) * v) / L, terrain);
    const turn = wrapAngle(heading - previousHeading);
    previousHeading = heading;
    const direction = Math.abs(turn) > 0.042 ? Math.sign(turn) : 0;
    if (direction !== 0 && direction !== turns[turns.length - 1]?.direction) turns.push({ direction, second: n });
  }
  let passage: { passage: CoursePassage; inside: boolean; entrance: number } | null = null;
  for (const candidate of coursePassages(terrain)) {
    const d = (frac(candidate.progress - p + 0.5) - 0.5) * L;
    const entrance = d - candidate.length / 2;
    const inside = Math.abs(d) < candidate.length / 2;
    if (inside || (entrance >= 0 && entrance <= 6 * v)) {
      passage = { passage: candidate, inside, entrance };
      break;
    }
  }
  const firstAt = turns.findIndex((t) => t.second <= 5);
  const first = firstAt >= 0 ? turns[firstAt]! : null;
  const linked = first !== null && turns.slice(firstAt + 1).some((t) => t.direction === -first.direction);
  const turnLabel = first ? turnText(first.direction) + (linked ? ` → ${turnText(-first.direction)}` : "") : "";
  let label: string;
  if (passage) {
    label = (passage.inside ? "穿越中 · 对准出口" : passage.passage.instruction) + (turnLabel ? ` · ${turnLabel}` : "");
  } else {
    const altitude = climb >= 8 ? "航线爬升" : climb <= -8 ? "航线下降" : "";
    label = [turnLabel, altitude].filter((t) => t !== "").join(" · ");
  }
  if (label === "") return null;
  return {
    label,
    secondsAhead: passage ? Math.max(0, Math.round(passage.entrance / v)) : first ? first.second : 6,
    kind: passage ? "passage" : linked ? "linked-turns" : first ? "turn" : "altitude",
  };
}

export interface CourseHighlight {
  sector: number;
  progress: number;
  label: string;
  detail: string;
}

export interface CourseAnalysis {
  lengthKm: number;
  level: string;
  reasons: string[];
  highlights: CourseHighlight[];
}

const analyses = new Map<FlightTerrainId, CourseAnalysis>();

/** The race brief of a course: its length, character and three highlight sectors (computed once per terrain). */
export function analyseCourse(terrain: FlightTerrainId): CourseAnalysis {
  const cached = analyses.get(terrain);
  if (cached) return cached;
  const L = courseLength(terrain);
  const passages = coursePassages(terrain);
  let totalGain = 0;
  let linkedCount = 0;
  const sectors = Array.from({ length: 6 }, (_, n) => {
    let left = 0;
    let right = 0;
    let gain = 0;
    let loss = 0;
    let sharpest = 0;
    let sharpestProgress = (n + 0.5) / 6;
    for (let k = 0; k < 40; k += 1) {
      const a = (n + k / 40) / 6;
      const b = a + 1 / 240;
      const turn = wrapAngle(routeHeadingAt(b, terrain) - routeHeadingAt(a, terrain));
      left += Math.max(0, -turn);
      right += Math.max(0, turn);
      if (Math.abs(turn) > sharpest) {
        sharpest = Math.abs(turn);
        sharpestProgress = a;
      }
      const dy = routePointAt(b, terrain).y - routePointAt(a, terrain).y;
      if (dy > 0) gain += dy;
      else loss -= dy;
    }
    totalGain += gain;
    const linked = left > 0.3 && right > 0.3;
    if (linked) linkedCount += 1;
    const passage = passages.find((p) => Math.floor(p.progress * 6) === n);
    const label = passage
      ? passage.label
      : linked
        ? "连续反向弯"
        : gain > 25 && gain > loss
          ? "弯道爬升"
          : left > right
            ? "左弯组合"
            : "右弯组合";
    const detail = passage
      ? `${Math.round(passage.length)} m 通道 · 提前对线`
      : (linked ? "左右连续转向" : "提前准备转向") + (gain >= 15 ? ` · 累计爬升 ${Math.round(gain)} m` : "");
    return {
      sector: n + 1,
      progress: passage ? passage.progress : sharpestProgress,
      label,
      detail,
      score: (passage ? 5 : 0) + (linked ? 2 : 0) + 12 * sharpest + gain / 60,
    };
  });
  const highlights = sectors
    .map((s, order) => ({ s, order }))
    .sort((a, b) => b.s.score - a.s.score || a.order - b.order)
    .slice(0, 3)
    .map(({ s }) => s)
    .sort((a, b) => a.progress - b.progress)
    .map(({ sector, progress, label, detail }) => ({ sector, progress, label, detail }));
  const analysis: CourseAnalysis = {
    lengthKm: L / 1000,
    level: terrain === "factory" ? "穿楼对线" : linkedCount >= 3 ? "连续弯道" : "转向与高度",
    reasons: [`每圈 ${(L / 1000).toFixed(1)} km`, `${linkedCount} 段含反向弯`, `累计爬升 ${Math.round(totalGain)} m`],
    highlights,
  };
  analyses.set(terrain, analysis);
  return analysis;
}
