import { describe, expect, it } from "vitest";
import {
  buildRouteTable,
  distanceToRoute,
  nearestOnSegments,
  nearestRoutePoint,
  routeCellKey,
  routeCellMeters,
  routeControlPoints,
  routeLength,
  routeParameterAt,
  sampleRouteSpline,
  type RouteSegment,
  type RouteTable,
} from "./route";
import { flightTerrainIds } from "./terrains";

const expectedLengths = { alpine: 12824, desert: 12942, coastal: 13244, factory: 10074 } as const;

describe("route spline", () => {
  it.each(flightTerrainIds)("%s starts at (P(N−1) + 4·P0 + P1) / 6 and closes on itself", (terrain) => {
    const p = routeControlPoints[terrain];
    const start = sampleRouteSpline(0, terrain);
    expect(start.x).toBeCloseTo((p[p.length - 1]![0] + 4 * p[0]![0] + p[1]![0]) / 6, 9);
    expect(start.z).toBeCloseTo((p[p.length - 1]![1] + 4 * p[0]![1] + p[1]![1]) / 6, 9);
    const end = sampleRouteSpline(1, terrain);
    expect(end.x).toBeCloseTo(start.x, 9);
    expect(sampleRouteSpline(-0.75, terrain)).toEqual(sampleRouteSpline(0.25, terrain));
  });

  it("has as many control points as each terrain lists", () => {
    expect(Object.fromEntries(flightTerrainIds.map((t) => [t, routeControlPoints[t].length]))).toEqual({ alpine: 24, desert: 23, coastal: 23, factory: 19 });
  });
});

describe("route table", () => {
  it.each(flightTerrainIds)("%s: arc-length table, 512 uniform segments, cached", (terrain) => {
    const table = buildRouteTable(terrain);
    expect(buildRouteTable(terrain)).toBe(table);
    expect(table.distances).toHaveLength(4097);
    expect(table.distances[0]).toBe(0);
    expect(table.length).toBe(table.distances[4096]);
    expect(Math.abs(table.length - expectedLengths[terrain])).toBeLessThan(1);
    expect(routeLength(terrain)).toBe(table.length);
    expect(table.segments).toHaveLength(512);
    const step = table.length / 512;
    table.segments.forEach((s, k) => {
      expect(s.progress).toBe(k / 512);
      expect(Math.abs(Math.sqrt(s.lengthSquared) - step)).toBeLessThan(0.02 * step);
      const next = table.segments[(k + 1) % 512]!;
      expect(s.x + s.dx).toBeCloseTo(next.x, 6);
      expect(s.z + s.dz).toBeCloseTo(next.z, 6);
    });
  });

  it("lists, in each cell, every segment within 390 m of any point of it, in ascending order", () => {
    const table = buildRouteTable("alpine");
    for (const list of table.cells.values()) expect([...list].sort((a, b) => a - b)).toEqual(list);
    for (let x = -3000; x <= 3000; x += 173) {
      for (let z = -3000; z <= 3000; z += 181) {
        const listed = new Set(table.cells.get(routeCellKey(x, z)) ?? []);
        table.segments.forEach((_, k) => {
          if (nearestOnSegments(x, z, table, [k]).distance <= 390) expect(listed.has(k)).toBe(true);
        });
      }
    }
  });

  it("maps arc-length progress to the spline parameter", () => {
    const table = buildRouteTable("desert");
    expect(routeParameterAt(0, table)).toBe(0);
    expect(routeParameterAt(1, table)).toBe(0);
    expect(routeParameterAt(table.distances[100]! / table.length, table)).toBeCloseTo(100 / 4096, 12);
    const between = (table.distances[100]! + table.distances[101]!) / 2 / table.length;
    expect(routeParameterAt(between, table)).toBeCloseTo(100.5 / 4096, 12);
    expect(routeParameterAt(-0.75, table)).toBeCloseTo(routeParameterAt(0.25, table), 12);
  });
});

const segment = (x: number, z: number, dx: number, dz: number, progress: number): RouteSegment => ({
  x,
  z,
  dx,
  dz,
  lengthSquared: dx * dx + dz * dz,
  progress,
});
const syntheticTable = (segments: RouteSegment[]): RouteTable => ({ distances: new Float64Array(4097), length: 0, segments, cells: new Map() });

describe("nearestOnSegments", () => {
  const table = syntheticTable([
    segment(0, 10, 10, 0, 3 / 512), // 10 m north of the query
    segment(0, -10, 10, 0, 1 / 512), // 10 m south: the same distance
    segment(100, 0, 10, 0, 511 / 512),
  ]);

  it.each([
    ["the first of equal minima wins", 5, 0, undefined, { progress: 3 / 512 + 0.5 / 512, distance: 10, x: 5, z: 10 }],
    ["candidates are searched in their order", 5, 0, [1, 0], { progress: 1 / 512 + 0.5 / 512, distance: 10, x: 5, z: -10 }],
    ["the foot point is clamped to the segment's start", -5, 10, [0], { progress: 3 / 512, distance: 5, x: 0, z: 10 }],
    ["a foot point at the end of the last segment wraps to progress 0", 120, 0, [2], { progress: 0, distance: 10, x: 110, z: 0 }],
  ])("%s", (_name, x, z, candidates, expected) => {
    const near = nearestOnSegments(x, z, table, candidates);
    expect(near.progress).toBeCloseTo(expected.progress, 12);
    expect(near.distance).toBeCloseTo(expected.distance, 12);
    expect(near.x).toBeCloseTo(expected.x, 12);
    expect(near.z).toBeCloseTo(expected.z, 12);
  });
});

describe("nearestRoutePoint", () => {
  it("searches every segment for a point in a cell without a list", () => {
    const table = buildRouteTable("coastal");
    expect(table.cells.has(routeCellKey(6000, 6000))).toBe(false);
    expect(nearestRoutePoint(6000, 6000, "coastal")).toEqual(nearestOnSegments(6000, 6000, table));
    expect(distanceToRoute({ x: 6000, z: 6000 }, "coastal")).toBe(nearestOnSegments(6000, 6000, table).distance);
  });

  it("searches every segment when the cell's segments are all farther than 390 m", () => {
    const table = buildRouteTable("alpine");
    let found = 0;
    for (let x = -3200; x <= 3200 && found < 3; x += 20) {
      for (let z = -3200; z <= 3200 && found < 3; z += 20) {
        const list = table.cells.get(routeCellKey(x, z));
        if (!list || nearestOnSegments(x, z, table, list).distance <= 390) continue;
        found += 1;
        expect(nearestRoutePoint(x, z, "alpine")).toEqual(nearestOnSegments(x, z, table));
      }
    }
    expect(found).toBe(3);
  });

  it("finds a point on the centre line itself at distance 0 with its progress", () => {
    const table = buildRouteTable("factory");
    const s = table.segments[200]!;
    const near = nearestRoutePoint(s.x + s.dx * 0.25, s.z + s.dz * 0.25, "factory");
    expect(near.distance).toBeCloseTo(0, 9);
    expect(near.progress).toBeCloseTo(200.25 / 512, 9);
    expect(routeCellMeters).toBe(240);
  });
});
