import { describe, expect, it } from "vitest";
import {
  clamp,
  conjugateQuat,
  createRandom,
  damp,
  distanceToPolyline,
  fnv1aHex,
  mean,
  meanOfFinite,
  median,
  movingAverage,
  multiplyQuat,
  normalizeQuat,
  pointAlongPolyline,
  polylineLength,
  quatAngle,
  quatFromAxisAngle,
  rotateVec3,
  roundHalfUp,
  roundTo,
  slerpQuat,
  standardDeviation,
  wrapDegrees,
} from "./index";

describe("scalars", () => {
  it.each([
    [clamp(5, 0, 3), 3],
    [clamp(-1, 0, 3), 0],
    [clamp(2, 0, 3), 2],
    [roundHalfUp(68.49999999999), 69],
    [roundHalfUp(2.5), 3],
    [roundHalfUp(-2.5), -2],
    [roundTo(1.25, 1), 1.3],
    [roundTo(0.1 + 0.2, 2), 0.3],
    [wrapDegrees(190), -170],
    [wrapDegrees(-180), 180],
    [wrapDegrees(720), 0],
  ])("case %#", (got, want) => expect(got).toBeCloseTo(want, 10));
});

describe("statistics", () => {
  it("handles empty lists and ignores what is not a finite number", () => {
    expect(mean([])).toBe(0);
    expect(mean([1, 2, 6])).toBe(3);
    expect(meanOfFinite([1, Number.NaN, "2", 3, null])).toBe(2);
    expect(meanOfFinite([])).toBeNull();
    expect(median([5, 1, 3, 2])).toBe(2.5);
    expect(standardDeviation([2, 4, 4, 4, 5, 5, 7, 9])).toBe(2);
  });
});

describe("quaternions", () => {
  const yaw90 = quatFromAxisAngle({ x: 0, y: 1, z: 0 }, Math.PI / 2);
  it("rotates, composes and measures angles", () => {
    const v = rotateVec3(yaw90, { x: 1, y: 0, z: 0 });
    expect(v.x).toBeCloseTo(0);
    expect(v.z).toBeCloseTo(-1);
    expect(quatAngle(multiplyQuat(yaw90, yaw90), { w: 1, x: 0, y: 0, z: 0 })).toBeCloseTo(Math.PI);
    expect(quatAngle(slerpQuat({ w: 1, x: 0, y: 0, z: 0 }, yaw90, 0.5), { w: 1, x: 0, y: 0, z: 0 })).toBeCloseTo(Math.PI / 4);
  });
  it("normalises a zero quaternion to the identity", () => {
    expect(normalizeQuat({ w: 0, x: 0, y: 0, z: 0 })).toEqual({ w: 1, x: 0, y: 0, z: 0 });
  });
  it.each([
    ["zero", { w: 0, x: 0, y: 0, z: 0 }],
    ["not a number", { w: Number.NaN, x: 0, y: 0, z: 0 }],
  ])("keeps a quaternion without a length (%s) as the caller asks", (_name, q) => {
    expect(normalizeQuat(q, q)).toBe(q);
  });
  it("rotates as the product q·v·q* does", () => {
    const random = createRandom(11).next;
    for (let i = 0; i < 50; i++) {
      const q = normalizeQuat({ w: random() - 0.5, x: random() - 0.5, y: random() - 0.5, z: random() - 0.5 });
      const v = { x: random() * 4 - 2, y: random() * 4 - 2, z: random() * 4 - 2 };
      const p = multiplyQuat(multiplyQuat(q, { w: 0, ...v }), conjugateQuat(q));
      const r = rotateVec3(q, v);
      expect([r.x, r.y, r.z].map((c, k) => c - [p.x, p.y, p.z][k]!).every((d) => Math.abs(d) < 1e-12)).toBe(true);
    }
  });
});

describe("polylines", () => {
  const l = [
    { x: 0, y: 0 },
    { x: 10, y: 0 },
    { x: 10, y: 10 },
  ];
  it("measures length, walks along and finds the nearest distance", () => {
    expect(polylineLength(l)).toBe(20);
    expect(pointAlongPolyline(l, 15)).toEqual({ x: 10, y: 5 });
    expect(pointAlongPolyline(l, 99)).toEqual({ x: 10, y: 10 });
    expect(distanceToPolyline({ x: 5, y: 3 }, l)).toBe(3);
    expect(distanceToPolyline({ x: 5, y: 3 }, [{ x: 0, y: 0 }])).toBe(0);
  });
});

describe("smoothing", () => {
  it("damps the same whatever the frame split", () => {
    const once = damp(0, 10, 3, 0.1);
    const twice = damp(damp(0, 10, 3, 0.05), 10, 3, 0.05);
    expect(twice).toBeCloseTo(once, 12);
    expect(damp(4, 10, 3, 0)).toBe(4);
    expect(movingAverage([0, 3, 6, 9], 3)).toEqual([1.5, 3, 6, 7.5]);
  });
});

describe("seeded random", () => {
  it("repeats its sequence for one seed and stays in range", () => {
    const a = createRandom(42);
    const b = createRandom(42);
    const first = Array.from({ length: 5 }, () => a.next());
    expect(Array.from({ length: 5 }, () => b.next())).toEqual(first);
    expect(createRandom(43).next()).not.toBe(first[0]);
    const r = createRandom(7);
    for (let i = 0; i < 200; i += 1) {
      const n = r.int(2, 4);
      expect(n >= 2 && n <= 4 && Number.isInteger(n)).toBe(true);
      expect(r.next()).toBeLessThan(1);
    }
  });
});

describe("media name hash", () => {
  it.each([
    ["", "811c9dc5"],
    ["a", "e40c292c"],
    ["foobar", "bf9cf968"],
  ])("FNV-1a of %j is %s, eight hex digits", (text, hex) => {
    expect(fnv1aHex(text)).toBe(hex);
  });
});
