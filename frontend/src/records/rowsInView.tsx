// Long lists of sessions (the records list, the report's list) render their
// rows a batch at a time: the first batch at once, the next ones as the
// space held for them below the rendered rows comes near the view, so a
// history of thousands of sessions opens as fast as a short one and still
// lists every session once scrolled through.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ReactNode } from "react";

/** Rows rendered at first, and added each time the rest comes near the view. */
export const rowBatch = Object.freeze({ first: 60, step: 200 });
/** How far below the view the held space starts the next batch. */
const nearView = "0px 0px 1200px 0px";

export interface RowsInView<T> {
  /** The rows to render now: a leading part of the items. */
  shown: readonly T[];
  /** Render after the rows (or the last block of rows, marked data-row-group) while some are left: holds their room and asks for them. */
  rest: ReactNode;
  /** Renders every row from the next commit on (an export that measures them all). */
  showAll(): void;
}

/**
 * The rows of `items` to render. A new `list` (another filter: a list shown
 * anew) starts at the first batch again; new items of the same list keep the
 * rows shown so far.
 */
export function useRowsInView<T>(items: readonly T[], list: unknown = null, className?: string): RowsInView<T> {
  // Without an observer (a test's document) every row renders at once.
  const observing = typeof IntersectionObserver === "function";
  const [limit, setLimit] = useState<number>(rowBatch.first);
  const [everything, setEverything] = useState(false);
  const [shownList, setShownList] = useState(list);
  if (shownList !== list) {
    setShownList(list);
    setLimit(rowBatch.first);
  }
  const count = everything || !observing ? items.length : Math.min(items.length, limit);
  const left = items.length - count;
  const held = useRef<HTMLDivElement | null>(null);

  useLayoutEffect(() => {
    const room = held.current;
    if (!room) return;
    // The room of the rows still to come, at the height of the last one
    // shown (rows standing in blocks marked data-row-group: the last row of
    // the last block).
    let previous = room.previousElementSibling;
    if (previous instanceof HTMLElement && previous.dataset.rowGroup !== undefined) previous = previous.lastElementChild;
    const rowHeight = previous ? previous.getBoundingClientRect().height : 0;
    room.style.height = `${left * (rowHeight > 0 ? rowHeight : 60)}px`;
  }, [left, count]);

  useEffect(() => {
    const room = held.current;
    if (!room || !observing) return;
    // A new observer after every batch reports at once whether the room is
    // still near the view, and so asks for the next batch until it is not.
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setLimit((n) => n + rowBatch.step);
      },
      { rootMargin: nearView },
    );
    observer.observe(room);
    return () => observer.disconnect();
  }, [count, observing]);

  const showAll = useCallback(() => setEverything(true), []);
  return {
    shown: count === items.length ? items : items.slice(0, count),
    rest: left > 0 ? <div ref={held} className={className} aria-hidden="true" /> : null,
    showAll,
  };
}
