import { describe, expect, it } from "vitest";
import { newDeepSeaRound, rescueZoneDrift, shiftDeepSea, stepDeepSea, type DeepSeaRound } from "./rules";

const round = (baseY: number, bornAt = 0, dwellMs = 0): DeepSeaRound => ({
  zone: { id: "z", baseY, y: baseY, bornAt },
  dwellMs,
  inside: false,
  nextId: 1,
});

describe("rescue zone", () => {
  it("does not move at level 1 and swings ±6 at level 3, within 14–86", () => {
    expect(rescueZoneDrift(1, 12345)).toBe(0);
    expect(rescueZoneDrift(2, 900 * (Math.PI / 2))).toBeCloseTo(3, 10);
    expect(rescueZoneDrift(3, 620 * (Math.PI / 2))).toBeCloseTo(6, 10);
    const r = stepDeepSea(round(82), 16, 3, 50, 620 * (Math.PI / 2));
    expect(r.round.zone.y).toBe(86);
  });

  it("new zones have their base within 20–80", () => {
    expect(newDeepSeaRound(0, () => 0).zone.baseY).toBe(20);
    expect(newDeepSeaRound(0, () => 0.5).zone.baseY).toBe(50);
  });
});

describe("a deep-sea frame", () => {
  it("rewards a dwell of 1300 ms inside the level-1 zone (height 22)", () => {
    let r = round(50);
    let outcome = null;
    let now = 0;
    let frames = 0;
    while (!outcome) {
      now += 100;
      frames += 1;
      const res = stepDeepSea(r, 100, 1, 60.9, now, () => 0.25);
      r = res.round;
      outcome = res.outcome;
    }
    expect(outcome).toBe("success");
    expect(frames).toBe(13);
    expect(r.zone).toMatchObject({ id: "zone2", baseY: 35, bornAt: 1300 });
  });

  it("sets the dwell back to 0 after one frame outside", () => {
    const r = round(50, 0, 1200);
    const out = stepDeepSea(r, 16, 1, 62, 2000);
    expect(out.round.dwellMs).toBe(0);
    expect(out.round.inside).toBe(false);
    const back = stepDeepSea(out.round, 100, 1, 50, 2100);
    expect(back.round.dwellMs).toBe(100);
    expect(back.progress).toBeCloseTo(100 / 1300, 10);
  });

  it("times out at 7200 ms as a miss even when just entered", () => {
    let r = round(50, 0);
    r = stepDeepSea(r, 100, 1, 50, 7100).round;
    expect(r.dwellMs).toBe(100);
    const res = stepDeepSea(r, 100, 1, 50, 7200);
    expect(res.outcome).toBe("miss");
    expect(res.round.dwellMs).toBe(0);
  });

  it("caps a long frame at 100 ms and does not count a pause", () => {
    expect(stepDeepSea(round(50), 5000, 1, 50, 5000).round.dwellMs).toBe(100);
    const paused = shiftDeepSea(round(50, 0), 3000);
    expect(stepDeepSea(paused, 16, 1, 10, 9000).outcome).toBeNull();
    expect(stepDeepSea(paused, 16, 1, 10, 10200).outcome).toBe("miss");
  });
});
