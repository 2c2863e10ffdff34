// The figures of the report, derived from the participant's sessions: kind
// counts, the latest assessment's per-direction statistics and the history of
// comparable assessments.
import type { SessionKind, ZuzuSession } from "../data/model";
import { mean as meanOf } from "../math";
import {
  isComparableAssessment,
  sessionDirections,
  sessionTrials,
  type AssessmentRecordLike,
} from "../tasks/assessment/referenceRule";

export const reportKinds: readonly SessionKind[] = ["assessment", "hTrace", "axisTracking", "figureEightTrace", "game"];

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const numbers = (values: unknown[]): number[] => values.filter(finite);

export interface DirectionStats {
  direction: string;
  meanAbsolute: number;
  meanConstant: number;
  /** Sample standard deviation of the constant error; null below two trials. */
  variability: number | null;
  returnTime: number;
  smoothness: number;
  rangeOfMotion: number;
}

export function directionStats(session: AssessmentRecordLike): DirectionStats[] {
  const trials = sessionTrials(session);
  return sessionDirections(session).map((direction) => {
    const own = trials.filter((t) => t.direction === direction);
    const constants = numbers(own.map((t) => t.constantError));
    let variability: number | null = null;
    if (own.length > 1 && constants.length > 1) {
      const m = meanOf(constants);
      variability = Math.sqrt(constants.reduce((sum, v) => sum + (v - m) ** 2, 0) / (constants.length - 1));
    }
    return {
      direction,
      meanAbsolute: meanOf(numbers(own.map((t) => t.absoluteError))),
      meanConstant: meanOf(constants),
      variability,
      returnTime: meanOf(numbers(own.map((t) => t.returnTimeMs))),
      smoothness: meanOf(numbers(own.map((t) => t.smoothness))),
      rangeOfMotion: Math.max(0, ...own.map((t) => (finite(t.peakExcursion) ? t.peakExcursion : 0))),
    };
  });
}

/** The eight most recent assessments comparable with the latest one, oldest first. */
export function assessmentHistory(assessments: readonly ZuzuSession[]): ZuzuSession[] {
  const latest = assessments[0];
  if (!latest) return [];
  return assessments
    .filter((a) => isComparableAssessment(latest, a))
    .reverse()
    .slice(-8);
}

export function kindCounts(sessions: readonly ZuzuSession[]): Record<SessionKind, number> {
  const counts = Object.fromEntries(reportKinds.map((k) => [k, 0])) as Record<SessionKind, number>;
  for (const s of sessions) if (Object.hasOwn(counts, s.kind)) counts[s.kind] += 1;
  return counts;
}

/** Degrees to one decimal, with a plus sign for positive values. */
export const signedDegrees = (value: number): string => (value > 0 ? "+" : "") + value.toFixed(1) + "°";

/** Bar height in per cent of the history area: 12° fills it, never below 8 %. */
export const historyBarPercent = (meanAbsoluteError: number): number =>
  Math.min(100, Math.max(8, (meanAbsoluteError / 12) * 100));

const monthDay = new Intl.DateTimeFormat("zh-CN", { month: "2-digit", day: "2-digit" });

export function historyDate(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? String(iso) : monthDay.format(date).replace("/", "-");
}

const longDate = new Intl.DateTimeFormat("zh-CN", { dateStyle: "long" });
export const reportDate = (now = new Date()): string => longDate.format(now);
