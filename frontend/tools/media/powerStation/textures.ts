// The power station's material sets: pale weathered hero brick, dark red
// brick, rusted iron, dark rock (the coal) and the canyon rock image. Drawn
// like the shared sets: one pass fills colour, height, roughness and
// occlusion, and every map of a set is derived from that one drawing, so the
// maps line up and tile without a seam.
import { powerStationTextureSets, type PowerStationTextureSetId } from "../../../src/games/world/powerStation/media";
import { RgbImage, rgb } from "../field";
import { encodeJpeg } from "../images";
import { normalFromHeight, occlusionFromHeight } from "../maps";
import { clamp01, fbm, mix, ridged, smoothstep, worley, type Cell } from "../noise";
import { hash01, seedFrom } from "../random";
import { crack, draw, type MaterialDrawing } from "../shared/textures";
import type { MediaOutputs } from "../framework";

type Color = [number, number, number];
const lerpColor = (a: Color, b: Color, t: number, out: Color) => {
  out[0] = mix(a[0], b[0], t);
  out[1] = mix(a[1], b[1], t);
  out[2] = mix(a[2], b[2], t);
};
const scale = (out: Color, k: number) => {
  out[0] *= k;
  out[1] *= k;
  out[2] *= k;
};
const frac = (x: number) => x - Math.floor(x);

const cellA: Cell = { f1: 0, f2: 0, id: 0 };
const cellB: Cell = { f1: 0, f2: 0, id: 0 };

interface BrickStyle {
  /** Bricks across and courses down one tile (even numbers, so the bond tiles). */
  across: number;
  courses: number;
  dark: Color;
  light: Color;
  mortar: Color;
  /** Share of bricks fired darker. */
  burnt: number;
  /** Mortar joint half width, in tile units. */
  joint: number;
  /** Soot and lime wash streaks running down. */
  soot: number;
  wash: number;
  normalStrength: number;
}

/** Running bond with worn edges, chipped bricks and weathering streaks. */
function brickWall(style: BrickStyle) {
  return (size: number, seed: number): MaterialDrawing => ({
    ...draw(size, (u, v, px) => {
      const course = Math.floor(v * style.courses);
      const bu = u * style.across + (course % 2) * 0.5;
      const brick = Math.floor(bu) % style.across;
      const fu = frac(bu);
      const fv = frac(v * style.courses);
      const wobble = 0.0006 * fbm(u, v, { period: 48, octaves: 2, seed: seed + 4 });
      const du = Math.min(fu, 1 - fu) / style.across;
      const dv = Math.min(fv, 1 - fv) / style.courses;
      const edge = Math.min(du, dv) + wobble;
      const mortar = 1 - smoothstep(style.joint * 0.6, style.joint * 1.4, edge);
      const tone = hash01(brick, course, 21, seed);
      const burnt = hash01(brick, course, 22, seed) < style.burnt ? 1 : 0;
      const chipped = hash01(brick, course, 23, seed) > 0.86 ? smoothstep(0.1, 0.5, fbm(u, v, { period: 40, octaves: 2, seed: seed + 5 })) : 0;
      const surface = fbm(u, v, { period: 64, octaves: 3, seed });
      const streak = fbm(u, v, { period: 6, octaves: 3, seed: seed + 1, stretch: 1 / 6 });
      const soot = smoothstep(0, 0.6, streak) * style.soot;
      const wash = smoothstep(0.1, 0.7, -streak) * style.wash;
      const bc: Color = [0, 0, 0];
      lerpColor(style.dark, style.light, tone, bc);
      if (burnt) lerpColor(bc, rgb(0x3c2620), 0.55, bc);
      lerpColor(bc, style.mortar, mortar, px.color);
      scale(px.color, (0.9 + 0.12 * surface) * (1 - 0.25 * chipped) * (1 - 0.45 * soot));
      lerpColor(px.color, [0.78, 0.76, 0.72], wash * 0.35, px.color);
      px.height = 0.62 + 0.06 * surface - 0.42 * mortar - 0.18 * chipped;
      px.rough = 0.84 + 0.1 * mortar + 0.04 * surface - 0.06 * soot;
      px.occ = 1 - 0.3 * mortar;
    }),
    normalStrength: style.normalStrength,
  });
}

const drawings: Record<PowerStationTextureSetId | "canyonRock", (size: number, seed: number) => MaterialDrawing> = {
  heroBrick: brickWall({
    across: 6,
    courses: 20,
    dark: rgb(0x9a7865),
    light: rgb(0xc9ab92),
    mortar: rgb(0xbdb5a6),
    burnt: 0.08,
    joint: 0.0022,
    soot: 0.35,
    wash: 0.5,
    normalStrength: 9,
  }),

  redBrick: brickWall({
    across: 8,
    courses: 24,
    dark: rgb(0x6e2c1f),
    light: rgb(0xa24a33),
    mortar: rgb(0x8d857a),
    burnt: 0.18,
    joint: 0.0018,
    soot: 0.6,
    wash: 0.15,
    normalStrength: 8,
  }),

  rustedIron: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      const paint = fbm(u, v, { period: 3, octaves: 5, seed });
      const rustAmount = smoothstep(-0.15, 0.25, paint + 0.35 * fbm(u, v, { period: 24, octaves: 3, seed: seed + 1 }));
      const flake = smoothstep(0.02, 0.0, Math.abs(paint + 0.05)) * 0.8;
      worley(u, v, 90, seed + 2, cellA);
      const pit = smoothstep(0.22, 0.05, cellA.f1) * (hash01(cellA.id, 31, 0, seed) > 0.6 ? 1 : 0) * rustAmount;
      const runs = smoothstep(0.2, 0.7, fbm(u, v, { period: 8, octaves: 3, seed: seed + 3, stretch: 1 / 8 })) * (1 - rustAmount);
      const grain = fbm(u, v, { period: 128, octaves: 2, seed: seed + 4 });
      const rc: Color = [0, 0, 0];
      lerpColor(rgb(0x5a2c18), rgb(0xa4552a), clamp01(0.5 + 0.8 * grain + 0.3 * paint), rc);
      const pc: Color = [0, 0, 0];
      lerpColor(rgb(0x3e4645), rgb(0x56605c), clamp01(0.5 + grain), pc);
      lerpColor(pc, rgb(0x7a3e22), runs * 0.6, pc);
      lerpColor(pc, rc, rustAmount, px.color);
      scale(px.color, 1 - 0.4 * pit - 0.3 * flake);
      px.height = 0.5 + 0.12 * rustAmount + 0.05 * grain - 0.3 * pit + 0.1 * flake;
      px.rough = mix(0.62, 0.95, rustAmount) + 0.03 * grain;
      px.occ = 1 - 0.35 * pit;
    }),
    normalStrength: 10,
  }),

  darkRock: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      worley(u, v, 14, seed, cellA);
      worley(u, v, 38, seed + 1, cellB);
      const lump = Math.sqrt(clamp01(1 - cellA.f1 / 0.9));
      const small = Math.sqrt(clamp01(1 - cellB.f1 / 0.8));
      const seam = 1 - smoothstep(0, 0.08, cellA.f2 - cellA.f1);
      const r = ridged(u, v, { period: 12, octaves: 4, seed: seed + 2 });
      const facet = hash01(cellA.id, 41, 0, seed);
      const sheen = smoothstep(0.55, 0.9, facet) * lump;
      const tone = 0.11 + 0.06 * facet + 0.04 * r + 0.05 * sheen;
      px.color[0] = tone;
      px.color[1] = tone * 1.02;
      px.color[2] = tone * 1.06;
      scale(px.color, 1 - 0.5 * seam);
      px.height = 0.2 + 0.45 * lump + 0.2 * small + 0.12 * r - 0.25 * seam;
      px.rough = 0.8 - 0.28 * sheen + 0.1 * seam;
      px.occ = 1 - 0.5 * seam;
    }),
    normalStrength: 16,
  }),

  canyonRock: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      const warp = fbm(u, v, { period: 2, octaves: 3, seed });
      const layer = v * 10 + warp * 1.4;
      const band = hash01(((Math.floor(layer) % 10) + 10) % 10, 51, 0, seed);
      const r = ridged(u, v, { period: 5, octaves: 5, seed: seed + 1 });
      const c = crack(u, v, 5, seed + 2, 0.05, cellA);
      lerpColor(rgb(0x6d655b), rgb(0xa69a88), clamp01(0.2 + 0.45 * band + 0.4 * r), px.color);
      scale(px.color, 1 - 0.5 * c);
      px.height = 0.25 + 0.5 * r + 0.1 * band - 0.3 * c;
      px.rough = 0.92;
      px.occ = 1 - 0.4 * c;
    }),
    normalStrength: 12,
  }),
};

/** Edge length of each set, in pixels ("_4k" and "_2k" are only names). */
export const powerStationTextureSizes: Record<PowerStationTextureSetId | "canyonRock", number> = {
  heroBrick: 1024,
  redBrick: 1024,
  rustedIron: 1024,
  darkRock: 512,
  canyonRock: 1024,
};

/** Draws one set and encodes every map its catalogue entry names. */
export function buildPowerStationTextureSet(id: PowerStationTextureSetId, size = powerStationTextureSizes[id]): MediaOutputs {
  const d = drawings[id](size, seedFrom(`power-station-${id}`));
  const maps: Record<string, () => RgbImage | typeof d.height> = {
    albedo: () => d.albedo,
    normal: () => normalFromHeight(d.height, d.normalStrength * (size / 1024)),
    roughness: () => d.roughness,
    ao: () => occlusionFromHeight(d.height, size / 128, 2.5).map((a, i) => a * (d.occlusion?.data[i] ?? 1)),
    height: () => d.height,
  };
  const out: MediaOutputs = {};
  for (const [map, path] of Object.entries(powerStationTextureSets[id] as Record<string, string>)) {
    const make = maps[map];
    if (!make) throw new Error(`no generator for the ${map} map of ${id}`);
    out[path] = encodeJpeg(make(), 88);
  }
  return out;
}

/** The canyon rock colour image (also the `stone` material's bump map). */
export function buildCanyonRock(path: string, size = powerStationTextureSizes.canyonRock): MediaOutputs {
  return { [path]: encodeJpeg(drawings.canyonRock(size, seedFrom("power-station-canyon-rock")).albedo, 88) };
}
