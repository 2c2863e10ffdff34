import { describe, expect, it } from "vitest";
import { defaultComfortRange } from "../../input/types";
import {
  applyShapeTransform,
  axisTrackingPoint,
  clampShapeTransform,
  distanceToPolyline,
  estimateFollowingLag,
  figureEightPhase,
  figureEightPoint,
  figureEightPolyline,
  guidedTargetPosition,
  isBallHit,
  pointToSegmentDistance,
  roundTo,
  svgPathData,
  tracePoint,
} from "./boardKit";

const range = { ...defaultComfortRange, yawLeft: 2, pitchUp: 40 };

describe("head angles on the board", () => {
  it.each([
    ["centre", { yaw: 0, pitch: 0 }, defaultComfortRange, { x: 50, y: 50 }],
    ["edge of the comfort range reaches the H lines", { yaw: 30, pitch: -20 }, defaultComfortRange, { x: 94, y: 94 }],
    ["left and up", { yaw: -15, pitch: 10 }, defaultComfortRange, { x: 28, y: 28 }],
    ["a side under 5° uses 5°", { yaw: -2.5, pitch: 0 }, range, { x: 28, y: 50 }],
    ["beyond the range is clamped", { yaw: -90, pitch: 200 }, range, { x: 4, y: 4 }],
  ])("%s", (_name, a, comfort, expected) => {
    const p = tracePoint({ roll: 0, ...a }, comfort);
    expect(p.x).toBeCloseTo(expected.x, 9);
    expect(p.y).toBeCloseTo(expected.y, 9);
  });

  it("maps the tracked axis by the motion range and the other by the comfort range", () => {
    expect(axisTrackingPoint({ yaw: 12.5, pitch: 10, roll: 0 }, "horizontal", 25, defaultComfortRange)).toEqual({ x: 73, y: 28 });
    expect(axisTrackingPoint({ yaw: -15, pitch: -9, roll: 0 }, "vertical", 18, defaultComfortRange)).toEqual({ x: 28, y: 73 });
    // a range under 5° uses 5°, and the point stays within 4..96
    expect(axisTrackingPoint({ yaw: 10, pitch: 0, roll: 0 }, "horizontal", 2, defaultComfortRange).x).toBe(96);
  });
});

describe("shape transform", () => {
  it.each([
    ["scale 2 on the H", { centerX: 50, centerY: 50, scale: 2 }, 44, 44, { centerX: 50, centerY: 50, scale: 47 / 44 }],
    ["scale 0.1", { centerX: 50, centerY: 50, scale: 0.1 }, 44, 44, { centerX: 50, centerY: 50, scale: 0.35 }],
    ["centre at the corner", { centerX: 0, centerY: 0, scale: 1 }, 44, 44, { centerX: 47, centerY: 47, scale: 1 }],
    ["tracking channel", { centerX: 90, centerY: 5, scale: 1.4 }, 46, 4, { centerX: 50, centerY: 7.0869565, scale: 47 / 46 }],
    ["small channel moves freely", { centerX: 20, centerY: 80, scale: 0.5 }, 46, 4, { centerX: 26, centerY: 80, scale: 0.5 }],
  ])("%s", (_name, t, ex, ey, expected) => {
    const c = clampShapeTransform(t, ex, ey);
    expect(c.scale).toBeCloseTo(expected.scale, 6);
    expect(c.centerX).toBeCloseTo(expected.centerX, 6);
    expect(c.centerY).toBeCloseTo(expected.centerY, 6);
  });

  it("moves and scales about the shape's own centre", () => {
    expect(applyShapeTransform({ x: 6, y: 94 }, { centerX: 40, centerY: 60, scale: 0.5 })).toEqual({ x: 18, y: 82 });
  });
});

describe("distances", () => {
  const seg = { start: { x: 10, y: 10 }, end: { x: 30, y: 10 } };
  it.each([
    ["above the middle", { x: 20, y: 4 }, 6],
    ["beyond the end", { x: 33, y: 14 }, 5],
    ["before the start", { x: 7, y: 6 }, 5],
  ])("to a segment: %s", (_name, p, d) => {
    expect(pointToSegmentDistance(p, seg)).toBeCloseTo(d, 9);
  });

  it("to a zero-length segment is the distance to its start", () => {
    expect(pointToSegmentDistance({ x: 3, y: 4 }, { start: { x: 0, y: 0 }, end: { x: 0, y: 0 } })).toBe(5);
  });

  it("to a polyline is the nearest piece; one point gives 0", () => {
    const pts = [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 10 }];
    expect(distanceToPolyline({ x: 13, y: 5 }, pts)).toBe(3);
    expect(distanceToPolyline({ x: 13, y: 5 }, [{ x: 0, y: 0 }])).toBe(0);
  });
});

describe("figure eight", () => {
  it("starts and ends at the crossing and has 241 points", () => {
    for (const o of ["horizontal", "vertical"] as const) {
      const pts = figureEightPolyline(o);
      expect(pts).toHaveLength(241);
      expect(pts[0].x).toBeCloseTo(50, 9);
      expect(pts[240].y).toBeCloseTo(50, 9);
    }
    // forwards from the centre moves up and to the right in both orientations
    for (const o of ["horizontal", "vertical"] as const) {
      const p = figureEightPoint(o, 0.01);
      expect(p.x).toBeGreaterThan(50);
      expect(p.y).toBeLessThan(50);
    }
    expect(figureEightPoint("horizontal", 0.25)).toEqual({ x: 94, y: expect.closeTo(50, 9) });
  });

  it.each([
    [-500, "forward", 0],
    [3000, "reverse", 0.75],
    [3000, "forward", 0.25],
    [12000, "reverse", 0],
    [18000, "forward", 0.5],
  ] as const)("phase at %d ms %s is %d", (ms, dir, phase) => {
    expect(figureEightPhase(ms, dir)).toBeCloseTo(phase, 12);
  });

  it("writes path data with three decimals", () => {
    expect(svgPathData([{ x: 1, y: 2 }, { x: 3.14159, y: 50 }])).toBe("M 1.000 2.000 L 3.142 50.000");
  });
});

describe("guide ball", () => {
  it.each([
    [0, -25],
    [6250, 25],
    [12500, -25],
    [3125, 0],
    [9375, 0],
  ])("range 25 at 8°/s, %d ms gives %d", (ms, v) => {
    expect(guidedTargetPosition(ms, "guided", 25, 8)).toBeCloseTo(v, 9);
  });

  it("rests at 0 in self mode", () => {
    expect(guidedTargetPosition(5000, "self", 25, 8)).toBe(0);
  });

  it.each([
    ["before the board is measured", { width: 0, height: 0 }, { x: 50, y: 50 }, false],
    ["within 28 px", { width: 1000, height: 500 }, { x: 52, y: 53.5 }, true],
    ["just outside in y on a short board", { width: 1000, height: 500 }, { x: 50, y: 55.7 }, false],
  ])("hit %s", (_name, size, head, hit) => {
    expect(isBallHit(head, { x: 50, y: 50 }, size)).toBe(hit);
  });
});

describe("following lag", () => {
  const rising = Array.from({ length: 20 }, (_, i) => i);
  it.each([
    ["7 samples", rising.slice(0, 7), rising.slice(0, 7), 40, 0],
    ["equal lists", rising, rising, 40, 0],
    ["actual 3 samples late", rising, rising.map((v) => Math.max(0, v - 3)), 40, 120],
    ["actual 2 samples early", rising, rising.map((v) => v + 2), 40, -80],
    ["constant lists tie, the first shift wins", Array(20).fill(1), Array(20).fill(1), 33.3, -200],
    ["unequal lengths", rising, rising.slice(1), 40, 0],
  ])("%s", (_name, target, actual, ms, lag) => {
    expect(estimateFollowingLag(target, actual, ms)).toBe(lag);
  });
});

it("rounds to the given decimals", () => {
  expect(roundTo(12.345, 2)).toBe(12.35);
  expect(roundTo(7.25)).toBe(7.3);
  expect(roundTo(-1.26, 1)).toBe(-1.3);
});
