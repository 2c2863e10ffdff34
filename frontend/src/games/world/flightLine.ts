// Where the aircraft are meant to fly and what stands along the course: the
// flight line over the route centre line, its heading (0 faces −z, growing
// toward +x), the 24 gates of a lap, the natural cave on the route, and the
// landmarks and passages beside and across it. Plain data, recomputed per
// call (cheap once the route table is built).
import { buildRouteTable, routeParameterAt, sampleRouteSpline } from "./route";
import { frac, valleyHash } from "./scalar";
import { routeFloorHeight, terrainHeightAt } from "./terrain";
import type { FlightTerrainId } from "./terrains";

export interface RoutePoint {
  x: number;
  y: number;
  z: number;
}

export interface RouteGate extends RoutePoint {
  id: number;
  progress: number;
  radius: number;
}

export interface CaveFrame {
  progress: number;
  center: RoutePoint;
  heading: number;
  length: number;
  halfWidth: number;
  innerHeight: number;
  sideHeight: number;
  floorY: number;
}

export type LandmarkKind = "rockSpire" | "erodedButte" | "seaStack" | "abandonedFactory" | "naturalArch" | "cliffGap";

export interface Landmark {
  id: string;
  kind: LandmarkKind;
  x: number;
  y: number;
  z: number;
  radius: number;
  height: number;
  heading: number;
  length: number;
  /** Passages: half-width of the opening. */
  openingWidth?: number;
  /** Arch: height of the opening above `y`. */
  openingHeight?: number;
}

function centreLinePoint(progress: number, terrain: FlightTerrainId): { x: number; z: number } {
  return sampleRouteSpline(routeParameterAt(frac(progress), buildRouteTable(terrain)), terrain);
}

const clearance: Readonly<Record<FlightTerrainId, number>> = { coastal: 92, desert: 84, factory: 82, alpine: 94 };

/** The flight line at a route progress in laps (any real number; the fraction wraps). */
export function routePointAt(progress: number, terrain: FlightTerrainId = "alpine"): RoutePoint {
  const p = frac(progress);
  const { x, z } = centreLinePoint(p, terrain);
  const base = terrain === "factory" ? terrainHeightAt(x, z, terrain) : routeFloorHeight(p, terrain);
  const undulation =
    terrain === "factory"
      ? 22 * Math.sin(8 * Math.PI * p) + 10 * Math.sin(20 * Math.PI * p)
      : 34 * Math.sin(12 * Math.PI * p) + 14 * Math.sin(20 * Math.PI * p);
  return { x, y: base + clearance[terrain] + undulation, z };
}

/** Heading of the route direction at a progress: atan2(dx, −dz). */
export function routeHeadingAt(progress: number, terrain: FlightTerrainId = "alpine"): number {
  const a = centreLinePoint(progress, terrain);
  const b = centreLinePoint(progress + 0.00001, terrain);
  return Math.atan2(b.x - a.x, -(b.z - a.z));
}

/** The 24 gates of a lap; gate 1 at progress 0 is the start and lap line. */
export function routeCheckpoints(terrain: FlightTerrainId = "alpine"): RouteGate[] {
  return Array.from({ length: 24 }, (_, n) => {
    const progress = n / 24;
    return { id: n + 1, progress, radius: n < 3 ? 22 : 18, ...routePointAt(progress, terrain) };
  });
}

/** The natural cave the route passes through (`factory` has none; nothing uses its frame there). */
export function naturalCaveFrame(terrain: FlightTerrainId = "alpine"): CaveFrame {
  const progress = terrain === "alpine" ? 0.29 : terrain === "desert" ? 0.61 : 0.82;
  const center = routePointAt(progress, terrain);
  const ground = terrainHeightAt(center.x, center.z, terrain);
  return {
    progress,
    center,
    heading: routeHeadingAt(progress, terrain),
    length: terrain === "coastal" ? 190 : 230,
    halfWidth: terrain === "desert" ? 55 : 52,
    innerHeight: Math.max(156, center.y - ground + 52),
    sideHeight: 72,
    floorY: ground + 1,
  };
}

const passageProgress: Readonly<Record<Exclude<FlightTerrainId, "factory">, readonly number[]>> = {
  alpine: [0.12, 0.51, 0.76],
  desert: [0.16, 0.39, 0.82],
  coastal: [0.17, 0.44, 0.67],
};

export const landmarkCount = 25;

/**
 * Where landmark n (0-based) stands: beside the flight line at a
 * golden-ratio progress with a small jitter, alternately left and right,
 * 360 to 1210 m from the line. Independent of the ground.
 */
export function landmarkPlacement(n: number, terrain: FlightTerrainId): { progress: number; x: number; z: number; heading: number } {
  const progress = frac(n * 0.61803398875 + valleyHash(n + 4) * 0.08);
  const p = routePointAt(progress, terrain);
  const heading = routeHeadingAt(progress, terrain);
  const offset = (n % 2 === 0 ? -1 : 1) * (360 + valleyHash(7 * n + 3) * 850);
  return { progress, x: p.x + Math.cos(heading) * offset, z: p.z + Math.sin(heading) * offset, heading };
}

/** The 25 landmarks beside the course, then the 3 passages across it; none on `factory`. */
export function terrainLandmarks(terrain: FlightTerrainId = "alpine"): Landmark[] {
  if (terrain === "factory") return [];
  const list: Landmark[] = [];
  for (let n = 0; n < landmarkCount; n += 1) {
    const { x, z, heading: a } = landmarkPlacement(n, terrain);
    const kind: LandmarkKind =
      n % 9 === 8 ? "abandonedFactory" : terrain === "desert" ? "erodedButte" : terrain === "coastal" ? "seaStack" : "rockSpire";
    const radius = terrain === "coastal" ? 60 + valleyHash(13 * n + 9) * 50 : 95 + valleyHash(13 * n + 9) * 85;
    const height =
      kind === "abandonedFactory"
        ? 108
        : terrain === "coastal"
          ? 95 + valleyHash(17 * n + 4) * 140
          : 95 + valleyHash(17 * n + 4) * 105;
    list.push({
      id: `${terrain}-landmark-${n + 1}`,
      kind,
      x,
      z,
      y: terrainHeightAt(x, z, terrain),
      radius,
      height,
      heading: a,
      length: 1.7 * radius,
    });
  }
  passageProgress[terrain].forEach((q, k) => {
    const p = routePointAt(q, terrain);
    const g = terrainHeightAt(p.x, p.z, terrain);
    const opening = p.y - g + 62;
    const arch = k === 1;
    const passage: Landmark = {
      id: `${terrain}-passage-${k + 1}`,
      kind: arch ? "naturalArch" : "cliffGap",
      x: p.x,
      y: g,
      z: p.z,
      radius: arch ? 150 : 250,
      height: opening + 72,
      heading: routeHeadingAt(q, terrain),
      length: arch ? 68 : 190,
      openingWidth: arch ? 52 : 46,
    };
    if (arch) passage.openingHeight = opening;
    list.push(passage);
  });
  return list;
}
