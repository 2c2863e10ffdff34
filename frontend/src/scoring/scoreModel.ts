// The score model: every stored session is scored on three axes (precision,
// speed, stability, each 0–100), combined into one total with a letter grade.
// Scores are computed from the record wherever they are shown and never
// stored, so a rule change re-scores every record. Pure; nothing here throws.
import type {
  AssessmentSummary,
  AxisTrackingConfig,
  AxisTrackingSummary,
  FigureEightSummary,
  GameSummary,
  HTraceConfig,
  ScorableSession,
  TraceSummary,
} from "./summaryTypes";
import { clamp, isFiniteNumber, roundHalfUp } from "../math";
import { hasUsableMotion } from "./motionMetrics";
import { blockScoreRules, gameErrorTolerances } from "../programs";

export type ScoreAxisKey = "precision" | "speed" | "stability";

export interface ScoreAxis {
  key: ScoreAxisKey;
  label: string;
  token: string;
  hint: string;
}

/** The three axes in display order. */
export const scoreAxes: readonly ScoreAxis[] = Object.freeze([
  Object.freeze({ key: "precision", label: "控制精度", token: "--jv-axis-precision", hint: "做得准不准" }),
  Object.freeze({ key: "speed", label: "反应速度", token: "--jv-axis-speed", hint: "反应快不快" }),
  Object.freeze({ key: "stability", label: "稳定性", token: "--jv-axis-stability", hint: "发挥稳不稳" }),
] as ScoreAxis[]);

/** Axis values on the 0–100 scale; null where the session gives nothing. */
export interface ScoreAxisValues {
  precision: number | null;
  speed: number | null;
  stability: number | null;
}

export type ScoreWeights = Record<ScoreAxisKey, number>;

export const defaultScoreWeights: Readonly<ScoreWeights> = Object.freeze({
  precision: 0.5,
  stability: 0.3,
  speed: 0.2,
});

export const assessmentScoreWeights: Readonly<ScoreWeights> = Object.freeze({
  precision: 0.6,
  stability: 0.25,
  speed: 0.15,
});

export type Grade = "S" | "A" | "B" | "C" | "D";

export interface GradeBand {
  grade: Grade;
  min: number;
  label: string;
  token: string;
}

/** Ordered from the best; the first band whose `min` the total reaches wins. */
export const gradeBands: readonly GradeBand[] = Object.freeze([
  Object.freeze({ grade: "S", min: 90, label: "卓越", token: "--jv-grade-s" }),
  Object.freeze({ grade: "A", min: 80, label: "优秀", token: "--jv-grade-a" }),
  Object.freeze({ grade: "B", min: 65, label: "良好", token: "--jv-grade-b" }),
  Object.freeze({ grade: "C", min: 50, label: "合格", token: "--jv-grade-c" }),
  Object.freeze({ grade: "D", min: 0, label: "待提升", token: "--jv-grade-d" }),
] as GradeBand[]);

export const insufficientDataLabel = "数据不足";

export interface SessionScore {
  /** One decimal, 0–100; null when no axis could be scored. */
  total: number | null;
  /**
   * The total as the card shows it: a whole number rounded once from the
   * weighted value, so that it never steps past the axes it is made of
   * (rounding the one-decimal total again would turn 16.46 into 16.5 and then
   * 17 beside a precision of 16). Null with the total.
   */
  shownTotal: number | null;
  grade: Grade;
  gradeLabel: string;
  gradeToken: string;
  /** Each axis rounded to an integer, or null. */
  axes: ScoreAxisValues;
  axesAvailable: Record<ScoreAxisKey, boolean>;
}

/** Reference values of the error scale, degrees. */
export const scoreTolerances = Object.freeze({
  assessment: 12,
  ...gameErrorTolerances,
});
/** Assessment mean return time that scores 60. */
export const returnTimeToleranceMs = 1600;
/** Axis-tracking following lag that scores 60. */
export const followingLagToleranceMs = 1200;


/** Nearest integer, halves up. */
export function roundScore(value: number): number {
  return roundHalfUp(value);
}

/** One decimal, halves up. */
export function roundToTenth(value: number): number {
  return roundHalfUp(value * 10) / 10;
}


/** A finite number clamped to 0–100; anything else gives null. */
export function percentScore(value: unknown): number | null {
  return isFiniteNumber(value) ? clamp(value, 0, 100) : null;
}

/**
 * The error scale: 0 scores 100, half the tolerance 60, the tolerance 20,
 * and larger errors stay at the floor of 20.
 */
export function errorScore(error: unknown, tolerance: unknown): number | undefined {
  if (!isFiniteNumber(error) || !isFiniteNumber(tolerance) || tolerance === 0) return undefined;
  return roundHalfUp(clamp(100 - (error / tolerance) * 80, 20, 100));
}

/**
 * The time scale: up to half the tolerance scores 100, the tolerance 60, one
 * and a half tolerances 20. 0 means "not measured", never an instant answer.
 */
export function timeScore(ms: unknown, tolerance: unknown): number | undefined {
  if (!isFiniteNumber(ms) || ms <= 0 || !isFiniteNumber(tolerance) || tolerance === 0) return undefined;
  return roundHalfUp(clamp(100 - (ms / tolerance - 0.5) * 80, 20, 100));
}

/** The band of a total; a non-finite total gives D. */
export function gradeFor(total: number | null | undefined): GradeBand {
  const last = gradeBands[gradeBands.length - 1];
  if (!isFiniteNumber(total)) return last;
  return gradeBands.find((band) => total >= band.min) ?? last;
}

const orNull = (value: number | null | undefined): number | null =>
  isFiniteNumber(value) ? value : null;

const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};

/** Weighted total over the axes that have a value, with the grade. */
export function computeScore(
  values?: Partial<ScoreAxisValues> | null,
  overrides: Partial<ScoreWeights> = {},
): SessionScore {
  const weights: ScoreWeights = { ...defaultScoreWeights, ...overrides };
  const axisValues: ScoreAxisValues = {
    precision: orNull(values?.precision),
    speed: orNull(values?.speed),
    stability: orNull(values?.stability),
  };
  let weighted = 0;
  let weightSum = 0;
  for (const { key } of scoreAxes) {
    const value = axisValues[key];
    if (value !== null && weights[key] > 0) {
      weighted += value * weights[key];
      weightSum += weights[key];
    }
  }
  const axes: ScoreAxisValues = {
    precision: axisValues.precision === null ? null : roundHalfUp(axisValues.precision),
    speed: axisValues.speed === null ? null : roundHalfUp(axisValues.speed),
    stability: axisValues.stability === null ? null : roundHalfUp(axisValues.stability),
  };
  const axesAvailable = {
    precision: axisValues.precision !== null,
    speed: axisValues.speed !== null,
    stability: axisValues.stability !== null,
  };
  if (weightSum === 0) {
    return {
      total: null,
      shownTotal: null,
      grade: "D",
      gradeLabel: insufficientDataLabel,
      gradeToken: "--jv-grade-d",
      axes,
      axesAvailable,
    };
  }
  const exact = weighted / weightSum;
  const total = roundToTenth(exact);
  const band = gradeFor(total);
  return {
    total,
    shownTotal: roundHalfUp(exact),
    grade: band.grade,
    gradeLabel: band.label,
    gradeToken: band.token,
    axes,
    axesAvailable,
  };
}

/** Share of the asked-for repetitions that were completed, at most 1. */
function repetitionShare(completed: unknown, asked: unknown): number {
  if (!isFiniteNumber(asked) || asked <= 0) return 1;
  if (!isFiniteNumber(completed) || completed <= 0) return 0;
  return Math.min(1, completed / asked);
}

function hTraceAxes(session: ScorableSession): ScoreAxisValues {
  const summary = record(session.summary) as Partial<TraceSummary>;
  const config = record(session.config) as Partial<HTraceConfig>;
  // Time in the channel alone rewards a head that rests on the shape; the
  // share of completed repetitions makes a motionless run score nothing.
  const inChannel = percentScore(summary.targetTimeRatio);
  return {
    precision:
      inChannel === null ? null : inChannel * repetitionShare(summary.completedRepetitions, config.repetitions),
    speed: null,
    stability: percentScore(summary.smoothness),
  };
}

function figureEightAxes(session: ScorableSession): ScoreAxisValues {
  const summary = record(session.summary) as Partial<FigureEightSummary>;
  return {
    // Guide points reached along the figure, not time spent in the channel.
    precision: percentScore(summary.guideHitRatio),
    speed: null,
    stability: percentScore(summary.smoothness),
  };
}

/**
 * Share of the active time a tracking run spent inside its channel, 0–1.
 * Records that keep their active time take the share from it, to the
 * millisecond: pauses add nothing to it, so a pause never dilutes the time
 * outside. Older records keep no active time: there it is the wall-clock
 * duration, which includes pauses, capped at the time limit (the run ends
 * there). Either way it is never less than the time spent outside. Records
 * without an out-of-bounds time count as inside throughout.
 */
function insideShare(
  session: ScorableSession,
  summary: Partial<AxisTrackingSummary>,
  config: Partial<AxisTrackingConfig>,
): number {
  const outside = summary.outOfBoundsTimeMs;
  if (!isFiniteNumber(outside) || outside <= 0) return 1;
  let activeMs: number;
  if (isFiniteNumber(summary.activeTimeMs)) {
    activeMs = summary.activeTimeMs;
  } else {
    activeMs = isFiniteNumber(session.durationSeconds) ? Math.max(0, session.durationSeconds * 1000) : 0;
    if (isFiniteNumber(config.timeLimitSeconds) && config.timeLimitSeconds > 0) {
      activeMs = Math.min(activeMs, config.timeLimitSeconds * 1000);
    }
  }
  activeMs = Math.max(activeMs, outside);
  return clamp(1 - outside / activeMs, 0, 1);
}

function axisTrackingAxes(session: ScorableSession): ScoreAxisValues {
  const summary = record(session.summary) as Partial<AxisTrackingSummary>;
  const config = record(session.config) as Partial<AxisTrackingConfig>;
  if (config.mode !== "guided") {
    // Self-paced: repetitions done, counted only for the share of the run the
    // head spent inside the channel; otherwise a run beside the channel scores
    // like one along it.
    const completion = percentScore(summary.completionRate);
    return {
      precision: completion === null ? null : completion * insideShare(session, summary, config),
      speed: orNull(timeScore(summary.followingLagMs, followingLagToleranceMs)),
      stability: null,
    };
  }
  // Guided: how close the head stayed to the moving target, against the
  // channel's half-width; a lag only counts as a reaction when the head
  // really followed the target over at least half of its range.
  // The tolerance is the half-width of the channel as drawn, the same one the
  // task's inside test uses (channel width times the board's scale).
  const scale = record(config.transform).scale;
  const drawnScale = isFiniteNumber(scale) && scale > 0 ? scale : 1;
  const tolerance = isFiniteNumber(config.channelWidth) ? (config.channelWidth * drawnScale) / 2 : undefined;
  const lag = summary.followingLagMs;
  const followed =
    isFiniteNumber(summary.headTravel) &&
    isFiniteNumber(summary.targetRange) &&
    summary.targetRange > 0 &&
    summary.headTravel >= summary.targetRange / 2;
  return {
    precision: orNull(errorScore(summary.meanTargetDistance, tolerance)),
    speed: isFiniteNumber(lag) && lag > 0 && followed ? orNull(timeScore(lag, followingLagToleranceMs)) : null,
    stability: null,
  };
}

function assessmentAxes(session: ScorableSession): ScoreAxisValues {
  const summary = record(session.summary) as Partial<AssessmentSummary>;
  return {
    precision: orNull(errorScore(summary.meanAbsoluteError, scoreTolerances.assessment)),
    speed: orNull(timeScore(summary.meanReturnTimeMs, returnTimeToleranceMs)),
    stability: percentScore(summary.meanSmoothness),
  };
}

/** The precision of a game session from the first own block whose rule gives a source. */
function blockPrecision(session: ScorableSession, summary: Record<string, unknown>): number | null | undefined {
  for (const { block, rule } of blockScoreRules()) {
    const value = summary[block];
    if (value === null || typeof value !== "object") continue;
    const source = rule.precision(value as Record<string, unknown>, session);
    if (!source) continue;
    return "error" in source ? orNull(errorScore(source.error, source.tolerance)) : percentScore(source.percent);
  }
  return undefined;
}

/**
 * Axis values of a game session. Games have no speed axis. Precision comes
 * from the game's own block where its rule gives one, else from the share of
 * successes (or the completion rate when there were no opportunities).
 */
export function gameScoreAxes(session: ScorableSession): ScoreAxisValues {
  const summary = record(session.summary) as Partial<GameSummary>;
  const stability = hasUsableMotion(session) ? percentScore(summary.smoothness) : null;
  let precision = blockPrecision(session, summary);
  if (precision === undefined) {
    const successes = isFiniteNumber(summary.successes) ? summary.successes : 0;
    const misses = isFiniteNumber(summary.misses) ? summary.misses : 0;
    const opportunities = successes + misses;
    precision =
      opportunities > 0 ? percentScore((successes / opportunities) * 100) : percentScore(summary.completionRate);
  }
  return { precision, speed: null, stability };
}

const noAxes: ScoreAxisValues = Object.freeze({ precision: null, speed: null, stability: null });

/** Axis values of any session, by its kind. */
export function sessionScoreAxes(session: ScorableSession): ScoreAxisValues {
  switch (session?.kind) {
    case "assessment":
      return assessmentAxes(session);
    case "hTrace":
      return hTraceAxes(session);
    case "figureEightTrace":
      return figureEightAxes(session);
    case "axisTracking":
      return axisTrackingAxes(session);
    case "game":
      return gameScoreAxes(session);
    default:
      return { ...noAxes };
  }
}

/** Weight overrides of a session: the assessment weighs precision higher. */
export function scoreWeightsFor(session: ScorableSession): Partial<ScoreWeights> {
  return session?.kind === "assessment" ? { ...assessmentScoreWeights } : {};
}

/** The score of a stored session; the one entry point of the screens. */
export function scoreSession(session: ScorableSession): SessionScore {
  return computeScore(sessionScoreAxes(session), scoreWeightsFor(session));
}
