import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { airCombatEnemiesPath, airCombatPlayerPath } from "../../../src/games/airCombat/media";
import { defaultPublicDir } from "../framework";
import { decodeImage, type DecodedImage } from "../images";

const read = (path: string) => decodeImage(readFileSync(join(defaultPublicDir, "." + path)));
const alphaAt = (img: DecodedImage, x: number, y: number) => img.data[(y * img.width + x) * 4 + 3]!;

/** Opaque share of a cell, and the topmost and bottommost rows with an opaque centre-column pixel. */
function cell(img: DecodedImage, x0: number, y0: number, size: number) {
  let opaque = 0;
  let top = -1;
  let bottom = -1;
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const a = alphaAt(img, x0 + x, y0 + y);
      if (a > 128) opaque++;
      if (Math.abs(x - size / 2) < 2 && a > 128) {
        if (top < 0) top = y;
        bottom = y;
      }
    }
  return { share: opaque / (size * size), top, bottom, corner: alphaAt(img, x0, y0) };
}

describe("air-combat sprites", () => {
  it("draws the player's jet 512 x 512 on transparency, nose at the top", () => {
    const img = read(airCombatPlayerPath);
    expect([img.width, img.height]).toEqual([512, 512]);
    const c = cell(img, 0, 0, 512);
    expect(c.corner).toBe(0);
    expect(c.share).toBeGreaterThan(0.08);
    expect(c.top).toBeLessThan(40);
  });

  it("fills all six cells of the 768 x 512 enemy sheet", () => {
    const img = read(airCombatEnemiesPath);
    expect([img.width, img.height]).toEqual([768, 512]);
    for (let i = 0; i < 6; i++) {
      const c = cell(img, (i % 3) * 256, Math.floor(i / 3) * 256, 256);
      expect(c.corner).toBe(0);
      expect(c.share).toBeGreaterThan(0.05);
      expect(c.top).toBeLessThan(128);
    }
  });
});
