import { describe, expect, it } from "vitest";
import type { PoseSample } from "../../input/types";
import {
  buildCoasterRecord,
  coasterHudSnapshot,
  coasterMotionSummary,
  coasterStageName,
  dropCoasterFocus,
  formatCoasterTime,
  freshRunState,
  stepCoasterFocus,
  type CoasterRunState,
} from "./record";
import type { CoasterModeId } from "./rules";

/** Runs frames of `stepMs` from the run's time to `untilMs`, the view reporting `focus` each frame; returns the collecting frame's time. */
function hold(run: CoasterRunState, mode: CoasterModeId, focus: string, untilMs: number, stepMs = 16): number | null {
  while (run.elapsedMs < untilMs) {
    run.elapsedMs = Math.min(untilMs, run.elapsedMs + stepMs);
    if (stepCoasterFocus(run, mode, focus)) return run.elapsedMs;
  }
  return null;
}

describe("dwell collection", () => {
  it("collects a treasure held from 10000 ms in the first frame at 10760 ms (sightseeing)", () => {
    const run = freshRunState();
    run.elapsedMs = 10000;
    stepCoasterFocus(run, "sightseeing", "sightseeing-1");
    expect(run.focusStartedAtMs).toBe(10000);
    expect(hold(run, "sightseeing", "sightseeing-1", 10759, 1)).toBeNull();
    run.elapsedMs = 10760;
    const found = stepCoasterFocus(run, "sightseeing", "sightseeing-1");
    expect(found).toMatchObject({ id: "sightseeing-1", golden: false, combo: 1, bonus: 0, toast: "找到宝物了！" });
    expect([...run.collected]).toEqual(["sightseeing-1"]);
    expect(run.focusedTreasureId).toBeUndefined();
  });

  it("loses the dwell on a pause: after 500 of 920 ms a further 920 ms are needed", () => {
    const run = freshRunState();
    run.elapsedMs = 2000;
    stepCoasterFocus(run, "adventure", "adventure-2");
    run.elapsedMs = 2500;
    stepCoasterFocus(run, "adventure", "adventure-2");
    dropCoasterFocus(run);
    // Resumed: the view sees the same treasure again in the first frame, at 2501 ms.
    expect(hold(run, "adventure", "adventure-2", 3420, 1)).toBeNull();
    expect(hold(run, "adventure", "adventure-2", 3421, 1)).toBe(3421);
  });

  it("restarts the dwell when the focus moves to another treasure", () => {
    const run = freshRunState();
    stepCoasterFocus(run, "sightseeing", "sightseeing-1");
    run.elapsedMs = 700;
    stepCoasterFocus(run, "sightseeing", "sightseeing-2");
    run.elapsedMs = 1400;
    expect(stepCoasterFocus(run, "sightseeing", "sightseeing-2")).toBeNull();
    run.elapsedMs = 1460;
    expect(stepCoasterFocus(run, "sightseeing", "sightseeing-2")?.id).toBe("sightseeing-2");
  });

  it("counts golden treasures with their own toast", () => {
    const run = freshRunState();
    stepCoasterFocus(run, "sightseeing", "sightseeing-4");
    run.elapsedMs = 760;
    expect(stepCoasterFocus(run, "sightseeing", "sightseeing-4")).toMatchObject({ golden: true, toast: "找到金色宝物，额外加分！" });
    expect(run.goldenCollected).toBe(1);
  });
});

describe("combos", () => {
  /** Collects treasures (sightseeing dwell 760 ms) finishing at the given ride times. */
  function collectAt(times: number[], mode: CoasterModeId = "sightseeing") {
    const run = freshRunState();
    const dwell = mode === "sightseeing" ? 760 : mode === "adventure" ? 920 : 980;
    const results = times.map((t, i) => {
      run.elapsedMs = t - dwell;
      const id = `${mode}-${[1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16][i]}`;
      stepCoasterFocus(run, mode, id);
      run.elapsedMs = t;
      return stepCoasterFocus(run, mode, id)!;
    });
    return { run, results };
  }

  it("builds 1, 2, 3 within 8.5 s and starts over after a longer gap", () => {
    const { results, run } = collectAt([10000, 18500, 27000, 35501]);
    expect(results.map((r) => r.combo)).toEqual([1, 2, 3, 1]);
    expect(results.map((r) => r.bonus)).toEqual([0, 0, 20, 0]);
    expect(results[2]!.toast).toBe("连续找到 3 个宝物，连击加分！");
    expect(run.comboBonus).toBe(20);
  });

  it("adds 20, 40, 60, 80 for combos 3 to 6 and 80 for every further one", () => {
    const times = Array.from({ length: 9 }, (_, i) => 5000 + 3000 * i);
    const { results, run } = collectAt(times, "extreme");
    expect(results.map((r) => r.bonus)).toEqual([0, 0, 20, 40, 60, 80, 80, 80, 80]);
    expect(run.comboBonus).toBe(440);
  });
});

describe("HUD snapshot", () => {
  it("shows dwell progress only while a treasure is in focus", () => {
    const run = freshRunState();
    run.elapsedMs = 1000;
    expect(coasterHudSnapshot(run, "adventure")).toMatchObject({ collected: 0, total: 12, dwellProgress: 0, progress: 1000 / 86000 });
    stepCoasterFocus(run, "adventure", "adventure-1");
    run.elapsedMs = 1460;
    expect(coasterHudSnapshot(run, "adventure").dwellProgress).toBeCloseTo(0.5, 9);
  });

  it.each([
    [104000, "1:44"],
    [86000, "1:26"],
    [72000, "1:12"],
    [5000, "0:05"],
    [0, "0:00"],
    [-300, "0:00"],
  ])("formats %d ms as %s", (ms, text) => {
    expect(formatCoasterTime(ms)).toBe(text);
  });

  it.each([
    [0, "松林启程"],
    [0.189, "松林启程"],
    [0.19, "湖畔石林"],
    [0.43, "石窗观景"],
    [0.68, "林间归途"],
    [1, "林间归途"],
  ])("progress %d is the stage %s", (p, name) => {
    expect(coasterStageName(p)).toBe(name);
  });
});

const sample = (t: number, yaw: number, pitch = 0, roll = 0): PoseSample =>
  ({ valid: true, timestampMs: t, filteredAngles: { yaw, pitch, roll } }) as unknown as PoseSample;

describe("motion summary", () => {
  it("is 0, 0 under four samples", () => {
    expect(coasterMotionSummary([sample(0, 0), sample(100, 1), sample(200, 2)])).toEqual({ meanControlSpeed: 0, smoothness: 0 });
  });

  it("counts yaw, pitch and roll in the path, over the segment's duration", () => {
    // 3-4-0 then 0-0-12 steps: 5 + 12 + 5 = 22° over 0.3 s.
    const s = [sample(0, 0), sample(100, 3, 4), sample(200, 3, 4, 12), sample(300, 6, 8, 12)];
    const summary = coasterMotionSummary(s);
    expect(summary.meanControlSpeed).toBeCloseTo(73.33, 2);
    expect(summary.smoothness).toBeGreaterThanOrEqual(0);
    expect(summary.smoothness).toBeLessThanOrEqual(100);
  });
});

describe("record", () => {
  const base = {
    id: "r1",
    participantId: "p1",
    startedAt: "2026-01-01T10:00:00.000Z",
    endedAt: "2026-01-01T10:01:12.000Z",
    inputMode: "simulation" as const,
    productMode: "training",
    deviceName: null,
    mapping: {} as never,
    comfortRange: { yawLeft: 40, yawRight: 40, pitchUp: 30, pitchDown: 30 } as never,
    samples: [],
    motion: { meanControlSpeed: 12.5, smoothness: 80, motionDataQuality: "available" as const },
  };

  it("an extreme lap run to its end: completion 100, 72 s", () => {
    const run = freshRunState();
    run.elapsedMs = 72000;
    run.collected = new Set(["extreme-1", "extreme-4"]);
    run.goldenCollected = 1;
    const record = buildCoasterRecord({ ...base, mode: "extreme", run });
    expect(record).toMatchObject({
      durationSeconds: 72,
      kind: "game",
      game: "rollerCoasterTreasure3d",
      config: { difficulty: 3, motionRange: 100, timeLimitSeconds: 72, rollerCoasterMode: "extreme", rollerCoasterRouteDurationSeconds: 72, rollerCoasterTreasureCount: 16 },
      summary: {
        score: 200 + 110 + 90,
        successes: 2,
        misses: 14,
        completionRate: 100,
        rollerCoaster: { mode: "extreme", treasuresCollected: 2, totalTreasures: 16, routeCompletion: 100, routeDurationSeconds: 72, goldenTreasuresCollected: 1, comboBonus: 0 },
      },
    });
  });

  it("finished right after the start: 1 s, completion 0, score 0; the start time falls back to the end", () => {
    const run = freshRunState();
    run.elapsedMs = 30;
    const record = buildCoasterRecord({ ...base, startedAt: null, mode: "sightseeing", run });
    expect(record.durationSeconds).toBe(1);
    expect(record.startedAt).toBe(base.endedAt);
    expect(record.summary).toMatchObject({ score: 0, successes: 0, misses: 8, completionRate: 0 });
  });
});
