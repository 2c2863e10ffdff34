// The three elevation grids and their sampler.
//
// The grids live in the module `valleyFlightElevation` (about 2 MB of
// text, generated at build time), which the 3D games load on demand:
// every user awaits `loadValleyFlightElevation()` once before its first
// height query. Each grid is a base64 text (no padding) of 513 × 513
// signed 16-bit little-endian integers in quarter metres, row-major; row 0
// lies at z = +6400, column 0 at x = −6400, 25 m apart.
import { clamp } from "./scalar";
import { elevationExtentMeters, type GridTerrainId } from "./terrains";

export const elevationGridSize = 513;
export const elevationCellMeters = elevationExtentMeters / (elevationGridSize - 1);
/** Characters of one grid's base64 text. */
export const elevationGridTextLength = 701_784;

/** The range each grid spans, in metres. */
export const elevationRangesMeters: Readonly<Record<GridTerrainId, { min: number; max: number }>> = {
  alpine: { min: 633.25, max: 4060.5 },
  desert: { min: 1234.5, max: 2289.25 },
  coastal: { min: -15.75, max: 701.25 },
};

/** What the generated module exports. */
export interface ValleyFlightElevationModule {
  alpine: string;
  desert: string;
  coastal: string;
}

/** Served path of the generated module (a public file of the bundle). */
export const valleyFlightElevationPath = "valley-flight/valleyFlightElevation.js";

function defaultSource(): Promise<ValleyFlightElevationModule> {
  const url = new URL(valleyFlightElevationPath, document.baseURI).href;
  return import(/* @vite-ignore */ url) as Promise<ValleyFlightElevationModule>;
}

let source: () => Promise<ValleyFlightElevationModule> = defaultSource;
let texts: ValleyFlightElevationModule | null = null;
let loading: Promise<void> | null = null;
const decoded = new Map<GridTerrainId, Int16Array>();
const replacedListeners: (() => void)[] = [];

/** Runs `forget` whenever other elevation data is installed (caches built from the grids). */
export function onElevationReplaced(forget: () => void): void {
  replacedListeners.push(forget);
}

function forgetDecoded(): void {
  decoded.clear();
  for (const forget of replacedListeners) forget();
}

/**
 * Loads the elevation module once for the page. Concurrent callers share
 * one load; a failed load is forgotten so that the next call tries again.
 */
export function loadValleyFlightElevation(): Promise<void> {
  if (texts) return Promise.resolve();
  if (!loading) {
    const attempt = source().then(
      (module) => {
        installValleyFlightElevation(module);
      },
      (error: unknown) => {
        if (loading === attempt) loading = null;
        throw error;
      },
    );
    loading = attempt;
  }
  return loading;
}

export const isValleyFlightElevationLoaded = (): boolean => texts !== null;

/** Takes the grids from a loaded module (also used by tools and tests that have the text at hand). */
export function installValleyFlightElevation(module: ValleyFlightElevationModule): void {
  for (const id of ["alpine", "desert", "coastal"] as const) {
    if (typeof module[id] !== "string" || module[id].length !== elevationGridTextLength) {
      throw new Error(`地形高程数据格式无效：${id}`);
    }
  }
  texts = { alpine: module.alpine, desert: module.desert, coastal: module.coastal };
  forgetDecoded();
}

/** Where the loader finds the module (tests put their own here). */
export function setValleyFlightElevationSource(next: (() => Promise<ValleyFlightElevationModule>) | null): void {
  source = next ?? defaultSource;
  texts = null;
  loading = null;
  forgetDecoded();
}

/** Decodes one grid text into its stored quarter-metre values. */
export function decodeElevationGrid(text: string): Int16Array {
  const binary = atob(text);
  const count = elevationGridSize * elevationGridSize;
  if (binary.length !== count * 2) throw new Error("地形高程网格长度无效");
  const values = new Int16Array(count);
  for (let i = 0; i < count; i += 1) {
    const v = binary.charCodeAt(2 * i) | (binary.charCodeAt(2 * i + 1) << 8);
    values[i] = v >= 0x8000 ? v - 0x10000 : v;
  }
  return values;
}

/** The decoded grid of a terrain (quarter metres), kept for the life of the page. */
export function elevationGrid(terrain: GridTerrainId): Int16Array {
  let grid = decoded.get(terrain);
  if (grid) return grid;
  if (terrain !== "alpine" && terrain !== "desert" && terrain !== "coastal") {
    throw new Error(`没有该地形的高程网格：${String(terrain)}`);
  }
  if (!texts) throw new Error("地形高程数据尚未载入");
  grid = decodeElevationGrid(texts[terrain]);
  decoded.set(terrain, grid);
  return grid;
}

/** Bilinear sample of a 513 × 513 grid over the elevation extent (in the grid's own unit). */
export function sampleGrid(values: ArrayLike<number>, x: number, z: number): number {
  const n = elevationGridSize - 1;
  const col = clamp((x / elevationExtentMeters + 0.5) * n, 0, n);
  const row = clamp((0.5 - z / elevationExtentMeters) * n, 0, n);
  const c0 = Math.min(n - 1, Math.floor(col));
  const r0 = Math.min(n - 1, Math.floor(row));
  const fx = col - c0;
  const fz = row - r0;
  const i = r0 * elevationGridSize + c0;
  const top = values[i]! * (1 - fx) + values[i + 1]! * fx;
  const bottom = values[i + elevationGridSize]! * (1 - fx) + values[i + elevationGridSize + 1]! * fx;
  return top * (1 - fz) + bottom * fz;
}

/** Ground of the raw grid in metres, bilinear; points outside take the clamped edge. */
export function sampleElevation(x: number, z: number, terrain: GridTerrainId): number {
  return sampleGrid(elevationGrid(terrain), x, z) / 4;
}
