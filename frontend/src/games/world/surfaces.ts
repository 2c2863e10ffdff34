// The ground the player sees: the terrain grid (or the factory's polar basin
// and mountain ring), its painted vertex colours and baked sun exposure, the
// distant landscape out to the edge of the elevation grids, the split into
// tiles, the registry of rendered ground surfaces, and the sun and shadow
// helpers the race's renderer shares.
import { BufferAttribute, BufferGeometry, Color, Group, LOD, Mesh, Vector3, type DirectionalLight, type Material, type Object3D } from "three";
import { renderQuality } from "../three/rasterizer";
import { isValleyFlightElevationLoaded, onElevationReplaced } from "./elevation";
import { clamp, frac, lerp, smoothstep } from "./scalar";
import { runGroundSteps, type GroundSteps } from "./steps";
import { alpineRiverCentreX, alpineValleyFloor, terrainHeightAt } from "./terrain";
import { flightWorldSizeMeters, type FlightTerrainId } from "./terrains";

const half = flightWorldSizeMeters / 2;

/** Cells per side of the main terrain grid (6.667 m each). */
export const terrainGridResolution = 960;

function indexedGeometry(positions: Float32Array, uvs: Float32Array, indices: Uint32Array): BufferGeometry {
  const g = new BufferGeometry();
  g.setAttribute("position", new BufferAttribute(positions, 3));
  g.setAttribute("uv", new BufferAttribute(uvs, 2));
  g.setIndex(new BufferAttribute(indices, 1));
  g.computeVertexNormals();
  g.computeBoundingBox();
  g.computeBoundingSphere();
  return g;
}

/**
 * The two triangles (a, b, c) and (c, b, d) of the quad a b / c d at
 * `indices`[k], written in place (an array literal a quad was garbage for
 * every cell of the ground).
 */
function putQuad(indices: Uint32Array, k: number, a: number, b: number, c: number, d: number): void {
  indices[k] = a;
  indices[k + 1] = b;
  indices[k + 2] = c;
  indices[k + 3] = c;
  indices[k + 4] = b;
  indices[k + 5] = d;
}

/** Rows of a grid (or vertices of a list) computed between two yields. */
const rowsPerStep = 24;
const verticesPerStep = 24_000;

/** The square grid over the flight square; row 0 at z = +3200. */
export function buildTerrainMesh(terrain: FlightTerrainId, resolution = terrainGridResolution): BufferGeometry {
  return runGroundSteps(terrainMeshSteps(terrain, resolution));
}

function* terrainMeshSteps(terrain: FlightTerrainId, resolution: number): GroundSteps<BufferGeometry> {
  const n = resolution + 1;
  const positions = new Float32Array(n * n * 3);
  const uvs = new Float32Array(n * n * 2);
  for (let r = 0; r < n; r++) {
    const z = (0.5 - r / resolution) * flightWorldSizeMeters;
    for (let c = 0; c < n; c++) {
      const x = (c / resolution - 0.5) * flightWorldSizeMeters;
      const i = r * n + c;
      positions[i * 3] = x;
      positions[i * 3 + 1] = terrainHeightAt(x, z, terrain);
      positions[i * 3 + 2] = z;
      uvs[i * 2] = c / resolution;
      uvs[i * 2 + 1] = r / resolution;
    }
    if (r % rowsPerStep === rowsPerStep - 1) yield;
  }
  const indices = new Uint32Array(resolution * resolution * 6);
  let k = 0;
  for (let r = 0; r < resolution; r++)
    for (let c = 0; c < resolution; c++) {
      const i = r * n + c;
      putQuad(indices, k, i, i + 1, i + n, i + n + 1);
      k += 6;
    }
  return indexedGeometry(positions, uvs, indices);
}

const ringVertices = 481;
const ringSegments = 480;

/** Rings of 481 vertices (the last repeats the first so the seam has its own uv). */
function polarRings(radii: readonly number[], uv: (x: number, z: number) => [number, number], centre: boolean): { positions: Float32Array; uvs: Float32Array } {
  const count = radii.length * ringVertices + (centre ? 1 : 0);
  const positions = new Float32Array(count * 3);
  const uvs = new Float32Array(count * 2);
  let v = 0;
  const put = (x: number, z: number) => {
    positions[v * 3] = x;
    positions[v * 3 + 1] = terrainHeightAt(x, z, "factory");
    positions[v * 3 + 2] = z;
    const [u, w] = uv(x, z);
    uvs[v * 2] = u;
    uvs[v * 2 + 1] = w;
    v++;
  };
  if (centre) put(0, 0);
  for (const radius of radii)
    for (let j = 0; j < ringVertices; j++) {
      const a = j === ringSegments ? 0 : (j / ringSegments) * 2 * Math.PI;
      put(radius * Math.cos(a), radius * Math.sin(a));
    }
  return { positions, uvs };
}

function ringStrip(indices: number[], first: number, rings: number): void {
  for (let k = 0; k < rings - 1; k++)
    for (let j = 0; j < ringSegments; j++) {
      const a = first + k * ringVertices + j;
      const b = a + ringVertices;
      indices.push(a, a + 1, b, b, a + 1, b + 1);
    }
}

export const factoryBasinRadius = 1640;

/** The factory's polar basin mesh, painted. */
export function buildFactoryBasinMesh(): BufferGeometry {
  const radii = Array.from({ length: 112 }, (_, k) => ((k + 1) / 112) * factoryBasinRadius);
  const { positions, uvs } = polarRings(radii, (x, z) => [x / flightWorldSizeMeters + 0.5, 0.5 - z / flightWorldSizeMeters], true);
  uvs[0] = 0.5;
  uvs[1] = 0.5;
  const indices: number[] = [];
  for (let j = 0; j < ringSegments; j++) indices.push(0, j + 2, j + 1);
  ringStrip(indices, 1, radii.length);
  return paintTerrainColours(indexedGeometry(positions, uvs, Uint32Array.from(indices)), "factory");
}

/** The factory's mountain ring from the basin's edge out to 6400 m, painted. */
export function buildFactoryMountainRing(): BufferGeometry {
  const radii = Array.from({ length: 221 }, (_, k) => lerp(factoryBasinRadius, 6400, k / 220));
  const { positions, uvs } = polarRings(radii, (x, z) => [x / 48, z / 48], false);
  const indices: number[] = [];
  ringStrip(indices, 0, radii.length);
  return paintTerrainColours(indexedGeometry(positions, uvs, Uint32Array.from(indices)), "factory");
}

/** The main terrain geometry: the basin on `factory`, else the painted grid. */
export function buildTerrainSurface(terrain: FlightTerrainId, resolution = terrainGridResolution): BufferGeometry {
  return runGroundSteps(terrainSurfaceSteps(terrain, resolution));
}

function* terrainSurfaceSteps(terrain: FlightTerrainId, resolution: number): GroundSteps<BufferGeometry> {
  if (terrain === "factory") return buildFactoryBasinMesh();
  const mesh = yield* terrainMeshSteps(terrain, resolution);
  yield;
  return yield* paintColourSteps(mesh, terrain);
}

// The painted ground of the last terrain built, kept: a race's start builds
// the world of its setup screen again, and painting the ground is the
// longest part of that build (seconds of the page's thread). The painting
// depends on the terrain, the grid and the elevation data only.
// The light mode keeps none: a CPU rasteriser holds the tiles' own copy in
// the page's memory, its grid has a quarter of the cells to paint, and the
// kept ground's normals, colours, texture coordinates and indices are some
// 14 MiB the page would hold for its whole life.
const paintedGround = new Map<string, BufferGeometry>();
onElevationReplaced(() => paintedGround.clear());

function* rememberedGround(terrain: FlightTerrainId, part: string, build: () => GroundSteps<BufferGeometry>): GroundSteps<BufferGeometry> {
  if (renderQuality().software) {
    paintedGround.clear();
    return yield* build();
  }
  const key = `${terrain}:${part}:${isValleyFlightElevationLoaded()}`;
  const found = paintedGround.get(key);
  if (found) return found;
  for (const other of [...paintedGround.keys()]) if (!other.startsWith(`${terrain}:`)) paintedGround.delete(other);
  const made = yield* build();
  paintedGround.set(key, made);
  return made;
}

/** The main ground of a terrain, painted and (outside the factory) sun-baked; the same geometry for the same terrain and grid. */
export function paintedTerrainSurface(terrain: FlightTerrainId, resolution = terrainGridResolution): BufferGeometry {
  return runGroundSteps(paintedTerrainSurfaceSteps(terrain, resolution));
}

/** `paintedTerrainSurface` as steps. */
export function paintedTerrainSurfaceSteps(terrain: FlightTerrainId, resolution = terrainGridResolution): GroundSteps<BufferGeometry> {
  return rememberedGround(terrain, `main:${resolution}`, function* () {
    const surface = yield* terrainSurfaceSteps(terrain, resolution);
    if (terrain !== "factory") yield* sunExposureSteps(surface, terrain);
    return surface;
  });
}

const distantRings = 61;

/** Half-size of distant ring k: ring 0 is the flight square's edge, ring 60 reaches 6400 m. */
export const distantRingHalfSize = (k: number): number => half + 8 * k + (k / 60) ** 1.7 * 2720;

/**
 * The square rings of distant landscape around the flight square. With
 * `step` 2 (the light mode's coarser ground) every other ring, with half the
 * vertices per side, so that ring 0 still meets the edge of a main grid of
 * half the cells.
 */
export function buildDistantLandscape(terrain: FlightTerrainId, step: 1 | 2 = 1): BufferGeometry {
  return runGroundSteps(distantRingSteps(terrain, step));
}

function* distantRingSteps(terrain: FlightTerrainId, step: 1 | 2 = 1): GroundSteps<BufferGeometry> {
  const distantSide = 960 / step;
  const distantRingVertices = distantSide * 4;
  const rings = (distantRings - 1) / step + 1;
  const count = rings * distantRingVertices;
  const positions = new Float32Array(count * 3);
  const uvs = new Float32Array(count * 2);
  let v = 0;
  for (let k = 0; k < rings; k++) {
    const s = distantRingHalfSize(k * step);
    for (let side = 0; side < 4; side++)
      for (let j = 0; j < distantSide; j++) {
        const l = ((j / distantSide) * 2 - 1) * s;
        const [x, z] = side === 0 ? [l, s] : side === 1 ? [s, -l] : side === 2 ? [-l, -s] : [-s, l];
        positions[v * 3] = x;
        positions[v * 3 + 1] = terrainHeightAt(x, z, terrain);
        positions[v * 3 + 2] = z;
        uvs[v * 2] = x / 56;
        uvs[v * 2 + 1] = z / 56;
        v++;
      }
    if (k % 4 === 3) yield;
  }
  const indices = new Uint32Array((rings - 1) * distantRingVertices * 6);
  let i = 0;
  for (let k = 0; k < rings - 1; k++)
    for (let q = 0; q < distantRingVertices; q++) {
      const f = k * distantRingVertices + q;
      const p = k * distantRingVertices + ((q + 1) % distantRingVertices);
      putQuad(indices, i, f, f + distantRingVertices, p, p + distantRingVertices);
      i += 6;
    }
  return indexedGeometry(positions, uvs, indices);
}

// ---------------------------------------------------------------------------
// Painting

/** Painting colours per terrain (sRGB hex). */
export const terrainPalettes: Readonly<Record<FlightTerrainId, { low: number; high: number; peak: number }>> = {
  alpine: { low: 0x7c8068, high: 0xb0aba0, peak: 0xd8d9d3 },
  desert: { low: 0xb89163, high: 0xa97d51, peak: 0xc9a875 },
  coastal: { low: 0x718b72, high: 0x7b847e, peak: 0xb8c1b8 },
  factory: { low: 0xc7c1b7, high: 0xb8b4ad, peak: 0xd9d1c7 },
};

export const terrainAccents = {
  sand: 0xa99f81,
  snow: 0xe4e7e2,
  gravel: 0x999b88,
  dampBank: 0x586a60,
  meadow: 0x9ca478,
  forestFloor: 0x52634c,
  talus: 0x93918a,
  ridgeRock: 0xc0bbb0,
} as const;

const surfaceHash = (x: number, z: number): number => frac(Math.sin(127.1 * x + 311.7 * z) * 43758.5453123);

/** Value noise of the surface painting on the unit lattice, [0, 1). */
export function surfaceNoise(x: number, z: number): number {
  const ix = Math.floor(x);
  const iz = Math.floor(z);
  const fx = x - ix;
  const fz = z - iz;
  const wx = fx * fx * (3 - 2 * fx);
  const wz = fz * fz * (3 - 2 * fz);
  return lerp(lerp(surfaceHash(ix, iz), surfaceHash(ix + 1, iz), wx), lerp(surfaceHash(ix, iz + 1), surfaceHash(ix + 1, iz + 1), wx), wz);
}

const riverLevel = (z: number) => alpineValleyFloor(z) + 0.8;

/** The alpine river's centre line and water level (0.8 m above the valley floor) at z. */
export function alpineRiverCentre(z: number): { x: number; y: number } {
  return { x: alpineRiverCentreX(z), y: riverLevel(z) };
}

/** Gravel and damp-bank weights along the alpine river; null away from it. */
export function alpineRiverShore(x: number, y: number, z: number): { gravel: number; damp: number } | null {
  const shore = { gravel: 0, damp: 0 };
  return riverShoreInto(shore, x, y, z) ? shore : null;
}

/** `alpineRiverShore` into `out`; false (and `out` untouched) away from the river. */
function riverShoreInto(out: { gravel: number; damp: number }, x: number, y: number, z: number): boolean {
  const d = Math.abs(x - alpineRiverCentreX(z));
  const e = Math.abs(y - riverLevel(z));
  if (d >= 82 || e >= 16) return false;
  const a = 1 - smoothstep(3, 16, e);
  out.damp = (1 - smoothstep(26, 43, d)) * a;
  out.gravel = (1 - smoothstep(38, 82, d)) * a;
  return true;
}

export interface AlpineLandCover {
  moisture: number;
  forest: number;
  meadow: number;
  ridge: number;
  talus: number;
}

/** The alpine cover weights that steer the painting, grass and forest. */
export function alpineLandCover(x: number, y: number, z: number, ny = 1): AlpineLandCover {
  return landCoverInto({ moisture: 0, forest: 0, meadow: 0, ridge: 0, talus: 0 }, x, y, z, ny);
}

/** `alpineLandCover` into `out` (which it returns). */
function landCoverInto(out: AlpineLandCover, x: number, y: number, z: number, ny: number): AlpineLandCover {
  const s = 1 - clamp(ny, 0, 1);
  const valley = 1 - smoothstep(140, 760, Math.abs(x - alpineRiverCentreX(z)));
  const low = 1 - smoothstep(150, 460, y);
  const gentle = 1 - smoothstep(0.12, 0.34, s);
  const moisture = surfaceNoise(0.00135 * x + 41, 0.00135 * z - 18);
  const forest = low * gentle * smoothstep(0.26, 0.7, moisture) * (0.55 + 0.45 * valley);
  const meadow = low * gentle * (1 - forest) * (0.58 + 0.42 * valley);
  const ridge = smoothstep(230, 630, y) * (0.62 + 0.38 * smoothstep(0.14, 0.44, s));
  const talus = smoothstep(0.1, 0.35, s) * (1 - smoothstep(510, 850, y)) * (0.35 + 0.65 * surfaceNoise(0.0021 * x - 9, 0.0021 * z + 27));
  out.moisture = moisture;
  out.forest = forest;
  out.meadow = meadow;
  out.ridge = ridge;
  out.talus = talus;
  return out;
}

type Rgb = [number, number, number];
const linearCache = new Map<number, Rgb>();
const linear = (hex: number): Rgb => {
  let rgb = linearCache.get(hex);
  if (!rgb) {
    const c = new Color(hex);
    linearCache.set(hex, (rgb = [c.r, c.g, c.b]));
  }
  return rgb;
};
const mixInto = (c: Rgb, to: Rgb, t: number): void => {
  c[0] += (to[0] - c[0]) * t;
  c[1] += (to[1] - c[1]) * t;
  c[2] += (to[2] - c[2]) * t;
};
const white: Rgb = [1, 1, 1];

// The painter's working colour, cover and shore, reused vertex to vertex
// (the ground paints hundreds of thousands of vertices a build).
const paintScratch: Rgb = [0, 0, 0];
const coverScratch: AlpineLandCover = { moisture: 0, forest: 0, meadow: 0, ridge: 0, talus: 0 };
const shoreScratch = { gravel: 0, damp: 0 };

/** Linear-RGB colour of one vertex; `ny` is the vertex normal's y. */
export function paintedTerrainColour(x: number, y: number, z: number, ny: number, terrain: FlightTerrainId): Rgb {
  const out: Rgb = [0, 0, 0];
  paintInto(out, 0, x, y, z, ny, terrain);
  return out;
}

/** `paintedTerrainColour` written to `out`[o..o + 2]. */
function paintInto(out: { [i: number]: number }, o: number, x: number, y: number, z: number, ny: number, terrain: FlightTerrainId): void {
  const pal = terrainPalettes[terrain];
  const b = 1 - clamp(ny, 0, 1);
  const hw = terrain === "desert" ? smoothstep(240, 580, y) : smoothstep(340, 920, y);
  const cover = terrain === "alpine" ? landCoverInto(coverScratch, x, y, z, ny) : null;
  const m = cover ? 0.22 + 0.56 * cover.moisture : 0.5 + 0.38 * Math.sin(0.0011 * x + 0.0007 * z) + 0.2 * Math.sin(0.0024 * x - 0.0019 * z);
  const mix = clamp(b * (terrain === "alpine" ? 3.8 : 1.85) + 0.72 * hw + 0.08 * m, 0, 1);
  const c = paintScratch;
  const low = linear(pal.low);
  c[0] = low[0];
  c[1] = low[1];
  c[2] = low[2];
  mixInto(c, linear(pal.high), mix);
  mixInto(c, linear(pal.peak), 0.48 * hw);
  if (terrain === "coastal") {
    const beach = 1 - smoothstep(2, 18, Math.abs(y - 3));
    mixInto(c, linear(terrainAccents.sand), beach * (1 - b) * 0.72);
    if (y < 3) {
      c[0] *= 0.79;
      c[1] *= 0.79;
      c[2] *= 0.79;
    }
  }
  if (cover) {
    mixInto(c, linear(terrainAccents.meadow), 0.55 * cover.meadow);
    mixInto(c, linear(terrainAccents.forestFloor), 0.58 * cover.forest);
    mixInto(c, linear(terrainAccents.talus), 0.42 * cover.talus);
    mixInto(c, linear(terrainAccents.ridgeRock), 0.34 * cover.ridge);
    const snow = smoothstep(590, 860, y + 95 * m) * (1 - 0.72 * b);
    mixInto(c, linear(terrainAccents.snow), snow);
    if (riverShoreInto(shoreScratch, x, y, z)) {
      mixInto(c, linear(terrainAccents.gravel), 0.65 * shoreScratch.gravel);
      mixInto(c, linear(terrainAccents.dampBank), 0.45 * shoreScratch.damp);
    }
  }
  mixInto(c, white, terrain === "desert" ? 0.3 : 0.38);
  const w = terrain === "factory" ? 0.94 + 0.08 * m : 0.86 + 0.16 * m;
  out[o] = c[0] * w;
  out[o + 1] = c[1] * w;
  out[o + 2] = c[2] * w;
}

/** Adds the painted colour attribute (normals must be computed). */
export function paintTerrainColours(geometry: BufferGeometry, terrain: FlightTerrainId): BufferGeometry {
  return runGroundSteps(paintColourSteps(geometry, terrain));
}

function* paintColourSteps(geometry: BufferGeometry, terrain: FlightTerrainId): GroundSteps<BufferGeometry> {
  const pos = geometry.getAttribute("position");
  if (!geometry.getAttribute("normal")) geometry.computeVertexNormals();
  const nor = geometry.getAttribute("normal");
  const colours = new Float32Array(pos.count * 3);
  for (let i = 0; i < pos.count; i++) {
    paintInto(colours, i * 3, pos.getX(i), pos.getY(i), pos.getZ(i), nor.getY(i), terrain);
    if (i % verticesPerStep === verticesPerStep - 1) yield;
  }
  geometry.setAttribute("color", new BufferAttribute(colours, 3));
  return geometry;
}

// ---------------------------------------------------------------------------
// Sun exposure

/** Fraction of the colour that fully shaded ground keeps. */
export const shadedColourFloor = 0.66;

/** Sun exposure (0 shaded to 1 lit) of a point of a square grid of heights, row 0 at z = +3200. */
export function sunExposureAt(heights: ArrayLike<number>, n: number, x: number, y: number, z: number, sun: { x: number; y: number; z: number }): number {
  const cell = flightWorldSizeMeters / (n - 1);
  const flat = Math.hypot(sun.x, sun.z);
  if (flat < 1e-9) return 1;
  const hx = sun.x / flat;
  const hz = sun.z / flat;
  const rise = sun.y / flat;
  const last = n - 1;
  let exposure = 1;
  // Marched in grid cells: column c = (x + 3200)/cell, row r = (3200 − z)/cell.
  const c0 = (x + half) / cell;
  const r0 = (half - z) / cell;
  const dc = hx / cell;
  const dr = -hz / cell;
  for (let t = 1.5 * cell; t < 1800; t *= 1.27) {
    const c = c0 + dc * t;
    const r = r0 + dr * t;
    let ground = -10000;
    if (c >= 0 && r >= 0 && c <= last && r <= last) {
      const ci = c < last ? Math.floor(c) : last - 1;
      const ri = r < last ? Math.floor(r) : last - 1;
      const fc = c - ci;
      const fr = r - ri;
      const i = ri * n + ci;
      const top = heights[i]! + (heights[i + 1]! - heights[i]!) * fc;
      const bottom = heights[i + n]! + (heights[i + n + 1]! - heights[i + n]!) * fc;
      ground = top + (bottom - top) * fr;
    }
    const clearance = y + rise * t - ground;
    const e0 = -4 - 0.004 * t;
    const e1 = 5 + 0.008 * t;
    if (clearance >= e1) continue;
    if (clearance <= e0) return 0;
    const k = (clearance - e0) / (e1 - e0);
    const e = k * k * (3 - 2 * k);
    if (e < exposure) exposure = e;
  }
  return exposure;
}

/** Darkens the colours of a square grid geometry where the terrain shades the sun. */
export function bakeSunExposure(geometry: BufferGeometry, terrain: FlightTerrainId): void {
  runGroundSteps(sunExposureSteps(geometry, terrain));
}

function* sunExposureSteps(geometry: BufferGeometry, terrain: FlightTerrainId): GroundSteps<void> {
  const pos = geometry.getAttribute("position");
  const colour = geometry.getAttribute("color");
  if (!pos || !colour) return;
  const n = Math.round(Math.sqrt(pos.count));
  if (n < 2 || n * n !== pos.count) return;
  const p = pos.array as ArrayLike<number>;
  const cols = colour.array as Float32Array;
  const heights = new Float32Array(pos.count);
  for (let i = 0; i < pos.count; i++) heights[i] = p[i * 3 + 1]!;
  const s = valleySunDirection(terrain);
  const sun = { x: s.x, y: s.y, z: s.z };
  for (let i = 0; i < pos.count; i++) {
    if (i % verticesPerStep === verticesPerStep - 1) yield;
    const e = sunExposureAt(heights, n, p[i * 3]!, heights[i]!, p[i * 3 + 2]!, sun);
    if (e >= 1) continue;
    const f = shadedColourFloor + (1 - shadedColourFloor) * e;
    cols[i * 3] = cols[i * 3]! * f;
    cols[i * 3 + 1] = cols[i * 3 + 1]! * f;
    cols[i * 3 + 2] = cols[i * 3 + 2]! * f;
  }
  colour.needsUpdate = true;
}

// ---------------------------------------------------------------------------
// Tiles

/** Splits a geometry into one mesh per square tile (by triangle centroid), sharing one material. */
export function splitTerrainTiles(geometry: BufferGeometry, material: Material, name: string, tileMeters = 400): Group {
  return runGroundSteps(terrainTileSteps(geometry, material, name, tileMeters));
}

/** `splitTerrainTiles` as steps (a tile a step). */
export function* terrainTileSteps(geometry: BufferGeometry, material: Material, name: string, tileMeters = 400): GroundSteps<Group> {
  const group = new Group();
  group.name = name;
  const pos = geometry.getAttribute("position");
  const index = geometry.getIndex();
  const triangles = index ? index.count / 3 : pos.count / 3;
  const vertexOf = (k: number) => (index ? index.getX(k) : k);
  const tileOf = new Map<string, number[]>();
  for (let t = 0; t < triangles; t++) {
    const a = vertexOf(t * 3);
    const b = vertexOf(t * 3 + 1);
    const c = vertexOf(t * 3 + 2);
    const cx = (pos.getX(a) + pos.getX(b) + pos.getX(c)) / 3;
    const cz = (pos.getZ(a) + pos.getZ(b) + pos.getZ(c)) / 3;
    const key = `${Math.floor(cx / tileMeters)}:${Math.floor(cz / tileMeters)}`;
    let list = tileOf.get(key);
    if (!list) tileOf.set(key, (list = []));
    list.push(t);
    if (t % (4 * verticesPerStep) === 4 * verticesPerStep - 1) yield;
  }
  const remap = new Int32Array(pos.count).fill(-1);
  const names = Object.keys(geometry.attributes);
  for (const [key, list] of tileOf) {
    const used: number[] = [];
    const indices = new Uint32Array(list.length * 3);
    let k = 0;
    for (const t of list)
      for (let corner = 0; corner < 3; corner++) {
        const v = vertexOf(t * 3 + corner);
        if (remap[v] === -1) {
          remap[v] = used.length;
          used.push(v);
        }
        indices[k++] = remap[v]!;
      }
    const tile = new BufferGeometry();
    for (const attrName of names) {
      const src = geometry.getAttribute(attrName) as BufferAttribute;
      const size = src.itemSize;
      const Ctor = src.array.constructor as new (n: number) => Float32Array;
      const out = new Ctor(used.length * size);
      for (let i = 0; i < used.length; i++)
        for (let s = 0; s < size; s++) out[i * size + s] = src.array[used[i]! * size + s]!;
      tile.setAttribute(attrName, new BufferAttribute(out, size, src.normalized));
    }
    tile.setIndex(new BufferAttribute(indices, 1));
    tile.computeBoundingBox();
    tile.computeBoundingSphere();
    // Nothing reads a tile's vertices after the build: the page's copy goes once the GPU has its own.
    for (const attribute of [...Object.values(tile.attributes), tile.index!]) (attribute as BufferAttribute).onUpload(releaseUploadedArray);
    for (const v of used) remap[v] = -1;
    const mesh = new Mesh(tile, material);
    mesh.name = `${name}-tile-${key}`;
    mesh.receiveShadow = true;
    group.add(mesh);
    yield;
  }
  return group;
}

/** A level of detail of the ground's tiles: the grid's every `step`-th line, drawn from `distance` metres on. */
export interface GroundLevel {
  step: number;
  distance: number;
}

/**
 * The light mode's levels of the main ground's tiles: the grid's own cells
 * near the camera, every second line from 900 m and every fifth from 2 km,
 * where the fog has already taken much of the ground's colour. A CPU
 * rasteriser sets up every triangle in view, however few pixels it covers.
 */
export const lightGroundLevels: readonly GroundLevel[] = [
  { step: 1, distance: 0 },
  { step: 2, distance: 900 },
  { step: 5, distance: 2000 },
];

/** Extra depth of a tile's skirt below the lowest of its levels' edges. */
const skirtMargin = 1;

/**
 * `terrainTileSteps` for a square grid of `cells` cells a side (row 0 at
 * z = +3200, as the main ground), each tile a level-of-detail object with a
 * mesh per entry of `levels` (see `levelBlock`). Tiles and their names are
 * those of `terrainTileSteps`; a grid whose tiles do not fall on whole cells
 * of every level is split by it instead.
 */
export function* terrainLevelTileSteps(
  geometry: BufferGeometry,
  cells: number,
  material: Material,
  name: string,
  levels: readonly GroundLevel[],
  tileMeters = 400,
): GroundSteps<Group> {
  const n = cells + 1;
  const perTile = (tileMeters * cells) / flightWorldSizeMeters;
  const fits =
    geometry.getAttribute("position").count === n * n && Number.isInteger(perTile) && cells % perTile === 0 && levels.length > 0 && levels.every((l) => perTile % l.step === 0);
  if (!fits) return yield* terrainTileSteps(geometry, material, name, tileMeters);
  const group = new Group();
  group.name = name;
  const tiles = cells / perTile;
  for (let tr = 0; tr < tiles; tr++)
    for (let tc = 0; tc < tiles; tc++) {
      const tile = levelBlock(geometry, (r, c) => r * n + c, tr * perTile, tc * perTile, perTile, perTile, levels, material);
      tile.name = `${name}-tile-${Math.floor(tile.position.x / tileMeters)}:${Math.floor(tile.position.z / tileMeters)}`;
      nameLevels(tile);
      group.add(tile);
      yield;
    }
  return group;
}

/** Rings and vertices along a ring of a block of the light mode's distant landscape. */
const distantBlockRings = 10;
const distantBlockSpan = 60;

/**
 * The distant landscape's rings (`rings` of `ringVertices` each, as
 * `buildDistantLandscape` lays them) as blocks of 10 rings by 60 vertices
 * along them, each a level-of-detail object as `levelBlock` makes them,
 * named name + "-tile-" + first ring + "-" + first vertex.
 */
function* distantLevelBlockSteps(geometry: BufferGeometry, rings: number, ringVertices: number, material: Material, name: string, levels: readonly GroundLevel[]): GroundSteps<Group> {
  const group = new Group();
  group.name = name;
  const vertex = (q: number, k: number) => k * ringVertices + (q % ringVertices);
  for (let k0 = 0; k0 + distantBlockRings < rings; k0 += distantBlockRings)
    for (let q0 = 0; q0 < ringVertices; q0 += distantBlockSpan) {
      const block = levelBlock(geometry, vertex, q0, k0, distantBlockSpan, distantBlockRings, levels, material);
      block.name = `${name}-tile-${k0}-${q0}`;
      nameLevels(block);
      group.add(block);
      yield;
    }
  return group;
}

/** Whether the light mode's levels fit the distant landscape's blocks of `rings` rings of `ringVertices`. */
const distantBlocksFit = (rings: number, ringVertices: number, levels: readonly GroundLevel[]) =>
  levels.length > 0 &&
  (rings - 1) % distantBlockRings === 0 &&
  ringVertices % distantBlockSpan === 0 &&
  levels.every((l) => distantBlockRings % l.step === 0 && distantBlockSpan % l.step === 0);

export function nameLevels(lod: LOD): void {
  lod.levels.forEach((level, i) => (level.object.name = `${lod.name}-level-${i}`));
}

/**
 * One block of a lattice of ground vertices as a level-of-detail object
 * with a mesh per entry of `levels`. `vertex`(a, b) is the geometry's
 * vertex on line a, column b, the lattice's triangles wound as the main
 * grid's: ((a, b), (a, b + 1), (a + 1, b)) faces up. The block spans lines
 * a0 to a0 + spanA and columns b0 to b0 + spanB; each level takes the
 * lattice's vertices on every step-th line and column, with their own
 * normals, colours and uv. Blocks drawn at different levels meet along
 * edges whose heights differ, so each level hangs a skirt from its edges
 * (facing out of the block, in the edge's own colour and normal), deeper
 * than the levels' edges part there. The object stands at the block's
 * middle vertex (the distance its level is chosen by); the meshes receive
 * shadows. `lod` is the object filled (one that chooses its level its own
 * way), a plain level-of-detail object by default.
 */
export function levelBlock(
  geometry: BufferGeometry,
  vertex: (a: number, b: number) => number,
  a0: number,
  b0: number,
  spanA: number,
  spanB: number,
  levels: readonly GroundLevel[],
  material: Material,
  lod: LOD = new LOD(),
): LOD {
  const p = geometry.getAttribute("position").array as ArrayLike<number>;
  const height = (a: number, b: number) => p[vertex(a, b) * 3 + 1]!;
  // Along each edge, how far apart its levels' edge lines lie.
  let spread = 0;
  const edgeLine = (length: number, at: (i: number) => number) => {
    for (let i = 0; i <= length; i++) {
      let low = at(i);
      let high = low;
      for (const { step } of levels) {
        const a = Math.floor(i / step) * step;
        const b = Math.min(length, a + step);
        const t = b === a ? 0 : (i - a) / (b - a);
        const h = at(a) + (at(b) - at(a)) * t;
        low = Math.min(low, h);
        high = Math.max(high, h);
      }
      spread = Math.max(spread, high - low);
    }
  };
  edgeLine(spanB, (i) => height(a0, b0 + i));
  edgeLine(spanB, (i) => height(a0 + spanA, b0 + i));
  edgeLine(spanA, (i) => height(a0 + i, b0));
  edgeLine(spanA, (i) => height(a0 + i, b0 + spanB));
  const depth = spread + skirtMargin;
  const middle = vertex(a0 + Math.floor(spanA / 2), b0 + Math.floor(spanB / 2));
  const centre = new Vector3(p[middle * 3]!, p[middle * 3 + 1]!, p[middle * 3 + 2]!);
  const sources = Object.entries(geometry.attributes) as [string, BufferAttribute][];
  lod.position.copy(centre);
  for (const { step, distance } of levels) {
    const mesh = new Mesh(levelGeometry(sources, (a, b) => vertex(a0 + a * step, b0 + b * step), spanA / step, spanB / step, depth, centre), material);
    mesh.receiveShadow = true;
    lod.addLevel(mesh, distance);
  }
  return lod;
}

/**
 * One level of a block: (ma + 1)(mb + 1) lattice vertices (`vertex`(a, b)
 * in the level's own lines and columns), then a skirt vertex `depth` below
 * each edge vertex, positions relative to `centre`.
 */
function levelGeometry(sources: readonly [string, BufferAttribute][], vertex: (a: number, b: number) => number, ma: number, mb: number, depth: number, centre: Vector3): BufferGeometry {
  const columns = mb + 1;
  const source: number[] = [];
  for (let a = 0; a <= ma; a++) for (let b = 0; b <= mb; b++) source.push(vertex(a, b));
  const local = (a: number, b: number) => a * columns + b;
  // Each edge in the order that faces its skirt away from the block.
  const edges: number[][] = [
    Array.from({ length: mb + 1 }, (_, i) => local(0, i)),
    Array.from({ length: ma + 1 }, (_, i) => local(i, mb)),
    Array.from({ length: mb + 1 }, (_, i) => local(ma, mb - i)),
    Array.from({ length: ma + 1 }, (_, i) => local(ma - i, 0)),
  ];
  const top = source.length;
  const skirts = edges.map((edge) => edge.map((v) => (source.push(source[v]!), source.length - 1)));
  const tile = new BufferGeometry();
  for (const [attrName, src] of sources) {
    const size = src.itemSize;
    const Ctor = src.array.constructor as new (count: number) => Float32Array;
    const out = new Ctor(source.length * size);
    for (let i = 0; i < source.length; i++) for (let s = 0; s < size; s++) out[i * size + s] = src.array[source[i]! * size + s]!;
    if (attrName === "position")
      for (let i = 0; i < source.length; i++) {
        out[i * 3] = out[i * 3]! - centre.x;
        out[i * 3 + 1] = out[i * 3 + 1]! - centre.y - (i >= top ? depth : 0);
        out[i * 3 + 2] = out[i * 3 + 2]! - centre.z;
      }
    tile.setAttribute(attrName, new BufferAttribute(out, size, src.normalized));
  }
  const indices = new Uint32Array((ma * mb + 2 * (ma + mb)) * 6);
  let k = 0;
  for (let a = 0; a < ma; a++)
    for (let b = 0; b < mb; b++) {
      const i = local(a, b);
      putQuad(indices, k, i, i + 1, i + columns, i + columns + 1);
      k += 6;
    }
  edges.forEach((edge, e) => {
    const skirt = skirts[e]!;
    for (let i = 0; i + 1 < edge.length; i++) {
      putQuad(indices, k, edge[i]!, skirt[i]!, edge[i + 1]!, skirt[i + 1]!);
      k += 6;
    }
  });
  tile.setIndex(new BufferAttribute(indices, 1));
  tile.computeBoundingBox();
  tile.computeBoundingSphere();
  for (const attribute of [...Object.values(tile.attributes), tile.index!]) (attribute as BufferAttribute).onUpload(releaseUploadedArray);
  return tile;
}

/** An attribute's upload callback that drops the page's copy of its values. */
export function releaseUploadedArray(this: BufferAttribute): void {
  (this as unknown as { array: ArrayLike<number> | null }).array = null;
}

/** Builds, paints and registers the distant landscape and adds it as 800 m tiles (not on `factory`). */
export function addDistantLandscape(scene: Object3D, terrain: FlightTerrainId, material: Material): Group | null {
  return runGroundSteps(distantLandscapeSteps(scene, terrain, material));
}

/**
 * `addDistantLandscape` as steps (`step` as for `buildDistantLandscape`).
 * With `levels` the rings are drawn as blocks of 10 rings by 60 vertices
 * along them, each with those levels of detail (as the main ground's tiles),
 * instead of 800 m tiles.
 */
export function* distantLandscapeSteps(
  scene: Object3D,
  terrain: FlightTerrainId,
  material: Material,
  step: 1 | 2 = 1,
  levels: readonly GroundLevel[] = [],
): GroundSteps<Group | null> {
  if (terrain === "factory") return null;
  const geometry = yield* rememberedGround(terrain, `distant:${step}`, function* () {
    const rings = yield* distantRingSteps(terrain, step);
    yield;
    return yield* paintColourSteps(rings, terrain);
  });
  registerGroundSurface(terrain, "distant", geometry);
  const rings = (distantRings - 1) / step + 1;
  const ringVertices = (960 / step) * 4;
  const name = `${terrain}-distant-landscape`;
  const group = distantBlocksFit(rings, ringVertices, levels)
    ? yield* distantLevelBlockSteps(geometry, rings, ringVertices, material, name, levels)
    : yield* terrainTileSteps(geometry, material, name, 800);
  scene.add(group);
  geometry.dispose();
  return group;
}

// ---------------------------------------------------------------------------
// Ground surface registry

export type GroundSurfaceName = "main" | "mountains" | "distant";
type HeightQuery = (x: number, z: number) => number | null;

const groundSurfaces = new Map<string, HeightQuery>();

/** Height at (x, z) within triangle (a, b, c) of xyz positions, or null outside it. */
function triangleHeight(p: ArrayLike<number>, a: number, b: number, c: number, x: number, z: number): number | null {
  const ax = p[a * 3]!, az = p[a * 3 + 2]!;
  const bx = p[b * 3]!, bz = p[b * 3 + 2]!;
  const cx = p[c * 3]!, cz = p[c * 3 + 2]!;
  const det = (bz - cz) * (ax - cx) + (cx - bx) * (az - cz);
  if (Math.abs(det) < 1e-8) return null;
  const wa = ((bz - cz) * (x - cx) + (cx - bx) * (z - cz)) / det;
  const wb = ((cz - az) * (x - cx) + (ax - cx) * (z - cz)) / det;
  if (wa < -0.00001 || wb < -0.00001 || wa + wb > 1.00001) return null;
  return wa * p[a * 3 + 1]! + wb * p[b * 3 + 1]! + (1 - wa - wb) * p[c * 3 + 1]!;
}

const bucketMeters = 48;

function gridQuery(p: ArrayLike<number>, box: { minX: number; maxX: number; minZ: number; maxZ: number }, r: number): HeightQuery {
  return (x, z) => {
    if (x < box.minX || x > box.maxX || z < box.minZ || z > box.maxZ) return null;
    const column = Math.min(r - 1, Math.floor(((x - box.minX) / (box.maxX - box.minX)) * r));
    const row = Math.min(r - 1, Math.floor(((box.maxZ - z) / (box.maxZ - box.minZ)) * r));
    const a = row * (r + 1) + column;
    const b = a + r + 1;
    return triangleHeight(p, a, a + 1, b, x, z) ?? triangleHeight(p, b, a + 1, b + 1, x, z);
  };
}

function bucketQuery(p: ArrayLike<number>, idx: ArrayLike<number>): HeightQuery {
  let buckets: Map<number, number[]> | null = null;
  const cellKey = (i: number, j: number) => i * 1_000_003 + j;
  const build = () => {
    const map = new Map<number, number[]>();
    for (let t = 0; t < idx.length; t += 3) {
      let x0 = Infinity, x1 = -Infinity, z0 = Infinity, z1 = -Infinity;
      for (let k = 0; k < 3; k++) {
        const v = idx[t + k]!;
        x0 = Math.min(x0, p[v * 3]!);
        x1 = Math.max(x1, p[v * 3]!);
        z0 = Math.min(z0, p[v * 3 + 2]!);
        z1 = Math.max(z1, p[v * 3 + 2]!);
      }
      for (let i = Math.floor(x0 / bucketMeters); i <= Math.floor(x1 / bucketMeters); i++)
        for (let j = Math.floor(z0 / bucketMeters); j <= Math.floor(z1 / bucketMeters); j++) {
          const key = cellKey(i, j);
          let list = map.get(key);
          if (!list) map.set(key, (list = []));
          list.push(t);
        }
    }
    return map;
  };
  return (x, z) => {
    buckets ??= build();
    const list = buckets.get(cellKey(Math.floor(x / bucketMeters), Math.floor(z / bucketMeters)));
    if (!list) return null;
    for (const t of list) {
      const h = triangleHeight(p, idx[t]!, idx[t + 1]!, idx[t + 2]!, x, z);
      if (h !== null) return h;
    }
    return null;
  };
}

/** Registers a rendered ground surface; the first registration of a key wins. */
export function registerGroundSurface(terrain: FlightTerrainId, surface: GroundSurfaceName, geometry: BufferGeometry, gridResolution?: number): void {
  const key = `${terrain}:${surface}`;
  if (groundSurfaces.has(key)) return;
  const p = geometry.getAttribute("position").array as ArrayLike<number>;
  const index = geometry.getIndex();
  if (gridResolution) {
    if (!geometry.boundingBox) geometry.computeBoundingBox();
    const b = geometry.boundingBox!;
    groundSurfaces.set(key, gridQuery(p, { minX: b.min.x, maxX: b.max.x, minZ: b.min.z, maxZ: b.max.z }, gridResolution));
  } else {
    const idx = index ? (index.array as ArrayLike<number>) : Uint32Array.from({ length: p.length / 3 }, (_, i) => i);
    groundSurfaces.set(key, bucketQuery(p, idx));
  }
}

/** Height of a registered surface at (x, z): null when not registered or outside it. */
export function groundSurfaceHeight(terrain: FlightTerrainId, surface: GroundSurfaceName, x: number, z: number): number | null {
  return groundSurfaces.get(`${terrain}:${surface}`)?.(x, z) ?? null;
}

const groundPrefixes: Readonly<Record<FlightTerrainId, string>> = { alpine: "alpine:", desert: "desert:", coastal: "coastal:", factory: "factory:" };

/** Hands `visit` the height of every surface registered for a terrain that covers (x, z). */
function eachRegisteredGround(terrain: FlightTerrainId, x: number, z: number, visit: (height: number) => void): void {
  const prefix = groundPrefixes[terrain];
  for (const [key, query] of groundSurfaces) {
    if (!key.startsWith(prefix)) continue;
    const h = query(x, z);
    if (h !== null) visit(h);
  }
}

/**
 * The lowest of `start` and the heights `registeredGroundHeights` lists (no
 * list made: the scenery seats itself on thousands of ground samples).
 */
export function lowestRegisteredGround(terrain: FlightTerrainId, x: number, z: number, start: number): number {
  let lowest = start;
  eachRegisteredGround(terrain, x, z, (h) => {
    if (h < lowest) lowest = h;
  });
  return lowest;
}

/** The heights of every surface registered for a terrain that covers (x, z). */
export function registeredGroundHeights(terrain: FlightTerrainId, x: number, z: number): number[] {
  const out: number[] = [];
  eachRegisteredGround(terrain, x, z, (h) => out.push(h));
  return out;
}

// ---------------------------------------------------------------------------
// Sun and shadows

const degrees = Math.PI / 180;

/** Unit vector toward the sun of a terrain. */
export function valleySunDirection(terrain: FlightTerrainId): Vector3 {
  if (terrain === "factory") return new Vector3(180, 260, 130).normalize();
  const phi = (terrain === "desert" ? 72 : 42.099609375) * degrees;
  const theta = (terrain === "coastal" ? 235 : 218) * degrees;
  return new Vector3(Math.sin(phi) * Math.sin(theta), Math.cos(phi), Math.sin(phi) * Math.cos(theta));
}

/** Distance of the sun light from its target. */
export const sunLightDistance = 540;

/** Far plane of the sun's shadow camera for a sun direction. */
export const shadowCameraFar = (sun: { y: number }): number => sunLightDistance + 595 / sun.y;

/** Puts the light's target between the focus and the ground below it, snapped to whole shadow texels, and the light 540 m toward the sun. */
export function snapSunShadow(light: DirectionalLight, sun: Vector3, focus: { x: number; y: number; z: number }, height: number): void {
  const cam = light.shadow.camera;
  const texelW = (cam.right - cam.left) / light.shadow.mapSize.x;
  const texelH = (cam.top - cam.bottom) / light.shadow.mapSize.y;
  const flat = Math.hypot(sun.x, sun.z) || 1;
  const right = new Vector3(sun.z / flat, 0, -sun.x / flat);
  const up = new Vector3().crossVectors(sun, right);
  const target = new Vector3(focus.x, (focus.y + height) / 2, focus.z);
  const pr = target.dot(right);
  const pu = target.dot(up);
  const snap = (v: number, texel: number) => (texel > 0 ? Math.round(v / texel) * texel - v : 0);
  target.addScaledVector(right, snap(pr, texelW)).addScaledVector(up, snap(pu, texelH));
  light.target.position.copy(target);
  light.position.copy(target).addScaledVector(sun, sunLightDistance);
  light.target.updateMatrixWorld();
}

/** Follows the aircraft with the sun's shadow: the far plane for the sun, the target snapped midway down to the ground. */
export function followSunShadow(light: DirectionalLight, sun: Vector3, position: { x: number; y: number; z: number }, groundHeight: number): void {
  const far = shadowCameraFar(sun);
  const cam = light.shadow.camera;
  if (cam.far !== far) {
    cam.far = far;
    cam.updateProjectionMatrix();
  }
  snapSunShadow(light, sun, position, groundHeight);
}

/** Turn of the sky image about the vertical so its sun lies toward the terrain's sun. */
export function skyBackgroundRotation(terrain: FlightTerrainId): number {
  const s = valleySunDirection(terrain);
  return Math.atan2(s.x, s.z) - 55.810546875 * degrees;
}
