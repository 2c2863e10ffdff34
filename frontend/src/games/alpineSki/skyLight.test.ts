// @vitest-environment node
import { DataTexture, DataUtils, FloatType, HalfFloatType, RGBAFormat, UnsignedByteType, Vector3 } from "three";
import { describe, expect, it } from "vitest";
import { equirectLightProbe, skyTextureLightProbe } from "./skyLight";

const width = 64;
const height = 32;

/** An RGBA image whose texel radiance is `radiance(direction)`, in three.js's equirectangular mapping (u = atan(z, x) / 2π + 0.5, top row up). */
function sky(radiance: (d: Vector3) => number): Float32Array {
  const data = new Float32Array(width * height * 4);
  const d = new Vector3();
  for (let row = 0; row < height; row++) {
    const lat = (0.5 - (row + 0.5) / height) * Math.PI;
    for (let col = 0; col < width; col++) {
      const phi = ((col + 0.5) / width - 0.5) * 2 * Math.PI;
      d.set(Math.cos(lat) * Math.cos(phi), Math.sin(lat), Math.cos(lat) * Math.sin(phi));
      const v = radiance(d);
      data.set([v, v, v, 1], (row * width + col) * 4);
    }
  }
  return data;
}

const axes: Record<string, Vector3> = {
  up: new Vector3(0, 1, 0),
  down: new Vector3(0, -1, 0),
  "+x": new Vector3(1, 0, 0),
  "-x": new Vector3(-1, 0, 0),
  "+z": new Vector3(0, 0, 1),
};

describe("the sky's light as harmonics", () => {
  // Irradiance E(n) = ∫ L(ω) max(0, n·ω) dω, known in closed form for these skies
  // (order-2 harmonics carry a cosine lobe's irradiance to within a few per cent).
  it.each([
    { name: "an even sky of radiance 1", radiance: () => 1, expected: { up: Math.PI, down: Math.PI, "+x": Math.PI, "-x": Math.PI, "+z": Math.PI } },
    { name: "a lit upper half", radiance: (d: Vector3) => (d.y > 0 ? 1 : 0), expected: { up: Math.PI, down: 0, "+x": Math.PI / 2, "-x": Math.PI / 2, "+z": Math.PI / 2 } },
    { name: "light from +x only", radiance: (d: Vector3) => (d.x > 0 ? 1 : 0), expected: { up: Math.PI / 2, down: Math.PI / 2, "+x": Math.PI, "-x": 0, "+z": Math.PI / 2 } },
  ])("gives the irradiance of $name for each facing", ({ radiance, expected }) => {
    const probe = equirectLightProbe({ data: sky(radiance), width, height, half: false });
    for (const [axis, e] of Object.entries(expected)) {
      const got = probe.getIrradianceAt(axes[axis]!, new Vector3()).x;
      expect(Math.abs(got - e), axis).toBeLessThan(0.1 * Math.PI);
    }
  });

  it("keeps all the light of a sun one texel wide, wherever it falls in the image", () => {
    // One texel just off the equator; any column: the light summed over a block, not sampled from it.
    for (const col of [0, 5, 33, 63]) {
      const data = new Float32Array(width * height * 4);
      const row = height / 2 - 1;
      data.set([1000, 1000, 1000, 1], (row * width + col) * 4);
      const probe = equirectLightProbe({ data, width, height, half: false });
      const lat = (0.5 - (row + 0.5) / height) * Math.PI;
      const phi = ((col + 0.5) / width - 0.5) * 2 * Math.PI;
      const sun = new Vector3(Math.cos(lat) * Math.cos(phi), Math.sin(lat), Math.cos(lat) * Math.sin(phi));
      const solidAngle = ((2 * Math.PI) / width) * (Math.PI / height) * Math.cos(lat);
      const facing = probe.getIrradianceAt(sun, new Vector3()).x;
      expect(Math.abs(facing - 1000 * solidAngle) / (1000 * solidAngle), `column ${col}`).toBeLessThan(0.15);
      expect(Math.abs(probe.getIrradianceAt(sun.clone().negate(), new Vector3()).x)).toBeLessThan(0.15 * facing);
    }
  });

  it("reads half-float texels as their values, scaled by the intensity", () => {
    const lit = sky((d) => (d.y > 0 ? 2 : 0.5));
    const half = Uint16Array.from(lit, (v) => DataUtils.toHalfFloat(v));
    const full = equirectLightProbe({ data: lit, width, height, half: false }, 0.68);
    const fromHalf = equirectLightProbe({ data: half, width, height, half: true }, 0.68);
    for (const n of Object.values(axes)) expect(fromHalf.getIrradianceAt(n, new Vector3()).x).toBeCloseTo(full.getIrradianceAt(n, new Vector3()).x, 5);
    const unscaled = equirectLightProbe({ data: lit, width, height, half: false });
    expect(full.getIrradianceAt(axes.up!, new Vector3()).x).toBeCloseTo(0.68 * unscaled.getIrradianceAt(axes.up!, new Vector3()).x, 5);
  });

  it("takes a loaded sky texture's float or half-float data, and nothing else", () => {
    const data = sky(() => 1);
    expect(skyTextureLightProbe(new DataTexture(data, width, height, RGBAFormat, FloatType))?.getIrradianceAt(axes.up!, new Vector3()).x).toBeCloseTo(Math.PI, 1);
    const half = new DataTexture(Uint16Array.from(data, (v) => DataUtils.toHalfFloat(v)), width, height, RGBAFormat, HalfFloatType);
    expect(skyTextureLightProbe(half)?.getIrradianceAt(axes.down!, new Vector3()).x).toBeCloseTo(Math.PI, 1);
    expect(skyTextureLightProbe(new DataTexture(new Uint8Array(width * height * 4), width, height, RGBAFormat, UnsignedByteType))).toBeNull();
    expect(skyTextureLightProbe(new DataTexture(new Float32Array(8), width, height, RGBAFormat, FloatType))).toBeNull();
  });
});
