// The chest pose filter: validity check, unwrapping of the Euler angles,
// angles relative to a calibration and frame-rate independent exponential
// smoothing. No gyro-bias learning and no gravity correction: the chest
// sensor sits upright on the sternum and only steers coarse trunk motion.
import { round3 } from "./poseProcessor";
import type { AngleTriple, PoseReading, ThoraxPoseSample } from "./types";

/** The tuning of the chest filter. */
export interface ThoraxFilterParams {
  /** Largest plausible angular rate, deg/s; a reading beyond it (or not a number) is invalid. */
  maxRate: number;
  /** Smoothing factor per reference frame (0–1; higher follows more closely). */
  smoothing: number;
  /** Step of the first reading, s (one frame at 60 frames per second). */
  firstStepS: number;
  /** Smallest step, s, so that two readings with one time never divide by 0. */
  minStepS: number;
  /** Largest step, s, so that a stall does not snap the smoothed angles. */
  maxStepS: number;
  /** Frame rate the smoothing factor is stated for, frames per second. */
  referenceFps: number;
}

export const defaultThoraxFilterParams: Readonly<ThoraxFilterParams> = Object.freeze({
  maxRate: 2000,
  smoothing: 0.42,
  firstStepS: 1 / 60,
  minStepS: 0.001,
  maxStepS: 0.12,
  referenceFps: 60,
});

/** What the filter keeps, for tests and diagnostics (a copy). */
export interface ThoraxFilterState {
  continuous: AngleTriple;
  /** The continuous angles at calibration; null while uncalibrated. */
  calibration: AngleTriple | null;
  filtered: AngleTriple;
  prevTimestamp: number | null;
}

export interface ThoraxPoseFilter {
  process(reading: PoseReading): ThoraxPoseSample;
  calibrate(): boolean;
  reset(): void;
  latest(): ThoraxPoseSample | null;
  /** A copy of what the filter keeps. */
  state(): ThoraxFilterState;
}

function zero(): AngleTriple {
  return { yaw: 0, pitch: 0, roll: 0 };
}

function rounded(a: AngleTriple): AngleTriple {
  return { yaw: round3(a.yaw), pitch: round3(a.pitch), roll: round3(a.roll) };
}

function unwrapStep(next: number, prev: number): number {
  let d = next - prev;
  while (d > 180) d -= 360;
  while (d < -180) d += 360;
  return d;
}

/** A reading is usable when its angles exist and are finite and its rates (when given) are finite and at most 2000 deg/s. */
export function isValidThoraxReading(reading: PoseReading, maxRate = defaultThoraxFilterParams.maxRate): boolean {
  const a = reading.angles;
  if (!a || !Number.isFinite(a.yaw) || !Number.isFinite(a.pitch) || !Number.isFinite(a.roll)) return false;
  const w = reading.angularVelocity;
  if (w) {
    for (const v of [w.yaw, w.pitch, w.roll]) {
      if (!Number.isFinite(v) || Math.abs(v) > maxRate) return false;
    }
  }
  return true;
}

export function createThoraxPoseFilter(params: Readonly<ThoraxFilterParams> = defaultThoraxFilterParams): ThoraxPoseFilter {
  let prevRaw: AngleTriple | null = null;
  let continuous = zero();
  let calibration: AngleTriple | null = null;
  let filtered = zero();
  let latest: ThoraxPoseSample | null = null;
  let prevTimestamp: number | null = null;

  function process(reading: PoseReading): ThoraxPoseSample {
    if (!isValidThoraxReading(reading, params.maxRate)) {
      return {
        ...reading,
        continuousAngles: latest ? { ...latest.continuousAngles } : zero(),
        relativeAngles: latest ? { ...latest.relativeAngles } : zero(),
        filteredAngles: latest ? { ...latest.filteredAngles } : zero(),
        calibrated: calibration !== null,
        valid: false,
      };
    }
    const raw = reading.angles;
    if (prevRaw) {
      continuous = {
        yaw: continuous.yaw + unwrapStep(raw.yaw, prevRaw.yaw),
        pitch: continuous.pitch + unwrapStep(raw.pitch, prevRaw.pitch),
        roll: continuous.roll + unwrapStep(raw.roll, prevRaw.roll),
      };
    } else {
      continuous = { yaw: raw.yaw, pitch: raw.pitch, roll: raw.roll };
    }
    prevRaw = { yaw: raw.yaw, pitch: raw.pitch, roll: raw.roll };

    const relative = calibration
      ? {
          yaw: continuous.yaw - calibration.yaw,
          pitch: continuous.pitch - calibration.pitch,
          roll: continuous.roll - calibration.roll,
        }
      : zero();

    const c = params;
    const dt =
      prevTimestamp === null
        ? c.firstStepS
        : Math.min(c.maxStepS, Math.max(c.minStepS, (reading.timestampMs - prevTimestamp) / 1000));
    prevTimestamp = reading.timestampMs;
    const alpha = 1 - Math.pow(1 - c.smoothing, c.referenceFps * dt);
    filtered = {
      yaw: filtered.yaw + (relative.yaw - filtered.yaw) * alpha,
      pitch: filtered.pitch + (relative.pitch - filtered.pitch) * alpha,
      roll: filtered.roll + (relative.roll - filtered.roll) * alpha,
    };

    const calibrated = calibration !== null;
    const sample: ThoraxPoseSample = {
      ...reading,
      continuousAngles: rounded(continuous),
      relativeAngles: rounded(relative),
      filteredAngles: rounded(filtered),
      calibrated,
      valid: calibrated,
    };
    latest = sample;
    return sample;
  }

  return {
    process,
    state: () => ({
      continuous: { ...continuous },
      calibration: calibration ? { ...calibration } : null,
      filtered: { ...filtered },
      prevTimestamp,
    }),
    calibrate() {
      if (!latest) return false;
      calibration = { ...continuous };
      filtered = zero();
      latest = { ...latest, relativeAngles: zero(), filteredAngles: zero(), calibrated: true, valid: true };
      return true;
    },
    reset() {
      prevRaw = null;
      continuous = zero();
      calibration = null;
      filtered = zero();
      latest = null;
      prevTimestamp = null;
    },
    latest: () => latest,
  };
}
