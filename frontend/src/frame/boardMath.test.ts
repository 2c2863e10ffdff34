import { describe, expect, it } from "vitest";
import { defaultComfortRange } from "../input/types";
import { gameControlAngle, pointSeriesSmoothness, poseToDotPoint, type SmoothnessPoint } from "./boardMath";
import { batteryPercentText, normalizeBatteryPercent, signalStrengthText } from "./deviceText";

const at = (ms: number, yaw: number, pitch = 0, roll = 0): SmoothnessPoint => ({ at: ms, angles: { yaw, pitch, roll } });

describe("pointSeriesSmoothness", () => {
  it.each([
    ["three points", [at(0, 0), at(10, 5), at(20, 50)], 100],
    ["a still series", [at(0, 3), at(10, 3), at(20, 3), at(30, 3)], 100],
    ["a constant speed", [at(0, 0), at(10, 1), at(20, 2), at(30, 3), at(40, 4)], 100],
    // speeds 100, 300 (roll counts), 100: mean 166.67, mean change 200 → 46
    ["an uneven series over all three axes", [at(0, 0), at(10, 1), at(20, 1, 0, 3), at(30, 2, 0, 3)], 46],
    ["a very jerky series is clamped at 0", [at(0, 0), at(10, 0), at(20, 0), at(30, 10), at(40, 10), at(50, 10)], 0],
  ])("%s gives %s", (_name, points, expected) => {
    expect(pointSeriesSmoothness(points)).toBeCloseTo(expected, 6);
  });

  it("counts two points at the same time as 1 ms apart", () => {
    // speeds 1000, 100, 100 deg/s
    const value = pointSeriesSmoothness([at(0, 0), at(0, 1), at(10, 2), at(20, 3)]);
    const speeds = [1000, 100, 100];
    const mean = speeds.reduce((a, b) => a + b) / 3;
    expect(value).toBe(Math.round(Math.max(0, 100 - (((900 + 0) / 2) / mean) * 45) * 10) / 10);
  });
});

describe("poseToDotPoint", () => {
  it.each([
    [{ yaw: -30, pitch: 0 }, defaultComfortRange, { x: 15, y: 50 }],
    [{ yaw: 30, pitch: 20 }, defaultComfortRange, { x: 85, y: 15 }],
    [{ yaw: 90, pitch: -90 }, defaultComfortRange, { x: 92, y: 92 }],
    [{ yaw: 5, pitch: 0 }, { ...defaultComfortRange, yawRight: 2 }, { x: 85, y: 50 }],
    [{ yaw: 0, pitch: -10 }, { ...defaultComfortRange, pitchDown: 40 }, { x: 50, y: 58.75 }],
  ])("places %o at %o", (angles, range, point) => {
    expect(poseToDotPoint({ roll: 0, ...angles }, range)).toEqual(point);
  });

  it("drives the bird canyon by pitch and every other game by yaw", () => {
    const angles = { yaw: 7, pitch: -3, roll: 1 };
    expect(gameControlAngle(angles, "birdCanyon")).toBe(-3);
    expect(gameControlAngle(angles, "paddleBall")).toBe(7);
  });
});

describe("device texts", () => {
  it.each([
    [57.5, "58%", 58],
    [0, "0%", 0],
    [100, "100%", 100],
    [101, "--", null],
    [-1, "--", null],
    [null, "--", null],
    [undefined, "--", null],
    ["80", "--", null],
    [NaN, "--", null],
  ])("battery %s reads %s", (value, text, normalised) => {
    expect(batteryPercentText(value)).toBe(text);
    expect(normalizeBatteryPercent(value)).toBe(normalised);
  });

  it.each([
    [-60, "信号强"],
    [-40, "信号强"],
    [-61, "信号中等"],
    [-75, "信号中等"],
    [-76, "信号较弱"],
    [null, "信号未知"],
    [undefined, "信号未知"],
  ])("signal %s dBm reads %s", (rssi, text) => {
    expect(signalStrengthText(rssi)).toBe(text);
  });
});
