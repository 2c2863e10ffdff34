// The power station's generated files, as the world loads them.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { canyonRockTexturePath, factoryMaterialSetFiles, powerStationTextureSets, smokestackModelPath } from "../../../src/games/world/powerStation/media";
import { defaultPublicDir } from "../framework";
import { createIO } from "../gltf";
import { decodeImage, type DecodedImage } from "../images";

const decode = (path: string): DecodedImage => decodeImage(new Uint8Array(readFileSync(join(defaultPublicDir, path))));

/** Mean absolute difference between two columns of the red channel. */
function columnGap(img: DecodedImage, a: number, b: number): number {
  let sum = 0;
  for (let y = 0; y < img.height; y += 1) sum += Math.abs(img.data[(y * img.width + a) * 4]! - img.data[(y * img.width + b) * 4]!);
  return sum / img.height;
}

describe("power-station material sets", () => {
  it.each(Object.entries(factoryMaterialSetFiles))("%s (%s) is a square image that tiles without a seam", (_key, path) => {
    const img = decode(path);
    expect(img.width).toBe(img.height);
    expect(Math.log2(img.width) % 1).toBe(0);
    // Across the wrap the image changes no more than between two neighbouring columns inside it.
    const inside = (columnGap(img, 10, 11) + columnGap(img, img.width / 2, img.width / 2 + 1)) / 2;
    expect(columnGap(img, img.width - 1, 0)).toBeLessThan(3 * inside + 2);
  });

  it.each(Object.entries(powerStationTextureSets).map(([id, set]) => [id, set.normal]))("the %s normal map points out of the surface", (_id, path) => {
    const img = decode(path);
    let blue = 0;
    for (let i = 0; i < img.width * img.height; i += 1) blue += img.data[4 * i + 2]!;
    expect(blue / (img.width * img.height)).toBeGreaterThan(200);
  });

  it("the brick sets differ as the palette expects: the red brick darker and redder than the hero brick", () => {
    const mean = (path: string) => {
      const img = decode(path);
      const sum = [0, 0, 0];
      for (let i = 0; i < img.width * img.height; i += 1) for (let c = 0; c < 3; c += 1) sum[c]! += img.data[4 * i + c]!;
      return sum.map((v) => v / (img.width * img.height));
    };
    const red = mean(powerStationTextureSets.redBrick.albedo);
    const hero = mean(powerStationTextureSets.heroBrick.albedo);
    expect(red[0]! + red[1]! + red[2]!).toBeLessThan(hero[0]! + hero[1]! + hero[2]!);
    expect(red[0]! / red[2]!).toBeGreaterThan(hero[0]! / hero[2]!);
    expect(decode(canyonRockTexturePath).width).toBeGreaterThan(0);
  });
});

describe("smokestack model", () => {
  // Where the stacks stand against their colliders is checked on the placed model (world/powerStation/yards.test.ts).
  it("holds three named stacks and carries its own texture", async () => {
    const doc = await createIO().read(join(defaultPublicDir, smokestackModelPath));
    const root = doc.getRoot();
    const stacks = root.listNodes().filter((n) => /^smokestack-\d$/.test(n.getName()));
    expect(stacks.map((n) => n.getName())).toEqual(["smokestack-0", "smokestack-1", "smokestack-2"]);
    expect(root.listTextures().length).toBeGreaterThan(0);
    for (const stack of stacks) expect(stack.listChildren().map((c) => c.getName())).toContain(`${stack.getName()}-shaft`);
  });
});
