// The ski game's equipment: a pair of skis, a snowboard and a ski pole as
// small low-poly GLB files of boxes with plain PBR colours (the game recolours
// the skis). Skis and board lie along x with the tips at -x and z up; the
// pole stands along +y.
import type { Material } from "@gltf-transform/core";
import type { MediaModule } from "../framework";
import { addMesh, createDocument, encodeGlb, type Document, type MeshArrays } from "../gltf";
import { alpineSkiEquipmentUrls } from "../../../src/games/alpineSki/equipmentMedia";

type V3 = readonly [number, number, number];

/** An axis-aligned box from `min` to `max`, optionally tilted about y by `pitch` around its centre. */
export function boxArrays(min: V3, max: V3, pitch = 0): MeshArrays {
  const c: V3 = [(min[0] + max[0]) / 2, (min[1] + max[1]) / 2, (min[2] + max[2]) / 2];
  const turn = (p: V3): [number, number, number] => {
    const dx = p[0] - c[0];
    const dz = p[2] - c[2];
    return [c[0] + dx * Math.cos(pitch) + dz * Math.sin(pitch), p[1], c[2] - dx * Math.sin(pitch) + dz * Math.cos(pitch)];
  };
  const turnN = (n: V3): [number, number, number] => [n[0] * Math.cos(pitch) + n[2] * Math.sin(pitch), n[1], -n[0] * Math.sin(pitch) + n[2] * Math.cos(pitch)];
  const positions: number[] = [];
  const normals: number[] = [];
  const indices: number[] = [];
  const faces: { n: V3; corners: V3[] }[] = [];
  const [x0, y0, z0] = min;
  const [x1, y1, z1] = max;
  faces.push({ n: [1, 0, 0], corners: [[x1, y0, z0], [x1, y1, z0], [x1, y1, z1], [x1, y0, z1]] });
  faces.push({ n: [-1, 0, 0], corners: [[x0, y1, z0], [x0, y0, z0], [x0, y0, z1], [x0, y1, z1]] });
  faces.push({ n: [0, 1, 0], corners: [[x1, y1, z0], [x0, y1, z0], [x0, y1, z1], [x1, y1, z1]] });
  faces.push({ n: [0, -1, 0], corners: [[x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [x0, y0, z1]] });
  faces.push({ n: [0, 0, 1], corners: [[x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1]] });
  faces.push({ n: [0, 0, -1], corners: [[x0, y1, z0], [x1, y1, z0], [x1, y0, z0], [x0, y0, z0]] });
  for (const f of faces) {
    const base = positions.length / 3;
    for (const p of f.corners) {
      positions.push(...turn(p));
      normals.push(...turnN(f.n));
    }
    indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
  }
  return { positions: new Float32Array(positions), normals: new Float32Array(normals), indices: new Uint16Array(indices) };
}

const material = (doc: Document, name: string, rgb: V3, roughness: number, metallic = 0): Material =>
  doc.createMaterial(name).setBaseColorFactor([rgb[0], rgb[1], rgb[2], 1]).setRoughnessFactor(roughness).setMetallicFactor(metallic);

export async function buildSkiPair(): Promise<Uint8Array> {
  const doc = createDocument();
  doc.getRoot().setDefaultScene(doc.createScene("scene"));
  const base = material(doc, "ski_base", [0.1, 0.43, 0.61], 0.3, 0.2);
  const binding = material(doc, "ski_binding", [0.04, 0.04, 0.05], 0.5);
  for (const side of [-1, 1]) {
    const y = side * 0.12;
    addMesh(doc, `ski_${side < 0 ? "left" : "right"}_body`, boxArrays([-0.84, y - 0.045, 0], [0.9, y + 0.045, 0.022]), base);
    addMesh(doc, `ski_${side < 0 ? "left" : "right"}_tip`, boxArrays([-1.0, y - 0.043, 0.02], [-0.82, y + 0.043, 0.04], 0.32), base);
    addMesh(doc, `ski_${side < 0 ? "left" : "right"}_binding`, boxArrays([-0.08, y - 0.04, 0.022], [0.22, y + 0.04, 0.07]), binding);
  }
  return encodeGlb(doc);
}

export async function buildSnowboard(): Promise<Uint8Array> {
  const doc = createDocument();
  doc.getRoot().setDefaultScene(doc.createScene("scene"));
  const deck = material(doc, "snowboard_deck", [0.16, 0.33, 0.5], 0.35, 0.1);
  addMesh(doc, "snowboard_deck", boxArrays([-0.66, -0.14, 0], [0.66, 0.14, 0.02]), deck);
  addMesh(doc, "snowboard_nose", boxArrays([-0.8, -0.13, 0.018], [-0.64, 0.13, 0.036], 0.28), deck);
  addMesh(doc, "snowboard_tail", boxArrays([0.64, -0.13, 0.018], [0.8, 0.13, 0.036], -0.28), deck);
  return encodeGlb(doc);
}

export async function buildSkiPole(): Promise<Uint8Array> {
  const doc = createDocument();
  doc.getRoot().setDefaultScene(doc.createScene("scene"));
  const shaft = material(doc, "pole_shaft", [0.72, 0.74, 0.78], 0.3, 0.8);
  const dark = material(doc, "pole_grip", [0.05, 0.05, 0.06], 0.7);
  // Standing along +y: tip at 0, grip at the top.
  const along = (a: V3, b: V3): MeshArrays => {
    const box = boxArrays(a, b);
    const p = box.positions;
    for (let i = 0; i < p.length; i += 3) [p[i + 1], p[i + 2]] = [p[i + 2]!, -p[i + 1]!];
    const n = box.normals!;
    for (let i = 0; i < n.length; i += 3) [n[i + 1], n[i + 2]] = [n[i + 2]!, -n[i + 1]!];
    return box;
  };
  addMesh(doc, "pole_shaft", along([-0.008, -0.008, 0], [0.008, 0.008, 1.08]), shaft);
  addMesh(doc, "pole_basket", along([-0.045, -0.045, 0.08], [0.045, 0.045, 0.095]), dark);
  addMesh(doc, "pole_grip", along([-0.018, -0.018, 0.94], [0.018, 0.018, 1.12]), dark);
  return encodeGlb(doc);
}

export const alpineSkiMedia: MediaModule = {
  name: "alpineSki",
  sources: ["alpineSki/index.ts", "../../src/games/alpineSki/equipmentMedia.ts"],
  jobs: () => [
    { id: "ski-pair", outputs: [alpineSkiEquipmentUrls.twinSkis], build: async () => ({ [alpineSkiEquipmentUrls.twinSkis]: await buildSkiPair() }) },
    { id: "snowboard", outputs: [alpineSkiEquipmentUrls.snowboard], build: async () => ({ [alpineSkiEquipmentUrls.snowboard]: await buildSnowboard() }) },
    { id: "ski-pole", outputs: [alpineSkiEquipmentUrls.skiPole], build: async () => ({ [alpineSkiEquipmentUrls.skiPole]: await buildSkiPole() }) },
  ],
};
