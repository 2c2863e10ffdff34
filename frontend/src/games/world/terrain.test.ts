import { afterEach, describe, expect, it } from "vitest";
import { sampleDrainageCut } from "./drainage";
import { setValleyFlightElevationSource } from "./elevation";
import { buildRouteTable, nearestRoutePoint } from "./route";
import { smoothstep, valueNoise2 } from "./scalar";
import { alpineGullyCut, baseTerrainHeight, routeFloorHeight, strataDetailCut, terrainHeightAt } from "./terrain";
import { installFlatElevation, installSyntheticElevation } from "./testing/syntheticElevation";
import type { FlightTerrainId } from "./terrains";

afterEach(() => setValleyFlightElevationSource(null));

/** A point `lateral` metres to the left of the start of route segment k. */
function beside(terrain: FlightTerrainId, k: number, lateral: number) {
  const s = buildRouteTable(terrain).segments[k]!;
  const length = Math.sqrt(s.lengthSquared);
  return { x: s.x - (s.dz / length) * lateral, z: s.z + (s.dx / length) * lateral, progress: s.progress };
}

describe("routeFloorHeight", () => {
  it.each([
    ["alpine", 0, 165 + 26 * Math.sin(0.2)],
    ["alpine", 0.25, 165 + 26 * Math.sin(Math.PI + 0.2) + 11 * Math.sin(1.5 * Math.PI)],
    ["desert", 0, 123 + 18 * Math.sin(-0.3)],
    ["coastal", 0.125, 13 + 9 * Math.sin(Math.PI / 2 - 0.4)],
    ["factory", 0.5, 10 + 2 * Math.sin(4 * Math.PI + 0.8)],
  ] as const)("%s at %s", (terrain, p, expected) => {
    expect(routeFloorHeight(p, terrain)).toBeCloseTo(expected, 12);
  });
});

describe("baseTerrainHeight", () => {
  it.each([
    ["alpine", { alpine: 1000 }, 35 + 370 * 0.32],
    ["alpine below 630 m", { alpine: 600 }, 35],
    ["desert", { desert: 1500 }, 18 + 270 * 0.52],
    ["coastal land", { coastal: 100 }, 63],
    ["coastal shelf at 4 m", { coastal: 4 }, 2.6 - 2 - 8],
    ["coastal sea floor", { coastal: -10 }, -6.5 - 2 - 16],
  ] as const)("%s", (name, grids, expected) => {
    installFlatElevation(grids);
    expect(baseTerrainHeight(4000, 4000, name.split(" ")[0] as FlightTerrainId)).toBeCloseTo(expected, 9);
  });

  it("shapes the factory basin: about 10 m at the centre, mountains outside the ring except in the notches", () => {
    installFlatElevation({ alpine: 1780 });
    expect(baseTerrainHeight(0, 0, "factory")).toBeCloseTo(8 + 1.2, 12);
    const relief = 130 + 1000 * 0.38;
    // far outside the ring (weight 1), away from the notches (θ = π/2 − 0.6 off)
    const far = baseTerrainHeight(0, 3900, "factory");
    const u = 8 + 1.8 * Math.sin(0.0017 * 3900) + 1.2 * Math.cos(0.0032 * 3900);
    const m = 1 - 0.65 * Math.abs(Math.cos(Math.PI / 2 - 0.6)) ** 14;
    expect(far).toBeCloseTo(u + m * relief, 6);
    // in the notch at θ = 0.6 the mountains keep 35 % of their relief
    const notch = baseTerrainHeight(4200 * Math.cos(0.6), 4200 * Math.sin(0.6), "factory");
    expect(notch - 8).toBeLessThan(0.36 * relief + 3);
  });
});

describe("terrainHeightAt", () => {
  it.each([
    // base 153.4: above the floor on part of the lap, below it elsewhere
    ["alpine", { alpine: 1000 }, 153.4, (h: number, f: number) => Math.min(h, f)],
    ["coastal", { coastal: 100 }, 63, (h: number, f: number) => Math.min(h, f)],
    ["coastal over the sea", { coastal: -10 }, -24.5, (h: number, f: number) => Math.min(h, f)],
    ["desert", { desert: 1500 }, 158.4, (_h: number, f: number) => f],
  ] as const)("within 95 m of the centre line (%s) carves to the floor", (name, grids, h, expected) => {
    installFlatElevation(grids);
    const terrain = name.split(" ")[0] as FlightTerrainId;
    for (const k of [0, 60, 130, 260, 400]) {
      for (const lateral of [0, 40, -80]) {
        const p = beside(terrain, k, lateral);
        if (terrain === "alpine" && Math.abs(p.x - 420 * Math.sin(0.00165 * p.z + 0.2) - 65 * Math.sin(0.004 * p.z)) < 200) continue;
        const near = nearestRoutePoint(p.x, p.z, terrain);
        expect(terrainHeightAt(p.x, p.z, terrain)).toBeCloseTo(expected(h, routeFloorHeight(near.progress, terrain)), 9);
      }
    }
  });

  it("on factory equals the floor within 95 m of the centre line", () => {
    installFlatElevation({ alpine: 1000 });
    for (const k of [10, 200, 333]) {
      const p = beside("factory", k, 30);
      expect(terrainHeightAt(p.x, p.z, "factory")).toBeCloseTo(routeFloorHeight(nearestRoutePoint(p.x, p.z, "factory").progress, "factory"), 9);
    }
  });

  it("blends toward the floor between 95 m and the carving width, with no gully or strata at exactly 110 m", () => {
    installFlatElevation({ desert: 1500 });
    const p = beside("desert", 100, 110);
    const near = nearestRoutePoint(p.x, p.z, "desert");
    expect(near.distance).toBeCloseTo(110, 6);
    expect(strataDetailCut(p.x, p.z, 158.4, 110, "desert")).toBe(0);
    const wide = 320 + 65 * valueNoise2(0.0041 * p.x + 38, 0.0037 * p.z - 12);
    const s = 1 - smoothstep(95, wide, near.distance);
    const floor = routeFloorHeight(near.progress, "desert");
    expect(terrainHeightAt(p.x, p.z, "desert")).toBeCloseTo(158.4 + (floor - 158.4) * s, 9);
  });

  it.each([
    ["at 110 m", 110, 100, 0],
    ["on low ground", 200, 30, 0],
    ["at 380 m", 380, 100, 0],
  ])("has no strata %s", (_name, distance, height, expected) => {
    expect(strataDetailCut(500, 500, height, distance, "alpine")).toBe(expected);
  });

  it("cuts strata on the valley sides between 110 and 380 m", () => {
    expect(strataDetailCut(500, 500, 300, 220, "alpine")).toBeGreaterThan(0);
  });

  it("lowers the alpine ground into the river valley, never raises it", () => {
    installFlatElevation({ alpine: 4000 });
    // far from the route (no route cell), on the river's centre line
    const z = -3600;
    const xr = 420 * Math.sin(0.00165 * z + 0.2) + 65 * Math.sin(0.004 * z);
    expect(buildRouteTable("alpine").cells.has(`${Math.floor(xr / 240)}:${Math.floor(z / 240)}`)).toBe(false);
    expect(terrainHeightAt(xr, z, "alpine")).toBeCloseTo(9 + (z + 3200) * 0.0025, 9);
    expect(terrainHeightAt(xr + 500, z, "alpine")).toBeCloseTo(35 + 3370 * 0.32, 9);
  });

  it("outside the flight square uses the base height, the river and the full gully depth", () => {
    const cone = (r: number, c: number) => 8000 + Math.round(Math.hypot(r - 60, c - 60) * 30);
    installSyntheticElevation({ alpine: cone });
    const [x, z] = [-5200, 5100];
    const h = baseTerrainHeight(x, z, "alpine");
    const gully = sampleDrainageCut(x, z) * smoothstep(55, 160, h);
    expect(gully).toBeGreaterThan(1);
    expect(alpineGullyCut(x, z, h, Infinity)).toBeCloseTo(gully, 12);
    expect(terrainHeightAt(x, z, "alpine")).toBeCloseTo(h - gully, 9);
  });
});
