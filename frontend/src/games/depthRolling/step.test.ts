import { describe, expect, it, vi } from "vitest";
import { defaultComfortRange, type AngleTriple } from "../../input/types";
import {
  createDepthRollingRun,
  depthRollingFrameStep,
  depthRollingLevels,
  depthRollingPause,
  depthRollingResume,
  depthRollingRunObjectives,
  depthRollingStartLevel,
  depthRollingStartRun,
  depthRollingSupportAt,
  type DepthRollingEvent,
  type DepthRollingFrameInput,
  type DepthRollingRun,
  type DepthRollingSettings,
} from "./rules";
import { playFrames } from "./testing";

const levels = depthRollingLevels();
const level = (n: number) => levels[n - 1]!;
const neutral = (): AngleTriple => ({ yaw: 0, pitch: 0, roll: 0 });
const live: DepthRollingFrameInput = { angles: null, ready: true, streamReady: true, pageVisible: true };

function started(n: number, settings: Partial<DepthRollingSettings> = {}): DepthRollingRun {
  const run = createDepthRollingRun({ level: level(n), comfortRange: defaultComfortRange, settings });
  depthRollingStartRun(run);
  return run;
}

function placeGrounded(run: DepthRollingRun, x: number, z: number): void {
  const support = depthRollingSupportAt(run.level, x, z)!;
  Object.assign(run.ball, { x, y: support.ballY, z, previous: { x, y: support.ballY, z }, lastSupport: support, grounded: true });
  run.ball.furthestZ = z;
}

const ofType = <T extends DepthRollingEvent["type"]>(events: DepthRollingEvent[], type: T) =>
  events.filter((event): event is Extract<DepthRollingEvent, { type: T }> => event.type === type);

describe("a whole level by the frame step", () => {
  it("level 1 with the head at neutral: 19 coins, 3 checkpoints, one spike hit, no death, finished", () => {
    const run = started(1, { mode: "campaign", speedMode: "simple", cruisePercent: 100, assistance: "standard" });
    const events = playFrames(run, { head: neutral });
    expect(run.state).toBe("levelComplete");
    expect(run.stats).toMatchObject({ deaths: 0, spikeHits: 1, health: 2, levelsCompleted: 1 });
    expect(run.stats.coins.size).toBe(19);
    expect([...run.stats.checkpoints]).toEqual(["l1-cp1", "l1-cp2", "l1-cp3"]);
    expect(ofType(events, "levelFinished")).toEqual([{ type: "levelFinished", levelNumber: 1, runComplete: false }]);
    expect(ofType(events, "cue").filter((event) => event.cue === "spike")).toHaveLength(1);
    expect(ofType(events, "toast").map((event) => event.text)).toContain("金币磁场 已激活");
    expect(run.ball.speed).toBe(0);
    // Both gates passed on the centre line before the spike broke the streak.
    expect(depthRollingRunObjectives(run.level, run.stats).map(({ id, current, complete }) => [id, current, complete])).toEqual([
      ["alignment", 2, true],
      ["checkpoint-streak", 2, false],
      ["bonus-route", 10, true],
    ]);
  });

  it("a scripted head finishes all eight campaign levels in a row", () => {
    const run = started(1);
    const finished: number[] = [];
    for (const next of levels) {
      if (next.number > 1) depthRollingStartLevel(run, next);
      const events = playFrames(run);
      finished.push(...ofType(events, "levelFinished").map((event) => event.levelNumber));
    }
    expect(finished).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(run.state).toBe("complete");
    expect(run.stats.levelsCompleted).toBe(8);
    expect(run.stats.perfectJumps.size).toBeGreaterThan(0);
  });

  it.each(levels.map((item) => [item.number]))("free mode level %i finishes as complete with levelsCompleted 1", (n) => {
    const run = started(n, { mode: "free" });
    playFrames(run);
    expect(run.state).toBe("complete");
    expect(run.stats.levelsCompleted).toBe(1);
  });
});

describe("falls and respawn", () => {
  // Head straight until z 120, then fully to the left: the ball rolls off the +x edge of l1-narrow.
  const steerOff = (run: DepthRollingRun): AngleTriple => ({ yaw: run.ball.z > 120 ? -30 : 0, pitch: 0, roll: 0 });

  it("free mode: a fall into the sea recovers for 3 s and respawns at the last checkpoint, recalibrated", () => {
    const run = started(1, { mode: "free" });
    const calibrate = vi.fn(() => true);
    const events = playFrames(run, { head: steerOff, input: { calibrate }, until: (item) => item.state === "recovering" });
    expect(ofType(events, "failed")).toEqual([{ type: "failed", kind: "water" }]);
    expect(ofType(events, "cue").at(-1)).toEqual({ type: "cue", cue: "water" });
    // The ball rests where the step began, at the sea line or a little above it.
    expect(run.ball.y).toBeGreaterThanOrEqual(1.25);
    expect(run.ball.y).toBeLessThan(1.5);
    expect(run.ball.recoveryCheckpointId).toBe("l1-cp1");
    expect(run.stats).toMatchObject({ deaths: 1, health: 0, failureBreakdown: { water: 1, spike: 0, impact: 0 } });

    const fellAt = run.clockMs;
    const active = run.stats.activeElapsedMs;
    const recovery = playFrames(run, { head: steerOff, input: { calibrate }, frameMs: 20, until: (item) => item.state === "playing" });
    expect(run.clockMs - fellAt).toBeCloseTo(3000, 6);
    expect(run.stats.activeElapsedMs).toBe(active);
    expect(calibrate).toHaveBeenCalledTimes(1);
    expect(ofType(recovery, "respawned")).toEqual([{ type: "respawned", recalibrated: true }]);
    expect({ x: run.ball.x, y: run.ball.y, z: run.ball.z }).toEqual({ x: 0, y: 5.25, z: 105 });
    expect(run.ball).toMatchObject({ grounded: true, speed: 14, invulnerableUntil: run.clockMs + 650, controlQueue: [] });
    expect(run.stats.health).toBe(3);
  });

  it("takes about 0.62 s from the deck edge to the sea, and does not recalibrate without a live stream", () => {
    const run = started(1, { mode: "free" });
    let leftAt: number | null = null;
    playFrames(run, {
      head: steerOff,
      frameMs: 10,
      until: (item) => {
        if (leftAt === null && item.ball.fallingOffTrack && item.ball.y < 5.25) leftAt = item.clockMs;
        return item.state === "recovering";
      },
    });
    expect((run.clockMs - leftAt!) / 1000).toBeGreaterThan(0.55);
    expect((run.clockMs - leftAt!) / 1000).toBeLessThan(0.68);
    const calibrate = vi.fn(() => true);
    const events = playFrames(run, { input: { calibrate, streamReady: false }, until: (item) => item.state === "playing" });
    expect(calibrate).not.toHaveBeenCalled();
    expect(ofType(events, "respawned")).toEqual([{ type: "respawned", recalibrated: false }]);
  });

  it("campaign mode respawns at the level start and brings back every power-up", () => {
    const run = started(1, { mode: "campaign" });
    run.ball.collectedPowerUpIds.add("l1-magnet");
    playFrames(run, { head: steerOff, until: (item) => item.state === "recovering" });
    expect(run.ball.recoveryCheckpointId).toBeNull();
    playFrames(run, { until: (item) => item.state === "playing" });
    expect({ x: run.ball.x, z: run.ball.z }).toEqual({ x: 0, z: 2 });
    expect(run.ball.collectedPowerUpIds.has("l1-magnet")).toBe(false);
    expect(run.stats.checkpoints.has("l1-cp1")).toBe(true);
    expect(run.ball.furthestZ).toBeGreaterThan(120);
  });

  it("rolling off the inner side of a ledge drops onto the deck without a failure", () => {
    const run = started(3);
    const ledge = run.level.elevatedLedges[0]!;
    placeGrounded(run, ledge.centerX, 350);
    expect(run.ball.y).toBe(7.95);
    const events = playFrames(run, {
      head: () => ({ yaw: 30, pitch: 0, roll: 0 }),
      until: (item) => item.ball.grounded && item.ball.y === 5.25,
      maxFrames: 120,
    });
    expect(ofType(events, "failed")).toEqual([]);
    expect(run.ball.y).toBe(5.25);
    expect(run.stats.visitedLedgeIds.has("l3-edge-ledge")).toBe(true);
  });
});

describe("bounce pads", () => {
  const pads = levels.flatMap((item) => item.bouncePads.map((pad) => [item.number, pad.id] as const));

  it.each(pads)("level %i pad %s: the jump lands past the end of the gap after it", (n, padId) => {
    const run = started(n);
    const pad = run.level.bouncePads.find((item) => item.id === padId)!;
    placeGrounded(run, pad.x, pad.z - 3.5);
    run.clockMs = 5000;
    let tookOff = false;
    const events = playFrames(run, {
      head: neutral,
      until: (item) => {
        tookOff ||= !item.ball.grounded;
        return (tookOff && item.ball.grounded) || item.state !== "playing";
      },
    });
    expect(ofType(events, "cue").map((event) => event.cue)).toContain("bounce");
    expect(ofType(events, "failed")).toEqual([]);
    expect(run.stats.perfectJumps.has(padId)).toBe(true);
    if (run.state === "playing") {
      const gapEnd = run.level.tracks.find((track, i) => i > 0 && track.startZ > pad.z && track.startZ - run.level.tracks[i - 1]!.endZ > 0.01)?.startZ;
      if (gapEnd !== undefined && gapEnd - pad.z < 25) expect(run.ball.z).toBeGreaterThan(gapEnd);
      expect(run.ball.y).toBe(5.25);
      // The arc does not depend on the speed: it lands about 2·power·baseSpeed/21 after the take-off.
      const flight = run.ball.z - (pad.z - pad.radius);
      expect(Math.abs(flight - (2 * pad.power * run.level.baseSpeed) / 21)).toBeLessThan(1.2);
    } else {
      // The last pad of level 8 launches over the finish line.
      expect([n, padId, run.state]).toEqual([8, "l8-pad2", "complete"]);
    }
    expect(ofType(events, "cue").map((event) => event.cue)).not.toContain("impact");
  });
});

describe("hammers", () => {
  it("a hammer hit knocks the ball sideways for 620 ms, and the same hammer within 520 ms adds no new knock-back", () => {
    const run = started(3);
    placeGrounded(run, 0, 58);
    // The l3-move1 arm passes the centre line (θ = 2π) as the ball reaches it.
    run.ball.hazardElapsedMs = 2564 - 340;
    run.clockMs = 10_000;
    const events = playFrames(run, { head: neutral, frameMs: 10, until: (item) => item.stats.impactedPendulums.size > 0, maxFrames: 200 });
    expect(ofType(events, "cue").map((event) => event.cue)).toEqual(["impact"]);
    const hitAt = run.clockMs;
    expect(Math.abs(run.ball.impactVx)).toBeGreaterThanOrEqual(8.8);
    expect(Math.abs(run.ball.impactVx)).toBeLessThanOrEqual(11.5);
    expect(run.ball.impactEndsAt).toBe(hitAt + 620);
    expect(run.ball).toMatchObject({ segmentHit: true, checkpointStreak: 0, lastSolidContactId: "l3-move1" });
    expect(run.stats.impactedPendulums.has("l3-move1")).toBe(true);

    const after = playFrames(run, { head: neutral, frameMs: 10, until: (item) => item.clockMs >= hitAt + 500 });
    expect(ofType(after, "cue").map((event) => event.cue)).not.toContain("impact");
    expect(Math.abs(run.ball.x)).toBeGreaterThan(2);
    expect(run.stats.nearMisses.has("l3-move1")).toBe(false);
  });
});

describe("frame step details", () => {
  it("applies a neutral control for the first 80 ms of a run", () => {
    const run = started(1);
    const xs: number[] = [];
    playFrames(run, { head: () => ({ yaw: -20, pitch: 0, roll: 0 }), frameMs: 16, maxFrames: 7, until: (item) => (xs.push(item.ball.x), false) });
    expect(xs.slice(0, 5)).toEqual([0, 0, 0, 0, 0]);
    expect(xs[6]).toBeGreaterThan(0);
  });

  it("moves the ball as far in a 100 ms frame as in a 40 ms frame", () => {
    const a = started(2);
    const b = started(2);
    depthRollingFrameStep(a, 100, { ...live, angles: neutral() });
    depthRollingFrameStep(b, 40, { ...live, angles: neutral() });
    expect(a.ball).toEqual(b.ball);
    expect(a.clockMs).toBe(40);
  });

  it.each([
    ["input lost", { ready: false }, "输入中断，请连接并校准后继续"],
    ["page hidden", { pageVisible: false }, "已切换到后台"],
  ])("pauses on %s, holds the clock and resumes where it was", (_name, change, reason) => {
    const run = started(1);
    depthRollingFrameStep(run, 16, { ...live, angles: neutral() });
    const z = run.ball.z;
    const result = depthRollingFrameStep(run, 16, { ...live, ...change, angles: neutral() });
    expect(result).toMatchObject({ gatedMs: 0, renderSeconds: 0, events: [{ type: "pause", reason }] });
    expect(run).toMatchObject({ state: "paused", pausedFrom: "playing", pauseReason: reason, clockMs: 16 });
    expect(run.ball.z).toBe(z);
    expect(run.ball.controlQueue).toEqual([]);
    expect(depthRollingResume(run)).toBe(true);
    expect(run.state).toBe("playing");
  });

  it("returns to the state a pause came from; between levels only the shell pauses", () => {
    const run = started(1);
    run.state = "levelComplete";
    depthRollingFrameStep(run, 16, { ...live, ready: false });
    expect(run.state).toBe("levelComplete");
    expect(depthRollingPause(run, "暂停期间不累计用时、进度和姿态数据")).toBe(true);
    depthRollingResume(run);
    expect(run.state).toBe("levelComplete");
    expect(depthRollingPause(started(1), "x") && depthRollingPause(run, "y")).toBe(true);
    run.state = "idle";
    expect(depthRollingPause(run, "z")).toBe(false);
  });
});
