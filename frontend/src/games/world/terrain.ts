// The ground of the flight world: the uncarved relief of each terrain, the
// route floor toward which the ground near the centre line is carved, the
// alpine river valley, gullies and strata. `terrainHeightAt` is the one
// ground-height function that collision, cameras, scenery and meshes share.
import { sampleDrainageCut } from "./drainage";
import { sampleElevation } from "./elevation";
import { buildRouteTable, nearestOnSegmentsInto, routeCellCandidates, type RouteNearest } from "./route";
import { frac, smoothstep, valueNoise2 } from "./scalar";
import type { FlightTerrainId } from "./terrains";

/** Floor level toward which the ground near the route is carved (also the flight line's base). */
export function routeFloorHeight(progress: number, terrain: FlightTerrainId = "alpine"): number {
  const w = progress * 2 * Math.PI;
  switch (terrain) {
    case "desert":
      return 123 + 18 * Math.sin(2 * w - 0.3) + 8 * Math.sin(3 * w);
    case "coastal":
      return 13 + 9 * Math.sin(2 * w - 0.4);
    case "factory":
      return 10 + 2 * Math.sin(4 * w + 0.8);
    default:
      return 165 + 26 * Math.sin(2 * w + 0.2) + 11 * Math.sin(3 * w);
  }
}

/** Gully depth of the alpine drainage away from the route and on high ground. */
export function alpineGullyCut(x: number, z: number, height: number, routeDistance: number): number {
  if (routeDistance <= 110 || height <= 55) return 0;
  return sampleDrainageCut(x, z) * smoothstep(110, 260, routeDistance) * smoothstep(55, 160, height);
}

/** The uncarved ground. */
export function baseTerrainHeight(x: number, z: number, terrain: FlightTerrainId = "alpine"): number {
  switch (terrain) {
    case "desert":
      return 18 + Math.max(0, sampleElevation(x, z, "desert") - 1230) * 0.52;
    case "coastal": {
      const e = sampleElevation(x, z, "coastal");
      return 0.65 * e - 2 - (1 - smoothstep(0, 8, e)) * 16;
    }
    case "factory": {
      const xr = 0.82 * x - 0.31 * z + 780;
      const zr = 0.82 * z + 0.31 * x - 440;
      const relief = 130 + Math.max(0, sampleElevation(xr, zr, "alpine") - 780) * 0.38;
      const d = Math.hypot(x, z);
      const theta = Math.atan2(z, x);
      const ring = 1880 + 210 * Math.sin(2 * theta + 0.8) + 120 * Math.sin(3 * theta - 1.1);
      const c = smoothstep(ring, ring + 1350, d);
      const m = 1 - 0.65 * Math.abs(Math.cos(theta - 0.6)) ** 14;
      const u = 8 + 1.8 * Math.sin(0.0021 * x + 0.0017 * z) + 1.2 * Math.cos(0.0032 * z - 0.0013 * x) + c * m * relief;
      return u - alpineGullyCut(xr, zr, u, Infinity);
    }
    default:
      return 35 + Math.max(0, sampleElevation(x, z, "alpine") - 630) * 0.32;
  }
}

const strataBand: Readonly<Record<FlightTerrainId, number>> = { alpine: 42, desert: 30, factory: 18, coastal: 10 };

/** Terraced rock bands on the valley sides, between 110 and 380 m from the route. */
export function strataDetailCut(x: number, z: number, height: number, routeDistance: number, terrain: FlightTerrainId): number {
  if (routeDistance <= 110 || routeDistance >= 380 || height <= 32) return 0;
  const b = strataBand[terrain];
  const fade = smoothstep(110, 185, routeDistance) * (1 - smoothstep(260, 380, routeDistance)) * smoothstep(32, 115, height);
  const sx = x + 36 * Math.sin(0.009 * z);
  const sz = z + 28 * Math.sin(0.007 * x);
  const l = valueNoise2(0.017 * sx + 47, 0.019 * sz - 83);
  const u = valueNoise2(0.043 * sx - 12, 0.039 * sz + 29);
  const t = frac((height + 0.085 * x + 0.032 * z + 15 * l) / b);
  const terrace = t - smoothstep(0.76, 1, t);
  return b * fade * (0.16 * terrace + 0.7 * smoothstep(0.22, 0.78, l) + 0.14 * u);
}

const gully = (x: number, z: number, h: number, d: number, terrain: FlightTerrainId) =>
  terrain === "alpine" ? alpineGullyCut(x, z, h, d) : 0;

/** The nearest route point of the last height query (read at once: the world asks for millions of heights). */
const nearScratch: RouteNearest = { progress: 0, distance: 0, x: 0, z: 0 };

/** The alpine river's centre line at z (its valley floor is flattened towards it). */
export const alpineRiverCentreX = (z: number): number => 420 * Math.sin(0.00165 * z + 0.2) + 65 * Math.sin(0.004 * z);

/** The alpine valley floor's height beside the river at z (the water stands 0.8 m above it). */
export const alpineValleyFloor = (z: number): number => 9 + (z + 3200) * 0.0025;

/** The ground height at (x, z): negative on the coast below sea level. */
export function terrainHeightAt(x: number, z: number, terrain: FlightTerrainId = "alpine"): number {
  let h = baseTerrainHeight(x, z, terrain);
  if (terrain === "alpine") {
    const level = alpineValleyFloor(z);
    const w = 1 - smoothstep(30, 190, Math.abs(x - alpineRiverCentreX(z)));
    h += (Math.min(h, level) - h) * w;
  }
  const table = buildRouteTable(terrain);
  const candidates = routeCellCandidates(x, z, table);
  if (!candidates) return h - gully(x, z, h, Infinity, terrain);
  const near = nearestOnSegmentsInto(nearScratch, x, z, table, candidates);
  const d = near.distance;
  const progress = near.progress;
  const wide = terrain === "factory" ? 290 : 320 + 65 * valueNoise2(0.0041 * x + 38, 0.0037 * z - 12);
  const s = 1 - smoothstep(95, wide, d);
  if (s <= 0) return h - gully(x, z, h, d, terrain) - strataDetailCut(x, z, h, d, terrain);
  const floor = routeFloorHeight(progress, terrain);
  const target = terrain === "alpine" || terrain === "coastal" ? Math.min(h, floor) : floor;
  const c = h + (target - h) * s;
  return c - gully(x, z, c, d, terrain) - strataDetailCut(x, z, c, d, terrain);
}
