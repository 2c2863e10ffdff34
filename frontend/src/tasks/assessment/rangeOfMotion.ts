// Range of motion and activity error per direction of a finished assessment,
// and the geometry of the bull's-eye chart that shows them.
import type { AssessmentDirection } from "./directions";
import { sessionTrials, type AssessmentRecordLike } from "./referenceRule";

export const romDirectionOrder: readonly AssessmentDirection[] = Object.freeze(["extension", "flexion", "leftRotation", "rightRotation"]);

export interface RomDirectionLabel {
  label: string;
  shortLabel: string;
  symbol: string;
}

export const romDirectionLabels: Readonly<Record<string, RomDirectionLabel>> = Object.freeze({
  extension: { label: "颈椎伸展", shortLabel: "伸展", symbol: "↑" },
  flexion: { label: "颈椎屈曲", shortLabel: "屈曲", symbol: "↓" },
  leftRotation: { label: "左回旋", shortLabel: "左回旋", symbol: "←" },
  rightRotation: { label: "右回旋", shortLabel: "右回旋", symbol: "→" },
});

export type RomMap = Record<string, number>;

/** |v| of a finite number; 0 for anything else. */
export const magnitude = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? Math.abs(v) : 0);

export function rangeOfMotionByDirection(session: AssessmentRecordLike): RomMap {
  const trials = sessionTrials(session);
  const out: RomMap = {};
  for (const direction of romDirectionOrder) {
    out[direction] = trials.filter((t) => t.direction === direction).reduce((max, t) => Math.max(max, magnitude(t.peakExcursion)), 0);
  }
  return out;
}

export function activityErrorByDirection(session: AssessmentRecordLike): RomMap {
  const trials = sessionTrials(session);
  const out: RomMap = {};
  for (const direction of romDirectionOrder) {
    const own = trials.filter((t) => t.direction === direction);
    out[direction] = own.length === 0 ? 0 : own.reduce((sum, t) => sum + magnitude(t.absoluteError), 0) / own.length;
  }
  return out;
}

/** Full scale of the chart in degrees: never below 100, in steps of 10. */
export function romChartScale(rom: RomMap): number {
  const largest = Object.values(rom).reduce((max, v) => Math.max(max, magnitude(v)), 0);
  return Math.max(100, Math.ceil(largest / 10) * 10);
}

/** Chart point (0–100 units) of a direction's marker. */
export function romMarkerPoint(direction: string, degrees: number, scale: number): { x: number; y: number } {
  const r = Math.min(38, (magnitude(degrees) / scale) * 38);
  switch (direction) {
    case "extension":
      return { x: 50, y: 50 - r };
    case "flexion":
      return { x: 50, y: 50 + r };
    case "leftRotation":
      return { x: 50 - r, y: 50 };
    default:
      return { x: 50 + r, y: 50 };
  }
}

/** The grid circles of a scale: 30°, 60°, 90° and the full scale, with their radii. */
export function romGridCircles(scale: number): { value: number; radius: number }[] {
  return [30, 60, 90, scale].map((value) => ({ value, radius: (38 * value) / scale }));
}

/**
 * Where a grid circle's value is written (the centre of its text): on a
 * diagonal, where no marker or its label lies (they sit on the axes), with
 * the full scale on the lower-right diagonal and the inner circles on the
 * upper-right one, so that the outer two circles' texts, which may lie close
 * together, never meet.
 */
export function romRingLabelPoint(radius: number, outer: boolean): { x: number; y: number } {
  const d = radius * Math.SQRT1_2;
  return { x: 50 + d, y: outer ? 50 + d : 50 - d };
}

/** Degrees with one decimal and a degree sign. */
export const formatDegrees = (v: unknown): string => `${magnitudeOrValue(v).toFixed(1)}°`;

function magnitudeOrValue(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}
