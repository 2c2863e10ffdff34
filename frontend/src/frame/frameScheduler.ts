// The one loop of animation frames. Everything that does work once per frame
// subscribes here instead of asking the browser for frames itself, so that
// each frame runs in a stated order:
//
//   1. "input"  — the input layer shows the samples due at this frame;
//   2. "game"   — the frame drivers step the games (which draw their own frames);
//   3. "render" — the views that only draw (setup turntables, previews).
//
// Within a stage, subscribers run in the order they subscribed. A subscriber
// added during a frame first runs on the next one; one removed during a frame
// no longer runs in it. A subscriber that throws does not keep the others from
// running, and the loop goes on; the first error is thrown again once the
// frame is done, as the browser reports an error of a frame callback.
//
// There is one scheduler per frame source, so a test's manual frames
// (`createManualFrames`) drive every subscriber of that source.
import type { FrameSource } from "./frameDriver";

export type FrameStage = "input" | "game" | "render";

export const frameStages: readonly FrameStage[] = Object.freeze(["input", "game", "render"]);

/** Called once per frame with the frame source's time of the frame, if it gives one. */
export type FrameSubscriber = (frameTimeMs: number | undefined) => void;

export interface FrameScheduler {
  /** Runs `subscriber` once per frame at `stage` until the returned function is called. */
  subscribe(stage: FrameStage, subscriber: FrameSubscriber): () => void;
  /** Subscribers waiting for frames. */
  size(): number;
}

interface Entry {
  stage: number;
  order: number;
  subscriber: FrameSubscriber;
  live: boolean;
}

export function createFrameScheduler(frames: FrameSource): FrameScheduler {
  const entries: Entry[] = [];
  let order = 0;
  let handle: number | null = null;

  const onFrame = (frameTimeMs?: number) => {
    handle = null;
    // The frame's subscribers, by stage and then by subscription order.
    const due = entries.slice().sort((a, b) => a.stage - b.stage || a.order - b.order);
    if (entries.length > 0) handle = frames.request(onFrame);
    let failure: { error: unknown } | null = null;
    for (const entry of due) {
      if (!entry.live) continue;
      try {
        entry.subscriber(frameTimeMs);
      } catch (error) {
        failure ??= { error };
      }
    }
    if (failure) throw failure.error;
  };

  return {
    subscribe(stage, subscriber) {
      const entry: Entry = { stage: frameStages.indexOf(stage), order: order++, subscriber, live: true };
      entries.push(entry);
      if (handle === null) handle = frames.request(onFrame);
      return () => {
        if (!entry.live) return;
        entry.live = false;
        entries.splice(entries.indexOf(entry), 1);
        if (entries.length === 0 && handle !== null) {
          frames.cancel(handle);
          handle = null;
        }
      };
    },
    size: () => entries.length,
  };
}

const schedulers = new WeakMap<object, FrameScheduler>();

/**
 * The scheduler of a frame source. The browser's frames are keyed by the
 * page's `requestAnimationFrame` in force, so a test that swaps it starts
 * from a fresh loop.
 */
export function frameSchedulerFor(frames: FrameSource, browserFrames?: FrameSource): FrameScheduler {
  const key: object =
    frames === browserFrames && typeof requestAnimationFrame === "function" ? requestAnimationFrame : frames;
  let scheduler = schedulers.get(key);
  if (!scheduler) {
    scheduler = createFrameScheduler(frames);
    schedulers.set(key, scheduler);
  }
  return scheduler;
}
