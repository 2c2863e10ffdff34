// Tileable noise on the unit square: every function here repeats with period
// 1 in u and v (the lattice wraps at `period` cells), so textures built from
// it tile without a seam.
import { hash3 } from "./random";

const fade = (t: number) => t * t * t * (t * (t * 6 - 15) + 10);
const wrap = (i: number, p: number) => ((i % p) + p) % p;

const GRADIENTS = (() => {
  const g = new Float32Array(32);
  for (let i = 0; i < 16; i++) {
    const a = (i / 16) * Math.PI * 2 + 0.1;
    g[2 * i] = Math.cos(a);
    g[2 * i + 1] = Math.sin(a);
  }
  return g;
})();

function grad(ix: number, iy: number, seed: number, dx: number, dy: number): number {
  const k = (hash3(ix, iy, 0, seed) & 15) * 2;
  return GRADIENTS[k]! * dx + GRADIENTS[k + 1]! * dy;
}

/**
 * Gradient noise at (u, v) in [0, 1)², repeating every `period` cells
 * (a whole number). Roughly in [-1, 1].
 */
export function perlin(u: number, v: number, period: number, seed: number, periodV = period): number {
  const x = u * period;
  const y = v * periodV;
  const x0 = Math.floor(x);
  const y0 = Math.floor(y);
  const fx = x - x0;
  const fy = y - y0;
  const ix0 = wrap(x0, period);
  const iy0 = wrap(y0, periodV);
  const ix1 = wrap(x0 + 1, period);
  const iy1 = wrap(y0 + 1, periodV);
  const n00 = grad(ix0, iy0, seed, fx, fy);
  const n10 = grad(ix1, iy0, seed, fx - 1, fy);
  const n01 = grad(ix0, iy1, seed, fx, fy - 1);
  const n11 = grad(ix1, iy1, seed, fx - 1, fy - 1);
  const sx = fade(fx);
  const sy = fade(fy);
  const a = n00 + sx * (n10 - n00);
  const b = n01 + sx * (n11 - n01);
  return (a + sy * (b - a)) * 1.414;
}

export interface FbmOptions {
  /** Cells across the tile at the first octave (whole number). */
  period: number;
  octaves?: number;
  /** Amplitude factor per octave. */
  gain?: number;
  seed: number;
  /** Cells along v as a multiple of `period` (whole-number result): streaks, strata. */
  stretch?: number;
}

/** Fractal sum of `perlin` octaves, normalised to roughly [-1, 1]. */
export function fbm(u: number, v: number, o: FbmOptions): number {
  const octaves = o.octaves ?? 5;
  const gain = o.gain ?? 0.5;
  let sum = 0;
  let amp = 1;
  let norm = 0;
  let period = o.period;
  const stretch = o.stretch ?? 1;
  for (let i = 0; i < octaves; i++) {
    sum += amp * perlin(u, v, period, o.seed + i * 1013, Math.max(1, Math.round(period * stretch)));
    norm += amp;
    amp *= gain;
    period *= 2;
  }
  return sum / norm;
}

/** Ridged fractal noise in [0, 1]: sharp crests, for rock and cracks. */
export function ridged(u: number, v: number, o: FbmOptions): number {
  const octaves = o.octaves ?? 5;
  const gain = o.gain ?? 0.5;
  let sum = 0;
  let amp = 1;
  let norm = 0;
  let period = o.period;
  const stretch = o.stretch ?? 1;
  for (let i = 0; i < octaves; i++) {
    const n = 1 - Math.abs(perlin(u, v, period, o.seed + i * 7919, Math.max(1, Math.round(period * stretch))));
    sum += amp * n * n;
    norm += amp;
    amp *= gain;
    period *= 2;
  }
  return sum / norm;
}

export interface Cell {
  /** Distance to the nearest feature point, in cells. */
  f1: number;
  /** Distance to the second nearest. */
  f2: number;
  /** A stable 32-bit id of the nearest cell (for per-stone colour). */
  id: number;
}

/**
 * Cellular (Worley) noise repeating every `period` cells: stones, aggregate,
 * metal spangle, crack networks (f2 - f1 near 0 lies on a cell border).
 */
export function worley(u: number, v: number, period: number, seed: number, out: Cell = { f1: 0, f2: 0, id: 0 }): Cell {
  const x = u * period;
  const y = v * period;
  const cx = Math.floor(x);
  const cy = Math.floor(y);
  let f1 = 1e9;
  let f2 = 1e9;
  let id = 0;
  for (let j = -1; j <= 1; j++) {
    for (let i = -1; i <= 1; i++) {
      const gx = cx + i;
      const gy = cy + j;
      const wx = wrap(gx, period);
      const wy = wrap(gy, period);
      const h = hash3(wx, wy, 17, seed);
      const px = gx + (h & 0xffff) / 65536;
      const py = gy + (h >>> 16) / 65536;
      const dx = px - x;
      const dy = py - y;
      const d = Math.sqrt(dx * dx + dy * dy);
      if (d < f1) {
        f2 = f1;
        f1 = d;
        id = hash3(wx, wy, 31, seed);
      } else if (d < f2) {
        f2 = d;
      }
    }
  }
  out.f1 = f1;
  out.f2 = f2;
  out.id = id;
  return out;
}

export const clamp01 = (x: number) => (x < 0 ? 0 : x > 1 ? 1 : x);
export const smoothstep = (a: number, b: number, x: number) => {
  const t = clamp01((x - a) / (b - a));
  return t * t * (3 - 2 * t);
};
export const mix = (a: number, b: number, t: number) => a + (b - a) * t;
