import { describe, expect, it } from "vitest";
import { createDelayedTimeline, createImmediateTimeline, createSilenceWatch, playbackTarget } from "./poseTimeline";
import type { PoseSample } from "./types";

describe("playbackTarget", () => {
  it.each([
    // [case, newest, delay, since arrival, shown, target]
    ["first frame: the delay behind the newest sample", 1000, 35, 0, null, 965],
    ["time since the arrival moves the target on", 1000, 35, 20, null, 985],
    ["never past the newest sample while the stream stalls", 1000, 35, 400, null, 1000],
    ["a negative time since arrival counts as none", 1000, 35, -8, null, 965],
    ["never back from the time shown last", 1000, 65, 0, 990, 990],
    ["a smaller delay moves forward at once", 1000, 35, 0, 930, 965],
  ])("%s", (_case, newest, delay, since, shown, expected) => {
    expect(playbackTarget(newest, delay, since, shown)).toBe(expected);
  });
});

describe("createSilenceWatch", () => {
  type Step = ["arrive" | "check", number];
  const ticks = (from: number, to: number, every = 100): Step[] =>
    Array.from({ length: Math.floor((to - from) / every) + 1 }, (_, i) => ["check", from + i * every] as Step);
  it.each<[string, Step[], boolean]>([
    ["nothing has arrived yet: never stale", ticks(0, 2000), false],
    ["a page that answers its timers: 450 ms after the last sample is not yet stale", [["arrive", 0], ...ticks(50, 450)], false],
    ["a page that answers its timers: stale past 450 ms without a sample", [["arrive", 0], ...ticks(50, 550)], true],
    // The page thread held for 3 s: the timer runs before the queued samples are read.
    ["a held page is not a silent sensor", [["arrive", 0], ["check", 100], ["check", 3100]], false],
    ["the queued samples read after the held page keep the stream live", [["arrive", 0], ["check", 100], ["check", 3100], ["arrive", 3102], ["check", 3200], ["check", 3300]], false],
    ["a page held frame after frame, the sensor sending between them", [0, 1, 2, 3, 4, 5].flatMap((k): Step[] => [["check", 1000 * k + 900], ["arrive", 1000 * k + 910]]), false],
    ["a sensor that stopped is still found on a page held frame after frame", [["arrive", 0], ...ticks(1000, 4000, 1000)], true],
    ["a sensor that stopped during a held page: stale once the page has heard nothing for 450 ms of its own", [["arrive", 0], ["check", 3000], ...ticks(3100, 3300)], true],
  ])("%s", (_case, steps, stale) => {
    const watch = createSilenceWatch({ staleAfterMs: 450, staleCheckMs: 100 });
    let last = false;
    for (const [what, at] of steps) {
      if (what === "arrive") watch.arrive(at);
      else last = watch.check(at);
    }
    expect(last).toBe(stale);
  });

  it("forgets the stream on reset", () => {
    const watch = createSilenceWatch({ staleAfterMs: 450, staleCheckMs: 100 });
    watch.arrive(0);
    for (let t = 100; t <= 600; t += 100) watch.check(t);
    expect(watch.check(700)).toBe(true);
    watch.reset();
    expect(watch.check(800)).toBe(false);
  });
});

describe("display timelines", () => {
  const angles = (yaw: number) => ({ yaw, pitch: 0, roll: 0 });
  const sample = (timestampMs: number, yaw: number) =>
    ({
      sequence: timestampMs,
      timestampMs,
      angles: angles(yaw),
      continuousAngles: angles(yaw),
      relativeAngles: angles(yaw),
      filteredAngles: angles(yaw),
      calibrated: true,
      valid: true,
    }) as unknown as PoseSample;

  it("immediate: every sample is shown as it arrives and no frame loop runs", () => {
    const timeline = createImmediateTimeline<PoseSample>();
    const s = sample(10, 5);
    expect([timeline.perFrame, timeline.arrive(s, 0), timeline.frame(100, true)]).toEqual([false, s, null]);
  });

  it("delayed: a frame shows the time the adapted delay behind the newest sample, interpolated, moving on with the page clock", () => {
    const timeline = createDelayedTimeline<PoseSample>();
    expect(timeline.perFrame).toBe(true);
    expect(timeline.frame(0, true)).toBeNull();
    // Samples every 10 ms of sample time, arriving 10 ms apart on the page:
    // the steady stream brings the delay down to its 35 ms floor.
    for (let i = 0; i <= 10; i++) expect(timeline.arrive(sample(1000 + 10 * i, i), 500 + 10 * i)).toBeNull();
    const first = timeline.frame(600, true)!;
    expect([first.timestampMs, first.filteredAngles.yaw]).toEqual([1065, 6.5]);
    // The same frame time again shows nothing new; 20 ms later the target moves on by 20 ms.
    expect(timeline.frame(600, true)).toBeNull();
    expect(timeline.frame(620, true)!.timestampMs).toBe(1085);
    // Simulation shows the newest sample at once.
    expect(timeline.frame(620, false)!.timestampMs).toBe(1100);
    // After a calibration the timeline goes on from the sample shown.
    timeline.shown(sample(2000, 0));
    expect(timeline.frame(640, false)).toBeNull();
    timeline.clear();
    expect(timeline.frame(660, false)).toBeNull();
  });
});
