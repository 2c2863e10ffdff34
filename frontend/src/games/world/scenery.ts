// The scanned rock scenery of the flight world: scanned formations in place
// of the route's rock landmarks, the scanned cave and arch with their
// collision cells, outcrops beside the route, fixed-detail boulders and fir
// saplings. Every scanned object is scaled to a target height, seated on the
// rendered ground, checked for how much of it shows and made solid with box
// colliders from its own triangles. Positions, sizes and turns come from the
// route, the ground and the two fixed hashes only.
//
// The asynchronous steps append to the world's live collider list, yield to
// the page between items and stop quietly once the scene's
// `userData.disposed` is set.
import {
  Box3,
  Color,
  DoubleSide,
  Euler,
  Group,
  InstancedMesh,
  LOD,
  Matrix4,
  Quaternion,
  MeshStandardMaterial,
  Vector3,
  type Material,
  type Mesh,
  type Object3D,
  type Texture,
} from "three";
import { renderQuality } from "../three/rasterizer";
import { cloneAircraftModel, loadAircraftModel } from "./aircraftModels";
import { lumpySphereGeometry, type RockTextureSet } from "./formations";
import type { Collider } from "./collision";
import { naturalCaveFrame, routeHeadingAt, routePointAt, type Landmark } from "./flightLine";
import { distanceToRoute, nearestRoutePoint, routeLength } from "./route";
import { scatterHash, valleyHash } from "./scalar";
import { clearSeatingCacheForTests, settleScanOnGround, worldBox } from "./sceneryGround";
import { alpineLandCover } from "./surfaces";
import { terrainHeightAt } from "./terrain";
import { applyScanDetail, createTerrainMaterial, rockDetailScale } from "./terrainMaterial";
import type { FlightTerrainId } from "./terrains";
import type { ScannedRockAsset } from "./valleyFlightScannedAssets";

export * from "./sceneryGround";

/** The terrain's photographic rock set; its ARM image serves as roughness and ambient occlusion. */
export type RockDetailTextures = RockTextureSet;

const torn = (scene: Object3D): boolean => scene.userData.disposed === true;
const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));
const loadScans = async (keys: ("boulder" | "coastalCliff")[]) => (await import("./valleyFlightScannedAssets")).loadScannedRockAssets(keys);

function meshesOf(root: Object3D): Mesh[] {
  const out: Mesh[] = [];
  root.traverse((o) => {
    if ((o as Mesh).isMesh) out.push(o as Mesh);
  });
  return out;
}

const materialList = (mesh: Mesh): Material[] => (Array.isArray(mesh.material) ? mesh.material : [mesh.material]);

function standardMaterialsOf(root: Object3D): MeshStandardMaterial[] {
  const out: MeshStandardMaterial[] = [];
  for (const mesh of meshesOf(root)) for (const m of materialList(mesh)) if ((m as MeshStandardMaterial).isMeshStandardMaterial) out.push(m as MeshStandardMaterial);
  return out;
}

// ---------------------------------------------------------------------------
// Scanned objects

export const scanLodDistances = [0, 330, 1050] as const;

/**
 * A scanned rock as a three-level LOD object scaled to `targetHeight`, its
 * base centre at its own origin. Levels share the cached geometry; each
 * mesh gets its own material clone, only level 0 casts shadows.
 */
export function createScannedLod(asset: ScannedRockAsset, targetHeight: number, name: string): LOD {
  const lod = new LOD();
  lod.name = name;
  lod.userData.scanSource = asset.id;
  lod.userData.scanLicense = asset.levels[0].userData.scanLicense;
  lod.userData.targetHeight = targetHeight;
  const base = worldBox(asset.levels[0]);
  lod.scale.setScalar(targetHeight / Math.max(0.000001, base.max.y - base.min.y));
  const centre = base.getCenter(new Vector3());
  asset.levels.forEach((level, n) => {
    const group = new Group();
    group.name = `${name}-lod${n}`;
    group.position.set(-centre.x, -base.min.y, -centre.z);
    const copy = level.clone(true);
    for (const mesh of meshesOf(copy)) {
      mesh.name = `${name}-lod${n}-${mesh.name}`;
      mesh.material = Array.isArray(mesh.material) ? mesh.material.map((m) => m.clone()) : mesh.material.clone();
      mesh.castShadow = n === 0;
      mesh.receiveShadow = true;
    }
    group.add(copy);
    lod.addLevel(group, scanLodDistances[n], 0.15);
  });
  return lod;
}

/** (top of each level's world box − ground at the object) ÷ target height, one ratio per level. */
export function scanExposureRatios(lod: LOD, terrain: FlightTerrainId): number[] {
  lod.updateWorldMatrix(true, true);
  const at = lod.getWorldPosition(new Vector3());
  const ground = terrainHeightAt(at.x, at.z, terrain);
  const target = lod.userData.targetHeight as number;
  return lod.levels.map((level) => (new Box3().setFromObject(level.object).max.y - ground) / target);
}

const leastExposure = (lod: LOD, terrain: FlightTerrainId) => Math.min(...scanExposureRatios(lod, terrain));

/** Takes a scanned object out of the scene and frees its own (cloned) materials, never the shared geometry. */
export function discardScan(lod: Object3D): void {
  lod.removeFromParent();
  for (const mesh of meshesOf(lod)) for (const m of materialList(mesh)) m.dispose();
}

/** A cell in an object's own frame: centre x and z, bottom y, half sizes and height. */
export interface SourceCell {
  x: number;
  y: number;
  z: number;
  halfWidth: number;
  halfLength: number;
  height: number;
}

// "<scan source>:<cells per side>" → the object-space cells of that asset.
const sourceCells = new Map<string, SourceCell[]>();

/** Matrix from a descendant's frame into `root`'s own frame. */
function relativeMatrix(node: Object3D, root: Object3D): Matrix4 {
  const m = new Matrix4();
  for (let o: Object3D | null = node; o && o !== root; o = o.parent) {
    o.updateMatrix();
    m.premultiply(o.matrix);
  }
  return m;
}

/**
 * Height cells of triangle soup on an n × n grid over `area`: every triangle
 * raises every cell its x/z bounds touch to its highest point; untouched
 * cells give no box.
 */
export function heightCells(triangles: Iterable<readonly [Vector3, Vector3, Vector3]>, area: Box3, n: number): SourceCell[] {
  const width = (area.max.x - area.min.x) / n;
  const depth = (area.max.z - area.min.z) / n;
  const tops = new Float64Array(n * n).fill(-Infinity);
  const column = (x: number) => Math.min(n - 1, Math.max(0, Math.floor((x - area.min.x) / Math.max(0.000001, width))));
  const row = (z: number) => Math.min(n - 1, Math.max(0, Math.floor((z - area.min.z) / Math.max(0.000001, depth))));
  for (const [a, b, c] of triangles) {
    const top = Math.max(a.y, b.y, c.y);
    const i1 = column(Math.max(a.x, b.x, c.x));
    const j1 = row(Math.max(a.z, b.z, c.z));
    for (let j = row(Math.min(a.z, b.z, c.z)); j <= j1; j += 1)
      for (let i = column(Math.min(a.x, b.x, c.x)); i <= i1; i += 1) if (top > tops[j * n + i]!) tops[j * n + i] = top;
  }
  const cells: SourceCell[] = [];
  for (let j = 0; j < n; j += 1)
    for (let i = 0; i < n; i += 1) {
      const top = tops[j * n + i]!;
      if (top === -Infinity) continue;
      cells.push({ x: area.min.x + (i + 0.5) * width, y: area.min.y, z: area.min.z + (j + 0.5) * depth, halfWidth: width / 2, halfLength: depth / 2, height: top - area.min.y });
    }
  return cells;
}

function* meshTriangles(mesh: Mesh, matrix: Matrix4): Generator<[Vector3, Vector3, Vector3]> {
  const position = mesh.geometry.getAttribute("position");
  if (!position) return;
  const index = mesh.geometry.getIndex();
  const count = index ? index.count : position.count;
  for (let k = 0; k + 2 < count; k += 3) {
    const at = (n: number) => new Vector3().fromBufferAttribute(position, index ? index.getX(k + n) : k + n).applyMatrix4(matrix);
    yield [at(0), at(1), at(2)];
  }
}

function objectSourceCells(lod: LOD, n: number): SourceCell[] {
  const key = `${lod.userData.scanSource ?? lod.name}:${n}`;
  const cached = sourceCells.get(key);
  if (cached) return cached;
  const level = lod.levels[0]?.object ?? lod;
  const parts = meshesOf(level).map((mesh) => ({ mesh, matrix: relativeMatrix(mesh, lod) }));
  const area = new Box3();
  for (const { mesh, matrix } of parts) {
    if (!mesh.geometry.boundingBox) mesh.geometry.computeBoundingBox();
    area.union(mesh.geometry.boundingBox!.clone().applyMatrix4(matrix));
  }
  const cells = area.isEmpty() ? [] : heightCells((function* () {
    for (const { mesh, matrix } of parts) yield* meshTriangles(mesh, matrix);
  })(), area, n);
  sourceCells.set(key, cells);
  return cells;
}

/** Turn about y of a world matrix without shear (rotation about y only). */
const turnOf = (m: Matrix4) => Math.atan2(m.elements[8]!, m.elements[10]!);

/**
 * Box colliders for a placed scanned object: its level 0 cut into n × n
 * cells (computed once per scan and n), each raised to the highest triangle
 * over it, mapped to the object's pose; ids "<name>-scan-cell-<k>".
 */
export function scanColliderCells(lod: LOD, name: string, cellsPerSide = 12): Collider[] {
  lod.updateWorldMatrix(true, true);
  const world = lod.matrixWorld;
  const e = world.elements;
  const sx = Math.hypot(e[0]!, e[1]!, e[2]!);
  const sy = Math.hypot(e[4]!, e[5]!, e[6]!);
  const sz = Math.hypot(e[8]!, e[9]!, e[10]!);
  const heading = -turnOf(world);
  const p = new Vector3();
  return objectSourceCells(lod, cellsPerSide).map((cell, k) => {
    p.set(cell.x, cell.y, cell.z).applyMatrix4(world);
    return { id: `${name}-scan-cell-${k}`, shape: "box", x: p.x, y: p.y, z: p.z, heading, halfWidth: cell.halfWidth * sx, halfLength: cell.halfLength * sz, height: cell.height * sy };
  });
}

/** Forgets the seating drops, source cells and cliff sites (benchmarks of a cold build); loaded assets stay. */
export function clearPlacementCachesForTests(): void {
  clearSeatingCacheForTests();
  sourceCells.clear();
  cliffSites.clear();
}

// ---------------------------------------------------------------------------
// Where rocks may not stand

const passageStart: Partial<Record<FlightTerrainId, number>> = { coastal: 0.67, alpine: 0.76 };

/** True within the first 330 m of the third passage and 220 m of the route (coastal and alpine only). */
export function inPassageRockExclusion(x: number, z: number, terrain: FlightTerrainId): boolean {
  const start = passageStart[terrain];
  if (start === undefined) return false;
  const near = nearestRoutePoint(x, z, terrain);
  const along = (near.progress - start) * routeLength(terrain);
  return along >= 0 && along <= 330 && near.distance < 220;
}

// ---------------------------------------------------------------------------
// Landmark formations

export interface ScannedLandmarkRecord {
  id: string;
  height: number;
  source: string;
  position: [number, number, number];
}

export interface CliffSite {
  x: number;
  z: number;
  rotation: number;
}

const cliffSites = new Map<string, CliffSite | null>();
export const cliffSiteOffsets = [-240, -160, -80, 0, 80, 160, 240] as const;

/**
 * The flattest coastal spot near a landmark for the 28 m cliff scan: among
 * the 7 × 7 offsets around it (dx outer, dz inner), ground within ±6 m and
 * at least 160 m from the route, the one whose ground varies least over the
 * cliff's base (below 8 m), facing down the slope. Cached per landmark id,
 * "none" included.
 */
export function findCoastalCliffSite(landmark: Pick<Landmark, "id" | "x" | "z">, cliffAsset: ScannedRockAsset): CliffSite | null {
  if (cliffSites.has(landmark.id)) return cliffSites.get(landmark.id)!;
  const box = worldBox(cliffAsset.levels[0]);
  const s = 28 / Math.max(0.000001, box.max.y - box.min.y);
  const hw = ((box.max.x - box.min.x) * s) / 2;
  const hd = ((box.max.z - box.min.z) * s) / 2;
  const h = (x: number, z: number) => terrainHeightAt(x, z, "coastal");
  let best: CliffSite | null = null;
  let bestRelief = 8;
  for (const dx of cliffSiteOffsets)
    for (const dz of cliffSiteOffsets) {
      const x = landmark.x + dx;
      const z = landmark.z + dz;
      const y = h(x, z);
      if (y < -6 || y > 6 || distanceToRoute({ x, z }, "coastal") < 160) continue;
      const r = Math.atan2(h(x + 8, z) - h(x - 8, z), h(x, z + 8) - h(x, z - 8));
      let lo = Infinity;
      let hi = -Infinity;
      for (const u of [-1, -0.5, 0, 0.5, 1])
        for (const v of [-1, 1]) {
          const g = h(x + u * hw * Math.cos(r) + v * hd * Math.sin(r), z - u * hw * Math.sin(r) + v * hd * Math.cos(r));
          lo = Math.min(lo, g);
          hi = Math.max(hi, g);
        }
      if (hi - lo < bestRelief) {
        bestRelief = hi - lo;
        best = { x, z, rotation: r };
      }
    }
  cliffSites.set(landmark.id, best);
  return best;
}

const rockLandmarkKinds = new Set(["cliffGap", "rockSpire", "seaStack", "erodedButte"]);
const cliffLandmarkIds = new Set(["coastal-landmark-13", "coastal-landmark-14"]);
/** Shifts along the route tried, in order, for a cliff-gap wall that shows too little. */
export const cliffGapShifts = [-35, 35, -70, 70, -110, 110, -160, 160] as const;
export const landmarkExposure = 0.42;

/**
 * Seats a cliff-gap wall at its own position (shift 0), then at the shifts
 * along the route in order, until one shows at least 42 % of its height;
 * `show` seats at a shift and returns the least exposure there. Returns the
 * last try (the one kept, or the last that failed).
 */
export function firstShowingShift(show: (shift: number) => number): { shift: number; shown: number } {
  let shown = show(0);
  if (shown >= landmarkExposure) return { shift: 0, shown };
  for (const shift of cliffGapShifts) {
    shown = show(shift);
    if (shown >= landmarkExposure) return { shift, shown };
  }
  return { shift: cliffGapShifts[cliffGapShifts.length - 1], shown };
}

/** Lateral clearance, along offset and target height of one formation of a landmark. */
export function landmarkFormationLayout(terrain: FlightTerrainId, landmark: Pick<Landmark, "id" | "kind" | "height">, side: number): { extra: number; along: number; targetHeight: number } {
  const id = landmark.id;
  const extra = side === -1 && terrain === "coastal" && id.endsWith("passage-3") ? 32 : side === 1 && terrain === "alpine" && id.endsWith("passage-3") ? 24 : 0;
  const along = side === -1 && id === "alpine-passage-1" ? -90 : extra !== 0 ? (terrain === "coastal" ? 25 : 20) : 0;
  const targetHeight =
    landmark.kind === "cliffGap" ? (side === -1 && (id === "alpine-passage-1" || id === "desert-passage-3") ? 85 : 110) : Math.min(125, landmark.height);
  return { extra, along, targetHeight };
}

/**
 * Puts scanned formations in place of the rock landmarks (`cliffGap`: one
 * wall on each side of the gap; `rockSpire`, `seaStack`, `erodedButte`: one
 * rock), seats them, appends their scan cells to `colliders` and removes the
 * replaced landmarks from `landmarks` (the world's obstacle list, changed in
 * place). Records land in scene `userData.scannedLandmarks`. A cliff-gap
 * wall that cannot show 42 % of its height rejects; a single rock that
 * cannot is left out. Nothing on `factory`.
 */
export async function placeLandmarkFormations(scene: Object3D, terrain: FlightTerrainId, landmarks: Landmark[], colliders: Collider[]): Promise<void> {
  if (terrain === "factory") return;
  const rocks = await loadScans(terrain === "coastal" ? ["boulder", "coastalCliff"] : ["boulder"]);
  if (torn(scene)) return;
  const boulder = rocks.boulder!;
  const replaced = new Set<Landmark>();
  const records: ScannedLandmarkRecord[] = [];
  for (const landmark of [...landmarks]) {
    await nextTask();
    if (torn(scene)) return;
    if (!rockLandmarkKinds.has(landmark.kind)) continue;
    const cells: Collider[] = [];
    const h = landmark.heading;
    const lateral = { x: Math.cos(h), z: Math.sin(h) };
    const forward = { x: -Math.sin(h), z: Math.cos(h) };
    for (const side of landmark.kind === "cliffGap" ? [-1, 1] : [0]) {
      const site = terrain === "coastal" && cliffLandmarkIds.has(landmark.id) && rocks.coastalCliff ? findCoastalCliffSite(landmark, rocks.coastalCliff) : null;
      const asset = site ? rocks.coastalCliff! : boulder;
      const layout = landmarkFormationLayout(terrain, landmark, side);
      const targetHeight = site ? 28 : layout.targetHeight;
      const name = `${landmark.id}-scanned-${side}`;
      const lod = createScannedLod(asset, targetHeight, name);
      lod.rotation.y = (-side * Math.PI) / 2;
      const box = worldBox(lod);
      const w = box.max.x - box.min.x;
      const g = side * ((landmark.openingWidth ?? 46) + w / 2 + 8 + layout.extra);
      const x = site ? site.x : landmark.x + g * lateral.x + layout.along * forward.x;
      const z = site ? site.z : landmark.z + g * lateral.z + layout.along * forward.z;
      lod.rotation.y = site ? site.rotation : lod.rotation.y - h;
      const seat = (px: number, pz: number) => {
        lod.position.set(px, terrainHeightAt(px, pz, terrain), pz);
        settleScanOnGround(lod, terrain, 0.65);
        return leastExposure(lod, terrain);
      };
      scene.add(lod);
      const shown =
        landmark.kind === "cliffGap" ? firstShowingShift((shift) => seat(x + shift * forward.x, z + shift * forward.z)).shown : seat(x, z);
      if (shown < landmarkExposure) {
        discardScan(lod);
        if (landmark.kind === "cliffGap") throw new Error(`峡壁扫描在此坡面露出不足：${landmark.id} ${side}`);
        continue;
      }
      cells.push(...scanColliderCells(lod, name));
      records.push({ id: name, height: targetHeight, source: asset.id, position: [lod.position.x, lod.position.y, lod.position.z] });
    }
    colliders.push(...cells);
    replaced.add(landmark);
  }
  let kept = 0;
  for (const landmark of landmarks) if (!replaced.has(landmark)) landmarks[kept++] = landmark;
  landmarks.length = kept;
  scene.userData.scannedLandmarks = records;
}

// ---------------------------------------------------------------------------
// Scanned cave and arch

export interface ScannedCaveAsset {
  model: Object3D;
  /** x, yBottom, z, halfWidth, height, halfLength in the formation's own frame. */
  cells: number[][];
}

export type ScannedCaveKey = `${"alpine" | "desert" | "coastal"}-${"cave" | "arch"}`;
export const scannedCaveModelPath = (key: string): string => `/valley-flight/scanned-caves/${key}.glb`;
export const scannedCaveCellsPath = (key: string): string => `/valley-flight/scanned-caves/${key}-collision.json`;

export interface ScannedCaveLoaders {
  model: (url: string) => Promise<Object3D>;
  fetch: (url: string) => Promise<{ ok: boolean; json(): Promise<unknown> }>;
}

const defaultCaveLoaders: ScannedCaveLoaders = {
  async model(url) {
    const [{ GLTFLoader }, { scanTextureLoaderPlugin }] = await Promise.all([import("three/examples/jsm/loaders/GLTFLoader.js"), import("./valleyFlightScannedAssets")]);
    const loader = new GLTFLoader();
    loader.register(scanTextureLoaderPlugin);
    return (await loader.loadAsync(url)).scene;
  },
  fetch: (url) => fetch(url),
};
let caveLoaders = defaultCaveLoaders;
const caves = new Map<string, Promise<ScannedCaveAsset>>();

/** Replaces the cave file loaders (tests) and forgets every cached cave. */
export function setScannedCaveLoadersForTests(loaders: ScannedCaveLoaders | null): void {
  caveLoaders = loaders ?? defaultCaveLoaders;
  caves.clear();
}

/** A non-empty list of six-number rows, every entry finite. */
export function isCaveCellList(value: unknown): value is number[][] {
  return (
    Array.isArray(value) &&
    value.length > 0 &&
    value.every((row) => Array.isArray(row) && row.length === 6 && row.every((v) => typeof v === "number" && Number.isFinite(v)))
  );
}

async function loadCaveCells(key: string): Promise<number[][]> {
  let response: { ok: boolean; json(): Promise<unknown> };
  try {
    response = await caveLoaders.fetch(scannedCaveCellsPath(key));
  } catch {
    throw new Error(`岩洞碰撞资源读取失败：${key}`);
  }
  if (!response.ok) throw new Error(`岩洞碰撞资源读取失败：${key}`);
  let cells: unknown;
  try {
    cells = await response.json();
  } catch {
    cells = null;
  }
  if (!isCaveCellList(cells)) throw new Error(`岩洞碰撞资源损坏：${key}`);
  return cells;
}

/**
 * The scanned cave or arch model of a terrain ("<terrain>-cave",
 * "<terrain>-arch") with its collision cells; cached per key, a failure is
 * forgotten so that the next call tries again. Its geometry is marked shared.
 */
export function loadScannedCave(key: ScannedCaveKey): Promise<ScannedCaveAsset> {
  const cached = caves.get(key);
  if (cached) return cached;
  const promise = Promise.all([caveLoaders.model(scannedCaveModelPath(key)), loadCaveCells(key)]).then(([model, cells]) => {
    for (const mesh of meshesOf(model)) mesh.geometry.userData.valleyFlightSharedAsset = true;
    return { model, cells };
  });
  caves.set(key, promise);
  promise.catch(() => {
    if (caves.get(key) === promise) caves.delete(key);
  });
  return promise;
}

/** Takes a formation out of the scene and frees its own geometry (not shared assets) and all its materials. */
export function removeFormation(object: Object3D): void {
  object.removeFromParent();
  for (const mesh of meshesOf(object)) {
    if (!mesh.geometry.userData.valleyFlightSharedAsset) mesh.geometry.dispose();
    for (const m of materialList(mesh)) m.dispose();
  }
}

const caveExterior: Readonly<Record<FlightTerrainId, number>> = { desert: 0xe3c8a8, coastal: 0xcbd4d0, alpine: 0xc9cdce, factory: 0xc9cdce };
const caveInterior: Readonly<Record<FlightTerrainId, number>> = { desert: 0xc9ad89, coastal: 0xaab6b0, alpine: 0xb7b6af, factory: 0xb7b6af };

/** Size of the foot rock at side r and end o of formation k (0 cave, 1 arch). */
export const footRockSize = (k: number, r: number, o: number): number => 36 + ((((7 * k + 3 * r + 5 * o + 20) % 5) + 5) % 5) * 5;

/** Drops every collider the predicate matches, in place. */
function dropColliders(colliders: Collider[], drop: (c: Collider) => boolean): void {
  let kept = 0;
  for (const c of colliders) if (!drop(c)) colliders[kept++] = c;
  colliders.length = kept;
}

/**
 * Replaces the procedural cave and arch with their scans: the formation
 * with exterior and interior ("scan-cut") materials, its collision cells,
 * and four boulder foot rocks each; the procedural formation and its
 * colliders leave. Sets scene `userData.flightScannedCaves` = 2. Nothing on
 * `factory`.
 */
export async function placeScannedCaves(scene: Object3D, terrain: FlightTerrainId, landmarks: readonly Landmark[], detailTextures: RockDetailTextures, colliders: Collider[]): Promise<void> {
  if (terrain === "factory") return;
  const frame = naturalCaveFrame(terrain);
  const arch = landmarks.find((l) => l.kind === "naturalArch");
  const [rocks, cave, archScan] = await Promise.all([loadScans(["boulder"]), loadScannedCave(`${terrain}-cave`), loadScannedCave(`${terrain}-arch`)]);
  if (torn(scene)) return;
  const boulder = rocks.boulder!;
  const rockMeshes = meshesOf(boulder.levels[0]).filter((m) => materialList(m).some((x) => (x as MeshStandardMaterial).isMeshStandardMaterial));
  const rock = rockMeshes.length ? (materialList(rockMeshes[rockMeshes.length - 1]!).find((x) => (x as MeshStandardMaterial).isMeshStandardMaterial) as MeshStandardMaterial) : null;
  if (!rock || !rock.map) throw new Error("扫描洞口的原始岩面贴图缺失");
  const formations = [
    { id: `${terrain}-cave`, asset: cave, x: frame.center.x, y: frame.floorY, z: frame.center.z, heading: frame.heading, halfWidth: frame.halfWidth, length: frame.length },
    ...(arch ? [{ id: arch.id, asset: archScan, x: arch.x, y: arch.y, z: arch.z, heading: arch.heading, halfWidth: arch.openingWidth ?? 52, length: arch.length }] : []),
  ];
  const scale = rockDetailScale(terrain);
  formations.forEach((f, k) => {
    const name = `${f.id}-scanned-formation`;
    const h = f.heading;
    const model = f.asset.model.clone(true);
    model.name = name;
    model.position.set(f.x, f.y, f.z);
    model.rotation.y = -h;
    const exterior = rock.clone();
    exterior.color.setHex(caveExterior[terrain]);
    exterior.roughness = 0.98;
    exterior.envMapIntensity = 0.24;
    exterior.side = DoubleSide;
    applyScanDetail(exterior, detailTextures.albedo, detailTextures.normal, scale);
    const interior = new MeshStandardMaterial({
      map: detailTextures.albedo,
      normalMap: detailTextures.normal,
      roughnessMap: detailTextures.arm,
      aoMap: detailTextures.arm,
      color: caveInterior[terrain],
      roughness: 1,
      metalness: 0,
      envMapIntensity: 0.18,
      side: DoubleSide,
    });
    createTerrainMaterial(interior, scale, null, true, null, null, terrain === "alpine");
    for (const mesh of meshesOf(model)) {
      const cut = materialList(mesh)[0]?.name === "scan-cut";
      mesh.material = cut ? interior : exterior;
      mesh.name = `${name}-${cut ? "interior" : "exterior"}`;
      mesh.castShadow = true;
      mesh.receiveShadow = true;
    }
    const procedural = scene.getObjectByName(`${f.id}-procedural-formation`);
    if (procedural) removeFormation(procedural);
    dropColliders(colliders, (c) => c.id.startsWith(`${f.id}-`) || (k === 0 && c.id.startsWith(`${terrain}-continuous-cave-shell-`)));
    const cos = Math.cos(h);
    const sin = Math.sin(h);
    f.asset.cells.forEach(([x, y, z, halfWidth, height, halfLength], i) => {
      colliders.push({ id: `${name}-cell-${i}`, shape: "box", x: f.x + x! * cos - z! * sin, y: f.y + y!, z: f.z + x! * sin + z! * cos, halfWidth, height, halfLength, heading: h });
    });
    scene.add(model);
    for (const r of [-1, 1])
      for (const o of [-1, 1]) {
        const s = footRockSize(k, r, o);
        const footName = `${f.id}-scanned-foot-${r}-${o}`;
        const foot = createScannedLod(boulder, s, footName);
        const d = r * (f.halfWidth + 0.72 * s + 12);
        const along = o * 0.4 * f.length;
        const x = f.x + d * cos - along * sin;
        const z = f.z + d * sin + along * cos;
        foot.position.set(x, terrainHeightAt(x, z, terrain), z);
        foot.rotation.y = -h + 0.43 * r + 0.28 * o;
        settleScanOnGround(foot, terrain, 0.35);
        if (leastExposure(foot, terrain) < landmarkExposure) {
          discardScan(foot);
          continue;
        }
        for (const m of standardMaterialsOf(foot)) {
          m.color.setHex(caveExterior[terrain]);
          m.roughness = 0.98;
          m.envMapIntensity = 0.24;
        }
        scene.add(foot);
        colliders.push(...scanColliderCells(foot, footName, 7));
      }
  });
  scene.userData.flightScannedCaves = 2;
}

// ---------------------------------------------------------------------------
// Outcrops

/** Where outcrop candidate i stands (before any rejection). */
export function outcropCandidate(i: number, terrain: FlightTerrainId): { x: number; z: number; height: number; turn: number } {
  const p = i / 180;
  const at = routePointAt(p, terrain);
  const h = routeHeadingAt(p, terrain);
  const side = i % 2 === 1 ? 1 : -1;
  const d = terrain === "factory" ? 700 + scatterHash(i + 37) * 1300 : 155 + scatterHash(i + 37) * 235;
  return { x: at.x + side * d * Math.cos(h), z: at.z + side * d * Math.sin(h), height: 30 + scatterHash(i + 49) * 42, turn: scatterHash(i + 71) * 2 * Math.PI };
}

/**
 * Up to 42 scanned boulder outcrops beside the route from 180 candidates,
 * each showing at least 45 % of its height, with 7 × 7 scan cells. Sets
 * scene `userData.flightRockOutcrops` to the number placed.
 */
export async function placeRockOutcrops(scene: Object3D, terrain: FlightTerrainId, colliders: Collider[]): Promise<void> {
  const rocks = await loadScans(["boulder"]);
  if (torn(scene)) return;
  let placed = 0;
  for (let i = 0; i < 180 && placed < 42; i += 1) {
    if (i % 12 === 0) {
      await nextTask();
      if (torn(scene)) return;
    }
    const c = outcropCandidate(i, terrain);
    if (Math.abs(c.x) > 3000 || Math.abs(c.z) > 3000 || inPassageRockExclusion(c.x, c.z, terrain)) continue;
    const y = terrainHeightAt(c.x, c.z, terrain);
    if (y < (terrain === "coastal" ? 3 : 12) || y > 560 || distanceToRoute(c, terrain) < 145) continue;
    const name = `flight-scanned-outcrop-${terrain}-${i}`;
    const lod = createScannedLod(rocks.boulder!, c.height, name);
    lod.position.set(c.x, y, c.z);
    lod.rotation.y = c.turn;
    settleScanOnGround(lod, terrain, 0.35);
    if (leastExposure(lod, terrain) < 0.45) {
      discardScan(lod);
      continue;
    }
    for (const m of standardMaterialsOf(lod)) {
      m.roughness = 0.95;
      m.envMapIntensity = 0.22;
    }
    scene.add(lod);
    colliders.push(...scanColliderCells(lod, name, 7));
    placed += 1;
  }
  scene.userData.flightRockOutcrops = placed;
}

// ---------------------------------------------------------------------------
// Fixed-detail boulders and fir saplings

/** A point beside the route at progress p, on a side, at a distance. */
function besideRoute(p: number, side: number, distance: number, terrain: FlightTerrainId): { x: number; z: number } {
  const at = routePointAt(p, terrain);
  const h = routeHeadingAt(p, terrain);
  return { x: at.x + side * distance * Math.cos(h), z: at.z + side * distance * Math.sin(h) };
}

/** Fixed-detail boulder a (before any rejection). */
export function fixedBoulderCandidate(a: number, terrain: FlightTerrainId): { x: number; z: number; height: number; turn: number } {
  const f = terrain === "factory";
  const at = besideRoute(valleyHash(23 * a + 41), valleyHash(23 * a + 42) > 0.5 ? 1 : -1, f ? 520 + valleyHash(23 * a + 43) * 380 : 155 + valleyHash(23 * a + 43) * 440, terrain);
  const base = terrain === "desert" ? 13 : f ? 8 : 10;
  return { ...at, height: base + valleyHash(23 * a + 44) * (f ? 9 : 14), turn: valleyHash(23 * a + 45) * 2 * Math.PI };
}

/** Fir sapling i (before any rejection). */
export function fixedSaplingCandidate(i: number, terrain: FlightTerrainId): { x: number; z: number; height: number; turn: number } {
  const f = terrain === "factory";
  const at = besideRoute(valleyHash(29 * i + 91), valleyHash(29 * i + 92) > 0.5 ? 1 : -1, f ? 320 + valleyHash(29 * i + 93) * 600 : 125 + valleyHash(29 * i + 93) * 910, terrain);
  return { ...at, height: 2.5 + valleyHash(29 * i + 94) * 2.5, turn: valleyHash(29 * i + 95) * 2 * Math.PI };
}

/**
 * Sapling variant i of the fir model: node "fir_sapling_a/_b/_c" (i mod 3),
 * or the whole model, cloned with its world transform baked in, in a group
 * whose origin is the variant's base centre; `userData.sourceHeight` is its
 * height.
 */
export function firSaplingVariant(model: Object3D, i: number): Group {
  const v = i % 3;
  const node = model.getObjectByName(`fir_sapling_${"abc"[v]}`) ?? model;
  model.updateWorldMatrix(true, true);
  const clone = cloneAircraftModel(node);
  node.matrixWorld.decompose(clone.position, clone.quaternion, clone.scale);
  const group = new Group();
  group.name = `fir-preserved-high-detail-variant-${v}`;
  group.add(clone);
  const box = worldBox(group);
  const centre = box.getCenter(new Vector3());
  clone.position.x -= centre.x;
  clone.position.y -= box.min.y;
  clone.position.z -= centre.z;
  group.userData.sourceHeight = box.max.y - box.min.y;
  return group;
}

/** Opaque alpha-tested foliage that casts no shadow (fixed detail, no runtime LOD). */
export function fixFoliageMaterials(group: Object3D): void {
  for (const mesh of meshesOf(group)) {
    mesh.geometry.computeBoundingSphere();
    mesh.frustumCulled = true;
    mesh.castShadow = false;
    mesh.receiveShadow = true;
    for (const m of materialList(mesh)) {
      const s = m as MeshStandardMaterial;
      if (!s.isMeshStandardMaterial) continue;
      s.transparent = false;
      s.opacity = 1;
      s.depthWrite = true;
      s.alphaTest = Math.max(0.4, s.alphaTest);
      s.side = DoubleSide;
      s.roughness = 1;
      s.metalness = 0;
      s.envMapIntensity = 0.05;
      s.needsUpdate = true;
    }
  }
  group.userData.fixedDetail = "fixed-source-detail-no-runtime-lod";
}

async function placeFixedBoulders(scene: Object3D, terrain: FlightTerrainId, colliders: Collider[]): Promise<void> {
  const rocks = await loadScans(["boulder"]);
  if (torn(scene)) return;
  const count = terrain === "factory" ? 36 : 72;
  for (let a = 0; a < count; a += 1) {
    if (a % 6 === 0) {
      await nextTask();
      if (torn(scene)) return;
    }
    const c = fixedBoulderCandidate(a, terrain);
    if (Math.abs(c.x) > 3110 || Math.abs(c.z) > 3110) continue;
    const ground = terrainHeightAt(c.x, c.z, terrain);
    if ((terrain === "coastal" && ground < 4) || distanceToRoute(c, terrain) < 135 || inPassageRockExclusion(c.x, c.z, terrain)) continue;
    const name = `commercial-scanned-boulder-${a}`;
    const lod = createScannedLod(rocks.boulder!, c.height, name);
    lod.position.set(c.x, ground - 0.05 * c.height, c.z);
    lod.rotation.y = c.turn;
    scene.add(lod);
    settleScanOnGround(lod, terrain, 0.35);
    if (leastExposure(lod, terrain) < landmarkExposure) {
      discardScan(lod);
      continue;
    }
    colliders.push(...scanColliderCells(lod, name, 2));
  }
}

const saplingCounts: Readonly<Record<FlightTerrainId, number>> = { factory: 18, alpine: 38, coastal: 24, desert: 0 };

async function placeFixedSaplings(scene: Object3D, terrain: FlightTerrainId): Promise<void> {
  if (terrain === "desert") return;
  const { naturalAssetCatalogue } = await import("./naturalAssets");
  const model = await loadAircraftModel(naturalAssetCatalogue.vegetation.firLod0);
  if (torn(scene)) return;
  for (let i = 0; i < saplingCounts[terrain]; i += 1) {
    if (i % 24 === 0) {
      await nextTask();
      if (torn(scene)) return;
    }
    const c = fixedSaplingCandidate(i, terrain);
    if (Math.abs(c.x) > 3120 || Math.abs(c.z) > 3120) continue;
    const y = terrainHeightAt(c.x, c.z, terrain);
    if ((terrain === "coastal" && y < 5) || (terrain === "alpine" && y > 470)) continue;
    const sx = (terrainHeightAt(c.x + 8, c.z, terrain) - y) / 8;
    const sz = (terrainHeightAt(c.x, c.z + 8, terrain) - y) / 8;
    if (Math.hypot(sx, sz) > 0.7 || distanceToRoute(c, terrain) < 112) continue;
    if (terrain === "alpine" && valleyHash(29 * i + 96) > 0.24 + 0.76 * alpineLandCover(c.x, y, c.z, 1 / Math.sqrt(1 + sx * sx + sz * sz)).forest) continue;
    const group = firSaplingVariant(model, i);
    group.scale.setScalar(c.height / Math.max(0.1, group.userData.sourceHeight as number));
    fixFoliageMaterials(group);
    group.name = "commercial-fir-fixed-high-detail";
    group.position.set(c.x, y, c.z);
    group.rotation.y = c.turn;
    scene.add(group);
  }
}

/**
 * Fixed-detail boulders (72, 36 on `factory`, each with 2 × 2 scan cells)
 * and fir saplings (none on `desert`), placed at once. `ready` resolves
 * when both are in and then sets scene `userData.commercialAssets` =
 * "fixed-detail-loaded" and runs the scene geometry audit (its result only
 * lands in the scene's marks); `textures` is always empty.
 */
export function placeFixedDetailScenery(scene: Object3D, terrain: FlightTerrainId, colliders: Collider[]): { textures: Texture[]; ready: Promise<void> } {
  const ready = Promise.all([placeFixedBoulders(scene, terrain, colliders), placeFixedSaplings(scene, terrain)]).then(async () => {
    if (torn(scene)) return;
    scene.userData.commercialAssets = "fixed-detail-loaded";
    // Loaded lazily: the world module builds on this one.
    const { auditSceneGeometry } = await import("./valleyWorld");
    auditSceneGeometry(scene, terrain);
  });
  return { textures: [], ready };
}

// ---------------------------------------------------------------------------
// Desert boulder field

/** Boulder e of the desert field before the distance checks: position on the ground, scale, turn and tint. */
export function desertBoulderCandidate(e: number): { x: number; z: number; scale: number; rotation: [number, number, number]; colour: number } {
  let x: number;
  let z: number;
  if (e < Math.round(360 * 0.82)) {
    const at = besideRoute(valleyHash(17 * e + 1), valleyHash(17 * e + 2) > 0.5 ? 1 : -1, 102 + valleyHash(17 * e + 3) ** 1.32 * 610, "desert");
    x = at.x;
    z = at.z;
  } else {
    x = (valleyHash(5 * e + 1) - 0.5) * 6280;
    z = (valleyHash(5 * e + 2) - 0.5) * 6280;
  }
  return {
    x,
    z,
    scale: 0.52 + valleyHash(5 * e + 4) * 1.18,
    rotation: [(valleyHash(7 * e + 3) - 0.5) * 0.04, valleyHash(5 * e + 3) * 2 * Math.PI, (valleyHash(7 * e + 5) - 0.5) * 0.035],
    colour: valleyHash(11 * e + 9) > 0.5 ? 0x977256 : 0x7c5d45,
  };
}

/**
 * The desert's boulder field: one instanced mesh of up to 360 lumpy boulders,
 * most along the route, the rest anywhere in the world, none within 105 m
 * of the route. Built synchronously; nothing on other terrains.
 */
export function scatterDesertBoulderField(scene: Object3D, terrain: FlightTerrainId, detailTextures: RockDetailTextures): InstancedMesh | null {
  if (terrain !== "desert") return null;
  const geometry = lumpySphereGeometry(432, renderQuality().software).scale(5.6, 3.5, 4.6);
  const material = new MeshStandardMaterial({
    map: detailTextures.albedo,
    normalMap: detailTextures.normal,
    roughnessMap: detailTextures.arm,
    aoMap: detailTextures.arm,
    color: 0xffffff,
    roughness: 0.96,
    metalness: 0,
  });
  createTerrainMaterial(material, 8, null, true);
  const capacity = 360;
  const mesh = new InstancedMesh(geometry, material, capacity);
  mesh.name = "desert-boulder-field";
  mesh.receiveShadow = true;
  mesh.castShadow = false;
  const m = new Matrix4();
  const q = new Quaternion();
  const colour = new Color();
  let placed = 0;
  for (let e = 0; e < 2380 && placed < capacity; e += 1) {
    const c = desertBoulderCandidate(e);
    if (Math.abs(c.x) > 3140 || Math.abs(c.z) > 3140 || distanceToRoute(c, terrain) < 105) continue;
    const ground = terrainHeightAt(c.x, c.z, terrain);
    mesh.setMatrixAt(placed, m.compose(new Vector3(c.x, ground + 0.7 * c.scale, c.z), q.setFromEuler(new Euler(...c.rotation)), new Vector3(c.scale, c.scale, c.scale)));
    mesh.setColorAt(placed, colour.setHex(c.colour));
    placed += 1;
  }
  mesh.count = placed;
  mesh.instanceMatrix.needsUpdate = true;
  if (mesh.instanceColor) mesh.instanceColor.needsUpdate = true;
  scene.add(mesh);
  return mesh;
}
