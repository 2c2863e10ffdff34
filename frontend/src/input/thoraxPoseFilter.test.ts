import { describe, expect, it } from "vitest";
import { createThoraxPoseFilter, defaultThoraxFilterParams } from "./thoraxPoseFilter";
import type { AngleTriple, PoseReading } from "./types";

function reading(ts: number, angles: Partial<AngleTriple> | null, rate: Partial<AngleTriple> | null = {}): PoseReading {
  return {
    sequence: 1,
    timestampMs: ts,
    receivedAt: "2026-01-01T00:00:00.000Z",
    inputMode: "simulation",
    angles: angles === null ? (undefined as unknown as AngleTriple) : { yaw: 0, pitch: 0, roll: 0, ...angles },
    angularVelocity: rate === null ? null : { yaw: 0, pitch: 0, roll: 0, ...rate },
    source: "simulation",
  };
}

describe("chest pose filter", () => {
  it("unwraps yaw across ±180 degrees", () => {
    const f = createThoraxPoseFilter();
    const yaws = [179, -179, -170].map((yaw, i) => f.process(reading(i * 10, { yaw })).continuousAngles.yaw);
    expect(yaws).toEqual([179, 181, 190]);
  });

  it.each([
    // step after the calibrated reading at 100 ms, expected alpha
    ["a 5 s gap counts as 0.12 s", 5100, 1 - Math.pow(0.58, 7.2)],
    ["equal timestamps count as 1 ms", 100, 1 - Math.pow(0.58, 0.06)],
    ["a 10 ms step", 110, 1 - Math.pow(0.58, 0.6)],
    ["a 1/60 s step gives the base factor", 100 + 1000 / 60, 0.42],
  ] as [string, number, number][])("smooths %s", (_name, ts, alpha) => {
    const f = createThoraxPoseFilter();
    f.process(reading(100, { yaw: 0 }));
    f.calibrate();
    const s = f.process(reading(ts, { yaw: 10 }));
    expect(s.relativeAngles.yaw).toBe(10);
    expect(s.filteredAngles.yaw).toBeCloseTo(10 * alpha, 3);
  });

  it.each([
    ["a rate of 2001 deg/s", { yaw: 5 }, { pitch: 2001 }],
    ["a non-finite angle", { yaw: NaN }, {}],
    ["no angles at all", null, {}],
    ["a non-finite rate", { yaw: 5 }, { roll: Infinity }],
  ] as [string, Partial<AngleTriple> | null, Partial<AngleTriple>][])(
    "a reading with %s is invalid and repeats the last good angles",
    (_name, angles, rate) => {
      const f = createThoraxPoseFilter();
      f.process(reading(0, { yaw: 20 }));
      f.calibrate();
      const good = f.process(reading(10, { yaw: 24 }));
      const bad = f.process(reading(20, angles, rate));
      expect(bad.valid).toBe(false);
      expect(bad.calibrated).toBe(true);
      expect(bad.continuousAngles).toEqual(good.continuousAngles);
      expect(bad.filteredAngles).toEqual(good.filteredAngles);
      expect(f.latest()).toBe(good);
      // unwrapping and smoothing go on from the good reading
      expect(f.process(reading(30, { yaw: 25 })).relativeAngles.yaw).toBe(5);
    },
  );

  it("reads zero and is invalid before calibration, and zero right after it", () => {
    const f = createThoraxPoseFilter();
    const before = f.process(reading(0, { yaw: 30, pitch: -4 }));
    expect(before.relativeAngles).toEqual({ yaw: 0, pitch: 0, roll: 0 });
    expect(before.filteredAngles).toEqual({ yaw: 0, pitch: 0, roll: 0 });
    expect(before.valid).toBe(false);
    expect(f.calibrate()).toBe(true);
    const latest = f.latest()!;
    expect([latest.relativeAngles, latest.filteredAngles]).toEqual([
      { yaw: 0, pitch: 0, roll: 0 },
      { yaw: 0, pitch: 0, roll: 0 },
    ]);
    expect([latest.calibrated, latest.valid]).toEqual([true, true]);
    expect(Object.keys(latest).slice(-5)).toEqual(["continuousAngles", "relativeAngles", "filteredAngles", "calibrated", "valid"]);
    expect(f.process(reading(10, { yaw: 33, pitch: -4 })).relativeAngles).toEqual({ yaw: 3, pitch: 0, roll: 0 });
  });

  it("fails to calibrate without a sample and forgets everything on reset", () => {
    const f = createThoraxPoseFilter();
    expect(f.calibrate()).toBe(false);
    f.process(reading(0, { yaw: 100 }));
    f.calibrate();
    f.reset();
    expect(f.latest()).toBeNull();
    const s = f.process(reading(10, { yaw: -100 }));
    expect(s.continuousAngles.yaw).toBe(-100);
    expect(s.calibrated).toBe(false);
  });

  it("rounds to 0.001 degree with halves upwards", () => {
    const f = createThoraxPoseFilter();
    expect(f.process(reading(0, { yaw: 1.0005, pitch: -1.0005 })).continuousAngles).toEqual({ yaw: 1.001, pitch: -1, roll: 0 });
  });
});

describe("chest filter params and state", () => {
  it("smooths with the factor and rate limit it is given, and shows its calibration", () => {
    const loose = createThoraxPoseFilter({ ...defaultThoraxFilterParams, smoothing: 1, maxRate: 100 });
    loose.process(reading(0, { yaw: 10 }));
    loose.calibrate();
    expect(loose.process(reading(16, { yaw: 30 })).filteredAngles.yaw).toBe(20);
    expect(loose.process(reading(32, { yaw: 30 }, { yaw: 150 })).valid).toBe(false);
    expect(loose.state()).toMatchObject({ calibration: { yaw: 10 }, continuous: { yaw: 30 }, prevTimestamp: 16 });
    const standard = createThoraxPoseFilter();
    standard.process(reading(0, { yaw: 10 }));
    standard.calibrate();
    expect(standard.process(reading(16, { yaw: 30 })).filteredAngles.yaw).toBeLessThan(20);
  });
});
