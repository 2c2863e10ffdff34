import { beforeAll, describe, expect, it } from "vitest";
import { naturalCaveFrame, routeHeadingAt, routeLength } from "../world/index";
import { installFlatElevation } from "../world/testing/syntheticElevation";
import { analyseCourse, coursePassages, gateNumber, raceNavigation, readAheadCue } from "./guidance";
import type { RaceGate } from "./rules";

beforeAll(() => installFlatElevation({ alpine: 1500, desert: 1500, coastal: 100 }));

// A straight synthetic course along −z: 24 gates 100 m apart at 100 m height.
const gates: RaceGate[] = Array.from({ length: 24 }, (_, i) => ({ id: i + 1, progress: i / 24, radius: i < 3 ? 22 : 18, x: 0, y: 100, z: -100 * i }));
const line = (q: number) => ({ x: 0, y: 100, z: -2400 * (((q % 1) + 1) % 1) });
const navigate = (position: { x: number; y: number; z: number }, heading: number, passed: number, withRoute = true) =>
  raceNavigation({ position, heading, checkpoints: gates, passedCheckpoints: passed, headingAtCheckpoint: () => 0, ...(withRoute ? { routePointAt: line } : {}) })!;

describe("raceNavigation", () => {
  it("aims 0.3 of a gate interval ahead on the path, never past the target", () => {
    const nav = navigate({ x: 0, y: 90, z: -150 }, 0, 1);
    expect(nav.targetIndex).toBe(2);
    expect(nav.targetNumber).toBe(2);
    expect(nav.distanceMeters).toBeCloseTo(Math.hypot(10, 30), 9);
    expect(nav.verticalDifferenceMeters).toBeCloseTo(10, 9);
    expect(nav.altitudeCue).toBe("climb");
    expect(nav.horizontalAngleRadians).toBeCloseTo(0, 9);
    expect(navigate({ x: 0, y: 100, z: -190 }, 0, 1).distanceMeters).toBeCloseTo(10, 9);
  });

  it("aims at the gate itself without the route, and reads bearings to the right as positive", () => {
    const nav = navigate({ x: -100, y: 104, z: -200 }, 0, 1, false);
    expect(nav.distanceMeters).toBeCloseTo(Math.hypot(100, 4), 9);
    expect(nav.horizontalAngleRadians).toBeCloseTo(Math.PI / 2, 9);
    expect(nav.altitudeCue).toBe("level");
  });

  it("in the target gate's plane, the right way, is neither wrong-way nor past the gate", () => {
    const nav = navigate({ x: 0, y: 100, z: -200 }, 0, 1);
    expect([nav.wrongWay, nav.missedCheckpoint, nav.offRoute]).toEqual([false, false, false]);
  });

  it("100 m past the target's plane and 200 m to its side is missed-gate and off-route", () => {
    const nav = navigate({ x: 200, y: 100, z: -300 }, 0, 1);
    expect(nav.missedCheckpoint).toBe(true);
    expect(nav.offRoute).toBe(true);
    expect(nav.corridorDistanceMeters).toBeCloseTo(Math.hypot(200, 100), 6);
  });

  it.each([
    ["4.5 m past an 18 m gate", 18, 4.5, false],
    ["4.6 m past an 18 m gate", 18, 4.6, true],
    ["5.6 m past a 22 m gate", 22, 5.6, true],
  ])("missed gate %s", (_name, radius, beyond, missed) => {
    const custom = gates.map((g) => ({ ...g, radius }));
    const nav = raceNavigation({ position: { x: 0, y: 100, z: -500 - beyond }, heading: 0, checkpoints: custom, passedCheckpoints: 4, headingAtCheckpoint: () => 0 })!;
    expect(nav.missedCheckpoint).toBe(missed);
  });

  it("flags a racer flying back along the course as wrong-way", () => {
    expect(navigate({ x: 0, y: 100, z: -150 }, Math.PI, 1).wrongWay).toBe(true);
    expect(navigate({ x: 0, y: 100, z: -150 }, 1.8, 1).wrongWay).toBe(false);
  });

  it("after the 72nd gate reports finished with every warning off", () => {
    const nav = navigate({ x: 500, y: 100, z: 300 }, Math.PI, 72);
    expect(nav.finished).toBe(true);
    expect([nav.wrongWay, nav.missedCheckpoint, nav.offRoute]).toEqual([false, false, false]);
    expect(nav.targetNumber).toBe(1);
  });

  it("has nothing to say without gates; gate index 0 shows as 24", () => {
    expect(raceNavigation({ position: { x: 0, y: 0, z: 0 }, heading: 0, checkpoints: [], passedCheckpoints: 0 })).toBe(null);
    expect(navigate({ x: 0, y: 100, z: -2350 }, 0, 23).targetNumber).toBe(24);
    expect(gateNumber(0)).toBe(24);
  });
});

describe("coursePassages", () => {
  it("lists the halls on factory and the natural cave elsewhere", () => {
    expect(coursePassages("factory").map((p) => [p.progress, p.length, p.label])).toEqual([
      [0.118, 390, "汽轮机大厅"],
      [0.87, 220, "机器大厅"],
    ]);
    expect(coursePassages("desert")).toEqual([{ progress: 0.61, length: 230, label: "岩壁通道", instruction: "进洞前对正入口" }]);
    expect(coursePassages("coastal")[0]!.label).toBe("海蚀洞");
    expect(coursePassages("alpine")[0]!.progress).toBe(naturalCaveFrame("alpine").progress);
  });
});

describe("readAheadCue", () => {
  it("inside the cave reads '穿越中 · 对准出口', now", () => {
    const cue = readAheadCue(2.29, "alpine", "jetliner")!;
    expect(cue.label.startsWith("穿越中 · 对准出口")).toBe(true);
    expect(cue.secondsAhead).toBe(0);
    expect(cue.kind).toBe("passage");
  });

  it("announces the cave ahead with the seconds to its entrance", () => {
    const L = routeLength("desert");
    const cue = readAheadCue(0.61 - (115 + 300) / L, "desert", "twinProp")!;
    expect(cue.label.startsWith("进洞前对正入口")).toBe(true);
    expect(cue.secondsAhead).toBe(Math.round(300 / 66));
  });

  it("names turns, linked opposite turns and climbs, and is null on a quiet stretch", () => {
    const kinds = new Set<string>();
    let quiet = 0;
    for (let p = 0; p < 1; p += 0.002) {
      const cue = readAheadCue(p, "coastal", "helicopter");
      if (!cue) {
        quiet += 1;
        continue;
      }
      kinds.add(cue.kind);
      if (cue.kind === "linked-turns") expect(cue.label).toMatch(/^(右弯 → 左弯|左弯 → 右弯)/);
      if (cue.kind === "turn") expect(cue.label).toMatch(/^(右弯|左弯)( · 航线(爬升|下降))?$/);
      if (cue.kind === "altitude") expect(["航线爬升", "航线下降"]).toContain(cue.label);
      expect(cue.secondsAhead).toBeGreaterThanOrEqual(0);
    }
    expect([...kinds].sort()).toEqual(["altitude", "linked-turns", "passage", "turn"]);
    expect(quiet).toBeGreaterThan(0);
  });

  it("reads a right turn where the route's heading grows", () => {
    for (let p = 0; p < 1; p += 0.005) {
      const cue = readAheadCue(p, "alpine", "fighter");
      if (cue?.kind !== "turn" || cue.secondsAhead !== 0) continue;
      const L = routeLength("alpine");
      const grows = Math.sin(routeHeadingAt(p + 112 / L, "alpine") - routeHeadingAt(p, "alpine")) > 0;
      expect(cue.label.startsWith(grows ? "右弯" : "左弯")).toBe(true);
    }
  });
});

describe("analyseCourse", () => {
  it.each(["alpine", "desert", "coastal", "factory"] as const)("briefs the %s course once, with three highlights in course order", (terrain) => {
    const analysis = analyseCourse(terrain);
    expect(analyseCourse(terrain)).toBe(analysis);
    expect(analysis.lengthKm).toBeCloseTo(routeLength(terrain) / 1000, 9);
    expect(analysis.reasons[0]).toBe(`每圈 ${(routeLength(terrain) / 1000).toFixed(1)} km`);
    expect(analysis.reasons[1]).toMatch(/^\d 段含反向弯$/);
    expect(analysis.reasons[2]).toMatch(/^累计爬升 \d+ m$/);
    expect(analysis.highlights).toHaveLength(3);
    const progresses = analysis.highlights.map((h) => h.progress);
    expect([...progresses].sort((a, b) => a - b)).toEqual(progresses);
    if (terrain === "factory") expect(analysis.level).toBe("穿楼对线");
    else expect(["连续弯道", "转向与高度"]).toContain(analysis.level);
  });

  it("puts the passage's sector among the highlights with its label and length", () => {
    const cave = analyseCourse("alpine").highlights.find((h) => h.label === "山体洞口");
    expect(cave).toEqual({ sector: 2, progress: 0.29, label: "山体洞口", detail: "230 m 通道 · 提前对线" });
  });
});
