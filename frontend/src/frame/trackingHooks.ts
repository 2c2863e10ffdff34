// Hooks that move board elements and keep active time without re-rendering.
import { useCallback, useEffect, useRef, type RefObject } from "react";
import type { BoardPoint } from "./boardMath";

const MAX_STEP_MS = 50;

/**
 * Active milliseconds that grow only while `active`, by at most 50 ms per
 * read, so a hidden page or a stalled frame adds little. Time advances only
 * when `readElapsed` is called (normally once per animation frame).
 */
export function usePausableElapsed(active: boolean, resetKey: unknown = 0) {
  const elapsedRef = useRef(0);
  const lastRead = useRef<number | null>(null);
  const activeRef = useRef(active);
  activeRef.current = active;
  const keyRef = useRef(resetKey);
  if (!Object.is(keyRef.current, resetKey)) {
    keyRef.current = resetKey;
    elapsedRef.current = 0;
    lastRead.current = null;
  }
  const readElapsed = useCallback((now: number) => {
    if (lastRead.current !== null && activeRef.current) {
      elapsedRef.current += Math.min(MAX_STEP_MS, Math.max(0, now - lastRead.current));
    }
    lastRead.current = now;
    return elapsedRef.current;
  }, []);
  return { elapsedRef, readElapsed };
}

export interface TrackedPoint<E extends HTMLElement = HTMLElement> {
  trackRef: RefObject<E | null>;
  pointRef: RefObject<BoardPoint>;
  boardSizeRef: RefObject<{ width: number; height: number }>;
}

/**
 * Moves the element attached to `trackRef` (a full-size layer whose visible
 * child sits at its centre) to the board point that `pointFn` gives for each
 * animation frame, by direct style writes.
 */
export function useTrackedPoint<E extends HTMLElement = HTMLElement>(pointFn: (frameTime: number) => BoardPoint): TrackedPoint<E> {
  const trackRef = useRef<E | null>(null);
  const pointRef = useRef<BoardPoint>({ x: 50, y: 50 });
  const boardSizeRef = useRef({ width: 0, height: 0 });
  const fnRef = useRef(pointFn);
  fnRef.current = pointFn;

  useEffect(() => {
    let observed: E | null = null;
    const observer =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver((entries) => {
            const box = entries[0]?.contentRect;
            if (box) boardSizeRef.current = { width: box.width, height: box.height };
          });
    let frame = 0;
    const loop = (time: number) => {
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
      const point = fnRef.current(time);
      pointRef.current = point;
      if (el) el.style.transform = `translate3d(${point.x - 50}%, ${point.y - 50}%, 0)`;
      frame = requestAnimationFrame(loop);
    };
    frame = requestAnimationFrame(loop);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, []);

  return { trackRef, pointRef, boardSizeRef };
}
