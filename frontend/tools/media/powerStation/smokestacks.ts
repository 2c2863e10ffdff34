// The smokestack model: three tapered concrete stacks in a row across the
// route, 168 m tall, at x = −28, 0 and 28 (the places of their colliders,
// radius 6.4, which no part of a stack exceeds). Each stack is a node with
// its shaft, its red warning bands, two service galleries and a sooty open
// top; the shaft carries a small embedded weathered-concrete texture.
import type { Document, Material, Node } from "@gltf-transform/core";
import { RgbImage } from "../field";
import { addMesh, createDocument, encodeGlb, type MeshArrays } from "../gltf";
import { encodeJpeg } from "../images";
import { clamp01, fbm, smoothstep } from "../noise";

export const smokestackHeight = 168;
export const smokestackSpacing = 28;
/** Radius of the shaft at its foot and at its top. */
export const smokestackRadii = { base: 6.1, top: 4.3 };
const segments = 40;

/** A surface of revolution about y through the profile points (radius, height); u runs round, v up. */
export function latheArrays(profile: readonly (readonly [number, number])[], x: number, z: number, vScale = 1): MeshArrays {
  const positions: number[] = [];
  const normals: number[] = [];
  const uvs: number[] = [];
  const indices: number[] = [];
  for (let i = 0; i < profile.length; i += 1) {
    const [r, y] = profile[i]!;
    const prev = profile[Math.max(0, i - 1)]!;
    const next = profile[Math.min(profile.length - 1, i + 1)]!;
    // Outward normal of the profile: perpendicular to its tangent in the (r, y) plane.
    const dr = next[0] - prev[0];
    const dy = next[1] - prev[1];
    const len = Math.hypot(dr, dy) || 1;
    const nr = dy / len;
    const ny = -dr / len;
    for (let s = 0; s <= segments; s += 1) {
      const a = (s / segments) * Math.PI * 2;
      const c = Math.cos(a);
      const sn = Math.sin(a);
      positions.push(x + r * c, y, z + r * sn);
      normals.push(nr * c, ny, nr * sn);
      uvs.push(s / segments, (y / smokestackHeight) * vScale);
    }
  }
  const row = segments + 1;
  for (let i = 0; i + 1 < profile.length; i += 1)
    for (let s = 0; s < segments; s += 1) {
      const a = i * row + s;
      const b = a + row;
      indices.push(a, b, a + 1, a + 1, b, b + 1);
    }
  return { positions: new Float32Array(positions), normals: new Float32Array(normals), uvs: new Float32Array(uvs), indices: new Uint16Array(indices) };
}

/** Shaft radius at height y: a straight taper. */
export function shaftRadius(y: number): number {
  return smokestackRadii.base + ((smokestackRadii.top - smokestackRadii.base) * y) / smokestackHeight;
}

/** Weathered concrete with soot running down from the top; v = 0 at the foot. */
function concreteImage(size: number): RgbImage {
  return RgbImage.from(size, size, (u, v, out) => {
    const grain = fbm(u, v, { period: 32, octaves: 3, seed: 9101 });
    const streaks = smoothstep(0, 0.7, fbm(u, v, { period: 10, octaves: 3, seed: 9102, stretch: 1 / 10 }));
    const pours = Math.abs(((v * 34) % 1) - 0.5) < 0.03 ? 1 : 0;
    // Image rows run top to bottom; the model's v = 1 is the top of the stack.
    const height = 1 - v;
    const soot = clamp01(smoothstep(0.55, 1, height) * 0.8 + streaks * 0.35 * height);
    const tone = (0.6 + 0.06 * grain) * (1 - 0.06 * pours) * (1 - 0.65 * soot);
    out[0] = tone * 1.02;
    out[1] = tone;
    out[2] = tone * 0.95;
  });
}

function materials(doc: Document): { concrete: Material; band: Material; steel: Material; soot: Material } {
  const texture = doc.createTexture("smokestack-concrete-colour").setImage(encodeJpeg(concreteImage(256), 86)).setMimeType("image/jpeg");
  return {
    concrete: doc.createMaterial("smokestack-concrete").setBaseColorTexture(texture).setMetallicFactor(0).setRoughnessFactor(0.92),
    band: doc.createMaterial("smokestack-warning-band").setBaseColorFactor([0.55, 0.16, 0.1, 1]).setMetallicFactor(0).setRoughnessFactor(0.85),
    steel: doc.createMaterial("smokestack-gallery-steel").setBaseColorFactor([0.22, 0.2, 0.18, 1]).setMetallicFactor(0.4).setRoughnessFactor(0.7),
    soot: doc.createMaterial("smokestack-soot").setBaseColorFactor([0.03, 0.03, 0.03, 1]).setMetallicFactor(0).setRoughnessFactor(1),
  };
}

/** The profile of a band or gallery ring around the shaft from y0 to y1, standing out by `out`. */
function ring(y0: number, y1: number, out: number): [number, number][] {
  const r0 = shaftRadius(y0);
  const r1 = shaftRadius(y1);
  return [
    [r0 - 0.05, y0],
    [r0 + out, y0],
    [r1 + out, y1],
    [r1 - 0.05, y1],
  ];
}

function addStack(doc: Document, m: ReturnType<typeof materials>, root: Node, k: number): void {
  const x = (k - 1) * smokestackSpacing;
  const node = doc.createNode(`smokestack-${k}`);
  root.addChild(node);
  const H = smokestackHeight;
  const shaft: [number, number][] = [];
  for (let i = 0; i <= 12; i += 1) shaft.push([shaftRadius((i / 12) * (H - 1.2)), (i / 12) * (H - 1.2)]);
  // The lip folds over the rim and down inside the flue.
  shaft.push([smokestackRadii.top + 0.25, H - 0.6], [smokestackRadii.top + 0.1, H], [smokestackRadii.top - 0.5, H], [smokestackRadii.top - 0.55, H - 6]);
  addMesh(doc, `smokestack-${k}-shaft`, latheArrays(shaft, x, 0), m.concrete, node);
  for (const [j, y] of [H - 22, H - 12].entries()) addMesh(doc, `smokestack-${k}-band-${j}`, latheArrays(ring(y, y + 6, 0.12), x, 0), m.band, node);
  for (const [j, y] of [62, 118].entries()) addMesh(doc, `smokestack-${k}-gallery-${j}`, latheArrays(ring(y, y + 0.9, 0.09), x, 0), m.steel, node);
  addMesh(doc, `smokestack-${k}-flue`, latheArrays([[smokestackRadii.top - 0.55, H - 6], [0, H - 6]], x, 0), m.soot, node);
}

/** The model as a GLB file. */
export async function buildSmokestacks(): Promise<Uint8Array> {
  const doc = createDocument();
  const scene = doc.createScene("scene");
  doc.getRoot().setDefaultScene(scene);
  const root = doc.createNode("industrial-smokestacks");
  scene.addChild(root);
  const m = materials(doc);
  for (let k = 0; k < 3; k += 1) addStack(doc, m, root, k);
  return encodeGlb(doc, { quantize: true });
}
