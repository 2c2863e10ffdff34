// The motion recorder and the game session clock: segment recording across
// pauses (motion is never bridged over a pause) and active-time keeping.
// Plain objects; all times are the page's monotonic clock in milliseconds.
// Every active-time figure (the game session clock, the tasks' run time, the
// pausable frame time) is kept by one `ActiveTime`.
import type { PoseSample } from "../input/types";
import { insufficientMotion, summarizeMotionSamples, usableMotionSample, type MotionSampleLike, type MotionSummary } from "./motionSummary";

/** What the recorder needs of an input. */
export interface RecordingInput<S = PoseSample> {
  startRecording(): void;
  stopRecording(): S[];
}

/** A summary of one run, as any per-run summariser returns it. */
export interface RunSummary {
  meanControlSpeed: number;
  smoothness: number;
  motionDataQuality?: "available" | "insufficient";
}

export type SegmentSummary<S> = (samples: S[]) => RunSummary;

export interface MotionRecorder<S extends MotionSampleLike = PoseSample> {
  readonly active: boolean;
  readonly segments: readonly S[][];
  begin(input: RecordingInput<S>): void;
  resume(input: RecordingInput<S>): void;
  pause(input: RecordingInput<S>): void;
  finish(input: RecordingInput<S>): S[];
  summarize(segmentSummary: SegmentSummary<S>): MotionSummary;
  /**
   * Keeps only the samples of the closed segments that `keep` accepts
   * (`index` counts through all of them in order; a segment left empty goes)
   * and returns how many samples it looked at.
   */
  retain(keep: (index: number) => boolean): number;
}

const MIN_RUN = 4;

/** Cuts a segment into runs of usable samples with strictly rising times; runs shorter than 4 are dropped. */
export function splitIntoRuns<S extends MotionSampleLike>(segment: readonly S[]): S[][] {
  const runs: S[][] = [];
  let run: S[] = [];
  const close = () => {
    if (run.length >= MIN_RUN) runs.push(run);
    run = [];
  };
  for (const s of segment) {
    if (!usableMotionSample(s)) {
      close();
      continue;
    }
    if (run.length > 0 && s.timestampMs <= run[run.length - 1].timestampMs) close();
    run.push(s);
  }
  close();
  return runs;
}

export function createMotionRecorder<S extends MotionSampleLike = PoseSample>(): MotionRecorder<S> {
  let active = false;
  let segments: S[][] = [];
  const recorder: MotionRecorder<S> = {
    get active() {
      return active;
    },
    get segments() {
      return segments;
    },
    begin(input) {
      segments = [];
      active = true;
      input.startRecording();
    },
    resume(input) {
      if (active) return;
      active = true;
      input.startRecording();
    },
    pause(input) {
      if (!active) return;
      active = false;
      const samples = input.stopRecording();
      if (samples.length > 0) segments.push(samples);
    },
    finish(input) {
      recorder.pause(input);
      return segments.flat();
    },
    summarize(segmentSummary) {
      let weight = 0;
      let speed = 0;
      let smooth = 0;
      for (const segment of segments) {
        for (const run of splitIntoRuns(segment)) {
          const r = segmentSummary(run);
          if (r.motionDataQuality === "insufficient") continue;
          if (!Number.isFinite(r.meanControlSpeed) || !Number.isFinite(r.smoothness)) continue;
          weight += run.length;
          speed += r.meanControlSpeed * run.length;
          smooth += r.smoothness * run.length;
        }
      }
      if (weight === 0) return insufficientMotion();
      return { meanControlSpeed: speed / weight, smoothness: smooth / weight, motionDataQuality: "available" };
    },
    retain(keep) {
      let index = 0;
      segments = segments.map((segment) => segment.filter(() => keep(index++))).filter((segment) => segment.length > 0);
      return index;
    },
  };
  return recorder;
}

export type ClockState = "idle" | "playing" | "paused" | "stopped";

export interface GameSessionClock {
  readonly state: ClockState;
  readonly recorder: MotionRecorder<PoseSample>;
  begin(input: RecordingInput, now: number): void;
  elapsed(now: number): number;
  pause(input: RecordingInput, now: number): boolean;
  /** The paused length, or undefined when the clock was not paused. */
  resume(input: RecordingInput, now: number): number | undefined;
  finish(input: RecordingInput, now: number): PoseSample[];
  summarize(): MotionSummary;
}

export function createGameSessionClock(): GameSessionClock {
  const recorder = createMotionRecorder<PoseSample>();
  const time = createActiveTime();
  let state: ClockState = "idle";
  let pausedAt = 0;
  let kept: PoseSample[] = [];
  const clock: GameSessionClock = {
    get state() {
      return state;
    },
    recorder,
    begin(input, now) {
      recorder.begin(input);
      time.reset(true);
      time.read(now, false);
      pausedAt = 0;
      kept = [];
      state = "playing";
    },
    elapsed(now) {
      return time.peek(now, state === "playing");
    },
    pause(input, now) {
      if (state !== "playing") return false;
      time.read(now, true);
      pausedAt = now;
      recorder.pause(input);
      state = "paused";
      return true;
    },
    resume(input, now) {
      if (state !== "paused") return undefined;
      const pausedMs = Math.max(0, now - pausedAt);
      recorder.resume(input);
      time.read(now, false);
      state = "playing";
      return pausedMs;
    },
    finish(input, now) {
      if (state === "playing") clock.pause(input, now);
      if (state !== "stopped") kept = recorder.finish(input);
      state = "stopped";
      return kept;
    },
    summarize() {
      return recorder.summarize(summarizeMotionSamples);
    },
  };
  return clock;
}

/**
 * Active time: grows by the time between two readings when the second finds
 * the run active, by at most `maxStepMs` per reading, so a stalled reader
 * adds little when a cap is set. Every reading moves the reference time on,
 * so an inactive stretch is never added later. The one time base of a run:
 * interval ticks and animation frames may both read it.
 */
export interface ActiveTime {
  /** The active milliseconds so far. */
  readonly ms: number;
  /** Takes a reading at `now` (ms); returns the active milliseconds. */
  read(now: number, active: boolean): number;
  /** What a reading at `now` would return, without taking it. */
  peek(now: number, active: boolean): number;
  /** Back to 0; the next reading starts a fresh stretch when `forgetLast`. */
  reset(forgetLast?: boolean): void;
}

export function createActiveTime(maxStepMs = Infinity): ActiveTime {
  let ms = 0;
  let last: number | null = null;
  const peek = (now: number, active: boolean) =>
    last !== null && active ? ms + Math.min(maxStepMs, Math.max(0, now - last)) : ms;
  return {
    get ms() {
      return ms;
    },
    read(now, active) {
      ms = peek(now, active);
      last = now;
      return ms;
    },
    peek,
    reset(forgetLast = false) {
      ms = 0;
      if (forgetLast) last = null;
    },
  };
}

export type EscapeVerdict = "pause" | "preserve-result" | "leave";

/** What Escape does in a game state: pause a running game, keep a result on screen, else leave. */
export function escapeAction(gameState: string): EscapeVerdict {
  if (gameState === "playing") return "pause";
  if (gameState === "gameOver") return "preserve-result";
  return "leave";
}

/** Moves a pending deadline (greater than 0) by the length of a pause. */
export function shiftDeadline(deadline: number, pausedMs: number): number {
  return deadline > 0 ? deadline + Math.max(0, pausedMs) : deadline;
}
