import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { pauseClock } from "./harness";

/** A page whose time runs on by `lagMs` between reading it and pausing, as on a busy machine. */
function lateClockPage(lagMs: number, failure?: Error) {
  let now = 1000;
  const pausedAt: number[] = [];
  const page = {
    evaluate: async () => now,
    clock: {
      pauseAt: async (at: number) => {
        now += lagMs;
        if (failure) throw failure;
        if (at < now) throw new Error("clock.pauseAt: Error: Cannot fast-forward to the past");
        pausedAt.push(at);
      },
    },
  };
  return { page: page as unknown as Page, pausedAt };
}

describe("pauseClock", () => {
  it.each([
    [0, [1200]],
    [500, [1000 + 500 + 800]],
    [3000, [1000 + 3000 + 3000 + 3200]],
  ])("pauses ahead of a page time that runs on %i ms before the pause", async (lagMs, expected) => {
    const { page, pausedAt } = lateClockPage(lagMs);
    await pauseClock(page);
    expect(pausedAt).toEqual(expected);
  });

  it("takes its first step from the caller", async () => {
    const { page, pausedAt } = lateClockPage(0);
    await pauseClock(page, 10_000);
    expect(pausedAt).toEqual([11_000]);
  });

  it("gives up on a page that never lets it pause, and passes other errors on", async () => {
    await expect(pauseClock(lateClockPage(10_000_000).page)).rejects.toThrow(/to the past/);
    await expect(pauseClock(lateClockPage(0, new Error("page closed")).page)).rejects.toThrow("page closed");
  });
});
