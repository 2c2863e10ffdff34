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

/** Smooth value noise on the unit lattice, [0, 1). */
export function valueNoise2(x: number, z: number): number {
  const ix = Math.floor(x);
  const iz = Math.floor(z);
  const fx = x - ix;
  const fz = z - iz;
  const wx = fx * fx * (3 - 2 * fx);
  const wz = fz * fz * (3 - 2 * fz);
  const corner = (a: number, b: number) => valleyHash((ix + a) * 127.1 + (iz + b) * 311.7);
  return lerp(lerp(corner(0, 0), corner(1, 0), wx), lerp(corner(0, 1), corner(1, 1), wx), wz);
}
