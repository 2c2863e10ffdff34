// Procedural rock formations of the flight world: the natural cave on the
// route and the natural arch passage as vaulted rock shells (a tube with
// flared portal collars under a bulging outer hull, flanked by rock shoulders
// and talus mounds, all solid through box colliders), the ruined factory hall
// that marks each abandoned-factory landmark, and the noise-displaced boulder
// geometry used for rubble and the desert boulder field.
//
// Public functions (for the world assembly and the scenery placement):
// - `buildProceduralCave`(scene, terrain, rockTextures, colliders): the cave
//   group "<terrain>-cave-procedural-formation" (none on `factory`).
// - `buildLandmarkVisual`(scene, landmark, terrain, rockTextures, colliders,
//   factoryTextures): the arch group "<landmark id>-procedural-formation" for
//   a `naturalArch`, the ruin "<landmark id>-procedural-visual" for an
//   `abandonedFactory`, nothing for other kinds.
// - `buildProceduralArch`, `buildFormationShell`, `addShellColliders`,
//   `addMound`, `addShouldersAndTalus`, `shellProfilePoint`: the pieces.
// - `lumpySphereGeometry`(seed, light), `addLumpyRock`(parent, material, position,
//   scale, seed): boulders.
// Collider ids: a shell's boxes are "<shell mesh name>-shell-<n>", mounds
// "<prefix>-shoulder-<l>-<u>" and "<prefix>-talus-<l>-<u>"; a scanned
// formation that replaces a procedural one removes them by these ids.
//
// Frame: a formation group stands at an origin on the ground turned by −h
// about y (h the route heading), so local −z points along the route, x is
// lateral and y up; a local (x, z) lies in the world at
// (X + cos h·x − sin h·z, Z + sin h·x + cos h·z).
import {
  BoxGeometry,
  BufferGeometry,
  CylinderGeometry,
  DoubleSide,
  Float32BufferAttribute,
  Group,
  Mesh,
  MeshStandardMaterial,
  SphereGeometry,
  type Material,
  type Object3D,
  type Texture,
} from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { renderQuality } from "../three/rasterizer";
import type { Collider } from "./collision";
import { naturalCaveFrame, type Landmark } from "./flightLine";
import { valleyHash } from "./scalar";
import { terrainHeightAt } from "./terrain";
import { createTerrainMaterial, rockDetailScale } from "./terrainMaterial";
import type { FlightTerrainId } from "./terrains";

/** The terrain's photographic rock set; the ARM image serves as roughness and ambient occlusion. */
export interface RockTextureSet {
  albedo: Texture;
  normal: Texture;
  arm: Texture;
}

/** The weathered factory building set. */
export interface FactoryTextureSet {
  albedo: Texture;
  normal: Texture;
  roughness: Texture;
  ao: Texture;
}

/** An axis-aligned box in a formation's local frame. */
export interface ShellBound {
  min: [number, number, number];
  max: [number, number, number];
}

/**
 * A point of the shell cross-section, s ∈ [0, 1] from the left floor over the
 * vault to the right floor: straight walls below `sideHeight`, a half-ellipse
 * above, pushed out by the relief `d`.
 */
export function shellProfilePoint(s: number, halfWidth: number, sideHeight: number, innerHeight: number, relief: number, vaultRelief = 0.45): { x: number; y: number } {
  if (s < 0.18) return { x: -halfWidth - relief, y: (s / 0.18) * sideHeight };
  if (s > 0.82) return { x: halfWidth + relief, y: ((1 - s) / 0.18) * sideHeight };
  const phi = Math.PI - ((s - 0.18) / 0.64) * Math.PI;
  return { x: Math.cos(phi) * (halfWidth + relief), y: sideHeight + Math.sin(phi) * (innerHeight - sideHeight + vaultRelief * relief) };
}

const PROFILE = 121;
type Vec3 = [number, number, number];

/** An indexed geometry from a rows × PROFILE lattice (triangles (i, i+P, i+1), (i+1, i+P, i+P+1)). */
function latticeGeometry(points: Vec3[][], uvs: [number, number][][]): BufferGeometry {
  const pos: number[] = [];
  const uv: number[] = [];
  for (const row of points) for (const p of row) pos.push(p[0], p[1], p[2]);
  for (const row of uvs) for (const t of row) uv.push(t[0], t[1]);
  const index: number[] = [];
  const n = points[0]!.length;
  for (let k = 0; k + 1 < points.length; k++)
    for (let j = 0; j + 1 < n; j++) {
      const i = k * n + j;
      index.push(i, i + n, i + 1, i + 1, i + n, i + n + 1);
    }
  return finish(pos, uv, index);
}

function finish(pos: number[], uv: number[], index: number[]): BufferGeometry {
  const g = new BufferGeometry();
  g.setAttribute("position", new Float32BufferAttribute(pos, 3));
  g.setAttribute("uv", new Float32BufferAttribute(uv, 2));
  g.setIndex(index);
  g.computeVertexNormals();
  return g;
}

interface Collar {
  /** Four rows of PROFILE points: 0 and 2 inner, 1 and 3 outer; 0 and 1 at −D/2, 2 and 3 at +D/2 (final positions). */
  rows: Vec3[][];
  geometry: BufferGeometry;
}

function collar(sigma: -1 | 1, L: number, w: number, hs: number, hi: number, D: number, seed: number, tubeRing: Vec3[]): Collar {
  const q = seed + 41 * sigma;
  const shift = sigma * (L / 2 + D / 2);
  const rows: Vec3[][] = [0, 1, 2, 3].map((r) => {
    const outer = r === 1 || r === 3;
    const rowZ = r < 2 ? -D / 2 : D / 2;
    return Array.from({ length: PROFILE }, (_, j) => {
      const v = j / (PROFILE - 1);
      const d = Math.sin(9 * Math.PI * v + 0.031 * q) * (outer ? 0.9 : 0.42) + Math.sin(21 * Math.PI * v - 0.017 * q) * (outer ? 0.32 : 0.18);
      const halfWidth = outer ? w + 42 * (0.65 + 1.7 * Math.abs(v - 0.5) + 0.32 * Math.sin(13.3 * v + q) + 0.12 * Math.sin(37.1 * v - q)) : w;
      const inner = outer ? hi + 38 * (0.85 + 0.29 * Math.sin(11.1 * v - 0.17 * q) + 0.13 * Math.sin(29.2 * v + q)) : hi;
      const p = shellProfilePoint(v, halfWidth, hs, inner, d);
      const z = rowZ + (6.8 * Math.sin(7.1 * Math.PI * v + 0.031 * q) + 2.4 * Math.sin(17.4 * Math.PI * v - 0.019 * q)) * (outer ? 1 : 0.45);
      return [p.x, p.y, z + shift] as Vec3;
    });
  });
  // The inner row that touches the tube takes the tube's end ring, welding the two.
  rows[sigma < 0 ? 2 : 0] = tubeRing.map((p) => [p[0], p[1], p[2]] as Vec3);
  const uvRow = (r: number) => (r === 1 || r === 3 ? 1 : 0) + (r >= 2 ? Math.max(0.7, D / 16) : 0);
  const strip = (a: number, b: number) =>
    latticeGeometry(
      [rows[a]!, rows[b]!],
      [a, b].map((r) => Array.from({ length: PROFILE }, (_, j) => [(8 * j) / (PROFILE - 1), uvRow(r)] as [number, number])),
    );
  const parts = [sigma < 0 ? strip(0, 1) : strip(2, 3), strip(0, 2), strip(1, 3)];
  // Floor caps closing the collar's two feet.
  for (const j of [0, PROFILE - 1]) {
    const [p0, p1, p2, p3] = [0, 1, 2, 3].map((r) => rows[r]![j]!) as [Vec3, Vec3, Vec3, Vec3];
    parts.push(finish([...p0, ...p1, ...p3, ...p2], [0, 0, 1, 0, 1, 1, 0, 1], [0, 1, 2, 0, 2, 3]));
  }
  return { rows, geometry: mergeGeometries(parts)! };
}

/**
 * The merged shell of a cave or arch: inner tube, portal collars and outer
 * hull, one geometry without groups, with `userData.flightShellBounds`
 * (`ShellBound` list in the local frame) for its colliders.
 */
export function buildFormationShell(length: number, halfWidth: number, sideHeight: number, innerHeight: number, portalDepth: number, seed: number): BufferGeometry {
  const L = length;
  const w = halfWidth;
  const hs = sideHeight;
  const hi = innerHeight;
  const N = Math.max(18, Math.round(L / 3));
  const tube: Vec3[][] = [];
  const tubeUv: [number, number][][] = [];
  for (let k = 0; k <= N; k++) {
    const c = k / N;
    const ring: Vec3[] = [];
    const ringUv: [number, number][] = [];
    for (let j = 0; j < PROFILE; j++) {
      const s = j / (PROFILE - 1);
      const d = 1.7 * Math.sin(9.4 * Math.PI * c + 5.7 * Math.PI * s) + 0.7 * Math.sin(21.6 * Math.PI * c - 11.3 * Math.PI * s);
      const p = shellProfilePoint(s, w, hs, hi, d, 0.8);
      ring.push([p.x, p.y, (c - 0.5) * L + 0.24 * Math.sin(13.2 * Math.PI * s + 7.1 * Math.PI * c)]);
      ringUv.push([c * Math.max(4, L / 15), 8 * s]);
    }
    tube.push(ring);
    tubeUv.push(ringUv);
  }
  const start = collar(-1, L, w, hs, hi, portalDepth, seed, tube[0]!);
  const end = collar(1, L, w, hs, hi, portalDepth, seed, tube[N]!);
  const M = Math.max(12, Math.ceil(L / 3));
  const hull: Vec3[][] = [];
  const hullUv: [number, number][][] = [];
  for (let k = 0; k <= M; k++) {
    const o = k / M;
    const b = Math.sin(Math.PI * o);
    const row: Vec3[] = [];
    const rowUv: [number, number][] = [];
    for (let j = 0; j < PROFILE; j++) {
      const v = j / (PROFILE - 1);
      const a = start.rows[3]![j]!;
      const e = end.rows[1]![j]!;
      const base: Vec3 = [a[0] + (e[0] - a[0]) * o, a[1] + (e[1] - a[1]) * o, a[2] + (e[2] - a[2]) * o];
      const target = shellProfilePoint(
        v,
        w + 32 + 32 * Math.abs(v - 0.5) + 10.7 * Math.sin(12.1 * v + 7.3 * o + seed) + 4.2 * Math.sin(33.2 * v - 13.7 * o + seed),
        hs,
        hi + 38 + 12.8 * Math.sin(15.7 * v - 9.1 * o + 0.3 * seed) + 3.2 * Math.sin(37.3 * v + 19.1 * o),
        0,
      );
      row.push([base[0] + (target.x - base[0]) * b, base[1] + (target.y - base[1]) * b, base[2]]);
      rowUv.push([(o * L) / 32, 8 * v]);
    }
    hull.push(row);
    hullUv.push(rowUv);
  }
  const merged = mergeGeometries([latticeGeometry(tube, tubeUv), start.geometry, end.geometry, latticeGeometry(hull, hullUv)])!;
  const bounds: ShellBound[] = [];
  for (let k0 = 0; k0 < M; k0 += 4)
    for (let j0 = 0; j0 < PROFILE - 1; j0 += 4) {
      const min: Vec3 = [Infinity, Infinity, Infinity];
      const max: Vec3 = [-Infinity, -Infinity, -Infinity];
      const add = (p: Vec3) => {
        for (let i = 0; i < 3; i++) {
          min[i] = Math.min(min[i]!, p[i]!);
          max[i] = Math.max(max[i]!, p[i]!);
        }
      };
      const k1 = Math.min(M, k0 + 4);
      const j1 = Math.min(PROFILE - 1, j0 + 4);
      for (let r = k0; r <= k1; r++)
        for (let j = j0; j <= j1; j++) {
          add(tube[Math.round((r / M) * N)]![j]!);
          add(hull[r]![j]!);
          if (r === 0) for (const row of start.rows) add(row[j]!);
          if (r === M) for (const row of end.rows) add(row[j]!);
        }
      bounds.push({ min: min.map((v) => v - 0.15) as Vec3, max: max.map((v) => v + 0.15) as Vec3 });
    }
  merged.userData.flightShellBounds = bounds;
  return merged;
}

/** The heading of a formation group (its turn about y is −h). */
const headingOf = (group: Object3D) => -group.rotation.y;

/** A box collider from a local bound of a formation group. */
function boundCollider(group: Object3D, id: string, min: readonly number[], max: readonly number[]): Collider {
  const h = headingOf(group);
  const cx = (min[0]! + max[0]!) / 2;
  const cz = (min[2]! + max[2]!) / 2;
  return {
    id,
    shape: "box",
    x: group.position.x + Math.cos(h) * cx - Math.sin(h) * cz,
    y: group.position.y + min[1]!,
    z: group.position.z + Math.sin(h) * cx + Math.cos(h) * cz,
    heading: h,
    halfWidth: (max[0]! - min[0]!) / 2,
    halfLength: (max[2]! - min[2]!) / 2,
    height: max[1]! - min[1]!,
  };
}

/** Appends one box collider per shell bound: id "<shell mesh name>-shell-<n>". */
export function addShellColliders(group: Object3D, shellMesh: Mesh, colliders: Collider[]): void {
  const bounds = (shellMesh.geometry.userData.flightShellBounds ?? []) as ShellBound[];
  bounds.forEach((b, n) => colliders.push(boundCollider(group, `${shellMesh.name}-shell-${n}`, b.min, b.max)));
}

/** A unit sphere displaced into a boulder, the same for the same seed (and mode). */
export function lumpySphereGeometry(seed: number, light = false): BufferGeometry {
  // The light mode's sphere has 40 % of the triangles (a CPU rasteriser
  // sets up each one): its lumps are the same, the finest a little softer.
  const g = light ? new SphereGeometry(1, 32, 20) : new SphereGeometry(1, 48, 32);
  const pos = g.getAttribute("position");
  for (let i = 0; i < pos.count; i++) {
    const x = pos.getX(i);
    const y = pos.getY(i);
    const z = pos.getZ(i);
    const theta = Math.atan2(z, x);
    const psi = Math.asin(Math.max(-1, Math.min(1, y)));
    const k = 0.96 + 0.075 * Math.sin(3 * theta + 2.2 * psi + 0.07 * seed) + 0.035 * Math.sin(7 * theta - 5.4 * psi + 0.13 * seed) + 0.014 * Math.sin(13 * theta + 11 * psi + 0.19 * seed);
    pos.setXYZ(i, x * k, y * k, z * k);
  }
  g.computeVertexNormals();
  return g;
}

/** Adds a lumpy boulder (turned by the seed's hashes) to `parent`. */
export function addLumpyRock(parent: Object3D, material: Material, position: { x: number; y: number; z: number }, scale: { x: number; y: number; z: number } | number, seed: number): Mesh {
  const mesh = new Mesh(lumpySphereGeometry(seed, renderQuality().software), material);
  mesh.position.set(position.x, position.y, position.z);
  if (typeof scale === "number") mesh.scale.setScalar(scale);
  else mesh.scale.set(scale.x, scale.y, scale.z);
  mesh.rotation.set(0.45 * valleyHash(seed), 2 * Math.PI * valleyHash(seed + 1), 0.36 * valleyHash(seed + 2));
  mesh.castShadow = true;
  mesh.receiveShadow = true;
  parent.add(mesh);
  return mesh;
}

const moundRadius = [0.965, 0.94, 0.84, 0.72, 0.59, 0.43, 0] as const;

/**
 * A rock mound hugging the ground (rim sunk 0.75 m everywhere, apex about
 * 0.58·height above it) at local (x, z) of `group`, named `id`, with one box
 * collider of the same id. The group must already stand at its place.
 */
export function addMound(
  group: Object3D,
  terrain: FlightTerrainId,
  material: Material,
  colliders: Collider[],
  id: string,
  x: number,
  z: number,
  radiusX: number,
  radiusZ: number,
  height: number,
  seed: number,
): Mesh {
  const h = headingOf(group);
  const c = Math.cos(h);
  const s = Math.sin(h);
  const pos: number[] = [];
  const uv: number[] = [];
  for (let r = 0; r < 7; r++) {
    const t = r / 6;
    for (let i = 0; i <= 28; i++) {
      const a = (2 * Math.PI * i) / 28;
      const g = 0.92 + 0.1 * Math.sin(3 * a + seed) + 0.045 * Math.sin(7 * a - 0.17 * seed);
      const lx = x + Math.cos(a) * radiusX * moundRadius[r]! * g + 0.11 * t * radiusX;
      const lz = z + Math.sin(a) * radiusZ * moundRadius[r]! * g - 0.14 * t * radiusZ;
      const wx = group.position.x + c * lx - s * lz;
      const wz = group.position.z + s * lx + c * lz;
      const k = r === 6 ? 0.91 : 0.88 + 0.065 * Math.sin(2 * a + 0.13 * seed) + 0.055 * Math.sin(5 * a - seed);
      pos.push(lx, terrainHeightAt(wx, wz, terrain) - group.position.y - 0.75 + t * height * k * 0.64, lz);
      uv.push(i / 7, t * 3);
    }
  }
  const index: number[] = [];
  for (let r = 0; r < 6; r++)
    for (let i = 0; i < 28; i++) {
      const a = r * 29 + i;
      index.push(a, a + 1, a + 29, a + 1, a + 30, a + 29);
    }
  const geometry = finish(pos, uv, index);
  geometry.computeBoundingBox();
  geometry.computeBoundingSphere();
  const mesh = new Mesh(geometry, material);
  mesh.name = id;
  mesh.castShadow = true;
  mesh.receiveShadow = true;
  group.add(mesh);
  const box = geometry.boundingBox!;
  colliders.push(boundCollider(group, id, box.min.toArray(), box.max.toArray()));
  return mesh;
}

/** Two rock shoulders and two talus mounds on each side of a formation, at both ends. */
export function addShouldersAndTalus(group: Object3D, terrain: FlightTerrainId, material: Material, colliders: Collider[], idPrefix: string, halfWidth: number, length: number, height: number, seed: number): void {
  for (const l of [-1, 1])
    for (const u of [-1, 1]) {
      const d = valleyHash(seed + 31 * l + 73 * u);
      const f = 25 + 16 * d;
      addMound(group, terrain, material, colliders, `${idPrefix}-shoulder-${l}-${u}`, l * (halfWidth + 1.08 * f + 2), u * length * (0.35 + 0.13 * d), f, 34 + 18 * d, height * (0.38 + 0.25 * d), seed + 39 * l + 71 * u);
      const p = 4 + 5 * d;
      addMound(group, terrain, material, colliders, `${idPrefix}-talus-${l}-${u}`, l * (halfWidth + 13 + 1.45 * f), u * (0.54 * length + 18 + 13 * d), 1.3 * p, p, 0.85 * p, seed + 53 * l + 29 * u);
    }
}

function rockMaterial(terrain: FlightTerrainId, textures: RockTextureSet, colour: number, envMapIntensity: number): MeshStandardMaterial {
  const material = new MeshStandardMaterial({
    map: textures.albedo,
    normalMap: textures.normal,
    roughnessMap: textures.arm,
    aoMap: textures.arm,
    color: colour,
    roughness: 1,
    metalness: 0,
    envMapIntensity,
    side: DoubleSide,
  });
  return createTerrainMaterial(material, rockDetailScale(terrain), null, true, null, null, terrain === "alpine");
}

const caveColour: Partial<Record<FlightTerrainId, number>> = { desert: 0xc39a71, coastal: 0xaab4ac, alpine: 0xa8aaa2 };
const caveSeed: Partial<Record<FlightTerrainId, number>> = { alpine: 110, desert: 220, coastal: 330 };

/**
 * The procedural cave at the terrain's cave frame, added to `scene`, its
 * shell and mound colliders appended to `colliders`. Nothing on `factory`.
 */
export function buildProceduralCave(scene: Object3D, terrain: FlightTerrainId, rockTextures: RockTextureSet, colliders: Collider[]): Group | null {
  if (terrain === "factory") return null;
  const frame = naturalCaveFrame(terrain);
  const group = new Group();
  group.name = `${terrain}-cave-procedural-formation`;
  group.position.set(frame.center.x, frame.floorY, frame.center.z);
  group.rotation.y = -frame.heading;
  group.updateMatrixWorld(true);
  const material = rockMaterial(terrain, rockTextures, caveColour[terrain] ?? 0xa8aaa2, 0.18);
  const seed = caveSeed[terrain] ?? 110;
  const shell = new Mesh(buildFormationShell(frame.length, frame.halfWidth, frame.sideHeight, frame.innerHeight, 16, seed), material);
  shell.name = `${terrain}-continuous-cave-shell`;
  shell.castShadow = true;
  shell.receiveShadow = true;
  group.add(shell);
  addShellColliders(group, shell, colliders);
  addShouldersAndTalus(group, terrain, material, colliders, `${terrain}-cave`, frame.halfWidth, frame.length, frame.innerHeight, seed);
  scene.add(group);
  return group;
}

/** The procedural arch of a `naturalArch` landmark with `material`, added to `scene`. */
export function buildProceduralArch(scene: Object3D, landmark: Landmark, material: Material, terrain: FlightTerrainId, colliders: Collider[]): Group {
  const group = new Group();
  group.name = `${landmark.id}-procedural-formation`;
  group.position.set(landmark.x, landmark.y, landmark.z);
  group.rotation.y = -landmark.heading;
  group.updateMatrixWorld(true);
  const w = landmark.openingWidth ?? 34;
  const H = landmark.openingHeight ?? 82;
  const seed = 0.01 * landmark.x + 0.02 * landmark.z;
  const shell = new Mesh(buildFormationShell(landmark.length, w, 0.46 * H, H, 11, seed), material);
  shell.name = `${landmark.id}-continuous-arch-shell`;
  shell.castShadow = true;
  shell.receiveShadow = true;
  group.add(shell);
  addShellColliders(group, shell, colliders);
  addShouldersAndTalus(group, terrain, material, colliders, landmark.id, w, landmark.length, H, seed);
  scene.add(group);
  return group;
}

const landmarkRockColour: Partial<Record<FlightTerrainId, number>> = { desert: 0xc9a37c, coastal: 0xaeb9b2, alpine: 0xb6b7af };

/**
 * The procedural look of a landmark: the arch for `naturalArch`, the ruined
 * factory hall for `abandonedFactory` (no colliders: the landmark itself is
 * solid in the collision world), nothing for other kinds.
 */
export function buildLandmarkVisual(scene: Object3D, landmark: Landmark, terrain: FlightTerrainId, rockTextures: RockTextureSet, colliders: Collider[], factoryTextures: FactoryTextureSet): Group | null {
  if (landmark.kind === "naturalArch") {
    return buildProceduralArch(scene, landmark, rockMaterial(terrain, rockTextures, landmarkRockColour[terrain] ?? 0xb6b7af, 0.16), terrain, colliders);
  }
  if (landmark.kind === "abandonedFactory") return buildFactoryRuin(scene, landmark, terrain, factoryTextures);
  return null;
}

function boxAt(w: number, h: number, d: number, x: number, y: number, z: number): BufferGeometry {
  return new BoxGeometry(w, h, d).translate(x, y, z);
}

/** Window recesses, mullions and transoms of one wall's bays, into the given lists. */
function wallBays(
  along: "x" | "z",
  wallOffset: number,
  span: number,
  bays: number,
  gap: number,
  recesses: BufferGeometry[],
  mullions: BufferGeometry[],
): void {
  const bay = span / bays - gap;
  for (const side of [-1, 1])
    for (const storey of [16, 32])
      for (let b = 0; b < bays; b++) {
        const c = -span / 2 + (b + 0.5) * (span / bays);
        const place = (g: BufferGeometry, out: number, at: number, y: number) => (along === "x" ? g.translate(at, y, side * (wallOffset + out)) : g.translate(side * (wallOffset + out), y, at));
        const box = (w: number, h: number, d: number) => (along === "x" ? new BoxGeometry(w, h, d) : new BoxGeometry(d, h, w));
        recesses.push(place(box(bay, 8.4, 0.15), 0.04, c, storey));
        for (const f of [-0.5, 0, 0.5]) mullions.push(place(box(0.32, 8.8, 0.32), 0.17, c + f * bay, storey));
        for (const dy of [-4.4, 0, 4.4]) mullions.push(place(box(bay + 0.3, 0.32, 0.32), 0.17, c, storey + dy));
      }
}

function namedMesh(name: string, geometry: BufferGeometry, material: Material, parent: Object3D): Mesh {
  const mesh = new Mesh(geometry, material);
  mesh.name = name;
  mesh.castShadow = true;
  mesh.receiveShadow = true;
  parent.add(mesh);
  return mesh;
}

function buildFactoryRuin(scene: Object3D, landmark: Landmark, terrain: FlightTerrainId, textures: FactoryTextureSet): Group {
  const group = new Group();
  group.name = `${landmark.id}-procedural-visual`;
  group.position.set(landmark.x, landmark.y, landmark.z);
  group.rotation.y = -landmark.heading;
  const factory = createTerrainMaterial(
    new MeshStandardMaterial({ map: textures.albedo, normalMap: textures.normal, roughnessMap: textures.roughness, aoMap: textures.ao, color: terrain === "desert" ? 0xb3a18a : 0xa8ada8, roughness: 0.98 }),
    12,
    null,
    true,
  );
  const rust = new MeshStandardMaterial({ color: 0x684536, metalness: 0.24, roughness: 0.9 });
  const recess = new MeshStandardMaterial({ color: 0x283c42, roughness: 0.38, metalness: 0.35, envMapIntensity: 0.7 });
  const id = landmark.id;
  const W = 1.3 * landmark.radius;
  const Dp = landmark.radius;
  namedMesh(`${id}-main-hall`, new BoxGeometry(W, 48, Dp, 4, 2, 4).translate(0, 24, 0), factory, group);
  namedMesh(`${id}-upper-block`, new BoxGeometry(0.8 * landmark.radius, 34, 0.65 * landmark.radius, 3, 2, 3).translate(8, 63, 3), factory, group);
  const recesses: BufferGeometry[] = [];
  const mullions: BufferGeometry[] = [];
  wallBays("x", Dp / 2, W, Math.max(4, Math.floor(W / 9)), 2.8, recesses, mullions);
  wallBays("z", W / 2, Dp, Math.max(3, Math.floor(Dp / 10)), 3, recesses, mullions);
  const ledges = [-1, 1].flatMap((side) => [11, 27, 46].map((y) => boxAt(W, 0.65, 0.8, 0, y, side * (Dp / 2 + 0.25))));
  const merge = (list: BufferGeometry[]) => {
    const merged = mergeGeometries(list)!;
    for (const g of list) g.dispose();
    return merged;
  };
  namedMesh(`${id}-window-recesses`, merge(recesses), recess, group);
  namedMesh(`${id}-rusted-mullions`, merge(mullions), rust, group);
  namedMesh(`${id}-rain-ledges`, merge(ledges), factory, group);
  [0, 6, 12].forEach((x, i) => namedMesh(`${id}-vent-${i}`, new CylinderGeometry(1.4, 1.4, 4, 12).translate(x, 80, 3), rust, group));
  const sheet = namedMesh(`${id}-fallen-sheet`, new BoxGeometry(26, 0.8, 17), rust, group);
  sheet.position.set(-10, 20, -5);
  sheet.rotation.set(0.18, 0.03, -0.12);
  const brick = new MeshStandardMaterial({ color: 0x715246, roughness: 0.96 });
  for (const side of [-1, 1]) {
    const chimney = namedMesh(`${id}-chimney-${side}`, new CylinderGeometry(3.1, 4.8, landmark.height, 28, 4), brick, group);
    chimney.position.set(17 * side, landmark.height / 2, 5);
    chimney.rotation.set(0.02 * side, 0, 0.035 * side);
  }
  for (let i = 0; i < 12; i++) {
    const n = 2.5 + 3.5 * valleyHash(landmark.x + i);
    const rock = addLumpyRock(group, factory, { x: (valleyHash(4 * i + landmark.z) - 0.5) * 68, y: n / 2, z: (valleyHash(7 * i + landmark.x) - 0.5) * 52 }, { x: 1.4 * n, y: n, z: n }, i + 1);
    rock.name = `${id}-rubble-${i}`;
  }
  scene.add(group);
  return group;
}
