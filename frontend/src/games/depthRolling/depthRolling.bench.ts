// Frame steps per second on one core: the scripted head drives a whole level
// (level 8, the longest, at 60 frames per second) through the frame step.
import { bench, describe } from "vitest";
import { defaultComfortRange } from "../../input/types";
import { createDepthRollingRun, depthRollingLevels, depthRollingStartRun } from "./rules";
import { playFrames } from "./testing";

const level = depthRollingLevels()[7]!;

function fullLevel(): number {
  const run = createDepthRollingRun({ level, comfortRange: defaultComfortRange, settings: { mode: "free" } });
  depthRollingStartRun(run);
  let frames = 0;
  playFrames(run, { until: (item) => (frames += 1, item.state === "complete") });
  return frames;
}

const framesPerLevel = fullLevel();

describe(`depth rolling frame step (${framesPerLevel} frames per run of level 8; steps/s = hz × ${framesPerLevel})`, () => {
  bench("level 8, scripted head, 60 Hz frames", () => {
    fullLevel();
  });
});
