import { describe, expect, it } from "vitest";
import { defaultComfortRange, type ComfortRange } from "../../input/types";
import {
  arcadeDirections,
  arcadeLevel,
  boardAxisPosition,
  directionSpawnPoint,
  formatGameClock,
  isDirectionReached,
  poseToBoardPoint,
  shuffledDirections,
  summarizeMotionSegments,
  timeBasedLevel,
  type ArcadeDirection,
} from "./gameRules";

const sequence = (...values: number[]) => {
  let i = 0;
  return () => values[i++ % values.length]!;
};

describe("levels", () => {
  it.each([
    [1, 0, 1],
    [1, 19999, 1],
    [1, 20000, 2],
    [1, 40000, 3],
    [1, 400000, 3],
    [3, 0, 3],
    [2, -5000, 2],
  ])("start %i after %i ms of active play is level %i", (start, ms, level) => {
    expect(timeBasedLevel(start, ms)).toBe(level);
  });

  it("follows the chosen rule; an absent rule is the time rule", () => {
    const strong = [true, true, true, true, true, false];
    expect(arcadeLevel(1, "fixed", 90000, strong)).toBe(1);
    expect(arcadeLevel(1, "performance", 0, strong)).toBe(2);
    expect(arcadeLevel(2, "performance", 0, [false, false, false, false, true, true])).toBe(1);
    expect(arcadeLevel(1, "performance", 0, strong.slice(0, 5))).toBe(1);
    expect(arcadeLevel(1, undefined, 20000, [])).toBe(2);
    expect(arcadeLevel(1, "time", 40000, [])).toBe(3);
  });
});

describe("board mapping", () => {
  const range: ComfortRange = { ...defaultComfortRange, yawLeft: 40, yawRight: 20, pitchUp: 10, pitchDown: 30 };
  it.each([
    // angle, negative side, positive side, range %, position
    [0, 30, 30, 100, 50],
    [30, 30, 30, 100, 88],
    [-30, 30, 30, 100, 12],
    [15, 30, 30, 100, 69],
    [24, 30, 30, 80, 88], // reach 24 at 80 %
    [12, 30, 30, 20, 88], // below 40 % acts as 40: reach 12
    [5, 0, 0, 100, 88], // a side of 0 uses the 5-degree floor
    [90, 30, 30, 100, 92],
    [-90, 30, 30, 100, 8],
  ])("angle %f with sides %f/%f at %f %% lands at %f", (angle, neg, pos, pct, expected) => {
    expect(boardAxisPosition(angle, neg, pos, pct)).toBeCloseTo(expected, 10);
  });

  it("turns right to the right and up to the top, each side with its own reach", () => {
    expect(poseToBoardPoint({ yaw: 20, pitch: 10 }, range, 100)).toEqual({ x: 88, y: 12 });
    expect(poseToBoardPoint({ yaw: -40, pitch: -30 }, range, 100)).toEqual({ x: 12, y: 88 });
    const p = poseToBoardPoint({ yaw: -16, pitch: 4 }, range, 80);
    expect(p.x).toBeCloseTo(50 - (16 / 32) * 38, 10);
    expect(p.y).toBeCloseTo(100 - (50 + (4 / 8) * 38), 10);
  });
});

describe("directions", () => {
  it.each<[ArcadeDirection, number, number, boolean]>([
    ["left", 20, 50, true],
    ["left", 26, 50, true],
    ["left", 26.1, 50, false],
    ["left", 20, 20, false],
    ["upLeft", 20, 20, true],
    ["right", 74, 73.9, true],
    ["right", 74, 74, false],
    ["up", 60, 26, true],
    ["down", 50, 74, true],
    ["down", 80, 80, false],
    ["downRight", 80, 80, true],
    ["upRight", 80, 30, false],
    ["downLeft", 10, 90, true],
  ])("%s reached at (%f, %f): %s", (direction, x, y, reached) => {
    expect(isDirectionReached(direction, { x, y })).toBe(reached);
  });

  it("takes another threshold", () => {
    expect(isDirectionReached("left", { x: 35, y: 50 }, 15)).toBe(true);
    expect(isDirectionReached("left", { x: 35, y: 50 })).toBe(false);
  });

  it("shuffles a copy by Fisher–Yates", () => {
    expect(shuffledDirections(() => 0.999)).toEqual([...arcadeDirections]);
    // always swapping with the first element rotates the list
    expect(shuffledDirections(() => 0)).toEqual(["right", "up", "down", "upLeft", "upRight", "downLeft", "downRight", "left"]);
    expect(arcadeDirections[0]).toBe("left");
  });

  it("jitters only the free coordinates, up to 4 each way", () => {
    expect(directionSpawnPoint("left", sequence(1))).toEqual({ x: 20, y: 54 });
    expect(directionSpawnPoint("up", sequence(0))).toEqual({ x: 46, y: 20 });
    expect(directionSpawnPoint("downRight", sequence(0, 1))).toEqual({ x: 71, y: 79 });
    expect(directionSpawnPoint("right", sequence(0.5))).toEqual({ x: 80, y: 50 });
  });
});

describe("motion over segments", () => {
  const sample = (t: number, yaw: number, pitch = 0, valid = true) => ({
    valid,
    timestampMs: t,
    filteredAngles: { yaw, pitch, roll: 0 },
  });
  const steady = (t0: number, n: number, step: number) => Array.from({ length: n }, (_, i) => sample(t0 + i * 100, i * step));

  it("averages speed weighted by kept samples and skips short or timeless segments", () => {
    // 5 samples, 4 steps of 1° in 0.4 s: 10°/s; 9 samples, 8 steps of 3° in 0.8 s: 30°/s
    const r = summarizeMotionSegments([steady(0, 5, 1), steady(5000, 9, 3), steady(9000, 3, 9), [0, 1, 2, 3].map(() => sample(100, 1))]);
    expect(r.motionDataQuality).toBe("available");
    expect(r.meanControlSpeed).toBeCloseTo((10 * 5 + 30 * 9) / 14, 2);
    expect(r.smoothness).toBe(100);
  });

  it("keeps only valid, finite samples", () => {
    const seg = [...steady(0, 4, 2), sample(400, 50, 0, false), { ...sample(500, 1), timestampMs: Number.NaN }];
    expect(summarizeMotionSegments([seg]).meanControlSpeed).toBe(20);
  });

  it("with no usable segment gives zeros and insufficient", () => {
    expect(summarizeMotionSegments([steady(0, 3, 1), []])).toEqual({
      meanControlSpeed: 0,
      smoothness: 0,
      motionDataQuality: "insufficient",
    });
  });
});

describe("clock text", () => {
  it.each([
    [0, "0:00"],
    [999, "0:00"],
    [65000, "1:05"],
    [750000, "12:30"],
    [-5, "0:00"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatGameClock(ms)).toBe(text);
  });
});
