// The world over the generated elevation grids: their format and ranges, what
// the scenery needs of them (a real coastline, shore flats, cliff-gap walls
// that show above their slope), and a route every aircraft can fly.
import { beforeAll, describe, expect, it } from "vitest";
import { elevationModuleText, generateElevationGrid } from "../../../tools/media/valley/elevationGrids";
import { sweepAircraftCollision, scanRouteClearance } from "./collision";
import { decodeElevationGrid, elevationGridTextLength, elevationRangesMeters } from "./elevation";
import { routeHeadingAt, routePointAt, terrainLandmarks, type Landmark } from "./flightLine";
import { distanceToRoute } from "./route";
import { terrainHeightAt } from "./terrain";
import { generatedElevationModule, useGeneratedElevation } from "./testing/generatedElevation";
import { flightTerrainIds, gridTerrainIds } from "./terrains";

beforeAll(async () => {
  await useGeneratedElevation();
});

describe("generated elevation module", () => {
  it("exports one unpadded base64 grid per terrain, spanning the terrain's range exactly", () => {
    const module = generatedElevationModule();
    for (const id of gridTerrainIds) {
      expect(module[id]).toHaveLength(elevationGridTextLength);
      expect(module[id]).toMatch(/^[A-Za-z0-9+/]+$/);
      const values = decodeElevationGrid(module[id]);
      let low = Infinity;
      let high = -Infinity;
      for (const v of values) {
        low = Math.min(low, v);
        high = Math.max(high, v);
      }
      expect([low / 4, high / 4]).toEqual([elevationRangesMeters[id].min, elevationRangesMeters[id].max]);
    }
  });

  it("is an ES module of three constant exports and the same on every run", () => {
    const desert = generateElevationGrid("desert");
    const again = generateElevationGrid("desert");
    expect(desert.every((v, i) => v === again[i])).toBe(true);
    const text = elevationModuleText({ alpine: desert, desert, coastal: desert });
    expect(text.split("\n").filter((line) => line.startsWith("export const ")).map((line) => line.slice(13, line.indexOf(" =", 13)))).toEqual([
      "alpine",
      "desert",
      "coastal",
    ]);
  });
});

describe("what the scenery needs of the grids", () => {
  it("gives the coast a sea below sea level inside the flight square, and land", () => {
    let sea = 0;
    let samples = 0;
    for (let x = -3100; x <= 3100; x += 100) {
      for (let z = -3100; z <= 3100; z += 100) {
        samples += 1;
        if (terrainHeightAt(x, z, "coastal") < 0) sea += 1;
      }
    }
    expect(sea / samples).toBeGreaterThan(0.15);
    expect(sea / samples).toBeLessThan(0.7);
  });

  it.each(["coastal-landmark-13", "coastal-landmark-14"])("offers %s a flat shore site for its cliff", (id) => {
    const landmark = terrainLandmarks("coastal").find((l) => l.id === id)!;
    const steps = [-240, -160, -80, 0, 80, 160, 240];
    let best = Infinity;
    for (const dx of steps) {
      for (const dz of steps) {
        const x = landmark.x + dx;
        const z = landmark.z + dz;
        const h = terrainHeightAt(x, z, "coastal");
        if (h < -6 || h > 6 || distanceToRoute({ x, z }, "coastal") < 160) continue;
        const around = [-24, 0, 24].flatMap((u) => [-14, 14].map((v) => terrainHeightAt(x + u, z + v, "coastal")));
        best = Math.min(best, Math.max(...around) - Math.min(...around));
      }
    }
    expect(best).toBeLessThan(8);
  });

  // A wall rock sits on its lowest footprint point; it shows enough of itself
  // when the ground under its centre is at most 58 % of its height above that.
  it.each(gridTerrainIds)("stands the cliff-gap walls of %s on ground they show above", (terrain) => {
    for (const gap of terrainLandmarks(terrain).filter((l) => l.kind === "cliffGap")) {
      for (const side of [-1, 1]) {
        const height = side === -1 && (gap.id === "alpine-passage-1" || gap.id === "desert-passage-3") ? 85 : 110;
        const extra = (side === -1 && terrain === "coastal" && gap.id.endsWith("passage-3") ? 32 : 0) + (side === 1 && terrain === "alpine" && gap.id.endsWith("passage-3") ? 24 : 0);
        const lateral = side * ((gap.openingWidth ?? 46) + height / 2 + 8 + extra);
        const along = side === -1 && gap.id === "alpine-passage-1" ? -90 : extra ? (terrain === "coastal" ? 25 : 20) : 0;
        const c = Math.cos(gap.heading);
        const s = Math.sin(gap.heading);
        const shows = [0, -35, 35, -70, 70, -110, 110, -160, 160].some((shift) => {
          const f = along + shift;
          const x = gap.x + lateral * c - f * s;
          const z = gap.z + lateral * s + f * c;
          const ground = (u: number, v: number) => terrainHeightAt(x + u * c - v * s, z + u * s + v * c, terrain);
          const footprint = [-1, 0, 1].flatMap((u) => [-1, 0, 1].map((v) => ground((u * height) / 2, (v * height) / 2)));
          return ground(0, 0) - Math.min(...footprint) <= 0.58 * height - 0.65;
        });
        expect(shows, `${gap.id} side ${side}`).toBe(true);
      }
    }
  });
});

describe("the route over the generated grids", () => {
  it.each(flightTerrainIds)("lets the jetliner fly the %s route past its arch and factories in 720 steps", (terrain) => {
    const obstacles: Landmark[] = terrainLandmarks(terrain).filter((l) => l.kind === "naturalArch" || l.kind === "abandonedFactory");
    const hits: string[] = [];
    let previous = null;
    for (let i = 0; i < 720; i += 1) {
      const p = i / 720;
      const pose = { ...routePointAt(p, terrain), heading: routeHeadingAt(p, terrain), pitch: 0, bank: 0 };
      const hit = sweepAircraftCollision(pose, terrain, obstacles, "jetliner", previous ?? pose, []);
      if (hit) hits.push(`${p.toFixed(4)} ${hit}`);
      previous = pose;
    }
    expect(hits).toEqual([]);
  });

  it.each(flightTerrainIds)("passes the route clearance scan on %s with no colliders", (terrain) => {
    expect(scanRouteClearance(terrain, [])).toEqual([]);
  });
});
