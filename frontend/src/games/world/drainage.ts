// Drainage cut: the gullies that water would carve into the alpine relief
// (steepest-descent receivers, upstream areas, depth from area and slope,
// then a light blur). Built once per page on the first height query that
// needs it.
import { elevationCellMeters, elevationGridSize, onElevationReplaced, sampleElevation, sampleGrid } from "./elevation";
import { clamp, smoothstep } from "./scalar";
import { elevationExtentMeters } from "./terrains";

export interface DrainageCutGrid {
  /** Index of the neighbour each cell drains into, −1 where none. */
  receivers: Int32Array;
  /** Upstream area of each cell, in cells (itself included). */
  areas: Float64Array;
  /** Gully depth in metres. */
  cut: Float64Array;
}

export function buildDrainageCutGrid(heights: ArrayLike<number>, size: number, cellMeters: number): DrainageCutGrid {
  const n = size;
  if (!Number.isInteger(n) || n < 3 || heights.length !== n * n || !(cellMeters > 0)) {
    throw new Error("排水地形网格无效");
  }
  const count = n * n;
  const receivers = new Int32Array(count).fill(-1);
  const slopes = new Float64Array(count);
  for (let r = 1; r < n - 1; r += 1) {
    for (let c = 1; c < n - 1; c += 1) {
      const i = r * n + c;
      const h = heights[i]!;
      let best = 0;
      let receiver = -1;
      for (let dr = -1; dr <= 1; dr += 1) {
        for (let dc = -1; dc <= 1; dc += 1) {
          if (dr === 0 && dc === 0) continue;
          const j = i + dr * n + dc;
          const slope = (h - heights[j]!) / (cellMeters * Math.hypot(dc, dr));
          if (slope > 0 && slope > best) {
            best = slope;
            receiver = j;
          }
        }
      }
      receivers[i] = receiver;
      slopes[i] = best;
    }
  }

  const areas = new Float64Array(count).fill(1);
  const order = new Uint32Array(count);
  for (let i = 0; i < count; i += 1) order[i] = i;
  order.sort((a, b) => heights[b]! - heights[a]! || a - b);
  for (let k = 0; k < count; k += 1) {
    const i = order[k]!;
    const receiver = receivers[i]!;
    if (receiver >= 0) areas[receiver]! += areas[i]!;
  }

  const raw = new Float64Array(count);
  for (let i = 0; i < count; i += 1) {
    raw[i] = clamp((Math.log2(areas[i]!) - 1.5) * 6.5, 0, 64) * (0.28 + smoothstep(0.015, 0.16, slopes[i]!) * 0.72);
  }
  const cut = new Float64Array(count);
  for (let r = 0; r < n; r += 1) {
    for (let c = 0; c < n; c += 1) {
      let sum = 0;
      for (let dr = -1; dr <= 1; dr += 1) {
        const rr = clamp(r + dr, 0, n - 1);
        for (let dc = -1; dc <= 1; dc += 1) {
          const cc = clamp(c + dc, 0, n - 1);
          sum += raw[rr * n + cc]! * (dr === 0 ? 2 : 1) * (dc === 0 ? 2 : 1);
        }
      }
      const i = r * n + c;
      cut[i] = raw[i]! * 0.62 + (sum / 16) * 0.38;
    }
  }
  return { receivers, areas, cut };
}

let alpineCut: Float64Array | null = null;

/** The alpine drainage cut at (x, z), metres (bilinear, clamped at the grid's edge). */
export function sampleDrainageCut(x: number, z: number): number {
  if (!alpineCut) {
    const n = elevationGridSize;
    const grid = new Float64Array(n * n);
    for (let r = 0; r < n; r += 1) {
      for (let c = 0; c < n; c += 1) {
        grid[r * n + c] = sampleElevation((c / (n - 1) - 0.5) * elevationExtentMeters, (0.5 - r / (n - 1)) * elevationExtentMeters, "alpine") * 0.32;
      }
    }
    alpineCut = buildDrainageCutGrid(grid, n, elevationCellMeters).cut;
  }
  return sampleGrid(alpineCut, x, z);
}

onElevationReplaced(() => {
  alpineCut = null;
});
