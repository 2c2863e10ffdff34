// The light from the photographed sky as nine spherical-harmonic
// coefficients: a surface shaded from them gets the sky's cosine-weighted
// light for its normal from a few multiply-adds, instead of a lookup in the
// sky's prefiltered image at every pixel.
import { DataUtils, FloatType, HalfFloatType, SphericalHarmonics3, Vector3, type DataTexture } from "three";

/** What a sky image holds: RGBA texels, top row first (as an HDR file is read). */
export interface EquirectPixels {
  data: ArrayLike<number>;
  width: number;
  height: number;
  /** The texels are half floats (16-bit patterns). */
  half: boolean;
}

let halfTable: Float32Array | null = null;
const fromHalf = (): Float32Array => {
  if (!halfTable) {
    halfTable = new Float32Array(65536);
    for (let i = 0; i < 65536; i++) halfTable[i] = DataUtils.fromHalfFloat(i);
  }
  return halfTable;
};

/**
 * Projects an equirectangular radiance image, in three.js's mapping (the
 * image's top row looks up, its middle column along +x), on the order-2
 * harmonics, scaled by `intensity`: `getIrradianceAt(n)` (and the shaders'
 * light-probe evaluation) then gives the irradiance on a surface facing `n`.
 */
export function equirectLightProbe(pixels: EquirectPixels, intensity = 1): SphericalHarmonics3 {
  const { data, width, height } = pixels;
  const table = pixels.half ? fromHalf() : null;
  const sh = new SphericalHarmonics3();
  const sums = new Float64Array(27);
  const basis = new Array<number>(9).fill(0);
  const dir = new Vector3();
  let total = 0;
  // Every texel's light counts, summed over blocks of block × block texels
  // whose harmonics are taken at the block's centre (the order-2 harmonics
  // barely change across a block): a small bright sun keeps all its light.
  const block = 4;
  for (let row0 = 0; row0 < height; row0 += block) {
    const rows = Math.min(block, height - row0);
    const lat = (0.5 - (row0 + rows / 2) / height) * Math.PI;
    for (let col0 = 0; col0 < width; col0 += block) {
      const cols = Math.min(block, width - col0);
      let r = 0;
      let g = 0;
      let b = 0;
      let w = 0;
      for (let row = row0; row < row0 + rows; row++) {
        // A texel's solid angle is proportional to the cosine of its latitude.
        const weight = Math.cos((0.5 - (row + 0.5) / height) * Math.PI);
        for (let col = col0; col < col0 + cols; col++) {
          const o = (row * width + col) * 4;
          r += weight * (table ? table[data[o]!]! : data[o]!);
          g += weight * (table ? table[data[o + 1]!]! : data[o + 1]!);
          b += weight * (table ? table[data[o + 2]!]! : data[o + 2]!);
          w += weight;
        }
      }
      const phi = ((col0 + cols / 2) / width - 0.5) * 2 * Math.PI;
      dir.set(Math.cos(lat) * Math.cos(phi), Math.sin(lat), Math.cos(lat) * Math.sin(phi));
      SphericalHarmonics3.getBasisAt(dir, basis as never);
      total += w;
      for (let j = 0; j < 9; j++) {
        const k = basis[j]!;
        sums[3 * j] += r * k;
        sums[3 * j + 1] += g * k;
        sums[3 * j + 2] += b * k;
      }
    }
  }
  const norm = total > 0 ? (4 * Math.PI * intensity) / total : 0;
  for (let j = 0; j < 9; j++) sh.coefficients[j]!.set(sums[3 * j]! * norm, sums[3 * j + 1]! * norm, sums[3 * j + 2]! * norm);
  return sh;
}

/** The probe of a loaded sky texture (float or half-float RGBA data); null for any other kind. */
export function skyTextureLightProbe(texture: DataTexture, intensity = 1): SphericalHarmonics3 | null {
  const image = texture.image as { data?: ArrayLike<number>; width?: number; height?: number } | undefined;
  if (!image?.data || !image.width || !image.height) return null;
  if (texture.type !== FloatType && texture.type !== HalfFloatType) return null;
  if (image.data.length < image.width * image.height * 4) return null;
  return equirectLightProbe({ data: image.data, width: image.width, height: image.height, half: texture.type === HalfFloatType }, intensity);
}
