import { readFileSync } from "node:fs";
import { join } from "node:path";
import { FloatType } from "three";
import { HDRLoader } from "three/examples/jsm/loaders/HDRLoader.js";
import { describe, expect, it } from "vitest";
import { equirectDirection, sharedSkies, worldDirection, type SharedSkyId } from "../../../src/games/three/sharedMedia";
import { defaultPublicDir } from "../framework";
import { skyHeight, skyWidth } from "./skies";

function loadSky(path: string) {
  const bytes = readFileSync(join(defaultPublicDir, "." + path));
  const tex = new HDRLoader().setDataType(FloatType).parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer);
  return { width: tex.width!, height: tex.height!, data: tex.data as Float32Array };
}

const angleDeg = (a: readonly number[], b: readonly number[]) =>
  (Math.acos(Math.max(-1, Math.min(1, a[0]! * b[0]! + a[1]! * b[1]! + a[2]! * b[2]!))) * 180) / Math.PI;

describe("sky images", () => {
  it.each(Object.keys(sharedSkies) as SharedSkyId[])("%s: its brightest spot lies toward the scene's sun once the scene turns it", (id) => {
    const sky = sharedSkies[id];
    const img = loadSky(sky.path);
    expect([img.width, img.height]).toEqual([skyWidth, skyHeight]);
    let best = -1;
    let bx = 0;
    let by = 0;
    let invalid = 0;
    for (let y = 0; y < img.height; y++)
      for (let x = 0; x < img.width; x++) {
        const i = (y * img.width + x) * 4;
        const r = img.data[i]!, g = img.data[i + 1]!, b = img.data[i + 2]!;
        if (!(r >= 0 && g >= 0 && b >= 0 && Number.isFinite(r + g + b))) invalid++;
        const lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        if (lum > best) [best, bx, by] = [lum, x, y];
      }
    expect(invalid).toBe(0);
    // The loader keeps the file's row order (top first); flipY applies on upload.
    const seen = worldDirection(equirectDirection((bx + 0.5) / img.width, (by + 0.5) / img.height), sky.turnY);
    expect(angleDeg(seen, sky.sunDirection)).toBeLessThan(1.2);
    expect(best).toBeGreaterThan(id === "overcastSky" ? 1.5 : 100);
  });

  it.each(Object.keys(sharedSkies) as SharedSkyId[])("%s: brighter above the horizon than below, continuous across the wrap", (id) => {
    const img = loadSky(sharedSkies[id].path);
    const lum = (x: number, y: number) => {
      const i = (y * img.width + x) * 4;
      return img.data[i]! + img.data[i + 1]! + img.data[i + 2]!;
    };
    const step = (x0: number, x1: number) => {
      let sum = 0;
      for (let y = 0; y < img.height; y++) sum += Math.abs(lum(x0, y) - lum(x1, y));
      return sum;
    };
    let inner = 0;
    for (let x = 32; x < img.width; x += 32) inner += step(x - 1, x) / (img.width / 32 - 1);
    expect(step(img.width - 1, 0)).toBeLessThan(inner * 2.5 + 1);
    const x = Math.floor(img.width / 3);
    expect(lum(x, 40)).toBeGreaterThan(lum(x, img.height - 40));
  });
});
