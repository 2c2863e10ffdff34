// A window stand-in for the long lists' tests, as jsdom lays nothing out:
// the view is `viewHeight` px high; the list's rows (elements matching
// `rows`) are `rowHeight` px each and stack from `listTop` in the page,
// after the spacer that holds the room of the rows above them. The page
// scrolls with `scrollTo`, as the user's scrolling would.
import { act } from "@testing-library/react";

export interface WindowView {
  scrollTo(y: number): void;
  /** The page scrolled to its end, as End does. */
  end(): void;
  /** The data-index of every row on the page, in order. */
  indexes(): number[];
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
  rowHeight: number;
  listTop?: number;
  viewHeight?: number;
}): WindowView {
  const original = HTMLElement.prototype.getBoundingClientRect;
  const saved = ["innerHeight", "scrollY", "scrollTo"].map((name) => [name, Object.getOwnPropertyDescriptor(window, name)] as const);
  let offset = 0;
  Object.defineProperty(window, "innerHeight", { configurable: true, value: viewHeight });
  Object.defineProperty(window, "scrollY", { configurable: true, get: () => offset });
  // The list's own scrolling (keeping rows at their place as they are
  // measured) moves the page; its scroll event follows, as in a browser.
  Object.defineProperty(window, "scrollTo", {
    configurable: true,
    value: (to: ScrollToOptions | number, y?: number) => {
      offset = Math.max(0, typeof to === "number" ? (y ?? 0) : (to.top ?? offset));
      queueMicrotask(() => window.dispatchEvent(new Event("scroll")));
    },
  });
  const box = (top: number, h: number) =>
    ({ top, bottom: top + h, left: 0, right: 760, width: 760, height: h, x: 0, y: top, toJSON: () => ({}) }) as DOMRect;
  const heightOf = (el: Element) => (el.matches(rows) ? rowHeight : el.matches(spacer) ? parseFloat((el as HTMLElement).style.height) || 0 : 0);
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    if (!this.matches(rows) && !this.matches(spacer)) return box(0, 0);
    // The rows and spacers stand one after another from the list's top.
    let y = listTop - offset;
    for (let el = document.querySelector(spacer); el && el !== this; el = el.nextElementSibling) y += heightOf(el);
    return box(y, heightOf(this));
  };
  const pageHeight = () => {
    let h = listTop;
    for (let el = document.querySelector(spacer); el; el = el.nextElementSibling) h += heightOf(el);
    return h;
  };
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
    indexes: () => [...document.querySelectorAll<HTMLElement>(rows)].map((row) => Number(row.dataset.index)),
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
      HTMLElement.prototype.getBoundingClientRect = original;
      for (const [name, descriptor] of saved) if (descriptor) Object.defineProperty(window, name, descriptor);
    },
  };
}
