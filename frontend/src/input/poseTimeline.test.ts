import { describe, expect, it } from "vitest";
import { playbackTarget } from "./poseTimeline";

describe("playbackTarget", () => {
  it.each([
    // [case, newest, delay, since arrival, shown, target]
    ["first frame: the delay behind the newest sample", 1000, 35, 0, null, 965],
    ["time since the arrival moves the target on", 1000, 35, 20, null, 985],
    ["never past the newest sample while the stream stalls", 1000, 35, 400, null, 1000],
    ["a negative time since arrival counts as none", 1000, 35, -8, null, 965],
    ["never back from the time shown last", 1000, 65, 0, 990, 990],
    ["a smaller delay moves forward at once", 1000, 35, 0, 930, 965],
  ])("%s", (_case, newest, delay, since, shown, expected) => {
    expect(playbackTarget(newest, delay, since, shown)).toBe(expected);
  });
});
