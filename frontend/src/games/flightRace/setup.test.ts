import { beforeAll, describe, expect, it } from "vitest";
import { useGeneratedElevation } from "../world/testing/generatedElevation";
import { routeLength } from "../world/index";
import {
  graphicsPixelRatio,
  graphicsPresetStorageKey,
  minimapPoint,
  minimapRoute,
  mirrorTargetSize,
  percentText,
  rangeFromPointer,
  readGraphicsPreset,
  saveGraphicsPreset,
  startReadinessText,
  validateFlightSetup,
} from "./setup";

beforeAll(async () => {
  await useGeneratedElevation();
});

describe("validateFlightSetup", () => {
  it.each([
    ["nothing", undefined, { flightMode: "race", terrain: "alpine", aircraft: "twinProp", rangePercent: 75 }],
    ["a full replay", { flightMode: "free", terrain: "factory", aircraft: "fighter", rangePercent: 60 }, { flightMode: "free", terrain: "factory", aircraft: "fighter", rangePercent: 60 }],
    ["unknown ids and mode", { flightMode: "arcade", terrain: "moon", aircraft: "rocket", rangePercent: 80 }, { flightMode: "race", terrain: "alpine", aircraft: "twinProp", rangePercent: 80 }],
    ["a record without motionRange", { flightMode: "race", terrain: "desert", aircraft: "seaplane", rangePercent: undefined }, { flightMode: "race", terrain: "desert", aircraft: "seaplane", rangePercent: 75 }],
    ["a range off the steps", { rangePercent: 72.4 }, { flightMode: "race", terrain: "alpine", aircraft: "twinProp", rangePercent: 70 }],
    ["a range too large", { rangePercent: 140 }, { flightMode: "race", terrain: "alpine", aircraft: "twinProp", rangePercent: 90 }],
    ["a range too small", { rangePercent: -3 }, { flightMode: "race", terrain: "alpine", aircraft: "twinProp", rangePercent: 55 }],
    ["a NaN range", { rangePercent: NaN }, { flightMode: "race", terrain: "alpine", aircraft: "twinProp", rangePercent: 75 }],
    ["a range as text", { rangePercent: "80" }, { flightMode: "race", terrain: "alpine", aircraft: "twinProp", rangePercent: 75 }],
    ["an inherited key", Object.create({ terrain: "coastal" }) as object, { flightMode: "race", terrain: "coastal", aircraft: "twinProp", rangePercent: 75 }],
  ])("%s", (_name, raw, expected) => expect(validateFlightSetup(raw)).toEqual(expected));
});

describe("graphics presets", () => {
  it.each([
    ["smooth", 1920, 1080, 1, 8192, 1, 1024],
    ["balanced", 1920, 1080, 1, 8192, 1.25, 2048],
    ["detailed", 1920, 1080, 1, 8192, 1.75, 4096],
    ["smooth", 2560, 1440, 2, 8192, 1, 1024],
    ["detailed", 2560, 1440, 2, 8192, 2, 4096],
    ["detailed", 7680, 4320, 2, 4096, 4096 / 7680, 4096],
    ["detailed", 3840, 2160, 2, 8192, Math.sqrt(14745600 / (3840 * 2160)), 4096],
    ["detailed", 6000, 100, 2, 4096, 4096 / 6000, 4096],
    ["balanced", NaN, 0, Infinity, NaN, 1.25, 2048],
  ] as const)("%s at %d × %d, ratio %d, texture limit %d", (preset, w, h, dpr, limit, ratio, shadow) => {
    const r = graphicsPixelRatio(preset, w, h, dpr, limit);
    expect(r.pixelRatio).toBeCloseTo(ratio, 3);
    expect(r.shadowSize).toBe(shadow);
  });

  it("balanced at 2560 × 1440 and ratio 2 is capped by the pixel budget near 1.299", () => {
    expect(graphicsPixelRatio("balanced", 2560, 1440, 2).pixelRatio).toBeCloseTo(1.299, 3);
  });

  it("mirror targets follow the shadow size within 256–1024", () => {
    expect([1024, 2048, 4096, 8192, 512].map(mirrorTargetSize)).toEqual([256, 512, 1024, 1024, 256]);
  });

  it.each([
    ["a stored id", { getItem: () => "detailed" }, "detailed"],
    ["another value", { getItem: () => "ultra" }, "balanced"],
    ["nothing stored", { getItem: () => null }, "balanced"],
    ["a storage error", { getItem: () => { throw new Error("denied"); } }, "balanced"],
  ])("reads %s", (_name, storage, expected) => {
    expect(readGraphicsPreset({ ...storage, setItem: () => undefined } as unknown as Storage)).toBe(expected);
    expect(readGraphicsPreset(null)).toBe("balanced");
  });

  it("stores the id under its key and ignores a refused write", () => {
    const writes: [string, string][] = [];
    saveGraphicsPreset({ getItem: () => null, setItem: (k: string, v: string) => void writes.push([k, v]) }, "smooth");
    expect(writes).toEqual([[graphicsPresetStorageKey, "smooth"]]);
    expect(() => saveGraphicsPreset({ getItem: () => null, setItem: () => { throw new Error("full"); } }, "smooth")).not.toThrow();
  });
});

describe("route map", () => {
  it.each(["alpine", "desert", "coastal", "factory"] as const)("%s: the route fills 166 of the 200 units and closes", (terrain) => {
    const route = minimapRoute(terrain);
    expect(route).toHaveLength(161);
    expect(route[160]!.x).toBeCloseTo(route[0]!.x, 6);
    const xs = route.map((p) => p.x);
    const ys = route.map((p) => p.y);
    const span = Math.max(Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys));
    expect(span).toBeGreaterThan(160);
    expect(span).toBeLessThanOrEqual(166.5);
    for (const p of route) {
      expect(p.x).toBeGreaterThanOrEqual(16);
      expect(p.x).toBeLessThanOrEqual(184);
    }
  });

  it("puts the world's −z toward the top", () => {
    expect(minimapPoint({ x: 0, z: -100 }, "alpine").y).toBeLessThan(minimapPoint({ x: 0, z: 100 }, "alpine").y);
  });
});

describe("setup card texts", () => {
  it.each([
    [0, 55],
    [200, 90],
    [100, 75],
    [-50, 55],
    [57, 65],
  ])("a press at %d px of 200 gives %d", (x, value) => expect(rangeFromPointer(x, 0, 200)).toBe(value));

  it("percentText rounds against the maximum", () => {
    expect([percentText(66, 112), percentText(0.74, 1), percentText(112, 112)]).toEqual(["59%", "74%", "100%"]);
  });

  const base = { startPending: false, streamReady: true, calibrated: true, modelReady: true, mode: "free" as const, terrain: "alpine" as const, aircraft: "twinProp" as const };
  it.each([
    [{ startPending: true }, "场景载入完成后进行 3 秒发令倒计时"],
    [{ streamReady: false }, "等待输入连接"],
    [{ calibrated: false }, "请先校准中立位，再开始飞行"],
    [{ modelReady: false }, "正在载入所选飞机"],
    [{}, "已就绪"],
  ])("free mode: %o", (change, text) => expect(startReadinessText({ ...base, ...change })).toBe(text));

  it("a race adds the time estimate from the route length and the aircraft speed", () => {
    const minutes = Math.ceil((3 * routeLength("desert")) / 66 / 60);
    expect(startReadinessText({ ...base, mode: "race", terrain: "desert" })).toBe(`已就绪 · 预计 ${minutes} 分钟 · 计入每次碰撞 3 秒罚时`);
  });
});
