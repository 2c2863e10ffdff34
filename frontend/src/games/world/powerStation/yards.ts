// Structures beside the power-station route: boiler house with its conveyor,
// peripheral halls, smokestack colliders, tank farm, substation and pipe
// gallery; and the static batching that merges their small meshes.
import { BufferGeometry, CylinderGeometry, Group, InstancedMesh, Mesh, Object3D, SkinnedMesh, type Material } from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import type { Collider } from "../collision";
import {
  addHallWindow,
  addPipeRun,
  addSolidBlock,
  addSphereChainColliders,
  addWeatherStreaks,
  structureFrameAt,
  structureGroup,
  structureOffset,
  type PowerStationPalette,
} from "./kit";

export const staticBatchPolicy = "material-and-shadow-state";

/** The boiler house: two wings and an upper core over a passage, the conveyor and its supports. */
export function buildBoilerHouse(scene: Object3D, colliders: Collider[], palette: PowerStationPalette, p = 0.128, d = 210): Group {
  const name = "factory-monumental-boiler-house";
  const frame = structureFrameAt(p, d);
  const { origin, heading } = frame;
  const group = structureGroup(name, frame);
  for (const e of [-1, 1]) {
    addSolidBlock(group, origin, heading, colliders, `${name}-wing-${e}`, e > 0 ? palette.brick : palette.darkBrick, e * 40, 0, 0, 36, 158, 188);
    for (let r = 0; r < 3; r += 1)
      for (let i = -2; i <= 2; i += 1) {
        const sum = r + i + (e > 0 ? 1 : 0);
        addHallWindow(group, origin, heading, colliders, palette, `${name}-window-${e}-${r}-${i}`, e * 58.3, 24 + 41 * r, 31 * i, 25, 22, sum === 0 || sum === 4);
      }
  }
  addSolidBlock(group, origin, heading, colliders, `${name}-upper-core`, palette.brick, 0, 76, 0, 44, 82, 188);
  for (const e of [-1, 1]) {
    for (const sx of [-1, 1]) addSolidBlock(group, origin, heading, colliders, `${name}-portal-post-${e}-${sx}`, palette.rust, sx * 23.4, 0, e * 95.2, 2.8, 76, 2.4, false);
    addSolidBlock(group, origin, heading, colliders, `${name}-portal-top-${e}`, palette.rust, 0, 72.5, e * 95.2, 49.6, 3.5, 2.4);
  }
  const from = { x: -292, y: 20, z: -134 };
  const to = { x: -65, y: 93, z: 30 };
  addPipeRun(group, palette.coal, from, to, 7.4, 8).name = "factory-coal-conveyor-textured-belt";
  addSphereChainColliders(origin, heading, colliders, "factory-coal-conveyor", from, to, 8.2);
  for (let k = 1; k <= 5; k += 1) {
    const t = k / 6;
    const x = from.x + (to.x - from.x) * t;
    const y = from.y + (to.y - from.y) * t;
    const z = from.z + (to.z - from.z) * t;
    addSolidBlock(group, origin, heading, colliders, `factory-conveyor-support-${k}`, palette.steel, x, 0, z, 3.2, Math.max(4, y - 6), 3.2);
  }
  for (let t = 0; t < 3; t += 1)
    addPipeRun(group, t === 1 ? palette.rust : palette.steel, { x: 62 + 7 * t, y: 96 + 7 * t, z: -86 }, { x: 62 + 7 * t, y: 96 + 7 * t, z: 86 }, 2.3 + 0.35 * t);
  const piles = [
    ["main", -310, -148, 48, 25],
    ["secondary", -266, -124, 34, 17],
    ["weathered", -323, -91, 29, 13],
  ] as const;
  for (const [id, x, z, radius, height] of piles) {
    const at = structureOffset(origin, heading, x, z);
    colliders.push({ id: `factory-coal-stockpile-${id}-collider`, shape: "sphere", x: at.x, y: origin.y + 0.34 * height, z: at.z, radius: Math.min(0.62 * radius, 1.15 * height) });
  }
  addWeatherStreaks(group, palette, name, 116, 158, 188, 945);
  scene.add(group);
  return group;
}

/** A peripheral hall block. */
export function buildPeripheralHall(scene: Object3D, colliders: Collider[], palette: PowerStationPalette, n: 0 | 1): Group {
  const spec = n === 0 ? { p: 0.64, d: 302, W: 176, H: 78, L: 286, m: palette.brick } : { p: 0.78, d: -298, W: 192, H: 84, L: 250, m: palette.darkBrick };
  const frame = structureFrameAt(spec.p, spec.d);
  const group = structureGroup(`factory-peripheral-hall-${n}`, frame);
  addSolidBlock(group, frame.origin, frame.heading, colliders, `factory-peripheral-hall-solid-${n}`, spec.m, 0, 0, 0, spec.W, spec.H, spec.L);
  addWeatherStreaks(group, palette, `factory-peripheral-hall-${n}`, spec.W, spec.H, spec.L, 6200 + 317 * n);
  scene.add(group);
  return group;
}

/** The three smokestack colliders across the route's left side. */
export function addSmokestackColliders(colliders: Collider[]): void {
  const { origin, heading } = structureFrameAt(0.141, -82);
  [-28, 0, 28].forEach((dx, k) => {
    const at = structureOffset(origin, heading, dx, 0);
    colliders.push({ id: `factory-free-ccby-smokestack-${k}`, shape: "cylinder", x: at.x, y: origin.y + 70, z: at.z, radius: 6.4, height: 168 });
  });
}

const tankSites = [
  [-48, -42],
  [6, -48],
  [58, -30],
  [-35, 28],
  [24, 34],
] as const;

/** The oil treatment yard's five tanks with their colliders. */
export function buildTankFarm(scene: Object3D, colliders: Collider[], palette: PowerStationPalette, p = 0.6, d = 354): Group {
  const name = "factory-oil-treatment-yard";
  const frame = structureFrameAt(p, d);
  const group = structureGroup(name, frame);
  tankSites.forEach(([x, z], i) => {
    const radius = 18 + 3 * (i % 3);
    const height = 42 + 13 * (i % 2);
    const body = new Mesh(new CylinderGeometry(radius, radius, height, 40), i % 2 === 1 ? palette.darkConcrete : palette.roof);
    body.name = `${name}-tank-${i}`;
    body.position.set(x, height / 2, z);
    body.castShadow = body.receiveShadow = true;
    group.add(body);
    const at = structureOffset(frame.origin, frame.heading, x, z);
    colliders.push({ id: `${name}-tank-${i}`, shape: "cylinder", x: at.x, y: frame.origin.y, z: at.z, radius, height: height + 0.32 * radius });
  });
  scene.add(group);
  return group;
}

/** The substation's transformers and gantry frames. */
export function buildSubstation(scene: Object3D, colliders: Collider[], palette: PowerStationPalette, p = 0.64, d = 354): Group {
  const frame = structureFrameAt(p, d);
  const { origin, heading } = frame;
  const group = structureGroup("factory-high-voltage-substation", frame);
  addSolidBlock(group, origin, heading, colliders, "factory-substation-slab", palette.darkConcrete, 0, 0, 0, 154, 1.2, 218, false);
  (
    [
      [-43, -61],
      [36, -64],
      [-39, 43],
      [39, 48],
    ] as const
  ).forEach(([x, z], i) => addSolidBlock(group, origin, heading, colliders, `factory-transformer-${i}`, i % 2 === 1 ? palette.roof : palette.darkConcrete, x, 1, z, 28, 26 + 4 * (i % 2), 38));
  for (let k = -2; k <= 2; k += 1) {
    for (const e of [-1, 1]) addSolidBlock(group, origin, heading, colliders, `factory-substation-gantry-column-${k}-${e}`, palette.steel, e * 68, 0, 45 * k, 2.4, 48, 2.4);
    addSolidBlock(group, origin, heading, colliders, `factory-substation-gantry-beam-${k}`, palette.steel, 0, 43, 45 * k, 138, 3, 3);
  }
  scene.add(group);
  return group;
}

const galleryPipes = [
  [-15, 36, 2.8, "rust"],
  [-7, 41, 2, "steel"],
  [3, 37, 3.4, "rust"],
  [14, 43, 2.35, "steel"],
] as const;

/** The elevated pipe gallery: nine rack frames and four pipes with box colliders. */
export function buildPipeGallery(scene: Object3D, colliders: Collider[], palette: PowerStationPalette, p = 0.62, d = 220): Group {
  const frame = structureFrameAt(p, d);
  const { origin, heading } = frame;
  const group = structureGroup("factory-elevated-pipe-gallery", frame);
  for (let k = -4; k <= 4; k += 1) {
    for (const e of [-1, 1]) addSolidBlock(group, origin, heading, colliders, `factory-pipe-gallery-post-${k}-${e}`, palette.steel, e * 23, 0, 29 * k, 2.3, 52, 2.3);
    addSolidBlock(group, origin, heading, colliders, `factory-pipe-gallery-beam-${k}`, palette.steel, 0, 46, 29 * k, 48, 3, 3);
  }
  galleryPipes.forEach(([x, y, radius, material], k) => {
    addPipeRun(group, palette[material], { x, y, z: -123 }, { x, y, z: 123 }, radius);
    const at = structureOffset(origin, heading, x, 0);
    colliders.push({ id: `factory-pipe-gallery-pipe-${k}`, shape: "box", x: at.x, y: origin.y + y - radius, z: at.z, halfWidth: radius, halfLength: 123, height: 2 * radius, heading });
  });
  scene.add(group);
  return group;
}

function batchable(o: Object3D): o is Mesh {
  if (!(o instanceof Mesh) || o instanceof InstancedMesh || o instanceof SkinnedMesh) return false;
  if (Array.isArray(o.material) || (o.material as Material).transparent) return false;
  return Object.keys(o.geometry.morphAttributes).length === 0;
}

function batchKey(mesh: Mesh): string {
  const g = mesh.geometry;
  const attributes = Object.keys(g.attributes)
    .sort()
    .map((k) => {
      const a = g.getAttribute(k);
      const interleaved = "isInterleavedBufferAttribute" in a && a.isInterleavedBufferAttribute === true;
      return `${k}:${a.itemSize}:${a.normalized}:${interleaved}:${a.array.constructor.name}`;
    });
  return [(mesh.material as Material).uuid, mesh.castShadow, mesh.receiveShadow, mesh.renderOrder, g.index !== null, ...attributes].join("|");
}

/** Merges the group's plain direct child meshes that share material and shadow state. */
export function batchStaticMeshes(group: Object3D): number {
  const buckets = new Map<string, Mesh[]>();
  for (const child of group.children) {
    if (!batchable(child) || child.children.length > 0) continue;
    const key = batchKey(child);
    const list = buckets.get(key) ?? [];
    list.push(child);
    buckets.set(key, list);
  }
  let count = 0;
  for (const meshes of buckets.values()) {
    if (meshes.length < 2) continue;
    const clones: BufferGeometry[] = meshes.map((m) => {
      m.updateMatrix();
      return m.geometry.clone().applyMatrix4(m.matrix);
    });
    const merged = mergeGeometries(clones);
    for (const c of clones) c.dispose();
    if (!merged) continue;
    const first = meshes[0]!;
    const batch = new Mesh(merged, first.material);
    batch.name = `${group.name || "factory-group"}-static-batch-${count}`;
    batch.castShadow = first.castShadow;
    batch.receiveShadow = first.receiveShadow;
    batch.renderOrder = first.renderOrder;
    for (const m of meshes) {
      group.remove(m);
      m.geometry.dispose();
    }
    group.add(batch);
    count += 1;
  }
  group.userData.staticBatchCount = count;
  group.userData.staticBatchPolicy = staticBatchPolicy;
  return count;
}

/** Batches every "factory" group, deepest first. */
export function batchFactoryGroups(scene: Object3D): void {
  const groups: Object3D[] = [];
  scene.traverse((o) => {
    if (o !== scene && o.name.startsWith("factory") && !(o instanceof Mesh)) groups.push(o);
  });
  for (const g of groups.reverse()) batchStaticMeshes(g);
  scene.userData.factoryStaticBatching = staticBatchPolicy;
}

/** Moves every plain mesh below the group directly under it (keeping its placement), then batches. */
export function flattenAndBatch(group: Object3D): number {
  group.updateMatrixWorld(true);
  const meshes: Mesh[] = [];
  group.traverse((o) => {
    if (o !== group && batchable(o)) meshes.push(o);
  });
  for (const m of meshes) if (m.parent !== group) group.attach(m);
  group.userData.hierarchyStaticBatching = "flattened-before-material-batching";
  return batchStaticMeshes(group);
}
