// Rules of axis tracking: settings, the target's motion along the channel,
// the per-pose step (distance to the line or to the guide ball, time outside
// the channel, self-mode repetitions, guided-mode pairs for the lag), the
// finish rule, the summary and the record. Pure; the screen feeds each new
// pose through these functions.
import type { ComfortRange, PoseSample } from "../../input/types";
import type { AxisTrackingConfig, AxisTrackingSummary, ShapeTransform } from "../../scoring/summaryTypes";
import {
  applyShapeTransform,
  axisTrackingPoint,
  axisValue,
  distanceToPolyline,
  estimateFollowingLag,
  guidedTargetPosition,
  isBallHit,
  meanOf,
  pointDistance,
  roundTo,
  type Axis,
  type BoardPoint,
  type BoardSize,
  type TrackingMode,
} from "../board/boardKit";

export const trackingRepetitionOptions = Object.freeze([1, 2, 3, 4, 5, 6, 8, 10]);
export const trackingTimeLimitOptions = Object.freeze([30, 60, 90, 120, 180]);
export const targetSpeedRange = Object.freeze({ min: 3, max: 16, step: 1, default: 8 });

export function motionRangeLimits(axis: Axis) {
  return axis === "horizontal" ? { min: 8, max: 40, default: 25 } : { min: 8, max: 30, default: 18 };
}

export interface TrackingSettings {
  axis: Axis;
  mode: TrackingMode;
  channelWidth: number;
  motionRange: number;
  targetSpeed: number;
  repetitions: number;
  timeLimitSeconds: number;
  showTrail: boolean;
  transform: ShapeTransform;
}

export function defaultTrackingSettings(axis: Axis): TrackingSettings {
  return {
    axis,
    mode: "self",
    channelWidth: 7,
    motionRange: motionRangeLimits(axis).default,
    targetSpeed: targetSpeedRange.default,
    repetitions: 4,
    timeLimitSeconds: 90,
    showTrail: true,
    transform: { centerX: 50, centerY: 50, scale: 1 },
  };
}

export function trackingTitle(axis: Axis): string {
  return axis === "horizontal" ? "横向追踪" : "竖向追踪";
}

export function trackingRunningTitle(axis: Axis, mode: TrackingMode): string {
  return `${trackingTitle(axis)} · ${mode === "guided" ? "引导模式" : "自主模式"}`;
}

export const trailLength = 43;

export interface TrackingAccumulator {
  distances: number[];
  target: number[];
  actual: number[];
  outOfBoundsMs: number;
  /** The previous step's frame time F (the run's active clock), null before the first step. */
  lastFrameMs: number | null;
}

export interface TrackingRun {
  acc: TrackingAccumulator;
  direction: "negative" | "positive";
  completedRepetitions: number;
  trail: BoardPoint[];
  hit: boolean;
}

export function createTrackingRun(): TrackingRun {
  return {
    acc: { distances: [], target: [], actual: [], outOfBoundsMs: 0, lastFrameMs: null },
    direction: "negative",
    completedRepetitions: 0,
    trail: [],
    hit: false,
  };
}

/** The target's axis value at a frame time: the triangle wave in guided mode, 0 in self mode. */
export function targetValue(frameMs: number, settings: Pick<TrackingSettings, "mode" | "motionRange" | "targetSpeed">): number {
  return guidedTargetPosition(frameMs, settings.mode, settings.motionRange, settings.targetSpeed);
}

/** The transformed board point of a target value. */
export function targetPoint(value: number, settings: Pick<TrackingSettings, "axis" | "motionRange" | "transform">): BoardPoint {
  const r = Math.max(1, settings.motionRange);
  const n = Math.min(1, Math.max(-1, value / r));
  const raw = settings.axis === "horizontal" ? { x: 50 + n * 46, y: 50 } : { x: 50, y: 50 - n * 46 };
  return applyShapeTransform(raw, settings.transform);
}

/** The channel's centre line, transformed. */
export function channelLine(settings: Pick<TrackingSettings, "axis" | "transform">): BoardPoint[] {
  const ends =
    settings.axis === "horizontal"
      ? [{ x: 4, y: 50 }, { x: 96, y: 50 }]
      : [{ x: 50, y: 4 }, { x: 50, y: 96 }];
  return ends.map((p) => applyShapeTransform(p, settings.transform));
}

export interface TrackingStepInput {
  /** T(F) as of the last frame. */
  target: number;
  /** The frame time F as of the last frame, ms. */
  frameMs: number;
  /** The guide ball's last drawn point (guided mode). */
  ball: BoardPoint;
  /** The measured size of the ball's track. */
  boardSize: BoardSize;
}

/** The most time one step counts, ms. */
const maxStepMs = 250;

/**
 * One pose step. Returns the head point (untransformed). The time it counts
 * (outside the channel or not) is the active time since the previous step,
 * from `frame.frameMs`; the first step of a run counts none.
 */
export function trackingStep(
  run: TrackingRun,
  pose: PoseSample,
  settings: TrackingSettings,
  comfortRange: ComfortRange,
  frame: TrackingStepInput,
): BoardPoint {
  const { acc } = run;
  const r = settings.motionRange;
  const v = axisValue(pose.filteredAngles, settings.axis);
  const h = axisTrackingPoint(pose.filteredAngles, settings.axis, r, comfortRange);
  // A step counts the active time since the previous step, on the clock the
  // record's active time comes from: pose times run on through a pause or a
  // lost signal, and a pose shown after a pause may be stamped inside it, so
  // no step's time is taken from them. Outside time then never exceeds the
  // active time. A long stretch without poses still counts at most 250 ms.
  const dt = acc.lastFrameMs === null ? 0 : Math.min(maxStepMs, Math.max(0, frame.frameMs - acc.lastFrameMs));
  const p = distanceToPolyline(h, channelLine(settings));
  if (p > (settings.channelWidth * settings.transform.scale) / 2) acc.outOfBoundsMs += dt;
  if (settings.mode === "guided") {
    acc.distances.push(pointDistance(h, frame.ball));
    run.hit = isBallHit(h, frame.ball, frame.boardSize);
    acc.target.push(frame.target);
    acc.actual.push(v);
    const cycles = Math.floor(((frame.frameMs / 1000) * settings.targetSpeed) / (4 * r));
    if (cycles > run.completedRepetitions) run.completedRepetitions = cycles;
  } else {
    acc.distances.push(p);
    if (run.direction === "negative" && v <= -0.85 * r) run.direction = "positive";
    else if (run.direction === "positive" && v >= 0.85 * r) {
      run.direction = "negative";
      run.completedRepetitions += 1;
    }
  }
  acc.lastFrameMs = frame.frameMs;
  if (settings.showTrail) {
    run.trail.push(h);
    if (run.trail.length > trailLength) run.trail.splice(0, run.trail.length - trailLength);
  }
  return h;
}

export function trackingFinished(run: TrackingRun, activeMs: number, settings: Pick<TrackingSettings, "mode" | "repetitions" | "timeLimitSeconds">): boolean {
  if (activeMs >= settings.timeLimitSeconds * 1000) return true;
  return settings.mode === "self" && run.completedRepetitions >= settings.repetitions;
}

function span(values: readonly number[]): number {
  if (values.length === 0) return 0;
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return hi - lo;
}

export function buildTrackingSummary(run: TrackingRun, activeMs: number, settings: TrackingSettings): AxisTrackingSummary {
  const { acc } = run;
  const guided = settings.mode === "guided";
  const msPerSample = acc.actual.length > 1 ? activeMs / (acc.actual.length - 1) : 0;
  let max = 0;
  for (const d of acc.distances) if (d > max) max = d;
  const completionRate = guided
    ? roundTo(Math.min(100, (activeMs / (settings.timeLimitSeconds * 1000)) * 100), 1)
    : roundTo(Math.min(100, (run.completedRepetitions / settings.repetitions) * 100), 1);
  const summary: AxisTrackingSummary = {
    meanTargetDistance: roundTo(meanOf(acc.distances), 2),
    maxTargetDistance: roundTo(max, 2),
    followingLagMs: guided ? estimateFollowingLag(acc.target, acc.actual, msPerSample) : 0,
    outOfBoundsTimeMs: Math.round(acc.outOfBoundsMs),
    completionRate,
    completedRepetitions: run.completedRepetitions,
    // The time the run was active (pauses and signal losses left out): the
    // score takes the share of the run spent outside the channel from it.
    activeTimeMs: Math.round(activeMs),
  };
  if (guided) {
    // How far the head and the target moved along the axis: the score only
    // counts a lag as a reaction when the head really followed.
    summary.headTravel = roundTo(span(acc.actual), 2);
    summary.targetRange = roundTo(span(acc.target), 2);
  }
  return summary;
}

export function buildTrackingConfig(settings: TrackingSettings): AxisTrackingConfig {
  return {
    axis: settings.axis,
    mode: settings.mode,
    channelWidth: settings.channelWidth,
    motionRange: settings.motionRange,
    targetSpeed: settings.targetSpeed,
    repetitions: settings.mode === "guided" ? 0 : settings.repetitions,
    timeLimitSeconds: settings.timeLimitSeconds,
    sensitivity: 1,
    showTrail: settings.showTrail,
    visualStyle: "clinical",
    transform: { ...settings.transform },
  };
}
