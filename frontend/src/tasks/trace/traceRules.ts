// Rules of the H trace and the figure-eight trace: settings, the per-pose
// step (channel test, exits, speeds, the H route's arming and passes, the
// figure eight's ball hits), the summaries and the records. Pure; the
// screens feed each new pose through these functions.
import type { ComfortRange, PoseSample } from "../../input/types";
import type {
  FigureEightConfig,
  FigureEightSummary,
  HTraceConfig,
  HTraceSummary,
  ShapeTransform,
} from "../../scoring/summaryTypes";
import { pointSeriesSmoothness, type SmoothnessPoint } from "../../frame/boardMath";
import {
  applyShapeTransform,
  distanceToPolyline,
  figureEightPhase,
  figureEightPoint,
  figureEightPolyline,
  fullHDistanceLines,
  fullHTracePath,
  hSegments,
  isBallHit,
  meanOf,
  pointDistance,
  pointToSegmentDistance,
  roundTo,
  tracePoint,
  transformSegment,
  type Axis,
  type BoardPoint,
  type BoardSegment,
  type BoardSize,
  type EightDirection,
  type HShapeId,
} from "../board/boardKit";

export { channelWidthRange } from "../board/boardKit";
export const hRepetitionOptions = Object.freeze([1, 2, 3, 4, 5, 6]);
export const traceTimeLimitOptions = Object.freeze([60, 90, 120, 180, 300]);
export const hTraceDefaults = Object.freeze({ segment: "fullH" as HShapeId, repetitions: 3, timeLimitSeconds: 120 });
export const figureEightDefaults = Object.freeze({ direction: "forward" as EightDirection, timeLimitSeconds: 120 });

export const notCalibratedAlert = "请先将当前舒适姿态设置为中立位。";

/** "1 分钟", "1.5 分钟", … */
export function minutesLabel(seconds: number): string {
  return `${seconds / 60} 分钟`;
}

export interface TraceAccumulator {
  samples: number;
  targetSamples: number;
  exits: number;
  wasInside: boolean;
  deviations: number[];
  speeds: number[];
  points: SmoothnessPoint[];
  previous: PoseSample | null;
}

export interface HTraceAccumulator extends TraceAccumulator {
  horizontalSpeeds: number[];
  verticalSpeeds: number[];
  armed: boolean;
}

export function createTraceAccumulator(): TraceAccumulator {
  return { samples: 0, targetSamples: 0, exits: 0, wasInside: true, deviations: [], speeds: [], points: [], previous: null };
}

export function createHTraceAccumulator(): HTraceAccumulator {
  return { ...createTraceAccumulator(), horizontalSpeeds: [], verticalSpeeds: [], armed: false };
}

/**
 * The metrics part of a pose step, common to both traces: the channel test,
 * exits, deviations and speeds. Returns whether the pose was inside.
 */
export function measureTraceStep(
  acc: TraceAccumulator,
  pose: PoseSample,
  distance: number,
  channelWidth: number,
  scale: number,
  axisSpeeds?: { horizontal: number[]; vertical: number[] },
): boolean {
  const inside = distance <= (channelWidth * scale) / 2;
  acc.samples += 1;
  acc.deviations.push(distance);
  if (inside) acc.targetSamples += 1;
  if (acc.wasInside && !inside) acc.exits += 1;
  acc.wasInside = inside;
  acc.points.push({ at: pose.timestampMs, angles: { ...pose.filteredAngles } });
  const prev = acc.previous;
  if (prev) {
    const dt = Math.max(0.01, (pose.timestampMs - prev.timestampMs) / 1000);
    const vy = Math.abs(pose.filteredAngles.yaw - prev.filteredAngles.yaw) / dt;
    const vp = Math.abs(pose.filteredAngles.pitch - prev.filteredAngles.pitch) / dt;
    acc.speeds.push(Math.hypot(vy, vp));
    if (axisSpeeds) {
      axisSpeeds.horizontal.push(vy);
      axisSpeeds.vertical.push(vp);
    }
  }
  acc.previous = pose;
  return inside;
}

// ---------------------------------------------------------------------------
// H trace

export interface HTraceSettings {
  segment: HShapeId;
  channelWidth: number;
  repetitions: number;
  timeLimitSeconds: number;
  transform: ShapeTransform;
}

export interface HTraceRun {
  acc: HTraceAccumulator;
  segmentIndex: number;
  completedRepetitions: number;
}

export function createHTraceRun(): HTraceRun {
  return { acc: createHTraceAccumulator(), segmentIndex: 0, completedRepetitions: 0 };
}

/** The lines whose channel counts, transformed. */
export function hDistanceLines(segment: HShapeId, transform: ShapeTransform): BoardSegment[] {
  const lines = segment === "fullH" ? fullHDistanceLines : [hSegments[segment]];
  return lines.map((line) => transformSegment(line, transform));
}

/** The route of a pass: forwards for even completed counts, backwards for odd ones; transformed. */
export function hRoute(segment: HShapeId, completedRepetitions: number, transform: ShapeTransform): BoardSegment[] {
  const route = segment === "fullH" ? [...fullHTracePath] : [hSegments[segment]];
  const ordered = completedRepetitions % 2 === 0 ? route : route.reverse().map((s) => ({ start: s.end, end: s.start }));
  return ordered.map((s) => transformSegment(s, transform));
}

export function hDistance(point: BoardPoint, lines: readonly BoardSegment[]): number {
  let best = Infinity;
  for (const line of lines) best = Math.min(best, pointToSegmentDistance(point, line));
  return best;
}

export interface HStepResult {
  point: BoardPoint;
  distance: number;
  inside: boolean;
}

/** One pose step of the H trace: metrics, then arming and pass progress. */
export function hTraceStep(run: HTraceRun, pose: PoseSample, settings: HTraceSettings, comfortRange: ComfortRange): HStepResult {
  const { transform } = settings;
  const point = tracePoint(pose.filteredAngles, comfortRange);
  const distance = hDistance(point, hDistanceLines(settings.segment, transform));
  const { acc } = run;
  const inside = measureTraceStep(acc, pose, distance, settings.channelWidth, transform.scale, {
    horizontal: acc.horizontalSpeeds,
    vertical: acc.verticalSpeeds,
  });
  const route = hRoute(settings.segment, run.completedRepetitions, transform);
  const index = Math.min(run.segmentIndex, route.length - 1);
  const current = route[index];
  if (pointDistance(point, current.start) <= 7 * transform.scale) acc.armed = true;
  if (acc.armed && pointDistance(point, current.end) <= 6 * transform.scale) {
    acc.armed = false;
    if (index >= route.length - 1) {
      run.segmentIndex = 0;
      run.completedRepetitions += 1;
    } else {
      run.segmentIndex = index + 1;
    }
  }
  return { point, distance, inside };
}

function traceSummaryBase(acc: TraceAccumulator, activeMs: number) {
  return {
    targetTimeRatio: acc.samples > 0 ? roundTo((acc.targetSamples / acc.samples) * 100, 1) : 0,
    boundaryExits: acc.exits,
    meanDeviation: roundTo(meanOf(acc.deviations), 2),
    completionTimeMs: Math.round(activeMs),
    meanSpeed: roundTo(meanOf(acc.speeds), 2),
    smoothness: pointSeriesSmoothness(acc.points),
  };
}

export function buildHTraceSummary(run: HTraceRun, activeMs: number): HTraceSummary {
  const { acc } = run;
  return {
    ...traceSummaryBase(acc, activeMs),
    horizontalVerticalDifference: roundTo(Math.abs(meanOf(acc.horizontalSpeeds) - meanOf(acc.verticalSpeeds)), 2),
    completedRepetitions: run.completedRepetitions,
  };
}

export function buildHTraceConfig(settings: HTraceSettings): HTraceConfig {
  return {
    segment: settings.segment,
    channelWidth: settings.channelWidth,
    repetitions: settings.repetitions,
    timeLimitSeconds: settings.timeLimitSeconds,
    transform: { ...settings.transform },
  };
}

/** Whether an H run is over: the time limit of active time, or every pass done. */
export function hTraceFinished(run: HTraceRun, activeMs: number, settings: Pick<HTraceSettings, "repetitions" | "timeLimitSeconds">): boolean {
  return activeMs >= settings.timeLimitSeconds * 1000 || run.completedRepetitions >= settings.repetitions;
}

// ---------------------------------------------------------------------------
// Figure eight

export interface FigureEightSettings {
  orientation: Axis;
  direction: EightDirection;
  channelWidth: number;
  timeLimitSeconds: number;
  transform: ShapeTransform;
}

export interface FigureEightRun {
  acc: TraceAccumulator;
  /** Pose steps with the head on the guide ball. */
  guideHits: number;
}

export function createFigureEightRun(): FigureEightRun {
  return { acc: createTraceAccumulator(), guideHits: 0 };
}

/** The curve's 241 points placed by the transform. */
export function transformedEight(orientation: Axis, transform: ShapeTransform): BoardPoint[] {
  return figureEightPolyline(orientation).map((p) => applyShapeTransform(p, transform));
}

export interface EightStepResult {
  point: BoardPoint;
  distance: number;
  inside: boolean;
  hit: boolean;
}

/** One pose step of the figure eight: metrics, then the hit on the ball's current point. */
export function figureEightStep(
  run: FigureEightRun,
  pose: PoseSample,
  settings: Pick<FigureEightSettings, "channelWidth" | "transform">,
  comfortRange: ComfortRange,
  curve: readonly BoardPoint[],
  ball: BoardPoint,
  boardSize: BoardSize,
): EightStepResult {
  const point = tracePoint(pose.filteredAngles, comfortRange);
  const hit = isBallHit(point, ball, boardSize);
  const distance = distanceToPolyline(point, curve);
  const inside = measureTraceStep(run.acc, pose, distance, settings.channelWidth, settings.transform.scale);
  if (hit) run.guideHits += 1;
  return { point, distance, inside, hit };
}

/** Completed loops of the guide ball at a frame time. */
export function completedLoops(frameMs: number, loopMs = 12000): number {
  return Math.max(0, Math.floor(frameMs / loopMs));
}

export function buildFigureEightSummary(run: FigureEightRun, activeMs: number, frameMs: number): FigureEightSummary {
  const { acc } = run;
  return {
    ...traceSummaryBase(acc, activeMs),
    completedRepetitions: completedLoops(frameMs),
    guideHitRatio: acc.samples > 0 ? roundTo((run.guideHits / acc.samples) * 100, 1) : 0,
  };
}

export function buildFigureEightConfig(settings: FigureEightSettings): FigureEightConfig {
  return {
    orientation: settings.orientation,
    direction: settings.direction,
    channelWidth: settings.channelWidth,
    repetitions: 0,
    timeLimitSeconds: settings.timeLimitSeconds,
    transform: { ...settings.transform },
  };
}

export function figureEightTitle(orientation: Axis): string {
  return orientation === "horizontal" ? "横向 8 字轨迹" : "竖向 8 字轨迹";
}

/** The guide ball's point at a frame time: on the transformed curve, starting at its centre. */
export function eightBallPoint(frameMs: number, settings: Pick<FigureEightSettings, "orientation" | "direction" | "transform">): BoardPoint {
  return applyShapeTransform(figureEightPoint(settings.orientation, figureEightPhase(frameMs, settings.direction)), settings.transform);
}
