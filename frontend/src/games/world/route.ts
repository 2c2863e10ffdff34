// The closed route centre line of each terrain: a uniform cubic B-spline
// over a fixed control polygon, its arc-length table, 512 segments uniform in
// arc length and a 240 m cell index for nearest-point queries.
import { frac, packedCellKey } from "./scalar";
import type { FlightTerrainId } from "./terrains";

type Point2 = readonly [number, number];

export const routeControlPoints: Readonly<Record<FlightTerrainId, readonly Point2[]>> = {
  alpine: [
    [1750, 1150], [1500, 780], [1940, 360], [1580, -80], [1920, -570], [1450, -1220], [900, -1550], [520, -1160],
    [-30, -1620], [-430, -970], [-1130, -1640], [-1720, -1310], [-2180, -1330], [-2280, -840], [-1880, -380], [-2250, 100],
    [-1390, 370], [-1840, 940], [-1600, 1500], [-970, 1830], [-510, 1310], [-90, 1690], [340, 1120], [860, 1510],
  ],
  desert: [
    [2150, 850], [1830, 430], [2210, -60], [1770, -480], [1900, -1100], [1180, -1510], [810, -1100], [280, -1490],
    [-180, -700], [-940, -1260], [-1460, -880], [-2050, -1350], [-2370, -680], [-1940, -160], [-2250, 400], [-1570, 940],
    [-1050, 540], [-650, 960], [-130, 620], [170, 1490], [760, 1780], [1140, 1280], [1630, 1650],
  ],
  coastal: [
    [2220, 880], [2020, 420], [2440, -60], [1950, -510], [2160, -1080], [1510, -1510], [990, -1140], [520, -1550],
    [150, -810], [-720, -1600], [-1270, -1200], [-1880, -1540], [-2380, -890], [-2000, -380], [-2350, 100], [-1780, 650],
    [-1280, 210], [-810, 640], [-390, 280], [-80, 1240], [500, 1660], [990, 1200], [1550, 1550],
  ],
  factory: [
    [1360, 1120], [1470, 410], [1570, -300], [1140, -1040], [650, -1260], [340, -870], [-80, -1100], [-390, -520],
    [-850, -740], [-1220, -1200], [-1770, -840], [-1500, -330], [-1890, 80], [-1370, 590], [-950, 200], [-550, 640],
    [-190, 450], [160, 1210], [770, 1520],
  ],
};

export const routeDistanceSamples = 4096;
export const routeSegmentCount = 512;
export const routeCellMeters = 240;
/** A cell lists every segment within this distance of any of its points. */
export const routeCellReachMeters = 390;

export interface RouteSegment {
  x: number;
  z: number;
  dx: number;
  dz: number;
  lengthSquared: number;
  progress: number;
}

export interface RouteTable {
  distances: Float64Array;
  length: number;
  segments: RouteSegment[];
  cells: Map<string, number[]>;
}

export interface RouteNearest {
  progress: number;
  distance: number;
  x: number;
  z: number;
}

/** The closed spline at parameter u (wrapped). */
export function sampleRouteSpline(u: number, terrain: FlightTerrainId): { x: number; z: number } {
  const points = routeControlPoints[terrain];
  const n = points.length;
  const s = frac(u) * n;
  const i = Math.floor(s);
  const a = s - i;
  const p0 = points[(i - 1 + n) % n]!;
  const p1 = points[i % n]!;
  const p2 = points[(i + 1) % n]!;
  const p3 = points[(i + 2) % n]!;
  const a2 = a * a;
  const a3 = a2 * a;
  const w0 = 1 - 3 * a + 3 * a2 - a3;
  const w1 = 4 - 6 * a2 + 3 * a3;
  const w2 = 1 + 3 * a + 3 * a2 - 3 * a3;
  const w3 = a3;
  return {
    x: (w0 * p0[0] + w1 * p1[0] + w2 * p2[0] + w3 * p3[0]) / 6,
    z: (w0 * p0[1] + w1 * p1[1] + w2 * p2[1] + w3 * p3[1]) / 6,
  };
}

/** The spline parameter at an arc-length progress (wrapped). */
export function routeParameterAt(progress: number, table: RouteTable): number {
  const target = frac(progress) * table.length;
  const d = table.distances;
  let lo = 0;
  let hi = routeDistanceSamples;
  while (hi - lo > 1) {
    const mid = Math.floor((lo + hi) / 2);
    if (d[mid]! <= target) lo = mid;
    else hi = mid;
  }
  const a = (target - d[lo]!) / Math.max(0.000001, d[hi]! - d[lo]!);
  return (lo + a) / routeDistanceSamples;
}

export const routeCellKey = (x: number, z: number): string =>
  `${Math.floor(x / routeCellMeters)}:${Math.floor(z / routeCellMeters)}`;

const tables = new Map<FlightTerrainId, RouteTable>();

/** The terrain's route table, built on first use and kept for the life of the page. */
export function buildRouteTable(terrain: FlightTerrainId): RouteTable {
  const cached = tables.get(terrain);
  if (cached) return cached;
  const table = createRouteTable(terrain);
  tables.set(terrain, table);
  return table;
}

/** A fresh route table (uncached). */
export function createRouteTable(terrain: FlightTerrainId): RouteTable {
  const distances = new Float64Array(routeDistanceSamples + 1);
  let previous = sampleRouteSpline(0, terrain);
  for (let k = 1; k <= routeDistanceSamples; k += 1) {
    const point = sampleRouteSpline(k / routeDistanceSamples, terrain);
    distances[k] = distances[k - 1]! + Math.hypot(point.x - previous.x, point.z - previous.z);
    previous = point;
  }
  const table: RouteTable = { distances, length: distances[routeDistanceSamples]!, segments: [], cells: new Map() };
  let start = sampleRouteSpline(0, terrain);
  for (let k = 0; k < routeSegmentCount; k += 1) {
    const end = sampleRouteSpline(routeParameterAt((k + 1) / routeSegmentCount, table), terrain);
    const dx = end.x - start.x;
    const dz = end.z - start.z;
    table.segments.push({ x: start.x, z: start.z, dx, dz, lengthSquared: dx * dx + dz * dz, progress: k / routeSegmentCount });
    const reach = routeCellReachMeters;
    const ix0 = Math.floor((Math.min(start.x, end.x) - reach) / routeCellMeters);
    const ix1 = Math.floor((Math.max(start.x, end.x) + reach) / routeCellMeters);
    const iz0 = Math.floor((Math.min(start.z, end.z) - reach) / routeCellMeters);
    const iz1 = Math.floor((Math.max(start.z, end.z) + reach) / routeCellMeters);
    for (let ix = ix0; ix <= ix1; ix += 1) {
      for (let iz = iz0; iz <= iz1; iz += 1) {
        const key = `${ix}:${iz}`;
        const list = table.cells.get(key);
        if (list) list.push(k);
        else table.cells.set(key, [k]);
      }
    }
    start = end;
  }
  return table;
}

// The segments packed in one typed array (x, z, dx, dz, lengthSquared,
// progress) for the hot nearest-point scan; built once per table.
const packedSegments = new WeakMap<RouteTable, Float64Array>();

function packed(table: RouteTable): Float64Array {
  let data = packedSegments.get(table);
  if (!data || data.length !== table.segments.length * 6) {
    data = new Float64Array(table.segments.length * 6);
    table.segments.forEach((s, k) => data!.set([s.x, s.z, s.dx, s.dz, s.lengthSquared, s.progress], k * 6));
    packedSegments.set(table, data);
  }
  return data;
}

// The table's cells keyed by one number (column and row packed) for the hot
// lookups: a text key made for every ground-height query was a string of
// garbage for every vertex, tree and collision sphere.
const cellIndexes = new WeakMap<RouteTable, { size: number; cells: Map<number, number[]> }>();
const cellSpan = 32768;

/** The segment list of the cell holding (x, z), as `table.cells` lists it. */
export function routeCellCandidates(x: number, z: number, table: RouteTable): number[] | undefined {
  let index = cellIndexes.get(table);
  if (!index || index.size !== table.cells.size) {
    const cells = new Map<number, number[]>();
    for (const [key, list] of table.cells) {
      const [ix, iz] = key.split(":").map(Number) as [number, number];
      const packedKey = packedCellKey(ix, iz, cellSpan);
      if (packedKey >= 0) cells.set(packedKey, list);
    }
    cellIndexes.set(table, (index = { size: table.cells.size, cells }));
  }
  // A cell beyond the span (key −1) is in no list.
  return index.cells.get(packedCellKey(Math.floor(x / routeCellMeters), Math.floor(z / routeCellMeters), cellSpan));
}

/** Nearest point among the given segments (all when absent); the first of equal minima wins. */
export function nearestOnSegments(x: number, z: number, table: RouteTable, candidates?: readonly number[]): RouteNearest {
  return nearestOnSegmentsInto({ progress: 0, distance: 0, x: 0, z: 0 }, x, z, table, candidates);
}

/** `nearestOnSegments` written into `out` (which it returns). */
export function nearestOnSegmentsInto(out: RouteNearest, x: number, z: number, table: RouteTable, candidates?: readonly number[]): RouteNearest {
  const data = packed(table);
  let best = Infinity;
  let bestSegment = -1;
  let bestU = 0;
  const count = candidates ? candidates.length : data.length / 6;
  for (let k = 0; k < count; k += 1) {
    const o = (candidates ? candidates[k]! : k) * 6;
    const sx = data[o]!;
    const sz = data[o + 1]!;
    const dx = data[o + 2]!;
    const dz = data[o + 3]!;
    let u = ((x - sx) * dx + (z - sz) * dz) / Math.max(0.000001, data[o + 4]!);
    u = u < 0 ? 0 : u > 1 ? 1 : u;
    const ex = x - (sx + u * dx);
    const ez = z - (sz + u * dz);
    const squared = ex * ex + ez * ez;
    if (squared < best) {
      best = squared;
      bestSegment = o;
      bestU = u;
    }
  }
  if (bestSegment < 0) {
    out.progress = 0;
    out.distance = Infinity;
    out.x = 0;
    out.z = 0;
    return out;
  }
  out.progress = frac(data[bestSegment + 5]! + bestU / routeSegmentCount);
  out.distance = Math.sqrt(best);
  out.x = data[bestSegment]! + bestU * data[bestSegment + 2]!;
  out.z = data[bestSegment + 1]! + bestU * data[bestSegment + 3]!;
  return out;
}

/** The nearest point of the route centre line, measured horizontally. */
export function nearestRoutePoint(x: number, z: number, terrain: FlightTerrainId = "alpine"): RouteNearest {
  const table = buildRouteTable(terrain);
  const candidates = routeCellCandidates(x, z, table);
  if (candidates) {
    const near = nearestOnSegments(x, z, table, candidates);
    if (near.distance <= routeCellReachMeters) return near;
  }
  return nearestOnSegments(x, z, table);
}

export const distanceToRoute = (point: { x: number; z: number }, terrain: FlightTerrainId = "alpine"): number =>
  nearestRoutePoint(point.x, point.z, terrain).distance;

export const routeLength = (terrain: FlightTerrainId = "alpine"): number => buildRouteTable(terrain).length;
