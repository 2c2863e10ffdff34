// Screenshot checks for the browser rig: not blank, and where the brightest
// spot lies. No pixel baselines: software rendering differs in detail.
import { PNG } from "pngjs";

export interface Picture {
  width: number;
  height: number;
  /** RGBA, 8 bits per channel. */
  data: Uint8Array;
}

export function decodeScreenshot(png: Uint8Array): Picture {
  const img = PNG.sync.read(Buffer.from(png));
  return { width: img.width, height: img.height, data: new Uint8Array(img.data) };
}

export interface Blankness {
  /** Share of pixels equal (within 6 levels) to the most common colour. */
  dominantShare: number;
  /** Standard deviation of the luminance, 0 to 255. */
  lumaSpread: number;
  /** Distinct colours after dropping the lowest 3 bits of each channel. */
  colours: number;
}

export function measureBlankness(p: Picture): Blankness {
  const counts = new Map<number, number>();
  let sum = 0;
  let sum2 = 0;
  const n = p.width * p.height;
  for (let i = 0; i < n; i++) {
    const r = p.data[4 * i]!, g = p.data[4 * i + 1]!, b = p.data[4 * i + 2]!;
    const key = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    counts.set(key, (counts.get(key) ?? 0) + 1);
    const y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    sum += y;
    sum2 += y * y;
  }
  let top = 0;
  let topKey = 0;
  for (const [k, c] of counts) if (c > top) [top, topKey] = [c, k];
  const tr = (topKey >> 10) << 3, tg = ((topKey >> 5) & 31) << 3, tb = (topKey & 31) << 3;
  let near = 0;
  for (let i = 0; i < n; i++) {
    if (Math.abs(p.data[4 * i]! - tr) <= 6 && Math.abs(p.data[4 * i + 1]! - tg) <= 6 && Math.abs(p.data[4 * i + 2]! - tb) <= 6) near++;
  }
  const mean = sum / n;
  return { dominantShare: near / n, lumaSpread: Math.sqrt(Math.max(0, sum2 / n - mean * mean)), colours: counts.size };
}

/** A picture shows something: not one flat colour, with visible variation. */
export function isBlank(p: Picture): boolean {
  const b = measureBlankness(p);
  return b.dominantShare > 0.97 || b.lumaSpread < 4 || b.colours < 24;
}

/** Centroid of the pixels within 2 levels of the brightest luminance, in [0, 1] of the width and height. */
export function brightestSpot(p: Picture): { x: number; y: number; luma: number } {
  const n = p.width * p.height;
  const luma = new Float32Array(n);
  let max = 0;
  for (let i = 0; i < n; i++) {
    luma[i] = 0.2126 * p.data[4 * i]! + 0.7152 * p.data[4 * i + 1]! + 0.0722 * p.data[4 * i + 2]!;
    if (luma[i]! > max) max = luma[i]!;
  }
  let sx = 0, sy = 0, c = 0;
  for (let i = 0; i < n; i++)
    if (luma[i]! >= max - 2) {
      sx += i % p.width;
      sy += Math.floor(i / p.width);
      c++;
    }
  return { x: (sx / c + 0.5) / p.width, y: (sy / c + 0.5) / p.height, luma: max };
}
