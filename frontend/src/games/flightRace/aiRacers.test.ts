import { beforeAll, describe, expect, it } from "vitest";
import { routeCheckpoints, routeHeadingAt, routeLength, routePointAt, type Collider } from "../world/index";
import { installFlatElevation } from "../world/testing/syntheticElevation";
import {
  aiCorridorHalfWidth,
  aiRacerPose,
  aiRacerRoster,
  aiRacerStatus,
  createAiRacers,
  flushAiRacers,
  stepAiRacers,
  type AiRacerState,
  type AiTickContext,
} from "./aiRacers";

beforeAll(() => installFlatElevation({ desert: 1500 }));

const terrain = "desert" as const;
const L = () => routeLength(terrain);
// Half way between gates 6 and 7: the corridor is at its widest.
const middle = 6.5 / 24;
const context = (dtMs: number, clockStartMs: number, colliders: Collider[] = []): AiTickContext => ({
  terrain,
  playerAircraft: "fighter",
  dtMs,
  clockStartMs,
  routeLength: L(),
  player: { progress: 0, x: 6000, y: 0, z: 6000 },
  obstacles: [],
  colliders,
});

/** A started racer at a route progress and lane, nothing scheduled. */
function racer(index: number, progress: number, lane: number, speed?: number, changes: Partial<AiRacerState> = {}): AiRacerState {
  const base = createAiRacers("fighter")[index]!;
  return {
    ...base,
    hasStarted: true,
    progress,
    routeProgress: progress,
    checkpointsPassed: Math.floor(progress * 24),
    laneOffset: lane,
    targetLaneOffset: lane,
    currentSpeed: speed ?? base.currentSpeed,
    nextMistakeAtMs: 1e9,
    ...changes,
  };
}

describe("createAiRacers", () => {
  it("lines the seven racers up behind the start line at full speed, in their lanes", () => {
    const racers = createAiRacers("jetliner");
    expect(racers.map((r) => r.progress)).toEqual([1, 2, 3, 4, 5, 6, 7].map((k) => -k * 0.012));
    expect(racers.map((r) => r.laneOffset)).toEqual([-3.1, 2.75, -1.75, 2, -4, 4.25, 0.4]);
    expect(racers[1]!.currentSpeed).toBeCloseTo(90 * 0.986, 12);
    expect(racers.every((r) => !r.hasStarted && r.checkpointsPassed === 0 && r.intention === "cruise")).toBe(true);
    expect(racers.map((r) => r.nextMistakeAtMs)).toEqual([0, 1, 2, 3, 4, 5, 6].map((i) => 12_000 + i * 3700));
    expect(aiRacerRoster.map((r) => `${r.id} ${r.name} ${r.aircraft} ${r.colourText}`)).toEqual([
      "ai-1 赤隼 fighter #c94e42",
      "ai-2 蓝鲸 jetliner #3f71a8",
      "ai-3 白鹭 seaplane #e4ddd0",
      "ai-4 山鹰 twinProp #6d7d48",
      "ai-5 蜂鸟 helicopter #e1a23c",
      "ai-6 夜航 fighter #313b49",
      "ai-7 银翼 twinProp #b9c2c6",
    ]);
  });

  it("places a racer by progress and lane until it has a pose of its own", () => {
    const r = racer(0, middle, 5);
    const pose = aiRacerPose(r, terrain);
    const p = routePointAt(middle, terrain);
    const h = routeHeadingAt(middle, terrain);
    expect(pose.x).toBeCloseTo(p.x + Math.cos(h) * 5, 9);
    expect(pose.z).toBeCloseTo(p.z + Math.sin(h) * 5, 9);
    expect(pose.y).toBeCloseTo(p.y + 2 * Math.sin(middle * 12 * Math.PI), 9);
    expect(Math.abs(pose.bank)).toBeLessThanOrEqual(0.42);
    expect(aiRacerStatus(r)).toMatchObject({ checkpointsPassed: 6, totalCheckpoints: 72, nextCheckpointNumber: 7, lap: 1, collisionCount: 0, crashed: false });
  });
});

describe("advancing the clock", () => {
  it("runs three ticks for a 25 ms frame after 8 ms left over, leaving 3 ms", () => {
    const racers = createAiRacers("fighter").map((r) => ({ ...r, pendingTimeMs: 8 }));
    const next = stepAiRacers(racers, context(25, 1000));
    expect(next.every((r) => Math.abs(r.pendingTimeMs - 3) < 1e-9)).toBe(true);
    expect(next[0]!.simulatedThroughMs).toBe(1000 - 8 + 30);
    expect(next[0]!.routeProgress! - racers[0]!.progress).toBeCloseTo((racers[0]!.currentSpeed * 0.03) / L(), 3);
  });

  it.each([
    ["a zero frame", 0],
    ["a negative frame", -5],
    ["a non-finite frame", Number.NaN],
  ])("returns copies unchanged for %s", (_name, dt) => {
    const racers = createAiRacers("fighter");
    const next = stepAiRacers(racers, context(dt, 0));
    expect(next).toEqual(racers);
    expect(next[0]).not.toBe(racers[0]);
  });

  it("flushes the partial tick once, and changes nothing when flushed up to the simulated time", () => {
    const stepped = stepAiRacers(createAiRacers("fighter"), context(27, 0));
    expect(stepped[0]!.simulatedThroughMs).toBe(20);
    const flushContext = { ...context(0, 0), clockEndMs: 20 };
    expect(flushAiRacers(stepped, flushContext)).toEqual(stepped);
    const flushed = flushAiRacers(stepped, { ...flushContext, clockEndMs: 100 });
    expect(flushed.map((r) => [r.pendingTimeMs, r.simulatedThroughMs])).toEqual(new Array(7).fill([0, 27]));
    expect(flushed[0]!.routeProgress).toBeGreaterThan(stepped[0]!.routeProgress!);
  });
});

describe("traffic", () => {
  const far = (i: number) => racer(i, middle + 0.5, 0);
  const setting = (third: (S: number) => AiRacerState) => {
    const u = middle;
    const S = aiCorridorHalfWidth(terrain, u, L(), 112);
    const follower = racer(0, u, 0, 115);
    const slow = racer(1, u + 60 / L(), 0, 80);
    return { S, racers: [follower, slow, third(S), far(3), far(4), far(5), far(6)] };
  };

  it("overtakes on the only free side of a slower racer 60 m ahead", () => {
    const { S, racers } = setting((S) => racer(2, middle + 20 / L(), -S));
    expect(S).toBeGreaterThan(19);
    const next = stepAiRacers(racers, context(10, 0))[0]!;
    expect(next.intention).toBe("overtake-right");
    expect(next.targetLaneOffset).toBe(S);
  });

  it("follows in the blocker's lane when both sides are taken, and keeps its distance", () => {
    let { racers } = setting((S) => racer(2, middle + 20 / L(), -S));
    racers = racers.map((r, i) => (i === 3 ? racer(3, middle - 30 / L(), aiCorridorHalfWidth(terrain, middle, L(), 112)) : r));
    let next = stepAiRacers(racers, context(10, 0));
    expect(next[0]!.intention).toBe("follow");
    expect(next[0]!.targetLaneOffset).toBe(0);
    let gap = Infinity;
    for (let k = 0; k < 100; k += 1) {
      next = stepAiRacers(next, context(10, 10 + 10 * k));
      if (Math.abs(next[0]!.laneOffset - next[1]!.laneOffset) < 9.9 + 6.1 + 3) gap = Math.min(gap, (next[1]!.routeProgress! - next[0]!.routeProgress!) * L());
    }
    expect(gap).toBeGreaterThanOrEqual(23 - 1e-6);
  });
});

describe("collisions", () => {
  const u = middle;
  const others = () => [1, 2, 3, 4, 5, 6].map((i) => racer(i, u + 0.3 + i * 0.01, 0));

  it("crashes a racer whose pose is inside an obstacle: 3 s penalty and a collision event", () => {
    const r = racer(0, u, 0);
    const pose = aiRacerPose(r, terrain);
    const rock: Collider = { id: "rock", shape: "sphere", x: pose.x, y: pose.y, z: pose.z, radius: 3 };
    const next = stepAiRacers([r, ...others()], context(10, 5000, [rock]))[0]!;
    expect(next.intention).toBe("crashed");
    expect([next.currentSpeed, next.crashUntilMs, next.penaltyMs, next.crashReason]).toEqual([0, 8000, 3000, "obstacle"]);
    expect(next.collisionEvents).toEqual([{ atMs: 5000, reason: "obstacle", penaltyMs: 3000, position: { x: pose.x, y: pose.y, z: pose.z } }]);
  });

  it("stops and slides toward the route line when its next position would hit, instead of crashing", () => {
    const r = racer(0, u, 4);
    const pose = aiRacerPose(r, terrain);
    const h = routeHeadingAt(u, terrain);
    // a wall 12 m ahead of the racer's centre, just beyond its nose
    const ahead = { x: pose.x + Math.sin(h) * 10.6, z: pose.z - Math.cos(h) * 10.6 };
    const wall: Collider = { id: "wall", shape: "box", ...ahead, y: pose.y - 20, heading: h, halfWidth: 30, halfLength: 0.3, height: 40 };
    const next = stepAiRacers([r, ...others()], context(10, 0, [wall]))[0]!;
    expect(next.intention).toBe("recover");
    expect(next.currentSpeed).toBe(0);
    expect(next.laneOffset).toBeCloseTo(4 - 0.08, 9);
    expect(next.routeProgress).toBe(u);
    expect(next.rejoinUntilMs).toBe(1800);
    const centred = stepAiRacers([racer(0, u, 0), ...others()], context(10, 0, [{ ...wall, x: aiRacerPose(racer(0, u, 0), terrain).x + Math.sin(h) * 10.6 }]))[0]!;
    expect(["blocked", "recover"]).toContain(centred.intention);
    expect(centred.currentSpeed).toBe(0);
  });

  it("respawns 3 s later at its last gate's pose, or 12, 30, 60 or 100 m back when that is blocked", () => {
    const gate = routeCheckpoints(terrain)[6]!;
    const safe = racer(0, gate.progress, 2);
    const safePose = aiRacerPose(safe, terrain);
    const crashed: AiRacerState = {
      ...racer(0, u, 0),
      intention: "crashed",
      crashUntilMs: 3000,
      crashReason: "terrain",
      penaltyMs: 3000,
      collisionEvents: [{ atMs: 0, reason: "terrain", penaltyMs: 3000, position: { x: 0, y: 0, z: 0 } }],
      safePose,
      safeRouteProgress: gate.progress,
      safeLaneOffset: 2,
    };
    const before = stepAiRacers([crashed, ...others()], context(10, 2980))[0]!;
    expect(before.intention).toBe("crashed");
    const back = stepAiRacers([crashed, ...others()], context(10, 2990))[0]!;
    expect(back.intention).toBe("recover");
    expect(back.collisionEvents[0]).toMatchObject({ recoveredAtMs: 3000, respawnPosition: { x: safePose.x, y: safePose.y, z: safePose.z } });
    expect(back.rejoinUntilMs).toBe(4800);

    const at = (metresBack: number) => aiRacerPose(racer(0, gate.progress - metresBack / L(), 0, 0), terrain);
    const blocks = [safePose, at(12), at(30)].map((p, i): Collider => ({ id: `b${i}`, shape: "sphere", x: p.x, y: p.y, z: p.z, radius: 2 }));
    const fallback = stepAiRacers([crashed, ...others()], context(10, 3000, blocks))[0]!;
    expect(fallback.collisionEvents[0]!.recoveredAtMs).toBe(3000);
    // the rest of the tick is flown from there at once
    expect(fallback.routeProgress).toBeCloseTo(gate.progress - 60 / L(), 5);
    expect(fallback.laneOffset).toBe(0);
  });

  it("never moves a finished racer again", () => {
    const done = { ...racer(0, 3, 0), intention: "finished" as const, finishedAt: 400_000, pose: aiRacerPose(racer(0, 3, 0), terrain), poseTerrain: terrain };
    const next = stepAiRacers([done, ...others()], context(500, 500_000))[0]!;
    expect(next).toEqual({ ...done, pendingTimeMs: 0, simulatedThroughMs: 500_500 });
  });
});
