import { Vector3 } from "three";
import { describe, expect, it } from "vitest";
import {
  coasterBarrelRoll,
  coasterDirectionHint,
  coasterFrameDeltaMs,
  coasterLookAngles,
  coasterModes,
  coasterRouteProgress,
  coasterScore,
  coasterTrackCurve,
  coasterTrackFrame,
  coasterTrackPoints,
  coasterTreasureLayout,
  type CoasterModeId,
} from "./rules";

describe("look angles", () => {
  it.each([
    [{ yaw: 50, pitch: 0 }, { yaw: 117, pitch: 0 }],
    [{ yaw: 40, pitch: 0 }, { yaw: 117, pitch: 0 }],
    [{ yaw: -10, pitch: 0 }, { yaw: -29.25, pitch: 0 }],
    [{ yaw: 0, pitch: -10 }, { yaw: 0, pitch: -24.05 }],
    [{ yaw: 0, pitch: 40 }, { yaw: 0, pitch: 69 }],
    [{ yaw: -60, pitch: -60 }, { yaw: -117, pitch: -69 }],
  ])("head %o looks %o", (head, look) => {
    const got = coasterLookAngles({ ...head, roll: 30 } as { yaw: number; pitch: number });
    expect(got.yaw).toBeCloseTo(look.yaw, 9);
    expect(got.pitch).toBeCloseTo(look.pitch, 9);
  });
});

describe("route progress", () => {
  it.each([
    [-500, "sightseeing", 0],
    [52000, "sightseeing", 0.5],
    [104000, "sightseeing", 1],
    [86000, "adventure", 1],
    [72000, "extreme", 1],
    [200000, "extreme", 1],
    [36000, "extreme", 0.5],
  ] as const)("%d ms in %s is %d", (ms, mode, p) => {
    expect(coasterRouteProgress(ms, mode)).toBeCloseTo(p, 12);
  });
});

describe("score", () => {
  it.each([
    ["all 8 in sightseeing with the golden one", { collected: 8, total: 8, mode: "sightseeing", goldenCollected: 1 }, 1190],
    ["all 12 in adventure with both golden", { collected: 12, total: 12, mode: "adventure", goldenCollected: 2 }, 1980],
    ["all 16 in extreme with three golden", { collected: 16, total: 16, mode: "extreme", goldenCollected: 3 }, 3050],
    ["7 of 8: no completion bonus", { collected: 7, total: 8, mode: "sightseeing" }, 700],
    ["a total of 0: no completion bonus", { collected: 0, total: 0, mode: "sightseeing" }, 0],
    ["a combo bonus adds exactly itself", { collected: 3, total: 8, mode: "sightseeing", comboBonus: 40 }, 340],
  ] as const)("%s", (_, input, score) => {
    expect(coasterScore(input)).toBe(score);
  });
});

describe("treasure layout", () => {
  it.each([
    ["sightseeing", 8, [3], [2.5, 3.05, 3.6], [20, 28, 36]],
    ["adventure", 12, [3, 8], [2.8, 3.42, 4.04, 4.66], [28, 37, 46, 55]],
    ["extreme", 16, [3, 8, 13], [3.2, 3.92, 4.64, 5.36, 6.08], [36, 46, 56, 66, 76]],
  ] as const)("%s: %d treasures, golden at %o, heights and distances cycling", (mode, count, golden, heights, distances) => {
    const spots = coasterTreasureLayout(mode);
    expect(spots).toHaveLength(count);
    expect(spots).toHaveLength(coasterModes[mode].treasureCount);
    spots.forEach((s, n) => {
      expect(s.id).toBe(`${mode}-${n + 1}`);
      expect(s.kind).toBe((golden as readonly number[]).includes(n) ? "golden" : "crystal");
      expect(s.side).toBe(n % 2 === 0 ? -1 : 1);
      expect(s.height).toBeCloseTo(heights[n % heights.length]!, 9);
      expect(s.distance).toBe(distances[n % distances.length]);
      expect(s.spinOffset).toBeCloseTo(0.78 * n, 12);
      if (n > 0) expect(s.progress).toBeGreaterThan(spots[n - 1]!.progress);
    });
    expect(spots[0]!.progress).toBe(mode === "sightseeing" ? 0.09 : mode === "adventure" ? 0.07 : 0.045);
  });
});

describe("track", () => {
  it.each([
    ["sightseeing", 8, 540],
    ["adventure", 8, 540],
    ["extreme", 68, 880],
  ] as const)("%s has %d control points and is about %d m long", (mode, points, length) => {
    expect(coasterTrackPoints(mode)).toHaveLength(points);
    const curve = coasterTrackCurve(mode);
    expect(curve.closed).toBe(true);
    expect(curve.curveType).toBe("centripetal");
    expect(Math.abs(curve.getLength() - length) / length).toBeLessThan(0.06);
  });

  it("starts at the first control point; progress 0 and 1 are the same place", () => {
    for (const mode of ["sightseeing", "adventure", "extreme"] as const) {
      const curve = coasterTrackCurve(mode);
      expect(curve.getPointAt(0).distanceTo(coasterTrackPoints(mode)[0]!)).toBeLessThan(1e-9);
      expect(curve.getPointAt(1).distanceTo(curve.getPointAt(0))).toBeLessThan(1e-6);
    }
  });

  it("keeps the frame orthonormal and right-handed, and unbanked on level track", () => {
    let level = 0;
    for (const curve of [coasterTrackCurve("sightseeing"), coasterTrackCurve("extreme")]) for (let p = 0; p < 1; p += 0.0037) {
      const f = coasterTrackFrame(curve, p);
      expect(f.tangent.length()).toBeCloseTo(1, 9);
      expect(f.side.dot(f.tangent)).toBeCloseTo(0, 9);
      expect(f.normal.dot(f.tangent)).toBeCloseTo(0, 9);
      expect(f.side.dot(f.normal)).toBeCloseTo(0, 9);
      // Side to the right of travel, normal away from the running surface.
      expect(new Vector3().crossVectors(f.side, f.normal).dot(f.tangent)).toBeCloseTo(-1, 9);
      if (Math.abs(f.tangent.y) < 1e-9) {
        // No banking on level track: the normal is straight up.
        expect(f.normal.y).toBeCloseTo(1, 9);
        expect(f.side.y).toBeCloseTo(0, 9);
        level++;
      }
    }
    // The extreme track's flat home stretch.
    expect(level).toBeGreaterThan(5);
  });

  it("runs through the extreme loop continuously, its normal toward the loop's centre, upside down at the top", () => {
    const curve = coasterTrackCurve("extreme");
    const centre = new Vector3(0, 45, -66);
    let previous = coasterTrackFrame(curve, 0);
    let sawTop = false;
    for (let i = 1; i <= 2000; i++) {
      const f = coasterTrackFrame(curve, i / 2000);
      // Continuous: no jump of position or tangent between neighbouring samples.
      expect(f.point.distanceTo(previous.point)).toBeLessThan(1.2);
      expect(f.tangent.dot(previous.tangent)).toBeGreaterThan(0.9);
      const fromCentre = f.point.clone().sub(centre);
      if (Math.abs(f.point.x) < 1e-6 && Math.abs(fromCentre.length() - 21) < 0.4 && f.point.y > 30) {
        expect(f.normal.dot(fromCentre.normalize())).toBeLessThan(-0.95);
        if (f.point.y > 65.5) {
          sawTop = true;
          expect(f.tangent.z).toBeGreaterThan(0.95);
          expect(f.normal.y).toBeLessThan(-0.95);
        }
      }
      previous = f;
    }
    expect(sawTop).toBe(true);
  });

  it("turns side and normal about the tangent by the roll", () => {
    const curve = coasterTrackCurve("sightseeing");
    const plain = coasterTrackFrame(curve, 0.3);
    const rolled = coasterTrackFrame(curve, 0.3, Math.PI / 2);
    // Right-hand rule about the forward tangent: a quarter turn takes the normal onto side and side onto −normal.
    expect(rolled.normal.distanceTo(plain.side)).toBeLessThan(1e-9);
    expect(rolled.side.distanceTo(plain.normal.clone().negate())).toBeLessThan(1e-9);
  });
});

describe("barrel roll", () => {
  it.each([
    [0, 0],
    [0.5, 0],
    [0.68, 0],
    [0.735, Math.PI],
    [0.79, 2 * Math.PI],
    [0.8, 2 * Math.PI],
    [0.835, 3 * Math.PI],
    [0.87, 4 * Math.PI],
    [0.95, 4 * Math.PI],
  ])("extreme at %d turns %d rad", (p, roll) => {
    expect(coasterBarrelRoll("extreme", p)).toBeCloseTo(roll, 9);
  });

  it("is 0 in the other modes", () => {
    for (const mode of ["sightseeing", "adventure"] as CoasterModeId[]) for (const p of [0, 0.735, 0.835, 1]) expect(coasterBarrelRoll(mode, p)).toBe(0);
  });
});

describe("frame time", () => {
  it.each([
    [80, true, true, true, 50],
    [-3, true, true, true, 0],
    [16, true, true, true, 16],
    [16, false, true, true, 0],
    [16, true, false, true, 0],
    [16, true, true, false, 0],
    [Number.NaN, true, true, true, 0],
    [Number.POSITIVE_INFINITY, true, true, true, 0],
  ])("%d ms (playing %s, ready %s, visible %s) counts %d", (dt, playing, ready, visible, counted) => {
    expect(coasterFrameDeltaMs(dt, playing, ready, visible)).toBe(counted);
  });
});

describe("direction hint", () => {
  const ahead = "宝物就在前方，对准光环后保持注视";
  it.each([
    [0, 0, -10, ahead],
    [-3, 0, -10, "宝物在左前方，缓慢转头寻找"],
    [0, 3, -10, "宝物在上方，缓慢转头寻找"],
    [3, -3, -10, "宝物在右下方，缓慢转头寻找"],
    [1.9, 0, -10, "宝物在前方，缓慢转头寻找"],
    [-2, 0, 5, "宝物在左侧，缓慢转头寻找"],
    [2, 1, 3, "宝物在右侧，缓慢转头寻找"],
  ])("(%d, %d, %d): %s", (x, y, z, text) => {
    expect(coasterDirectionHint(x, y, z)).toBe(text);
  });
});
