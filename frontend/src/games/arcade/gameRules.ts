// The arcade games' shared rules: levels, the mapping of head angles to board
// points, the eight directions, the motion summary over recorded segments and
// the clock text. The air-combat game uses the board mapping and the segment
// summary too, so their behaviour is fixed here for both.
//
// Plain functions: no React, no DOM. Board points are percent of the board,
// x to the right and y downwards, centre (50, 50).
import type { AngleTriple, ComfortRange, PoseSample } from "../../input/types";
import { pointSeriesSmoothness, type BoardPoint } from "../../frame/boardMath";
import { performanceLevel, type DifficultyProgression } from "../../scoring/motionMetrics";
import { usableMotionSample, type MotionSummary } from "../../frame/motionSummary";
import { clamp } from "../../math";

export type { BoardPoint };

/** A random source in [0, 1): `Math.random` unless a test or a seed gives one. */
export type RandomFn = () => number;

// ---------------------------------------------------------------------------
// Levels

/** One level more for every 20 s of active play, within 1 to 3. */
export function timeBasedLevel(startLevel: number, elapsedMs: number): number {
  return clamp(startLevel + Math.floor(Math.max(0, elapsedMs) / 20000), 1, 3);
}

/** The level of a framed round under its progression rule (absent means `time`). */
export function arcadeLevel(
  difficulty: number,
  progression: DifficultyProgression | undefined,
  elapsedMs: number,
  outcomes: readonly boolean[],
): number {
  if (progression === "fixed") return clamp(difficulty, 1, 3);
  if (progression === "performance") return performanceLevel(difficulty, outcomes);
  return timeBasedLevel(difficulty, elapsedMs);
}

// ---------------------------------------------------------------------------
// Board mapping

/** An angle on one board axis: the reach (a share of the comfort side) moves 38 points off centre; stops at 8 and 92. */
export function boardAxisPosition(angle: number, negativeSide: number, positiveSide: number, rangePercent: number): number {
  const share = clamp(rangePercent, 40, 100) / 100;
  const reach = Math.max(5, (angle < 0 ? negativeSide : positiveSide) * share);
  return clamp(50 + (angle / reach) * 38, 8, 92);
}

/** Head right moves the point right, head up moves it up. */
export function poseToBoardPoint(
  angles: Pick<AngleTriple, "yaw" | "pitch">,
  comfortRange: ComfortRange,
  rangePercent: number,
): BoardPoint {
  return {
    x: boardAxisPosition(angles.yaw, comfortRange.yawLeft, comfortRange.yawRight, rangePercent),
    y: 100 - boardAxisPosition(angles.pitch, comfortRange.pitchDown, comfortRange.pitchUp, rangePercent),
  };
}

// ---------------------------------------------------------------------------
// Directions

export const arcadeDirections = Object.freeze([
  "left",
  "right",
  "up",
  "down",
  "upLeft",
  "upRight",
  "downLeft",
  "downRight",
] as const);

export type ArcadeDirection = (typeof arcadeDirections)[number];

export const arcadeDirectionLabels: Readonly<Record<ArcadeDirection, string>> = Object.freeze({
  left: "左",
  right: "右",
  up: "上",
  down: "下",
  upLeft: "左上",
  upRight: "右上",
  downLeft: "左下",
  downRight: "右下",
});

/** A Fisher–Yates shuffle of a copy of the eight directions. */
export function shuffledDirections(random: RandomFn = Math.random): ArcadeDirection[] {
  const list: ArcadeDirection[] = [...arcadeDirections];
  for (let i = list.length - 1; i >= 1; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    const t = list[i]!;
    list[i] = list[j]!;
    list[j] = t;
  }
  return list;
}

const spawnBase: Readonly<Record<ArcadeDirection, BoardPoint>> = Object.freeze({
  left: { x: 20, y: 50 },
  right: { x: 80, y: 50 },
  up: { x: 50, y: 20 },
  down: { x: 50, y: 80 },
  upLeft: { x: 25, y: 25 },
  upRight: { x: 75, y: 25 },
  downLeft: { x: 25, y: 75 },
  downRight: { x: 75, y: 75 },
});

/** The base point of a direction with up to 4 points of jitter on each free coordinate. */
export function directionSpawnPoint(direction: ArcadeDirection, random: RandomFn = Math.random): BoardPoint {
  const base = spawnBase[direction];
  const jitter = () => (random() - 0.5) * 8;
  switch (direction) {
    case "left":
    case "right":
      return { x: base.x, y: base.y + jitter() };
    case "up":
    case "down":
      return { x: base.x + jitter(), y: base.y };
    default: {
      const x = base.x + jitter();
      return { x, y: base.y + jitter() };
    }
  }
}

export function isDirectionReached(direction: ArcadeDirection, point: BoardPoint, threshold = 24): boolean {
  const t = threshold;
  const L = point.x <= 50 - t;
  const R = point.x >= 50 + t;
  const U = point.y <= 50 - t;
  const D = point.y >= 50 + t;
  const midX = Math.abs(point.x - 50) < t;
  const midY = Math.abs(point.y - 50) < t;
  switch (direction) {
    case "left":
      return L && midY;
    case "right":
      return R && midY;
    case "up":
      return U && midX;
    case "down":
      return D && midX;
    case "upLeft":
      return L && U;
    case "upRight":
      return R && U;
    case "downLeft":
      return L && D;
    case "downRight":
      return R && D;
  }
}

// ---------------------------------------------------------------------------
// Motion over recorded segments

type SegmentSample = Pick<PoseSample, "valid" | "timestampMs" | "filteredAngles">;

/**
 * Speed and smoothness over segments (pauses are never bridged), weighted by
 * each segment's kept samples; segments under 4 kept samples or without a
 * positive duration count for nothing.
 */
export function summarizeMotionSegments(segments: readonly (readonly SegmentSample[])[]): MotionSummary {
  let weight = 0;
  let speedSum = 0;
  let smoothSum = 0;
  for (const segment of segments) {
    const kept = segment.filter(usableMotionSample);
    if (kept.length < 4) continue;
    const durationMs = kept[kept.length - 1]!.timestampMs - kept[0]!.timestampMs;
    if (!(durationMs > 0)) continue;
    let path = 0;
    for (let i = 1; i < kept.length; i += 1) {
      const a = kept[i - 1]!.filteredAngles;
      const b = kept[i]!.filteredAngles;
      path += Math.hypot(b.yaw - a.yaw, b.pitch - a.pitch);
    }
    const speed = path / (durationMs / 1000);
    const smooth = pointSeriesSmoothness(kept.map((s) => ({ at: s.timestampMs, angles: s.filteredAngles })));
    weight += kept.length;
    speedSum += speed * kept.length;
    smoothSum += smooth * kept.length;
  }
  if (weight === 0) return { meanControlSpeed: 0, smoothness: 0, motionDataQuality: "insufficient" };
  return {
    meanControlSpeed: Math.round((speedSum / weight) * 100) / 100,
    smoothness: smoothSum / weight,
    motionDataQuality: "available",
  };
}

// ---------------------------------------------------------------------------
// Clock text

/** Minutes and two-digit seconds: 65 000 ms read "1:05". */
export function formatGameClock(ms: number): string {
  const s = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export * from "./bird/rules";
export * from "./paddle/rules";
