// The `summary` (and `config`) records that the score model reads, one per
// session kind. Producers (the assessment, the movement tasks and the games)
// build their records with these types; the score model, the result screens,
// the records and the report read them by field name.
//
// Every block is open: producers may carry more fields than the ones listed
// here, and the readers never rely on a field that is not listed. A game's
// own block is declared once, by the game that writes it.
import type { AirCombatBlock } from "../games/airCombat/record";
import type { AlpineSkiBlock } from "../games/alpineSki/record";
import type { DepthRollingBlock } from "../games/depthRolling/record";
import type { ValleyFlightSummary as ValleyFlightBlock } from "../games/flightRace/record";
import type { RollerCoasterBlock } from "../games/rollerCoaster/record";
import type { TargetGuardBlock } from "../games/targetGuard/record";
import type { TrafficRacerBlock } from "../games/trafficRacer/record";

export type SessionKind = "assessment" | "hTrace" | "axisTracking" | "figureEightTrace" | "game";

/** Whether a game's motion figures rest on enough valid samples. */
export type MotionDataQuality = "available" | "insufficient";

/** How the head moved during a game; spread as three top-level summary keys. */
export interface MotionSummary {
  /** Mean angular speed of the head, degrees per second, two decimals. */
  meanControlSpeed: number;
  /** Engineering smoothness index 0–100, one decimal. */
  smoothness: number;
  /** "insufficient" means both numbers are 0 and mean nothing. */
  motionDataQuality: MotionDataQuality;
}

/** Summary of a closed-eyes return-to-neutral assessment. */
export interface AssessmentSummary {
  /** Mean absolute return error, degrees. */
  meanAbsoluteError: number;
  meanConstantError: number;
  variability: number;
  /** Mean return time, ms; 0 when nothing was measured. */
  meanReturnTimeMs: number;
  overshootCount: number;
  meanTrajectoryLength: number;
  /** 0–100. */
  meanSmoothness: number;
  leftRightDifference: number | null;
}

/** Summary shared by the H trace and the figure-eight trace. */
export interface TraceSummary {
  /** Percent of pose steps inside the channel, one decimal. */
  targetTimeRatio: number;
  boundaryExits: number;
  /** Board units, two decimals. */
  meanDeviation: number;
  /** Active time, whole milliseconds. */
  completionTimeMs: number;
  /** Degrees per second, two decimals. */
  meanSpeed: number;
  /** 0–100. */
  smoothness: number;
  /** Degrees per second, two decimals; the H trace only. */
  horizontalVerticalDifference?: number;
  completedRepetitions: number;
}

/** Summary of an H trace. */
export interface HTraceSummary extends TraceSummary {
  horizontalVerticalDifference: number;
}

/** Summary of a figure-eight trace. */
export interface FigureEightSummary extends Omit<TraceSummary, "horizontalVerticalDifference"> {
  /**
   * Percent (0–100, one decimal) of the pose steps at which the head dot was
   * on the guide ball. The ball passes a head that never moves only briefly,
   * so this stays near 0 for a motionless participant.
   */
  guideHitRatio: number;
}

/** Position and size of a task's shape on its board. */
export interface ShapeTransform {
  centerX: number;
  centerY: number;
  scale: number;
}

/** Config of an H trace (the score reads `repetitions`). */
export interface HTraceConfig {
  segment: string;
  /** Channel width in board units. */
  channelWidth: number;
  /** Number of repetitions asked for. */
  repetitions: number;
  timeLimitSeconds: number;
  transform: ShapeTransform;
}

/** Config of a figure-eight trace. */
export interface FigureEightConfig {
  orientation: "horizontal" | "vertical";
  direction: string;
  channelWidth: number;
  /** Always 0. */
  repetitions: number;
  timeLimitSeconds: number;
  transform: ShapeTransform;
}

/** Summary of an axis-tracking session. */
export interface AxisTrackingSummary {
  /** Board units, two decimals. */
  meanTargetDistance: number;
  /** Board units, two decimals. */
  maxTargetDistance: number;
  /** Whole ms; 0 in self mode; negative when the head leads the target. */
  followingLagMs: number;
  /** Whole ms. */
  outOfBoundsTimeMs: number;
  /** Percent, one decimal. */
  completionRate: number;
  completedRepetitions: number;
  /**
   * Whole ms of active time: the run's time without its pauses and signal
   * losses, the same time its limit and completion rate count. Absent in
   * records made before the field existed.
   */
  activeTimeMs?: number;
  /**
   * Guided mode: how far the head travelled along the axis, degrees: the
   * largest minus the smallest axis angle of the head over the run. Absent
   * in self mode and in records made before the field existed.
   */
  headTravel?: number;
  /**
   * Guided mode: the span of the target's path along the axis, degrees: the
   * largest minus the smallest target value over the run (at most twice the
   * motion range). Absent in self mode and in older records.
   */
  targetRange?: number;
}

/** Config of an axis-tracking session. */
export interface AxisTrackingConfig {
  axis: "horizontal" | "vertical";
  mode: "guided" | "self";
  /** Channel width in board units; its half is the guided precision tolerance. */
  channelWidth: number;
  motionRange: number;
  targetSpeed: number;
  repetitions: number;
  timeLimitSeconds: number;
  sensitivity: number;
  showTrail: boolean;
  visualStyle: string;
  transform: ShapeTransform;
}

/**
 * A game's own block as a stored record holds it: the block type its game
 * writes today, every field possibly missing (records older than the field)
 * and further fields possibly present.
 */
export type StoredBlock<Block = Record<string, unknown>> = { readonly [K in keyof Block]?: Block[K] } & {
  readonly [key: string]: unknown;
};

/**
 * The summary of every game session: the common result fields, the motion
 * figures (the flight race and the traffic racer write no
 * `motionDataQuality`), and at most one block of the game's own.
 */
export interface GameSummary {
  score: number;
  successes: number;
  misses: number;
  completionRate: number;
  meanControlSpeed: number;
  smoothness: number;
  motionDataQuality?: MotionDataQuality;
  targetGuard?: StoredBlock<TargetGuardBlock>;
  trafficRacer?: StoredBlock<TrafficRacerBlock>;
  valleyFlight?: StoredBlock<ValleyFlightBlock>;
  alpineSki?: StoredBlock<AlpineSkiBlock>;
  rollerCoaster?: StoredBlock<RollerCoasterBlock>;
  depthRolling?: StoredBlock<DepthRollingBlock>;
  airCombat?: StoredBlock<AirCombatBlock>;
  /** Arcade games spread further fields of their own at the top level. */
  [key: string]: unknown;
}

/** Difficulty fields that games may write into their `config`. */
export interface GameDifficultyConfig {
  difficulty?: number | string;
  difficultyProgression?: "time" | "fixed" | "performance";
  adaptiveDifficulty?: boolean;
  [key: string]: unknown;
}

/**
 * The part of a stored session that scoring and the result screens read.
 * Every `ZuzuSession` of the data store fits it.
 */
export interface ScorableSession {
  kind: string;
  sampleCount?: number;
  durationSeconds?: number;
  inputMode?: string;
  game?: string;
  config?: unknown;
  summary?: unknown;
  thoraxRawDataRef?: string;
}
