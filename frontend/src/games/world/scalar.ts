// Scalar helpers of the valley world. Every placement in the world derives
// from these fixed functions (no random source), so a terrain looks the same
// on every run.

import { clamp, lerp } from "../../math";

export { clamp, lerp };

/** Hermite step t²(3 − 2t) of v between e0 and e1 (the divisor is at least 0.0001). */
export function smoothstep(e0: number, e1: number, v: number): number {
  const t = clamp((v - e0) / Math.max(0.0001, e1 - e0), 0, 1);
  return t * t * (3 - 2 * t);
}

/** v − floor(v): wraps any real number into [0, 1). */
export const frac = (v: number): number => v - Math.floor(v);

/** The world's fixed sine hash, [0, 1). */
export const valleyHash = (v: number): number => frac(Math.sin(78.233 * v + 17.13) * 43758.5453);

/** The second fixed hash of the scenery (outcrops, forest), [0, 1). */
export const scatterHash = (v: number): number => frac(Math.sin(127.1 * v + 311.7) * 43758.5453123);

/** Smooth value noise on the unit lattice, [0, 1). */
export function valueNoise2(x: number, z: number): number {
  const ix = Math.floor(x);
  const iz = Math.floor(z);
  const fx = x - ix;
  const fz = z - iz;
  const wx = fx * fx * (3 - 2 * fx);
  const wz = fz * fz * (3 - 2 * fz);
  const c00 = valleyHash(ix * 127.1 + iz * 311.7);
  const c10 = valleyHash((ix + 1) * 127.1 + iz * 311.7);
  const c01 = valleyHash(ix * 127.1 + (iz + 1) * 311.7);
  const c11 = valleyHash((ix + 1) * 127.1 + (iz + 1) * 311.7);
  return lerp(lerp(c00, c10, wx), lerp(c01, c11, wx), wz);
}

/**
 * One number for the grid cell (ix, iz) of a grid `span` cells out from the
 * origin each way (|ix|, |iz| < span), −1 for a cell beyond: lookups keyed
 * by it make no text. span² · 4 must stay below 2^53.
 */
export const packedCellKey = (ix: number, iz: number, span: number): number =>
  Math.abs(ix) < span && Math.abs(iz) < span ? (ix + span) * 2 * span + (iz + span) : -1;
