import { describe, expect, it } from "vitest";
import { altitudeVignetteOpacity, headSignalOffset, navigationCue, targetArrowPlacement, type ArrowInput } from "./hudMath";
import type { RaceNavigation } from "./guidance";

const W = 1280;
const H = 800;
const base: ArrowInput = { ndcX: 0, ndcY: 0, behind: false, turn: 0, playing: true, mapExpanded: false, width: W, height: H };

describe("targetArrowPlacement", () => {
  it.each([
    ["on screen: hidden", {}, { visible: false, left: 640, top: 400 }],
    ["off to the right", { ndcX: 0.95 }, { visible: true, left: 1228, top: 400 }],
    ["off the bottom", { ndcY: -0.9 }, { visible: true, left: 640, top: 675 }],
    ["behind, turn left", { behind: true, turn: -1 }, { visible: true, left: 52, top: 416 }],
    ["behind, turn right", { behind: true, turn: 1 }, { visible: true, left: 1228, top: 416 }],
    ["not playing", { ndcX: 2, playing: false }, { visible: false, left: 1228, top: 400 }],
    ["top-right, map collapsed", { ndcX: 0.9, ndcY: 0.9 }, { visible: true, left: 1216, top: 150 }],
    ["top-right, map expanded", { ndcX: 0.9, ndcY: 0.9, mapExpanded: true }, { visible: true, left: 1216, top: 350 }],
    ["top-left, map collapsed", { ndcX: -0.9, ndcY: 0.9 }, { visible: true, left: 64, top: 230 }],
    ["top-left, small screen", { ndcX: -0.9, ndcY: 0.9, height: 300 }, { visible: true, left: 64, top: 175 }],
  ] as const)("%s", (_name, change, expected) => {
    const placed = targetArrowPlacement({ ...base, ...change });
    expect(placed.visible).toBe(expected.visible);
    expect(placed.left).toBeCloseTo(expected.left, 6);
    expect(placed.top).toBeCloseTo(expected.top, 6);
  });

  it("points from the screen centre toward the unclamped target", () => {
    expect(targetArrowPlacement({ ...base, behind: true, turn: -1 }).angle).toBeCloseTo(Math.atan2(0.02 * H, 52 - W / 2), 9);
    expect(targetArrowPlacement({ ...base, ndcY: 1.5 }).angle).toBeCloseTo(-Math.PI / 2, 9);
  });
});

describe("altitudeVignetteOpacity", () => {
  it("is clear at level 0 and peaks at 0.72 at full level and pulse", () => {
    expect(altitudeVignetteOpacity(0, 12.3)).toBe(0);
    let peak = 0;
    for (let t = 0; t < 2; t += 0.001) peak = Math.max(peak, altitudeVignetteOpacity(1, t));
    expect(peak).toBeCloseTo(0.72, 3);
  });
  it.each([0.25, 0.5, 0.75])("stays within its pulse band at level %d", (L) => {
    const band = L * (0.42 + 0.58 * L) * 0.72;
    for (let t = 0; t < 3; t += 0.013) {
      const o = altitudeVignetteOpacity(L, t);
      expect(o).toBeGreaterThanOrEqual(0.45 * band - 1e-9);
      expect(o).toBeLessThanOrEqual(band + 1e-9);
    }
  });
});

describe("headSignalOffset", () => {
  it.each([
    [{ horizontal: 1, vertical: 1 }, 1000, 600, { x: 290, y: -144 }],
    [{ horizontal: -1, vertical: -0.5 }, 3000, 2000, { x: -360, y: 102.5 }],
  ])("%o on %d × %d", (command, w, h, expected) => expect(headSignalOffset(command, w, h)).toEqual(expected));
});

describe("navigationCue", () => {
  const nav = (change: Partial<RaceNavigation>): RaceNavigation => ({
    targetIndex: 3,
    targetNumber: 3,
    distanceMeters: 100,
    verticalDifferenceMeters: 0,
    horizontalAngleRadians: 0,
    altitudeCue: "level",
    wrongWay: false,
    missedCheckpoint: false,
    offRoute: false,
    corridorDistanceMeters: 0,
    finished: false,
    ...change,
  });
  it.each([
    [{ missedCheckpoint: true, wrongWay: true }, "跳过路段 · 返回未完成区域"],
    [{ wrongWay: true, offRoute: true }, "正在逆行 · 转回比赛方向"],
    [{ offRoute: true }, "偏离航线 · 跟随箭头返回"],
    [{ horizontalAngleRadians: 0.4 }, "准备右转"],
    [{ horizontalAngleRadians: -0.31 }, "准备左转"],
    [{ horizontalAngleRadians: 0.2 }, "沿地形前进 · 留意下一个弯道"],
  ])("%o", (change, text) => expect(navigationCue(nav(change))).toBe(text));
});
