// The frame driver of every game screen. A screen hands `useFrameDriver` its
// pure step; the driver calls it once per animation frame with that frame's
// time step, capped at the screen's `maxStepSeconds` (a hidden page or a
// stalled frame then moves the game by at most one capped step). Paused
// (`running` false) the loop stops, and the first frame after it runs again
// steps by 0, so paused time never reaches the game.
//
// Time comes from a `FrameClock` and frames from a `FrameSource`, both the
// browser's by default. Tests and benchmarks supply their own through
// `FrameTimingProvider` (for a whole mounted screen) or the hook's options;
// `createManualFrames()` in `frame/testing.ts` gives a pair that advances
// only when the test says so.
//
// The driver does not ask for frames itself: it subscribes to the frame
// source's one loop (`frameScheduler.ts`) at the "game" stage, after the
// input layer and before the views that only draw. `useFrameSubscription`
// and `onEveryFrame` subscribe other per-frame work to the same loop.
import { createContext, createElement, useContext, useEffect, useRef, type ReactNode } from "react";
import { frameSchedulerFor, type FrameScheduler, type FrameStage, type FrameSubscriber } from "./frameScheduler";

/** The monotonic time base of the frames, milliseconds. */
export interface FrameClock {
  now(): number;
}

/** Where the frames come from: `requestAnimationFrame` in the browser. */
export interface FrameSource {
  /** Asks for one frame; the callback gets the frame's time, milliseconds, where the source has one. */
  request(callback: (frameTimeMs?: number) => void): number;
  cancel(handle: number): void;
}

export interface FrameTick {
  /** This frame's time step, seconds, at most `maxStepSeconds`; 0 on the first frame of a stretch. */
  dtSeconds: number;
  /** The uncapped time since the previous frame, milliseconds (0 on the first frame). */
  rawDtMs: number;
  /** The clock's reading for this frame, milliseconds. */
  nowMs: number;
  /** Frames stepped since the loop started (0 for the first). */
  frame: number;
}

export type FrameStep = (tick: FrameTick) => void;

export interface FrameTiming {
  clock: FrameClock;
  frames: FrameSource;
}

export const browserClock: FrameClock = Object.freeze({
  now: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
});

export const browserFrames: FrameSource = Object.freeze({
  request: (callback: (frameTimeMs?: number) => void) =>
    typeof requestAnimationFrame === "function"
      ? requestAnimationFrame((time) => callback(time))
      : (setTimeout(() => callback(), 16) as unknown as number),
  cancel: (handle: number) => {
    if (typeof cancelAnimationFrame === "function") cancelAnimationFrame(handle);
    else clearTimeout(handle);
  },
});

export interface FrameLoopOptions extends Partial<FrameTiming> {
  /** The largest time step one frame may advance the game, seconds. */
  maxStepSeconds: number;
}

export interface FrameLoop {
  stop(): void;
}

/** The time step of a frame `rawDtMs` after the previous one, capped. */
export function cappedStepSeconds(rawDtMs: number, maxStepSeconds: number): number {
  if (!(rawDtMs > 0)) return 0;
  return Math.min(maxStepSeconds, rawDtMs / 1000);
}

/** The one frame loop of a frame source (the browser's by default). */
export function frameScheduler(frames: FrameSource = browserFrames): FrameScheduler {
  return frameSchedulerFor(frames, browserFrames);
}

/**
 * Runs `subscriber` once per frame of `frames` at `stage` until the returned
 * function is called. For per-frame work outside React (a preview's renderer).
 */
export function onEveryFrame(stage: FrameStage, subscriber: FrameSubscriber, frames: FrameSource = browserFrames): () => void {
  return frameScheduler(frames).subscribe(stage, subscriber);
}

/**
 * Starts a loop that calls `step` once per frame, at the "game" stage, until
 * `stop()`. A step that throws leaves the loop running, like the browser's
 * own frame callbacks.
 */
export function startFrameLoop(step: FrameStep, options: FrameLoopOptions): FrameLoop {
  const clock = options.clock ?? browserClock;
  const frames = options.frames ?? browserFrames;
  let last: number | null = null;
  let count = 0;
  const unsubscribe = frameScheduler(frames).subscribe("game", () => {
    const now = clock.now();
    const rawDtMs = last === null ? 0 : Math.max(0, now - last);
    last = now;
    const tick: FrameTick = { dtSeconds: cappedStepSeconds(rawDtMs, options.maxStepSeconds), rawDtMs, nowMs: now, frame: count };
    count += 1;
    step(tick);
  });
  return { stop: unsubscribe };
}

const FrameTimingContext = createContext<FrameTiming>({ clock: browserClock, frames: browserFrames });

/** Gives every frame driver and session clock below it this clock and frame source. */
export function FrameTimingProvider(props: { timing: FrameTiming; children?: ReactNode }) {
  return createElement(FrameTimingContext.Provider, { value: props.timing }, props.children);
}

/** The clock and frame source in force for this component. */
export function useFrameTiming(): FrameTiming {
  return useContext(FrameTimingContext);
}

export interface FrameDriverOptions extends Partial<FrameTiming> {
  maxStepSeconds: number;
  /** False stops the loop (paused, finished); true starts a fresh stretch. Default true. */
  running?: boolean;
}

/**
 * Runs `step` once per frame while `running`. The latest `step` is always
 * called, so it may close over fresh props without restarting the loop.
 */
export function useFrameDriver(step: FrameStep, options: FrameDriverOptions): void {
  const timing = useFrameTiming();
  const clock = options.clock ?? timing.clock;
  const frames = options.frames ?? timing.frames;
  const running = options.running ?? true;
  const stepRef = useRef(step);
  stepRef.current = step;
  const maxStepSeconds = options.maxStepSeconds;
  useEffect(() => {
    if (!running) return undefined;
    const loop = startFrameLoop((tick) => stepRef.current(tick), { clock, frames, maxStepSeconds });
    return () => loop.stop();
  }, [running, clock, frames, maxStepSeconds]);
}

/**
 * Runs `subscriber` once per frame at `stage` while `enabled`, on the frame
 * source in force (a test's manual frames under `FrameTimingProvider`). The
 * latest `subscriber` is always called. The frame time is the source's, or
 * the clock's reading where the source gives none.
 */
export function useFrameSubscription(
  stage: FrameStage,
  subscriber: (frameTimeMs: number) => void,
  enabled = true,
): void {
  const { clock, frames } = useFrameTiming();
  const subscriberRef = useRef(subscriber);
  subscriberRef.current = subscriber;
  useEffect(() => {
    if (!enabled) return undefined;
    return frameScheduler(frames).subscribe(stage, (frameTimeMs) => subscriberRef.current(frameTimeMs ?? clock.now()));
  }, [enabled, stage, clock, frames]);
}
