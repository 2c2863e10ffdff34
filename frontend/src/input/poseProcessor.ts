// The head pose processor: turns head readings into calibrated, smoothed head
// angles. For sensor readings it learns the gyro bias while the head rests,
// integrates the bias-corrected rate in the head's axes (found from gravity at
// calibration), pulls pitch and roll towards the tilt that gravity shows and
// smooths with a factor that grows with head speed. Simulated readings are
// only unwrapped, made relative and smoothed. No timers, no side effects: all
// times are the readings' own `timestampMs`.
import { clamp, conjugateQuat, multiplyQuat, normalizeQuat, rotateVec3 } from "../math";
import {
  defaultComfortRange,
  defaultPoseMapping,
  type AngleTriple,
  type CalibrateOptions,
  type ImuQuaternion,
  type ImuVector,
  type NeutralPose,
  type PoseReading,
  type PoseSample,
} from "./types";

export { defaultComfortRange, defaultPoseMapping };

/** A test of whether the head rests, over a window of recent readings. */
export interface StillnessWindow {
  /** Length of the window looked at, ms. */
  windowMs: number;
  /** Shortest span of readings the window must cover to be judged, ms. */
  minWindowMs: number;
  /** Fewest readings in the window (fewer say too little). */
  minSamples: number;
  /** Largest mean angular speed of a resting head, deg/s. */
  maxMeanSpeed: number;
  /** Largest 95th-percentile deviation of the angular speed from its mean, deg/s (a tremor is not rest). */
  maxSpeedDeviation: number;
  /** Largest span of any angle over the window, degrees. */
  maxAngleSpan: number;
  /** Largest spread of the acceleration's length, g (a carried sensor is not at rest). */
  maxAccelerationSpread: number;
}

export interface StillnessAnalysis {
  averageAcceleration: ImuVector | null;
  averageAngularVelocity: AngleTriple | null;
  candidates: PoseReading[];
  duration: number;
  valid: boolean;
}

/** The tuning of the head pose processor; `defaultPoseProcessorParams` holds the values in use. */
export interface PoseProcessorParams {
  /** How much reading history is kept for the stillness tests and the gravity mean, ms. */
  historyMs: number;
  /** The stillness test at calibration: a short window, so the user waits little. */
  calibrationWindow: Readonly<StillnessWindow>;
  /** The stillness test that lets the gyro bias be learnt: longer and stricter, as a wrong bias drifts. */
  runtimeWindow: Readonly<StillnessWindow>;
  /** Span of accelerations averaged for the gravity direction at calibration, ms. */
  gravityMeanMs: number;
  /** Time between two stillness tests while running, ms (the test is the costly part). */
  stillnessCheckIntervalMs: number;
  /** Time between two bias updates, ms. */
  biasUpdateIntervalMs: number;
  /** How long the head must have rested before the bias learns, ms (the end of a movement is not rest). */
  biasSettleMs: number;
  /** Largest change of the bias per update and axis, deg/s, so one wrong window cannot throw it far. */
  maxBiasStep: number;
  /** Time constant over which an attitude correction left by a bias change is worked off, s. */
  residualTimeConstantS: number;
  /** Slowest rate, deg/s, that counts as a real slow rotation rather than bias. */
  slowRotationMinRate: number;
  /** Smallest tolerance between the gyro's and the angles' rate in that check, deg/s. */
  slowRotationMinTolerance: number;
  /** Tolerance between the two rates as a share of the gyro rate. */
  slowRotationToleranceFactor: number;
  /** Largest plausible angular rate, deg/s; beyond it (or not a number) a reading's rate is ignored. */
  maxRate: number;
  /** The sensor's reading interval, s: the step of the first reading and after a gap. */
  nominalStepS: number;
  /** A longer interval than this between sensor readings is a gap, s: the rate is not integrated across it. */
  gapStepS: number;
  /** Time constant of the pull of pitch and roll towards the tilt gravity shows, s. */
  tiltTimeConstantS: number;
  /** The step of the first simulated reading, s (one frame at 30 frames per second). */
  firstSimulatedStepS: number;
  /** Largest step of a simulated reading, s, so that a stalled page does not jump. */
  maxSimulatedStepS: number;
  /** Smallest step, s, so that two readings with one time never divide by 0. */
  minStepS: number;
  /** How far from 1 g the acceleration may be while gravity still corrects the tilt, g. */
  tiltAccelerationBand: number;
  /** Head speed, deg/s, at which the gravity correction has faded as far as `tiltRateFactorCap` allows. */
  tiltRateLimit: number;
  /** The share of the gravity correction that speed can take away at most (0–1). */
  tiltRateFactorCap: number;
  /** Smoothing factor at fast head speed (0–1; higher follows more closely): fast moves lag less. */
  fastSmoothing: number;
  /** Head speed, deg/s, from which the fast smoothing factor applies in full. */
  fastSpeed: number;
  /** Frame rate the smoothing factors are stated for, frames per second. */
  referenceFps: number;
  /** Shortest acceleration vector that still gives a direction, g. */
  minVectorLength: number;
}

export const defaultPoseProcessorParams: Readonly<PoseProcessorParams> = Object.freeze({
  historyMs: 1800,
  calibrationWindow: Object.freeze<StillnessWindow>({
    windowMs: 450,
    minWindowMs: 350,
    minSamples: 25,
    maxMeanSpeed: 1.5,
    maxSpeedDeviation: 1.2,
    maxAngleSpan: 0.8,
    maxAccelerationSpread: 0.06,
  }),
  runtimeWindow: Object.freeze<StillnessWindow>({
    windowMs: 1200,
    minWindowMs: 1000,
    minSamples: 80,
    maxMeanSpeed: 1.5,
    maxSpeedDeviation: 1.2,
    maxAngleSpan: 0.25,
    maxAccelerationSpread: 0.03,
  }),
  gravityMeanMs: 450,
  stillnessCheckIntervalMs: 200,
  biasUpdateIntervalMs: 1200,
  biasSettleMs: 400,
  maxBiasStep: 0.15,
  residualTimeConstantS: 0.9,
  slowRotationMinRate: 0.05,
  slowRotationMinTolerance: 0.12,
  slowRotationToleranceFactor: 0.6,
  maxRate: 1900,
  nominalStepS: 0.01,
  gapStepS: 0.04,
  tiltTimeConstantS: 0.28,
  firstSimulatedStepS: 1 / 30,
  maxSimulatedStepS: 0.2,
  minStepS: 0.001,
  tiltAccelerationBand: 0.25,
  tiltRateLimit: 240,
  tiltRateFactorCap: 0.9,
  fastSmoothing: 0.9,
  fastSpeed: 120,
  referenceFps: 60,
  minVectorLength: 0.2,
});

/** The default tuning, under its earlier name. */
export const poseProcessorConstants = defaultPoseProcessorParams;

/** What the processor has learnt and keeps, for tests and diagnostics (a copy). */
export interface PoseProcessorState {
  /** The learnt gyro bias, sensor axes, deg/s. */
  bias: AngleTriple;
  /** The integrated head attitude relative to neutral, degrees (sensor readings after calibration). */
  attitude: AngleTriple;
  /** The attitude correction still to be worked off, degrees. */
  residual: AngleTriple;
  /** The smoothed head angles, degrees. */
  filtered: AngleTriple;
  /** Since when the head has rested, ms of the readings' clock; null while it moves. */
  stillSince: number | null;
  lastBiasUpdate: number | null;
  /** Readings held for the stillness tests. */
  historyLength: number;
  calibrated: boolean;
}

export interface PoseProcessor {
  process(reading: PoseReading): PoseSample;
  calibrate(options?: CalibrateOptions): boolean;
  isCalibrated(): boolean;
  latest(): PoseSample | null;
  reset(): void;
  /** The neutral pose in force, or null while uncalibrated. */
  neutralPose(): NeutralPose | null;
  /** The learnt gyro bias (sensor axes, deg/s). */
  gyroBias(): AngleTriple;
  /** A copy of what the processor keeps. */
  state(): PoseProcessorState;
}

type Vec3 = [number, number, number];

const AXES = ["yaw", "pitch", "roll"] as const;
const DEG = 180 / Math.PI;

function zero(): AngleTriple {
  return { yaw: 0, pitch: 0, roll: 0 };
}

function copy(a: AngleTriple): AngleTriple {
  return { yaw: a.yaw, pitch: a.pitch, roll: a.roll };
}

/** Rounds to three decimals; never yields −0. */
export function round3(value: number): number {
  const r = Math.round(value * 1000) / 1000;
  return r === 0 ? 0 : r;
}

function rounded(a: AngleTriple): AngleTriple {
  return { yaw: round3(a.yaw), pitch: round3(a.pitch), roll: round3(a.roll) };
}


/** Signed shortest difference from b to a, degrees. */
export function wrapDegrees(a: number, b: number): number {
  return ((a - b + 540) % 360) - 180;
}

function len3(x: number, y: number, z: number): number {
  return Math.sqrt(x * x + y * y + z * z);
}

function tripleLength(a: AngleTriple): number {
  return len3(a.yaw, a.pitch, a.roll);
}

// A sensor's quaternion without a length names no orientation: it is kept as
// it came (and so reads as the neutral pose), never taken for the identity.
const unit = (q: ImuQuaternion): ImuQuaternion => normalizeQuat(q, q);

const unitProduct = (a: ImuQuaternion, b: ImuQuaternion): ImuQuaternion => unit(multiplyQuat(a, b));

const rotated = (q: ImuQuaternion, [x, y, z]: Vec3): Vec3 => {
  const v = rotateVec3(q, { x, y, z });
  return [v.x, v.y, v.z];
};

// The head's axes in sensor coordinates for the mount in use, so that a
// sensor vector in the head's axes is three dot products.
let axesMount: ImuQuaternion | null = null;
let axes: [Vec3, Vec3, Vec3] = [[1, 0, 0], [0, 1, 0], [0, 0, 1]];

function headAxes(mount: ImuQuaternion): [Vec3, Vec3, Vec3] {
  if (mount !== axesMount) {
    axes = [rotated(mount, [1, 0, 0]), rotated(mount, [0, 1, 0]), rotated(mount, [0, 0, 1])];
    axesMount = mount;
  }
  return axes;
}

function dot(a: Vec3, x: number, y: number, z: number): number {
  return a[0] * x + a[1] * y + a[2] * z;
}

function normalized(v: Vec3, minLength = defaultPoseProcessorParams.minVectorLength): Vec3 | null {
  const n = len3(v[0], v[1], v[2]);
  if (!Number.isFinite(n) || n < minLength) return null;
  return [v[0] / n, v[1] / n, v[2] / n];
}

function cross(a: Vec3, b: Vec3): Vec3 {
  return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
}

/**
 * The rotation from the sensor's axes to the head's axes, taken from a mean
 * acceleration: head z along gravity, head x the sensor's z axis made
 * horizontal. Null when gravity is too short or the sensor's z axis lies too
 * close to the line of gravity to give a horizontal reference.
 */
export function mountRotationFromGravity(g: ImuVector): ImuQuaternion | null {
  const z = normalized([g.x, g.y, g.z]);
  if (!z) return null;
  const remainder: Vec3 = [-z[0] * z[2], -z[1] * z[2], 1 - z[2] * z[2]];
  let x = normalized(remainder);
  if (!x) return null;
  const y = normalized(cross(z, x));
  if (!y) return null;
  x = normalized(cross(y, z));
  if (!x) return null;
  const m00 = x[0], m10 = x[1], m20 = x[2];
  const m01 = y[0], m11 = y[1], m21 = y[2];
  const m02 = z[0], m12 = z[1], m22 = z[2];
  const trace = m00 + m11 + m22;
  let q: ImuQuaternion;
  if (trace > 0) {
    const s = Math.sqrt(trace + 1) * 2;
    q = { w: 0.25 * s, x: (m21 - m12) / s, y: (m02 - m20) / s, z: (m10 - m01) / s };
  } else if (m00 > m11 && m00 > m22) {
    const s = Math.sqrt(1 + m00 - m11 - m22) * 2;
    q = { w: (m21 - m12) / s, x: 0.25 * s, y: (m01 + m10) / s, z: (m02 + m20) / s };
  } else if (m11 > m22) {
    const s = Math.sqrt(1 + m11 - m00 - m22) * 2;
    q = { w: (m02 - m20) / s, x: (m01 + m10) / s, y: 0.25 * s, z: (m12 + m21) / s };
  } else {
    const s = Math.sqrt(1 + m22 - m00 - m11) * 2;
    q = { w: (m10 - m01) / s, x: (m02 + m20) / s, y: (m12 + m21) / s, z: 0.25 * s };
  }
  return unit(q);
}

/** A sensor rate triple (roll about x, pitch about y, yaw about z) in the head's axes. */
export function toHeadFrame(rate: AngleTriple, mount: ImuQuaternion): AngleTriple {
  const [hx, hy, hz] = headAxes(mount);
  return {
    yaw: -dot(hz, rate.roll, rate.pitch, rate.yaw),
    pitch: dot(hy, rate.roll, rate.pitch, rate.yaw),
    roll: dot(hx, rate.roll, rate.pitch, rate.yaw),
  };
}

/** Head pitch and roll that the acceleration shows; null for a too short vector. */
export function gravityTilt(
  acceleration: ImuVector,
  mount: ImuQuaternion,
  minLength = defaultPoseProcessorParams.minVectorLength,
): AngleTriple | null {
  const { x, y, z } = acceleration;
  const n = len3(x, y, z);
  if (!Number.isFinite(n) || n < minLength) return null;
  const [ax, ay, az] = headAxes(mount);
  const hx = dot(ax, x, y, z) / n;
  const hy = dot(ay, x, y, z) / n;
  const hz = dot(az, x, y, z) / n;
  return {
    yaw: 0,
    pitch: round3(-Math.atan2(hx, Math.sqrt(hy * hy + hz * hz)) * DEG),
    roll: round3(Math.atan2(hy, hz) * DEG),
  };
}

export function quaternionToEuler(quaternion: ImuQuaternion): AngleTriple {
  const { w, x, y, z } = unit(quaternion);
  return {
    yaw: round3(Math.atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z)) * DEG),
    pitch: round3(Math.asin(clamp(2 * (w * y - z * x), -1, 1)) * DEG),
    roll: round3(Math.atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)) * DEG),
  };
}

export function relativeEuler(neutral: ImuQuaternion, current: ImuQuaternion): AngleTriple {
  return quaternionToEuler(unitProduct(unit(current), conjugateQuat(unit(neutral))));
}

function percentile95(values: number[]): number {
  values.sort((a, b) => a - b);
  return values[Math.floor((values.length - 1) * 0.95)];
}

function hasMotion(r: PoseReading): boolean {
  return r.acceleration != null && r.angularVelocity != null;
}

/** Stillness test over the readings of `history` in the window ending at `now`. */
export function analyzeStillness(
  history: readonly PoseReading[],
  now: number,
  window: StillnessWindow,
  from = 0,
): StillnessAnalysis {
  const since = now - window.windowMs;
  const candidates: PoseReading[] = [];
  for (let i = from; i < history.length; i++) {
    const r = history[i];
    if (r.timestampMs >= since && hasMotion(r)) candidates.push(r);
  }
  const n = candidates.length;
  const duration = n >= 2 ? candidates[n - 1].timestampMs - candidates[0].timestampMs : 0;
  if (n === 0) {
    return { averageAcceleration: null, averageAngularVelocity: null, candidates, duration, valid: false };
  }
  let ax = 0, ay = 0, az = 0, wy = 0, wp = 0, wr = 0;
  for (const c of candidates) {
    ax += c.acceleration!.x;
    ay += c.acceleration!.y;
    az += c.acceleration!.z;
    wy += c.angularVelocity!.yaw;
    wp += c.angularVelocity!.pitch;
    wr += c.angularVelocity!.roll;
  }
  const averageAcceleration: ImuVector = { x: ax / n, y: ay / n, z: az / n };
  const averageAngularVelocity: AngleTriple = { yaw: wy / n, pitch: wp / n, roll: wr / n };
  let valid = n >= window.minSamples && duration >= window.minWindowMs;
  if (valid && tripleLength(averageAngularVelocity) > window.maxMeanSpeed) valid = false;
  if (valid) {
    const dev = candidates.map((c) =>
      len3(
        c.angularVelocity!.yaw - averageAngularVelocity.yaw,
        c.angularVelocity!.pitch - averageAngularVelocity.pitch,
        c.angularVelocity!.roll - averageAngularVelocity.roll,
      ),
    );
    if (percentile95(dev) > window.maxSpeedDeviation) valid = false;
  }
  if (valid) {
    const g = len3(averageAcceleration.x, averageAcceleration.y, averageAcceleration.z);
    if (g < 0.8 || g > 1.2) valid = false;
  }
  if (valid) {
    const spread = candidates.map((c) =>
      len3(
        c.acceleration!.x - averageAcceleration.x,
        c.acceleration!.y - averageAcceleration.y,
        c.acceleration!.z - averageAcceleration.z,
      ),
    );
    if (percentile95(spread) > window.maxAccelerationSpread) valid = false;
  }
  if (valid) {
    const first = candidates[0].angles;
    for (const axis of AXES) {
      let lo = Infinity, hi = -Infinity;
      for (const c of candidates) {
        const d = wrapDegrees(c.angles[axis], first[axis]);
        if (d < lo) lo = d;
        if (d > hi) hi = d;
      }
      if (hi - lo > window.maxAngleSpan) {
        valid = false;
        break;
      }
    }
  }
  return { averageAcceleration, averageAngularVelocity, candidates, duration, valid };
}

/**
 * True when the window shows a slow, steady rotation that the sensor's own
 * angles confirm: such a window must not be learnt as gyro bias.
 */
export function isConsistentSlowRotation(
  analysis: StillnessAnalysis,
  bias: AngleTriple,
  c: Pick<PoseProcessorParams, "slowRotationMinRate" | "slowRotationMinTolerance" | "slowRotationToleranceFactor"> = defaultPoseProcessorParams,
): boolean {
  const { candidates, averageAngularVelocity, duration } = analysis;
  if (candidates.length === 0 || !averageAngularVelocity || duration <= 0) return false;
  const first = candidates[0].angles;
  const last = candidates[candidates.length - 1].angles;
  const d = duration / 1000;
  for (const axis of AXES) {
    const r = averageAngularVelocity[axis] - bias[axis];
    const o = wrapDegrees(last[axis], first[axis]) / d;
    if (
      r * o > 0 &&
      Math.abs(r) >= c.slowRotationMinRate &&
      Math.abs(o) >= c.slowRotationMinRate &&
      Math.abs(r - o) <= Math.max(c.slowRotationMinTolerance, c.slowRotationToleranceFactor * Math.abs(r))
    ) {
      return true;
    }
  }
  return false;
}

/** A simulated reading, by default at the page's monotonic clock. */
export function createSimulatedPoseReading(
  yaw: number,
  pitch: number,
  roll: number,
  sequence: number,
  timestampMs = performance.now(),
): PoseReading {
  return {
    sequence,
    timestampMs,
    receivedAt: new Date().toISOString(),
    inputMode: "simulation",
    angles: { yaw, pitch, roll },
    angularVelocity: { yaw: 0, pitch: 0, roll: 0 },
    source: "simulation",
  };
}

function isFiniteTriple(a: AngleTriple | null | undefined): a is AngleTriple {
  return a != null && Number.isFinite(a.yaw) && Number.isFinite(a.pitch) && Number.isFinite(a.roll);
}

function withinRate(value: number, maxRate: number): boolean {
  // NaN fails both comparisons
  return value <= maxRate && value >= -maxRate;
}

function isFiniteVector(v: ImuVector | null | undefined): v is ImuVector {
  return v != null && Number.isFinite(v.x) && Number.isFinite(v.y) && Number.isFinite(v.z);
}

interface State {
  prevRaw: AngleTriple | null;
  continuous: AngleTriple;
  neutralContinuous: AngleTriple | null;
  neutralQuaternion: ImuQuaternion | null;
  mount: ImuQuaternion | null;
  bias: AngleTriple;
  attitude: AngleTriple;
  residual: AngleTriple;
  filtered: AngleTriple;
  /** history[historyStart..] are the readings of the last 1800 ms. */
  history: PoseReading[];
  historyStart: number;
  stillSince: number | null;
  lastStillnessCheck: number | null;
  lastBiasUpdate: number | null;
  prevTimestamp: number | null;
  prevHeadRate: AngleTriple | null;
  latest: PoseSample | null;
}

function initialState(): State {
  return {
    prevRaw: null,
    continuous: zero(),
    neutralContinuous: null,
    neutralQuaternion: null,
    mount: null,
    bias: zero(),
    attitude: zero(),
    residual: zero(),
    filtered: zero(),
    history: [],
    historyStart: 0,
    stillSince: null,
    lastStillnessCheck: null,
    lastBiasUpdate: null,
    prevTimestamp: null,
    prevHeadRate: null,
    latest: null,
  };
}

/**
 * A sensor reading carries the fixed key set of the pose event; copying it
 * field by field keeps the 100 Hz path free of object spreading.
 */
function copyDeviceReading(reading: PoseReading): PoseReading {
  return {
    sequence: reading.sequence,
    timestampMs: reading.timestampMs,
    quaternion: reading.quaternion,
    orientationTimestampMs: reading.orientationTimestampMs,
    angles: reading.angles,
    angularVelocity: reading.angularVelocity,
    acceleration: reading.acceleration,
    magneticField: reading.magneticField,
    batteryPercent: reading.batteryPercent,
    source: reading.source,
    receivedAt: reading.receivedAt,
    inputMode: reading.inputMode,
  };
}

function buildSample(
  reading: PoseReading,
  continuous: AngleTriple,
  relative: AngleTriple,
  filtered: AngleTriple,
  headRate: AngleTriple | null | undefined,
  calibrated: boolean,
): PoseSample {
  const sample = (reading.inputMode === "device" ? copyDeviceReading(reading) : { ...reading }) as PoseSample;
  sample.continuousAngles = continuous;
  sample.relativeAngles = relative;
  sample.filteredAngles = filtered;
  // Only present when there is a head rate: samples without one have no such key.
  if (headRate) sample.headAngularVelocity = headRate;
  sample.calibrated = calibrated;
  sample.valid = calibrated;
  return sample;
}

export function createPoseProcessor(params: Readonly<PoseProcessorParams> = defaultPoseProcessorParams): PoseProcessor {
  let s = initialState();
  // Readings mostly come 10 ms apart: the step's exponential factors are kept.
  const stepFactors = { step: NaN, residual: 0, tilt: 0 };
  const C = params;

  const isCalibrated = () => s.neutralContinuous !== null;

  function correctedRate(reading: PoseReading): AngleTriple | null {
    const av = reading.angularVelocity;
    if (!av) return null;
    return { yaw: av.yaw - s.bias.yaw, pitch: av.pitch - s.bias.pitch, roll: av.roll - s.bias.roll };
  }

  function pushHistory(reading: PoseReading): void {
    s.history.push(reading);
    const cutoff = reading.timestampMs - C.historyMs;
    while (s.historyStart < s.history.length && s.history[s.historyStart].timestampMs < cutoff) s.historyStart++;
    if (s.historyStart > 512) {
      s.history = s.history.slice(s.historyStart);
      s.historyStart = 0;
    }
  }

  function learnBias(now: number): void {
    if (!isCalibrated() || !s.mount) return;
    if (s.lastStillnessCheck !== null && now - s.lastStillnessCheck < C.stillnessCheckIntervalMs) return;
    s.lastStillnessCheck = now;
    const analysis = analyzeStillness(s.history, now, C.runtimeWindow, s.historyStart);
    const still = analysis.valid && !isConsistentSlowRotation(analysis, s.bias, C);
    if (!still) {
      s.stillSince = null;
      return;
    }
    if (s.stillSince === null) s.stillSince = now;
    const mean = analysis.averageAngularVelocity;
    if (!mean || now - s.stillSince < C.biasSettleMs) return;
    if (s.lastBiasUpdate !== null && now - s.lastBiasUpdate < C.biasUpdateIntervalMs) return;
    const old = s.bias;
    const next: AngleTriple = {
      yaw: old.yaw + clamp(mean.yaw - old.yaw, -C.maxBiasStep, C.maxBiasStep),
      pitch: old.pitch + clamp(mean.pitch - old.pitch, -C.maxBiasStep, C.maxBiasStep),
      roll: old.roll + clamp(mean.roll - old.roll, -C.maxBiasStep, C.maxBiasStep),
    };
    const change = toHeadFrame(
      { yaw: next.yaw - old.yaw, pitch: next.pitch - old.pitch, roll: next.roll - old.roll },
      s.mount,
    );
    const seconds = analysis.duration / 1000;
    s.residual.yaw += change.yaw * seconds;
    s.residual.pitch += change.pitch * seconds;
    s.residual.roll += change.roll * seconds;
    s.bias = next;
    s.lastBiasUpdate = now;
  }

  function process(reading: PoseReading): PoseSample {
    const device = reading.inputMode === "device";
    let rate: AngleTriple | null = null;

    if (device) {
      const av = reading.angularVelocity;
      const accepted =
        isFiniteTriple(reading.angles) &&
        isFiniteVector(reading.acceleration) &&
        av != null &&
        withinRate(av.yaw - s.bias.yaw, C.maxRate) &&
        withinRate(av.pitch - s.bias.pitch, C.maxRate) &&
        withinRate(av.roll - s.bias.roll, C.maxRate);
      if (!accepted) {
        s.prevTimestamp = reading.timestampMs;
        s.prevHeadRate = null;
        const held = s.latest;
        const cal = isCalibrated();
        return buildSample(
          reading,
          held ? copy(held.continuousAngles) : zero(),
          held ? copy(held.relativeAngles) : zero(),
          held ? copy(held.filteredAngles) : zero(),
          held?.headAngularVelocity ? copy(held.headAngularVelocity) : null,
          cal,
        );
      }
      pushHistory(reading);
      learnBias(reading.timestampMs);
      rate = correctedRate(reading);
    } else {
      rate = correctedRate(reading);
    }

    // Unwrapping across ±180°.
    const raw = reading.angles;
    if (s.prevRaw) {
      s.continuous.yaw += wrapDegrees(raw.yaw, s.prevRaw.yaw);
      s.continuous.pitch += wrapDegrees(raw.pitch, s.prevRaw.pitch);
      s.continuous.roll += wrapDegrees(raw.roll, s.prevRaw.roll);
    } else {
      s.continuous = copy(raw);
    }
    s.prevRaw = raw;

    // Step length, bounded so that a stall never throws the attitude far.
    let rawInterval: number;
    if (s.prevTimestamp === null) rawInterval = device ? C.nominalStepS : C.firstSimulatedStepS;
    else rawInterval = Math.max(C.minStepS, (reading.timestampMs - s.prevTimestamp) / 1000);
    const gap = device && rawInterval > C.gapStepS;
    const step = device ? (gap ? C.nominalStepS : rawInterval) : Math.min(C.maxSimulatedStepS, rawInterval);
    s.prevTimestamp = reading.timestampMs;

    const headRate = device && rate && s.mount ? toHeadFrame(rate, s.mount) : null;

    let relative: AngleTriple;
    if (device && isCalibrated() && s.mount) {
      const att = s.attitude;
      if (headRate) {
        const prev = s.prevHeadRate;
        if (prev && !gap) {
          att.yaw += ((prev.yaw + headRate.yaw) / 2) * step;
          att.pitch += ((prev.pitch + headRate.pitch) / 2) * step;
          att.roll += ((prev.roll + headRate.roll) / 2) * step;
        } else {
          att.yaw += headRate.yaw * step;
          att.pitch += headRate.pitch * step;
          att.roll += headRate.roll * step;
        }
      }
      if (step !== stepFactors.step) {
        stepFactors.step = step;
        stepFactors.residual = 1 - Math.exp(-step / C.residualTimeConstantS);
        stepFactors.tilt = 1 - Math.exp(-step / C.tiltTimeConstantS);
      }
      const f = stepFactors.residual;
      const res = s.residual;
      if (res.yaw !== 0 || res.pitch !== 0 || res.roll !== 0) {
        att.yaw -= f * res.yaw;
        att.pitch -= f * res.pitch;
        att.roll -= f * res.roll;
        res.yaw -= f * res.yaw;
        res.pitch -= f * res.pitch;
        res.roll -= f * res.roll;
      }
      const acc = reading.acceleration!;
      const tilt = gravityTilt(acc, s.mount, C.minVectorLength);
      if (tilt) {
        const g = len3(acc.x, acc.y, acc.z);
        const speed = headRate ? tripleLength(headRate) : 0;
        const gain =
          stepFactors.tilt *
          clamp(1 - Math.abs(g - 1) / C.tiltAccelerationBand, 0, 1) *
          (1 - clamp(speed / C.tiltRateLimit, 0, C.tiltRateFactorCap));
        att.pitch += wrapDegrees(tilt.pitch, att.pitch) * gain;
        att.roll += wrapDegrees(tilt.roll, att.roll) * gain;
      }
      relative = att;
    } else if (reading.quaternion && s.neutralQuaternion) {
      relative = relativeEuler(s.neutralQuaternion, reading.quaternion);
    } else if (s.neutralContinuous) {
      relative = {
        yaw: s.continuous.yaw - s.neutralContinuous.yaw,
        pitch: s.continuous.pitch - s.neutralContinuous.pitch,
        roll: s.continuous.roll - s.neutralContinuous.roll,
      };
    } else {
      relative = zero();
    }

    // Speed-adaptive, frame-rate independent smoothing.
    const base = defaultPoseMapping.smoothing;
    const speed = headRate ? tripleLength(headRate) : 0;
    const k = device ? base + (C.fastSmoothing - base) * clamp(speed / C.fastSpeed, 0, 1) : base;
    const alpha = 1 - Math.pow(1 - k, C.referenceFps * step);
    s.filtered.yaw += (relative.yaw - s.filtered.yaw) * alpha;
    s.filtered.pitch += (relative.pitch - s.filtered.pitch) * alpha;
    s.filtered.roll += (relative.roll - s.filtered.roll) * alpha;

    const sample = buildSample(
      reading,
      rounded(s.continuous),
      rounded(relative),
      rounded(s.filtered),
      headRate ? rounded(headRate) : null,
      isCalibrated(),
    );
    s.latest = sample;
    s.prevHeadRate = headRate;
    return sample;
  }

  function recentMean(
    since: number,
    pick: (r: PoseReading) => ImuVector | null,
  ): { mean: ImuVector; values: ImuVector[] } | null {
    const values: ImuVector[] = [];
    for (let i = s.historyStart; i < s.history.length; i++) {
      const r = s.history[i];
      if (r.timestampMs < since) continue;
      const v = pick(r);
      if (v) values.push(v);
    }
    if (values.length === 0) return null;
    let x = 0, y = 0, z = 0;
    for (const v of values) {
      x += v.x;
      y += v.y;
      z += v.z;
    }
    const n = values.length;
    return { mean: { x: x / n, y: y / n, z: z / n }, values };
  }

  function calibrate(options: CalibrateOptions = {}): boolean {
    const latest = s.latest;
    if (!latest) return false;
    const device = latest.inputMode === "device";
    let mount = s.mount;
    let bias = s.bias;
    let stillSince = s.stillSince;
    let lastBiasUpdate = s.lastBiasUpdate;
    const neutralQuaternion: ImuQuaternion | null = latest.quaternion ? unit(latest.quaternion) : null;

    if (device) {
      const now = latest.timestampMs;
      const analysis = analyzeStillness(s.history, now, C.calibrationWindow, s.historyStart);
      const still = analysis.valid;
      if (options.requireStableWindow && !still) return false;
      const since = now - C.gravityMeanMs;
      const gravity = recentMean(since, (r) => r.acceleration ?? null);
      mount = gravity ? mountRotationFromGravity(gravity.mean) : null;
      if (!mount) return false;
      if (analysis.averageAngularVelocity && (!options.preserveGyroBias || still)) {
        if (still) {
          bias = copy(analysis.averageAngularVelocity);
          stillSince = null;
          lastBiasUpdate = now;
        } else {
          const rates = recentMean(since, (r) =>
            r.angularVelocity ? { x: r.angularVelocity.roll, y: r.angularVelocity.pitch, z: r.angularVelocity.yaw } : null,
          );
          if (rates) {
            const m = rates.mean;
            const spread = rates.values.map((v) => len3(v.x - m.x, v.y - m.y, v.z - m.z));
            if (len3(m.x, m.y, m.z) <= C.calibrationWindow.maxMeanSpeed && percentile95(spread) <= C.calibrationWindow.maxSpeedDeviation) {
              bias = { yaw: m.z, pitch: m.y, roll: m.x };
            }
          }
        }
      }
    }

    s.mount = mount;
    s.bias = bias;
    s.stillSince = stillSince;
    s.lastBiasUpdate = lastBiasUpdate;
    s.neutralQuaternion = neutralQuaternion;
    s.neutralContinuous = copy(s.continuous);
    s.attitude = zero();
    s.residual = zero();
    s.filtered = zero();
    const av = latest.angularVelocity;
    s.prevHeadRate =
      device && av && s.mount
        ? toHeadFrame({ yaw: av.yaw - s.bias.yaw, pitch: av.pitch - s.bias.pitch, roll: av.roll - s.bias.roll }, s.mount)
        : null;
    s.latest = { ...latest, relativeAngles: zero(), filteredAngles: zero(), calibrated: true, valid: true };
    return true;
  }

  return {
    process,
    calibrate,
    isCalibrated,
    latest: () => s.latest,
    reset() {
      s = initialState();
    },
    neutralPose() {
      if (!s.neutralContinuous) return null;
      return {
        continuousAngles: copy(s.neutralContinuous),
        quaternion: s.neutralQuaternion,
        mountRotation: s.mount,
      };
    },
    gyroBias: () => copy(s.bias),
    state: () => ({
      bias: copy(s.bias),
      attitude: copy(s.attitude),
      residual: copy(s.residual),
      filtered: copy(s.filtered),
      stillSince: s.stillSince,
      lastBiasUpdate: s.lastBiasUpdate,
      historyLength: s.history.length - s.historyStart,
      calibrated: isCalibrated(),
    }),
  };
}
