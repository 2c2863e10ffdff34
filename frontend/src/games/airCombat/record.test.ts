import { describe, expect, it } from "vitest";
import type { PoseSample } from "../../input/types";
import { createAirCombatState } from "./combat";
import { airCombatCompletionRate, airCombatHud, createSampleLog, formatSurvivalClock, sampleSegments, takeSample } from "./record";
import { landscapeBufferSize } from "./background";
import { claimSound, noiseSamples } from "./sound";
import { scriptedRandom } from "./testing";

const sample = (timestampMs: number, valid = true) =>
  ({ timestampMs, valid, filteredAngles: { yaw: 0, pitch: 0, roll: 0 } }) as unknown as PoseSample;

describe("HUD snapshot", () => {
  it("lists the weapons and the running effects in order with whole seconds left", () => {
    const s = createAirCombatState(scriptedRandom(0.5));
    s.elapsedMs = 4200;
    Object.assign(s.weapons, { spread: 2, homing: 1, pierce: 3, ring: 1, drones: 2, laserUntil: 9000, slowUntil: 4201, magnetUntil: 0, rapidUntil: 16200 });
    s.player.disruptedUntil = 7700;
    const hud = airCombatHud(s);
    expect(hud.weapons).toEqual(["脉冲机炮", "散弹 2 级", "追踪 1 级", "穿透 3 级", "环射 1 级", "僚机 ×2"]);
    expect(hud.buffs).toEqual(["激光 5s", "无敌 1s", "减速 1s", "连射 12s", "系统受损 4s"]);
    expect(hud.threatLevel).toBe(1);
  });

  it.each([
    [0, "0:00"],
    [-5000, "0:00"],
    [59_999, "0:59"],
    [61_000, "1:01"],
    [3_599_999, "59:59"],
    [3_600_000, "1:00:00"],
    [36_125_000, "10:02:05"],
  ])("shows %d ms as %s", (ms, text) => expect(formatSurvivalClock(ms)).toBe(text));
});

describe("hit rate", () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [1, 3, 33.3],
    [2, 3, 66.7],
    [24, 10, 100],
  ])("%d hits of %d shots give %f", (hits, shots, rate) => expect(airCombatCompletionRate(hits, shots)).toBe(rate));
});

describe("sample log", () => {
  it("stores a repeated timestamp once, skips invalid samples and keeps segments", () => {
    const log = createSampleLog();
    takeSample(log, 0, sample(10));
    takeSample(log, 50, sample(20)); // before the next sample time
    takeSample(log, 100, sample(10)); // same timestamp as the last stored
    takeSample(log, 200, sample(30, false));
    log.segment = 1;
    takeSample(log, 300, sample(40));
    expect(log.samples.map((s) => s.timestampMs)).toEqual([10, 40]);
    expect(sampleSegments(log).map((g) => g.length)).toEqual([1, 1]);
  });

  it("halves at 3000 samples and doubles the interval each time", () => {
    const log = createSampleLog();
    let t = 0;
    const feed = (count: number) => {
      for (let i = 0; i < count; i += 1) {
        t = log.nextSampleAt;
        takeSample(log, t, sample(t + 1));
      }
    };
    feed(3000);
    expect([log.samples.length, log.intervalMs]).toEqual([1500, 200]);
    expect(log.samples[1]!.timestampMs).toBe(201);
    feed(1500);
    expect([log.samples.length, log.intervalMs]).toEqual([1500, 400]);
  });

  it("thins over the whole log across pauses: every other sample of all segments, each segment kept in its group", () => {
    const log = createSampleLog();
    // Segments of 1001, 998 and then 1001 samples: the thinning at 3000 keeps the even places of the whole log.
    for (let i = 0; i < 3000; i += 1) {
      if (i === 1001 || i === 1999) log.segment += 1;
      takeSample(log, log.nextSampleAt, sample(i + 1));
    }
    expect(log.samples.map((s) => s.timestampMs)).toEqual(Array.from({ length: 1500 }, (_, i) => 2 * i + 1));
    expect(sampleSegments(log).map((g) => [g.length, g[0]!.timestampMs])).toEqual([
      [501, 1],
      [499, 1003],
      [500, 2001],
    ]);
    // The last kept sample is the one a repeat is judged against.
    takeSample(log, log.nextSampleAt, sample(2999));
    expect(log.samples.length).toBe(1500);
  });
});

describe("landscape buffer and sounds", () => {
  it.each([
    [1920, 1080, 1, 1, 1280, 720],
    [640, 480, 2, 1, 640, 480],
    [1280, 800, undefined, 1, 1152, 720],
    [0, 0, 1, 1, 1, 1],
    // a CPU rasteriser: half of that, the camera scaled alike
    [1920, 1080, 1, 0.5, 640, 360],
    [1280, 800, 1, 0.5, 576, 360],
  ])("a %dx%d canvas at ratio %s and pass scale %s renders at %dx%d", (w, h, ratio, passScale, bw, bh) => {
    const size = landscapeBufferSize(w, h, ratio, passScale);
    expect([size.width, size.height, size.scale]).toEqual([bw, bh, bw / Math.max(1, w) || 1]);
  });

  it("plays an event again only after its minimum interval", () => {
    const last = new Map<string, number>();
    const plays = [0, 0.05, 0.085, 0.1, 0.17].map((t) => claimSound("shot", t, last));
    expect(plays).toEqual([true, false, true, false, true]);
    expect([0, 0.49, 0.5].map((t) => claimSound("warning", t, last))).toEqual([true, false, true]);
  });

  it("makes the same noise pattern every time, within [-1, 1]", () => {
    const a = noiseSamples(64);
    expect([...a]).toEqual([...noiseSamples(64)]);
    expect(Math.max(...a.map(Math.abs))).toBeLessThanOrEqual(1);
    expect(noiseSamples(0)).toHaveLength(1);
  });
});
