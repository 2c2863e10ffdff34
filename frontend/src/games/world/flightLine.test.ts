import { afterEach, describe, expect, it } from "vitest";
import { setValleyFlightElevationSource } from "./elevation";
import { naturalCaveFrame, routeCheckpoints, routeHeadingAt, routePointAt, terrainLandmarks } from "./flightLine";
import { buildRouteTable, routeParameterAt, sampleRouteSpline } from "./route";
import { valleyHash } from "./scalar";
import { routeFloorHeight, terrainHeightAt } from "./terrain";
import { installFlatElevation, installSyntheticElevation } from "./testing/syntheticElevation";
import type { FlightTerrainId } from "./terrains";

afterEach(() => setValleyFlightElevationSource(null));

const gridTerrains = ["alpine", "desert", "coastal"] as const;
const clearance = { alpine: 94, desert: 84, coastal: 92 } as const;
const progresses = [0, 0.07, 0.29, 0.5, 0.613, 0.99];

const ridges = () =>
  installSyntheticElevation({
    alpine: (r, c) => 4000 + ((r * 37 + c * 11) % 9000),
    desert: (r, c) => 5000 + ((r * 5 + c * 29) % 4000),
    coastal: (r, c) => -60 + ((r * 13 + c * 7) % 2800),
  });

describe("routePointAt", () => {
  it.each(gridTerrains)("on %s follows the floor function exactly, whatever the grids", (terrain) => {
    const lines = [() => installFlatElevation({ alpine: 700, desert: 1300, coastal: -5 }), ridges].map((install) => {
      install();
      return progresses.map((p) => routePointAt(p, terrain));
    });
    expect(lines[0]).toEqual(lines[1]);
    const table = buildRouteTable(terrain);
    progresses.forEach((p, i) => {
      const { x, z } = sampleRouteSpline(routeParameterAt(p, table), terrain);
      const undulation = 34 * Math.sin(12 * Math.PI * p) + 14 * Math.sin(20 * Math.PI * p);
      expect(lines[0]![i]).toEqual({ x, y: routeFloorHeight(p, terrain) + clearance[terrain] + undulation, z });
    });
  });

  it("starts the alpine lap at the spline's start, 94 m above the floor", () => {
    ridges();
    const start = routePointAt(0, "alpine");
    expect(start.x).toBeCloseTo((860 + 4 * 1750 + 1500) / 6, 9);
    expect(start.z).toBeCloseTo((1510 + 4 * 1150 + 780) / 6, 9);
    expect(start.y).toBeCloseTo(165 + 26 * Math.sin(0.2) + 94, 9);
  });

  it("wraps progress: 1.25 and −0.75 are 0.25", () => {
    ridges();
    expect(routePointAt(1.25, "coastal")).toEqual(routePointAt(0.25, "coastal"));
    expect(routePointAt(-0.75, "coastal")).toEqual(routePointAt(0.25, "coastal"));
  });

  it("on factory follows the carved ground plus 82 m and its own undulation", () => {
    installFlatElevation({ alpine: 1500 });
    for (const p of progresses) {
      const point = routePointAt(p, "factory");
      const undulation = 22 * Math.sin(8 * Math.PI * p) + 10 * Math.sin(20 * Math.PI * p);
      expect(point.y).toBeCloseTo(terrainHeightAt(point.x, point.z, "factory") + 82 + undulation, 9);
    }
  });
});

describe("routeHeadingAt", () => {
  it("points along the centre line: 0 toward −z, growing toward +x", () => {
    const table = buildRouteTable("desert");
    for (const k of [0, 77, 300, 511]) {
      const s = table.segments[k]!;
      const heading = routeHeadingAt(s.progress + 0.5 / 512, "desert");
      const forward = [Math.sin(heading), -Math.cos(heading)];
      const length = Math.sqrt(s.lengthSquared);
      expect(forward[0]! * (s.dx / length) + forward[1]! * (s.dz / length)).toBeGreaterThan(0.999);
    }
  });
});

describe("routeCheckpoints", () => {
  it("has 24 gates on the flight line, the first three 22 m wide, then 18 m", () => {
    ridges();
    const gates = routeCheckpoints("alpine");
    expect(gates.map((g) => g.id)).toEqual(Array.from({ length: 24 }, (_, i) => i + 1));
    expect(gates.map((g) => g.radius)).toEqual([22, 22, 22, ...new Array(21).fill(18)]);
    gates.forEach((g, i) => {
      expect(g.progress).toBe(i / 24);
      expect({ x: g.x, y: g.y, z: g.z }).toEqual(routePointAt(i / 24, "alpine"));
    });
  });
});

describe("naturalCaveFrame", () => {
  it.each([
    ["alpine", 0.29, 230, 52],
    ["desert", 0.61, 230, 55],
    ["coastal", 0.82, 190, 52],
    ["factory", 0.82, 230, 52],
  ] as const)("%s: progress %s, length %s, half-width %s", (terrain, progress, length, halfWidth) => {
    ridges();
    const frame = naturalCaveFrame(terrain);
    const center = routePointAt(progress, terrain);
    const ground = terrainHeightAt(center.x, center.z, terrain);
    expect(frame).toEqual({
      progress,
      center,
      heading: routeHeadingAt(progress, terrain),
      length,
      halfWidth,
      innerHeight: Math.max(156, center.y - ground + 52),
      sideHeight: 72,
      floorY: ground + 1,
    });
  });

  it("keeps the vault 52 m above the flight line, and never lower than 156 m", () => {
    installFlatElevation({ alpine: 600, desert: 1500 });
    const high = naturalCaveFrame("alpine"); // ground 35 m, far below the floor
    expect(high.innerHeight).toBeCloseTo(high.center.y - 35 + 52, 9);
    const low = naturalCaveFrame("desert"); // ground on the floor: the line is about 84 m up
    expect(low.innerHeight).toBe(156);
  });
});

describe("terrainLandmarks", () => {
  it("has none on factory", () => {
    expect(terrainLandmarks("factory")).toEqual([]);
  });

  it.each(gridTerrains)("on %s lists 25 landmarks and then 3 passages", (terrain) => {
    ridges();
    const list = terrainLandmarks(terrain);
    expect(list.map((l) => l.id)).toEqual([
      ...Array.from({ length: 25 }, (_, i) => `${terrain}-landmark-${i + 1}`),
      `${terrain}-passage-1`,
      `${terrain}-passage-2`,
      `${terrain}-passage-3`,
    ]);
    const column = { alpine: "rockSpire", desert: "erodedButte", coastal: "seaStack" }[terrain];
    list.slice(0, 25).forEach((l, n) => {
      expect(l.kind).toBe(n === 8 || n === 17 ? "abandonedFactory" : column);
      if (l.kind === "abandonedFactory") expect(l.height).toBe(108);
      expect(l.y).toBe(terrainHeightAt(l.x, l.z, terrain));
      expect(l.length).toBeCloseTo(1.7 * l.radius, 12);
      const radius = terrain === "coastal" ? 60 + valleyHash(13 * n + 9) * 50 : 95 + valleyHash(13 * n + 9) * 85;
      expect(l.radius).toBeCloseTo(radius, 12);
    });
  });

  it.each(gridTerrains)("on %s lays the passages across the line: cliff gap, arch, cliff gap", (terrain) => {
    ridges();
    const progress = { alpine: [0.12, 0.51, 0.76], desert: [0.16, 0.39, 0.82], coastal: [0.17, 0.44, 0.67] }[terrain];
    terrainLandmarks(terrain)
      .slice(25)
      .forEach((passage, k) => {
        const p = routePointAt(progress[k]!, terrain);
        const g = terrainHeightAt(p.x, p.z, terrain);
        const opening = p.y - g + 62;
        const arch = k === 1;
        expect(passage).toEqual({
          id: `${terrain}-passage-${k + 1}`,
          kind: arch ? "naturalArch" : "cliffGap",
          x: p.x,
          y: g,
          z: p.z,
          radius: arch ? 150 : 250,
          height: opening + 72,
          heading: routeHeadingAt(progress[k]!, terrain),
          length: arch ? 68 : 190,
          openingWidth: arch ? 52 : 46,
          ...(arch ? { openingHeight: opening } : {}),
        });
      });
  });
});

// Landmark placement beside the line does not depend on the ground.
describe("landmark placement", () => {
  it.each(gridTerrains)("on %s stands 360 to 1210 m from the flight line, alternately left and right", (terrain: FlightTerrainId) => {
    ridges();
    terrainLandmarks(terrain)
      .slice(0, 25)
      .forEach((l, n) => {
        const r = (n * 0.61803398875 + valleyHash(n + 4) * 0.08) % 1;
        const p = routePointAt(r, terrain);
        const h = routeHeadingAt(r, terrain);
        const lateral = (l.x - p.x) * Math.cos(h) + (l.z - p.z) * Math.sin(h);
        expect(Math.sign(lateral)).toBe(n % 2 === 0 ? -1 : 1);
        expect(Math.abs(lateral)).toBeCloseTo(360 + valleyHash(7 * n + 3) * 850, 6);
        expect(l.heading).toBe(h);
      });
  });
});
