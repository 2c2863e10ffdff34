// Turns a loaded vehicle model into a rig the frame update can drive:
// measure and fit by the visible meshes, give materials the game's finishes,
// split meshes into connected triangle islands, find wheels and steering by
// name patterns and island geometry, move islands into pivot groups, merge
// the static rest into few draw calls, cut the rider's arms out for the
// cockpit view, and compute the visual lean. Works in place on the objects
// handed to it; keeps no state. Vehicle frame: x right, y up, z backwards.
import {
  Box3,
  BufferAttribute,
  BufferGeometry,
  Color,
  Group,
  Matrix4,
  Mesh,
  MeshPhysicalMaterial,
  MeshStandardMaterial,
  SkinnedMesh,
  Sphere,
  Vector3,
  type Material,
  type Object3D,
  type Texture,
} from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { racerOwnedFlag } from "../three/dispose";
import { motorcycleFor, type MotorcycleId, type TrafficType } from "./catalogue";

export const finishKey = "trafficRacerTrueBlackFinish";
export const keepSeparateKey = "trafficRacerKeepSeparate";

export type FinishKind = "rubber" | "seat" | "paint" | "trim";
const finishes: Record<FinishKind, { color: number; roughness: number; metalness: number; env: number; clearcoat: number; clearcoatRoughness: number; specular: number }> = {
  rubber: { color: 0x030405, roughness: 0.92, metalness: 0, env: 0.12, clearcoat: 0, clearcoatRoughness: 0.5, specular: 0.72 },
  seat: { color: 0x040506, roughness: 0.78, metalness: 0, env: 0.18, clearcoat: 0, clearcoatRoughness: 0.5, specular: 0.72 },
  paint: { color: 0x020304, roughness: 0.12, metalness: 0.1, env: 1.08, clearcoat: 1, clearcoatRoughness: 0.055, specular: 1 },
  trim: { color: 0x020304, roughness: 0.2, metalness: 0.04, env: 0.82, clearcoat: 0.74, clearcoatRoughness: 0.12, specular: 0.72 },
};

const isStandard = (m: Material | undefined): m is MeshStandardMaterial => !!m && (m as MeshStandardMaterial).isMeshStandardMaterial === true;
const isPhysical = (m: Material | undefined): m is MeshPhysicalMaterial => !!m && (m as MeshPhysicalMaterial).isMeshPhysicalMaterial === true;
const materialsOf = (mesh: Mesh): Material[] => (Array.isArray(mesh.material) ? mesh.material : [mesh.material]);
const meshes = (root: Object3D): Mesh[] => {
  const out: Mesh[] = [];
  root.traverse((o) => {
    if ((o as Mesh).isMesh) out.push(o as Mesh);
  });
  return out;
};
const owned = <T extends BufferGeometry>(g: T): T => {
  g.userData[racerOwnedFlag] = true;
  return g;
};

function visibleUpTo(object: Object3D, root: Object3D, includeRoot = true): boolean {
  for (let o: Object3D | null = object; o; o = o.parent) {
    if (o === root) return includeRoot ? o.visible : true;
    if (!o.visible) return false;
  }
  return true;
}

// -------------------------------------------------------------- measuring

export function visibleMeshBounds(root: Object3D): Box3 {
  root.updateWorldMatrix(true, true);
  const box = new Box3();
  const tmp = new Box3();
  for (const mesh of meshes(root)) {
    if (!visibleUpTo(mesh, root)) continue;
    if (!mesh.geometry.boundingBox) mesh.geometry.computeBoundingBox();
    box.union(tmp.copy(mesh.geometry.boundingBox!).applyMatrix4(mesh.matrixWorld));
  }
  return box;
}

function fitBy(root: Object3D, value: number, axis: "y" | "z"): void {
  const size = visibleMeshBounds(root).getSize(new Vector3());
  root.scale.multiplyScalar(value / Math.max(0.001, size[axis]));
  const box = visibleMeshBounds(root);
  const centre = box.getCenter(new Vector3());
  root.position.x -= centre.x;
  root.position.z -= centre.z;
  root.position.y -= box.min.y;
  root.updateWorldMatrix(false, true);
}

export const fitModelToLength = (root: Object3D, length: number) => fitBy(root, length, "z");
export const fitModelToHeight = (root: Object3D, height: number) => fitBy(root, height, "y");

export function cloneMaterialsWithShadows(root: Object3D): void {
  for (const mesh of meshes(root)) {
    mesh.material = Array.isArray(mesh.material) ? mesh.material.map((m) => m.clone()) : mesh.material.clone();
    mesh.castShadow = true;
    mesh.receiveShadow = true;
  }
}

// -------------------------------------------------------------- finishes

export function applyTrueBlackFinish<M extends MeshStandardMaterial>(material: M, finish: FinishKind): M {
  const f = finishes[finish];
  material.color.setHex(f.color);
  material.roughness = f.roughness;
  material.metalness = f.metalness;
  material.envMapIntensity = f.env;
  material.emissive.setHex(0);
  material.emissiveIntensity = 0;
  if (isPhysical(material)) {
    material.clearcoat = f.clearcoat;
    material.clearcoatRoughness = f.clearcoatRoughness;
    material.specularIntensity = f.specular;
    material.specularColor.setHex(0xffffff);
  }
  material.userData[finishKey] = finish;
  material.needsUpdate = true;
  return material;
}

const tyreName = /tire|tyre|rubber|hdunlop|caucho|side.?wall|tires/i;
const seatName = /seat|saddle/i;
const leatherName = /brown|copper|tan|leather/i;
const tourerPaintName = /black|dyna_mat1|roadking_grey|roadking_mc|iron883main|streetglide|roof|white/i;
const trimName = /glossy.?black|plastic.?black|black.?gloss|black.?paint/i;

export function applyMotorcycleFinishes(root: Object3D, vehicleId: MotorcycleId): void {
  for (const mesh of meshes(root)) {
    for (const material of materialsOf(mesh)) {
      if (!isStandard(material)) continue;
      const test = `${mesh.name} ${material.name}`;
      if (vehicleId === "supersport" && /alpha/i.test(test)) {
        mesh.visible = false;
        continue;
      }
      if (tyreName.test(test)) applyTrueBlackFinish(material, "rubber");
      else if (seatName.test(test) && !leatherName.test(test)) applyTrueBlackFinish(material, "seat");
      else if (vehicleId === "grandTourer" && tourerPaintName.test(test)) applyTrueBlackFinish(material, "paint");
      else if (trimName.test(test)) applyTrueBlackFinish(material, "trim");
    }
  }
}

export function hideStands(root: Object3D): void {
  root.traverse((o) => {
    if (/kick.?stand|side.?stand|sidestand|centre.?stand|fot.?stand/i.test(o.name)) o.visible = false;
  });
}

export function hideGrandTourerExtras(root: Object3D): void {
  for (const mesh of meshes(root)) {
    const names = materialsOf(mesh).map((m) => m.name).join(" ");
    if (/\bfloor\b|circle_logo|trunk_logo|\bpolice\b|21_-_default/i.test(names)) mesh.visible = false;
  }
}

export function centreOnTyres(root: Object3D): void {
  root.updateWorldMatrix(true, true);
  const xs: number[] = [];
  for (const mesh of meshes(root)) {
    if (!mesh.visible) continue;
    const names = `${mesh.name} ${materialsOf(mesh).map((m) => m.name).join(" ")}`;
    if (!/caucho|tire_1|tire_2|tire.?rubber|tyre/i.test(names)) continue;
    if (!mesh.geometry.boundingBox) mesh.geometry.computeBoundingBox();
    xs.push(mesh.geometry.boundingBox!.clone().applyMatrix4(mesh.matrixWorld).getCenter(new Vector3()).x);
  }
  if (xs.length < 2) return;
  root.position.x -= xs.reduce((a, b) => a + b, 0) / xs.length;
  root.updateWorldMatrix(false, true);
}

export interface MotorcyclePbr {
  advPaintBase: Texture;
  paintNormal: Texture;
  paintOrm: Texture;
}

export function ensureBoxProjectedUv(mesh: Mesh): void {
  const g = mesh.geometry;
  const pos = g.getAttribute("position");
  const nor = g.getAttribute("normal");
  if (!pos || !nor || g.getAttribute("uv")) return;
  const clone = owned(g.clone());
  clone.computeBoundingBox();
  const box = clone.boundingBox!;
  const size = box.getSize(new Vector3());
  const uv = new Float32Array(pos.count * 2);
  const norm = (v: number, axis: "x" | "y" | "z") => (v - box.min[axis]) / Math.max(0.001, size[axis]);
  for (let i = 0; i < pos.count; i++) {
    const ax = Math.abs(nor.getX(i));
    const ay = Math.abs(nor.getY(i));
    const az = Math.abs(nor.getZ(i));
    const x = pos.getX(i);
    const y = pos.getY(i);
    const z = pos.getZ(i);
    if (ax >= ay && ax >= az) uv.set([norm(z, "z"), norm(y, "y")], i * 2);
    else if (ay >= az) uv.set([norm(x, "x"), norm(z, "z")], i * 2);
    else uv.set([norm(x, "x"), norm(y, "y")], i * 2);
  }
  clone.setAttribute("uv", new BufferAttribute(uv, 2));
  mesh.geometry = clone;
}

export function applyMotorcyclePaint(root: Object3D, vehicleId: MotorcycleId, pbr: MotorcyclePbr): void {
  const bodyHex = new Color(motorcycleFor(vehicleId).color).getHex();
  for (const mesh of meshes(root)) {
    const list = materialsOf(mesh);
    const next = list.map((old) => {
      if (!isStandard(old)) return old;
      const m = new MeshPhysicalMaterial({
        name: old.name, alphaMap: old.alphaMap, side: old.side, map: old.map, normalMap: old.normalMap,
        roughness: old.roughness, metalness: old.metalness, roughnessMap: old.roughnessMap, metalnessMap: old.metalnessMap,
        aoMap: old.aoMap, aoMapIntensity: old.aoMapIntensity, color: old.color.clone(),
      });
      m.normalScale.copy(old.normalScale);
      const test = `${mesh.name} ${old.name}`;
      const stored = old.userData[finishKey] as FinishKind | undefined;
      const painted = /paint|fairing|tank|body|cover|red_plastic|outer_link|color_a|frontcolor|main_color/i.test(test)
        || (vehicleId === "roadRacer" && /plastic_white|RED_MATERIAL/i.test(test));
      if (stored) applyTrueBlackFinish(m, stored);
      else if (painted) {
        const pbrPart = vehicleId === "roadRacer" && /RED_MATERIAL/i.test(test);
        if (pbrPart) {
          ensureBoxProjectedUv(mesh);
          m.map = pbr.advPaintBase;
          m.normalMap = pbr.paintNormal;
          m.normalScale.set(0.24, 0.24);
          m.roughnessMap = pbr.paintOrm;
          m.metalnessMap = pbr.paintOrm;
          m.aoMap = pbr.paintOrm;
          m.aoMapIntensity = 0.72;
          m.color.setHex(0xffffff);
        } else m.color.setHex(bodyHex);
        Object.assign(m, { roughness: 0.27, metalness: 0.18, clearcoat: 0.92, clearcoatRoughness: 0.11, envMapIntensity: 0.9 });
        if (!pbrPart && bodyHex <= 0x202020) applyTrueBlackFinish(m, "paint");
      } else if (/glass|windshield/i.test(test)) {
        m.color.setHex(/lamp/i.test(test) ? 0xdde7e6 : 0x4e6670);
        Object.assign(m, { roughness: 0.11, metalness: 0, transparent: true, opacity: 0.84, depthWrite: true, clearcoat: 0.84, clearcoatRoughness: 0.1, envMapIntensity: 0.92 });
      } else if (/front_lamp|lamp/i.test(test)) {
        m.color.setHex(0xdde7e6);
        Object.assign(m, { roughness: 0.2, metalness: 0, clearcoat: 0.72, clearcoatRoughness: 0.12, envMapIntensity: 0.76 });
      } else if (/caucho|tire|tyre|rubber|side_wall|tires/i.test(test)) applyTrueBlackFinish(m, "rubber");
      else if (/seat|saddle/i.test(test)) applyTrueBlackFinish(m, "seat");
      else if (/chrome|cobre|metal|alum|rim|disc|disk|bolt|engine|\bframe\b|headers|forks|chain|anodized|material_2|19_-_default/i.test(test)) {
        m.color.setHex(/cobre/i.test(test) ? 0x9a7446 : 0xaeb5b7);
        Object.assign(m, { roughness: /chrome/i.test(test) ? 0.2 : 0.34, metalness: 0.82, envMapIntensity: 0.94 });
      } else if (/glossy_black/i.test(test)) applyTrueBlackFinish(m, "trim");
      else {
        m.roughness = Math.min(0.9, Math.max(0.38, m.roughness));
        m.metalness = Math.min(0.58, Math.max(0, m.metalness));
        m.envMapIntensity = 0.5;
      }
      old.dispose();
      return m;
    });
    mesh.material = Array.isArray(mesh.material) ? next : next[0];
  }
}

export function normaliseVehicleMaterials(root: Object3D): void {
  const seen = new Set<Material>();
  for (const mesh of meshes(root)) {
    for (const m of materialsOf(mesh)) {
      if (seen.has(m) || !isStandard(m)) continue;
      seen.add(m);
      if (!Number.isFinite(m.roughness)) m.roughness = 0.6;
      if (!Number.isFinite(m.metalness)) m.metalness = 0;
    }
  }
}

// ---------------------------------------------------------------- islands

export interface MeshIsland {
  mesh: Mesh;
  offsets: number[];
  bounds: Box3;
  center: Vector3;
  size: Vector3;
}

export function meshIslands(mesh: Mesh, frameInverse: Matrix4): MeshIsland[] {
  const g = mesh.geometry;
  const pos = g.getAttribute("position");
  if (!pos) return [];
  if (!g.boundingBox) g.computeBoundingBox();
  const diagonal = g.boundingBox!.getSize(new Vector3()).length();
  const quantum = 1 / Math.max(diagonal * 1e-7, 1e-9);
  const weld = new Int32Array(pos.count);
  const keys = new Map<string, number>();
  for (let i = 0; i < pos.count; i++) {
    const key = `${Math.round(pos.getX(i) * quantum)},${Math.round(pos.getY(i) * quantum)},${Math.round(pos.getZ(i) * quantum)}`;
    const first = keys.get(key);
    if (first === undefined) {
      keys.set(key, i);
      weld[i] = i;
    } else weld[i] = first;
  }
  const parent = Int32Array.from(weld);
  const find = (x: number) => {
    while (parent[x] !== x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  const index = g.getIndex();
  const triCount = index ? index.count : pos.count;
  const vertex = (k: number) => weld[index ? index.getX(k) : k];
  for (let t = 0; t + 2 < triCount; t += 3) {
    const a = find(vertex(t));
    const b = find(vertex(t + 1));
    const c = find(vertex(t + 2));
    parent[b] = a;
    parent[find(c)] = find(a);
  }
  mesh.updateWorldMatrix(true, false);
  const toFrame = new Matrix4().multiplyMatrices(frameInverse, mesh.matrixWorld);
  const byRoot = new Map<number, MeshIsland>();
  const islands: MeshIsland[] = [];
  const p = new Vector3();
  for (let t = 0; t + 2 < triCount; t += 3) {
    const r = find(vertex(t));
    let island = byRoot.get(r);
    if (!island) {
      island = { mesh, offsets: [], bounds: new Box3(), center: new Vector3(), size: new Vector3() };
      byRoot.set(r, island);
      islands.push(island);
    }
    island.offsets.push(t);
    for (let k = 0; k < 3; k++) {
      const v = index ? index.getX(t + k) : t + k;
      island.bounds.expandByPoint(p.fromBufferAttribute(pos, v).applyMatrix4(toFrame));
    }
  }
  for (const island of islands) {
    island.bounds.getCenter(island.center);
    island.bounds.getSize(island.size);
  }
  return islands;
}

export function collectBodyParts(body: Object3D): { parent: Object3D; parts: MeshIsland[] } {
  const parent = body.parent;
  if (!parent) throw new Error("车辆 body 必须先加入玩家或交通车辆 group，再创建轮轴。");
  parent.updateWorldMatrix(true, true);
  const inverse = parent.matrixWorld.clone().invert();
  const parts: MeshIsland[] = [];
  for (const mesh of meshes(body)) {
    if ((mesh as SkinnedMesh).isSkinnedMesh || !visibleUpTo(mesh, body)) continue;
    parts.push(...meshIslands(mesh, inverse));
  }
  return { parent, parts };
}

export interface WheelRecord {
  tire: MeshIsland;
  center: Vector3;
  radius: number;
  group: Group;
}

export function isWheelLikePart(island: MeshIsland): boolean {
  const { x, y, z } = island.size;
  return y > 0.09 && z > 0.09 && y / z > 0.88 && y / z < 1.12 && x < 0.78 * y;
}

export function createWheelGroup(tire: MeshIsland, parent: Object3D, name: string): WheelRecord {
  const group = new Group();
  group.name = name;
  group.position.copy(tire.center);
  const radius = tire.size.y / 2;
  group.userData.wheelRadius = radius;
  parent.add(group);
  group.updateWorldMatrix(true, false);
  return { tire, center: tire.center.clone(), radius, group };
}

export function belongsToWheel(island: MeshIsland, wheel: WheelRecord, patterns?: { retroClassic?: boolean }): boolean {
  if (island === wheel.tire) return true;
  const r = wheel.radius;
  const dy = island.center.y - wheel.center.y;
  const dz = island.center.z - wheel.center.z;
  if (Math.hypot(dy, dz) < 0.065 * r && isWheelLikePart(island) && island.size.y <= 2.04 * r && island.size.z <= 2.04 * r
    && Math.abs(island.center.x - wheel.center.x) < 0.65 * r) return true;
  const tyreWidth = wheel.tire.size.x;
  const band = patterns?.retroClassic ? 0.46 * tyreWidth : Math.max(0.56 * tyreWidth, 0.27 * r);
  if (island.bounds.min.x < wheel.center.x - band || island.bounds.max.x > wheel.center.x + band) return false;
  const maxDy = Math.max(Math.abs(island.bounds.min.y - wheel.center.y), Math.abs(island.bounds.max.y - wheel.center.y));
  const maxDz = Math.max(Math.abs(island.bounds.min.z - wheel.center.z), Math.abs(island.bounds.max.z - wheel.center.z));
  return Math.hypot(maxDy, maxDz) < 0.86 * r;
}

export interface MotorcyclePartPatterns {
  tire: RegExp;
  rotating: RegExp;
  steering: RegExp;
  head: readonly [number, number];
  merged?: "supersport" | "retroClassic" | "grandTourer";
}

export const motorcyclePartPatterns: Readonly<Record<MotorcycleId, MotorcyclePartPatterns>> = Object.freeze({
  roadRacer: {
    tire: /^VENTANA_(1000|1031)_1$/,
    rotating: /^VENTANA_(1000|1004|1031|1034|1035|1023)_\d$/,
    steering: /^VENTANA_(1002|1006|1024|1030|1047|1049|1051)_\d$/,
    head: [0.56, 0.23],
  },
  underbone: {
    tire: /^defaultMaterial_(27|32)$/,
    rotating: /^defaultMaterial_(23|24|25|26|27|28|29|30|31|32)$/,
    steering: /^defaultMaterial_(6|12|13|21|22)$/,
    head: [0.52, 0.22],
  },
  streetNaked: {
    tire: /^(front|rear)_tire_surface_Tires_0$/,
    rotating: /^(front_tire_surface|rear_tire_surface|front_rim|rear_wheel_geometry|front_rotor|fromt_rotor|rear_rotor|rear_sprocket)/,
    steering: /^(fork_|front_fender|front_caliper|front_brake|handlebar|grips_|clutch_lever|clutch_pivot|clutch_cable_adjuster|brake_lever_bolts|ignition_switch|bar_|bars_|banjo_fitting|banjo_bolt|instruments|instrument_cluster|headlight_flasher|horn_button|hazard_lights|ride_mode|reach_adjuster|throttle_cables_(housing|boot|bolts)|master_cylinder_bolts|adjustment_screw|buttons_|.*_switch_|.*controls|.*control_housing)/,
    head: [0.48, 0.22],
  },
  supersport: { tire: /^Object_52$/, rotating: /^Object_(9|35|45|52)$/, steering: /^Object_(9|35|56)$/, head: [0.43, 0.19], merged: "supersport" },
  retroClassic: {
    tire: /^Cube042_Material008_0$/,
    rotating: /^Cube042_Material008_0(?:_1)?$/,
    steering: /^Cube042_Material008_0(?:_1)?$/,
    head: [0.47, 0.22],
    merged: "retroClassic",
  },
  grandTourer: {
    tire: /^Node-Mesh_18$/,
    rotating: /^Node-Mesh(?:_(3|5|8|11|17|18|19|35|37))?$/,
    steering: /^Node-Mesh(?:_\d+)?$/,
    head: [0.43, 0.26],
    merged: "grandTourer",
  },
});

export const trafficWheelPatterns: Readonly<Partial<Record<TrafficType, { tire: RegExp; rotating: RegExp }>>> = Object.freeze({
  sedan: { tire: /^wheels_solar_tier_0$/, rotating: /^wheels_solar_(tier|bottom)_0$/ },
  suv: { tire: /^wheels_WX220_tier_1t_0$/, rotating: /^wheels_(WX220_tier_1t|dust_bottom)_0$/ },
  van: { tire: /_tire_fr(?:\d)?_/, rotating: /_(tire_fr|rim_fr|rim_cap_fr)/ },
  bus: { tire: /^cityBus_PlasticBlack_0$/, rotating: /^cityBus_(PlasticBlack|Chrome)_0$/ },
});

export function isSteeringPart(island: MeshIsland, patterns: MotorcyclePartPatterns, front: WheelRecord, wheelbase: number, pivot: Vector3): boolean {
  const dy = island.center.y - front.center.y;
  const dz = island.center.z - front.center.z;
  const h = dy / wheelbase;
  const b = dz / wheelbase;
  const sx = island.size.x / wheelbase;
  const sy = island.size.y / wheelbase;
  const sz = island.size.z / wheelbase;
  const bottomRise = island.bounds.min.y - front.center.y;
  if (patterns.merged === "supersport" && h > 0.39 && h < 0.48 && b > 0.14 && b < 0.29 && sy < 0.1 && sz < 0.17) return true;
  if (patterns.merged === "retroClassic" && h > 0.46 && b > 0.055 && b < 0.3 && sz < 0.23 && bottomRise > 0.34 * wheelbase) return true;
  if (patterns.merged === "grandTourer" && bottomRise > 0.37 * wheelbase && h > 0.49 && b > 0.14 && b < 0.44 && sz < 0.23
    && !/^Node-Mesh_(12|30|38|39|50|51|52)$/.test(island.mesh.name)) return true;
  if (!(sx < 0.22 && sz < 0.34 && h > -0.035 && h < 0.51)) return false;
  if (!(island.bounds.min.z < front.center.z + 0.24 * wheelbase && island.bounds.max.z < front.center.z + 0.33 * wheelbase)) return false;
  const axis = pivot.clone().sub(front.center);
  const t = Math.abs(axis.y) > 1e-9 ? dy / axis.y : 0;
  const lineZ = front.center.z + axis.z * t;
  return Math.abs(island.center.z - lineZ) < 0.11 * wheelbase;
}

// ------------------------------------------------------------- re-parenting

export function islandGeometry(geometry: BufferGeometry, offsets: readonly number[]): BufferGeometry {
  const out = new BufferGeometry();
  for (const [name, attribute] of Object.entries(geometry.attributes)) out.setAttribute(name, attribute);
  for (const [name, list] of Object.entries(geometry.morphAttributes)) (out.morphAttributes as Record<string, unknown>)[name] = list;
  out.morphTargetsRelative = geometry.morphTargetsRelative;
  const index = geometry.getIndex();
  const groupOf = (t: number) => {
    for (const g of geometry.groups) if (t >= g.start && t < g.start + g.count) return g.materialIndex ?? 0;
    return 0;
  };
  const byMaterial = new Map<number, number[]>();
  for (const t of offsets) {
    const m = geometry.groups.length ? groupOf(t) : 0;
    let list = byMaterial.get(m);
    if (!list) byMaterial.set(m, (list = []));
    for (let k = 0; k < 3; k++) list.push(index ? index.getX(t + k) : t + k);
  }
  const indices: number[] = [];
  for (const [materialIndex, list] of byMaterial) {
    if (geometry.groups.length) out.addGroup(indices.length, list.length, materialIndex);
    indices.push(...list);
  }
  out.setIndex(indices);
  const box = new Box3();
  const pos = geometry.getAttribute("position");
  const p = new Vector3();
  for (const i of indices) box.expandByPoint(p.fromBufferAttribute(pos, i));
  out.boundingBox = box;
  out.boundingSphere = box.getBoundingSphere(new Sphere());
  return owned(out);
}

export function reparentIslands(islands: readonly MeshIsland[], assignment: Map<MeshIsland, Object3D>): void {
  const byMesh = new Map<Mesh, MeshIsland[]>();
  for (const island of islands) {
    let list = byMesh.get(island.mesh);
    if (!list) byMesh.set(island.mesh, (list = []));
    list.push(island);
  }
  for (const [mesh, list] of byMesh) {
    if (!list.some((i) => assignment.has(i))) continue;
    mesh.updateWorldMatrix(true, false);
    const source = mesh.geometry;
    const rest: number[] = [];
    const byTarget = new Map<Object3D, number[]>();
    for (const island of list) {
      const target = assignment.get(island);
      if (!target) {
        rest.push(...island.offsets);
        continue;
      }
      let offsets = byTarget.get(target);
      if (!offsets) byTarget.set(target, (offsets = []));
      offsets.push(...island.offsets);
    }
    for (const [target, offsets] of byTarget) {
      target.updateWorldMatrix(true, false);
      const copy = new Mesh(islandGeometry(source, offsets), mesh.material);
      copy.name = `${mesh.name}-rig-${target.name}`;
      copy.castShadow = mesh.castShadow;
      copy.receiveShadow = mesh.receiveShadow;
      copy.userData.sourceMeshName = mesh.name;
      const local = target.matrixWorld.clone().invert().multiply(mesh.matrixWorld);
      local.decompose(copy.position, copy.quaternion, copy.scale);
      copy.matrix.copy(local);
      copy.matrixAutoUpdate = false;
      target.add(copy);
    }
    if (rest.length) {
      mesh.geometry = islandGeometry(source, rest);
      if (source.userData[racerOwnedFlag]) source.dispose();
    } else mesh.removeFromParent();
  }
}

// ------------------------------------------------------------------ rigs

export interface MotorcycleRig {
  wheels: Group[];
  frontSteering?: Group;
  wheelGroundY: number;
  steeringPivot?: Vector3;
  steeringAxis?: Vector3;
}

const bySizeY = (a: MeshIsland, b: MeshIsland) => b.size.y - a.size.y;

export function rigMotorcycleWheels(body: Object3D, vehicleId: MotorcycleId): MotorcycleRig {
  const patterns = motorcyclePartPatterns[vehicleId];
  if (!patterns) return { wheels: [], wheelGroundY: 0 };
  const { parent, parts } = collectBodyParts(body);
  const candidates = parts.filter((i) => patterns.tire.test(i.mesh.name) && isWheelLikePart(i)).sort(bySizeY);
  if (candidates.length < 2) return { wheels: [], wheelGroundY: 0 };
  const first = candidates[0];
  const second = candidates.slice(1).find((c) => Math.abs(c.center.z - first.center.z) > first.size.y);
  if (!second) return { wheels: [], wheelGroundY: 0 };
  const [frontTire, rearTire] = first.center.z <= second.center.z ? [first, second] : [second, first];
  const front = createWheelGroup(frontTire, parent, `traffic-racer-${vehicleId}-front-wheel`);
  const rear = createWheelGroup(rearTire, parent, `traffic-racer-${vehicleId}-rear-wheel`);
  const wheelbase = rear.center.z - front.center.z;
  const pivot = front.center.clone().add(new Vector3(0, wheelbase * patterns.head[0], wheelbase * patterns.head[1]));
  const axis = pivot.clone().sub(front.center).normalize();
  const steering = new Group();
  steering.name = `traffic-racer-${vehicleId}-front-steering`;
  steering.position.copy(pivot);
  parent.add(steering);
  steering.updateWorldMatrix(true, false);
  const assignment = new Map<MeshIsland, Object3D>();
  const wheelPatterns = { retroClassic: vehicleId === "retroClassic" };
  for (const island of parts) {
    const name = island.mesh.name;
    const wheel = patterns.rotating.test(name) ? [front, rear].find((w) => belongsToWheel(island, w, wheelPatterns)) : undefined;
    if (wheel) assignment.set(island, wheel.group);
    else if (patterns.steering.test(name) && (!patterns.merged || isSteeringPart(island, patterns, front, wheelbase, pivot))) assignment.set(island, steering);
  }
  reparentIslands(parts, assignment);
  steering.attach(front.group);
  parent.updateWorldMatrix(false, true);
  return {
    wheels: [front.group, rear.group],
    frontSteering: steering,
    wheelGroundY: Math.min(frontTire.bounds.min.y, rearTire.bounds.min.y),
    steeringPivot: pivot,
    steeringAxis: axis,
  };
}

export function rigTrafficWheels(body: Object3D, type: TrafficType): { wheels: Group[]; wheelGroundY: number } {
  const patterns = trafficWheelPatterns[type];
  if (!patterns) return { wheels: [], wheelGroundY: 0 };
  const { parent, parts } = collectBodyParts(body);
  const named = (i: MeshIsland, re: RegExp) => re.test(i.mesh.name) || re.test(i.mesh.parent?.name ?? "");
  const candidates = parts.filter((i) => named(i, patterns.tire) && isWheelLikePart(i)).sort(bySizeY);
  const taken: MeshIsland[] = [];
  for (const c of candidates) {
    if (taken.length === 4) break;
    const near = taken.some((t) => Math.abs(c.center.z - t.center.z) < t.size.y && Math.abs(c.center.x - t.center.x) < t.size.y);
    if (!near) taken.push(c);
  }
  if (taken.length !== 4) return { wheels: [], wheelGroundY: 0 };
  const wheels = taken.map((t, n) => createWheelGroup(t, parent, `traffic-racer-${type}-wheel-${n}`));
  const assignment = new Map<MeshIsland, Object3D>();
  for (const island of parts) {
    if (!named(island, patterns.rotating)) continue;
    const wheel = wheels.find((w) => belongsToWheel(island, w));
    if (wheel) assignment.set(island, wheel.group);
  }
  reparentIslands(parts, assignment);
  parent.updateWorldMatrix(false, true);
  return { wheels: wheels.map((w) => w.group), wheelGroundY: Math.min(...taken.map((t) => t.bounds.min.y)) };
}

// ---------------------------------------------------------------- batching

function batchKey(material: MeshStandardMaterial, geometry: BufferGeometry, ids: Map<object, number>): string {
  const id = (o: object | null) => {
    if (!o) return 0;
    let v = ids.get(o);
    if (v === undefined) ids.set(o, (v = ids.size + 1));
    return v;
  };
  const m = material;
  const parts: unknown[] = [
    m.name, m.type, m.color.getHex(), m.emissive.getHex(), m.emissiveIntensity, m.metalness, m.roughness, m.envMapIntensity, m.side,
    m.vertexColors, m.alphaTest, m.depthWrite, id(m.map), id(m.normalMap), id(m.roughnessMap), id(m.metalnessMap), id(m.aoMap), id(m.alphaMap),
    m.normalScale.x, m.normalScale.y, m.aoMapIntensity,
  ];
  if (isPhysical(m)) parts.push(m.clearcoat, m.clearcoatRoughness, m.transmission, m.thickness, m.ior, m.specularIntensity);
  parts.push(Object.keys(geometry.attributes).sort().join("+"));
  return JSON.stringify(parts);
}

function flatCopy(geometry: BufferGeometry, matrix: Matrix4): BufferGeometry {
  const flat = geometry.index ? geometry.toNonIndexed() : geometry.clone();
  for (const [name, attribute] of Object.entries(flat.attributes)) {
    const a = attribute as BufferAttribute;
    const data = new Float32Array(a.count * a.itemSize);
    for (let i = 0; i < a.count; i++) for (let k = 0; k < a.itemSize; k++) data[i * a.itemSize + k] = a.getComponent(i, k);
    flat.setAttribute(name, new BufferAttribute(data, a.itemSize));
  }
  flat.morphAttributes = {};
  flat.applyMatrix4(matrix);
  flat.clearGroups();
  return flat;
}

export function batchRigidMeshes(root: Object3D): number {
  root.updateWorldMatrix(true, true);
  const inverse = root.matrixWorld.clone().invert();
  const groups = new Map<string, Mesh[]>();
  const ids = new Map<object, number>();
  for (const mesh of meshes(root)) {
    if ((mesh as SkinnedMesh).isSkinnedMesh || Array.isArray(mesh.material)) continue;
    const material = mesh.material;
    if (!isStandard(material) || material.transparent || mesh.userData[keepSeparateKey]) continue;
    let ok = true;
    for (let o: Object3D | null = mesh; o && o !== root; o = o.parent) {
      if (!o.visible || (o !== mesh && o.userData.wheelRadius !== undefined)) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    const key = batchKey(material, mesh.geometry, ids);
    let list = groups.get(key);
    if (!list) groups.set(key, (list = []));
    list.push(mesh);
  }
  let made = 0;
  for (const list of groups.values()) {
    if (list.length < 2) continue;
    const copies = list.map((m) => flatCopy(m.geometry, new Matrix4().multiplyMatrices(inverse, m.matrixWorld)));
    const merged = mergeGeometries(copies, false);
    for (const c of copies) c.dispose();
    if (!merged) continue;
    const material = list[0].material as MeshStandardMaterial;
    const batch = new Mesh(owned(merged), material);
    batch.name = `traffic-racer-rigid-batch-${material.name}-${made}`;
    batch.castShadow = list.some((m) => m.castShadow);
    batch.receiveShadow = list.some((m) => m.receiveShadow);
    for (const m of list) {
      if (m.geometry.userData[racerOwnedFlag]) m.geometry.dispose();
      m.removeFromParent();
    }
    root.add(batch);
    made++;
  }
  return made;
}

// ------------------------------------------------------------ arms only

const armBoneName = /UpperArm|(?:Left|Right)Arm$|^Skeleton_arm_joint_(?:R|L__4_)$/i;

export function armOnlyGeometry(mesh: SkinnedMesh): BufferGeometry | undefined {
  const g = mesh.geometry;
  const skinIndex = g.getAttribute("skinIndex");
  const skinWeight = g.getAttribute("skinWeight");
  if (!skinIndex || !skinWeight || !mesh.skeleton) return undefined;
  const armBones = new Set<number>();
  const bones = mesh.skeleton.bones;
  const armObjects = new Set<Object3D>();
  for (const bone of bones) if (armBoneName.test(bone.name)) bone.traverse((o) => void armObjects.add(o));
  bones.forEach((bone, i) => {
    if (armObjects.has(bone)) armBones.add(i);
  });
  if (armBones.size === 0) return undefined;
  const isArm = (v: number) => {
    let w = 0;
    for (let k = 0; k < skinIndex.itemSize; k++) if (armBones.has(skinIndex.getComponent(v, k))) w += skinWeight.getComponent(v, k);
    return w >= 0.5;
  };
  const index = g.getIndex();
  const total = index ? index.count : g.getAttribute("position").count;
  const vertexAt = (k: number) => (index ? index.getX(k) : k);
  const sourceGroups = g.groups.length ? g.groups : [{ start: 0, count: total, materialIndex: 0 }];
  const out = g.clone();
  out.clearGroups();
  const indices: number[] = [];
  for (const group of sourceGroups) {
    const start = indices.length;
    for (let t = group.start; t + 2 < Math.min(total, group.start + group.count); t += 3) {
      const tri = [vertexAt(t), vertexAt(t + 1), vertexAt(t + 2)];
      if (tri.some(isArm)) indices.push(...tri);
    }
    out.addGroup(start, indices.length - start, group.materialIndex ?? 0);
  }
  out.setIndex(indices);
  return owned(out);
}

// ------------------------------------------------------------------ lean

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function visualLean(lateralVelocity: number, speed: number, vehicleId: MotorcycleId): { lean: number; yaw: number; steering: number } {
  const v = Number.isFinite(lateralVelocity) ? clamp(lateralVelocity, -8, 8) : 0;
  const s = Number.isFinite(speed) ? Math.max(0, speed) : 0;
  const a = Math.atan2(v, Math.max(12, s));
  const scale = vehicleId === "grandTourer" ? 0.66 : vehicleId === "retroClassic" ? 0.8 : 1;
  return {
    lean: -clamp(1.65 * a, -0.24, 0.24) * scale,
    yaw: -clamp(a, -0.14, 0.14),
    steering: -clamp(a * (s < 12 ? 1.25 : 0.44), -0.2, 0.2),
  };
}
