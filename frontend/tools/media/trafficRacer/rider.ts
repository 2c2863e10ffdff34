// The rigged rider: one skinned mesh of bevel-free boxes along the bones
// (each box rigidly weighted to its bone), with texture coordinates laid out
// as a strip per bone, a material whose colour texture is the suit picture
// itself (so the model is dressed as loaded), the biped's bone names, and
// inverse bind matrices for the rest pose. The suit picture shares the uv
// layout: a dark suit with a coloured band per limb.
import { RgbImage } from "../field";
import { createDocument, encodeGlb } from "../gltf";
import { encodePng } from "../images";
import { bipedSpecs } from "../../../src/games/trafficRacer/riderSkeleton";

const suitSize = 128;

export function renderRiderSuit(): RgbImage {
  const img = new RgbImage(suitSize, suitSize);
  for (let y = 0; y < suitSize; y++) {
    for (let x = 0; x < suitSize; x++) {
      const band = Math.floor((x / suitSize) * 8);
      const stripe = y % 32 < 4;
      const base = band % 2 === 0 ? [0.08, 0.09, 0.11] : [0.12, 0.13, 0.16];
      const c = stripe ? [0.82, 0.16, 0.14] : base;
      img.data.set(c, (y * suitSize + x) * 3);
    }
  }
  return img;
}

/** Box corners and faces along a segment; returns positions, normals, uvs and indices appended to the arrays. */
function addBox(out: { p: number[]; n: number[]; uv: number[]; j: number[]; w: number[]; i: number[] }, from: number[], to: number[], thick: number, joint: number, uStrip: number) {
  const d = [to[0] - from[0], to[1] - from[1], to[2] - from[2]];
  const len = Math.hypot(d[0], d[1], d[2]);
  const ax = [d[0] / len, d[1] / len, d[2] / len];
  const ref = Math.abs(ax[1]) < 0.9 ? [0, 1, 0] : [1, 0, 0];
  const cross = (a: number[], b: number[]) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  const norm = (a: number[]) => {
    const l = Math.hypot(a[0], a[1], a[2]);
    return [a[0] / l, a[1] / l, a[2] / l];
  };
  const s = norm(cross(ax, ref));
  const t = cross(s, ax);
  const h = thick / 2;
  const faces: [number[], number[], number[]][] = [
    [s, t, ax], [s.map((v) => -v), t, ax], [t, s, ax], [t.map((v) => -v), s, ax],
  ];
  for (const [normal, side] of faces) {
    const base = out.p.length / 3;
    for (const [k, e] of [[0, -1], [0, 1], [1, 1], [1, -1]]) {
      const along = k === 0 ? from : to;
      for (let c = 0; c < 3; c++) out.p.push(along[c] + normal[c] * h + side[c] * h * e);
      out.n.push(...normal);
      out.uv.push(uStrip + (e > 0 ? 0.1 : 0.02), k === 0 ? 0.02 : 0.98);
      out.j.push(joint, 0, 0, 0);
      out.w.push(1, 0, 0, 0);
    }
    const dot = cross(side, ax).reduce((acc, v, c) => acc + v * normal[c], 0);
    if (dot > 0) out.i.push(base, base + 1, base + 2, base, base + 2, base + 3);
    else out.i.push(base, base + 2, base + 1, base, base + 3, base + 2);
  }
}

export async function buildRiderGlb(): Promise<Uint8Array> {
  const doc = createDocument();
  const buffer = doc.getRoot().listBuffers()[0];
  const scene = doc.createScene("Scene");
  const specs = bipedSpecs();
  const world = new Map<string, number[]>();
  const nodes = new Map<string, ReturnType<typeof doc.createNode>>();
  for (const [name, parent, x, y, z] of specs) {
    world.set(name, [x, y, z]);
    const node = doc.createNode(name);
    if (parent) {
      const pw = world.get(parent)!;
      node.setTranslation([x - pw[0], y - pw[1], z - pw[2]]);
      nodes.get(parent)!.addChild(node);
    } else {
      node.setTranslation([x, y, z]);
    }
    nodes.set(name, node);
  }
  const armature = doc.createNode("Armature").addChild(nodes.get(specs[0][0])!);
  const names = specs.map((s) => s[0]);
  const out = { p: [] as number[], n: [] as number[], uv: [] as number[], j: [] as number[], w: [] as number[], i: [] as number[] };
  specs.forEach(([name, parent]) => {
    if (!parent) return;
    const thick = /Spine|Pelvis|Neck|Head/.test(parent) ? 0.22 : /Finger/.test(parent) ? 0.025 : /Hand|Foot/.test(parent) ? 0.06 : 0.09;
    addBox(out, world.get(parent)!, world.get(name)!, thick, names.indexOf(parent), (names.indexOf(parent) % 8) / 8);
  });
  const acc = (data: Float32Array | Uint16Array, type: "SCALAR" | "VEC2" | "VEC3" | "VEC4" | "MAT4") => doc.createAccessor().setArray(data).setType(type).setBuffer(buffer);
  const image = encodePng(renderRiderSuit());
  const texture = doc.createTexture("rider_suit").setImage(image).setMimeType("image/png");
  const material = doc.createMaterial("rider_suit").setBaseColorTexture(texture).setRoughnessFactor(0.62).setMetallicFactor(0);
  const prim = doc.createPrimitive()
    .setAttribute("POSITION", acc(new Float32Array(out.p), "VEC3"))
    .setAttribute("NORMAL", acc(new Float32Array(out.n), "VEC3"))
    .setAttribute("TEXCOORD_0", acc(new Float32Array(out.uv), "VEC2"))
    .setAttribute("JOINTS_0", acc(new Uint16Array(out.j), "VEC4"))
    .setAttribute("WEIGHTS_0", acc(new Float32Array(out.w), "VEC4"))
    .setIndices(acc(new Uint16Array(out.i), "SCALAR"))
    .setMaterial(material);
  const mesh = doc.createMesh("rider_body").addPrimitive(prim);
  const inverse = new Float32Array(16 * specs.length);
  specs.forEach(([name], k) => {
    const p = world.get(name)!;
    inverse.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -p[0], -p[1], -p[2], 1], k * 16);
  });
  const skin = doc.createSkin("rider_skin").setSkeleton(nodes.get(specs[0][0])!).setInverseBindMatrices(acc(inverse, "MAT4"));
  for (const name of names) skin.addJoint(nodes.get(name)!);
  const body = doc.createNode("rider_body").setMesh(mesh).setSkin(skin);
  scene.addChild(armature).addChild(body);
  return encodeGlb(doc);
}

export const buildRiderSuitPng = () => encodePng(renderRiderSuit());
