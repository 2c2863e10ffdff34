import { describe, expect, it } from "vitest";
import {
  controlGuideHoldProgress,
  controlGuideSummary,
  controlGuideTarget,
  createControlGuideState,
  isGuideLaneClear,
  pauseControlGuide,
  updateControlGuide,
  type ControlGuideInput,
  type ControlGuideState,
} from "./controlGuide";
import { createInitialTraffic } from "./traffic";

/** Feeds head samples every `stepMs` (sample time = driving time) that match the stage target. */
function feed(state: ControlGuideState, fromMs: number, toMs: number, stepMs = 20, patch: Partial<ControlGuideInput> = {}) {
  let cycles = 0;
  for (let t = fromMs; t <= toMs; t += stepMs) {
    if (
      updateControlGuide(state, {
        enabled: true,
        clear: true,
        valid: true,
        elapsedMs: t,
        sampleTimestampMs: t,
        steering: controlGuideTarget(state),
        yawDegrees: 0,
        playerLaneX: 0,
        targetLaneX: 0,
        ...patch,
      })
    )
      cycles += 1;
  }
  return cycles;
}

describe("control guide", () => {
  it("offers nothing in the first 4 s, then completes a stage after 0.65 s of holding", () => {
    const s = createControlGuideState();
    feed(s, 0, 3980);
    expect(s.active).toBe(false);
    expect(s.left).toBe(0);
    feed(s, 4000, 4640);
    expect(s.left).toBe(0);
    expect(controlGuideHoldProgress(s)).toBeCloseTo(0.64 / 0.65, 9);
    feed(s, 4660, 4660);
    expect(s.left).toBe(1);
    expect(s.stage).toBe(1);
    expect(s.nextEligibleAtMs).toBe(5660);
  });

  it("restarts the hold on a drift out of the target and on a 200 ms gap between samples", () => {
    const s = createControlGuideState();
    feed(s, 4000, 4640);
    feed(s, 4660, 4660, 20, { steering: 0.1 }); // drifts out at 0.66 s
    expect(s.holdSeconds).toBe(0);
    expect(s.left).toBe(0);
    const gap = createControlGuideState();
    feed(gap, 4000, 4400);
    feed(gap, 4600, 4600); // the next sample 200 ms later
    expect(gap.holdSeconds).toBe(0);
  });

  it("a stalled input never completes a stage", () => {
    const s = createControlGuideState();
    feed(s, 4000, 4300);
    for (let t = 4320; t < 6000; t += 20) feed(s, t, t, 20, { sampleTimestampMs: 4300 });
    expect(s.left).toBe(0);
    expect(s.holdSeconds).toBe(0);
  });

  it("counts one cycle per full sequence and the centre stages' mean error", () => {
    const s = createControlGuideState();
    let cycles = 0;
    let t = 4000;
    const yaws = [0, 1.2, 0, -0.4];
    while (s.cycles === 0 && t < 60000) {
      cycles += feed(s, t, t, 20, { yawDegrees: yaws[s.stage] });
      t += 20;
    }
    expect(cycles).toBe(1);
    expect(controlGuideSummary(s)).toEqual({ left: 1, right: 1, center: 2, cycles: 1, meanCenterErrorDegrees: 0.8 });
    expect(s.nextEligibleAtMs).toBe(t - 20 + 5000);
  });

  it("a pause returns to the first stage with a 2.5 s wait; switched off it never leaves stage 0", () => {
    const s = createControlGuideState();
    feed(s, 4000, 4700);
    expect(s.stage).toBe(1);
    pauseControlGuide(s, 5000);
    expect([s.stage, s.nextEligibleAtMs, s.active]).toEqual([0, 7500, false]);
    const off = createControlGuideState();
    feed(off, 0, 20000, 20, { enabled: false });
    expect(off.stage).toBe(0);
    expect(controlGuideSummary(off)).toEqual({ left: 0, right: 0, center: 0, cycles: 0 });
  });

  it.each([
    // [case, distance ahead, speed, rider speed, clear]
    ["a slower vehicle 60 m ahead that the rider closes on at 6 m/s blocks", 60, 24, 30, false],
    ["the same vehicle at the rider's speed does not", 60, 30, 30, true],
    ["a vehicle far behind does not", -40, 30, 30, true],
  ])("%s", (_case, distanceAhead, speedMps, riderSpeed, clear) => {
    const [v] = createInitialTraffic(1);
    Object.assign(v, { laneX: 1.8, targetLaneX: 1.8, distanceAhead, speedMps });
    expect(isGuideLaneClear([v], 0.5, 2.5, riderSpeed, 0.76)).toBe(clear);
  });

  it("a vehicle in another part of the road never blocks", () => {
    const [v] = createInitialTraffic(1);
    Object.assign(v, { laneX: -5.4, targetLaneX: -5.4, distanceAhead: 10 });
    expect(isGuideLaneClear([v], 0.5, 2.5, 30, 0.76)).toBe(true);
  });
});
