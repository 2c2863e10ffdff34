// Long lists of sessions (the records list, the report's list) are windowed:
// only the rows in the window's view and a few on either side are on the
// page, whatever the list's length, between two spacers that hold the room
// of the rows above and below them. The page scrolls as a whole, so the
// rows follow the window's scroll; each row is measured once it is laid out
// and rows not yet seen count at an estimated height.
import { measureElement, useWindowVirtualizer, type Key } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ReactNode } from "react";

/** Rows on the page beyond each edge of the view. */
export const overscanRows = 8;

export interface WindowedRow<T> {
  item: T;
  index: number;
}

export interface WindowedRows<T> {
  /** The rows to render now, in order. Each row's element carries data-index={index} and ref={rowRef}. */
  rows: readonly WindowedRow<T>[];
  rowRef(element: HTMLElement | null): void;
  /**
   * The room of the rows above and below the rendered ones, right before
   * and after them. The one before marks where the rows start in the page
   * and stands there at no height when no row is above.
   */
  before: ReactNode;
  after: ReactNode;
  /** Renders every row from the next commit on (an export that measures them all). */
  showAll(): void;
}

export interface WindowedRowsOptions<T> {
  /** The height a row is counted at until it is measured, px. */
  estimate: number;
  /** A key of each item that stays with it as the list changes. */
  keyOf(item: T): string;
  /** Class of the two spacers. */
  spacerClass: string;
}

export function useWindowedRows<T>(items: readonly T[], { estimate, keyOf, spacerClass }: WindowedRowsOptions<T>): WindowedRows<T> {
  const [everything, setEverything] = useState(false);
  const [start, setStart] = useState<HTMLElement | null>(null);
  // Where the list starts in the page: the room of what stands above it.
  const [margin, setMargin] = useState(0);
  const latest = useRef({ items, keyOf });
  latest.current = { items, keyOf };
  // Rows not yet measured count at the mean height of those measured, each
  // row counted once at its latest height: rows are alike, so the list's
  // room is near its true one before most rows were ever laid out.
  const measured = useRef({ heights: new Map<Key, number>(), total: 0, counted: estimate });
  const virtualizer = useWindowVirtualizer<HTMLElement>({
    count: items.length,
    estimateSize: () => measured.current.counted,
    overscan: overscanRows,
    scrollMargin: margin,
    getItemKey: useCallback((index: number) => {
      const { items, keyOf } = latest.current;
      const item = items[index];
      return item === undefined ? index : keyOf(item);
    }, []),
    // A row without a layout (a page not shown) measures nothing: it keeps its estimate.
    measureElement: (element, entry, instance) => {
      const height = measureElement(element, entry, instance);
      if (!(height > 0)) return measured.current.counted;
      const key = instance.options.getItemKey(instance.indexFromElement(element));
      const rows = measured.current;
      rows.total += height - (rows.heights.get(key) ?? 0);
      rows.heights.set(key, height);
      return height;
    },
  });

  useLayoutEffect(() => {
    // Each change of the count moves every row not yet measured: it changes
    // only once the mean is a whole pixel away, not as it wavers about a
    // half between two steps of a scroll.
    const { total, heights, counted } = measured.current;
    if (heights.size === 0 || Math.abs(total / heights.size - counted) < 1) return;
    measured.current.counted = Math.round(total / heights.size);
    virtualizer.measure({ keepMeasured: true });
  });

  // A page scrolled to its end stays there as rows coming into view turn
  // out taller or shorter than counted: End shows the last row. Where the
  // scroll went is read before the list renders the rows it brings (a
  // capturing listener runs before the list's own). The page leaves its end
  // only by a scroll up: a scroll down that falls short of the end is the
  // list keeping its rows in place as the room above them is measured,
  // while the room below grew more.
  const atEnd = useRef(false);
  useEffect(() => {
    let lastY = window.scrollY;
    const note = () => {
      const y = window.scrollY;
      if (y + window.innerHeight >= document.documentElement.scrollHeight - 2) atEnd.current = true;
      else if (y < lastY - 0.5) atEnd.current = false;
      lastY = y;
    };
    const options = { capture: true, passive: true };
    window.addEventListener("scroll", note, options);
    return () => window.removeEventListener("scroll", note, options);
  }, []);
  // End brings the list's last row into view at once, however far the rows
  // not yet measured are from their estimate: the list follows the end as
  // the rows it brings are measured and the room of the others changes,
  // until the end holds still. (The browser's own End aims at the page's
  // end as it stands when the key is pressed, and animates there: a room
  // that changes on the way stops it short.)
  // An empty list, or one with every row on the page, leaves End to the page.
  const latestVirtualizer = useRef({ virtualizer, windowed: false });
  latestVirtualizer.current = { virtualizer, windowed: !everything && items.length > 0 };
  useEffect(() => {
    const end = (event: KeyboardEvent) => {
      if (event.key !== "End" || event.defaultPrevented || event.altKey || event.shiftKey || event.metaKey) return;
      const { virtualizer, windowed } = latestVirtualizer.current;
      if (!windowed || ownsEnd(event.target)) return;
      event.preventDefault();
      atEnd.current = true;
      virtualizer.scrollToEnd();
    };
    window.addEventListener("keydown", end);
    return () => window.removeEventListener("keydown", end);
  }, []);
  const totalSize = virtualizer.getTotalSize();
  useLayoutEffect(() => {
    if (everything || !atEnd.current) return;
    const end = document.documentElement.scrollHeight - window.innerHeight;
    if (window.scrollY < end - 1) window.scrollTo({ top: end });
  }, [totalSize, everything]);

  useLayoutEffect(() => {
    if (!start) return;
    const place = () => {
      const top = start.getBoundingClientRect().top + window.scrollY;
      setMargin((now) => (Math.abs(now - top) < 0.5 ? now : top));
    };
    place();
    // What stands above the rows moves them when it changes or wraps anew.
    window.addEventListener("resize", place);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(place) : null;
    observer?.observe(document.body);
    return () => {
      window.removeEventListener("resize", place);
      observer?.disconnect();
    };
  }, [start]);

  const showAll = useCallback(() => setEverything(true), []);
  if (everything) {
    return { rows: items.map((item, index) => ({ item, index })), rowRef: noRef, before: null, after: null, showAll };
  }
  const shown = virtualizer.getVirtualItems().filter((row) => row.index < items.length);
  const first = shown[0];
  const last = shown[shown.length - 1];
  const above = first ? first.start - margin : 0;
  const below = last ? Math.max(0, virtualizer.getTotalSize() - (last.end - margin)) : 0;
  return {
    rows: shown.map((row) => ({ item: items[row.index]!, index: row.index })),
    rowRef: virtualizer.measureElement,
    before: <div ref={setStart} className={spacerClass} aria-hidden="true" style={{ height: above }} />,
    after: below >= 0.5 ? <div className={spacerClass} aria-hidden="true" style={{ height: below }} /> : null,
    showAll,
  };
}

function noRef() {}

/** A field or an editable element, where End moves the caret, not the page. */
function ownsEnd(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLInputElement && !["button", "checkbox", "radio", "submit", "reset", "range", "color", "file", "image"].includes(target.type);
}
