import { describe, expect, it } from "vitest";
import {
  alpineSkiCenterline,
  alpineSkiCheckpoints,
  alpineSkiCoins,
  alpineSkiGates,
  alpineSkiHeadingAt,
  alpineSkiPitchAt,
  alpineSkiSectionAt,
  alpineSkiSectionHud,
  alpineSkiSlopeAt,
  alpineSkiSurfaceHeight,
  alpineSkiTerrainLift,
  alpineSkiWidthAt,
  alpineSkiWorldPoint,
} from "./course";

describe("course sections and width", () => {
  it.each([
    [-5, "finale"],
    [0, "warmup"],
    [169.9, "warmup"],
    [350, "bridge-main"],
    [700, "bridge-second"],
    [1259.9, "finale"],
    [1260, "finale"],
  ])("progress %s lies in %s", (p, id) => {
    expect(alpineSkiSectionAt(p).id).toBe(id);
  });

  it.each([
    [350, 16.3],
    [330, 23],
    [370, 9.6],
    [100, 27],
    [170, 25],
    [1100, 22],
  ])("width at %s is %s", (p, w) => {
    expect(alpineSkiWidthAt(p)).toBeCloseTo(w, 6);
  });
});

describe("centreline, heading and pitch", () => {
  it("runs straight along x = 0 for the first 110 m and then swings", () => {
    for (let p = -10; p <= 110; p += 5) expect(alpineSkiCenterline(p) === 0).toBe(true);
    expect(alpineSkiHeadingAt(50)).toBe(0);
    expect(Math.abs(alpineSkiCenterline(400))).toBeGreaterThan(1);
    expect(Math.abs(alpineSkiHeadingAt(200))).toBeGreaterThan(0.01);
  });

  it("descends along the whole course", () => {
    for (let p = 0; p <= 1260; p += 30) {
      expect(alpineSkiPitchAt(p)).toBeGreaterThan(0);
      expect(alpineSkiSlopeAt(p)).toBeGreaterThan(0.05);
    }
    const start = alpineSkiWorldPoint(0, 0);
    const end = alpineSkiWorldPoint(1260, 0);
    expect(start.z).toBe(170);
    expect(end.z).toBe(-1090);
    expect(start.y - end.y).toBeCloseTo(0.087 * 1260 + (0.54 * Math.sin(0) + 0.14 * Math.sin(0)) - (0.54 * Math.sin(1260 / 104) + 0.14 * Math.sin(1260 / 39)) + 0.18 * Math.sin(0) - 0.18 * Math.sin(0.02 * 1260), 6);
  });
});

describe("snow height", () => {
  const base = (p: number) => 52 - 0.087 * p + 0.54 * Math.sin(p / 104) + 0.14 * Math.sin(p / 39);

  it("drops 3.8 m and more beside a platform", () => {
    const p = 430;
    const c = alpineSkiCenterline(p);
    expect(alpineSkiSurfaceHeight(c + 6, p)).toBeCloseTo(base(p) - 3.8 - 0.22 * 0.432, 6);
    expect(alpineSkiSurfaceHeight(c - 40, p)).toBeCloseTo(base(p) - 3.8 - 4.8, 6);
    expect(alpineSkiSurfaceHeight(c + 2, p)).toBeCloseTo(base(p), 6);
  });

  it("raises the banks of an open section only beyond 0.58 of the width", () => {
    const p = 260;
    const c = alpineSkiCenterline(p);
    const ripple = (d: number) => 0.18 * Math.sin(0.15 * d + 0.02 * p);
    expect(alpineSkiSurfaceHeight(c + 13.3, p)).toBeCloseTo(base(p) + ripple(13.3), 6);
    expect(alpineSkiSurfaceHeight(c + 20, p)).toBeCloseTo(base(p) + ripple(20) + 0.0022 * (20 - 13.34) ** 2, 6);
  });
});

describe("markers", () => {
  it("has 22 gates, 53 coins and 4 checkpoints in course order", () => {
    expect(alpineSkiGates.map((g) => g.id).slice(0, 2)).toEqual(["gate-01", "gate-02"]);
    expect(alpineSkiGates).toHaveLength(22);
    expect(alpineSkiGates[21]).toEqual({ id: "gate-22", progress: 1215, lateral: 4.8 });
    expect(alpineSkiCoins).toHaveLength(53);
    expect(alpineSkiCoins[0]).toEqual({ id: "coin-1-1", progress: 45, lateral: 0 });
    const last = alpineSkiCoins[52]!;
    expect(last.id).toBe("coin-8-8");
    expect(last.progress).toBe(1044 + 7 * 24);
    expect(last.lateral).toBeCloseTo(Math.sin(7 * 1.18 + 0.2) * 6.8, 9);
    expect(alpineSkiCheckpoints.map((c) => c.progress)).toEqual([335, 680, 948, 1100]);
  });

  it.each([
    ["the top of a kicker's ramp", 226, 5.2, 0.62],
    ["half way up a kicker", 226 + 1.15, 5.2, 0.31],
    ["the crest of a roller", 526, 5.4, 0.42],
    ["beside a kicker", 226, 5.2 + 1.7, 0],
    ["a rail", 674, -6.2, 0],
    ["open snow", 400, 0, 0],
  ])("lifts the skier on %s", (_name, p, l, lift) => {
    expect(alpineSkiTerrainLift(p, l)).toBeCloseTo(lift, 6);
  });
});

describe("section HUD", () => {
  it.each([
    [300, { label: "连续回转", hint: "提前看下一个旗门，连续左右换刃", next: "50 m 后 · 云脊长台" }],
    [100, { label: "缓坡热身", hint: "小幅转向熟悉雪板，抬头可以减速" }],
    [1300, { label: "终点回转", hint: "最后一组旗门，通过后滑向终点" }],
    [Number.NaN, { label: "缓坡热身", hint: "小幅转向熟悉雪板，抬头可以减速" }],
    [-20, { label: "缓坡热身", hint: "小幅转向熟悉雪板，抬头可以减速" }],
    [1000, { label: "冰壁窄台", hint: "收小转向幅度，沿平台中间通过", next: "25 m 后 · 终点回转" }],
  ])("at %s", (p, hud) => {
    expect(alpineSkiSectionHud(p)).toEqual(hud);
  });
});
