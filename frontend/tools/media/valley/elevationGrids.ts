// The three elevation grids of the valley flight world, generated: fractal
// and ridged gradient noise shaped around each terrain's route (a valley
// floor near the centre line, relief rising away from it), then rescaled
// exactly onto the terrain's stated range. Deterministic (fixed seeds, no
// clock). The output is the `valleyFlightElevation` module: one base64 text
// per grid of 513 × 513 signed 16-bit little-endian quarter metres, row 0 at
// z = +6400, column 0 at x = −6400.
import { elevationGridSize, elevationRangesMeters } from "../../../src/games/world/elevation";
import { landmarkPlacement } from "../../../src/games/world/flightLine";
import { buildRouteTable, nearestOnSegments, routeCellKey, routeCellReachMeters } from "../../../src/games/world/route";
import { smoothstep } from "../../../src/games/world/scalar";
import { elevationExtentMeters, gridTerrainIds, type GridTerrainId } from "../../../src/games/world/terrains";

const n = elevationGridSize;

// ---- noise -------------------------------------------------------------

const gradientX = new Float64Array(256);
const gradientZ = new Float64Array(256);
for (let i = 0; i < 256; i += 1) {
  const angle = (i / 256) * 2 * Math.PI + 0.37;
  gradientX[i] = Math.cos(angle);
  gradientZ[i] = Math.sin(angle);
}

function latticeHash(ix: number, iz: number, seed: number): number {
  let h = Math.imul(ix, 374761393) ^ Math.imul(iz, 668265263) ^ Math.imul(seed, 1274126177);
  h = Math.imul(h ^ (h >>> 13), 1103515245);
  return (h ^ (h >>> 16)) & 255;
}

/** Gradient noise, about −1 to 1. */
function gradientNoise(x: number, z: number, seed: number): number {
  const ix = Math.floor(x);
  const iz = Math.floor(z);
  const fx = x - ix;
  const fz = z - iz;
  const g00 = latticeHash(ix, iz, seed);
  const g10 = latticeHash(ix + 1, iz, seed);
  const g01 = latticeHash(ix, iz + 1, seed);
  const g11 = latticeHash(ix + 1, iz + 1, seed);
  const d00 = gradientX[g00]! * fx + gradientZ[g00]! * fz;
  const d10 = gradientX[g10]! * (fx - 1) + gradientZ[g10]! * fz;
  const d01 = gradientX[g01]! * fx + gradientZ[g01]! * (fz - 1);
  const d11 = gradientX[g11]! * (fx - 1) + gradientZ[g11]! * (fz - 1);
  const wx = fx * fx * fx * (fx * (fx * 6 - 15) + 10);
  const wz = fz * fz * fz * (fz * (fz * 6 - 15) + 10);
  const top = d00 + (d10 - d00) * wx;
  const bottom = d01 + (d11 - d01) * wx;
  return (top + (bottom - top) * wz) * 1.4;
}

/** Fractal sum, about −1 to 1. */
function fbm(x: number, z: number, seed: number, octaves: number): number {
  let sum = 0;
  let amplitude = 1;
  let total = 0;
  let f = 1;
  for (let o = 0; o < octaves; o += 1) {
    sum += gradientNoise(x * f + o * 17.3, z * f - o * 9.1, seed + o) * amplitude;
    total += amplitude;
    amplitude *= 0.5;
    f *= 2.03;
  }
  return sum / total;
}

const fbm01 = (x: number, z: number, seed: number, octaves: number) => Math.min(1, Math.max(0, 0.5 + 0.5 * fbm(x, z, seed, octaves)));

/** Ridged fractal: sharp crests where the noise crosses zero, 0 to 1. */
function ridged(x: number, z: number, seed: number, octaves: number): number {
  let sum = 0;
  let amplitude = 1;
  let total = 0;
  let f = 1;
  let weight = 1;
  for (let o = 0; o < octaves; o += 1) {
    let r = 1 - Math.abs(gradientNoise(x * f + o * 5.7, z * f + o * 3.3, seed + 31 * o));
    r *= r;
    sum += r * amplitude * weight;
    total += amplitude;
    weight = Math.min(1, r * 1.6);
    amplitude *= 0.5;
    f *= 2.1;
  }
  return sum / total;
}

// ---- coarse fields ---------------------------------------------------------

// Slowly varying terms (route distance, domain warps, broad noise) are
// evaluated on a 100 m lattice and interpolated onto the 25 m grid.
const coarse = 129;
const coarseStep = (n - 1) / (coarse - 1);

function nodePosition(row: number, col: number): [number, number] {
  return [(col / (n - 1) - 0.5) * elevationExtentMeters, (0.5 - row / (n - 1)) * elevationExtentMeters];
}

/** `count` values per coarse node, interpolated to every grid node: result[k][i]. */
function coarseFields(count: number, at: (x: number, z: number) => readonly number[]): Float64Array[] {
  const values = Array.from({ length: count }, () => new Float64Array(coarse * coarse));
  for (let r = 0; r < coarse; r += 1) {
    for (let c = 0; c < coarse; c += 1) {
      const [x, z] = nodePosition(r * coarseStep, c * coarseStep);
      const v = at(x, z);
      for (let k = 0; k < count; k += 1) values[k]![r * coarse + c] = v[k]!;
    }
  }
  const fields = Array.from({ length: count }, () => new Float64Array(n * n));
  for (let r = 0; r < n; r += 1) {
    const rr = Math.min(coarse - 2, Math.floor(r / coarseStep));
    const fr = r / coarseStep - rr;
    for (let c = 0; c < n; c += 1) {
      const cc = Math.min(coarse - 2, Math.floor(c / coarseStep));
      const fc = c / coarseStep - cc;
      const i = rr * coarse + cc;
      for (let k = 0; k < count; k += 1) {
        const v = values[k]!;
        const top = v[i]! * (1 - fc) + v[i + 1]! * fc;
        const bottom = v[i + coarse]! * (1 - fc) + v[i + coarse + 1]! * fc;
        fields[k]![r * n + c] = top * (1 - fr) + bottom * fr;
      }
    }
  }
  return fields;
}

/** Horizontal distance to the route centre line; far points (beyond the cell reach) use every 8th segment. */
function routeDistance(terrain: GridTerrainId): (x: number, z: number) => number {
  const table = buildRouteTable(terrain);
  const sparse = table.segments.map((_, k) => k).filter((k) => k % 8 === 0);
  const sparseTable = { ...table, segments: table.segments.map((s) => ({ ...s, dx: s.dx * 8, dz: s.dz * 8, lengthSquared: s.lengthSquared * 64 })) };
  return (x, z) => {
    const candidates = table.cells.get(routeCellKey(x, z));
    if (candidates) {
      const near = nearestOnSegments(x, z, table, candidates);
      if (near.distance <= routeCellReachMeters) return near.distance;
    }
    return nearestOnSegments(x, z, sparseTable, sparse).distance;
  };
}

// ---- relief per terrain --------------------------------------------------

type Broad = readonly Float64Array[];

/** Glacial valleys: a broad valley floor along the route, ridged granite ranges beyond. */
function alpineBroad(distance: (x: number, z: number) => number) {
  return coarseFields(6, (x, z) => [
    distance(x, z),
    x + 420 * fbm(x / 2600 + 11, z / 2600 + 3, 101, 3),
    z + 420 * fbm(x / 2600 - 7, z / 2600 + 19, 102, 3),
    smoothstep(3300, 6200, Math.max(Math.abs(x), Math.abs(z))),
    980 + 230 * fbm01(x / 900, z / 900, 130, 3),
    0,
  ]);
}

function alpineRelief(x: number, z: number, i: number, b: Broad): number {
  const d = b[0]![i]!;
  const crest = ridged(b[1]![i]! / 2300, b[2]![i]! / 2300, 110, 6);
  const hills = fbm01(x / 1300, z / 1300, 120, 4);
  const mountains = 1250 + 2500 * (0.68 * crest ** 1.4 + 0.32 * hills) + 520 * b[3]![i]!;
  const floor = b[4]![i]!;
  const open = smoothstep(180, 1050, d) ** 1.25;
  return floor + Math.max(0, mountains - floor) * open;
}

/** Mesas: terraced plateaus with steep edges, a wide wash along the route. */
function desertBroad(distance: (x: number, z: number) => number) {
  return coarseFields(5, (x, z) => [
    distance(x, z),
    x + 300 * fbm(x / 2000 + 4, z / 2000 - 8, 201, 3),
    z + 300 * fbm(x / 2000 - 13, z / 2000 + 6, 202, 3),
    smoothstep(3400, 6200, Math.max(Math.abs(x), Math.abs(z))),
    1425 + 55 * fbm(x / 800, z / 800, 230, 3),
  ]);
}

function desertRelief(x: number, z: number, i: number, b: Broad): number {
  const m = fbm01(b[1]![i]! / 1700, b[2]![i]! / 1700, 210, 5);
  const steps = 5;
  const f = m * steps;
  const level = Math.floor(f);
  const terrace = (level + smoothstep(0.72, 0.95, f - level)) / steps;
  const plateau = 1320 + 880 * terrace ** 1.1 + 35 * fbm(x / 260, z / 260, 220, 2) + 120 * b[3]![i]!;
  const wash = b[4]![i]!;
  const open = smoothstep(150, 950, b[0]![i]!);
  return wash + (plateau - wash) * open;
}

// Flats beside the two coastal landmarks whose cliffs stand on the shore.
const coastalFlatLandmarks = [12, 13];

/** Islands and headlands in a shallow sea; tidal flats near the shore cliffs. */
function coastalBroad(distance: (x: number, z: number) => number) {
  const flats = coastalFlatLandmarks.map((k) => landmarkPlacement(k, "coastal"));
  return coarseFields(6, (x, z) => {
    const wx = x + 500 * fbm(x / 3000 + 2, z / 3000 + 5, 301, 3);
    const wz = z + 500 * fbm(x / 3000 - 6, z / 3000 - 1, 302, 3);
    let flat = 0;
    for (const f of flats) flat = Math.max(flat, 1 - smoothstep(230, 430, Math.hypot(x - f.x, z - f.z)));
    return [
      distance(x, z),
      fbm(wx / 2600, wz / 2600, 310, 4) + 0.04 - 0.5 * smoothstep(4200, 6400, Math.hypot(x, z)),
      -15 + 2.5 * fbm01(x / 700, z / 700, 330, 2),
      -30 + 75 * fbm01(x / 650 + 40, z / 650 - 40, 340, 4),
      flat,
      0,
    ];
  });
}

function coastalRelief(x: number, z: number, i: number, b: Broad): number {
  const shape = b[1]![i]! + 0.06 * fbm(x / 500, z / 500, 311, 2);
  const hills = fbm01(x / 1100, z / 1100, 320, 5);
  const seaFloor = b[2]![i]!;
  const land =
    shape > 0
      ? 6 + 720 * Math.min(1, shape / 0.75) ** 1.35 * (0.55 + 0.45 * hills)
      : seaFloor + (6 - seaFloor) * smoothstep(-0.12, 0, shape);
  // Along the route: low shores cut by sea channels.
  const lowland = Math.max(seaFloor, b[3]![i]!);
  const open = smoothstep(160, 900, b[0]![i]!);
  const e = lowland + (land - lowland) * open;
  const flat = b[4]![i]!;
  return flat > 0 ? e + (7 + 1.2 * fbm(x / 300, z / 300, 350, 2) - e) * flat : e;
}

// ---- grids ---------------------------------------------------------------

/** One grid in stored units (quarter metres), spanning the terrain's range exactly. */
export function generateElevationGrid(terrain: GridTerrainId): Int16Array {
  const distance = routeDistance(terrain);
  const broad = terrain === "alpine" ? alpineBroad(distance) : terrain === "desert" ? desertBroad(distance) : coastalBroad(distance);
  const relief = terrain === "alpine" ? alpineRelief : terrain === "desert" ? desertRelief : coastalRelief;
  const field = new Float64Array(n * n);
  let low = Infinity;
  let high = -Infinity;
  for (let r = 0; r < n; r += 1) {
    for (let c = 0; c < n; c += 1) {
      const i = r * n + c;
      const [x, z] = nodePosition(r, c);
      const v = relief(x, z, i, broad);
      field[i] = v;
      if (v < low) low = v;
      if (v > high) high = v;
    }
  }
  const range = elevationRangesMeters[terrain];
  const minQ = Math.round(range.min * 4);
  const maxQ = Math.round(range.max * 4);
  const grid = new Int16Array(n * n);
  if (terrain === "coastal") {
    // Sea level stays at 0 and the shore keeps its heights: the sea is
    // scaled, the land bent (v · (1 + k·v)) so that its top meets the range.
    const below = minQ / low;
    const k = (range.max / high - 1) / high;
    for (let i = 0; i < grid.length; i += 1) {
      const v = field[i]!;
      grid[i] = Math.round(v < 0 ? v * below : Math.min(maxQ, 4 * v * (1 + k * v)));
    }
    return grid;
  }
  const scale = (maxQ - minQ) / (high - low);
  for (let i = 0; i < grid.length; i += 1) grid[i] = Math.round(minQ + (field[i]! - low) * scale);
  return grid;
}

/** The grid's bytes as base64 (little-endian 16-bit; 526,338 bytes give no padding). */
export function encodeElevationGrid(grid: Int16Array): string {
  const bytes = new Uint8Array(grid.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < grid.length; i += 1) view.setInt16(2 * i, grid[i]!, true);
  return Buffer.from(bytes).toString("base64");
}

export function generateElevationGrids(): Record<GridTerrainId, Int16Array> {
  return { alpine: generateElevationGrid("alpine"), desert: generateElevationGrid("desert"), coastal: generateElevationGrid("coastal") };
}

/** The text of the `valleyFlightElevation` module. */
export function elevationModuleText(grids: Record<GridTerrainId, Int16Array> = generateElevationGrids()): string {
  const lines = ["// Generated at build time (tools/media/valley). Elevation grids of the valley flight world."];
  for (const id of gridTerrainIds) lines.push(`export const ${id} = "${encodeElevationGrid(grids[id])}";`);
  return lines.join("\n") + "\n";
}
