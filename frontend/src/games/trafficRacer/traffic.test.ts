import { describe, expect, it } from "vitest";
import { laneAt } from "./catalogue";
import {
  createInitialTraffic,
  findTrafficCollision,
  isLaneChangeSafeForRider,
  isLaneGapClear,
  keepsFreeLane,
  resetTrafficAfterCrash,
  respawnTrafficAhead,
  serialBase,
  stepTraffic,
  sweptClearance,
  trafficDifficultyAt,
  trafficGap,
  type TrafficStepOptions,
  type TrafficVehicle,
} from "./traffic";

/** A sedan in lane 1.8 that plans no lane change unless told. */
function sedan(patch: Partial<TrafficVehicle> = {}): TrafficVehicle {
  const [v] = createInitialTraffic(1);
  return { ...v, laneX: 1.8, targetLaneX: 1.8, laneChangeFromX: 1.8, nextLaneChangeAtMs: 1e12, ...patch };
}

/** Steps the rider past the vehicles at 40 m/s in 20 ms sub-steps; collects the results. */
function pass(vehicles: TrafficVehicle[], riderX: number, steps = 60, options: (i: number) => TrafficStepOptions = () => ({})) {
  const results = [];
  for (let i = 0; i < steps; i++) results.push(stepTraffic(vehicles, 0.02, 40, 1000 + i * 20, 1, riderX, 0.76, { previousPlayerLaneX: riderX, ...options(i) }));
  return results;
}

describe("traffic set-up", () => {
  it("places the initial traffic of the worked example", () => {
    const t = createInitialTraffic(9, "standard");
    expect(t).toHaveLength(9);
    const rows = t.slice(0, 4).map((v) => [v.type, v.laneX, +v.distanceAhead.toFixed(2), +v.speedMps.toFixed(2)]);
    expect(rows).toEqual([
      ["sedan", -5.4, 38, 26.67],
      ["suv", 5.4, 88.34, 19.21],
      ["van", 1.8, 140.92, 19.34],
      ["truck", -1.8, 147.92, 18.62],
    ]);
    expect(t[0].nextLaneChangeAtMs).toBeCloseTo(4268.8, 1);
    expect(t[1].nextLaneChangeAtMs).toBeCloseTo(5065.3, 1);
    expect(t[3].distanceAhead - t[2].distanceAhead).toBeCloseTo(7, 9);
    expect(createInitialTraffic(0)).toHaveLength(1);
  });

  it.each([
    [0, 0, "standard", 1],
    [90000, 9000, "standard", 3],
    [900000, 0, "standard", 5],
    [-5000, -10, "standard", 1],
    [90000, 0, "relaxed", 1.45],
    [900000, 0, "relaxed", 2.2],
    [0, 0, "busy", 2.6],
    [180000, 0, "busy", 4.6],
  ])("difficulty at %s ms and %s m (%s) is %s", (ms, m, density, expected) => {
    expect(trafficDifficultyAt(ms, m, density)).toBeCloseTo(expected, 9);
  });

  it("reads the serial base from the id", () => {
    expect([serialBase({ id: "traffic-7" }), serialBase({ id: "traffic-" }), serialBase({ id: "traffic-0" }), serialBase({ id: "car" })]).toEqual([7, 1, 1, 1]);
  });
});

describe("swept clearance", () => {
  it.each([
    // [case, u, o0, d, o1, R, H, clearance or null, collided]
    ["no overlap along the road", 10, 0, 9, 0, 3, 1, null, false],
    ["passing at an offset of 2.5", 2, 2.5, -2, 2.5, 3, 1.31, 1.19, false],
    ["footprints that only touch", 2, 1.31, -2, 1.31, 3, 1.31, 0, false],
    ["crossing sides while overlapping", 2, 1, -2, -1, 3, 1.31, -1.31, true],
    ["standing still inside", 1, 3, 1, 3, 3, 1, 2, false],
    ["standing still outside", 5, 0, 5, 0, 3, 1, null, false],
  ])("%s", (_case, u, o0, d, o1, r, h, clearance, collided) => {
    const sweep = sweptClearance(u, o0, d, o1, r, h);
    if (clearance === null) expect(sweep).toBeNull();
    else {
      expect(sweep!.clearance).toBeCloseTo(clearance, 9);
      expect(sweep!.collided).toBe(collided);
    }
  });
});

describe("overtakes and collisions", () => {
  it.each([
    // [case, rider x, near miss, bonus, clearance]
    ["0.9 m clear is a near miss", 1.8 - 2.21, true, 70, 0.9],
    ["1.19 m clear is a plain overtake", 1.8 - 2.5, false, 0, 1.19],
    ["passing on the left side works the same", 1.8 + 2.5, false, 0, 1.19],
  ])("%s", (_case, x, nearMiss, bonus, clearance) => {
    const vehicles = [sedan({ distanceAhead: 3, speedMps: 20, baseSpeedMps: 20 })];
    const events = pass(vehicles, x).flatMap((r) => r.overtakeEvents);
    expect(events).toHaveLength(1);
    expect(events[0]).toMatchObject({ nearMiss, bonus, playerSpeedMps: 40 });
    expect(events[0].clearanceMeters).toBeCloseTo(clearance, 9);
    expect(events[0].relativeSpeedMps).toBeGreaterThan(19);
  });

  it("a collision voids every overtake of that sub-step and the ones under way", () => {
    const hit = sedan({ id: "traffic-1", distanceAhead: 3.2, speedMps: 20, baseSpeedMps: 20 });
    const beside = sedan({ id: "traffic-2", distanceAhead: 1, laneX: -1.8, targetLaneX: -1.8, laneChangeFromX: -1.8, speedMps: 20, baseSpeedMps: 20 });
    const vehicles = [hit, beside];
    const results = pass(vehicles, 1.8);
    expect(results.find((r) => r.collisionVehicleId)?.collisionVehicleId).toBe("traffic-1");
    expect(results.reduce((n, r) => n + r.overtakes, 0)).toBe(0);
    expect(findTrafficCollision("roadRacer", 1.8, [sedan({ distanceAhead: 0.5 })])).toBe("traffic-1");
    expect(findTrafficCollision("roadRacer", -1.8, [sedan({ distanceAhead: 0.5 })])).toBeUndefined();
  });

  it("a vehicle passed while overtakes are not allowed never counts, even when the pass ends later", () => {
    const vehicles = [sedan({ distanceAhead: 3, speedMps: 20, baseSpeedMps: 20 })];
    const results = pass(vehicles, 1.8 - 2.5, 60, (i) => ({ allowOvertakes: i >= 3 }));
    expect(results.reduce((n, r) => n + r.overtakes, 0)).toBe(0);
  });

  it("touching the guardrail in a sub-step voids the pass", () => {
    const vehicles = [sedan({ distanceAhead: 3, speedMps: 20, baseSpeedMps: 20 })];
    const results = pass(vehicles, 1.8 - 2.5, 60, (i) => ({ playerCollided: i === 2 }));
    expect(results.reduce((n, r) => n + r.overtakes, 0)).toBe(0);
  });
});

describe("lane change checks", () => {
  // A sedan at 100 m and 25 m/s wants lane 1.8 -> -1.8; another sedan sits in -1.8.
  const mover = () => sedan({ distanceAhead: 100, speedMps: 25 });
  const other = (distanceAhead: number, speedMps: number, lane = -1.8) =>
    sedan({ id: "traffic-2", distanceAhead, speedMps, laneX: lane, targetLaneX: lane, laneChangeFromX: lane });

  it.each([
    // ahead: needs gap > 4.55 + 9 + closing x 0.8
    ["a vehicle 14 m ahead at the same speed", 114, 25, true],
    ["a vehicle 13.5 m ahead at the same speed", 113.5, 25, false],
    ["a slower vehicle 16 m ahead (closing 5 m/s needs 17.55 m)", 116, 20, false],
    // behind: needs gap > 4.55 + 7 + closing x 0.65
    ["a vehicle 12 m behind at the same speed", 88, 25, true],
    ["a faster vehicle 12 m behind (closing 5 m/s needs 14.8 m)", 88, 30, false],
    ["a vehicle in a far lane", 100, 25, true],
  ])("gap check: %s", (_case, distanceAhead, speed, clear) => {
    const v = mover();
    const lane = _case === "a vehicle in a far lane" ? 5.4 : -1.8;
    expect(isLaneGapClear(v, -1.8, [v, other(distanceAhead, speed, lane)])).toBe(clear);
  });

  it("a planned lane of another vehicle counts as taken", () => {
    const v = mover();
    const planner = { ...other(100, 25, 5.4), plannedLaneX: -1.8 };
    expect(isLaneGapClear(v, -1.8, [v, planner])).toBe(false);
  });

  it.each([
    ["two lanes within 18 m", [other(110, 25, 1.8)], true],
    ["a third lane within 18 m", [other(110, 25, 1.8), { ...other(105, 25, 5.4), id: "traffic-3" }], false],
    ["a third lane 19 m away", [other(110, 25, 1.8), { ...other(119, 25, 5.4), id: "traffic-3" }], true],
  ])("free lane: %s", (_case, others, keeps) => {
    const v = mover();
    expect(keepsFreeLane(v, -1.8, [v, ...others])).toBe(keeps);
  });

  it.each([
    // [case, rider x, vehicle ahead, rider speed, seconds, safe]
    ["rider far outside the change", -7, 100, 40, 3, true],
    ["rider in the way, rear less than 12 m ahead", 0, 14, 25, 3, false],
    ["rider in the way, far ahead, not closing", 0, 60, 20, 3, true],
    ["rider in the way, closing too fast for the change", 0, 60, 40, 3, false],
    ["rider in the way, closing slowly enough", 0, 60, 30, 3, true],
  ])("rider check: %s", (_case, riderX, distanceAhead, riderSpeed, seconds, safe) => {
    const v = sedan({ distanceAhead, speedMps: 25 });
    expect(isLaneChangeSafeForRider(v, -1.8, riderX, 0.76, 2.15, riderSpeed, seconds)).toBe(safe);
  });
});

describe("lane changes", () => {
  /** One vehicle at the rider's speed, free to plan from time 0, far from the rider's lane. */
  function planner(distanceAhead: number) {
    const v = sedan({ distanceAhead, nextLaneChangeAtMs: 0, speedMps: 25, baseSpeedMps: 25 });
    return v;
  }
  const stepAt = (vehicles: TrafficVehicle[], now: number) => stepTraffic(vehicles, 0.02, vehicles[0].speedMps, now, 1, -5.4);

  it.each([
    [25, false],
    [520, false],
    [100, true],
  ])("a vehicle %s m ahead plans a change: %s", (d, plans) => {
    const vehicles = [planner(d)];
    stepAt(vehicles, 0);
    expect(vehicles[0].plannedLaneX !== undefined).toBe(plans);
  });

  it("signals for 1100 ms before it starts, then eases over to the planned lane", () => {
    const vehicles = [planner(100)];
    stepAt(vehicles, 0);
    const v = vehicles[0];
    const planned = v.plannedLaneX!;
    expect(v.turnSignal).toBe(planned < 1.8 ? "left" : "right");
    stepAt(vehicles, 1080);
    expect(v.laneChangeDurationMs).toBe(0);
    stepAt(vehicles, 1100);
    expect(v.laneChangeDurationMs).toBeGreaterThan(2000);
    expect(v.targetLaneX).toBe(planned);
    expect(v.turnSignal).not.toBeNull();
    for (let t = 1120; t <= 5000; t += 20) stepAt(vehicles, t);
    expect(v.laneX).toBe(planned);
    expect(v.turnSignal).toBeNull();
    expect(v.laneChangeDurationMs).toBe(0);
  });

  it("cancels a signalled change when another vehicle moves into the gap", () => {
    const vehicles = [planner(100)];
    stepAt(vehicles, 0);
    const planned = vehicles[0].plannedLaneX!;
    vehicles.push(sedan({ id: "traffic-2", distanceAhead: 101, laneX: planned, targetLaneX: planned, laneChangeFromX: planned, speedMps: 25, baseSpeedMps: 25 }));
    stepAt(vehicles, 500);
    expect(vehicles[0].plannedLaneX).toBeUndefined();
    expect(vehicles[0].turnSignal).toBeNull();
  });

  it("with the rider's limit at 40 km/h no vehicle targets more than 9.0 m/s", () => {
    const vehicles = createInitialTraffic(12, "busy");
    for (let i = 0; i < 1500; i++) stepTraffic(vehicles, 0.02, 11.1, i * 20, 3, -9, 0.76, { speedLimitKph: 40, trafficDifficulty: "busy" });
    for (const v of vehicles) expect(v.speedMps).toBeLessThanOrEqual(9.0 + 0.01);
  });
});

describe("recycling and crash reset", () => {
  it("respawns ahead of the farthest vehicle by a gap that counts the whole list", () => {
    const vehicles = createInitialTraffic(5, "standard");
    const v = vehicles[1];
    v.distanceAhead = -150;
    const farthest = Math.max(...vehicles.filter((o) => o !== v).map((o) => o.distanceAhead));
    respawnTrafficAhead(v, 0, vehicles, "standard");
    expect(v.serial).toBe(1);
    expect(v.distanceAhead).toBeCloseTo(Math.max(160, farthest) + trafficGap(1 * 5 + 2 - 1, 67 + 21, "standard"), 9);
    expect(v.laneX).toBe(v.targetLaneX);
    expect(v.turnSignal).toBeNull();
  });

  it("moves the vehicles near the rider one gap after another ahead of those that stay", () => {
    const vehicles = createInitialTraffic(6, "standard");
    vehicles[0].distanceAhead = 10;
    vehicles[1].distanceAhead = -20;
    const staying = vehicles.slice(2);
    const farthest = Math.max(...staying.map((v) => v.distanceAhead));
    resetTrafficAfterCrash(vehicles, "standard");
    for (const v of [vehicles[0], vehicles[1]]) {
      expect(v.serial).toBe(1);
      expect(v.distanceAhead).toBeGreaterThan(farthest);
      expect(v.laneX).toBe(laneAt(v.serial + serialBase(v)));
    }
    expect(vehicles.every((v) => Math.abs(v.distanceAhead) >= 5)).toBe(true);
  });

  it("starts from the rider when no staying vehicle is ahead: the first may be one short gap away", () => {
    const vehicles = createInitialTraffic(4, "busy");
    vehicles.forEach((v, i) => (v.distanceAhead = -10 - i * 12));
    vehicles[3].distanceAhead = -200;
    resetTrafficAfterCrash(vehicles, "busy");
    const moved = vehicles.slice(0, 3).map((v) => v.distanceAhead).sort((a, b) => a - b);
    expect(moved[0]).toBeGreaterThanOrEqual(5.6 - 1e-9);
    expect(vehicles[3].distanceAhead).toBe(-200);
  });
});

describe("determinism", () => {
  function ride() {
    const vehicles = createInitialTraffic(12, "busy");
    let overtakes = 0;
    let nearMisses = 0;
    let x = 0;
    for (let i = 0; i < 9000; i++) {
      const now = i * 20;
      const previous = x;
      x = Math.sin(now / 1700) * 7;
      const r = stepTraffic(vehicles, 0.02, 32, now, trafficDifficultyAt(now, now * 0.032, "busy"), x, 0.76, {
        previousPlayerLaneX: previous,
        trafficDifficulty: "busy",
        speedLimitKph: 150,
      });
      overtakes += r.overtakes;
      nearMisses += r.nearMisses;
    }
    return { vehicles, overtakes, nearMisses };
  }

  it("gives equal traffic for equal inputs over a three-minute ride", { timeout: 120_000 }, () => {
    const a = ride();
    const b = ride();
    expect(b).toEqual(a);
    expect(a.overtakes).toBeGreaterThan(0);
    for (const v of a.vehicles) expect(Math.abs(v.laneX)).toBeLessThanOrEqual(5.4);
  });
});
