// Grid surfaces for the scanned rocks and rock formations: a rows × columns
// lattice of points (row-major), stitched into triangles with smooth normals
// accumulated from the faces, and simple 3-D noise for their relief.
import type { MeshArrays } from "../gltf";

export interface GridSurface {
  rows: number;
  cols: number;
  /** x, y, z per point, row-major. */
  positions: number[];
  /** u, v per point. */
  uvs: number[];
}

/**
 * One mesh from grid surfaces. `flip` reverses a surface's winding (the side
 * its normals face). Indices are 32-bit when the points need it.
 */
export function surfaceArrays(surfaces: readonly (GridSurface & { flip?: boolean; wrapCols?: boolean })[]): MeshArrays {
  const positions: number[] = [];
  const uvs: number[] = [];
  const indices: number[] = [];
  for (const s of surfaces) {
    const base = positions.length / 3;
    positions.push(...s.positions);
    uvs.push(...s.uvs);
    for (let r = 0; r + 1 < s.rows; r++)
      for (let c = 0; c + 1 < s.cols; c++) {
        const a = base + r * s.cols + c;
        const b = a + 1;
        const d = a + s.cols;
        const e = d + 1;
        if (s.flip) indices.push(a, b, d, b, e, d);
        else indices.push(a, d, b, b, d, e);
      }
  }
  const count = positions.length / 3;
  const normals = new Float32Array(count * 3);
  for (let i = 0; i < indices.length; i += 3) {
    const [a, b, c] = [indices[i]!, indices[i + 1]!, indices[i + 2]!];
    const ux = positions[3 * b]! - positions[3 * a]!;
    const uy = positions[3 * b + 1]! - positions[3 * a + 1]!;
    const uz = positions[3 * b + 2]! - positions[3 * a + 2]!;
    const vx = positions[3 * c]! - positions[3 * a]!;
    const vy = positions[3 * c + 1]! - positions[3 * a + 1]!;
    const vz = positions[3 * c + 2]! - positions[3 * a + 2]!;
    const nx = uy * vz - uz * vy;
    const ny = uz * vx - ux * vz;
    const nz = ux * vy - uy * vx;
    for (const k of [a, b, c]) {
      normals[3 * k] += nx;
      normals[3 * k + 1] += ny;
      normals[3 * k + 2] += nz;
    }
  }
  for (let i = 0; i < count; i++) {
    const l = Math.hypot(normals[3 * i]!, normals[3 * i + 1]!, normals[3 * i + 2]!) || 1;
    normals[3 * i] /= l;
    normals[3 * i + 1] /= l;
    normals[3 * i + 2] /= l;
  }
  return {
    positions: new Float32Array(positions),
    normals,
    uvs: new Float32Array(uvs),
    indices: count > 65535 ? new Uint32Array(indices) : new Uint16Array(indices),
  };
}

/** Smooth value-free relief: a sum of a few fixed sine waves in 3-D, roughly in [−1, 1]. */
export function relief3(x: number, y: number, z: number, seed: number): number {
  const s = seed * 0.6180339;
  return (
    0.5 * Math.sin(1.7 * x + 0.9 * y + 1.3 * z + s) * Math.cos(1.1 * z - 0.7 * x + 2 * s) +
    0.3 * Math.sin(3.1 * y - 2.3 * x + 0.4 * z + 3 * s) +
    0.2 * Math.sin(5.3 * z + 4.1 * x - 3.7 * y + 5 * s)
  );
}

/** `relief3` in octaves (each twice the frequency, half the weight). */
export function reliefFbm(x: number, y: number, z: number, seed: number, octaves = 3): number {
  let sum = 0;
  let amp = 1;
  let norm = 0;
  let f = 1;
  for (let i = 0; i < octaves; i++) {
    sum += amp * relief3(x * f, y * f, z * f, seed + 17 * i);
    norm += amp;
    amp *= 0.5;
    f *= 2.03;
  }
  return sum / norm;
}
