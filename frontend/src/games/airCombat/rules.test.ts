import { describe, expect, it } from "vitest";
import {
  dropChance,
  enemyCap,
  laserRay,
  pickDropType,
  pickEnemyType,
  projectToRadar,
  spawnBearing,
  spawnIntervalSeconds,
  threatFactor,
  threatLevel,
  throttleCurve,
  throttleFromCursor,
  updateSustainedHeading,
  wrapAngle,
  approachAngle,
  headingOf,
} from "./rules";
import { scriptedRandom } from "./testing";

describe("angles", () => {
  it.each([
    [0, 0],
    [Math.PI, -Math.PI],
    [-Math.PI, -Math.PI],
    [3 * Math.PI, -Math.PI],
    [1.5 * Math.PI, -0.5 * Math.PI],
  ])("wraps %f to %f", (a, wrapped) => expect(wrapAngle(a)).toBeCloseTo(wrapped, 12));

  it("turns along the shorter way and faces up at 0", () => {
    expect(approachAngle(3, -3, 0.5)).toBeCloseTo(3 + (2 * Math.PI - 6) / 2, 12);
    expect(approachAngle(0, 1, 2)).toBe(1);
    expect(headingOf(0, -1)).toBeCloseTo(0, 12);
    expect(headingOf(1, 0)).toBeCloseTo(Math.PI / 2, 12);
  });
});

describe("throttle", () => {
  it.each([
    [0, 100, undefined, 0],
    [4.5, 100, undefined, 0],
    [10, 100, undefined, 0.0096],
    [50, 100, undefined, 0.4647],
    [90, 100, undefined, 0.9694],
    [100, 100, undefined, 1],
    [150, 100, undefined, 1],
    [0.3, 0.5, undefined, 0.1758],
    [40, 100, 0.9, 0.0],
    [41, 100, 0.9, 0.0008],
    [10, 100, -1, 0.028],
  ])("curve(%f of %f, dead zone %s) ≈ %f", (value, maximum, dead, expected) => {
    expect(throttleCurve(value, maximum, dead)).toBeCloseTo(expected, 3);
  });

  it("measures the cursor in an ellipse", () => {
    const at = (h: number, v: number) => throttleFromCursor({ horizontalDistance: h, verticalDistance: v, horizontalMaximum: 400, verticalMaximum: 200 });
    expect(at(0, 0)).toBe(0);
    expect(at(400, 0)).toBe(1);
    expect(at(0, -200)).toBe(1);
    expect(at(200, 0)).toBeCloseTo(at(0, 100), 12);
  });
});

describe("course and spawn bearing", () => {
  it.each([
    [{ throttle: 0.52, turn: 0.42, delta: 16 }, 116],
    [{ throttle: 0.519, turn: 0, delta: 16 }, 0],
    [{ throttle: 1, turn: 0.43, delta: 16 }, 0],
    [{ throttle: 1, turn: 0, delta: -5 }, 100],
  ])("sustained heading %o → %d ms", ({ throttle, turn, delta }, sustained) => {
    const r = updateSustainedHeading({ currentHeading: 1, nextHeading: 1 + turn, sustainedMs: 100, deltaMs: delta, throttle });
    expect(r).toEqual({ heading: 1 + turn, sustainedMs: sustained });
  });

  it("spawns two of three ahead after 1.2 s on course, else anywhere", () => {
    const bearing = (sustained: number, sequence: number) =>
      spawnBearing({ movementHeading: 1, sustainedHeadingMs: sustained, spawnSequence: sequence, random: scriptedRandom(1) });
    expect([0, 1, 2, 3].map((s) => bearing(1200, s).directional)).toEqual([true, true, false, true]);
    expect([0, 1, 2].map((s) => bearing(1199, s).directional)).toEqual([false, false, false]);
    expect(bearing(1200, 0).bearing).toBeCloseTo(1 + 0.195 * Math.PI, 12);
    expect(spawnBearing({ movementHeading: 1, sustainedHeadingMs: 5000, spawnSequence: 0, random: scriptedRandom(0) }).bearing).toBeCloseTo(
      1 - 0.195 * Math.PI,
      12,
    );
    expect(bearing(0, 0).bearing).toBeCloseTo(2 * Math.PI, 12);
  });
});

describe("radar and laser geometry", () => {
  it.each([
    [0, 0, { x: 0, y: 0, clamped: false }],
    [500, 0, { x: 50, y: 0, clamped: false }],
    [1000, 0, { x: 100, y: 0, clamped: false }],
    [0, -3000, { x: 0, y: -100, clamped: true }],
    [300, 400, { x: 30, y: 40, clamped: false }],
  ])("projects (%d, %d)", (offsetX, offsetY, expected) => {
    const p = projectToRadar({ offsetX, offsetY, detectionRange: 1000, displayRadius: 100 });
    expect(p.x).toBeCloseTo(expected.x, 9);
    expect(p.y).toBeCloseTo(expected.y, 9);
    expect(p.clamped).toBe(expected.clamped);
  });

  it.each([
    [100, 10, 100],
    [100, 10.0001, undefined],
    [-1, 0, undefined],
    [500, 0, 500],
    [500.1, 0, undefined],
  ])("ray along x hits a target at (%f, %f): %s", (x, y, hit) => {
    expect(laserRay({ offsetX: x, offsetY: y, directionX: 1, directionY: 0, maximumDistance: 500, targetRadius: 10 })).toBe(hit);
  });
});

describe("threat", () => {
  it.each([
    [-5000, 1, 1, 2.4596, 5],
    [0, 1, 1, 2.4596, 5],
    [29999, undefined, 1, undefined, undefined],
    [30000, 1.6973, 2, 1.4278, 10],
    [60000, 2.4343, 3, 0.9064, 17],
    [120000, 3.9698, 5, undefined, 26],
    [300000, 8.8685, 11, undefined, 53],
    [614000, undefined, undefined, 0.3, 100],
  ])("at %d ms: factor %s, level %s, interval %s s, cap %s", (ms, factor, level, interval, cap) => {
    if (factor !== undefined) expect(threatFactor(ms)).toBeCloseTo(factor, 3);
    if (level !== undefined) expect(threatLevel(ms)).toBe(level);
    if (interval !== undefined) expect(spawnIntervalSeconds(ms)).toBeCloseTo(interval, 3);
    if (cap !== undefined) expect(enemyCap(ms)).toBe(cap);
  });

  it("reaches the interval floor near 386 s", () => {
    expect(spawnIntervalSeconds(380000)).toBeGreaterThan(0.3);
    expect(spawnIntervalSeconds(390000)).toBe(0.3);
    expect(spawnIntervalSeconds(180000)).toBeCloseTo(0.5, 1);
  });
});

describe("enemy and drop choice", () => {
  it.each([
    [0, 0.71, "scout"],
    [0, 0.72, "tracker"],
    [29999, 0.9, "tracker"],
    [30000, 0.33, "scout"],
    [30000, 0.81, "tracker"],
    [30000, 0.82, "turret"],
    [60000, 0.47, "turret"],
    [60000, 0.85, "shield"],
    [60000, 0.86, "splitter"],
    [100000, 0.16, "tracker"],
    [100000, 0.58, "turret"],
    [100000, 0.79, "shield"],
    [100000, 0.99, "splitter"],
  ])("at %d ms a draw of %f gives %s", (ms, r, kind) => {
    expect(pickEnemyType(ms, scriptedRandom(r))).toBe(kind);
  });

  it.each([
    [true, true, 1],
    [false, true, 1],
    [true, false, 0.72],
    [false, false, 0.28],
  ])("drop chance elite %s boss %s is %f", (elite, boss, chance) => expect(dropChance(elite, boss)).toBe(chance));

  it.each([
    [34, [0.29], "repair"],
    [34, [0.3], "shield"],
    [34, [0.5, 0], "laser"],
    [34.5, [0.29], "homing"],
    [100, [0.99], "emp"],
    [100, [0.1], "laser"],
    [100, [0.16], "spread"],
    [100, [1], "spread"],
  ])("at health %f draws %o give %s", (health, draws, kind) => {
    expect(pickDropType(health, scriptedRandom(...draws))).toBe(kind);
  });
});
