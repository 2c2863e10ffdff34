// An IntersectionObserver stand-in for the long lists' tests: `near()` tells
// every observed element that it came near the view, as scrolling would.
import { act } from "@testing-library/react";

export class NearObserver {
  static live = new Set<NearObserver>();
  private targets: Element[] = [];
  constructor(private readonly callback: IntersectionObserverCallback) {}
  observe(target: Element) {
    this.targets.push(target);
    NearObserver.live.add(this);
  }
  disconnect() {
    NearObserver.live.delete(this);
  }
  static near() {
    act(() => {
      for (const o of [...NearObserver.live]) {
        o.callback(o.targets.map((target) => ({ target, isIntersecting: true }) as unknown as IntersectionObserverEntry), o as unknown as IntersectionObserver);
      }
    });
  }
}
