import { describe, expect, it } from "vitest";
import { defaultComfortRange, defaultPoseMapping } from "../../input/types";
import { scoreSession } from "../../scoring/scoreModel";
import { gameDetailRows } from "../../scoring/motionMetrics";
import { buildTargetGuardSession } from "./record";
import {
  newTargetGuardRun,
  resumeTargetGuardRun,
  stepTargetGuard,
  targetDirectionText,
  targetPosition,
  targetRingScore,
  type TargetGuardRun,
  type TargetGuardSettings,
  type YawPitch,
} from "./rules";

const settings = (fields: Partial<TargetGuardSettings> = {}): TargetGuardSettings => ({
  mode: "horizontal",
  strategy: "headOnly",
  horizontal: 30,
  vertical: 15,
  ...fields,
});

const motion = { meanControlSpeed: 3, smoothness: 90, motionDataQuality: "available" as const };

function record(run: TargetGuardRun) {
  return buildTargetGuardSession({
    id: "s",
    participant: { id: "p" },
    profile: { productMode: "general", mapping: { ...defaultPoseMapping }, comfortRange: { ...defaultComfortRange } },
    input: { inputMode: "simulation", status: { connected: true, deviceName: "模拟头部" } },
    startedAt: "2026-01-01T00:00:00.000Z",
    endedAt: "2026-01-01T00:01:00.000Z",
    sampleCount: 12,
    run,
    motion,
  });
}

/** Runs 60 frames a second; `path(t)` gives head and chest at each frame time. */
function play(run: TargetGuardRun, from: number, ms: number, path: (t: number) => { head: YawPitch; chest?: YawPitch }) {
  let t = from;
  let finished = false;
  while (t < from + ms && !finished) {
    t += 1000 / 60;
    const p = path(t);
    const f = stepTargetGuard(run, t, p.head, p.chest ?? { yaw: 0, pitch: 0 });
    run = f.run;
    finished = f.finished;
  }
  return { run, t, finished };
}

describe("targets and rings", () => {
  it("alternates horizontal targets and spreads the dartboard over 360°", () => {
    expect([0, 1, 2, 3, 4, 5, 6, 7, 8].map((i) => targetPosition("horizontal", i, 30, 15).yaw)).toEqual([-30, 30, -30, 30, 30, -30, 30, -30, -30]);
    const t2 = targetPosition("multiAxis", 2, 30, 15);
    expect(t2.yaw).toBeCloseTo(Math.cos((91 * Math.PI) / 180) * 0.84 * 30, 10);
    expect(t2.pitch).toBeCloseTo(Math.sin((91 * Math.PI) / 180) * 0.84 * 15, 10);
  });

  it.each([
    [0, 10],
    [0.065, 10],
    [0.0651, 8],
    [0.13, 8],
    [0.195, 7],
    [0.26, 6],
    [0.2601, 0],
  ])("a distance of %f scores %i", (distance, score) => {
    // along yaw at H 30: the distance is Δyaw / 30
    expect(targetRingScore({ yaw: distance * 30, pitch: 0 }, { yaw: 0, pitch: 0 }, 30, 15)).toBe(score);
  });

  it.each([
    [{ yaw: -30, pitch: 0 }, "左"],
    [{ yaw: 3, pitch: -2 }, "右下"],
    [{ yaw: 0, pitch: 5 }, "上"],
    [{ yaw: 2.9, pitch: 1.9 }, "中央"],
  ])("target %o lies %s", (target, text) => {
    expect(targetDirectionText(target)).toBe(text);
  });
});

describe("holding a target", () => {
  it("completes the first target after the hold time alone, then waits 420 ms before the next can count", () => {
    let run = newTargetGuardRun(settings());
    const hold = (target: number) => ({ head: { yaw: target, pitch: 0 } });
    let f = stepTargetGuard(run, 1000, hold(-30).head, { yaw: 0, pitch: 0 });
    expect(f.progress).toBe(0);
    f = stepTargetGuard(f.run, 1650, hold(-30).head, { yaw: 0, pitch: 0 });
    expect(f.completedTarget).toBe(true);
    run = f.run;
    expect(run).toMatchObject({ completed: 1, index: 1, lastCompletion: 1650, holdStart: null });
    // the head is already on target 2: nothing counts for 420 ms
    f = stepTargetGuard(run, 2069, { yaw: 30, pitch: 0 }, { yaw: 0, pitch: 0 });
    expect(f.run.holdStart).toBeNull();
    f = stepTargetGuard(f.run, 2070, { yaw: 30, pitch: 0 }, { yaw: 0, pitch: 0 });
    expect(f.run.holdStart).toBe(2070);
  });

  it("resets the hold when the point leaves the target; after a resume the first 420 ms cannot complete", () => {
    let f = stepTargetGuard(newTargetGuardRun(settings()), 0, { yaw: -27, pitch: 0 }, { yaw: 0, pitch: 0 });
    f = stepTargetGuard(f.run, 400, { yaw: -25.9, pitch: 0 }, { yaw: 0, pitch: 0 });
    expect(f.run.holdStart).toBeNull();
    f = stepTargetGuard(f.run, 500, { yaw: -30, pitch: 0 }, { yaw: 0, pitch: 0 });
    expect(f.run.holdStart).toBe(500);
    const resumed = resumeTargetGuardRun({ ...f.run, completed: 1 }, 10000);
    expect(stepTargetGuard(resumed, 10419, { yaw: -30, pitch: 0 }, { yaw: 0, pitch: 0 }).run.holdStart).toBeNull();
  });

  /** Frames 60 a second from `from` with the head on the current target; the time of the next completion. */
  function nextCompletion(run: TargetGuardRun, from: number): { run: TargetGuardRun; at: number } {
    for (let t = from; t < from + 5000; t += 1000 / 60) {
      const f = stepTargetGuard(run, t, targetPosition("horizontal", run.index, 30, 15), { yaw: 0, pitch: 0 });
      run = f.run;
      if (f.completedTarget) return { run, at: t };
    }
    throw new Error("no completion within 5 s");
  }

  // [case, targets completed before the pause]: after a resume at 10 s the
  // next completion takes the 420 ms rest and then the 650 ms hold.
  it.each([
    ["resumed before the first completion", 0],
    ["resumed after the first completion", 1],
  ])("%s: the next completion comes 1,070 ms after the resume", (_name, before) => {
    let run = newTargetGuardRun(settings());
    if (before > 0) run = nextCompletion(run, 0).run;
    // on the current target for a while, then paused mid-hold
    run = play(run, 1000, 300, () => ({ head: targetPosition("horizontal", run.index, 30, 15) })).run;
    expect(run.completed).toBe(before);
    const resumed = resumeTargetGuardRun(run, 10_000);
    const next = nextCompletion(resumed, 10_000);
    expect(next.run.completed).toBe(before + 1);
    expect(next.at).toBeGreaterThanOrEqual(11_070);
    expect(next.at).toBeLessThan(11_070 + 2 * (1000 / 60));
  });

  it("in head-and-chest mode needs the head centred within 6°", () => {
    const run = newTargetGuardRun(settings({ strategy: "dualImu" }));
    expect(stepTargetGuard(run, 0, { yaw: 6.1, pitch: 0 }, { yaw: -30, pitch: 0 }).run.holdStart).toBeNull();
    expect(stepTargetGuard(run, 0, { yaw: 6, pitch: 0 }, { yaw: -30, pitch: 0 }).run.holdStart).toBe(0);
  });

  it("samples head deviation and separation only while the chest has turned 5°", () => {
    let run = newTargetGuardRun(settings({ strategy: "dualImu" }));
    run = stepTargetGuard(run, 0, { yaw: 3, pitch: 4 }, { yaw: -4.9, pitch: 0 }).run;
    expect(run.deviations).toEqual([]);
    run = stepTargetGuard(run, 16, { yaw: 3, pitch: 4 }, { yaw: -3, pitch: -4 }).run;
    run = stepTargetGuard(run, 32, { yaw: 0, pitch: 0 }, { yaw: -20, pitch: 0 }).run;
    expect(run.deviations).toEqual([5, 0]);
    expect(run.ratios).toEqual([1, 0]);
  });
});

describe("scripted sessions", () => {
  it("a head-only horizontal session through all eight targets", () => {
    let run = newTargetGuardRun(settings());
    let t = 0;
    for (let i = 0; i < 8; i += 1) {
      const yaw = targetPosition("horizontal", i, 30, 15).yaw;
      const out = play(run, t, 1500, () => ({ head: { yaw, pitch: 0 } }));
      run = out.run;
      t = out.t;
    }
    expect(run.completed).toBe(8);
    const s = record(run);
    expect(Object.keys(s).slice(0, 6)).toEqual(["id", "participantId", "startedAt", "endedAt", "durationSeconds", "protocolVersion"]);
    expect(s).toMatchObject({ protocolVersion: "head-thorax-coordination-v3", game: "targetGuard", kind: "game" });
    expect(s.config).toEqual({ difficulty: 2, motionRange: 30, timeLimitSeconds: 0, inputStrategy: "headOnly", targetGuardMode: "horizontal" });
    expect(s.summary).toMatchObject({ score: 800, successes: 8, misses: 0, completionRate: 100 });
    expect(s.summary.targetGuard).toEqual({
      inputStrategy: "headOnly",
      mode: "horizontal",
      targetTurns: 8,
      completedTurns: 8,
      targetAngleDegrees: 30,
      meanHeadDeviationDegrees: 0,
      maximumHeadDeviationDegrees: 0,
      holdSeconds: 5.2,
    });
  });

  it("a head-and-chest multi-axis session: the chest on the rings, the head a little off centre", () => {
    let run = newTargetGuardRun(settings({ mode: "multiAxis", strategy: "dualImu", horizontal: 20, vertical: 10 }));
    let t = 0;
    for (let i = 0; i < 2; i += 1) {
      const target = targetPosition("multiAxis", i, 20, 10);
      // 0.1 of the amplitude off along yaw: ring 8
      const out = play(run, t, 1500, () => ({ head: { yaw: 3, pitch: 4 }, chest: { yaw: target.yaw + 2, pitch: target.pitch } }));
      run = out.run;
      t = out.t;
    }
    const s = record(run);
    expect(s.config).toEqual({ difficulty: 1, motionRange: 20, timeLimitSeconds: 0, inputStrategy: "dualImu", targetGuardMode: "multiAxis", targetGuardVerticalRange: 10 });
    expect(s.summary).toMatchObject({ score: 160, successes: 2, misses: 8, completionRate: 20 });
    expect(s.summary.targetGuard).toEqual({
      inputStrategy: "dualImu",
      mode: "multiAxis",
      targetTurns: 10,
      completedTurns: 2,
      targetAngleDegrees: 20,
      verticalTargetAngleDegrees: 10,
      meanHeadDeviationDegrees: 5,
      maximumHeadDeviationDegrees: 5,
      meanSeparationRatio: expect.any(Number),
      holdSeconds: 1.8,
      ringScoreTotal: 16,
      meanRingScore: 8,
      ringHits: { "6": 0, "7": 0, "8": 2, "10": 0 },
    });
  });

  it("saving after two of eight gives 2 successes, 6 misses and 25 %", () => {
    const s = record({ ...newTargetGuardRun(settings()), completed: 2 });
    expect(s.summary).toMatchObject({ successes: 2, misses: 6, completionRate: 25, score: 200 });
  });

  it("a head-and-chest session whose chest never turned stores no deviation and is not scored precision 100", () => {
    const run = play(newTargetGuardRun(settings({ strategy: "dualImu" })), 0, 3000, () => ({ head: { yaw: 0, pitch: 0 }, chest: { yaw: 2, pitch: 2 } })).run;
    const s = record(run);
    const block = s.summary.targetGuard as Record<string, unknown>;
    expect(block).not.toHaveProperty("meanHeadDeviationDegrees");
    expect(block).not.toHaveProperty("maximumHeadDeviationDegrees");
    expect(block).not.toHaveProperty("meanSeparationRatio");
    const score = scoreSession({ ...s, sampleCount: 12, thoraxRawDataRef: "thorax-raw/p/s.json" });
    expect(score.axes.precision).not.toBe(100);
    const rows = gameDetailRows({ ...s, thoraxRawDataRef: "thorax-raw/p/s.json" });
    expect(rows.filter(([label]) => label.endsWith("头部偏离"))).toEqual([
      ["平均头部偏离", "—"],
      ["最大头部偏离", "—"],
    ]);
  });

  it("counts only active time, at least one second", () => {
    expect(record(newTargetGuardRun(settings())).durationSeconds).toBe(1);
    const run = play(newTargetGuardRun(settings()), 0, 5000, () => ({ head: { yaw: 0, pitch: 0 } })).run;
    expect(record(run).durationSeconds).toBe(5);
  });
});
