import { afterEach, describe, expect, it } from "vitest";
import { buildDrainageCutGrid, sampleDrainageCut } from "./drainage";
import { elevationGridSize, setValleyFlightElevationSource } from "./elevation";
import { installSyntheticElevation } from "./testing/syntheticElevation";

afterEach(() => setValleyFlightElevationSource(null));

/** A grid written as rows of heights. */
const grid = (rows: number[][]) => rows.flat();

describe("buildDrainageCutGrid", () => {
  it.each([
    ["smaller than 3 × 3", [1, 2, 3, 4], 2, 25],
    ["a size that does not match", [0, 0, 0, 0, 0, 0, 0, 0], 3, 25],
    ["a zero cell size", new Array(9).fill(0), 3, 0],
    ["a negative cell size", new Array(9).fill(0), 3, -1],
  ])("refuses %s", (_name, heights, size, cell) => {
    expect(() => buildDrainageCutGrid(heights, size, cell)).toThrow("排水地形网格无效");
  });

  it.each([
    // centre 10; the two lowest orthogonal neighbours tie: the first in row-then-column order wins
    ["first of equal slopes", [[9, 0, 9], [9, 10, 9], [9, 0, 9]], 1],
    // the diagonal is lower, but its slope 14/√2 < 10
    ["steepest, not lowest", [[-4, 9, 9], [0, 10, 9], [9, 9, 9]], 3],
    ["a pit keeps none", [[9, 9, 9], [9, 0, 9], [9, 9, 9]], -1],
    ["a flat cell keeps none", [[5, 5, 5], [5, 5, 5], [5, 5, 5]], -1],
  ])("receiver of the centre: %s", (_name, rows, receiver) => {
    const result = buildDrainageCutGrid(grid(rows), 3, 10);
    expect(result.receivers[4]).toBe(receiver);
    for (const border of [0, 1, 2, 3, 5, 6, 7, 8]) expect(result.receivers[border]).toBe(-1);
  });

  it("accumulates upstream areas down a ramp into the border", () => {
    const ramp = Array.from({ length: 5 }, (_, r) => Array.from({ length: 5 }, () => 10 - r));
    const { receivers, areas } = buildDrainageCutGrid(grid(ramp), 5, 10);
    expect(receivers[1 * 5 + 2]).toBe(2 * 5 + 2);
    expect(Array.from(areas.slice(1 * 5 + 1, 1 * 5 + 4))).toEqual([1, 1, 1]);
    expect(Array.from(areas.slice(2 * 5 + 1, 2 * 5 + 4))).toEqual([2, 2, 2]);
    expect(Array.from(areas.slice(3 * 5 + 1, 3 * 5 + 4))).toEqual([3, 3, 3]);
    expect(Array.from(areas.slice(4 * 5, 4 * 5 + 5))).toEqual([1, 4, 4, 4, 1]);
  });

  it("cuts a funnel's sink and blurs it over its neighbours with weights 4, 2 and 1", () => {
    // the eight ring cells drain into the pit at the centre: area 9, slope 0
    const funnel = grid([
      [5, 5, 5, 5, 5],
      [5, 1, 1, 1, 5],
      [5, 1, 0, 1, 5],
      [5, 1, 1, 1, 5],
      [5, 5, 5, 5, 5],
    ]);
    const { areas, cut } = buildDrainageCutGrid(funnel, 5, 25);
    expect(areas[12]).toBe(9);
    const raw = (Math.log2(9) - 1.5) * 6.5 * 0.28;
    expect(cut[12]).toBeCloseTo(raw * 0.62 + ((raw * 4) / 16) * 0.38, 12);
    expect(cut[11]).toBeCloseTo(((raw * 2) / 16) * 0.38, 12);
    expect(cut[6]).toBeCloseTo((raw / 16) * 0.38, 12);
    expect(cut[0]).toBe(0);
  });
});

describe("sampleDrainageCut", () => {
  it("samples the cut of the alpine grid (scaled by 0.32, 25 m cells) bilinearly", () => {
    // a cone around the centre drains into one gully line
    const cone = (r: number, c: number) => Math.round(Math.hypot(r - 256, (c - 256) * 0.5) * 40);
    installSyntheticElevation({ alpine: cone });
    const n = elevationGridSize;
    const heights = new Float64Array(n * n);
    for (let r = 0; r < n; r += 1) for (let c = 0; c < n; c += 1) heights[r * n + c] = (cone(r, c) / 4) * 0.32;
    const { cut } = buildDrainageCutGrid(heights, n, 25);
    const at = (r: number, c: number) => cut[r * n + c]!;
    expect(sampleDrainageCut(0, 0)).toBeCloseTo(at(256, 256), 9);
    expect(sampleDrainageCut(-6400, 6400)).toBeCloseTo(at(0, 0), 9);
    expect(sampleDrainageCut(12.5, 0)).toBeCloseTo((at(256, 256) + at(256, 257)) / 2, 9);
    expect(sampleDrainageCut(25 * 40, -25 * 10)).toBeCloseTo(at(266, 296), 9);
  });
});
