import { describe, expect, it } from "vitest";
import {
  analyzeStillness,
  createPoseProcessor,
  defaultPoseProcessorParams,
  isConsistentSlowRotation,
  mountRotationFromGravity,
  poseProcessorConstants,
  toHeadFrame,
  wrapDegrees,
  type PoseProcessor,
} from "./poseProcessor";
import type { AngleTriple, ImuVector, PoseReading } from "./types";

const DEG = Math.PI / 180;

interface DeviceOptions {
  angles?: Partial<AngleTriple>;
  rate?: Partial<AngleTriple> | null;
  acc?: ImuVector | null;
}

/** A head IMU reading; gravity along the sensor's x axis unless told otherwise. */
function device(ts: number, o: DeviceOptions = {}): PoseReading {
  return {
    sequence: ts,
    timestampMs: ts,
    quaternion: null,
    orientationTimestampMs: null,
    angles: { yaw: 0, pitch: 0, roll: 0, ...o.angles },
    angularVelocity: o.rate === null ? null : { yaw: 0, pitch: 0, roll: 0, ...o.rate },
    acceleration: o.acc === undefined ? { x: 1, y: 0, z: 0 } : o.acc,
    magneticField: null,
    batteryPercent: 80,
    source: "euler",
    receivedAt: "2026-01-01T00:00:00.000Z",
    inputMode: "device",
  };
}

function simulated(ts: number, yaw: number, pitch = 0, roll = 0): PoseReading {
  return {
    sequence: 1,
    timestampMs: ts,
    receivedAt: "2026-01-01T00:00:00.000Z",
    inputMode: "simulation",
    angles: { yaw, pitch, roll },
    angularVelocity: { yaw: 0, pitch: 0, roll: 0 },
    source: "simulation",
  };
}

/** Feeds still readings every 10 ms over [from, to) and calibrates at the end. */
function calibratedAtRest(p: PoseProcessor, to = 300, o: DeviceOptions = {}): void {
  for (let t = 0; t < to; t += 10) p.process(device(t, o));
  expect(p.calibrate()).toBe(true);
}

describe("geometry", () => {
  it.each([
    [179, -179, -2],
    [-179, 179, 2],
    [10, 350, 20],
    [0, 180, -180],
    [90, 0, 90],
  ])("wrapDegrees(%d, %d) = %d", (a, b, expected) => {
    expect(wrapDegrees(a, b)).toBe(expected);
  });

  it.each([
    ["gravity along z (sensor upright)", { x: 0, y: 0, z: 1 }, false],
    ["gravity along -z", { x: 0, y: 0, z: -1 }, false],
    ["tilted 11 degrees", { x: Math.sin(11 * DEG), y: 0, z: Math.cos(11 * DEG) }, false],
    ["tilted 12 degrees", { x: Math.sin(12 * DEG), y: 0, z: Math.cos(12 * DEG) }, true],
    ["tilted 15 degrees", { x: Math.sin(15 * DEG), y: 0, z: Math.cos(15 * DEG) }, true],
    ["gravity along x", { x: 1, y: 0, z: 0 }, true],
    ["too short", { x: 0.1, y: 0.1, z: 0 }, false],
    ["not finite", { x: NaN, y: 0, z: 1 }, false],
  ])("mount rotation with %s: %s", (_name, g, found) => {
    expect(mountRotationFromGravity(g) !== null).toBe(found);
  });

  it("turns a rate about the line of gravity into head yaw", () => {
    const mount = mountRotationFromGravity({ x: 1, y: 0, z: 0 })!;
    const h = toHeadFrame({ yaw: 0, pitch: 0, roll: -100 }, mount);
    expect(h.yaw).toBeCloseTo(100, 9);
    expect(h.pitch).toBeCloseTo(0, 9);
    expect(h.roll).toBeCloseTo(0, 9);
  });
});

describe("pose processor: acceptance and unwrapping", () => {
  it.each([
    ["no acceleration", { acc: null }, false],
    ["no angular velocity", { rate: null }, false],
    ["a non-finite angle", { angles: { yaw: NaN } }, false],
    ["a non-finite acceleration", { acc: { x: 1, y: Infinity, z: 0 } }, false],
    ["a rate of 1900.001 deg/s", { rate: { pitch: 1900.001 } }, false],
    ["a rate of exactly 1900 deg/s", { rate: { pitch: -1900 } }, true],
  ] as [string, DeviceOptions, boolean][])("a reading with %s is accepted: %s", (_name, options, accepted) => {
    const p = createPoseProcessor();
    calibratedAtRest(p);
    p.process(device(300, { angles: { yaw: 10 } }));
    const before = p.latest()!;
    const sample = p.process(device(310, { ...options, angles: { yaw: 50, ...options.angles } }));
    expect(sample.valid).toBe(true);
    if (accepted) {
      expect(p.latest()).toBe(sample);
      expect(sample.continuousAngles.yaw).toBe(50);
    } else {
      expect(p.latest()).toBe(before);
      expect(sample.continuousAngles).toEqual(before.continuousAngles);
      expect(sample.filteredAngles).toEqual(before.filteredAngles);
      // the unwrapping continues from the last accepted reading
      expect(p.process(device(320, { angles: { yaw: 20 } })).continuousAngles.yaw).toBe(20);
    }
  });

  it("repeats zero angles and no head rate for a rejected first reading", () => {
    const p = createPoseProcessor();
    const sample = p.process(device(0, { acc: null, angles: { yaw: 30 } }));
    expect(sample.continuousAngles).toEqual({ yaw: 0, pitch: 0, roll: 0 });
    expect("headAngularVelocity" in sample).toBe(false);
    expect(sample.valid).toBe(false);
  });

  it("unwraps yaw across ±180 degrees", () => {
    const p = createPoseProcessor();
    const yaws = [170, 179, -179, -170, 175].map((yaw, i) => p.process(simulated(i * 33, yaw)).continuousAngles.yaw);
    expect(yaws).toEqual([170, 179, 181, 190, 175]);
  });

  it("copies the reading's keys first and adds the processed keys in file order", () => {
    const p = createPoseProcessor();
    const sim = p.process(simulated(0, 1));
    expect(Object.keys(sim)).toEqual([
      "sequence", "timestampMs", "receivedAt", "inputMode", "angles", "angularVelocity", "source",
      "continuousAngles", "relativeAngles", "filteredAngles", "calibrated", "valid",
    ]);
    expect(JSON.stringify(sim)).not.toContain("headAngularVelocity");
    const d = createPoseProcessor();
    calibratedAtRest(d);
    const keys = Object.keys(d.process(device(300)));
    expect(keys.slice(-6)).toEqual([
      "continuousAngles", "relativeAngles", "filteredAngles", "headAngularVelocity", "calibrated", "valid",
    ]);
    expect(keys.slice(0, 12)).toEqual([
      "sequence", "timestampMs", "quaternion", "orientationTimestampMs", "angles", "angularVelocity",
      "acceleration", "magneticField", "batteryPercent", "source", "receivedAt", "inputMode",
    ]);
  });
});

describe("pose processor: calibration", () => {
  it("fails before any reading and stays uncalibrated", () => {
    const p = createPoseProcessor();
    expect(p.calibrate()).toBe(false);
    expect(p.isCalibrated()).toBe(false);
  });

  it.each([
    ["sensor z axis along gravity", { x: 0, y: 0, z: 1 }, false],
    ["sensor tilted by 15 degrees", { x: Math.sin(15 * DEG), y: 0, z: Math.cos(15 * DEG) }, true],
  ])("in device mode with the %s: %s", (_name, acc, ok) => {
    const p = createPoseProcessor();
    for (let t = 0; t < 300; t += 10) p.process(device(t, { acc }));
    expect(p.calibrate()).toBe(ok);
    expect(p.isCalibrated()).toBe(ok);
  });

  it("zeroes the latest sample and marks it calibrated", () => {
    const p = createPoseProcessor();
    p.process(simulated(0, 12, 5));
    p.process(simulated(33, 14, 6));
    expect(p.calibrate()).toBe(true);
    const latest = p.latest()!;
    expect(latest.relativeAngles).toEqual({ yaw: 0, pitch: 0, roll: 0 });
    expect(latest.filteredAngles).toEqual({ yaw: 0, pitch: 0, roll: 0 });
    expect(latest.continuousAngles).toEqual({ yaw: 14, pitch: 6, roll: 0 });
    expect([latest.calibrated, latest.valid]).toEqual([true, true]);
    expect(Object.keys(latest).slice(-2)).toEqual(["calibrated", "valid"]);
  });

  it("refuses a moving window when a still one is required", () => {
    const p = createPoseProcessor();
    for (let t = 0; t < 300; t += 10) p.process(device(t, { angles: { yaw: t / 10 } }));
    expect(p.calibrate({ requireStableWindow: true })).toBe(false);
    expect(p.calibrate({ requireStableWindow: false })).toBe(true);
  });

  it.each([
    ["preserveGyroBias keeps the learnt bias", { preserveGyroBias: true }, 0.5],
    ["without it the window's mean rate becomes the bias", {}, 0.8],
  ])("recalibrating in a moving window: %s", (_name, options, expectedBias) => {
    const p = createPoseProcessor();
    calibratedAtRest(p, 500, { rate: { roll: 0.5 } });
    expect(p.gyroBias().roll).toBeCloseTo(0.5, 9);
    for (let t = 500; t < 1000; t += 10) {
      p.process(device(t, { rate: { roll: 0.8 }, angles: { yaw: (t / 10) % 2 } }));
    }
    expect(p.calibrate(options)).toBe(true);
    expect(p.gyroBias().roll).toBeCloseTo(expectedBias, 9);
  });

  it("reset drops the neutral pose and the bias", () => {
    const p = createPoseProcessor();
    calibratedAtRest(p, 500, { rate: { roll: 0.5 } });
    p.reset();
    expect(p.isCalibrated()).toBe(false);
    expect(p.latest()).toBeNull();
    expect(p.gyroBias()).toEqual({ yaw: 0, pitch: 0, roll: 0 });
    expect(p.process(simulated(0, 40)).continuousAngles.yaw).toBe(40);
  });
});

describe("pose processor: integration, tilt and smoothing", () => {
  it("integrates with the trapezoid, and a gap as one nominal step with the current rate", () => {
    const p = createPoseProcessor();
    calibratedAtRest(p);
    // sensor roll rate −100 deg/s is +100 deg/s head yaw with gravity along the sensor's x axis
    const turning = { rate: { roll: -100 } };
    const steps: [number, number][] = [
      [300, 0.5], // first step after calibration: mean of 0 and 100 over 10 ms
      [330, 3.5], // 30 ms: mean of 100 and 100
      [380, 4.5], // 50 ms is a gap: 10 ms at 100
      [390, 5.5],
    ];
    for (const [ts, yaw] of steps) {
      const s = p.process(device(ts, turning));
      expect(s.relativeAngles.yaw).toBeCloseTo(yaw, 3);
      expect(s.headAngularVelocity!.yaw).toBeCloseTo(100, 3);
    }
  });

  it.each([
    // acceleration length, head yaw rate, expected gain factor (acceleration × rate factors)
    [1, 0, 1],
    [1.125, 0, 0.5],
    [0.875, 0, 0.5],
    [1.25, 0, 0],
    [0.75, 0, 0],
    [1, 120, 0.5],
    [1, 216, 0.1],
    [1, 500, 0.1],
  ])("tilt correction at |a| = %d g and %d deg/s scales by %d", (g, rate, factor) => {
    const p = createPoseProcessor();
    calibratedAtRest(p);
    const a = 10 * DEG; // head pitched down by 10 degrees as gravity shows it
    const s = p.process(device(300, { acc: { x: g * Math.cos(a), y: 0, z: g * Math.sin(a) }, rate: { roll: -rate } }));
    const timeGain = 1 - Math.exp(-0.01 / 0.28);
    expect(s.relativeAngles.pitch).toBeCloseTo(-10 * timeGain * factor, 3);
    expect(s.relativeAngles.roll).toBeCloseTo(0, 6);
  });

  it.each([
    // head yaw rate, expected smoothing alpha for a 10 ms step
    [0, 1 - Math.pow(0.66, 0.6)],
    [60, 1 - Math.pow(1 - 0.62, 0.6)],
    [120, 1 - Math.pow(0.1, 0.6)],
    [400, 1 - Math.pow(0.1, 0.6)],
  ])("speed-adaptive smoothing at %d deg/s", (rate, alpha) => {
    const p = createPoseProcessor();
    calibratedAtRest(p);
    const pitchDown = 10 * DEG;
    const s = p.process(device(300, { acc: { x: Math.cos(pitchDown), y: 0, z: Math.sin(pitchDown) }, rate: { roll: -rate } }));
    // both values are rounded to three decimals
    expect(Math.abs(s.filteredAngles.pitch - s.relativeAngles.pitch * alpha)).toBeLessThanOrEqual(0.001);
    expect(s.relativeAngles.pitch).toBeLessThan(-0.03);
  });

  it.each([
    ["first step of 1/30 s", [[0, 5]], 33.3333, 15, 1 - Math.pow(0.66, 2)],
    ["a stall capped at 0.2 s", [[0, 5]], 2000, 15, 1 - Math.pow(0.66, 12)],
  ] as [string, [number, number][], number, number, number][])(
    "simulated smoothing: %s",
    (_name, before, ts, yaw, alpha) => {
      const p = createPoseProcessor();
      for (const [t, y] of before) p.process(simulated(t, y));
      p.calibrate();
      const s = p.process(simulated(ts, yaw));
      expect(s.relativeAngles.yaw).toBe(10);
      expect(s.filteredAngles.yaw).toBeCloseTo(10 * alpha, 3);
    },
  );

  it("uses a 1/30 s step for the very first simulated reading", () => {
    const p = createPoseProcessor();
    const s = p.process(simulated(0, 30));
    expect(s.relativeAngles.yaw).toBe(0);
    expect(s.calibrated).toBe(false);
  });
});

describe("pose processor: gyro bias learning", () => {
  function feed(p: PoseProcessor, from: number, to: number, o: (t: number) => DeviceOptions) {
    const changes: { t: number; bias: number }[] = [];
    let last = p.gyroBias().roll;
    for (let t = from; t < to; t += 10) {
      p.process(device(t, o(t)));
      const now = p.gyroBias().roll;
      if (now !== last) changes.push({ t, bias: now });
      last = now;
    }
    return changes;
  }

  it("learns a drifting bias in steps of at most 0.15 deg/s, at least 1200 ms apart", () => {
    const p = createPoseProcessor();
    calibratedAtRest(p);
    const changes = feed(p, 300, 12_000, () => ({ rate: { roll: 1 } }));
    expect(changes.length).toBeGreaterThan(3);
    let prev = { t: -Infinity, bias: 0 };
    for (const c of changes) {
      expect(c.bias - prev.bias).toBeLessThanOrEqual(0.15 + 1e-9);
      expect(c.t - prev.t).toBeGreaterThanOrEqual(1200);
      prev = c;
    }
    expect(p.gyroBias().roll).toBeCloseTo(1, 6);
  });

  it("takes its tuning from the params it is given, and shows what it learnt in its state", () => {
    const p = createPoseProcessor({ ...defaultPoseProcessorParams, maxBiasStep: 0.5, biasUpdateIntervalMs: 600 });
    calibratedAtRest(p);
    const changes = feed(p, 300, 4000, () => ({ rate: { roll: 1 } }));
    expect(changes[0]!.bias).toBeCloseTo(0.5, 6);
    expect(changes[1]!.t - changes[0]!.t).toBeGreaterThanOrEqual(600);
    expect(changes[1]!.t - changes[0]!.t).toBeLessThan(1200);
    const state = p.state();
    expect(state).toMatchObject({ calibrated: true, bias: p.gyroBias() });
    expect(state.stillSince).not.toBeNull();
    expect(state.historyLength).toBeGreaterThan(0);
    state.bias.roll = 99;
    expect(p.gyroBias().roll).not.toBe(99);
  });

  it.each([
    ["a slow turn that the sensor's yaw confirms is not learnt", true, false],
    ["the same rate with still angles is learnt", false, true],
  ])("%s", (_name, moving, learnt) => {
    const p = createPoseProcessor();
    calibratedAtRest(p);
    const changes = feed(p, 300, 6000, (t) => ({ rate: { yaw: 0.2 }, angles: { yaw: moving ? (t - 300) * 0.0002 : 0 } }));
    if (learnt) expect(p.gyroBias().yaw).toBeGreaterThan(0.19);
    else expect(changes).toEqual([]);
  });

  it("sees a 0.24 degree span over 1.2 s as still but as a slow rotation", () => {
    const history: PoseReading[] = [];
    for (let t = 0; t <= 1200; t += 10) history.push(device(t, { rate: { yaw: 0.2 }, angles: { yaw: t * 0.0002 } }));
    const analysis = analyzeStillness(history, 1200, poseProcessorConstants.runtimeWindow);
    expect(analysis.valid).toBe(true);
    expect(analysis.duration).toBe(1200);
    expect(isConsistentSlowRotation(analysis, { yaw: 0, pitch: 0, roll: 0 })).toBe(true);
    expect(isConsistentSlowRotation(analysis, { yaw: 0.2, pitch: 0, roll: 0 })).toBe(false);
  });

  it.each([
    ["too few readings", 20, {}, false],
    ["a mean rate above 1.5 deg/s", 121, { rate: { pitch: 1.6 } }, false],
    ["gravity of 1.3 g", 121, { acc: { x: 1.3, y: 0, z: 0 } }, false],
    ["a still window", 121, {}, true],
  ] as [string, number, DeviceOptions, boolean][])("runtime stillness with %s: %s", (_name, count, o, valid) => {
    const history: PoseReading[] = [];
    for (let i = 0; i < count; i++) history.push(device(1200 - (count - 1 - i) * 10, o));
    expect(analyzeStillness(history, 1200, poseProcessorConstants.runtimeWindow).valid).toBe(valid);
  });
});
