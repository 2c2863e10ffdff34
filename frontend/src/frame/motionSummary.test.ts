import { describe, expect, it } from "vitest";
import { summarizeMotionSamples, type MotionSampleLike } from "./motionSummary";

function s(timestampMs: number, yaw: number, pitch = 0, valid = true): MotionSampleLike {
  return { valid, timestampMs, filteredAngles: { yaw, pitch, roll: 999 } };
}

describe("summarizeMotionSamples", () => {
  it.each([
    ["three valid samples", [s(0, 0), s(10, 1), s(20, 2)], { meanControlSpeed: 0, smoothness: 0, motionDataQuality: "insufficient" }],
    [
      "four samples with only one usable step (gaps over 250 ms)",
      [s(0, 0), s(300, 1), s(600, 2), s(610, 3)],
      { meanControlSpeed: 0, smoothness: 0, motionDataQuality: "insufficient" },
    ],
    [
      "a constant 100 deg/s turn",
      [s(0, 0), s(10, 1), s(20, 2), s(30, 3)],
      { meanControlSpeed: 100, smoothness: 100, motionDataQuality: "available" },
    ],
    [
      "a still head",
      [s(0, 5), s(10, 5), s(20, 5), s(30, 5)],
      { meanControlSpeed: 0, smoothness: 100, motionDataQuality: "available" },
    ],
    [
      // speeds 100, 300 (hypot of yaw 3 and pitch 0 over 10 ms), 100: mean 166.67, mean change 200
      "an uneven turn; roll is ignored",
      [s(0, 0), s(10, 1), s(20, 4), s(30, 5)],
      { meanControlSpeed: 166.67, smoothness: 46, motionDataQuality: "available" },
    ],
    [
      "yaw and pitch combine",
      [s(0, 0, 0), s(10, 3, 4), s(20, 6, 8), s(30, 9, 12)],
      { meanControlSpeed: 500, smoothness: 100, motionDataQuality: "available" },
    ],
    [
      "an invalid sample breaks the pair with its neighbours",
      [s(0, 0), s(10, 1), s(20, 50, 0, false), s(30, 3), s(40, 4), s(50, 5)],
      { meanControlSpeed: 100, smoothness: 100, motionDataQuality: "available" },
    ],
    [
      "equal times give no step",
      [s(0, 0), s(0, 1), s(10, 2), s(20, 3)],
      { meanControlSpeed: 100, smoothness: 100, motionDataQuality: "available" },
    ],
  ] as [string, MotionSampleLike[], object][])("%s", (_name, samples, expected) => {
    expect(summarizeMotionSamples(samples)).toEqual(expected);
  });

  it("clamps smoothness at 0", () => {
    const jerky = [s(0, 0), s(10, 0), s(20, 10), s(30, 10), s(40, 20), s(50, 20)];
    expect(summarizeMotionSamples(jerky).smoothness).toBe(0);
  });
});
