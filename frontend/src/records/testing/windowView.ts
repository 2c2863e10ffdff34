// A window stand-in for the long lists' tests, as jsdom lays nothing out:
// the view is `viewHeight` px high; the list's rows (elements matching
// `rows`) are `rowHeight` px each and stack from `listTop` in the page,
// after the spacer that holds the room of the rows above them. The page
// scrolls with `scrollTo`, as the user's scrolling would, and each scroll
// ends: the page's timers are fakes that a scroll moves on past the end of
// the scroll (rows coming into view are measured once it ends).
import { act } from "@testing-library/react";
import { vi } from "vitest";

export interface WindowView {
  scrollTo(y: number): void;
  /** The page scrolled to its end and kept there while its rows settle. */
  end(): void;
  /** End pressed once: the page scrolled to its end as it stands, and whatever the list does after. */
  pressEnd(): Promise<void>;
  /**
   * The End key pressed once on `target` (the page's body by default): true
   * when the page took it over (its default prevented), then whatever the
   * list does after.
   */
  pressEndKey(target?: Element): Promise<boolean>;
  /** The data-index of every row on the page, in order. */
  indexes(): number[];
  /** The data-index of the rows standing wholly in the view. */
  inView(): number[];
  /** The page's scroll offset now. */
  scrollY(): number;
  /** Whether the rows on the page cover all of the view that the list spans. */
  covered(): boolean;
  restore(): void;
}

export function windowView({
  rows,
  spacer,
  rowHeight,
  listTop = 300,
  viewHeight = 800,
}: {
  rows: string;
  spacer: string;
  /** A row's height, or its height by its place in the list. */
  rowHeight: number | ((index: number) => number);
  listTop?: number;
  viewHeight?: number;
}): WindowView {
  const original = HTMLElement.prototype.getBoundingClientRect;
  const saved = ["innerHeight", "scrollY", "scrollTo"].map((name) => [name, Object.getOwnPropertyDescriptor(window, name)] as const);
  const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight")!;
  let offset = 0;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  // The scroll ends; what the list does then (measuring, keeping the page at its end) runs.
  const settle = async () => {
    for (let i = 0; i < 10; i++) {
      await act(async () => {
        vi.advanceTimersByTime(500);
      });
    }
  };
  Object.defineProperty(window, "innerHeight", { configurable: true, value: viewHeight });
  Object.defineProperty(window, "scrollY", { configurable: true, get: () => offset });
  // The list's own scrolling (keeping rows at their place as they are
  // measured) moves the page; its scroll event follows, as in a browser.
  Object.defineProperty(window, "scrollTo", {
    configurable: true,
    value: (to: ScrollToOptions | number, y?: number) => {
      const next = Math.max(0, Math.min(typeof to === "number" ? (y ?? 0) : (to.top ?? offset), pageHeight() - viewHeight));
      // as in a browser, a scroll to where the page stands is no scroll
      if (next === offset) return;
      offset = next;
      queueMicrotask(() => window.dispatchEvent(new Event("scroll")));
    },
  });
  const box = (top: number, h: number) =>
    ({ top, bottom: top + h, left: 0, right: 760, width: 760, height: h, x: 0, y: top, toJSON: () => ({}) }) as DOMRect;
  const rowHeightOf = typeof rowHeight === "number" ? () => rowHeight : rowHeight;
  const heightOf = (el: Element) =>
    el.matches(rows) ? rowHeightOf(Number((el as HTMLElement).dataset.index)) : el.matches(spacer) ? parseFloat((el as HTMLElement).style.height) || 0 : 0;
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    if (!this.matches(rows) && !this.matches(spacer)) return box(0, 0);
    // The rows and spacers stand one after another from the list's top.
    let y = listTop - offset;
    for (let el = document.querySelector(spacer); el && el !== this; el = el.nextElementSibling) y += heightOf(el);
    return box(y, heightOf(this));
  };
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return heightOf(this);
    },
  });
  // As in a browser, an observed element reports its size once after it is
  // observed (rows are measured so, also those that came into view during a scroll).
  class SizeObserver {
    constructor(private readonly callback: ResizeObserverCallback) {}
    observe(target: Element) {
      queueMicrotask(() => {
        if (!target.isConnected) return;
        const size = { blockSize: heightOf(target), inlineSize: 760 };
        const entry = { target, borderBoxSize: [size], contentBoxSize: [size], contentRect: target.getBoundingClientRect() };
        this.callback([entry as unknown as ResizeObserverEntry], this as unknown as ResizeObserver);
      });
    }
    unobserve() {}
    disconnect() {}
  }
  vi.stubGlobal("ResizeObserver", SizeObserver);
  const pageHeight = () => {
    let h = listTop;
    for (let el = document.querySelector(spacer); el; el = el.nextElementSibling) h += heightOf(el);
    return h;
  };
  Object.defineProperty(document.documentElement, "scrollHeight", { configurable: true, get: () => Math.max(pageHeight(), viewHeight) });
  const scrollTo = (y: number) =>
    act(() => {
      offset = Math.max(0, Math.min(y, pageHeight() - viewHeight));
      window.dispatchEvent(new Event("scroll"));
    });
  return {
    scrollTo,
    end() {
      // The room below settles as rows are measured: End until it stands.
      for (let i = 0; i < 10; i++) {
        const before = pageHeight();
        scrollTo(Number.MAX_SAFE_INTEGER);
        if (pageHeight() === before) break;
      }
    },
    async pressEnd() {
      scrollTo(Number.MAX_SAFE_INTEGER);
      await settle();
    },
    async pressEndKey(target = document.body) {
      const event = new KeyboardEvent("keydown", { key: "End", bubbles: true, cancelable: true });
      act(() => {
        target.dispatchEvent(event);
      });
      await settle();
      return event.defaultPrevented;
    },
    indexes: () => [...document.querySelectorAll<HTMLElement>(rows)].map((row) => Number(row.dataset.index)),
    inView: () =>
      [...document.querySelectorAll<HTMLElement>(rows)]
        .filter((row) => {
          const box = row.getBoundingClientRect();
          return box.top >= 0 && box.bottom <= viewHeight;
        })
        .map((row) => Number(row.dataset.index)),
    scrollY: () => offset,
    covered() {
      const shown = [...document.querySelectorAll<HTMLElement>(rows)].map((row) => row.getBoundingClientRect());
      const first = document.querySelector<HTMLElement>(spacer)!.getBoundingClientRect().top;
      const from = Math.max(0, first);
      const to = Math.min(viewHeight, first + pageHeight() - listTop);
      if (to <= from) return true;
      return shown.length > 0 && shown[0]!.top <= from && shown[shown.length - 1]!.bottom >= to;
    },
    restore() {
      vi.useRealTimers();
      vi.unstubAllGlobals();
      HTMLElement.prototype.getBoundingClientRect = original;
      Object.defineProperty(HTMLElement.prototype, "offsetHeight", offsetHeight);
      delete (document.documentElement as { scrollHeight?: number }).scrollHeight;
      for (const [name, descriptor] of saved) if (descriptor) Object.defineProperty(window, name, descriptor);
    },
  };
}
