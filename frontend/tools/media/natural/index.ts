// The nature the 3D games share: three pine levels of detail with their twig
// textures, fir saplings (three variants in one file, nodes fir_sapling_a/_b/_c)
// and a boulder in three levels. Low-poly GLB files with plain mesh
// quantisation and embedded PNG/JPEG textures. Foliage is alpha-tested cards:
// its colour map carries the twig silhouette in its alpha channel, and the
// pine foliage material is named traffic_pine_foliage so that the traffic
// racer swaps in its own foliage material.
import type { Material, Node } from "@gltf-transform/core";
import type { MediaModule } from "../framework";
import { Field, RgbImage } from "../field";
import { addMesh, createDocument, encodeGlb, type Document, type MeshArrays } from "../gltf";
import { encodeJpeg, encodePng } from "../images";
import { fbm, smoothstep } from "../noise";
import { hash01 } from "../random";
import { buildFirAtlas, firAtlasPath } from "./firAtlas";

const pineFolder = "/traffic-racer/models/pine-tree-01-realtime";
const twigFolder = "/traffic-racer/materials/pine-tree-01";
export const naturalModelPaths = {
  pineLod0: `${pineFolder}/pine-tree-01-realtime-lod0.glb`,
  pineLod1: `${pineFolder}/pine-tree-01-realtime-lod1.glb`,
  pineLod2: `${pineFolder}/pine-tree-01-realtime-lod2.glb`,
  firSapling: "/assets/fir-sapling.glb",
  firLod0: "/assets/fir-lod0.glb",
  firLod1: "/assets/fir-lod1.glb",
  boulderLod0: "/assets/boulder-lod0.glb",
  boulderLod1: "/assets/boulder-lod1.glb",
  boulderLod2: "/assets/boulder-lod2.glb",
} as const;
export const pineTwigPaths = {
  diffuse: `${twigFolder}/pine_tree_01_twig_diff_4k.jpg`,
  alpha: `${twigFolder}/pine_tree_01_twig_alpha_4k.jpg`,
  normal: `${twigFolder}/pine_tree_01_twig_nor_gl_4k.jpg`,
  arm: `${twigFolder}/pine_tree_01_twig_arm_4k.jpg`,
} as const;

export const pineFoliageMaterialName = "traffic_pine_foliage";
export const firVariantNames = ["fir_sapling_a", "fir_sapling_b", "fir_sapling_c"] as const;

type Rgb = readonly [number, number, number];

/** Textures shared by several files of one job are encoded once. */
const encoded = new Map<string, Uint8Array>();
function once(key: string, make: () => Uint8Array): Uint8Array {
  let bytes = encoded.get(key);
  if (!bytes) encoded.set(key, (bytes = make()));
  return bytes;
}

// ------------------------------------------------------------------ textures

/**
 * Twig coverage at (u, v): a stem up the middle of the card (v = 0 at the
 * branch base) with needle pairs angled forward, thinning to the tip.
 */
export function twigCoverage(u: number, v: number): number {
  const x = u - 0.5;
  const taper = 1 - 0.75 * v;
  const stem = Math.abs(x) < 0.018 * taper + 0.004 ? 1 : 0;
  // Needles: strokes leaving the stem at about 40° towards the tip.
  const reach = 0.46 * taper * (v < 0.04 || v > 0.97 ? 0 : 1);
  const ax = Math.abs(x);
  if (ax > reach) return stem;
  const along = v - ax * 0.85;
  const phase = (along * 46) % 1;
  const needle = Math.abs(phase - 0.5) < 0.2 ? 1 : 0;
  const gap = hash01(Math.floor(along * 46), x < 0 ? 1 : 2, 7, 0x7ac1) < 0.1 ? 0 : 1;
  return Math.max(stem, needle * gap * (ax < reach - 0.01 ? 1 : 0.5));
}

function twigColour(u: number, v: number, base: Rgb, out: [number, number, number]): void {
  const n = fbm(u, v, { period: 8, octaves: 3, seed: 0x51e2 });
  const shade = 0.72 + 0.28 * v + 0.18 * n;
  out[0] = base[0] * shade;
  out[1] = base[1] * shade;
  out[2] = base[2] * shade;
}

const pineGreen: Rgb = [0.2, 0.33, 0.16];
const firGreen: Rgb = [0.14, 0.28, 0.17];

// Which image row holds the branch base: the glTF colour map (read without a
// vertical flip) has it in the top row, the separate maps (loaded with the
// usual flip) in the bottom row, so both put the base at the card's v = 0.
type TwigOrientation = "baseAtTop" | "baseAtBottom";
const twigV = (row: number, orientation: TwigOrientation) => (orientation === "baseAtTop" ? row : 1 - row);

function twigAlpha(size: number, orientation: TwigOrientation): Field {
  // 2×2 supersampling for soft edges that still test cleanly at 0.5.
  return Field.from(size, size, (_u, _v, x, y) => {
    let s = 0;
    for (let i = 0; i < 4; i++) s += twigCoverage((x + 0.25 + 0.5 * (i & 1)) / size, twigV((y + 0.25 + 0.5 * (i >> 1)) / size, orientation));
    return s / 4;
  });
}

function twigColourImage(size: number, base: Rgb, orientation: TwigOrientation): RgbImage {
  return RgbImage.from(size, size, (u, v, out) => twigColour(u, twigV(v, orientation), base, out));
}

/** The colour map of a foliage material: RGB colour with the twig silhouette as alpha. */
export function foliageTexturePng(size: number, base: Rgb): Uint8Array {
  return once(`twig ${size} ${base.join()}`, () => encodePng(twigColourImage(size, base, "baseAtTop"), twigAlpha(size, "baseAtTop")));
}

/** The four twig maps the racer's foliage material reads (colour, alpha, normal, AO-roughness-metal). */
export function pineTwigMaps(size = 256): Record<string, Uint8Array> {
  const alpha = twigAlpha(size, "baseAtBottom");
  // Needles bulge towards the viewer: a normal tilted across the card's width.
  const normal = RgbImage.from(size, size, (u, _v, out) => {
    const nx = (u - 0.5) * 0.6;
    out[0] = 0.5 + nx * 0.5;
    out[1] = 0.5;
    out[2] = Math.sqrt(1 - nx * nx) * 0.5 + 0.5;
  });
  const arm = RgbImage.from(size, size, (u, v, out) => {
    out[0] = 0.55 + 0.45 * (1 - v) * (1 - Math.abs(u - 0.5));
    out[1] = 0.82 + 0.1 * fbm(u, v, { period: 4, octaves: 2, seed: 0x22 });
    out[2] = 0;
  });
  return {
    [pineTwigPaths.diffuse]: encodeJpeg(twigColourImage(size, pineGreen, "baseAtBottom"), 88),
    [pineTwigPaths.alpha]: encodeJpeg(alpha, 92),
    [pineTwigPaths.normal]: encodeJpeg(normal, 90),
    [pineTwigPaths.arm]: encodeJpeg(arm, 88),
  };
}

function barkJpeg(base: Rgb): Uint8Array {
  return once(`bark ${base.join()}`, () => encodeJpeg(
    RgbImage.from(128, 128, (u, v, out) => {
      const ridge = 0.7 + 0.3 * Math.abs(Math.sin(u * Math.PI * 10 + 2 * fbm(u, v, { period: 4, octaves: 3, seed: 0xba })));
      out[0] = base[0] * ridge;
      out[1] = base[1] * ridge;
      out[2] = base[2] * ridge;
    }),
    85,
  ));
}

function rockJpeg(): Uint8Array {
  return once("rock", () => encodeJpeg(
    RgbImage.from(256, 256, (u, v, out) => {
      const n = fbm(u, v, { period: 6, octaves: 5, seed: 0xb0 });
      const g = 0.36 + 0.22 * n;
      const lichen = smoothstep(0.2, 0.45, fbm(u, v, { period: 3, octaves: 3, seed: 0x11c }));
      out[0] = g * (1 - 0.2 * lichen) + 0.02;
      out[1] = g + 0.04 * lichen;
      out[2] = g * (1 - 0.35 * lichen);
    }),
    86,
  ));
}

// ------------------------------------------------------------------ geometry

/** Triangle lists with normals and UVs, merged per material. */
class Builder {
  readonly positions: number[] = [];
  readonly normals: number[] = [];
  readonly uvs: number[] = [];
  readonly indices: number[] = [];

  vertex(p: readonly number[], n: readonly number[], uv: readonly number[]): number {
    this.positions.push(p[0]!, p[1]!, p[2]!);
    this.normals.push(n[0]!, n[1]!, n[2]!);
    this.uvs.push(uv[0]!, uv[1]!);
    return this.positions.length / 3 - 1;
  }

  /** A tapered open cylinder from y0 to y1 around (x, z). */
  cylinder(x: number, z: number, y0: number, y1: number, r0: number, r1: number, segments: number): this {
    const start = this.positions.length / 3;
    for (let i = 0; i <= segments; i++) {
      const a = (i / segments) * Math.PI * 2;
      const c = Math.cos(a);
      const s = Math.sin(a);
      this.vertex([x + c * r0, y0, z + s * r0], [c, 0, s], [i / segments, 0]);
      this.vertex([x + c * r1, y1, z + s * r1], [c, 0, s], [i / segments, 1]);
    }
    for (let i = 0; i < segments; i++) {
      const a = start + 2 * i;
      this.indices.push(a, a + 1, a + 3, a, a + 3, a + 2);
    }
    return this;
  }

  /**
   * A foliage card from `base` outwards along the heading `yaw`, drooping by
   * `droop` (radians below horizontal), `length` long and `width` wide.
   */
  card(base: readonly number[], yaw: number, droop: number, length: number, width: number): this {
    const dir = [Math.cos(yaw) * Math.cos(droop), -Math.sin(droop), Math.sin(yaw) * Math.cos(droop)];
    const side = [-Math.sin(yaw) * (width / 2), 0, Math.cos(yaw) * (width / 2)];
    const up = [Math.cos(yaw) * Math.sin(droop), Math.cos(droop), Math.sin(yaw) * Math.sin(droop)];
    const tip = [base[0]! + dir[0]! * length, base[1]! + dir[1]! * length, base[2]! + dir[2]! * length];
    const a = this.vertex([base[0]! - side[0]!, base[1]!, base[2]! - side[2]!], up, [0, 0]);
    this.vertex([base[0]! + side[0]!, base[1]!, base[2]! + side[2]!], up, [1, 0]);
    this.vertex([tip[0]! + side[0]!, tip[1]!, tip[2]! + side[2]!], up, [1, 1]);
    this.vertex([tip[0]! - side[0]!, tip[1]!, tip[2]! - side[2]!], up, [0, 1]);
    this.indices.push(a, a + 1, a + 2, a, a + 2, a + 3);
    return this;
  }

  /** A vertical card standing on `base`, facing along `yaw` (crown tufts and far billboards). */
  upright(base: readonly number[], yaw: number, height: number, width: number): this {
    const side = [Math.cos(yaw) * (width / 2), 0, Math.sin(yaw) * (width / 2)];
    const n = [-Math.sin(yaw), 0, Math.cos(yaw)];
    const a = this.vertex([base[0]! - side[0]!, base[1]!, base[2]! - side[2]!], n, [0, 0]);
    this.vertex([base[0]! + side[0]!, base[1]!, base[2]! + side[2]!], n, [1, 0]);
    this.vertex([base[0]! + side[0]!, base[1]! + height, base[2]! + side[2]!], n, [1, 1]);
    this.vertex([base[0]! - side[0]!, base[1]! + height, base[2]! - side[2]!], n, [0, 1]);
    this.indices.push(a, a + 1, a + 2, a, a + 2, a + 3);
    return this;
  }

  arrays(): MeshArrays {
    return {
      positions: new Float32Array(this.positions),
      normals: new Float32Array(this.normals),
      uvs: new Float32Array(this.uvs),
      indices: new Uint16Array(this.indices),
    };
  }
}

function texturedMaterial(doc: Document, name: string, image: Uint8Array, mime: "image/png" | "image/jpeg", roughness: number): Material {
  const texture = doc.createTexture(`${name}-colour`).setImage(image).setMimeType(mime);
  return doc.createMaterial(name).setBaseColorTexture(texture).setMetallicFactor(0).setRoughnessFactor(roughness);
}

function foliageMaterial(doc: Document, name: string, base: Rgb): Material {
  return texturedMaterial(doc, name, foliageTexturePng(128, base), "image/png", 0.9).setAlphaMode("MASK").setAlphaCutoff(0.5).setDoubleSided(true);
}

/** A document whose single scene is the default one, so every mesh lands in it. */
function newDocument(): Document {
  const doc = createDocument();
  doc.getRoot().setDefaultScene(doc.createScene("scene"));
  return doc;
}

const golden = 2.399963;

/** Whorl count, cards per whorl and trunk segments of each pine level. */
export const pineLevels = [
  { whorls: 10, cards: 7, segments: 10 },
  { whorls: 6, cards: 5, segments: 6 },
  { whorls: 0, cards: 0, segments: 4 },
] as const;

/** A 14 m pine: a straight trunk and drooping branch cards in whorls, sparse below, dense towards the crown. */
export async function buildPine(level: 0 | 1 | 2): Promise<Uint8Array> {
  const doc = newDocument();
  const height = 14;
  const { whorls, cards, segments } = pineLevels[level];
  const bark = texturedMaterial(doc, "pine_bark", barkJpeg([0.36, 0.25, 0.18]), "image/jpeg", 0.95);
  const foliage = foliageMaterial(doc, pineFoliageMaterialName, pineGreen);
  addMesh(doc, "pine_trunk", new Builder().cylinder(0, 0, 0, height, 0.28, 0.04, segments).arrays(), bark);
  const leaves = new Builder();
  if (whorls > 0) {
    for (let w = 0; w < whorls; w++) {
      const t = w / (whorls - 1);
      const y = height * (0.38 + 0.56 * t);
      const length = 3.2 * (1 - t) + 0.8;
      for (let c = 0; c < cards; c++) {
        const yaw = c * ((Math.PI * 2) / cards) + w * golden;
        leaves.card([0, y, 0], yaw, 0.25 + 0.2 * (1 - t), length, length * 0.7);
      }
    }
    for (let k = 0; k < 2; k++) leaves.upright([0, height - 1.2, 0], (k * Math.PI) / 2, 1.8, 1.1);
  } else {
    // Far level: three crossed upright cards over the crown.
    for (let k = 0; k < 3; k++) leaves.upright([0, height * 0.35, 0], (k * Math.PI) / 3, height * 0.65, 5);
  }
  addMesh(doc, "pine_foliage", leaves.arrays(), foliage);
  return encodeGlb(doc, { quantize: true });
}

/** Per-variant height and tiers of the fir saplings (variants differ in size and density). */
const firShapes = [
  { height: 3.2, tiers: 6, seed: 1 },
  { height: 4.1, tiers: 7, seed: 2 },
  { height: 2.6, tiers: 5, seed: 3 },
] as const;

/** Three fir saplings side by side, each a node "fir_sapling_<x>" holding its trunk and foliage. */
export async function buildFirs(detail: "sapling" | "lod0" | "lod1"): Promise<Uint8Array> {
  return encodeGlb(firDocument(detail), { quantize: true });
}

/** The fir model as a document (before encoding): the impostor atlas is rendered from it. */
export function firDocument(detail: "sapling" | "lod0" | "lod1"): Document {
  const doc = newDocument();
  const bark = texturedMaterial(doc, "fir_bark", barkJpeg([0.3, 0.22, 0.17]), "image/jpeg", 0.95);
  const foliage = foliageMaterial(doc, "fir_foliage", firGreen);
  const scale = detail === "sapling" ? 0.6 : 1;
  const perTier = detail === "lod1" ? 4 : 6;
  const scene = doc.getRoot().getDefaultScene()!;
  firShapes.forEach((shape, i) => {
    const name = firVariantNames[i]!;
    const group: Node = doc.createNode(name).setTranslation([(i - 1) * 4, 0, 0]);
    scene.addChild(group);
    const h = shape.height * scale;
    addMesh(doc, `${name}_trunk`, new Builder().cylinder(0, 0, 0, h, 0.07 * scale + 0.02, 0.015, detail === "lod1" ? 4 : 6).arrays(), bark, group);
    const leaves = new Builder();
    for (let t = 0; t < shape.tiers; t++) {
      const f = t / shape.tiers;
      const length = (1 - f) * h * 0.42 + 0.15;
      for (let c = 0; c < perTier; c++) {
        const yaw = c * ((Math.PI * 2) / perTier) + t * golden + shape.seed;
        leaves.card([0, h * (0.25 + 0.7 * f), 0], yaw, 0.45, length, length * 0.8);
      }
    }
    leaves.upright([0, h * 0.86, 0], shape.seed, h * 0.16, h * 0.14).upright([0, h * 0.86, 0], shape.seed + Math.PI / 2, h * 0.16, h * 0.14);
    addMesh(doc, `${name}_foliage`, leaves.arrays(), foliage, group);
  });
  return doc;
}

/** An icosphere of `subdivisions` levels, as unit directions and triangles. */
function icosphere(subdivisions: number): { dirs: number[][]; tris: number[][] } {
  const t = (1 + Math.sqrt(5)) / 2;
  const dirs: number[][] = [
    [-1, t, 0], [1, t, 0], [-1, -t, 0], [1, -t, 0], [0, -1, t], [0, 1, t], [0, -1, -t], [0, 1, -t], [t, 0, -1], [t, 0, 1], [-t, 0, -1], [-t, 0, 1],
  ].map((v) => {
    const l = Math.hypot(v[0]!, v[1]!, v[2]!);
    return v.map((c) => c / l);
  });
  let tris = [
    [0, 11, 5], [0, 5, 1], [0, 1, 7], [0, 7, 10], [0, 10, 11], [1, 5, 9], [5, 11, 4], [11, 10, 2], [10, 7, 6], [7, 1, 8],
    [3, 9, 4], [3, 4, 2], [3, 2, 6], [3, 6, 8], [3, 8, 9], [4, 9, 5], [2, 4, 11], [6, 2, 10], [8, 6, 7], [9, 8, 1],
  ];
  for (let s = 0; s < subdivisions; s++) {
    const mid = new Map<string, number>();
    const midpoint = (a: number, b: number) => {
      const key = a < b ? `${a},${b}` : `${b},${a}`;
      let i = mid.get(key);
      if (i === undefined) {
        const p = dirs[a]!.map((c, k) => c + dirs[b]![k]!);
        const l = Math.hypot(p[0]!, p[1]!, p[2]!);
        i = dirs.push(p.map((c) => c / l)) - 1;
        mid.set(key, i);
      }
      return i;
    };
    tris = tris.flatMap(([a, b, c]) => {
      const ab = midpoint(a!, b!);
      const bc = midpoint(b!, c!);
      const ca = midpoint(c!, a!);
      return [[a!, ab, ca], [b!, bc, ab], [c!, ca, bc], [ab, bc, ca]];
    });
  }
  return { dirs, tris };
}

/** The boulder's radius along a unit direction: the same shape at every level. */
function boulderRadius(d: readonly number[]): number {
  const u = Math.atan2(d[2]!, d[0]!) / (Math.PI * 2) + 0.5;
  const v = Math.acos(Math.max(-1, Math.min(1, d[1]!))) / Math.PI;
  return 1 + 0.22 * fbm(u, v, { period: 4, octaves: 3, seed: 0xb01d });
}

/** Subdivision level of each boulder level of detail (80·4^n triangles). */
export const boulderSubdivisions = [3, 2, 1] as const;

/** A 2 m boulder, flattened where it sits, with smooth normals and a wrapped rock texture. */
export async function buildBoulder(level: 0 | 1 | 2): Promise<Uint8Array> {
  const doc = newDocument();
  const { dirs, tris } = icosphere(boulderSubdivisions[level]);
  const points = dirs.map((d) => {
    const r = boulderRadius(d);
    const y = d[1]! * r * 0.72;
    return [d[0]! * r * 1.15, Math.max(y, -0.45) + 0.45, d[2]! * r * 0.95];
  });
  const normals = points.map(() => [0, 0, 0]);
  for (const [a, b, c] of tris) {
    const pa = points[a!]!;
    const e1 = points[b!]!.map((x, k) => x - pa[k]!);
    const e2 = points[c!]!.map((x, k) => x - pa[k]!);
    const n = [e1[1]! * e2[2]! - e1[2]! * e2[1]!, e1[2]! * e2[0]! - e1[0]! * e2[2]!, e1[0]! * e2[1]! - e1[1]! * e2[0]!];
    for (const i of [a!, b!, c!]) for (let k = 0; k < 3; k++) normals[i]![k]! += n[k]!;
  }
  const arrays: MeshArrays = {
    positions: new Float32Array(points.flat()),
    normals: new Float32Array(
      normals.flatMap((n) => {
        const l = Math.hypot(n[0]!, n[1]!, n[2]!) || 1;
        return n.map((c) => c / l);
      }),
    ),
    // Planar projections from the side and the top, blended by the normal.
    uvs: new Float32Array(points.flatMap((p, i) => (Math.abs(dirs[i]![1]!) > 0.7 ? [0.5 + p[0]! * 0.2, 0.5 + p[2]! * 0.2] : [0.5 + (p[0]! + p[2]!) * 0.15, p[1]! * 0.25]))),
    indices: new Uint16Array(tris.flat()),
  };
  addMesh(doc, "boulder", arrays, texturedMaterial(doc, "boulder_rock", rockJpeg(), "image/jpeg", 0.92));
  return encodeGlb(doc, { quantize: true });
}

export const naturalMedia: MediaModule = {
  name: "natural",
  sources: ["natural"],
  jobs: () => [
    {
      id: "pine",
      outputs: [naturalModelPaths.pineLod0, naturalModelPaths.pineLod1, naturalModelPaths.pineLod2, ...Object.values(pineTwigPaths)],
      build: async () => ({
        [naturalModelPaths.pineLod0]: await buildPine(0),
        [naturalModelPaths.pineLod1]: await buildPine(1),
        [naturalModelPaths.pineLod2]: await buildPine(2),
        ...pineTwigMaps(),
      }),
    },
    {
      id: "fir",
      outputs: [naturalModelPaths.firSapling, naturalModelPaths.firLod0, naturalModelPaths.firLod1],
      build: async () => ({
        [naturalModelPaths.firSapling]: await buildFirs("sapling"),
        [naturalModelPaths.firLod0]: await buildFirs("lod0"),
        [naturalModelPaths.firLod1]: await buildFirs("lod1"),
      }),
    },
    {
      id: "firAtlas",
      outputs: [firAtlasPath],
      build: () => ({ [firAtlasPath]: buildFirAtlas() }),
    },
    {
      id: "boulder",
      outputs: [naturalModelPaths.boulderLod0, naturalModelPaths.boulderLod1, naturalModelPaths.boulderLod2],
      build: async () => ({
        [naturalModelPaths.boulderLod0]: await buildBoulder(0),
        [naturalModelPaths.boulderLod1]: await buildBoulder(1),
        [naturalModelPaths.boulderLod2]: await buildBoulder(2),
      }),
    },
  ],
};
