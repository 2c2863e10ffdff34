import { describe, expect, it } from "vitest";
import {
  applySteeringCurve,
  approachSteering,
  createSteeringState,
  effectiveYawRange,
  guardrailContact,
  laneAt,
  laneIndexOf,
  lateralLimit,
  lateralTargetFromSteering,
  motorcycleCatalogue,
  motorcycleFor,
  motorcycleIds,
  queueDelayedSteering,
  racerHash,
  springOmega,
  steeringFromYaw,
  stepLateralSpring,
  stepSteering,
  takeDelayedSteering,
  touchesGuardrail,
  trafficCountFor,
  type DelayedSteeringEntry,
} from "./catalogue";

const comfort = { yawLeft: 40, yawRight: 30 };

describe("catalogue", () => {
  it("lists the six motorcycles in catalogue order, speeds stored in m/s", () => {
    expect(motorcycleIds).toEqual(["roadRacer", "supersport", "underbone", "streetNaked", "retroClassic", "grandTourer"]);
    expect(Math.round(motorcycleCatalogue.supersport.maximumSpeedMps * 3.6)).toBe(285);
    expect(motorcycleFor("hoverboard").id).toBe("roadRacer");
  });

  it.each([
    ["roadRacer", 11.02, 10.7464, 4.257],
    ["supersport", 11.01, 10.7292, 4.608],
    ["underbone", 11.06, 10.8152, 3.933],
    ["streetNaked", 10.99, 10.6948, 4.5],
    ["retroClassic", 10.93, 10.5916, 4.122],
    ["grandTourer", 10.89, 10.5228, 3.8925],
  ])("%s: lateral limit %s m, guardrail contact %s m, omega %s", (id, limit, contact, omega) => {
    expect(lateralLimit(id)).toBeCloseTo(limit, 9);
    expect(guardrailContact(id)).toBeCloseTo(contact, 9);
    expect(springOmega(motorcycleFor(id).handling)).toBeCloseTo(omega, 9);
    // full steering lies beyond the guardrail contact: holding the head at the end of the range crashes
    expect(touchesGuardrail(id, lateralTargetFromSteering(id, 1))).toBe(true);
    expect(touchesGuardrail(id, lateralTargetFromSteering(id, -1))).toBe(true);
  });

  it.each([
    [0.975, false],
    [0.976, true],
    [-0.976, true],
  ])("the road racer at steady steering %s touches the guardrail: %s", (steering, touches) => {
    expect(touchesGuardrail("roadRacer", lateralTargetFromSteering("roadRacer", steering))).toBe(touches);
  });

  it.each([
    [0, 1], // -1.8 and 1.8 are equally near: the lower index wins
    [-9, 0],
    [3.59, 2],
    [3.61, 3],
  ])("lane index of %s is %s", (x, index) => {
    expect(laneIndexOf(x)).toBe(index);
  });

  it("wraps lane indices and keeps the hash in [0, 1)", () => {
    expect([laneAt(0), laneAt(3), laneAt(6), laneAt(-1), laneAt(9)]).toEqual([-5.4, 5.4, 1.8, 5.4, -1.8]);
    for (const x of [0, 1, 83, -4.5, 1e6]) {
      const h = racerHash(x);
      expect(h).toBeGreaterThanOrEqual(0);
      expect(h).toBeLessThan(1);
    }
    expect(racerHash(83)).toBe(racerHash(83));
  });

  it.each([
    ["relaxed", 6],
    ["standard", 9],
    ["busy", 12],
    ["anything", 12],
  ])("traffic count for %s is %s", (density, count) => {
    expect(trafficCountFor(density)).toBe(count);
  });
});

describe("steering path", () => {
  it.each([
    // [case, yaw, comfort, rangePercent, steering]
    ["yaw 0", 0, comfort, 75, 0],
    ["right, half the effective range", 11.25, comfort, 75, 0.5],
    ["left, half the effective range", -15, comfort, 75, -0.5],
    ["beyond the range on the right", 60, comfort, 75, 1],
    ["beyond the range on the left", -60, comfort, 75, -1],
    ["a 4° side still gives 5°", 2.5, { yawLeft: 4, yawRight: 4 }, 100, 0.5],
    ["30 % counts as 45 %", 9, comfort, 30, 9 / 13.5],
    ["120 % counts as 100 %", 15, comfort, 120, 0.5],
  ])("%s", (_case, yaw, range, percent, steering) => {
    expect(steeringFromYaw({ yaw }, range, percent)).toBeCloseTo(steering, 12);
  });

  it("floors each side of the effective range at 5°", () => {
    expect(effectiveYawRange({ yawLeft: 4, yawRight: 60 }, 100)).toEqual({ yawLeft: 5, yawRight: 60 });
  });

  it("takes due entries from the delay queue, the newest of them, or keeps the previous target", () => {
    const q: DelayedSteeringEntry[] = [];
    queueDelayedSteering(q, 0, 0.2, 10); // delay clamped to 40
    queueDelayedSteering(q, 30, 3, 500); // value clamped to 1, delay to 120
    queueDelayedSteering(q, 60, -0.4, 82);
    expect(q.map((e) => e.applyAtMs)).toEqual([40, 150, 142]);
    expect(takeDelayedSteering(q, 39, 0.7)).toBe(0.7);
    expect(takeDelayedSteering(q, 40, 0.7)).toBe(0.2); // due exactly now
    expect(takeDelayedSteering(q, 150, 0)).toBe(-0.4); // several due: the newest
    expect(takeDelayedSteering([], 1000, -0.3)).toBe(-0.3);
    const full: DelayedSteeringEntry[] = [];
    for (let i = 0; i < 81; i++) queueDelayedSteering(full, i, 0, 50);
    expect(full).toHaveLength(80);
    expect(full[0].applyAtMs).toBe(51);
  });

  it("shapes and approaches the steering", () => {
    expect(applySteeringCurve(motorcycleCatalogue.underbone, 0.5)).toBeCloseTo(0.5 ** 1.45, 12);
    expect(applySteeringCurve(motorcycleCatalogue.supersport, -0.5)).toBeCloseTo(-(0.5 ** 0.78), 12);
    expect(approachSteering(0, 1, 0, 1)).toBeCloseTo(1 - Math.exp(-0.1), 12);
    expect(approachSteering(0.3, 1, 5, -1)).toBe(0.3);
  });

  it("integrates the lateral spring at most 0.04 s per step and snaps at rest", () => {
    const long = stepLateralSpring({ position: 0, velocity: 0, target: 5, handling: 0.82, deltaSeconds: 0.1 });
    const capped = stepLateralSpring({ position: 0, velocity: 0, target: 5, handling: 0.82, deltaSeconds: 0.04 });
    expect(long).toEqual(capped);
    const w = 4.257;
    expect(capped.velocity).toBeCloseTo(5 * w * w * 0.04, 9);
    expect(stepLateralSpring({ position: 2.0005, velocity: 0.001, target: 2, handling: 0.82, deltaSeconds: 0.01 })).toEqual({ position: 2, velocity: 0 });
  });

  it("queues samples at least 28 ms apart and applies them after the input delay", () => {
    const s = createSteeringState();
    const bike = motorcycleCatalogue.roadRacer; // 82 ms delay
    let first = -1;
    for (let t = 0; t <= 200; t += 20) {
      stepSteering(s, bike.id, { yaw: 30 }, comfort, 100, t, 0.02);
      if (first < 0 && s.target !== 0) first = t;
    }
    // samples at 0, 40, 80, ... (20 ms sub-steps): the first takes effect at the first sub-step from 82 ms
    expect(first).toBe(100);
    expect(s.target).toBe(1);
  });

  it("holding the head at the end of the range reaches the guardrail", () => {
    const s = createSteeringState();
    let touched = false;
    for (let t = 0; t < 6000 && !touched; t += 20) touched = stepSteering(s, "roadRacer", { yaw: 45 }, comfort, 100, t, 0.02).touchesGuardrail;
    expect(touched).toBe(true);
    expect(s.position).toBeLessThanOrEqual(lateralLimit("roadRacer"));
  });
});
