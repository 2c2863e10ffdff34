// Small dressing along the route that gives the ground scale at flying
// height: instanced grass clumps, flat stones seated on the rendered ground,
// the valley mist and the dark airstrip before the start gate. Placement is
// hash-driven from the route and the ground; none of it adds colliders.
import {
  BoxGeometry,
  Color,
  ConeGeometry,
  DataTexture,
  DoubleSide,
  Euler,
  Float32BufferAttribute,
  BufferGeometry,
  Group,
  IcosahedronGeometry,
  InstancedMesh,
  LOD,
  Matrix4,
  Mesh,
  MeshStandardMaterial,
  Points,
  PointsMaterial,
  Quaternion,
  RGBAFormat,
  SRGBColorSpace,
  UnsignedByteType,
  Vector3,
  type Object3D,
  type Texture,
} from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { routeHeadingAt, routePointAt } from "./flightLine";
import { distanceToRoute } from "./route";
import { valleyHash as H } from "./scalar";
import { settleInstancesOnGround } from "./sceneryGround";
import { alpineLandCover } from "./surfaces";
import { terrainHeightAt } from "./terrain";
import type { FlightTerrainId } from "./terrains";

/** The seven blades of a clump. */
const allBlades = [0, 1, 2, 3, 4, 5, 6] as const;

/** Seven thin cones merged into one clump, about 1.1 to 1.8 m tall. */
export function grassClumpGeometry(): BufferGeometry {
  return clumpOf(allBlades, 7, false);
}

/**
 * The clump's blades `blades` (of the seven), each a cone of `sides` sides,
 * with its base disc unless `openEnded`.
 */
function clumpOf(blades: readonly number[], sides: number, openEnded: boolean): BufferGeometry {
  const cones: BufferGeometry[] = [];
  for (const t of blades) {
    const cone = new ConeGeometry(0.055 + 0.018 * (t % 3), 1.1 + 0.16 * (t % 4), sides, 1, openEnded);
    cone.rotateZ(0.09 * (t - 3));
    cone.rotateY(2.17 * t);
    cone.translate(0.22 * Math.sin(2.4 * t), 0.58 + 0.08 * (t % 4), 0.2 * Math.cos(1.8 * t));
    cones.push(cone);
  }
  const merged = mergeGeometries(cones)!;
  for (const b of cones) b.dispose();
  merged.computeVertexNormals();
  return merged;
}

/** Two looks of one clump for the distance it is seen from, as `splitInstancedPatches` takes them. */
export interface ClumpLevels {
  near: BufferGeometry;
  far: BufferGeometry;
  /** From this distance (camera to a patch's middle, metres) on, the far look. */
  farFrom: number;
}

/**
 * The light mode's grass clump: near, the seven blades without their base
 * discs (which stand on the ground inside each cone, never seen from above);
 * from 700 m, four of them with four sides, where a clump is two or three
 * pixels wide. A CPU rasteriser sets up every triangle in view: the valley's
 * clumps put up to 150,000 a frame through it otherwise.
 */
export function lightGrassClumpLevels(): ClumpLevels {
  return { near: clumpOf(allBlades, 7, true), far: clumpOf([0, 2, 4, 6], 4, true), farFrom: 700 };
}

/** The point beside the route at progress q, on a side, at an offset. */
function besideRoute(q: number, side: number, offset: number, terrain: FlightTerrainId): { x: number; z: number } {
  const p = routePointAt(q, terrain);
  const a = routeHeadingAt(q, terrain);
  return { x: p.x + Math.cos(a) * offset * side, z: p.z + Math.sin(a) * offset * side };
}

export interface GrassInstance {
  x: number;
  y: number;
  z: number;
  turn: number;
  scale: [number, number, number];
  colour: Color;
}

const grassCapacity: Partial<Record<FlightTerrainId, number>> = { factory: 1100, alpine: 1900, coastal: 1450 };

const pick3 = (c: number, hi: number, mid: number, lo: number) => (c > 0.7 ? hi : c > 0.35 ? mid : lo);

/** Grass candidate e, or null when it is rejected (off the world, too low or high, too steep, alpine cover). */
export function grassCandidate(e: number, terrain: FlightTerrainId): GrassInstance | null {
  const factory = terrain === "factory";
  const { x, z } = besideRoute(H(31 * e + 4), H(31 * e + 5) > 0.5 ? 1 : -1, factory ? 50 + 350 * H(31 * e + 6) : 102 + 610 * H(31 * e + 6), terrain);
  if (Math.abs(x) > 3130 || Math.abs(z) > 3130) return null;
  const g = terrainHeightAt(x, z, terrain);
  if ((terrain === "coastal" && g < 2.5) || (terrain === "alpine" && g > 390)) return null;
  const slope = Math.hypot(terrainHeightAt(x + 8, z, terrain) - g, terrainHeightAt(x, z + 8, terrain) - g) / 8;
  if (slope > 0.65) return null;
  const cover = terrain === "alpine" ? alpineLandCover(x, g, z, 1 / Math.sqrt(1 + slope * slope)) : null;
  if (cover && H(31 * e + 18) > 0.24 + 0.62 * cover.meadow + 0.24 * cover.forest) return null;
  const b = factory ? 1.2 + 2.3 * H(7 * e + 2) : 1.8 + 2.4 * H(7 * e + 2);
  const c = H(37 * e + 12);
  const colour = new Color(
    factory ? pick3(c, 0x777456, 0x545b45, 0x444a38) : terrain === "alpine" ? pick3(c, 0x6b7750, 0x4f6745, 0x38563c) : c > 0.6 ? 0x73805a : 0x4c6649,
  );
  if (cover) colour.lerp(new Color(0x81925e), 0.52 * cover.meadow).lerp(new Color(0x344b38), 0.48 * cover.forest);
  return { x, y: g, z, turn: 2 * Math.PI * H(19 * e + 8), scale: [b, b * (0.82 + 0.42 * H(13 * e + 3)), b], colour };
}

/** Takes candidates 0, 1, … until `capacity` are kept or `limit` candidates are spent. */
export function collectCandidates<T>(capacity: number, limit: number, candidate: (e: number) => T | null): T[] {
  const out: T[] = [];
  for (let e = 0; e < limit && out.length < capacity; e += 1) {
    const c = candidate(e);
    if (c !== null) out.push(c);
  }
  return out;
}

const up = new Vector3(0, 1, 0);

/**
 * Instanced three-dimensional grass clumps beside the route, added as
 * "<terrain>-three-dimensional-grass-clusters" (null on `desert`). Never
 * frustum-culled; its count is the number placed.
 */
export function scatterGrassClusters(scene: Object3D, terrain: FlightTerrainId): InstancedMesh | null {
  const n = grassCapacity[terrain];
  if (!n) return null;
  const factory = terrain === "factory";
  const material = new MeshStandardMaterial({
    side: DoubleSide,
    roughness: 1,
    metalness: 0,
    color: factory ? 0x59604c : terrain === "alpine" ? 0x496443 : 0x55704c,
    emissive: factory ? 0x252a21 : 0x182018,
    emissiveIntensity: factory ? 0.28 : 0.16,
  });
  const mesh = new InstancedMesh(grassClumpGeometry(), material, n);
  mesh.name = `${terrain}-three-dimensional-grass-clusters`;
  const placed = collectCandidates(n, 6 * n, (e) => grassCandidate(e, terrain));
  const m = new Matrix4();
  const q = new Quaternion();
  placed.forEach((g, i) => {
    mesh.setMatrixAt(i, m.compose(new Vector3(g.x, g.y, g.z), q.setFromAxisAngle(up, g.turn), new Vector3(...g.scale)));
    mesh.setColorAt(i, g.colour);
  });
  mesh.count = placed.length;
  mesh.instanceMatrix.needsUpdate = true;
  if (mesh.instanceColor) mesh.instanceColor.needsUpdate = true;
  mesh.receiveShadow = true;
  mesh.frustumCulled = false;
  scene.add(mesh);
  return mesh;
}

/**
 * The instances of `mesh` in square patches of `side` metres by their
 * position, each an instanced mesh of the same geometry and material with
 * bounds of its own, so that the patches out of view are not drawn (the
 * light mode: a CPU rasteriser shades every vertex of a draw on the page's
 * thread). A group of the mesh's name takes its place in its parent. With
 * `levels`, each patch is a level-of-detail object at its cell's middle
 * holding the same instances in the near and the far geometry (in place of
 * the mesh's own), named as the patch.
 */
export function splitInstancedPatches(mesh: InstancedMesh, side: number, levels?: ClumpLevels): Group {
  const group = new Group();
  group.name = mesh.name;
  const cells = new Map<string, number[]>();
  const m = new Matrix4();
  const p = new Vector3();
  for (let i = 0; i < mesh.count; i += 1) {
    mesh.getMatrixAt(i, m);
    p.setFromMatrixPosition(m);
    const key = `${Math.floor(p.x / side)}:${Math.floor(p.z / side)}`;
    const list = cells.get(key);
    if (list) list.push(i);
    else cells.set(key, [i]);
  }
  const colour = new Color();
  const patchOf = (geometry: BufferGeometry, list: readonly number[], name: string) => {
    const patch = new InstancedMesh(geometry, mesh.material, list.length);
    patch.name = name;
    list.forEach((i, k) => {
      mesh.getMatrixAt(i, m);
      patch.setMatrixAt(k, m);
      if (mesh.instanceColor) {
        mesh.getColorAt(i, colour);
        patch.setColorAt(k, colour);
      }
    });
    patch.receiveShadow = mesh.receiveShadow;
    patch.castShadow = mesh.castShadow;
    patch.computeBoundingSphere();
    return patch;
  };
  for (const [key, list] of cells) {
    const name = `${mesh.name}-patch-${key}`;
    if (!levels) {
      group.add(patchOf(mesh.geometry, list, name));
      continue;
    }
    const [i, j] = key.split(":").map(Number) as [number, number];
    const lod = new LOD();
    lod.name = name;
    lod.position.set((i + 0.5) * side, 0, (j + 0.5) * side);
    for (const [geometry, distance, level] of [[levels.near, 0, "near"], [levels.far, levels.farFrom, "far"]] as const) {
      const patch = patchOf(geometry, list, `${name}-${level}`);
      // The instances stand where they stood: the patch undoes the object's offset.
      patch.position.copy(lod.position).negate();
      lod.addLevel(patch, distance);
    }
    group.add(lod);
  }
  if (levels) mesh.geometry.dispose();
  const parent = mesh.parent;
  mesh.removeFromParent();
  parent?.add(group);
  return group;
}

export interface StoneInstance {
  x: number;
  y: number;
  z: number;
  rotation: [number, number, number];
  scale: [number, number, number];
  colour: number;
}

const stoneCapacity: Partial<Record<FlightTerrainId, number>> = { desert: 620, alpine: 520, coastal: 440 };
const stoneColours: Partial<Record<FlightTerrainId, [number, number]>> = { desert: [0x9f7651, 0x735f4b], coastal: [0x65736c, 0x4d5f58], alpine: [0x666c65, 0x4f5c54] };

/** Surface stone candidate e before seating, or null when rejected (off the world, coastal water, within 82 m of the route). */
export function stoneCandidate(e: number, terrain: FlightTerrainId): StoneInstance | null {
  const { x, z } = besideRoute(H(41 * e + 7), H(41 * e + 8) > 0.5 ? 1 : -1, 92 + 690 * H(41 * e + 9) ** 1.18, terrain);
  if (Math.abs(x) > 3145 || Math.abs(z) > 3145) return null;
  const g = terrainHeightAt(x, z, terrain);
  if ((terrain === "coastal" && g < 2.8) || distanceToRoute({ x, z }, terrain) < 82) return null;
  const s = 1.4 + H(41 * e + 10) ** 1.8 * (terrain === "desert" ? 8 : 6.2);
  const [light, dark] = stoneColours[terrain] ?? [0x666c65, 0x4f5c54];
  return {
    x,
    y: g + 0.22 * s,
    z,
    rotation: [0.28 * H(41 * e + 11), 2 * Math.PI * H(41 * e + 12), 0.22 * H(41 * e + 13)],
    scale: [s * (0.72 + 0.58 * H(41 * e + 14)), s * (0.16 + 0.2 * H(41 * e + 15)), s * (0.7 + 0.62 * H(41 * e + 16))],
    colour: H(41 * e + 17) > 0.55 ? light : dark,
  };
}

/**
 * Instanced flat stones beside the route, added as
 * "<terrain>-terrain-surface-detail" (null on `factory`) and seated so that
 * each one's highest underside point is 0.12 m below the rendered ground.
 * Throws when a stone has no usable underside.
 */
export function scatterSurfaceDetail(scene: Object3D, terrain: FlightTerrainId): InstancedMesh | null {
  const n = stoneCapacity[terrain];
  if (!n) return null;
  const material = new MeshStandardMaterial({ color: 0xffffff, roughness: 0.98, metalness: 0, envMapIntensity: 0.18 });
  const mesh = new InstancedMesh(new IcosahedronGeometry(1, 0), material, n);
  mesh.name = `${terrain}-terrain-surface-detail`;
  const placed = collectCandidates(n, 7 * n, (e) => stoneCandidate(e, terrain));
  const m = new Matrix4();
  const q = new Quaternion();
  const colour = new Color();
  placed.forEach((s, i) => {
    mesh.setMatrixAt(i, m.compose(new Vector3(s.x, s.y, s.z), q.setFromEuler(new Euler(...s.rotation)), new Vector3(...s.scale)));
    mesh.setColorAt(i, colour.setHex(s.colour));
  });
  mesh.count = placed.length;
  if (mesh.instanceColor) mesh.instanceColor.needsUpdate = true;
  mesh.receiveShadow = true;
  scene.add(mesh);
  settleInstancesOnGround(mesh, terrain);
  return mesh;
}

/** A white round sprite: alpha = round(max(0, 1 − r)^power · 255), r the texel centre's distance from the middle in half-sizes. */
export function radialSpriteTexture(size: number, power: number): DataTexture {
  const data = new Uint8Array(size * size * 4);
  const half = size / 2;
  for (let j = 0; j < size; j += 1)
    for (let i = 0; i < size; i += 1) {
      const r = Math.hypot((i + 0.5 - half) / half, (j + 0.5 - half) / half);
      const o = (j * size + i) * 4;
      data[o] = data[o + 1] = data[o + 2] = 255;
      data[o + 3] = Math.round(Math.max(0, 1 - r) ** power * 255);
    }
  const texture = new DataTexture(data, size, size, RGBAFormat, UnsignedByteType);
  texture.colorSpace = SRGBColorSpace;
  texture.needsUpdate = true;
  return texture;
}

/** Mist point k: beside the route, 34 to 88 m above the ground. */
export function mistPoint(k: number, terrain: FlightTerrainId): [number, number, number] {
  const { x, z } = besideRoute(H(61 * k + 7), H(61 * k + 8) > 0.5 ? 1 : -1, 160 + 420 * H(61 * k + 9), terrain);
  return [x, terrainHeightAt(x, z, terrain) + 34 + 54 * H(61 * k + 10), z];
}

const mistCounts: Readonly<Record<FlightTerrainId, number>> = { factory: 17, desert: 12, alpine: 26, coastal: 26 };

/**
 * The valley mist: one points object "<terrain>-valley-mist-layers" of large
 * soft sprites drawn before other transparent objects (the world's
 * `atmosphere`; the world drifts it). `textures` holds its sprite texture.
 */
export function buildValleyMist(scene: Object3D, terrain: FlightTerrainId): { mist: Points; textures: Texture[] } {
  const texture = radialSpriteTexture(128, 1.72);
  const positions: number[] = [];
  for (let k = 0; k < mistCounts[terrain]; k += 1) positions.push(...mistPoint(k, terrain));
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new Float32BufferAttribute(positions, 3));
  const material = new PointsMaterial({
    map: texture,
    color: terrain === "desert" ? 0xffc88e : terrain === "factory" ? 0xb6c1c0 : 0xd3e5e5,
    transparent: true,
    opacity: terrain === "desert" ? 0.055 : terrain === "factory" ? 0.07 : 0.09,
    alphaTest: 0.02,
    depthWrite: false,
    size: terrain === "factory" ? 180 : 240,
    sizeAttenuation: true,
  });
  const mist = new Points(geometry, material);
  mist.name = `${terrain}-valley-mist-layers`;
  mist.renderOrder = -1;
  scene.add(mist);
  return { mist, textures: [texture] };
}

export const airstripProgress = 0.995;

/**
 * The dark airstrip just before gate 1 (48 × 360 m, along the route at
 * progress 0.995) with fifteen centre-line marks 21 m apart, as the group
 * "<terrain>-route-airstrip".
 */
export function addRouteAirstrip(scene: Object3D, terrain: FlightTerrainId): Group {
  const p = routePointAt(airstripProgress, terrain);
  const a = routeHeadingAt(airstripProgress, terrain);
  const g = terrainHeightAt(p.x, p.z, terrain);
  const group = new Group();
  group.name = `${terrain}-route-airstrip`;
  const strip = new Mesh(new BoxGeometry(48, 0.85, 360), new MeshStandardMaterial({ color: 0x34393b, roughness: 0.95, metalness: 0.02 }));
  strip.name = `${terrain}-airstrip-surface`;
  strip.position.set(p.x, g + 0.65, p.z);
  strip.rotation.y = -a;
  strip.receiveShadow = true;
  group.add(strip);
  const markGeometry = new BoxGeometry(0.8, 0.08, 10);
  const markMaterial = new MeshStandardMaterial({ color: 0xe3dfcf, roughness: 0.74 });
  for (let k = -7; k <= 7; k += 1) {
    const mark = new Mesh(markGeometry, markMaterial);
    mark.name = `${terrain}-airstrip-mark-${k + 7}`;
    mark.position.set(p.x + Math.sin(a) * 21 * k, g + 0.65 + 0.48, p.z - Math.cos(a) * 21 * k);
    mark.rotation.y = -a;
    mark.receiveShadow = true;
    group.add(mark);
  }
  scene.add(group);
  return group;
}
