// @vitest-environment node
// The measurement chain against a known head path: the plan's timeline and
// the mount maths, and one short clean assessment through the real chain
// (the native frame program, the pose processor, the display timeline and
// the runner) whose recorded figures must match the truth.
import { describe, expect, it } from "vitest";
import {
  assessmentTrials,
  backOfHeadMount,
  budgetTiming,
  planAssessment,
  tiltedMount,
  type PathSegmentJson,
} from "./errorBudget";
import { headFramesProgram, runCondition } from "./errorBudgetFrames";

/** The path's pose at `t` from its segments (linear and hold only), for checking the plan. */
function endOf(segments: readonly PathSegmentJson[], until: number) {
  let t = 0;
  let pose = { yaw: 0, pitch: 0, roll: 0 };
  for (const s of segments) {
    if (t + s.ms > until) break;
    t += s.ms;
    if (s.ease !== "hold") pose = { ...pose, ...s.to };
  }
  return pose;
}

describe("assessment plan", () => {
  const trials = assessmentTrials(1);
  const plan = planAssessment(trials, [{ yaw: 0, pitch: 0, roll: 0 }, { yaw: 0.8, pitch: -0.3, roll: 0 }]);

  it("lays out one trial per direction with presses in the runner's order", () => {
    expect(trials.map((t) => t.direction)).toEqual(["leftRotation", "rightRotation", "extension", "flexion"]);
    const actions = plan.presses.map((p) => p.action);
    expect(actions.slice(0, 2)).toEqual(["calibrate", "start"]);
    expect(actions.slice(2, 8)).toEqual(["begin", "reachMaximum", "startReturn", "confirm", "next", "begin"]);
    expect(actions.filter((a) => a === "confirm")).toHaveLength(4);
    const times = plan.presses.map((p) => p.atMs);
    expect([...times].sort((a, b) => a - b)).toEqual(times);
    expect(plan.durationMs).toBe(plan.segments.reduce((sum, s) => sum + s.ms, 0));
  });

  it("moves from each trial's start: out at the countdown's end plus a reaction, back to the chosen error", () => {
    const [first, second] = plan.trials;
    expect(first.outStart - first.beginAt).toBe(budgetTiming.countdownMs + budgetTiming.reactionMs);
    expect(endOf(plan.segments, first.outEnd)).toMatchObject({ yaw: -60 });
    expect(endOf(plan.segments, first.confirmAt)).toMatchObject({ yaw: 2.5 });
    // The second trial starts where its start says and takes every angle from there.
    expect(endOf(plan.segments, second.beginAt)).toEqual({ yaw: 0.8, pitch: -0.3, roll: 0 });
    expect(endOf(plan.segments, second.outEnd)).toMatchObject({ yaw: 60.8, pitch: -0.3 });
    expect(endOf(plan.segments, second.confirmAt)).toMatchObject({ yaw: 0.8 - 4.5 });
  });

  it.each([
    ["unturned", 0, 0, backOfHeadMount],
    // tipped forward 90°: sensor z (was backwards) points up, sensor y (was up) forwards
    ["tipped 90° down", 90, 0, [[0, 1, 0], [-1, 0, 0], [0, 0, 1]]],
    // turned 90° left about up: sensor z (was backwards) points right (-y)
    ["turned 90°", 0, 90, [[1, 0, 0], [0, 0, -1], [0, 1, 0]]],
  ])("tilted mount %s", (_name, pitch, yaw, expected) => {
    const m = tiltedMount(pitch, yaw);
    m.forEach((row, i) => row.forEach((v, j) => expect(v).toBeCloseTo(expected[i][j], 9)));
  });
});

const program = headFramesProgram();

describe.skipIf(!program)("measurement chain against the true head path", () => {
  it("records a clean assessment's return errors and ranges as the head made them", () => {
    const { budget } = runCondition(program!, { name: "clean", sensor: {}, trials: assessmentTrials(1) }, 1, 1);
    expect(budget.recorded).toBe(4);
    for (const t of budget.trials) {
      expect(Math.abs(t.recordedReturnError - t.trueReturnError), t.direction).toBeLessThan(0.5);
      expect(Math.abs(t.recordedRom - t.trueRom), t.direction).toBeLessThan(1);
    }
    // The shown angle trails the truth by the playback delay and a little smoothing, not by seconds.
    expect(budget.lagMs.displayed).toBeGreaterThan(0);
    expect(budget.lagMs.displayed).toBeLessThan(200);
  });
});

if (!program) {
  it.skip("measurement chain: VELMORA_HEAD_FRAMES does not name the built velmora-head-frames (scripts/test.sh sets it)", () => {});
}
