import { describe, expect, it, vi } from "vitest";
import type { PoseSample } from "../input/types";
import { summarizeMotionSamples } from "./motionSummary";
import { createActiveTime, createGameSessionClock, createMotionRecorder, escapeAction, shiftDeadline, splitIntoRuns, type RecordingInput } from "./sessionClock";

function sample(timestampMs: number, yaw = timestampMs / 10, valid = true): PoseSample {
  return {
    sequence: timestampMs,
    timestampMs,
    receivedAt: "",
    inputMode: "simulation",
    angles: { yaw, pitch: 0, roll: 0 },
    source: "simulation",
    continuousAngles: { yaw, pitch: 0, roll: 0 },
    relativeAngles: { yaw, pitch: 0, roll: 0 },
    filteredAngles: { yaw, pitch: 0, roll: 0 },
    calibrated: valid,
    valid,
  };
}

/** An input whose recording hands out the scripted batches in order. */
function scriptedInput(batches: PoseSample[][]): RecordingInput & { start: ReturnType<typeof vi.fn>; stop: ReturnType<typeof vi.fn> } {
  const start = vi.fn();
  const stop = vi.fn(() => batches.shift() ?? []);
  return { startRecording: start, stopRecording: stop, start, stop };
}

describe("motion recorder", () => {
  it("keeps one segment per non-empty stretch and joins them on finish", () => {
    const a = [sample(0), sample(10)];
    const b = [sample(500)];
    const input = scriptedInput([a, [], b]);
    const r = createMotionRecorder();
    r.begin(input);
    r.resume(input); // already active: nothing
    r.pause(input);
    r.pause(input); // not active: nothing
    r.resume(input);
    r.pause(input); // empty stretch: no segment
    r.resume(input);
    expect(r.finish(input)).toEqual([...a, ...b]);
    expect(r.segments).toEqual([a, b]);
    expect(input.start).toHaveBeenCalledTimes(3);
    expect(input.stop).toHaveBeenCalledTimes(3);
    r.begin(input);
    expect(r.segments).toEqual([]);
  });

  it.each([
    ["a segment of 3 samples", [[0, 10, 20]], []],
    ["a repeated timestamp", [[0, 10, 20, 30, 30, 40, 50, 60]], [[0, 10, 20, 30], [30, 40, 50, 60]]],
    ["a falling timestamp", [[0, 10, 20, 30, 5, 15, 25]], [[0, 10, 20, 30]]],
    ["runs never span segments", [[0, 10], [20, 30]], []],
  ])("cuts runs at %s", (_name, segments, runs) => {
    const cut = segments.flatMap((seg) => splitIntoRuns(seg.map((t) => sample(t))));
    expect(cut.map((run) => run.map((s) => s.timestampMs))).toEqual(runs);
  });

  it.each([
    ["valid false", { valid: false }],
    ["a non-finite angle", { filteredAngles: { yaw: NaN, pitch: 0, roll: 0 } }],
    ["a non-finite time", { timestampMs: Infinity }],
  ])("a sample with %s cuts the run and is dropped", (_name, patch) => {
    const seg = [0, 10, 20, 30, 40, 50, 60, 70, 80].map((t) => sample(t));
    seg[4] = { ...seg[4], ...patch } as PoseSample;
    expect(splitIntoRuns(seg).map((run) => run.map((s) => s.timestampMs))).toEqual([
      [0, 10, 20, 30],
      [50, 60, 70, 80],
    ]);
  });

  it("weights the run summaries by their sample counts and drops insufficient or non-finite ones", () => {
    const input = scriptedInput([
      [0, 10, 20, 30].map((t) => sample(t)),
      [100, 110, 120, 130, 140, 150].map((t) => sample(t)),
      [200, 210, 220, 230, 240].map((t) => sample(t)),
    ]);
    const r = createMotionRecorder();
    r.begin(input);
    r.pause(input);
    r.resume(input);
    r.pause(input);
    r.resume(input);
    r.finish(input);
    const results = [
      { meanControlSpeed: 10, smoothness: 50 },
      { meanControlSpeed: 20, smoothness: 80, motionDataQuality: "available" as const },
      { meanControlSpeed: NaN, smoothness: 1 },
    ];
    const summary = r.summarize(() => results.shift()!);
    expect(summary).toEqual({ meanControlSpeed: (10 * 4 + 20 * 6) / 10, smoothness: (50 * 4 + 80 * 6) / 10, motionDataQuality: "available" });
    expect(r.summarize(() => ({ meanControlSpeed: 1, smoothness: 1, motionDataQuality: "insufficient" }))).toEqual({
      meanControlSpeed: 0,
      smoothness: 0,
      motionDataQuality: "insufficient",
    });
  });
});

describe("game session clock", () => {
  it("counts only active time and reports the paused length", () => {
    const input = scriptedInput([]);
    const clock = createGameSessionClock();
    clock.begin(input, 1000);
    expect(clock.pause(input, 2000)).toBe(true);
    expect(clock.pause(input, 2500)).toBe(false);
    expect(clock.elapsed(5000)).toBe(1000);
    expect(clock.resume(input, 6000)).toBe(4000);
    expect(clock.resume(input, 6100)).toBeUndefined();
    expect(clock.elapsed(7000)).toBe(2000);
    expect(clock.state).toBe("playing");
  });

  it.each([
    // operations after a begin at 0, expected state, elapsed at 10 000, recording calls (start, stop)
    ["finish while playing", [["finish", 3000]], "stopped", 3000, [1, 1]],
    ["finish while paused", [["pause", 2000], ["finish", 3000]], "stopped", 2000, [1, 1]],
    ["finish twice", [["finish", 3000], ["finish", 4000]], "stopped", 3000, [1, 1]],
    ["resume after finish", [["finish", 3000], ["resume", 4000]], "stopped", 3000, [1, 1]],
    ["begin again", [["pause", 1000], ["begin", 9000]], "playing", 1000, [2, 1]],
  ] as [string, [string, number][], string, number, [number, number]][])(
    "%s",
    (_name, ops, state, elapsed, [starts, stops]) => {
      const input = scriptedInput([[sample(1), sample(2)]]);
      const clock = createGameSessionClock();
      clock.begin(input, 0);
      let first: PoseSample[] | null = null;
      for (const [op, t] of ops) {
        const out = (clock as unknown as Record<string, (i: RecordingInput, n: number) => unknown>)[op](input, t);
        if (op === "finish") {
          if (first) expect(out).toBe(first);
          else first = out as PoseSample[];
        }
      }
      expect(clock.state).toBe(state);
      expect(clock.elapsed(10_000)).toBe(elapsed);
      expect([input.start.mock.calls.length, input.stop.mock.calls.length]).toEqual([starts, stops]);
    },
  );

  it("finishes an idle clock with no samples and without touching the input", () => {
    const input = scriptedInput([]);
    const clock = createGameSessionClock();
    expect(clock.finish(input, 100)).toEqual([]);
    expect(clock.state).toBe("stopped");
    expect(input.start).not.toHaveBeenCalled();
    expect(input.stop).not.toHaveBeenCalled();
  });

  it("summarises with the default summary over the runs of every segment", () => {
    const run1 = [0, 20, 40, 60, 80].map((t) => sample(t, t / 2));
    const run2 = [1000, 1020, 1040, 1060].map((t) => sample(t, 0));
    const input = scriptedInput([run1, run2]);
    const clock = createGameSessionClock();
    clock.begin(input, 0);
    clock.pause(input, 100);
    clock.resume(input, 900);
    clock.finish(input, 1100);
    const s1 = summarizeMotionSamples(run1);
    const s2 = summarizeMotionSamples(run2);
    expect(clock.summarize()).toEqual({
      meanControlSpeed: (s1.meanControlSpeed * 5 + s2.meanControlSpeed * 4) / 9,
      smoothness: (s1.smoothness * 5 + s2.smoothness * 4) / 9,
      motionDataQuality: "available",
    });
  });
});

describe("game rules around the frame", () => {
  it.each([
    ["playing", "pause"],
    ["gameOver", "preserve-result"],
    ["idle", "leave"],
    ["paused", "leave"],
  ])("escapeAction(%s) is %s", (state, verdict) => {
    expect(escapeAction(state)).toBe(verdict);
  });

  it.each([
    [0, 500, 0],
    [-3, 500, -3],
    [1200, -5, 1200],
    [1200, 300, 1500],
  ])("shiftDeadline(%d, %d) is %d", (deadline, paused, shifted) => {
    expect(shiftDeadline(deadline, paused)).toBe(shifted);
  });
});

describe("createActiveTime", () => {
  it.each<[string, number, [number, boolean][], number]>([
    ["adds the time between readings while active", Infinity, [[100, true], [150, true], [400, true]], 300],
    ["never adds an inactive stretch later", Infinity, [[0, true], [100, false], [500, false], [550, true]], 50],
    ["caps each reading's step", 50, [[0, true], [1000, true], [1016, true]], 66],
    ["ignores a clock that goes back", Infinity, [[100, true], [50, true], [80, true]], 30],
  ])("%s", (_name, cap, readings, want) => {
    const time = createActiveTime(cap);
    for (const [now, active] of readings) time.read(now, active);
    expect(time.ms).toBe(want);
  });

  it("starts again from 0 on reset, with or without a fresh stretch", () => {
    const time = createActiveTime();
    time.read(0, true);
    time.read(100, true);
    time.reset();
    expect(time.read(130, true)).toBe(30);
    time.reset(true);
    expect(time.read(1000, true)).toBe(0);
  });
});
