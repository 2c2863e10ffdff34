import { describe, expect, it } from "vitest";
import { alpineSkiCenterline, alpineSkiWidthAt } from "./course";
import {
  advanceAlpineSkiRun,
  alpineSkiBoundaryMargin,
  alpineSkiControlFromPose,
  alpineSkiCrashCause,
  alpineSkiDiveBrake,
  alpineSkiFootprint,
  alpineSkiFrameGate,
  armAlpineSkiTool,
  createAlpineSkiRuntime,
  createAlpineSkiTally,
  stepAlpineSki,
  type AlpineSkiControl,
  type AlpineSkiEquipment,
  type AlpineSkiRuntime,
  type AlpineSkiTally,
} from "./rules";

const comfort = { yawLeft: 20, yawRight: 20, pitchUp: 15, pitchDown: 15, rollLeft: 20, rollRight: 20 };
const straight: AlpineSkiControl = { yaw: 0, pitch: 0 };
const DT = 1 / 60;

/** A runtime placed on the course, cruising straight. */
function placed(progress: number, lateral: number, speed = 14, extra: Partial<AlpineSkiRuntime> = {}): AlpineSkiRuntime {
  return Object.assign(createAlpineSkiRuntime(), { progress, lateral, speed, safeProgress: progress, safeLateral: lateral }, extra);
}

interface Run {
  runtime: AlpineSkiRuntime;
  tally: AlpineSkiTally;
  state: "playing" | "recovering";
  finished: boolean;
  states: string[];
}

/** Hard right until the first fall, then straight. */
function rightUntilFall(): (r: AlpineSkiRuntime) => AlpineSkiControl {
  let fallen = false;
  return (r) => {
    fallen ||= r.fallUntilMs > 0;
    return { yaw: fallen ? 0 : 25, pitch: 0 };
  };
}

/** Advances frame by frame with a control that may depend on the runtime. */
function ride(runtime: AlpineSkiRuntime, frames: number, control: (r: AlpineSkiRuntime) => AlpineSkiControl = () => straight, equipment: AlpineSkiEquipment = "skis", tally = createAlpineSkiTally()): Run {
  const run: Run = { runtime, tally, state: "playing", finished: false, states: [] };
  for (let i = 0; i < frames && !run.finished; i++) {
    const out = advanceAlpineSkiRun(runtime, tally, run.state, control(runtime), DT, equipment);
    run.state = out.state;
    run.finished = out.finished;
    run.states.push(out.state);
  }
  return run;
}

describe("pose to control", () => {
  it.each([
    ["head yaw within a 20 degree comfort range", { yaw: 10, pitch: 0 }, { ...comfort, yawRight: 20 }, true, 12.5],
    ["a comfort range above 25 is capped", { yaw: 10, pitch: 0 }, { ...comfort, yawRight: 30 }, true, 10],
    ["a comfort range below 5 is raised", { yaw: -4, pitch: 0 }, { ...comfort, yawLeft: 2 }, true, -20],
    ["chest yaw ignores the comfort range", { yaw: 12.5, pitch: 0 }, { ...comfort, yawRight: 10 }, false, 12.5],
    ["yaw beyond the range is clamped", { yaw: -60, pitch: 0 }, comfort, true, -25],
  ])("%s", (_n, pose, range, useComfort, yaw) => {
    expect(alpineSkiControlFromPose(pose, range, useComfort).yaw).toBeCloseTo(yaw, 9);
  });

  it("scales pitch by the down and up ranges", () => {
    expect(alpineSkiControlFromPose({ yaw: 0, pitch: -15 }, comfort, true).pitch).toBeCloseTo(-23, 9);
    expect(alpineSkiControlFromPose({ yaw: 0, pitch: 7.5 }, comfort, true).pitch).toBeCloseTo(10.5, 9);
    expect(alpineSkiDiveBrake(-23)).toEqual({ dive: 1, brake: 0 });
    expect(alpineSkiDiveBrake(3)).toEqual({ dive: 0, brake: 0 });
    expect(alpineSkiDiveBrake(12)).toEqual({ dive: 0, brake: 0.5 });
  });
});

describe("physics step", () => {
  it("steers toward the target and stays within the speed limits", () => {
    const r = placed(400, 0);
    stepAlpineSki(r, { yaw: 12.5, pitch: 0 }, DT);
    expect(r.steering).toBeCloseTo(0.5 * (1 - Math.exp(-DT * 7.6)), 9);
    for (let i = 0; i < 600; i++) stepAlpineSki(r, { yaw: 0, pitch: -23 }, DT);
    expect(r.speed).toBeGreaterThan(21.5);
    expect(r.speed).toBeLessThan(24);
    const boosted = placed(500, 0, 25, { boostUntilMs: 1e9 });
    for (let i = 0; i < 600; i++) stepAlpineSki(boosted, { yaw: 0, pitch: -23 }, 0.05);
    expect(boosted.speed).toBeLessThanOrEqual(25.5);
    expect(boosted.maximumSpeed).toBeLessThanOrEqual(25.5);
  });

  it("caps the speed in the training zone and clamps a long frame", () => {
    const r = placed(20, 0, 10.8);
    for (let i = 0; i < 120; i++) stepAlpineSki(r, { yaw: 0, pitch: -23 }, DT);
    expect(r.speed).toBeLessThanOrEqual(10.8);
    const before = r.elapsedMs;
    stepAlpineSki(r, straight, 2);
    expect(r.elapsedMs - before).toBeCloseTo(50, 9);
  });

  it("fires an armed boost on leaving the training zone", () => {
    const r = placed(109.9, 0, 9.7);
    armAlpineSkiTool(r, "boost");
    expect(r.boostUntilMs).toBe(-1);
    stepAlpineSki(r, straight, DT);
    expect(r.boostUntilMs).toBe(-1);
    stepAlpineSki(r, straight, DT);
    expect(r.boostUntilMs).toBeCloseTo(r.elapsedMs - DT * 1000 + 5000, 6);
  });

  it("nets the skier back inside the training zone", () => {
    const r = placed(60, 13, 9.5, { heading: 0.3, edgeAngle: 1, steering: 1 });
    const run = ride(r, 1, () => ({ yaw: 25, pitch: 0 }));
    // Put back 0.08 m inside the edge at the heading it arrived with, 28 % of which it keeps.
    const foot = alpineSkiFootprint("skis", r.heading / 0.28);
    expect(r.lateral).toBeCloseTo(alpineSkiWidthAt(r.progress) / 2 - foot - 0.08, 6);
    expect(alpineSkiBoundaryMargin(r, "skis")).toBeGreaterThanOrEqual(0.08);
    expect(r.speed).toBeLessThanOrEqual(9.2);
    expect(r.boundaryContact).toBe(false);
    expect(r.boundaryWarning).toBe(true);
    expect(run.tally.message).toBe("训练区护网将你推回雪道，回到中立位。");
    // Held hard into the net, the skier never falls in the zone.
    const held = ride(r, 300, (x) => (x.progress < 105 ? { yaw: 25, pitch: 0 } : { yaw: -25, pitch: 0 }));
    expect(held.tally.falls).toBe(0);
  });
});

describe("run rules", () => {
  it("passes a gate in line and misses one far off it, each judged once", () => {
    const c = (p: number) => alpineSkiCenterline(p);
    const pass = ride(placed(205, -6.2 + (c(205) - c(208)) * 0), 30);
    expect(pass.tally.passedGates.has("gate-03")).toBe(true);
    const miss = ride(placed(205, 3), 30);
    expect(miss.tally.missedGates.has("gate-03")).toBe(true);
    expect(miss.tally.passedGates.has("gate-03")).toBe(false);
    // Back behind the gate after a respawn: still judged once.
    miss.runtime.progress = 200;
    ride(miss.runtime, 30, () => straight, "skis", miss.tally);
    expect([...miss.tally.missedGates].filter((g) => g === "gate-03")).toHaveLength(1);
    expect(miss.tally.passedGates.has("gate-03")).toBe(false);
  });

  it("collects a coin in reach, and from further away with the magnet", () => {
    const near = ride(placed(43, 0.5), 12);
    expect(near.tally.coins.has("coin-1-1")).toBe(true);
    const off = ride(placed(43, 3), 12);
    expect(off.tally.coins.has("coin-1-1")).toBe(false);
    const magnet = placed(43, 3);
    armAlpineSkiTool(magnet, "magnet");
    const pulled = ride(magnet, 12);
    expect(pulled.tally.coins.has("coin-1-1")).toBe(true);
    expect(pulled.tally.message).toBe("拾取金币。");
  });

  it.each([
    ["boost-1", 312, 0, "boostUntilMs", "获得加速喷雾。"],
    ["shield-1", 646, -4.5, "shieldUntilMs", "获得护盾。"],
    ["magnet-1", 844, 7.2, "magnetUntilMs", "获得金币磁吸。"],
  ] as const)("picks up %s", (id, p, l, field, message) => {
    const r = placed(p, l + alpineSkiCenterline(p) * 0, 12);
    let run: Run | null = null;
    for (let i = 0; i < 20; i++) {
      run = ride(r, 1, () => straight, "skis", run?.tally ?? createAlpineSkiTally());
      if (run.tally.pickups.has(id)) break;
    }
    expect(run!.tally.pickups.has(id)).toBe(true);
    expect(r[field]).toBeCloseTo(r.elapsedMs + 5000 + (field === "boostUntilMs" ? 0 : 3000), 6);
    expect(run!.tally.message).toBe(message);
  });

  it("falls at the edge, waits 3 s of run time and respawns 3 m behind the safe spot", () => {
    const r = placed(400, 0, 14);
    const tally = createAlpineSkiTally();
    let state: "playing" | "recovering" = "playing";
    for (let i = 0; i < 400 && state === "playing"; i++) state = advanceAlpineSkiRun(r, tally, state, { yaw: 25, pitch: 0 }, DT, "skis").state;
    expect(state).toBe("recovering");
    expect(tally.falls).toBe(1);
    expect(r.speed).toBe(0);
    expect(r.safeLateral).toBeGreaterThan(0);
    const safe = { p: r.safeProgress, l: r.safeLateral };
    const frozen = { p: r.progress, l: r.lateral };
    let frames = 0;
    while (state === "recovering" && frames < 1000) {
      state = advanceAlpineSkiRun(r, tally, state, { yaw: 25, pitch: -20 }, DT, "skis").state;
      frames += 1;
      if (state === "recovering") expect({ p: r.progress, l: r.lateral }).toEqual(frozen);
    }
    expect(frames).toBeGreaterThanOrEqual(179);
    expect(frames).toBeLessThanOrEqual(181);
    expect(r.progress).toBeCloseTo(safe.p - 3, 9);
    expect(r.lateral).toBeCloseTo(safe.l * 0.72, 9);
    expect(r.speed).toBe(9);
    expect(tally.message).toBe("从检查点重新出发。");
    expect(tally.falls).toBe(1);
  });

  it("falls on a rail without a shield", () => {
    const run = ride(placed(668, -6.2, 14), 60);
    expect(run.tally.falls).toBe(1);
    expect(run.tally.message).toBe("撞到障碍物，3 秒后复活。");
    expect(run.state).toBe("recovering");
  });

  it.each([5.2, 9, 14, 20, 25.5])("the shield carries the skier past a rail met head-on at %s m/s", (speed) => {
    const r = placed(1134, -5.6, speed, { elapsedMs: 60000, boostUntilMs: speed > 20 ? 1e9 : 0 });
    armAlpineSkiTool(r, "shield");
    expect(r.shieldUntilMs).toBe(135000);
    const run = ride(r, 90, () => ({ yaw: 0, pitch: speed > 20 ? -23 : speed < 6 ? 21 : 0 }));
    expect(run.tally.falls).toBe(0);
    expect(r.shieldUntilMs).toBe(0);
    expect(r.progress).toBeGreaterThan(1140 + 1.42 + alpineSkiFootprint("skis", r.heading));
    expect(alpineSkiCrashCause(r)).toBe(null);
  });

  it("never lets the shield help against the edge", () => {
    const r = placed(400, 0, 14);
    armAlpineSkiTool(r, "shield");
    const run = ride(r, 400, rightUntilFall());
    expect(run.tally.falls).toBe(1);
    expect(r.shieldUntilMs).toBe(135000);
  });

  it("finishes at the line, and at the time limit only while playing", () => {
    const atLine = ride(placed(1255, 0, 14), 60);
    expect(atLine.finished).toBe(true);
    expect(atLine.runtime.progress).toBeGreaterThanOrEqual(1260);
    const late = placed(400, 0, 14, { elapsedMs: 134000, fallUntilMs: 137000 });
    const tally = createAlpineSkiTally();
    const during = advanceAlpineSkiRun(late, tally, "recovering", straight, 0.05, "skis");
    expect(during).toEqual({ state: "recovering", finished: false });
    late.elapsedMs = 137000;
    expect(advanceAlpineSkiRun(late, tally, "recovering", straight, 0.05, "skis")).toEqual({ state: "playing", finished: true });
  });

  it("names the section it enters", () => {
    const run = ride(placed(348, alpineSkiCenterline(348) * 0, 14), 20);
    expect(run.tally.message).toBe("进入云脊长台，保持重心在窄台中央。");
    const open = ride(placed(508, 0, 14), 20);
    expect(open.tally.message).toBe("进入障碍雪谷。");
  });
});

describe("frame gate", () => {
  it.each([
    ["setup", true, 0, "idle"],
    ["paused", true, 0, "idle"],
    ["complete", true, 10, "idle"],
    ["playing", true, 500, "advance"],
    ["playing", true, 501, "pause"],
    ["recovering", false, 16, "pause"],
    ["recovering", true, 16, "advance"],
  ] as const)("%s, input %s, gap %s ms: %s", (state, ok, gap, verdict) => {
    expect(alpineSkiFrameGate(state, ok, gap)).toBe(verdict);
  });
});
