// The shared tiling texture sets. Each set is drawn from a height field and
// per-pixel material values with tileable noise, so every map of a set lines
// up and every map tiles without a seam.
import { sharedTextureSets, type SharedTextureSetId } from "../../../src/games/three/sharedMedia";
import { Field, RgbImage, rgb } from "../field";
import { encodeJpeg } from "../images";
import { normalFromHeight, occlusionFromHeight, packArm } from "../maps";
import { clamp01, fbm, mix, ridged, smoothstep, worley, type Cell } from "../noise";
import { hash01, seedFrom } from "../random";
import type { MediaJob, MediaOutputs } from "../framework";

/** What a set generator draws; the maps of the set are derived from it. */
export interface MaterialDrawing {
  albedo: RgbImage;
  /** Height in [0, 1]; also the displacement map. */
  height: Field;
  roughness: Field;
  /** Baked occlusion beyond what the height's hollows give (1 = open). */
  occlusion?: Field;
  metalness?: Field;
  /** Texels of relief per unit of height, for the normal map. */
  normalStrength: number;
  /** A normal map drawn directly (flakes) instead of derived from the height. */
  normal?: RgbImage;
}

type Color = [number, number, number];
const lerpColor = (a: Color, b: Color, t: number, out: [number, number, number]) => {
  out[0] = mix(a[0], b[0], t);
  out[1] = mix(a[1], b[1], t);
  out[2] = mix(a[2], b[2], t);
};
const scale = (out: [number, number, number], k: number) => {
  out[0] *= k;
  out[1] *= k;
  out[2] *= k;
};
const frac = (x: number) => x - Math.floor(x);

/** Per-pixel drawing helper: fills height, roughness, occlusion and colour in one pass. */
export function draw(
  size: number,
  pixel: (u: number, v: number, out: { color: [number, number, number]; height: number; rough: number; occ: number; metal: number }) => void,
  withMetal = false,
): Omit<MaterialDrawing, "normalStrength"> {
  const albedo = new RgbImage(size, size);
  const height = new Field(size, size);
  const roughness = new Field(size, size);
  const occlusion = new Field(size, size);
  const metalness = withMetal ? new Field(size, size) : undefined;
  const px = { color: [0, 0, 0] as [number, number, number], height: 0, rough: 0, occ: 1, metal: 0 };
  for (let y = 0; y < size; y++) {
    const v = (y + 0.5) / size;
    for (let x = 0; x < size; x++) {
      const u = (x + 0.5) / size;
      px.occ = 1;
      px.metal = 0;
      pixel(u, v, px);
      const i = y * size + x;
      albedo.data[3 * i] = px.color[0];
      albedo.data[3 * i + 1] = px.color[1];
      albedo.data[3 * i + 2] = px.color[2];
      height.data[i] = clamp01(px.height);
      roughness.data[i] = clamp01(px.rough);
      occlusion.data[i] = clamp01(px.occ);
      if (metalness) metalness.data[i] = clamp01(px.metal);
    }
  }
  return { albedo, height, roughness, occlusion, ...(metalness ? { metalness } : {}) };
}

/** Crack network: 1 on a crack, 0 elsewhere; cells of `period`, only where `keep` noise allows. */
export function crack(u: number, v: number, period: number, seed: number, width: number, cell: Cell): number {
  const wu = u + 0.018 * fbm(u, v, { period: 6, octaves: 3, seed: seed + 1 });
  const wv = v + 0.018 * fbm(u, v, { period: 6, octaves: 3, seed: seed + 2 });
  worley(frac(wu), frac(wv), period, seed, cell);
  const edge = cell.f2 - cell.f1;
  const keep = smoothstep(-0.1, 0.25, fbm(u, v, { period: 3, octaves: 2, seed: seed + 3 }));
  return (1 - smoothstep(width * 0.4, width, edge)) * keep;
}

const cellA: Cell = { f1: 0, f2: 0, id: 0 };
const cellB: Cell = { f1: 0, f2: 0, id: 0 };

const drawings: Record<SharedTextureSetId, (size: number, seed: number) => MaterialDrawing> = {
  concreteFloor: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      const grain = fbm(u, v, { period: 96, octaves: 3, seed });
      worley(u, v, 72, seed + 10, cellA);
      const stone = smoothstep(0.42, 0.22, cellA.f1) * (hash01(cellA.id, 1, 0, seed) > 0.45 ? 1 : 0);
      const stoneTone = hash01(cellA.id, 2, 0, seed);
      const stain = fbm(u, v, { period: 3, octaves: 4, seed: seed + 20 });
      const c = crack(u, v, 5, seed + 30, 0.035, cellB);
      const tone = 0.56 + 0.05 * grain + 0.06 * stain;
      lerpColor([tone, tone * 0.99, tone * 0.96], [0.42 + 0.25 * stoneTone, 0.41 + 0.24 * stoneTone, 0.38 + 0.22 * stoneTone], stone * 0.75, px.color);
      scale(px.color, 1 - 0.55 * c);
      px.height = 0.55 + 0.08 * grain + 0.12 * stone - 0.45 * c;
      px.rough = 0.78 + 0.08 * grain - 0.1 * stone + 0.1 * c;
      px.occ = 1 - 0.5 * c;
    }),
    normalStrength: 6,
  }),

  metalPlate: (size, seed) => ({
    ...draw(
      size,
      (u, v, px) => {
        // Two by two plates per tile; seams at 0 and 0.5 in both directions.
        const su = frac(u * 2);
        const sv = frac(v * 2);
        const seamDist = Math.min(su, 1 - su, sv, 1 - sv) / 2;
        const seam = 1 - smoothstep(0.0015, 0.004, seamDist);
        // Rivets every 1/16 along each seam, 0.014 from it.
        let rivet = 0;
        const r = 0.0065;
        for (const [a, b] of [
          [u, v],
          [v, u],
        ] as const) {
          const along = frac(a * 16 + 0.5) - 0.5;
          const across = frac(b * 2 + 0.5) - 0.5; // distance to the nearest seam line, in half-plates
          const off = Math.abs(across) / 2 - 0.014;
          const d = Math.hypot(along / 16, off);
          rivet = Math.max(rivet, clamp01(1 - (d / r) ** 2));
        }
        worley(u, v, 28, seed, cellA);
        const spangle = hash01(cellA.id, 3, 0, seed);
        const flakeEdge = 1 - smoothstep(0, 0.05, cellA.f2 - cellA.f1);
        const brushed = fbm(u, v, { period: 128, octaves: 2, seed: seed + 5, stretch: 1 / 16 });
        const grime = smoothstep(0.1, 0.6, fbm(u, v, { period: 4, octaves: 4, seed: seed + 7 })) * 0.5 + seam * 0.6;
        const tone = 0.6 + 0.12 * spangle + 0.02 * brushed - 0.04 * flakeEdge;
        lerpColor([tone, tone * 1.01, tone * 1.03], [0.33, 0.33, 0.32], clamp01(grime * 0.6), px.color);
        scale(px.color, 1 - 0.35 * seam + 0.05 * Math.sqrt(rivet));
        px.height = 0.5 + 0.02 * brushed - 0.35 * seam + 0.45 * Math.sqrt(rivet);
        px.rough = 0.34 + 0.14 * spangle + 0.25 * grime;
        px.metal = 1 - 0.5 * seam - 0.3 * clamp01(grime);
        px.occ = 1 - 0.45 * seam;
      },
      true,
    ),
    normalStrength: 10,
  }),

  rockyTerrain: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      const r = ridged(u, v, { period: 4, octaves: 6, seed });
      const f = fbm(u, v, { period: 8, octaves: 4, seed: seed + 1 });
      const c = crack(u, v, 7, seed + 2, 0.05, cellA);
      const lichen = smoothstep(0.35, 0.6, fbm(u, v, { period: 12, octaves: 3, seed: seed + 3 }));
      lerpColor(rgb(0x5e574e), rgb(0x9c9386), clamp01(0.2 + 0.7 * r + 0.15 * f), px.color);
      lerpColor(px.color, rgb(0x77805a), lichen * 0.35, px.color);
      scale(px.color, 1 - 0.5 * c);
      px.height = 0.2 + 0.6 * r + 0.1 * f - 0.3 * c;
      px.rough = 0.86 + 0.08 * f - 0.06 * lichen;
      px.occ = 1 - 0.4 * c;
    }),
    normalStrength: 14,
  }),

  aerialGrassRock: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      const patch = fbm(u, v, { period: 3, octaves: 5, seed });
      const rock = smoothstep(0.18, 0.32, patch);
      const r = ridged(u, v, { period: 10, octaves: 4, seed: seed + 1 });
      const g = fbm(u, v, { period: 24, octaves: 3, seed: seed + 2 });
      worley(u, v, 90, seed + 3, cellA);
      const bush = smoothstep(0.3, 0.1, cellA.f1) * (hash01(cellA.id, 4, 0, seed) > 0.8 ? 1 : 0) * (1 - rock);
      lerpColor(rgb(0x4b6630), rgb(0x7c8f45), clamp01(0.5 + 0.6 * g), px.color);
      const rc: Color = [0, 0, 0];
      lerpColor(rgb(0x77736a), rgb(0xa39e92), r, rc);
      lerpColor(px.color, rc, rock, px.color);
      lerpColor(px.color, rgb(0x2f4220), bush * 0.8, px.color);
      px.height = 0.3 + 0.1 * g + rock * (0.25 + 0.3 * r) + 0.15 * bush;
      px.rough = mix(0.93, 0.82, rock);
      px.occ = 1 - 0.3 * bush;
    }),
    normalStrength: 8,
  }),

  rocksGround05: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      const sand = fbm(u, v, { period: 32, octaves: 4, seed });
      worley(u, v, 20, seed + 1, cellA);
      worley(u, v, 56, seed + 2, cellB);
      const big = smoothstep(0.5, 0.32, cellA.f1) * (hash01(cellA.id, 5, 0, seed) > 0.55 ? 1 : 0);
      const small = smoothstep(0.45, 0.25, cellB.f1) * (hash01(cellB.id, 6, 0, seed) > 0.5 ? 1 : 0);
      const tone = big > 0 ? hash01(cellA.id, 7, 0, seed) : hash01(cellB.id, 7, 0, seed);
      const stone = Math.max(big, small);
      lerpColor(rgb(0xa88a66), rgb(0xc7ab84), clamp01(0.5 + 0.8 * sand), px.color);
      const sc: Color = [0, 0, 0];
      lerpColor(rgb(0x6f6358), rgb(0xb5a898), tone, sc);
      lerpColor(px.color, sc, stone, px.color);
      const dome = big > 0 ? Math.sqrt(clamp01(1 - cellA.f1 / 0.5)) : Math.sqrt(clamp01(1 - cellB.f1 / 0.45));
      px.height = 0.25 + 0.06 * sand + stone * (0.3 + 0.35 * dome);
      px.rough = mix(0.95, 0.8, stone);
      px.occ = 1 - 0.35 * (1 - stone) * smoothstep(0.6, 0.4, Math.min(cellA.f1 / 0.5, cellB.f1 / 0.45));
    }),
    normalStrength: 12,
  }),

  aerialAsphalt01: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      const fine = fbm(u, v, { period: 192, octaves: 2, seed });
      worley(u, v, 150, seed + 1, cellA);
      const chip = smoothstep(0.35, 0.15, cellA.f1) * hash01(cellA.id, 8, 0, seed);
      worley(u, v, 3, seed + 2, cellB);
      const patchTone = hash01(cellB.id, 9, 0, seed);
      const patched = patchTone > 0.7 ? 1 : 0;
      const wear = fbm(u, v, { period: 4, octaves: 4, seed: seed + 3 });
      const c = crack(u, v, 6, seed + 4, 0.03, cellA);
      const tone = 0.25 + 0.05 * fine + 0.18 * chip + 0.05 * wear - 0.07 * patched;
      px.color[0] = tone;
      px.color[1] = tone * 1.005;
      px.color[2] = tone * 1.02;
      scale(px.color, 1 - 0.6 * c);
      px.height = 0.5 + 0.1 * fine + 0.18 * chip - 0.35 * c + 0.04 * patched;
      px.rough = 0.82 + 0.06 * fine - 0.08 * chip;
      px.occ = 1 - 0.4 * c;
    }),
    normalStrength: 7,
  }),

  rockFace03: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      const warp = 0.08 * fbm(u, v, { period: 3, octaves: 3, seed });
      const strata = 0.5 + 0.5 * Math.sin(2 * Math.PI * (v * 9 + warp * 4));
      const r = ridged(u, v, { period: 5, octaves: 6, seed: seed + 1 });
      const c = crack(u, v, 6, seed + 2, 0.045, cellA);
      lerpColor(rgb(0x6f6d68), rgb(0xa6a39b), clamp01(0.25 + 0.45 * r + 0.25 * strata), px.color);
      scale(px.color, 1 - 0.5 * c);
      px.height = 0.2 + 0.5 * r + 0.15 * strata - 0.3 * c;
      px.rough = 0.8 + 0.12 * (1 - r);
      px.occ = 1 - 0.45 * c;
    }),
    normalStrength: 16,
  }),

  rock3: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      const r = ridged(u, v, { period: 3, octaves: 6, seed });
      const c = crack(u, v, 9, seed + 1, 0.06, cellA);
      const wet = smoothstep(0.1, 0.5, fbm(u, v, { period: 4, octaves: 3, seed: seed + 2 }));
      lerpColor(rgb(0x3f3f3c), rgb(0x706c65), clamp01(0.2 + 0.8 * r), px.color);
      scale(px.color, (1 - 0.55 * c) * (1 - 0.2 * wet));
      px.height = 0.15 + 0.65 * r - 0.35 * c;
      px.rough = 0.88 - 0.3 * wet;
      px.occ = 1 - 0.5 * c;
    }),
    normalStrength: 18,
  }),

  cliffSide: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      const warp = fbm(u, v, { period: 2, octaves: 3, seed });
      const layer = v * 14 + warp * 1.2;
      const band = hash01(((Math.floor(layer) % 14) + 14) % 14, 11, 0, seed);
      const inLayer = frac(layer);
      const ledge = smoothstep(0.0, 0.12, inLayer) * (1 - smoothstep(0.85, 1, inLayer));
      const r = ridged(u, v, { period: 6, octaves: 5, seed: seed + 1, stretch: 0.5 });
      lerpColor(rgb(0x9a6f4b), rgb(0xd0a77a), clamp01(0.2 + 0.5 * band + 0.3 * r), px.color);
      scale(px.color, 0.75 + 0.25 * ledge);
      px.height = 0.2 + 0.35 * ledge + 0.3 * r;
      px.rough = 0.9 - 0.05 * band;
      px.occ = 0.65 + 0.35 * ledge;
    }),
    normalStrength: 14,
  }),

  factoryBuilding: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      // Running bond: 8 bricks across, 24 courses down, every other course half a brick over.
      const course = Math.floor(v * 24);
      const bu = u * 8 + (course % 2) * 0.5;
      const brick = Math.floor(bu) % 8;
      const fu = frac(bu);
      const fv = frac(v * 24);
      const mortarU = Math.min(fu, 1 - fu) / 8;
      const mortarV = Math.min(fv, 1 - fv) / 24;
      const mortar = 1 - smoothstep(0.0012, 0.0028, Math.min(mortarU, mortarV));
      const tone = hash01(brick, course, 12, seed);
      const burnt = hash01(brick, course, 13, seed) > 0.85 ? 1 : 0;
      const surface = fbm(u, v, { period: 64, octaves: 3, seed });
      const grime = smoothstep(-0.2, 0.5, fbm(u, v, { period: 16, octaves: 3, seed: seed + 1, stretch: 1 / 8 })) * 0.6;
      const bc: Color = [0, 0, 0];
      lerpColor(rgb(0x8a3d2a), rgb(0xae5a3e), tone, bc);
      if (burnt) lerpColor(bc, rgb(0x4a2a22), 0.6, bc);
      lerpColor(bc, rgb(0xa49a8c), mortar, px.color);
      scale(px.color, (0.92 + 0.1 * surface) * (1 - 0.35 * grime));
      px.height = 0.65 + 0.06 * surface - 0.4 * mortar;
      px.rough = 0.86 + 0.08 * mortar + 0.04 * surface;
      px.occ = 1 - 0.35 * mortar;
    }),
    normalStrength: 8,
  }),

  grass004: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      const blades = fbm(u, v, { period: 96, octaves: 3, seed, stretch: 1 / 6 });
      const tufts = fbm(u, v, { period: 12, octaves: 3, seed: seed + 1 });
      const dry = smoothstep(0.15, 0.45, fbm(u, v, { period: 3, octaves: 3, seed: seed + 2 }));
      const b = clamp01(0.5 + 0.9 * blades);
      lerpColor(rgb(0x2f4a1c), rgb(0x79a043), b, px.color);
      lerpColor(px.color, rgb(0xa19a5a), dry * 0.55, px.color);
      scale(px.color, 0.85 + 0.25 * tufts);
      px.height = clamp01(0.35 + 0.45 * blades + 0.2 * tufts);
      px.rough = 0.88 + 0.08 * (1 - b);
      px.occ = 0.55 + 0.45 * b;
    }),
    normalStrength: 6,
  }),

  motorcyclePaint: (size, seed) => {
    const d = draw(
      size,
      (u, v, px) => {
        const pearl = fbm(u, v, { period: 2, octaves: 3, seed });
        worley(u, v, 220, seed + 1, cellA);
        const flake = hash01(cellA.id, 14, 0, seed);
        const t = 0.5 + 0.5 * pearl;
        lerpColor([0.9, 0.91, 0.93], [0.93, 0.92, 0.88], t, px.color);
        scale(px.color, 0.97 + 0.05 * flake);
        px.height = 0.5;
        px.rough = 0.2 + 0.06 * flake;
        px.metal = 0.45 + 0.2 * flake;
      },
      true,
    );
    // Flakes tilt the normal a little each, as metallic paint does.
    const normal = RgbImage.from(size, size, (u, v, out) => {
      worley(u, v, 220, seed + 1, cellA);
      const a = hash01(cellA.id, 15, 0, seed) * Math.PI * 2;
      const tilt = 0.06 * hash01(cellA.id, 16, 0, seed);
      const nx = Math.cos(a) * tilt;
      const ny = Math.sin(a) * tilt;
      const nz = Math.sqrt(1 - nx * nx - ny * ny);
      out[0] = nx * 0.5 + 0.5;
      out[1] = ny * 0.5 + 0.5;
      out[2] = nz * 0.5 + 0.5;
    });
    return { ...d, occlusion: new Field(size, size).map(() => 1), normal, normalStrength: 0 };
  },

  snow02: (size, seed) => ({
    ...draw(size, (u, v, px) => {
      const drift = fbm(u, v, { period: 2, octaves: 5, seed, stretch: 2 });
      const warp = 0.6 * fbm(u, v, { period: 3, octaves: 2, seed: seed + 1 });
      const ripple = 0.5 + 0.5 * Math.sin(2 * Math.PI * (u * 24 + v * 6 + warp * 3));
      const sparkle = fbm(u, v, { period: 256, octaves: 1, seed: seed + 2 }) > 0.55 ? 1 : 0;
      const h = clamp01(0.5 + 0.4 * drift + 0.06 * ripple);
      lerpColor(rgb(0xc5d5e4), rgb(0xf4f8fc), clamp01(0.35 + 0.8 * h), px.color);
      scale(px.color, 1 + 0.03 * sparkle);
      px.height = h;
      px.rough = 0.78 + 0.12 * (1 - h) - 0.2 * sparkle;
      px.occ = 0.85 + 0.15 * h;
    }),
    normalStrength: 10,
  }),
};

/** Edge length of each set, in pixels ("_4k", "_2k" and "_1k" are only names). */
export const textureSetSizes: Record<SharedTextureSetId, number> = {
  concreteFloor: 1024,
  metalPlate: 1024,
  rockyTerrain: 1024,
  aerialGrassRock: 1024,
  rocksGround05: 1024,
  aerialAsphalt01: 1024,
  rockFace03: 1024,
  rock3: 1024,
  cliffSide: 1024,
  factoryBuilding: 1024,
  grass004: 512,
  motorcyclePaint: 1024,
  snow02: 512,
};

/** Draws one set and encodes every map its catalogue entry names. */
export function buildTextureSet(id: SharedTextureSetId, size = textureSetSizes[id]): MediaOutputs {
  const paths = sharedTextureSets[id] as Record<string, string>;
  const d = drawings[id](size, seedFrom(id));
  const ao = occlusionFromHeight(d.height, size / 128, 2.5).map((a, i) => a * (d.occlusion?.data[i] ?? 1));
  const normal = () => d.normal ?? normalFromHeight(d.height, d.normalStrength * (size / 1024));
  const metal = d.metalness ?? 0;
  const maps: Record<string, () => RgbImage | Field> = {
    diffuse: () => d.albedo,
    normal,
    roughness: () => d.roughness,
    ao: () => ao,
    metalness: () => (typeof metal === "number" ? new Field(size, size).map(() => metal) : metal),
    displacement: () => d.height,
    arm: () => packArm(ao, d.roughness, metal),
    orm: () => packArm(ao, d.roughness, metal),
  };
  const out: MediaOutputs = {};
  for (const [map, path] of Object.entries(paths)) {
    const make = maps[map];
    if (!make) throw new Error(`no generator for the ${map} map of ${id}`);
    out[path] = encodeJpeg(make(), 88);
  }
  return out;
}

export function textureSetJobs(): MediaJob[] {
  return (Object.keys(sharedTextureSets) as SharedTextureSetId[]).map((id) => ({
    id: `textures/${id}`,
    sources: ["shared/textures.ts"],
    outputs: Object.values(sharedTextureSets[id]),
    params: { size: textureSetSizes[id], quality: 88 },
    build: () => buildTextureSet(id),
  }));
}
