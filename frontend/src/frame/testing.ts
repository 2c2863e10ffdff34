// Frame timing for tests: a clock and a frame source that move only when the
// test says so. Pass `timing` to `FrameTimingProvider` (or a driver's options):
// every frame driver, input display loop and view subscribed to the frame
// loop under it then moves with `step` and `run`, in the loop's stage order.
import type { FrameClock, FrameSource, FrameTiming } from "./frameDriver";

export interface ManualFrames {
  timing: FrameTiming;
  clock: FrameClock;
  frames: FrameSource;
  /** Frames waiting to be delivered. */
  pending(): number;
  /** Moves the clock without delivering a frame. */
  advance(ms: number): void;
  /** Moves the clock by `ms`, then delivers the frames waiting at that moment. */
  step(ms?: number): void;
  /** `count` frames `ms` apart. */
  run(count: number, ms?: number): void;
}

export function createManualFrames(startMs = 0): ManualFrames {
  let now = startMs;
  let nextHandle = 1;
  const waiting = new Map<number, (frameTimeMs?: number) => void>();
  const clock: FrameClock = { now: () => now };
  const frames: FrameSource = {
    request(callback) {
      const handle = nextHandle++;
      waiting.set(handle, callback);
      return handle;
    },
    cancel(handle) {
      waiting.delete(handle);
    },
  };
  const manual: ManualFrames = {
    timing: { clock, frames },
    clock,
    frames,
    pending: () => waiting.size,
    advance(ms) {
      now += ms;
    },
    step(ms = 1000 / 60) {
      now += ms;
      const due = [...waiting.entries()];
      waiting.clear();
      for (const [, callback] of due) callback(now);
    },
    run(count, ms = 1000 / 60) {
      for (let i = 0; i < count; i += 1) manual.step(ms);
    },
  };
  return manual;
}
