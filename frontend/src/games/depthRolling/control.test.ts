import { describe, expect, it } from "vitest";
import { defaultComfortRange } from "../../input/types";
import {
  depthRollingApproach,
  depthRollingControlFromPose,
  depthRollingCruiseFactor,
  depthRollingForwardSpeed,
  depthRollingFrameDeltaMs,
  depthRollingJumpScale,
  depthRollingLateralLimit,
  depthRollingLateralStep,
  depthRollingLevels,
  depthRollingSmoothCommand,
} from "./rules";

const levels = depthRollingLevels();
const comfort = { ...defaultComfortRange, yawLeft: 30, yawRight: 4, pitchUp: 20, pitchDown: 10 };

describe("head to control", () => {
  it.each([
    ["yaw −10° left, 30° comfort, range 75 %", { yaw: -10, pitch: 0 }, 75, { lateral: 10 / 22.5, pitch: 0 }],
    ["yaw 30° right with a 4° comfort: the 5° floor saturates", { yaw: 30, pitch: 0 }, 55, { lateral: -1, pitch: 0 }],
    ["range 30 % reads as 45 %", { yaw: -6.75, pitch: 0 }, 30, { lateral: 0.5, pitch: 0 }],
    ["range 120 % reads as 100 %", { yaw: -15, pitch: 0 }, 120, { lateral: 0.5, pitch: 0 }],
    ["head down uses pitchDown", { yaw: 0, pitch: -3.75 }, 75, { lateral: 0, pitch: -0.5 }],
    ["head up uses pitchUp", { yaw: 0, pitch: 30 }, 75, { lateral: 0, pitch: 1 }],
  ])("%s", (_name, angles, range, expected) => {
    const control = depthRollingControlFromPose({ ...angles, roll: 40 }, comfort, range);
    expect(control.lateral).toBeCloseTo(expected.lateral, 9);
    expect(control.pitch).toBeCloseTo(expected.pitch, 9);
  });

  it("reads a missing pose as neutral and smooths towards the target", () => {
    expect(depthRollingControlFromPose(null, comfort, 75)).toEqual({ lateral: 0, pitch: 0 });
    const next = depthRollingSmoothCommand({ lateral: 0, pitch: 0 }, { lateral: 1, pitch: -1 }, 0.1);
    expect(next.lateral).toBeCloseTo(1 - Math.exp(-0.82), 12);
    expect(next.pitch).toBeCloseTo(-(1 - Math.exp(-0.82)), 12);
    expect(depthRollingSmoothCommand({ lateral: 0.3, pitch: 0 }, { lateral: 1, pitch: 0 }, -1)).toEqual({ lateral: 0.3, pitch: 0 });
  });
});

describe("lateral motion", () => {
  it.each([
    [1, false, false, false, 7.54],
    [8, false, false, false, 9.92],
    [8, true, false, false, 9.92 * 1.24],
    [8, true, false, true, 9.92 * 1.24 * 1.35],
    [8, false, false, true, 9.92],
    [0, false, true, false, 7.54 * 1.08],
    [12, false, false, false, 9.92],
  ])("limit on level %i (airborne %s, knock-back %s, stabiliser %s) is %f m/s", (level, air, impact, stable, limit) => {
    expect(depthRollingLateralLimit(level, air, impact, stable)).toBeCloseTo(limit, 9);
  });

  it("stops sideways at once inside the dead zone and responds with the ground, air or knock-back rate", () => {
    expect(depthRollingLateralStep({ position: 2, velocity: 6, lateral: 0.03, levelNumber: 1, deltaSeconds: 0.02 })).toEqual({
      position: 2,
      velocity: 0,
    });
    const ground = depthRollingLateralStep({ position: 0, velocity: 0, lateral: 1, levelNumber: 1, deltaSeconds: 0.1 });
    // The step time is capped at 0.04 s.
    const v = 7.54 * (1 - Math.exp(-10.8 * 0.04));
    expect(ground.velocity).toBeCloseTo(v, 9);
    expect(ground.position).toBeCloseTo(v * 0.04, 9);
    const air = depthRollingLateralStep({ position: 0, velocity: 0, lateral: -1, levelNumber: 1, deltaSeconds: 0.02, airborne: true });
    expect(air.velocity).toBeCloseTo(-7.54 * 1.24 * (1 - Math.exp(-13.2 * 0.02)), 9);
    const impact = depthRollingLateralStep({ position: 0, velocity: 0, lateral: 1, levelNumber: 1, deltaSeconds: 0.02, airborne: true, impactRecovery: true });
    expect(impact.velocity).toBeCloseTo(7.54 * 1.24 * 1.08 * (1 - Math.exp(-16 * 0.02)), 9);
  });
});

describe("forward speed", () => {
  const l5 = levels[4]!;
  it.each([
    ["simple ignores the head", "simple", 1, 100, 18.2],
    ["throttle, head fully down", "throttle", -1, 100, 25],
    ["throttle, head level", "throttle", 0, 100, 18.2],
    ["throttle, head fully up", "throttle", 1, 100, 9.1],
    ["throttle, half down", "throttle", -0.5, 100, 21.6],
    ["cruise 60 % scales the maximum", "throttle", -1, 60, 15],
    ["cruise 60 % scales the minimum", "throttle", 1, 60, 5.46],
    ["cruise below 60 % reads as 60 %", "simple", 0, 20, 10.92],
    ["a non-finite cruise reads as 100 %", "simple", 0, Number.NaN, 18.2],
  ] as const)("%s", (_name, mode, pitch, cruise, expected) => {
    expect(depthRollingForwardSpeed(l5, pitch, mode, cruise)).toBeCloseTo(expected, 9);
  });

  it("scales jumps by the take-off speed and approaches exponentially", () => {
    expect(depthRollingJumpScale(l5, 27.3)).toEqual({ velocityScale: 1.5, gravityScale: 2.25 });
    expect(depthRollingJumpScale(l5, 0)).toEqual({ velocityScale: 1, gravityScale: 1 });
    expect(depthRollingJumpScale(l5, Number.NaN)).toEqual({ velocityScale: 1, gravityScale: 1 });
    expect(depthRollingCruiseFactor(115)).toBe(1.1);
    expect(depthRollingApproach(10, 20, 2.4, 0.5)).toBeCloseTo(10 + 10 * (1 - Math.exp(-1.2)), 12);
  });
});

describe("frame gate", () => {
  it.each([
    [16, "playing", true, true, 16],
    [100, "playing", true, true, 40],
    [25, "recovering", true, true, 25],
    [-5, "playing", true, true, 0],
    [Number.NaN, "playing", true, true, 0],
    [16, "paused", true, true, 0],
    [16, "levelComplete", true, true, 0],
    [16, "idle", true, true, 0],
    [16, "playing", false, true, 0],
    [16, "playing", true, false, 0],
  ] as const)("%f ms in %s (ready %s, visible %s) → %f", (raw, state, ready, visible, expected) => {
    expect(depthRollingFrameDeltaMs(raw, state, ready, visible)).toBe(expected);
  });
});
