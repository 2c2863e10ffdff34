// The traffic vehicles (box-built bodies, four tyres welded into one mesh
// with the names the wheel rig looks up; the truck's model is never shown
// but is served like the others) and the roadside kit: the guardrail
// section, the four shrubs (leafy, with their colour, normal and ARM maps)
// and the facade pieces of the maintenance depot.
import { BoxGeometry, BufferGeometry, CylinderGeometry, IcosahedronGeometry, Matrix4 } from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import type { Material, Node } from "@gltf-transform/core";
import { addMesh, createDocument, encodeGlb, encodeGltf, type Document } from "../gltf";
import { Field, RgbImage } from "../field";
import { encodeJpeg } from "../images";
import { normalFromHeight, packArm } from "../maps";
import { fbm, smoothstep, worley } from "../noise";
import { trafficTypes, type TrafficType } from "../../../src/games/trafficRacer/catalogue";
import { roadsideModelUrls, trafficModelUrls } from "../../../src/games/trafficRacer/modelMedia";

const trafficYaw: Record<TrafficType, number> = { sedan: -Math.PI / 2, suv: -Math.PI / 2, van: Math.PI, bus: Math.PI / 2, truck: Math.PI };
const tyreName: Record<TrafficType, string> = { sedan: "wheels_solar_tier_0", suv: "wheels_WX220_tier_1t_0", van: "van_tire_fr_0", bus: "cityBus_PlasticBlack_0", truck: "truck_tyres" };
const bodyName: Record<TrafficType, [string, string]> = {
  sedan: ["sedan_solar_body_0", "solar_body"], suv: ["suv_dust_body_0", "dust_body"], van: ["van_body_0", "frontcolor"], bus: ["cityBus_PlasticWhite_0", "plasticwhite"], truck: ["truck_body", "frontcolor"],
};

function put(doc: Document, root: Node, materials: Map<string, Material>, name: string, material: string, geoms: BufferGeometry[], turn = 0) {
  let m = materials.get(material);
  if (!m) {
    m = doc.createMaterial(material).setBaseColorFactor([0.6, 0.62, 0.64, 1]).setRoughnessFactor(0.6).setMetallicFactor(0);
    materials.set(material, m);
  }
  const merged = mergeGeometries(geoms.map((g) => (g.index ? g.toNonIndexed() : g)))!;
  if (turn) merged.applyMatrix4(new Matrix4().makeRotationY(turn));
  const f = (n: string) => new Float32Array(merged.getAttribute(n).array as Float32Array);
  addMesh(doc, name, { positions: f("position"), normals: f("normal"), uvs: f("uv") }, m, root);
}

function scaffold() {
  const doc = createDocument();
  const root = doc.createNode("root");
  doc.createScene("Scene").addChild(root);
  return { doc, root, materials: new Map<string, Material>() };
}

export async function buildTrafficVehicle(type: TrafficType): Promise<Record<string, Uint8Array>> {
  const { width: w, length: l } = trafficTypes[type];
  const r = type === "bus" || type === "truck" ? 0.48 : 0.36;
  const h = type === "bus" ? 3 : type === "truck" ? 3.2 : type === "van" ? 2.3 : type === "suv" ? 1.7 : 1.45;
  const { doc, root, materials } = scaffold();
  const turn = -trafficYaw[type];
  const tyres: BufferGeometry[] = [];
  for (const z of [-0.32 * l, 0.32 * l]) for (const s of [-1, 1]) tyres.push(new CylinderGeometry(r, r, 0.24, 18).rotateZ(Math.PI / 2).translate(s * (w / 2 - 0.14), r, z));
  put(doc, root, materials, tyreName[type], "tier_rubber", tyres, turn);
  put(doc, root, materials, bodyName[type][0], bodyName[type][1], [new BoxGeometry(w * 0.96, h - r * 0.8, l).translate(0, r * 0.8 + (h - r * 0.8) / 2, 0)], turn);
  put(doc, root, materials, `${type}_window_glass`, "glass", [new BoxGeometry(w * 0.98, 0.45, l * 0.5).translate(0, h - 0.4, -0.05 * l)], turn);
  put(doc, root, materials, `${type}_tail_lamp`, "lightred", [-1, 1].map((s) => new BoxGeometry(0.2, 0.12, 0.04).translate(s * w * 0.35, r + 0.35, l / 2 + 0.01)), turn);
  return { [trafficModelUrls[type]]: await encodeGlb(doc, { quantize: true }) };
}

export async function buildGuardrail(): Promise<Record<string, Uint8Array>> {
  const { doc, root, materials } = scaffold();
  put(doc, root, materials, "guardrail_beam", "guardrail_metal", [new BoxGeometry(0.05, 0.31, 4).translate(0, 0.6, 0)]);
  put(doc, root, materials, "guardrail_posts", "guardrail_metal", [new BoxGeometry(0.1, 0.75, 0.1).translate(0.08, 0.375, -1.9), new BoxGeometry(0.1, 0.75, 0.1).translate(0.08, 0.375, 0.1)]);
  return { [roadsideModelUrls.guardrail]: await encodeGlb(doc, { quantize: true }) };
}

export const shrubVariants = ["shrub_02_a", "shrub_02_b", "shrub_02_c", "shrub_02_d"] as const;

/** The shrub's three maps, written beside its .gltf file. */
export const shrubTextureNames = { diffuse: "shrub_02_diff_4k.jpg", normal: "shrub_02_nor_gl_4k.jpg", arm: "shrub_02_arm_4k.jpg" } as const;
export const shrubTextureUrls = Object.fromEntries(
  Object.entries(shrubTextureNames).map(([k, name]) => [k, roadsideModelUrls.shrub.replace(/[^/]+$/, name)]),
) as Record<keyof typeof shrubTextureNames, string>;

/** Overlapping leaves: one cell per leaf, domed, darker in the gaps between them. */
function shrubLeaves(size: number) {
  const cell = { f1: 0, f2: 0, id: 0 };
  const height = Field.from(size, size, (u, v) => {
    worley(u, v, 18, 0x5b2, cell);
    return Math.max(0, 1 - 1.6 * cell.f1) * smoothstep(0, 0.12, cell.f2 - cell.f1);
  });
  const colour = RgbImage.from(size, size, (u, v, out) => {
    worley(u, v, 18, 0x5b2, cell);
    const tone = (cell.id & 0xff) / 255;
    const light = 0.55 + 0.45 * height.at(Math.floor(u * size), Math.floor(v * size)) + 0.12 * fbm(u, v, { period: 4, octaves: 2, seed: 0x5b3 });
    out[0] = (0.24 + 0.08 * tone) * light;
    out[1] = (0.38 + 0.1 * tone) * light;
    out[2] = (0.14 + 0.04 * tone) * light;
  });
  const ao = height.map((h) => 0.45 + 0.55 * h);
  return { colour, normal: normalFromHeight(height, 3), arm: packArm(ao, ao.map((a) => 0.95 - 0.15 * a), 0) };
}

/** A lumpy ball of foliage: a subdivided icosahedron pushed in and out by a few fixed waves. */
function shrubBlob(size: number, seed: number): BufferGeometry {
  const blob = new IcosahedronGeometry(size, 3);
  const p = blob.getAttribute("position");
  for (let k = 0; k < p.count; k++) {
    const x = p.getX(k) / size;
    const y = p.getY(k) / size;
    const z = p.getZ(k) / size;
    const lump = 1 + 0.1 * Math.sin(5.1 * x + seed) * Math.sin(4.3 * z + 2 * seed) + 0.07 * Math.sin(7.7 * y + 3.1 * x + seed);
    p.setXYZ(k, x * size * lump, y * size * lump, z * size * lump);
  }
  return blob;
}

export async function buildShrubs(): Promise<Record<string, Uint8Array>> {
  const { doc, root, materials } = scaffold();
  const maps = shrubLeaves(256);
  const texture = (name: string, bytes: Uint8Array) => doc.createTexture(name).setImage(bytes).setMimeType("image/jpeg").setURI(name);
  const arm = texture(shrubTextureNames.arm, encodeJpeg(maps.arm, 88));
  const material = doc
    .createMaterial("shrub_02")
    .setBaseColorFactor([1, 1, 1, 1])
    .setBaseColorTexture(texture(shrubTextureNames.diffuse, encodeJpeg(maps.colour, 88)))
    .setNormalTexture(texture(shrubTextureNames.normal, encodeJpeg(maps.normal, 90)))
    .setOcclusionTexture(arm)
    .setMetallicRoughnessTexture(arm)
    .setRoughnessFactor(1)
    .setMetallicFactor(0);
  materials.set("shrub_02", material);
  shrubVariants.forEach((name, i) => {
    const size = 0.5 + 0.15 * i;
    const blob = shrubBlob(size, i + 1).scale(1.2, 0.8, 1).translate(i * 2.5, size * 0.75, 0);
    put(doc, root, materials, name, "shrub_02", [blob]);
  });
  return encodeGltf(doc, roadsideModelUrls.shrub, { quantize: true });
}

export const facadePieces = [
  "wall_standard_standard_01", "wall_window_centered_large_01", "wall_window_centered_small_01", "wall_window_tall_small_01", "wall_door_garage_double_01",
  "wall_door_centered_small_01", "window_centered_large_01", "window_centered_small_01", "window_tall_small_01", "door_garage_double_01", "door_centered_small_01",
] as const;

export async function buildFacadeKit(): Promise<Record<string, Uint8Array>> {
  const { doc, root, materials } = scaffold();
  facadePieces.forEach((name, i) => {
    const wall = name.startsWith("wall_");
    const g = wall ? new BoxGeometry(4, 4, 0.3).translate(0, 2, 0) : new BoxGeometry(name.startsWith("door_garage") ? 3.2 : 1.2, name.includes("tall") || name.startsWith("door") ? 2.2 : 1.2, 0.08).translate(0, 1.4, 0.16);
    g.translate(i * 5, 0, 0);
    put(doc, root, materials, name, wall ? "facade_brick" : name.startsWith("window") ? "facade_glass" : "facade_door", [g]);
  });
  return encodeGltf(doc, roadsideModelUrls.factoryFacade, { quantize: true });
}
