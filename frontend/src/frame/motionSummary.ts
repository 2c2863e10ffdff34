// The default motion summary of a game run: mean head control speed and a
// smoothness index over consecutive valid samples.
import type { AngleTriple } from "../input/types";
import type { MotionSummary } from "../scoring/summaryTypes";

export type { MotionSummary };

/** What the summary reads of a head or chest sample. */
export interface MotionSampleLike {
  valid: boolean;
  timestampMs: number;
  filteredAngles: AngleTriple;
}

const MAX_STEP_MS = 250;

/** A valid sample with a finite time and three finite angles. */
export function usableMotionSample(s: MotionSampleLike): boolean {
  const a = s.filteredAngles;
  return (
    s.valid === true &&
    Number.isFinite(s.timestampMs) &&
    a != null &&
    Number.isFinite(a.yaw) &&
    Number.isFinite(a.pitch) &&
    Number.isFinite(a.roll)
  );
}

export const insufficientMotion = (): MotionSummary => ({
  meanControlSpeed: 0,
  smoothness: 0,
  motionDataQuality: "insufficient",
});

function round(value: number, digits: number): number {
  const f = 10 ** digits;
  return Math.round(value * f) / f;
}

/** Yaw-and-pitch speed between consecutive valid samples (steps of more than 0 and at most 250 ms). */
export function summarizeMotionSamples(samples: readonly MotionSampleLike[]): MotionSummary {
  let valid = 0;
  const speeds: number[] = [];
  for (let i = 0; i < samples.length; i++) {
    const s = samples[i];
    if (!s?.valid) continue;
    valid += 1;
    const prev = i > 0 ? samples[i - 1] : undefined;
    if (!prev?.valid) continue;
    const dt = s.timestampMs - prev.timestampMs;
    if (!(dt > 0 && dt <= MAX_STEP_MS)) continue;
    const a = s.filteredAngles;
    const b = prev.filteredAngles;
    const speed = Math.hypot(a.yaw - b.yaw, a.pitch - b.pitch) / (dt / 1000);
    if (Number.isFinite(speed)) speeds.push(speed);
  }
  if (valid < 4 || speeds.length < 2) return insufficientMotion();
  const mean = speeds.reduce((sum, v) => sum + v, 0) / speeds.length;
  let change = 0;
  for (let i = 1; i < speeds.length; i++) change += Math.abs(speeds[i] - speeds[i - 1]);
  const meanChange = change / (speeds.length - 1);
  const smoothness = mean < 0.01 ? 100 : Math.max(0, 100 - (meanChange / mean) * 45);
  return { meanControlSpeed: round(mean, 2), smoothness: round(smoothness, 1), motionDataQuality: "available" };
}
