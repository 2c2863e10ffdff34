// The endless four-lane highway and its countryside. Nothing moves forward:
// the rider stays at z = 3.8 and every frame the road, its markings and the
// roadside are laid out around the travelled distance, while the whole world
// shifts sideways against the rider's lateral position. All variation comes
// from `racerHash`, so one distance always shows the same scenery.
import {
  BoxGeometry,
  BufferAttribute,
  BufferGeometry,
  CanvasTexture,
  CatmullRomCurve3,
  Color,
  CylinderGeometry,
  DoubleSide,
  DynamicDrawUsage,
  Euler,
  FrontSide,
  Group,
  InstancedMesh,
  LOD,
  Matrix4,
  Mesh,
  MeshPhysicalMaterial,
  MeshStandardMaterial,
  PlaneGeometry,
  Quaternion,
  Shape,
  ShapeGeometry,
  TubeGeometry,
  Vector3,
  type Material,
  type Object3D,
  type Scene,
  type Texture,
} from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { racerOwnedFlag } from "../three/dispose";
import { laneCentersMeters, racerHash } from "./catalogue";
import {
  addMesh,
  applyTerrainMacroTint,
  keepCutoutCoverage,
  naturalSurfaceKey,
  roadsideBreakpoints,
  roadsideMeshHeight,
  roadsideProfile,
  type RacerMaterialLibrary,
  type RoadsideScenery,
} from "./trafficRacerAssets";
import { canvasTexture } from "./trafficVisuals";
import { fitModelToHeight } from "./vehicleRig";

export const playerAnchorZ = 3.8;
export const ribbonRowCount = 104;
export const ribbonRowSpacingMeters = 24;
export const ribbonStartMeters = -360;
export const laneDashSpacingMeters = 22;
export const laneDashCount = 294;
export const depthMarkerSpacingMeters = 24;
export const depthMarkerCount = 184;
export const guardrailSectionMeters = 4;
export const guardrailSectionCount = 560;
export const guardrailOffsetMeters = 11.48;
export const sceneryRowSpacingMeters = 102;
export const sceneryRowCount = 22;
export const sceneryCycleMeters = sceneryRowSpacingMeters * sceneryRowCount;
export const landmarkCycleMeters = 2280;
export const surfaceDetailCycleMeters = 640;
const edgeOffset = 11.4;
const textureScrollMeters = (ribbonRowCount - 1) * ribbonRowSpacingMeters;

export interface RoadFrame {
  x: number;
  y: number;
  z: number;
  heading: number;
  pitch: number;
}

/** Where the road is `ahead` metres in front of the rider (straight and level). */
export function roadFrameAt(_playerDistance: number, ahead: number, lateral: number): RoadFrame {
  return { x: -lateral, y: 0, z: playerAnchorZ - ahead, heading: 0, pitch: 0 };
}

export interface RoadRibbon {
  mesh: Mesh;
  geometry: BufferGeometry;
  leftOffset: number;
  rightOffset: number;
  yOffset: number;
  terrain: boolean;
}

export interface SceneryEntry {
  group: Object3D;
  anchorDistance: number;
  sideOffset: number;
}

export interface SurfaceDetail {
  group: Object3D;
  anchorDistance: number;
  laneOffset: number;
}

/** The road-world part of the racer scene record. */
export interface RoadWorldParts {
  worldRoot: Group;
  roadRibbons: RoadRibbon[];
  laneMarkings: InstancedMesh;
  roadsideMarkers: InstancedMesh;
  steelGuardrails?: InstancedMesh;
  scenery: SceneryEntry[];
  landmarks: SceneryEntry[];
  surfaceDetails: SurfaceDetail[];
}

export interface RoadWorldHost extends RoadWorldParts {
  asphaltTextures: Texture[];
  grassTextures: Texture[];
}

export interface WorldAssets extends Partial<RoadsideScenery> {
  branchFirLod0?: Object3D;
  branchFirLod1?: Object3D;
}

const owned = <T extends BufferGeometry>(g: T): T => {
  g.userData[racerOwnedFlag] = true;
  return g;
};

// ------------------------------------------------------------------ ribbons

export function createRoadRibbon(parent: Object3D, material: Material, leftOffset: number, rightOffset: number, yOffset = 0, terrain = false): RoadRibbon {
  const geometry = new BufferGeometry();
  const n = ribbonRowCount * 2;
  const uv = new Float32Array(n * 2);
  const normals = new Float32Array(n * 3);
  for (let s = 0; s < ribbonRowCount; s++) {
    const v = s / (ribbonRowCount - 1);
    uv.set([0, v, 1, v], s * 4);
    normals.set([0, 1, 0, 0, 1, 0], s * 6);
  }
  const index: number[] = [];
  for (let s = 0; s < ribbonRowCount - 1; s++) {
    const a = s * 2;
    index.push(a, a + 1, a + 2, a + 1, a + 3, a + 2);
  }
  geometry.setAttribute("position", new BufferAttribute(new Float32Array(n * 3), 3));
  geometry.setAttribute("normal", new BufferAttribute(normals, 3));
  geometry.setAttribute("uv", new BufferAttribute(uv, 2));
  geometry.setAttribute("uv1", new BufferAttribute(uv.slice(), 2));
  geometry.setIndex(index);
  let mat = material;
  if (terrain) {
    geometry.setAttribute("color", new BufferAttribute(new Float32Array(n * 3), 3));
    geometry.setAttribute("terrainCoordinate", new BufferAttribute(new Float32Array(n * 2), 2));
    mat = material.clone();
    (mat as MeshStandardMaterial).vertexColors = true;
    if (material.userData[naturalSurfaceKey] === "grass") applyTerrainMacroTint(mat);
  }
  const mesh = new Mesh(geometry, mat);
  mesh.name = terrain ? "traffic-racer-terrain-ribbon" : "traffic-racer-road-ribbon";
  mesh.receiveShadow = true;
  mesh.castShadow = false;
  mesh.frustumCulled = false;
  parent.add(mesh);
  return { mesh, geometry, leftOffset, rightOffset, yOffset, terrain };
}

export function layRoadRibbon(ribbon: RoadRibbon, anchor: number, lateral = 0): void {
  const pos = ribbon.geometry.getAttribute("position") as BufferAttribute;
  const colour = ribbon.terrain ? (ribbon.geometry.getAttribute("color") as BufferAttribute) : undefined;
  const coord = ribbon.terrain ? (ribbon.geometry.getAttribute("terrainCoordinate") as BufferAttribute) : undefined;
  for (let s = 0; s < ribbonRowCount; s++) {
    const c = ribbonStartMeters + ribbonRowSpacingMeters * s;
    const f = roadFrameAt(anchor, c, lateral);
    const cos = Math.cos(f.heading);
    const sin = Math.sin(f.heading);
    const offsets = [ribbon.leftOffset, ribbon.rightOffset];
    for (let k = 0; k < 2; k++) {
      const r = offsets[k];
      const i = s * 2 + k;
      const h = ribbon.terrain ? roadsideProfile(r, anchor + c, edgeOffset) : ribbon.yOffset;
      pos.setXYZ(i, f.x + r * cos, f.y + h, f.z + r * sin);
      if (colour && coord) {
        const a = anchor + c;
        const shade = 0.92 + 0.07 * Math.sin(0.011 * a + 0.027 * r) + 0.055 * Math.cos(0.024 * a - 0.06 * r);
        colour.setXYZ(i, shade, shade, 0.94 * shade);
        coord.setXY(i, r, a);
      }
    }
  }
  pos.needsUpdate = true;
  if (colour && coord) {
    colour.needsUpdate = true;
    coord.needsUpdate = true;
    ribbon.geometry.computeVertexNormals();
  }
  ribbon.geometry.computeBoundingSphere();
}

// ------------------------------------------------------------ surface details

export function createStainShape(width: number, length: number, seed: number): ShapeGeometry {
  const shape = new Shape();
  for (let i = 0; i < 14; i++) {
    const a = (2 * Math.PI * i) / 14;
    const o = 0.76 + 0.28 * racerHash(29 * seed + i);
    const x = Math.cos(a) * (width / 2) * o;
    const y = Math.sin(a) * (length / 2) * o;
    if (i === 0) shape.moveTo(x, y);
    else shape.lineTo(x, y);
  }
  shape.closePath();
  const geometry = new ShapeGeometry(shape);
  geometry.rotateX(-Math.PI / 2);
  return geometry;
}

export function createRoadSurfaceDetails(): SurfaceDetail[] {
  const out: SurfaceDetail[] = [];
  for (let n = 0; n < 32; n++) {
    const kind = n % 4;
    const group = new Group();
    group.name = "traffic-racer-road-surface-detail";
    let mesh: Mesh;
    if (kind === 3) {
      const points = Array.from({ length: 7 }, (_, t) => new Vector3((racerHash(31 * n + t) - 0.5) * 0.36, 0.052, 0.62 * t - 1.86));
      const material = new MeshStandardMaterial({ color: 0x3a4140, roughness: 1, transparent: true, opacity: 0.42, depthWrite: false });
      mesh = new Mesh(owned(new TubeGeometry(new CatmullRomCurve3(points), 18, 0.012, 4, false)), material);
    } else {
      let material: MeshStandardMaterial;
      let w: number;
      let l: number;
      if (kind === 2) {
        material = new MeshPhysicalMaterial({ color: 0x253238, roughness: 0.38, clearcoat: 0.32, clearcoatRoughness: 0.3, transparent: true, opacity: 0.16, depthWrite: false });
        w = 0.72 + 0.48 * racerHash(n + 2);
        l = 1.45 + 1.25 * racerHash(n + 3);
      } else {
        material = new MeshStandardMaterial(kind === 1 ? { color: 0x303837, roughness: 0.66, opacity: 0.12 } : { color: 0x4c5754, roughness: 0.98, opacity: 0.18 });
        material.transparent = true;
        material.depthWrite = false;
        w = 0.42 + 0.46 * racerHash(n + 4);
        l = 2.2 + 2.2 * racerHash(n + 5);
      }
      mesh = new Mesh(owned(createStainShape(w, l, 1100 + n)), material);
      mesh.position.y = 0.046 + 0.002 * kind;
      mesh.rotation.z = (racerHash(n + 91) - 0.5) * 0.22;
    }
    mesh.renderOrder = 2;
    mesh.castShadow = false;
    mesh.receiveShadow = false;
    group.add(mesh);
    out.push({ group, anchorDistance: 42 + 49 * n, laneOffset: [-5.1, -1.7, 1.7, 5.1][n % 4] + (racerHash(n + 140) - 0.5) * 0.48 });
  }
  return out;
}

// ------------------------------------------------------------------ world

export function buildRoadWorld(scene: Scene, library: RacerMaterialLibrary): RoadWorldParts {
  const m = library.materials;
  const worldRoot = new Group();
  worldRoot.name = "traffic-racer-world";
  scene.add(worldRoot);
  const ground = new Mesh(owned(new PlaneGeometry(720, 2380)), m.grass);
  ground.name = "traffic-racer-ground";
  ground.rotation.x = -Math.PI / 2;
  ground.position.set(0, -0.42, -1070);
  ground.receiveShadow = true;
  ground.castShadow = false;
  worldRoot.add(ground);
  const roadRibbons: RoadRibbon[] = [
    createRoadRibbon(worldRoot, m.asphalt, -8.8, 8.8, 0),
    createRoadRibbon(worldRoot, m.shoulder, -11.4, -8.8, -0.015),
    createRoadRibbon(worldRoot, m.shoulder, 8.8, 11.4, -0.015),
    createRoadRibbon(worldRoot, m.yellowPaint, -8.18, -8.02, 0.035),
    createRoadRibbon(worldRoot, m.yellowPaint, 8.02, 8.18, 0.035),
  ];
  const surfaceFor = (i: number) => (i === 0 ? m.gravel : i < 3 ? m.drainage : i < 5 ? m.gravel : m.grass);
  for (const side of [-1, 1]) {
    for (let i = 0; i + 1 < roadsideBreakpoints.length; i++) {
      const a = side * (edgeOffset + roadsideBreakpoints[i]);
      const b = side * (edgeOffset + roadsideBreakpoints[i + 1]);
      roadRibbons.push(createRoadRibbon(worldRoot, surfaceFor(i), Math.min(a, b), Math.max(a, b), 0, true));
    }
  }
  const laneMarkings = new InstancedMesh(owned(new BoxGeometry(0.17, 0.034, 9.6)), m.whitePaint, laneDashCount);
  laneMarkings.name = "traffic-racer-lane-dashes";
  laneMarkings.instanceMatrix.setUsage(DynamicDrawUsage);
  laneMarkings.receiveShadow = true;
  laneMarkings.castShadow = false;
  laneMarkings.frustumCulled = false;
  worldRoot.add(laneMarkings);
  const markerMaterial = new MeshStandardMaterial({ color: 0xe8ece6, emissive: 0xb8d9d5, emissiveIntensity: 0.18, roughness: 0.68, metalness: 0.04 });
  const roadsideMarkers = new InstancedMesh(owned(new BoxGeometry(0.12, 0.68, 0.16)), markerMaterial, depthMarkerCount);
  roadsideMarkers.name = "traffic-racer-roadside-depth-markers";
  roadsideMarkers.instanceMatrix.setUsage(DynamicDrawUsage);
  roadsideMarkers.castShadow = false;
  roadsideMarkers.frustumCulled = false;
  worldRoot.add(roadsideMarkers);
  const surfaceDetails = createRoadSurfaceDetails();
  for (const d of surfaceDetails) worldRoot.add(d.group);
  return { worldRoot, roadRibbons, laneMarkings, roadsideMarkers, scenery: [], landmarks: [], surfaceDetails };
}

const tmpMatrix = new Matrix4();
const tmpQuat = new Quaternion();
const tmpEuler = new Euler(0, 0, 0, "YXZ");
const tmpPos = new Vector3();
const unitScale = new Vector3(1, 1, 1);

export function placeOnRoad(mesh: InstancedMesh, index: number, frame: RoadFrame, lateral: number, height: number, extraYaw = 0): void {
  tmpPos.set(frame.x + lateral * Math.cos(frame.heading), frame.y + height, frame.z + lateral * Math.sin(frame.heading));
  tmpQuat.setFromEuler(tmpEuler.set(frame.pitch, frame.heading + extraYaw, 0, "YXZ"));
  mesh.setMatrixAt(index, tmpMatrix.compose(tmpPos, tmpQuat, unitScale));
}

// --------------------------------------------------------------- scenery

/** A deep clone with its own materials, tuned to read as scenery (opaque cut-outs, matte). */
export function cloneSceneryModel(model: Object3D): Object3D {
  const clone = model.clone(true);
  clone.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    const tune = (source: Material) => {
      const mat = source.clone();
      const s = mat as MeshStandardMaterial;
      if (s.isMeshStandardMaterial) {
        const cutout = !!s.alphaMap || s.transparent || s.alphaTest > 0;
        s.envMapIntensity = 0.38;
        s.roughness = Math.max(0.76, s.roughness);
        s.alphaTest = Math.max(0.46, s.alphaTest);
        if (s.alphaMap || s.transparent) {
          s.transparent = false;
          s.depthWrite = true;
          s.side = FrontSide;
        }
        if (cutout) keepCutoutCoverage(s);
      }
      return mat;
    };
    mesh.material = Array.isArray(mesh.material) ? mesh.material.map(tune) : tune(mesh.material);
    mesh.castShadow = true;
    mesh.receiveShadow = true;
  });
  return clone;
}

/** A non-indexed copy with exactly position, normal and uv as 32-bit floats; undefined without positions. */
export function normaliseGeometryAttributes(geometry: BufferGeometry): BufferGeometry | undefined {
  const source = geometry.index ? geometry.toNonIndexed() : geometry;
  const position = source.getAttribute("position");
  if (!position || position.count === 0) {
    if (source !== geometry) source.dispose();
    return undefined;
  }
  const count = position.count;
  const normal = source.getAttribute("normal");
  const uv = source.getAttribute("uv");
  const p = new Float32Array(count * 3);
  const nrm = new Float32Array(count * 3);
  const t = new Float32Array(count * 2);
  const fin = (v: number, d: number) => (Number.isFinite(v) ? v : d);
  for (let i = 0; i < count; i++) {
    p[i * 3] = fin(position.getX(i), 0);
    p[i * 3 + 1] = fin(position.getY(i), 0);
    p[i * 3 + 2] = fin(position.getZ(i), 0);
    nrm[i * 3] = normal ? fin(normal.getX(i), 0) : 0;
    nrm[i * 3 + 1] = normal ? fin(normal.getY(i), 1) : 1;
    nrm[i * 3 + 2] = normal ? fin(normal.getZ(i), 0) : 0;
    t[i * 2] = uv ? fin(uv.getX(i), 0) : 0;
    t[i * 2 + 1] = uv ? fin(uv.getY(i), 0) : 0;
  }
  if (source !== geometry) source.dispose();
  const out = new BufferGeometry();
  out.setAttribute("position", new BufferAttribute(p, 3));
  out.setAttribute("normal", new BufferAttribute(nrm, 3));
  out.setAttribute("uv", new BufferAttribute(t, 2));
  return out;
}

function materialSignature(material: Material): string {
  const s = material as MeshStandardMaterial;
  if (!s.isMeshStandardMaterial) return `id${material.uuid}`;
  const id = (t: Texture | null) => (t ? t.id : "-");
  return [s.color.getHexString(), s.roughness.toFixed(3), s.metalness.toFixed(3), id(s.map), id(s.normalMap), id(s.roughnessMap), id(s.metalnessMap)].join(":");
}

function visibleUpTo(o: Object3D, root: Object3D): boolean {
  for (let p: Object3D | null = o; p && p !== root; p = p.parent) if (!p.visible) return false;
  return root.visible;
}

/** Merges the static opaque meshes under `group` per material into a few draw calls. */
export function batchStaticMeshes(group: Object3D): number {
  group.updateWorldMatrix(true, true);
  const inverse = group.matrixWorld.clone().invert();
  const lists = new Map<string, { material: Material; geometries: BufferGeometry[] }>();
  const taken: Mesh[] = [];
  group.traverse((o) => {
    const mesh = o as Mesh & { isSkinnedMesh?: boolean };
    if (o === group || !mesh.isMesh || mesh.isSkinnedMesh || Array.isArray(mesh.material)) return;
    if ((mesh as unknown as InstancedMesh).isInstancedMesh) return;
    if (mesh.material.transparent || !visibleUpTo(mesh, group)) return;
    taken.push(mesh);
  });
  for (const mesh of taken) {
    const material = mesh.material as Material;
    const g = normaliseGeometryAttributes(mesh.geometry);
    if (!g) continue;
    g.applyMatrix4(new Matrix4().multiplyMatrices(inverse, mesh.matrixWorld));
    const key = `${material.type}|${material.name}|${materialSignature(material)}|normal,position,uv`;
    let entry = lists.get(key);
    if (!entry) lists.set(key, (entry = { material, geometries: [] }));
    entry.geometries.push(g);
    mesh.removeFromParent();
  }
  let made = 0;
  for (const { material, geometries } of lists.values()) {
    const merged = geometries.length === 1 ? geometries[0] : mergeGeometries(geometries, false);
    if (geometries.length > 1) for (const g of geometries) g.dispose();
    if (!merged) continue;
    const batch = new Mesh(owned(merged), material);
    batch.name = `traffic-racer-depot-batch-${made++}`;
    batch.castShadow = true;
    batch.receiveShadow = true;
    group.add(batch);
  }
  return made;
}

const sceneryCache = new WeakMap<object, WeakMap<Object3D, Mesh[]>>();

/** The batched 1 m meshes of a tree model, built once per material set and shared by every tree. */
export function sceneryMeshesFor(model: Object3D, library: RacerMaterialLibrary): Mesh[] {
  let perLibrary = sceneryCache.get(library);
  if (!perLibrary) sceneryCache.set(library, (perLibrary = new WeakMap()));
  const cached = perLibrary.get(model);
  if (cached) return cached;
  const clone = cloneSceneryModel(model);
  clone.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    const swap = (m: Material) => (/traffic_pine_foliage/i.test(m.name) ? library.materials.pineFoliage : m);
    mesh.material = Array.isArray(mesh.material) ? mesh.material.map(swap) : swap(mesh.material);
  });
  fitModelToHeight(clone, 1);
  const group = new Group();
  group.add(clone);
  batchStaticMeshes(group);
  const meshes: Mesh[] = [];
  group.traverse((o) => {
    if ((o as Mesh).isMesh) meshes.push(o as Mesh);
  });
  perLibrary.set(model, meshes);
  return meshes;
}

const modelOr = (a: Object3D | undefined, b: Object3D | undefined) => a ?? b;

export function createRoadsideTreeLod(world: WorldAssets, height: number, library: RacerMaterialLibrary): LOD {
  const lod = new LOD();
  lod.name = "traffic-racer-roadside-tree";
  const levels = [modelOr(world.branchFirLod0, world.firLod0), modelOr(world.branchFirLod1, world.firLod1), world.firLod0, world.firLod2];
  const distances = [0, 52, 165, 320];
  levels.forEach((model, i) => {
    const level = new Group();
    level.scale.setScalar(height);
    if (model) {
      for (const source of sceneryMeshesFor(model, library)) {
        const mesh = new Mesh(source.geometry, source.material);
        mesh.castShadow = i === 0;
        mesh.receiveShadow = true;
        level.add(mesh);
      }
    }
    lod.addLevel(level, distances[i], 0.12);
  });
  return lod;
}

interface WoodlandTree {
  x: number;
  z: number;
  height: number;
  width: number;
  yaw: number;
}

export function createDistantWoodland(seed: number, world: WorldAssets, library: RacerMaterialLibrary): LOD {
  const lod = new LOD();
  lod.name = "traffic-racer-distant-detailed-woodland";
  const count = 11 + Math.floor(4 * racerHash(seed + 8));
  const trees: WoodlandTree[] = [];
  const tints: Color[] = [];
  for (let n = 0; n < count; n++) {
    const q = (k: number) => racerHash(103 * seed + 37 * n + k);
    trees.push({ x: (q(1) - 0.5) * 48, z: (q(2) - 0.5) * 122, height: 4.8 + 9.2 * q(3), width: 0.78 + 0.48 * q(4), yaw: 2 * Math.PI * q(5) });
    tints.push(new Color().setHSL(0.19 + 0.07 * q(6), 0.12 + 0.12 * q(7), 0.79 + 0.16 * q(9)));
  }
  const levels = [modelOr(world.branchFirLod1, world.firLod0), world.firLod0, world.firLod2];
  const distances = [0, 240, 490];
  levels.forEach((model, i) => {
    const level = new Group();
    if (model) {
      for (const source of sceneryMeshesFor(model, library)) {
        const inst = new InstancedMesh(source.geometry, source.material as Material, count);
        for (let n = 0; n < count; n++) inst.setColorAt(n, tints[n]);
        inst.castShadow = false;
        inst.receiveShadow = true;
        level.add(inst);
      }
    }
    lod.addLevel(level, distances[i], 0.12);
  });
  lod.userData.woodlandTrees = trees;
  lod.userData.groundedAnchor = Number.NaN;
  return lod;
}

/** Sets each woodland tree on the ground under it at anchor distance `anchor`. */
export function groundWoodland(object: Object3D, sideOffset: number, anchor: number): void {
  const trees = object.userData.woodlandTrees as WoodlandTree[] | undefined;
  if (!trees) return;
  const last = object.userData.groundedAnchor as number;
  if (Number.isFinite(last) && Math.abs(anchor - last) < 1e-6) return;
  object.userData.groundedAnchor = anchor;
  const base = roadsideMeshHeight(sideOffset, anchor, edgeOffset);
  const m = new Matrix4();
  const q = new Quaternion();
  const p = new Vector3();
  const s = new Vector3();
  const up = new Vector3(0, 1, 0);
  for (const level of (object as LOD).levels) {
    level.object.traverse((o) => {
      const inst = o as InstancedMesh;
      if (!inst.isInstancedMesh) return;
      trees.forEach((t, n) => {
        p.set(t.x, roadsideMeshHeight(sideOffset + t.x, anchor - t.z, edgeOffset) - base - 0.025, t.z);
        q.setFromAxisAngle(up, t.yaw);
        s.set(t.height * t.width, t.height, t.height * (1.7 - t.width));
        inst.setMatrixAt(n, m.compose(p, q, s));
      });
      inst.instanceMatrix.needsUpdate = true;
      inst.computeBoundingBox();
      inst.computeBoundingSphere();
    });
  }
}

export function createGrassCluster(seed: number): Group {
  const group = new Group();
  group.name = "traffic-racer-three-dimensional-grass-cluster";
  const blade = new PlaneGeometry(0.075, 0.32, 1, 3);
  blade.translate(0, 0.16, 0);
  const pos = blade.getAttribute("position");
  for (let i = 0; i < pos.count; i++) pos.setX(i, pos.getX(i) * (1 - 0.82 * (pos.getY(i) / 0.32)));
  const material = new MeshStandardMaterial({ color: 0x637b45, roughness: 1, side: DoubleSide, alphaTest: 0.38 });
  const inst = new InstancedMesh(owned(blade), material, 240);
  inst.name = "traffic-racer-instanced-real-grass-blades";
  inst.receiveShadow = true;
  inst.castShadow = false;
  const m = new Matrix4();
  const e = new Euler(0, 0, 0, "YXZ");
  const q = new Quaternion();
  const p = new Vector3();
  const s = new Vector3();
  const c = new Color();
  for (let t = 0; t < 240; t++) {
    const angle = 2 * Math.PI * racerHash(53 * seed + t);
    const radius = 6.8 * Math.sqrt(racerHash(59 * seed + t));
    p.set(Math.cos(angle) * radius, 0, Math.sin(angle) * radius * 1.8);
    q.setFromEuler(e.set(0, Math.PI * racerHash(67 * seed + t), (racerHash(71 * seed + t) - 0.5) * 0.13, "YXZ"));
    s.set(0.74 + 0.58 * racerHash(73 * seed + t), 0.76 + 0.54 * racerHash(61 * seed + t), 1);
    inst.setMatrixAt(t, m.compose(p, q, s));
    inst.setColorAt(t, c.setHSL(0.23 + 0.035 * racerHash(79 * seed + t), 0.23 + 0.17 * racerHash(83 * seed + t), 0.25 + 0.12 * racerHash(89 * seed + t)));
  }
  group.add(inst);
  return group;
}

function signTexture(text: string): CanvasTexture | undefined {
  return canvasTexture(1024, 256, (ctx) => {
    ctx.fillStyle = "#0b5d86";
    ctx.fillRect(0, 0, 1024, 256);
    ctx.fillStyle = "#edf7f6";
    ctx.font = '700 104px "PingFang SC", "Microsoft YaHei", sans-serif';
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillText(text, 512, 134);
  });
}

export function createHighwaySign(library: RacerMaterialLibrary, text: string): Group {
  const group = new Group();
  group.name = "traffic-racer-highway-sign";
  group.userData.signText = text;
  const map = signTexture(text);
  const board = new MeshStandardMaterial({ color: 0xffffff, roughness: 0.52, metalness: 0.08, map: map ?? null });
  if (!map) board.color.set(0x0b5d86);
  addMesh(group, owned(new BoxGeometry(4.7, 1.25, 0.1)), board, [0, 3.25, 0], [0, 0, 0], false);
  for (const x of [-1.6, 1.6]) addMesh(group, owned(new CylinderGeometry(0.065, 0.08, 3.5, 12)), library.materials.metal, [x, 1.75, 0], [0, 0, 0], false);
  return group;
}

export function cloneFacadeModule(model: Object3D, nodeName: string): Object3D | undefined {
  const node = model.getObjectByName(nodeName);
  if (!node) return undefined;
  const clone = cloneSceneryModel(node);
  clone.position.set(0, 0, 0);
  clone.rotation.set(0, 0, 0);
  clone.scale.set(1, 1, 1);
  return clone;
}

export function createMaintenanceDepot(facade: Object3D): Group {
  const depot = new Group();
  depot.name = "traffic-racer-hero-maintenance-depot";
  const slot = (x: number, y: number, z: number, yaw: number, wall: string, fill?: string) => {
    const g = new Group();
    g.scale.setScalar(2.35);
    g.position.set(x, y, z);
    g.rotation.y = yaw;
    const w = cloneFacadeModule(facade, wall);
    if (w) g.add(w);
    const f = fill ? cloneFacadeModule(facade, fill) : undefined;
    if (f) g.add(f);
    depot.add(g);
  };
  for (let c = -2; c <= 2; c++) {
    const x = 7.05 * c;
    if (c === 0) slot(x, 0, 8.5, 0, "wall_door_garage_double_01", "door_garage_double_01");
    else slot(x, 0, 8.5, 0, "wall_window_centered_large_01", "window_centered_large_01");
    slot(x, 7.05, 8.5, 0, "wall_window_centered_large_01", "window_centered_large_01");
    slot(x, 0, -8.5, Math.PI, "wall_standard_standard_01");
    slot(x, 7.05, -8.5, Math.PI, "wall_window_centered_small_01", "window_centered_small_01");
  }
  for (const side of [-1, 1]) {
    for (let c = -1; c <= 1; c++) {
      const z = 7.05 * c;
      const yaw = side * (Math.PI / 2);
      if (c === 0) slot(side * 17.625, 0, z, yaw, "wall_door_centered_small_01", "door_centered_small_01");
      else slot(side * 17.625, 0, z, yaw, "wall_window_tall_small_01", "window_tall_small_01");
      slot(side * 17.625, 7.05, z, yaw, "wall_window_tall_small_01", "window_tall_small_01");
    }
  }
  const roof = new MeshStandardMaterial({ color: 0x596369, roughness: 0.68, metalness: 0.48 });
  for (const s of [-1, 1]) addMesh(depot, owned(new BoxGeometry(38.4225, 0.22, 9.4)), roof, [0, 15.369, s * 4.3], [s * 0.18, 0, 0]);
  const pipe = new MeshStandardMaterial({ color: 0x667074, roughness: 0.46, metalness: 0.65 });
  for (const s of [-1, 1]) addMesh(depot, owned(new CylinderGeometry(0.12, 0.12, 13.8, 12)), pipe, [s * 11.2, 6.9, 8.72]);
  batchStaticMeshes(depot);
  depot.scale.setScalar(0.78);
  depot.rotation.y = -Math.PI / 2;
  depot.userData.baseYaw = -Math.PI / 2;
  return depot;
}

function buildGuardrails(host: RoadWorldHost, guardrail: Object3D, library: RacerMaterialLibrary): void {
  guardrail.updateWorldMatrix(true, true);
  const parts: BufferGeometry[] = [];
  guardrail.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    const g = normaliseGeometryAttributes(mesh.geometry);
    if (!g) return;
    g.applyMatrix4(mesh.matrixWorld);
    parts.push(g);
  });
  const merged = parts.length === 0 ? null : parts.length === 1 ? parts[0] : mergeGeometries(parts, false);
  if (parts.length > 1) for (const p of parts) p.dispose();
  if (!merged || merged.getAttribute("position").count === 0) return;
  merged.setAttribute("uv1", merged.getAttribute("uv").clone());
  const rails = new InstancedMesh(owned(merged), library.materials.guardrail, guardrailSectionCount);
  rails.name = "china-highway-steel-guardrails";
  rails.instanceMatrix.setUsage(DynamicDrawUsage);
  rails.castShadow = false;
  rails.receiveShadow = true;
  rails.frustumCulled = false;
  host.worldRoot.add(rails);
  host.steelGuardrails = rails;
}

/** The roadside once the high-detail models are there: rails, trees, woods, shrubs, grass and landmarks. */
export function buildRoadsideScenery(host: RoadWorldHost, world: WorldAssets, library: RacerMaterialLibrary): void {
  if (world.guardrail) buildGuardrails(host, world.guardrail, library);
  const add = (list: SceneryEntry[], group: Object3D, anchorDistance: number, sideOffset: number) => {
    host.worldRoot.add(group);
    list.push({ group, anchorDistance, sideOffset });
  };
  const hasTrees = !!(world.firLod0 || world.branchFirLod0);
  for (let r = 0; r < sceneryRowCount && hasTrees; r++) {
    for (const i of [-1, 1]) {
      const a = 47 * r + (i > 0 ? 9 : 27);
      const tree = createRoadsideTreeLod(world, 5.6 + 3.6 * racerHash(a + 1), library);
      tree.userData.baseYaw = 2 * Math.PI * racerHash(a + 2);
      const c = 0.82 + 0.34 * racerHash(a + 5);
      tree.scale.set(c, 1, c);
      add(host.scenery, tree, 36 + 102 * r + 19 * racerHash(a + 3), i * (22 + 34 * racerHash(a)));
      if (r % 2 === 0) {
        const wood = createDistantWoodland(a + 350, world, library);
        wood.userData.maxVisibleDistance = 1100;
        add(host.scenery, wood, 45 + 102 * r, i * (49 + 14 * racerHash(a + 351)));
      }
    }
    if (r % 3 === 0) {
      const far = createDistantWoodland(r + 710, world, library);
      add(host.scenery, far, 80 + 102 * r, (r % 2 === 0 ? -1 : 1) * (76 + 34 * racerHash(r + 721)));
    }
  }
  if (world.shrub) {
    for (let n = 0; n < 32; n++) {
      const shrub = cloneSceneryModel(world.shrub);
      fitModelToHeight(shrub, 1.15 + 1.05 * racerHash(n + 500));
      const group = new Group();
      group.name = "traffic-racer-roadside-shrub";
      group.add(shrub);
      batchStaticMeshes(group);
      group.userData.baseYaw = 2 * Math.PI * racerHash(n + 530);
      group.userData.maxVisibleDistance = 140;
      add(host.scenery, group, 42 + (n * sceneryCycleMeters) / 32, (n % 2 === 0 ? -1 : 1) * (guardrailOffsetMeters + 5.1 + 5.8 * racerHash(n + 590)));
    }
  }
  for (let t = 0; t < 24; t++) {
    const grass = createGrassCluster(t + 940);
    grass.userData.maxVisibleDistance = 220;
    add(host.scenery, grass, 24 + (t * sceneryCycleMeters) / 24, (t % 2 === 0 ? -1 : 1) * (guardrailOffsetMeters + 4.4 + 8.2 * racerHash(t + 970)));
  }
  if (world.factoryFacade) add(host.landmarks, createMaintenanceDepot(world.factoryFacade), 760, 32);
  add(host.landmarks, createHighwaySign(library, "城区  出口"), 360, -(guardrailOffsetMeters + 3.3));
  add(host.landmarks, createHighwaySign(library, "服务区  2 km"), 1460, guardrailOffsetMeters + 3.3);
}

const wrapAhead = (anchor: number, t: number, cycle: number, limit: number) => {
  let e = (((anchor - t) % cycle) + cycle) % cycle;
  if (e > limit) e -= cycle;
  return e;
};
const fraction = (x: number) => x - Math.floor(x);

function placeEntry(entry: { group: Object3D }, t: number, e: number, lateral: number, height: number): RoadFrame {
  const f = roadFrameAt(t, e, 0);
  entry.group.position.set(f.x + lateral * Math.cos(f.heading), f.y + height, f.z + lateral * Math.sin(f.heading));
  return f;
}

/** Lays the road world out around travelled distance `t` with the rider at lateral position `p`. */
export function updateRoadWorld(host: RoadWorldHost, t: number, p: number): void {
  const root = host.worldRoot;
  root.position.x = -p;
  const stamp = `${t}|${host.scenery.length}|${host.landmarks.length}|${host.surfaceDetails.length}|${host.steelGuardrails ? 1 : 0}`;
  if (root.userData.worldStamp === stamp) return;
  root.userData.worldStamp = stamp;

  const o = Math.floor(t / ribbonRowSpacingMeters) * ribbonRowSpacingMeters;
  const firstLay = root.userData.flatRibbonsLaid !== true;
  for (const ribbon of host.roadRibbons) {
    if (ribbon.terrain) {
      if (root.userData.terrainAnchor !== o) layRoadRibbon(ribbon, o, 0);
      ribbon.mesh.position.z = t - o;
    } else if (firstLay) layRoadRibbon(ribbon, 0, 0);
  }
  root.userData.terrainAnchor = o;
  root.userData.flatRibbonsLaid = true;

  const borders = [0, 1, 2].map((k) => (laneCentersMeters[k] + laneCentersMeters[k + 1]) / 2);
  const dashStart = Math.floor((t - 360) / laneDashSpacingMeters) * laneDashSpacingMeters;
  for (let n = 0; n < laneDashCount / 3; n++) {
    const f = roadFrameAt(t, dashStart + laneDashSpacingMeters * n - t, 0);
    for (let k = 0; k < 3; k++) placeOnRoad(host.laneMarkings, n * 3 + k, f, borders[k], 0.035);
  }
  host.laneMarkings.instanceMatrix.needsUpdate = true;

  const markerStart = Math.floor((t - 360) / depthMarkerSpacingMeters) * depthMarkerSpacingMeters;
  for (let n = 0; n < depthMarkerCount / 2; n++) {
    const f = roadFrameAt(t, markerStart + depthMarkerSpacingMeters * n - t, 0);
    placeOnRoad(host.roadsideMarkers, n * 2, f, -(guardrailOffsetMeters + 0.52), 0.34);
    placeOnRoad(host.roadsideMarkers, n * 2 + 1, f, guardrailOffsetMeters + 0.52, 0.34);
  }
  host.roadsideMarkers.instanceMatrix.needsUpdate = true;

  if (host.steelGuardrails) {
    const railStart = Math.floor((t - 360) / guardrailSectionMeters) * guardrailSectionMeters;
    for (let n = 0; n < guardrailSectionCount / 2; n++) {
      const f = roadFrameAt(t, railStart + guardrailSectionMeters * n - t, 0);
      placeOnRoad(host.steelGuardrails, n * 2, f, -guardrailOffsetMeters, 0);
      placeOnRoad(host.steelGuardrails, n * 2 + 1, f, guardrailOffsetMeters, 0, Math.PI);
    }
    host.steelGuardrails.instanceMatrix.needsUpdate = true;
  }

  for (const tex of host.asphaltTextures) tex.offset.y = fraction((t * tex.repeat.y) / textureScrollMeters);
  for (const tex of host.grassTextures) tex.offset.y = fraction((o * tex.repeat.y) / textureScrollMeters);

  for (const entry of host.scenery) {
    const e = wrapAhead(entry.anchorDistance, t, sceneryCycleMeters, sceneryCycleMeters - 120);
    groundWoodland(entry.group, entry.sideOffset, t + e);
    const f = placeEntry(entry, t, e, entry.sideOffset, roadsideMeshHeight(entry.sideOffset, t + e, edgeOffset));
    entry.group.rotation.y = f.heading + ((entry.group.userData.baseYaw as number | undefined) ?? 0);
    const max = (entry.group.userData.maxVisibleDistance as number | undefined) ?? 1780;
    entry.group.visible = e > -120 && e < max;
  }
  for (const detail of host.surfaceDetails) {
    const e = wrapAhead(detail.anchorDistance, t, surfaceDetailCycleMeters, 545);
    const f = placeEntry(detail, t, e, detail.laneOffset, 0);
    detail.group.rotation.y = f.heading;
    detail.group.visible = e > -95 && e < 620;
  }
  for (const entry of host.landmarks) {
    const e = wrapAhead(entry.anchorDistance, t, landmarkCycleMeters, 2140);
    const f = placeEntry(entry, t, e, entry.sideOffset, 0);
    entry.group.rotation.y = f.heading + ((entry.group.userData.baseYaw as number | undefined) ?? 0);
    entry.group.visible = e > -140 && e < 1700;
  }
}
