import { afterEach, describe, expect, it } from "vitest";
import { encodeElevationGrid } from "../../../tools/media/valley/elevationGrids";
import {
  decodeElevationGrid,
  elevationGridTextLength,
  isValleyFlightElevationLoaded,
  loadValleyFlightElevation,
  sampleElevation,
  setValleyFlightElevationSource,
  type ValleyFlightElevationModule,
} from "./elevation";
import { installSyntheticElevation, syntheticGrid } from "./testing/syntheticElevation";

afterEach(() => setValleyFlightElevationSource(null));

// Stored value = 60 · row + column − 16000: every sample tells where it was read.
const rowColumn = (r: number, c: number) => r * 60 + c - 16000;
const metres = (r: number, c: number) => rowColumn(r, c) / 4;

describe("grid format", () => {
  it("round-trips signed little-endian 16-bit values through unpadded base64", () => {
    const grid = syntheticGrid((r, c) => ((r * 513 + c) % 65536) - 32768);
    const text = encodeElevationGrid(grid);
    expect(text).toHaveLength(elevationGridTextLength);
    expect(text.endsWith("=")).toBe(false);
    const decoded = decodeElevationGrid(text);
    expect(decoded.length).toBe(grid.length);
    expect(decoded.every((v, i) => v === grid[i])).toBe(true);
  });

  it("refuses a text of the wrong size", () => {
    expect(() => decodeElevationGrid("AAAA")).toThrow("地形高程网格长度无效");
  });
});

describe("sampleElevation", () => {
  it.each([
    ["centre reads row 256, column 256", 0, 0, metres(256, 256)],
    ["north-west corner", -6400, 6400, metres(0, 0)],
    ["x = +6400 uses columns 511 and 512 with weight 1 on 512", 6400, 0, metres(256, 512)],
    ["beyond the east edge is clamped", 9000, 0, metres(256, 512)],
    ["beyond the south-west corner is clamped", -7000, -7000, metres(512, 0)],
    ["half a cell east of centre", 12.5, 0, (metres(256, 256) + metres(256, 257)) / 2],
    ["a quarter cell south of centre", 0, -6.25, metres(256, 256) * 0.75 + metres(257, 256) * 0.25],
  ])("%s", (_name, x, z, expected) => {
    installSyntheticElevation({ desert: rowColumn });
    expect(sampleElevation(x, z, "desert")).toBeCloseTo(expected, 9);
  });

  it("fails for the factory terrain, which has no grid", () => {
    installSyntheticElevation({});
    expect(() => sampleElevation(0, 0, "factory" as never)).toThrow();
  });

  it("fails before the elevation data is loaded", () => {
    setValleyFlightElevationSource(() => new Promise(() => undefined));
    expect(() => sampleElevation(0, 0, "alpine")).toThrow("地形高程数据尚未载入");
  });
});

describe("loadValleyFlightElevation", () => {
  const module = (): ValleyFlightElevationModule => {
    const text = encodeElevationGrid(syntheticGrid(() => 400));
    return { alpine: text, desert: text, coastal: text };
  };

  it("loads once for concurrent callers", async () => {
    let loads = 0;
    setValleyFlightElevationSource(async () => {
      loads += 1;
      return module();
    });
    await Promise.all([loadValleyFlightElevation(), loadValleyFlightElevation()]);
    await loadValleyFlightElevation();
    expect(loads).toBe(1);
    expect(sampleElevation(100, 100, "coastal")).toBe(100);
  });

  it("forgets a failed load so that the next call tries again", async () => {
    let loads = 0;
    setValleyFlightElevationSource(async () => {
      loads += 1;
      if (loads === 1) throw new Error("offline");
      return module();
    });
    await expect(loadValleyFlightElevation()).rejects.toThrow("offline");
    expect(isValleyFlightElevationLoaded()).toBe(false);
    await loadValleyFlightElevation();
    expect(loads).toBe(2);
    expect(isValleyFlightElevationLoaded()).toBe(true);
  });

  it("rejects a module whose grids have the wrong length", async () => {
    setValleyFlightElevationSource(async () => ({ ...module(), desert: "AAAA" }));
    await expect(loadValleyFlightElevation()).rejects.toThrow("地形高程数据格式无效：desert");
  });
});
