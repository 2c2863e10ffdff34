// Hooks that move board elements and keep the active time of a run.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { startFrameLoop, useFrameTiming } from "./frameDriver";
import { createActiveTime, type ActiveTime } from "./sessionClock";
import type { BoardPoint } from "./boardMath";

const MAX_STEP_MS = 50;

/**
 * Active milliseconds that grow only while `active`, by at most 50 ms per
 * read, so a hidden page or a stalled frame adds little. Time advances only
 * when `readElapsed` is called (normally once per animation frame).
 */
export function usePausableElapsed(active: boolean, resetKey: unknown = 0) {
  const timeRef = useRef<ActiveTime | null>(null);
  timeRef.current ??= createActiveTime(MAX_STEP_MS);
  const elapsedRef = useRef(0);
  const activeRef = useRef(active);
  activeRef.current = active;
  const keyRef = useRef(resetKey);
  if (!Object.is(keyRef.current, resetKey)) {
    keyRef.current = resetKey;
    timeRef.current.reset(true);
    elapsedRef.current = 0;
  }
  const readElapsed = useCallback((now: number) => {
    elapsedRef.current = timeRef.current!.read(now, activeRef.current);
    return elapsedRef.current;
  }, []);
  return { elapsedRef, readElapsed };
}

/** How often `useActiveTime` publishes the active time as state, ms. */
export const activeTimeTickMs = 50;

/**
 * Active time of a run as component state: every 50 ms the real time since
 * the previous reading is added when the run is active at that reading.
 * `readActiveMs` takes a reading in between (for example once per animation
 * frame) on the same clock and the same total, so whatever a run shows and
 * records comes from one time base. A change of `active` takes a reading
 * under the old flag as it is committed: the stretch up to a pause counts and
 * the pause up to the resume does not, however late the next tick or frame
 * comes. The flag is read through a reference, so the interval never restarts.
 */
export function useActiveTime(active: boolean, resetKey: unknown = 0) {
  const { clock } = useFrameTiming();
  const [activeMs, setActiveMs] = useState(0);
  const timeRef = useRef<ActiveTime | null>(null);
  timeRef.current ??= createActiveTime();
  const activeRef = useRef(active);
  const clockRef = useRef(clock);
  clockRef.current = clock;

  // Before any tick, frame or effect can read the clock with the new flag.
  useLayoutEffect(() => {
    if (activeRef.current === active) return;
    timeRef.current!.read(clockRef.current.now(), activeRef.current);
    activeRef.current = active;
  }, [active]);

  useEffect(() => {
    timeRef.current!.reset();
    setActiveMs(0);
  }, [resetKey]);

  useEffect(() => {
    timeRef.current!.read(clockRef.current.now(), false);
    const id = setInterval(() => {
      setActiveMs(timeRef.current!.read(clockRef.current.now(), activeRef.current));
    }, activeTimeTickMs);
    return () => clearInterval(id);
  }, []);

  const readActiveMs = useCallback(() => timeRef.current!.read(clockRef.current.now(), activeRef.current), []);
  return { activeMs, readActiveMs };
}

export interface TrackedPoint<E extends HTMLElement = HTMLElement> {
  trackRef: RefObject<E | null>;
  pointRef: RefObject<BoardPoint>;
  boardSizeRef: RefObject<{ width: number; height: number }>;
}

/**
 * Moves the element attached to `trackRef` (a full-size layer whose visible
 * child sits at its centre) to the board point that `pointFn` gives for each
 * animation frame (called with the frame clock's time), by direct style
 * writes. The frames come from the frame driver's loop.
 */
export function useTrackedPoint<E extends HTMLElement = HTMLElement>(pointFn: (frameTime: number) => BoardPoint): TrackedPoint<E> {
  const trackRef = useRef<E | null>(null);
  const pointRef = useRef<BoardPoint>({ x: 50, y: 50 });
  const boardSizeRef = useRef({ width: 0, height: 0 });
  const fnRef = useRef(pointFn);
  fnRef.current = pointFn;
  const timing = useFrameTiming();
  const timingRef = useRef(timing);
  timingRef.current = timing;

  useEffect(() => {
    let observed: E | null = null;
    const observer =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver((entries) => {
            const box = entries[0]?.contentRect;
            if (box) boardSizeRef.current = { width: box.width, height: box.height };
          });
    const loop = startFrameLoop(
      (tick) => {
        const el = trackRef.current;
        if (el !== observed) {
          observer?.disconnect();
          observed = el;
          if (el) {
            const rect = el.getBoundingClientRect();
            boardSizeRef.current = { width: rect.width, height: rect.height };
            observer?.observe(el);
          }
        }
        const point = fnRef.current(tick.nowMs);
        pointRef.current = point;
        if (el) el.style.transform = `translate3d(${point.x - 50}%, ${point.y - 50}%, 0)`;
      },
      { ...timingRef.current, maxStepSeconds: Infinity },
    );
    return () => {
      loop.stop();
      observer?.disconnect();
    };
  }, []);

  return { trackRef, pointRef, boardSizeRef };
}
