// The channel board's geometry and numbers, shared by the H trace, the
// figure-eight trace and axis tracking: board units are percent of the board
// element's width and height, origin top-left, y downwards, (50, 50) the
// centre. Shapes are defined around the centre and placed by a
// `ShapeTransform`. Pure; no React.
import { clamp, distanceToPolyline, distanceToSegment, mean, roundTo as roundDigits } from "../../math";
import type { AngleTriple, ComfortRange } from "../../input/types";
import type { BoardPoint } from "../../frame/boardMath";
import type { ShapeTransform } from "../../scoring/summaryTypes";

export type { BoardPoint, ShapeTransform };

export interface BoardSegment {
  start: BoardPoint;
  end: BoardPoint;
}

export type Axis = "horizontal" | "vertical";
export type EightDirection = "forward" | "reverse";
export type TrackingMode = "self" | "guided";

export const defaultShapeTransform: Readonly<ShapeTransform> = Object.freeze({ centerX: 50, centerY: 50, scale: 1 });

/** Half-width and half-height of each shape before scaling, board units. */
export const shapeExtents = Object.freeze({
  h: Object.freeze({ x: 44, y: 44 }),
  eightHorizontal: Object.freeze({ x: 44, y: 32 }),
  eightVertical: Object.freeze({ x: 32, y: 44 }),
  channelHorizontal: Object.freeze({ x: 46, y: 4 }),
  channelVertical: Object.freeze({ x: 4, y: 46 }),
});

export type HSegmentId =
  | "centerHorizontal"
  | "leftFull"
  | "rightFull"
  | "leftUpper"
  | "leftLower"
  | "rightUpper"
  | "rightLower";
export type HShapeId = "fullH" | HSegmentId;

const seg = (x1: number, y1: number, x2: number, y2: number): BoardSegment =>
  Object.freeze({ start: Object.freeze({ x: x1, y: y1 }), end: Object.freeze({ x: x2, y: y2 }) });

export const hSegments: Readonly<Record<HSegmentId, BoardSegment>> = Object.freeze({
  centerHorizontal: seg(6, 50, 94, 50),
  leftFull: seg(6, 6, 6, 94),
  rightFull: seg(94, 6, 94, 94),
  leftUpper: seg(6, 50, 6, 6),
  leftLower: seg(6, 50, 6, 94),
  rightUpper: seg(94, 50, 94, 6),
  rightLower: seg(94, 50, 94, 94),
});

/** Picker labels, in the picker's order. */
export const hShapeLabels: Readonly<Record<HShapeId, string>> = Object.freeze({
  fullH: "完整 H",
  centerHorizontal: "中央完整横线",
  leftFull: "左侧完整竖线",
  rightFull: "右侧完整竖线",
  leftUpper: "左上竖线段",
  leftLower: "左下竖线段",
  rightUpper: "右上竖线段",
  rightLower: "右下竖线段",
});

/** The lines whose channel counts for the whole H. */
export const fullHDistanceLines: readonly BoardSegment[] = Object.freeze([
  hSegments.leftFull,
  hSegments.centerHorizontal,
  hSegments.rightFull,
]);

/** The route through the whole H, from the top left to the bottom right. */
export const fullHTracePath: readonly BoardSegment[] = Object.freeze([
  hSegments.leftFull,
  seg(6, 94, 6, 50),
  hSegments.centerHorizontal,
  hSegments.rightUpper,
  hSegments.rightFull,
]);

export const figureEightLoopMs = 12000;


/** Head angles to the trace board: the edge of the comfort range reaches 6 and 94. */
export function tracePoint(angles: AngleTriple, comfortRange: ComfortRange): BoardPoint {
  const nx = angles.yaw < 0 ? angles.yaw / Math.max(5, comfortRange.yawLeft) : angles.yaw / Math.max(5, comfortRange.yawRight);
  const ny =
    angles.pitch < 0 ? angles.pitch / Math.max(5, comfortRange.pitchDown) : angles.pitch / Math.max(5, comfortRange.pitchUp);
  return { x: clamp(50 + nx * 44, 4, 96), y: clamp(50 - ny * 44, 4, 96) };
}

/** Head angles to the tracking board: the tracked axis spans ±motionRange over 4..96. */
export function axisTrackingPoint(angles: AngleTriple, axis: Axis, motionRange: number, comfortRange: ComfortRange): BoardPoint {
  const a = Math.max(5, motionRange);
  const base = tracePoint(angles, comfortRange);
  if (axis === "horizontal") return { x: clamp(50 + (angles.yaw / a) * 46, 4, 96), y: base.y };
  return { x: base.x, y: clamp(50 - (angles.pitch / a) * 46, 4, 96) };
}

export function axisValue(angles: AngleTriple, axis: Axis): number {
  return axis === "horizontal" ? angles.yaw : angles.pitch;
}

export function applyShapeTransform(point: BoardPoint, transform: ShapeTransform): BoardPoint {
  return {
    x: transform.centerX + (point.x - 50) * transform.scale,
    y: transform.centerY + (point.y - 50) * transform.scale,
  };
}

export function transformSegment(segment: BoardSegment, transform: ShapeTransform): BoardSegment {
  return { start: applyShapeTransform(segment.start, transform), end: applyShapeTransform(segment.end, transform) };
}

/** A transform whose scaled shape keeps a 3-unit margin from every board edge. */
export function clampShapeTransform(transform: ShapeTransform, extentX: number, extentY: number): ShapeTransform {
  const largest = Math.max(0.35, Math.min(1.5, 47 / extentX, 47 / extentY));
  const requested = Number.isFinite(transform.scale) ? transform.scale : 1;
  const scale = Math.max(0.35, Math.min(largest, requested));
  const hx = extentX * scale;
  const hy = extentY * scale;
  const cx = Number.isFinite(transform.centerX) ? transform.centerX : 50;
  const cy = Number.isFinite(transform.centerY) ? transform.centerY : 50;
  return { centerX: clamp(cx, 3 + hx, 97 - hx), centerY: clamp(cy, 3 + hy, 97 - hy), scale };
}

export function pointDistance(a: BoardPoint, b: BoardPoint): number {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

export function pointToSegmentDistance(point: BoardPoint, segment: BoardSegment): number {
  return distanceToSegment(point, segment.start, segment.end);
}

export { distanceToPolyline };

export function figureEightPoint(orientation: Axis, t: number): BoardPoint {
  const a = Math.sin(2 * Math.PI * t);
  const b = Math.sin(4 * Math.PI * t);
  return orientation === "horizontal" ? { x: 50 + 44 * a, y: 50 - 32 * b } : { x: 50 + 32 * b, y: 50 - 44 * a };
}

const polylines = new Map<Axis, readonly BoardPoint[]>();

/** 241 points of the curve; the first and the last coincide at the centre. */
export function figureEightPolyline(orientation: Axis): readonly BoardPoint[] {
  let points = polylines.get(orientation);
  if (!points) {
    points = Object.freeze(Array.from({ length: 241 }, (_, i) => Object.freeze(figureEightPoint(orientation, i / 240))));
    polylines.set(orientation, points);
  }
  return points;
}

export function figureEightPhase(elapsedMs: number, direction: EightDirection, loopMs = figureEightLoopMs): number {
  const length = Math.max(1, loopMs);
  const p = (Math.max(0, elapsedMs) % length) / length;
  return direction === "forward" ? p : (1 - p) % 1;
}

export function svgPathData(points: readonly BoardPoint[]): string {
  return points.map((p, i) => `${i === 0 ? "M" : "L"} ${p.x.toFixed(3)} ${p.y.toFixed(3)}`).join(" ");
}

/** The guide ball's axis value: a triangle wave from −range to +range at `speed` °/s; 0 in self mode. */
export function guidedTargetPosition(elapsedMs: number, mode: TrackingMode, range: number, speed: number): number {
  if (mode === "self") return 0;
  const r = Math.max(1, range);
  const d = ((Math.max(0, elapsedMs) / 1000) * Math.max(0, speed)) % (4 * r);
  return d <= 2 * r ? -r + d : r - (d - 2 * r);
}

export interface BoardSize {
  width: number;
  height: number;
}

/** Whether the head point lies within `radius` pixels of the ball on a measured board. */
export function isBallHit(point: BoardPoint, ball: BoardPoint, boardSize: BoardSize, radius = 28): boolean {
  if (!(boardSize.width > 0) || !(boardSize.height > 0)) return false;
  const dx = ((point.x - ball.x) * boardSize.width) / 100;
  const dy = ((point.y - ball.y) * boardSize.height) / 100;
  return Math.hypot(dx, dy) <= radius;
}

/**
 * How far `actual` trails `target`, ms: the shift (within a third of the run,
 * at most 30 samples) that best lines the two up. Positive when the actual
 * movement comes later; 0 for runs under 8 samples or of unequal length.
 */
export function estimateFollowingLag(target: readonly number[], actual: readonly number[], msPerSample: number): number {
  const n = target.length;
  if (n !== actual.length || n < 8) return 0;
  const reach = Math.min(30, Math.floor(n / 3));
  let bestShift = 0;
  let bestMean = Infinity;
  for (let s = -reach; s <= reach; s++) {
    let sum = 0;
    let count = 0;
    for (let i = Math.max(0, -s); i < n && i + s < n; i++) {
      sum += Math.abs(target[i] - actual[i + s]);
      count++;
    }
    const mean = count > 0 ? sum / count : Infinity;
    if (mean < bestMean) {
      bestMean = mean;
      bestShift = s;
    }
  }
  return Math.round(bestShift * msPerSample);
}

/** One decimal unless told otherwise, as `Math.round` rounds. */
export function roundTo(value: number, digits = 1): number {
  return roundDigits(value, digits);
}

/** The mean of a list; 0 for an empty one. */
export const meanOf = mean;

/** A task advances its clock and metrics only while this holds. */
export function isRunnable(streamReady: boolean, calibrated: boolean, paused: boolean): boolean {
  return streamReady && calibrated && !paused;
}

/** The channel width the task settings offer, in board units. */
export const channelWidthRange = Object.freeze({ min: 4, max: 16, step: 1, default: 7 });

/** Pixel thickness of a channel drawn `channelWidth` board units wide. */
export function channelStrokePx(channelWidth: number): number {
  return 4 + 1.45 * channelWidth;
}
