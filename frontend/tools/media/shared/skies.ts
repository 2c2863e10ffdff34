// Equirectangular HDR sky images (linear radiance, Radiance .hdr): a
// gradient sky with haze toward the horizon, clouds on a flat cloud deck and
// a sun disc with its glow at the direction each scene expects.
import { equirectDirection, imageDirection, sharedSkies, type SharedSkyId, type Vec3 } from "../../../src/games/three/sharedMedia";
import { RgbImage } from "../field";
import { encodeHdr } from "../hdr";
import { clamp01, fbm, mix, smoothstep } from "../noise";
import { seedFrom } from "../random";
import type { MediaJob, MediaOutputs } from "../framework";

export const skyWidth = 1024;
export const skyHeight = 512;

/** Angular radius of the drawn sun disc, in degrees (larger than the real sun, so it spans pixels). */
export const sunRadiusDeg = 0.9;

interface SkyStyle {
  zenith: Vec3;
  horizon: Vec3;
  sunRadiance: number;
  /** Layered, wind-stretched clouds instead of heaps. */
  layered: boolean;
}

const styles: Record<SharedSkyId, SkyStyle> = {
  clearSky: { zenith: [0.16, 0.34, 0.78], horizon: [0.72, 0.83, 0.95], sunRadiance: 900, layered: false },
  cloudLayers: { zenith: [0.2, 0.38, 0.76], horizon: [0.78, 0.86, 0.94], sunRadiance: 700, layered: true },
  overcastSky: { zenith: [0.58, 0.6, 0.63], horizon: [0.74, 0.76, 0.78], sunRadiance: 0, layered: false },
  partlyCloudy: { zenith: [0.18, 0.36, 0.77], horizon: [0.74, 0.84, 0.95], sunRadiance: 800, layered: false },
  coasterPartlyCloudy: { zenith: [0.18, 0.36, 0.77], horizon: [0.74, 0.84, 0.95], sunRadiance: 800, layered: false },
  skiPartlyCloudy: { zenith: [0.18, 0.36, 0.77], horizon: [0.74, 0.84, 0.95], sunRadiance: 800, layered: false },
};

const frac = (x: number) => x - Math.floor(x);

export function renderSky(id: SharedSkyId, width = skyWidth, height = skyHeight): RgbImage {
  const sky = sharedSkies[id];
  const style = styles[id];
  const seed = seedFrom(id);
  const sun = imageDirection(sky.sunDirection, sky.turnY);
  const cover = sky.cloudCover;
  const overcast = cover >= 0.99;
  const cosDisc = Math.cos((sunRadiusDeg * Math.PI) / 180);
  const img = new RgbImage(width, height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const d = equirectDirection((x + 0.5) / width, (y + 0.5) / height);
      const up = Math.max(0, d[1]);
      const cosSun = d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2];
      const t = (1 - up) ** 4;
      let r = mix(style.zenith[0], style.horizon[0], t);
      let g = mix(style.zenith[1], style.horizon[1], t);
      let b = mix(style.zenith[2], style.horizon[2], t);
      // Glow around the sun: a wide scattering halo and a tight aureole.
      const halo = overcast ? 2.6 * Math.exp((cosSun - 1) * 9) + 0.5 * Math.exp((cosSun - 1) * 2) + 1.5 * Math.exp((cosSun - 1) * 3000) : 0.35 * Math.exp((cosSun - 1) * 5) + 2.5 * Math.exp((cosSun - 1) * 220);
      r += halo;
      g += halo * 0.95;
      b += halo * 0.85;
      if (d[1] > 0.004 && cover > 0) {
        // Cloud deck: the direction meets a plane above the viewer.
        const k = 1 / (d[1] + 0.06);
        const px = d[0] * k * 0.08;
        const pz = d[2] * k * 0.08;
        const u = frac(px);
        const v = frac(pz);
        const n = style.layered
          ? fbm(u, v, { period: 6, octaves: 5, seed, stretch: 4 }) * 0.7 + 0.3 * fbm(u, v, { period: 3, octaves: 3, seed: seed + 1 })
          : fbm(u, v, { period: 5, octaves: 6, seed });
        const threshold = overcast ? -1 : mix(0.45, -0.45, cover);
        let density = smoothstep(threshold, threshold + 0.3, n);
        // Thin the clouds toward the horizon (haze takes over) and keep the sun clear.
        density *= smoothstep(0.01, 0.12, d[1]);
        if (!overcast) density *= smoothstep(0.985, 0.94, cosSun);
        const lit = overcast ? 0.8 + 0.15 * n : 1.15 + 0.6 * clamp01(cosSun) - 0.35 * clamp01(n - threshold);
        r = mix(r, lit * (overcast ? 0.74 : 1.0) + halo * 0.3, density);
        g = mix(g, lit * (overcast ? 0.76 : 1.0) + halo * 0.3, density);
        b = mix(b, lit * (overcast ? 0.79 : 1.02) + halo * 0.28, density);
      }
      if (d[1] < 0) {
        // Below the horizon: haze darkening toward the nadir.
        const down = smoothstep(0, 0.5, -d[1]);
        r = mix(r, r * 0.35, down);
        g = mix(g, g * 0.36, down);
        b = mix(b, b * 0.38, down);
      }
      if (style.sunRadiance > 0 && cosSun > cosDisc) {
        const edge = smoothstep(cosDisc, cosDisc + (1 - cosDisc) * 0.5, cosSun);
        r += style.sunRadiance * edge;
        g += style.sunRadiance * 0.96 * edge;
        b += style.sunRadiance * 0.88 * edge;
      }
      const i = (y * width + x) * 3;
      img.data[i] = r;
      img.data[i + 1] = g;
      img.data[i + 2] = b;
    }
  }
  return img;
}

export function buildSky(id: SharedSkyId): MediaOutputs {
  return { [sharedSkies[id].path]: encodeHdr(renderSky(id)) };
}

export function skyJobs(): MediaJob[] {
  return (Object.keys(sharedSkies) as SharedSkyId[]).map((id) => ({
    id: `skies/${id}`,
    sources: ["shared/skies.ts"],
    outputs: [sharedSkies[id].path],
    params: { width: skyWidth, height: skyHeight, sunRadiusDeg, style: styles[id] },
    build: () => buildSky(id),
  }));
}
