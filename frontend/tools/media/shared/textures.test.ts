import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { sharedTextureSets, type SharedTextureSetId } from "../../../src/games/three/sharedMedia";
import { defaultPublicDir } from "../framework";
import { decodeImage, type DecodedImage } from "../images";
import { textureSetSizes } from "./textures";

const decoded = new Map<string, DecodedImage>();
function load(path: string): DecodedImage {
  let img = decoded.get(path);
  if (!img) decoded.set(path, (img = decodeImage(readFileSync(join(defaultPublicDir, "." + path)))));
  return img;
}

/** Mean of one channel (0 to 1). */
function mean(img: DecodedImage, channel: number): number {
  let sum = 0;
  const n = img.width * img.height;
  for (let i = 0; i < n; i++) sum += img.data[i * 4 + channel]!;
  return sum / n / 255;
}

const columnMean = (img: DecodedImage, channel: number, x: number) => {
  let sum = 0;
  for (let y = 0; y < img.height; y++) sum += img.data[(y * img.width + x) * 4 + channel]!;
  return sum / img.height / 255;
};
const rowMean = (img: DecodedImage, channel: number, y: number) => {
  let sum = 0;
  for (let x = 0; x < img.width; x++) sum += img.data[(y * img.width + x) * 4 + channel]!;
  return sum / img.width / 255;
};

function spread(img: DecodedImage, channel: number): number {
  const m = mean(img, channel);
  let sum = 0;
  const n = img.width * img.height;
  for (let i = 0; i < n; i++) sum += (img.data[i * 4 + channel]! / 255 - m) ** 2;
  return Math.sqrt(sum / n);
}

/**
 * Mean absolute step across the wrap (last column to first, last row to
 * first) against the mean step across the inner 8-pixel block borders of
 * the JPEG: a seam would make the first much larger.
 */
function seamRatio(img: DecodedImage): { columns: number; rows: number } {
  const { width: w, height: h, data } = img;
  const px = (x: number, y: number) => data[(y * w + x) * 4]! + data[(y * w + x) * 4 + 1]! + data[(y * w + x) * 4 + 2]!;
  const step = (x0: number, y0: number, x1: number, y1: number, n: number, along: "x" | "y") => {
    let sum = 0;
    for (let k = 0; k < n; k += 2) sum += along === "y" ? Math.abs(px(x0, k) - px(x1, k)) : Math.abs(px(k, y0) - px(k, y1));
    return sum;
  };
  let innerX = 0;
  let innerY = 0;
  let borders = 0;
  for (let b = 8; b < w; b += 8) {
    innerX += step(b - 1, 0, b, 0, h, "y");
    innerY += step(0, b - 1, 0, b, w, "x");
    borders++;
  }
  return {
    columns: step(w - 1, 0, 0, 0, h, "y") / (innerX / borders + 1e-9),
    rows: step(0, h - 1, 0, 0, w, "x") / (innerY / borders + 1e-9),
  };
}

const sets = Object.entries(sharedTextureSets) as [SharedTextureSetId, Record<string, string>][];
const maps = sets.flatMap(([id, paths]) => Object.entries(paths).map(([map, path]) => ({ id, map, path })));

describe("shared texture sets", () => {
  it.each(maps)("$id $map: full size, tiles without a seam, not flat", ({ id, map, path }) => {
    const img = load(path);
    expect([img.width, img.height]).toEqual([textureSetSizes[id], textureSetSizes[id]]);
    const seam = seamRatio(img);
    // Plate seams and mortar joints sit on the tile edge by design; they repeat there.
    const limit = id === "metalPlate" || id === "factoryBuilding" ? 4 : 2;
    expect(seam.columns).toBeLessThan(limit);
    expect(seam.rows).toBeLessThan(limit);
    if (map !== "metalness" && map !== "orm") expect(spread(img, 1)).toBeGreaterThan(0.004);
  });

  it.each(maps.filter((m) => m.map === "normal"))("$id normal map: unit normals facing out, tilted both ways", ({ path }) => {
    const img = load(path);
    expect(mean(img, 2)).toBeGreaterThan(0.85);
    expect(Math.abs(mean(img, 0) - 0.5)).toBeLessThan(0.03);
    expect(Math.abs(mean(img, 1) - 0.5)).toBeLessThan(0.03);
    // Every normal faces out of the surface (blue above the middle), but for JPEG ringing at sharp edges.
    let inward = 0;
    for (let i = 0; i < img.width * img.height; i++) if (img.data[i * 4 + 2]! < 128) inward++;
    expect(inward / (img.width * img.height)).toBeLessThan(0.001);
  });

  it.each(["rockFace03", "rock3", "cliffSide"] as const)("%s packs occlusion in red and roughness in green, no metal", (id) => {
    const arm = load(sharedTextureSets[id].arm);
    expect(mean(arm, 0)).toBeGreaterThan(0.5);
    expect(mean(arm, 1)).toBeGreaterThan(0.6);
    expect(mean(arm, 2)).toBeLessThan(0.03);
  });

  it("draws the plate seams of the galvanised metal at the tile edge and its middle, with metal off there", () => {
    const diff = load(sharedTextureSets.metalPlate.diffuse);
    const metal = load(sharedTextureSets.metalPlate.metalness);
    const w = diff.width;
    const column = (img: DecodedImage, x: number) => columnMean(img, 1, x);
    expect(column(diff, w / 2)).toBeLessThan(column(diff, w / 4) - 0.1);
    expect(column(diff, 0)).toBeLessThan(column(diff, w / 4) - 0.1);
    expect(column(metal, w / 2)).toBeLessThan(column(metal, w / 4) - 0.2);
    expect(mean(metal, 0)).toBeGreaterThan(0.8);
  });

  it("lays the factory bricks in courses: mortar rows every 1/24 of the tile", () => {
    const diff = load(sharedTextureSets.factoryBuilding.diffuse);
    const h = diff.height;
    const row = (y: number) => rowMean(diff, 1, y);
    // Mortar is light and grey, brick is red: the green channel peaks on the joints.
    for (const k of [3, 10, 17]) {
      const joint = Math.round((k * h) / 24);
      const middle = Math.round(((k + 0.5) * h) / 24);
      expect(row(joint)).toBeGreaterThan(row(middle) + 0.08);
    }
  });

  it("keeps snow bright and bluish, asphalt dark and grass green", () => {
    const snow = load(sharedTextureSets.snow02.diffuse);
    const asphalt = load(sharedTextureSets.aerialAsphalt01.diffuse);
    const grass = load(sharedTextureSets.grass004.diffuse);
    expect(mean(snow, 1)).toBeGreaterThan(0.8);
    expect(mean(snow, 2)).toBeGreaterThan(mean(snow, 0));
    expect(mean(asphalt, 1)).toBeLessThan(0.35);
    expect(mean(grass, 1)).toBeGreaterThan(mean(grass, 0) + 0.1);
  });
});
