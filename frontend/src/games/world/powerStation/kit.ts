// Building kit of the power station: the structure frame, the shared palette
// and the parts every hall and yard is made of (solid blocks with colliders,
// windows with real openings, pipes, struts, collider chains, weather streaks).
import {
  BoxGeometry,
  BufferGeometry,
  CylinderGeometry,
  DoubleSide,
  Group,
  InstancedMesh,
  Material,
  Matrix4,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  Object3D,
  Quaternion,
  RepeatWrapping,
  Shape,
  ShapeGeometry,
  Texture,
  Vector2,
  Vector3,
} from "three";
import { RoundedBoxGeometry } from "three/examples/jsm/geometries/RoundedBoxGeometry.js";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import type { Collider } from "../collision";
import { routeHeadingAt, routePointAt } from "../flightLine";
import { valleyHash } from "../scalar";
import { terrainHeightAt } from "../terrain";
import { applyMasonryWeathering } from "../terrainMaterial";

export interface StructureOrigin {
  x: number;
  y: number;
  z: number;
}

export interface StructureFrame {
  origin: StructureOrigin;
  heading: number;
}

export interface LocalPoint {
  x: number;
  y: number;
  z: number;
}

/** A local point (x across the route, z along it toward the start) in world coordinates. */
export function structureOffset(origin: { x: number; z: number }, heading: number, x: number, z: number): { x: number; z: number } {
  const c = Math.cos(heading);
  const s = Math.sin(heading);
  return { x: origin.x + x * c - z * s, z: origin.z + x * s + z * c };
}

/** The frame of a structure at route progress p and lateral offset d (positive to the route's right). */
export function structureFrameAt(progress: number, lateral: number): StructureFrame {
  const p = routePointAt(progress, "factory");
  const heading = routeHeadingAt(progress, "factory");
  const x = p.x + lateral * Math.cos(heading);
  const z = p.z + lateral * Math.sin(heading);
  return { origin: { x, y: terrainHeightAt(x, z, "factory"), z }, heading };
}

/** A named group placed and turned in the frame. */
export function structureGroup(name: string, frame: StructureFrame): Group {
  const group = new Group();
  group.name = name;
  group.position.set(frame.origin.x, frame.origin.y, frame.origin.z);
  group.rotation.y = -frame.heading;
  return group;
}

export interface FactoryTextureSet {
  albedo?: Texture;
  normal?: Texture;
  roughness?: Texture;
  ao?: Texture;
}

export interface FactoryMaterialSet {
  brickAlbedo?: Texture;
  brickNormal?: Texture;
  brickRoughness?: Texture;
  brickAo?: Texture;
  heroBrickAlbedo?: Texture;
  heroBrickNormal?: Texture;
  heroBrickRoughness?: Texture;
  heroBrickAo?: Texture;
  ironAlbedo?: Texture;
  ironNormal?: Texture;
  ironRoughness?: Texture;
  coalAlbedo?: Texture;
  coalNormal?: Texture;
  coalRoughness?: Texture;
  coalAo?: Texture;
  coalHeight?: Texture;
  mountainAlbedo?: Texture;
  mountainNormal?: Texture;
  mountainRoughness?: Texture;
  mountainAo?: Texture;
}

export interface PowerStationPalette {
  darkConcrete: MeshStandardMaterial;
  roof: MeshStandardMaterial;
  rust: MeshStandardMaterial;
  steel: MeshStandardMaterial;
  brick: MeshStandardMaterial;
  darkBrick: MeshStandardMaterial;
  window: MeshStandardMaterial;
  brokenGlass: MeshStandardMaterial;
  stone: MeshStandardMaterial;
  coal: MeshStandardMaterial;
  coalDust: MeshStandardMaterial;
  rustStain: MeshBasicMaterial;
  grime: MeshBasicMaterial;
  warningPaint: MeshStandardMaterial;
}

function tiled(texture: Texture | undefined): Texture | null {
  if (!texture) return null;
  texture.wrapS = RepeatWrapping;
  texture.wrapT = RepeatWrapping;
  return texture;
}

function withTile<M extends Material>(material: M, tile: number): M {
  material.userData.factoryTileSize = tile;
  return material;
}

/** The materials shared by every structure of one build. */
export function createPowerStationPalette(
  factorySet: FactoryTextureSet = {},
  materialSet: FactoryMaterialSet = {},
  canyonRock?: Texture,
): PowerStationPalette {
  const darkConcrete = withTile(
    new MeshStandardMaterial({
      color: 0x827b72,
      map: tiled(factorySet.albedo),
      normalMap: tiled(factorySet.normal),
      roughnessMap: tiled(factorySet.roughness),
      aoMap: tiled(factorySet.ao),
      aoMapIntensity: 0.58,
      emissive: 0x1c1916,
      emissiveIntensity: 0.06,
      roughness: 0.96,
      metalness: 0.01,
      envMapIntensity: 0.2,
    }),
    5.2,
  );
  darkConcrete.normalScale.set(0.18, 0.18);
  const rust = withTile(
    new MeshStandardMaterial({
      color: 0x936956,
      map: tiled(materialSet.ironAlbedo),
      normalMap: tiled(materialSet.ironNormal),
      roughnessMap: tiled(materialSet.ironRoughness),
      emissive: 0x21120e,
      emissiveIntensity: 0.05,
      metalness: 0.14,
      roughness: 0.93,
      envMapIntensity: 0.2,
    }),
    4.4,
  );
  rust.normalScale.set(0.38, 0.38);
  const roof = withTile(rust.clone(), 4.4);
  roof.color.setHex(0x9f765f);
  roof.metalness = 0.22;
  roof.roughness = 0.9;
  const brick = withTile(
    new MeshStandardMaterial({
      color: 0xd6d2ca,
      map: tiled(materialSet.heroBrickAlbedo),
      normalMap: tiled(materialSet.heroBrickNormal),
      roughnessMap: tiled(materialSet.heroBrickRoughness),
      aoMap: tiled(materialSet.heroBrickAo),
      aoMapIntensity: 1.05,
      roughness: 1,
      metalness: 0,
      envMapIntensity: 0.1,
    }),
    3.4,
  );
  brick.normalScale.set(0.32, 0.32);
  applyMasonryWeathering(brick);
  const darkBrick = withTile(
    new MeshStandardMaterial({
      color: 0xb1a8a0,
      map: tiled(materialSet.brickAlbedo),
      normalMap: tiled(materialSet.brickNormal),
      roughnessMap: tiled(materialSet.brickRoughness),
      aoMap: tiled(materialSet.brickAo),
      aoMapIntensity: 0.74,
      roughness: 1,
      metalness: 0,
      envMapIntensity: 0.08,
    }),
    3.2,
  );
  darkBrick.normalScale.set(0.28, 0.28);
  applyMasonryWeathering(darkBrick);
  const stone = withTile(
    new MeshStandardMaterial({ color: 0x77736b, map: tiled(canyonRock), bumpMap: canyonRock ?? null, bumpScale: 1.1, roughness: 1 }),
    5.4,
  );
  const coal = new MeshStandardMaterial({
    color: 0x4a4c4d,
    map: tiled(materialSet.coalAlbedo),
    normalMap: tiled(materialSet.coalNormal),
    roughnessMap: tiled(materialSet.coalRoughness),
    aoMap: tiled(materialSet.coalAo),
    aoMapIntensity: 1.18,
    bumpMap: tiled(materialSet.coalHeight),
    bumpScale: 0.16,
    roughness: 0.82,
    metalness: 0.12,
    envMapIntensity: 0.48,
  });
  coal.normalScale.set(1.12, 1.12);
  return {
    darkConcrete,
    roof,
    rust,
    steel: new MeshStandardMaterial({ color: 0x42494a, emissive: 0x111718, emissiveIntensity: 0.045, metalness: 0.34, roughness: 0.82, envMapIntensity: 0.24 }),
    brick,
    darkBrick,
    window: new MeshStandardMaterial({ color: 0x26363b, emissive: 0x111d20, emissiveIntensity: 0.22, metalness: 0.02, roughness: 0.84, envMapIntensity: 0.1 }),
    brokenGlass: new MeshStandardMaterial({
      color: 0x101719,
      transparent: true,
      opacity: 0.52,
      metalness: 0.04,
      roughness: 0.58,
      envMapIntensity: 0.1,
      side: DoubleSide,
    }),
    stone,
    coal,
    coalDust: new MeshStandardMaterial({ color: 0x16191a, roughness: 1, transparent: true, opacity: 0.82, depthWrite: false, polygonOffset: true, polygonOffsetFactor: -1 }),
    rustStain: new MeshBasicMaterial({ color: 0xa35f3e, transparent: true, opacity: 0.46, depthWrite: false, side: DoubleSide, polygonOffset: true, polygonOffsetFactor: -2 }),
    grime: new MeshBasicMaterial({ color: 0x5b5146, transparent: true, opacity: 0.22, depthWrite: false, side: DoubleSide, polygonOffset: true, polygonOffsetFactor: -2 }),
    warningPaint: new MeshStandardMaterial({ color: 0xc99b43, metalness: 0.2, roughness: 0.78, envMapIntensity: 0.28 }),
  };
}

/** Textures of the palette's sets, for the scene owner to free. */
export function paletteTextures(factorySet: FactoryTextureSet, materialSet: FactoryMaterialSet): Texture[] {
  return [...Object.values(factorySet), ...Object.values(materialSet)].filter((t): t is Texture => t instanceof Texture);
}

/** Whether a block is large enough for rounded edges. */
export function blockIsRounded(width: number, height: number, depth: number): boolean {
  return width >= 7 && height >= 7 && depth >= 4 && width * height * depth >= 5000;
}

/** Scales each face's UVs so a texture of `tile` metres repeats at true size; the face is chosen by the normal's main axis. */
export function tileBlockUvs(geometry: BufferGeometry, width: number, height: number, depth: number, tile: number): void {
  const uv = geometry.getAttribute("uv");
  const normal = geometry.getAttribute("normal");
  if (!uv || !normal) return;
  for (let i = 0; i < uv.count; i += 1) {
    const ax = Math.abs(normal.getX(i));
    const ay = Math.abs(normal.getY(i));
    const az = Math.abs(normal.getZ(i));
    const [su, sv] = ax >= ay && ax >= az ? [depth, height] : ay >= az ? [width, depth] : [width, height];
    uv.setXY(i, (uv.getX(i) * su) / tile, (uv.getY(i) * sv) / tile);
  }
  uv.needsUpdate = true;
}

/** A wall, pier, slab or beam standing on local (x, y, z); with a box collider when `collide`. */
export function addSolidBlock(
  group: Object3D,
  origin: StructureOrigin,
  heading: number,
  colliders: Collider[],
  name: string,
  material: Material,
  x: number,
  y: number,
  z: number,
  width: number,
  height: number,
  depth: number,
  collide = true,
): Mesh {
  const geometry = blockIsRounded(width, height, depth)
    ? new RoundedBoxGeometry(width, height, depth, 2, Math.min(1.15, 0.035 * width, 0.035 * height, 0.08 * depth))
    : new BoxGeometry(width, height, depth);
  const tile = Number(material.userData.factoryTileSize ?? 0);
  if (material instanceof MeshStandardMaterial && material.map && tile > 0) tileBlockUvs(geometry, width, height, depth, tile);
  const mesh = new Mesh(geometry, material);
  mesh.name = name;
  mesh.position.set(x, y + height / 2, z);
  mesh.castShadow = collide;
  mesh.receiveShadow = true;
  group.add(mesh);
  if (collide) {
    const at = structureOffset(origin, heading, x, z);
    colliders.push({ id: name, shape: "box", x: at.x, y: origin.y + y, z: at.z, halfWidth: width / 2, halfLength: depth / 2, height, heading });
  }
  return mesh;
}

/** A hall window: an intact pane with a collider, or a broken one that is a real opening with two shards. */
export function addHallWindow(
  group: Object3D,
  origin: StructureOrigin,
  heading: number,
  colliders: Collider[],
  palette: PowerStationPalette,
  name: string,
  x: number,
  y: number,
  z: number,
  height: number,
  width: number,
  broken: boolean,
): void {
  if (broken) {
    for (const [j, [fy, dz, sign]] of ([
      [0.18, -0.3, 1],
      [0.62, 0.3, -1],
    ] as const).entries()) {
      const shard = addSolidBlock(group, origin, heading, colliders, `${name}-shard-${j}`, palette.brokenGlass, x, y + fy * height, z + dz * width, 0.55, 0.24 * height, 0.2 * width, false);
      shard.rotation.set(0.08 * sign, 0, 0.14 * sign);
      shard.castShadow = false;
    }
  } else {
    addSolidBlock(group, origin, heading, colliders, name, palette.window, x, y, z, 1.2, height, width);
  }
  for (let k = -2; k <= 2; k += 1)
    addSolidBlock(group, origin, heading, colliders, `${name}-frame-v-${k}`, palette.steel, x - 0.7, y, z + k * 0.19 * width, 1.5, height, 0.75, false);
  for (let j = 1; j <= 2; j += 1)
    addSolidBlock(group, origin, heading, colliders, `${name}-frame-h-${j}`, palette.steel, x - 0.7, y + (j * height) / 3, z, 1.5, 0.9, width, false);
}

function segmentTransform(from: LocalPoint, to: LocalPoint): { mid: Vector3; quaternion: Quaternion; length: number } {
  const a = new Vector3(from.x, from.y, from.z);
  const b = new Vector3(to.x, to.y, to.z);
  const dir = b.clone().sub(a);
  const length = dir.length();
  const quaternion = new Quaternion().setFromUnitVectors(new Vector3(0, 1, 0), length > 0 ? dir.divideScalar(length) : new Vector3(0, 1, 0));
  return { mid: a.add(b).multiplyScalar(0.5), quaternion, length };
}

/** Flange fractions of a pipe of the given length. */
export function pipeFlangeFractions(length: number): number[] {
  const inner = Math.min(7, Math.floor(length / 38));
  const out = [0.015];
  for (let i = 1; i <= inner; i += 1) out.push(0.015 + (0.97 * i) / (inner + 1));
  out.push(0.985);
  return out;
}

/** A pipe between two local points; thick long pipes get flanges. Pipes carry no collider. */
export function addPipeRun(group: Object3D, material: Material, from: LocalPoint, to: LocalPoint, radius: number, radialSegments = 16): Mesh {
  const { mid, quaternion, length } = segmentTransform(from, to);
  const mesh = new Mesh(new CylinderGeometry(radius, radius, length, radialSegments, Math.max(1, Math.round(length / 24))), material);
  mesh.position.copy(mid);
  mesh.quaternion.copy(quaternion);
  mesh.castShadow = true;
  mesh.receiveShadow = true;
  group.add(mesh);
  if (radius >= 1 && length > 12) {
    const fractions = pipeFlangeFractions(length);
    const flanges = new InstancedMesh(new CylinderGeometry(1.14 * radius, 1.14 * radius, Math.max(0.32, 0.2 * radius), radialSegments), material, fractions.length);
    flanges.name = "factory-pipe-flanges-and-joints";
    const m = new Matrix4();
    fractions.forEach((f, i) => {
      m.compose(new Vector3(0, (f - 0.5) * length, 0), new Quaternion(), new Vector3(1, 1, 1));
      flanges.setMatrixAt(i, m);
    });
    flanges.castShadow = true;
    flanges.receiveShadow = true;
    mesh.add(flanges);
  }
  return mesh;
}

/** A box beam between two local points, no collider. */
export function addStrut(group: Object3D, material: Material, from: LocalPoint, to: LocalPoint, width: number, depth: number): Mesh {
  const { mid, quaternion, length } = segmentTransform(from, to);
  const mesh = new Mesh(new BoxGeometry(width, length, depth), material);
  mesh.position.copy(mid);
  mesh.quaternion.copy(quaternion);
  mesh.castShadow = true;
  mesh.receiveShadow = true;
  group.add(mesh);
  return mesh;
}

/** Sphere colliders evenly spaced along a local segment. */
export function addSphereChainColliders(origin: StructureOrigin, heading: number, colliders: Collider[], name: string, from: LocalPoint, to: LocalPoint, radius: number): void {
  const length = Math.hypot(to.x - from.x, to.y - from.y, to.z - from.z);
  const n = Math.max(2, Math.ceil(length / Math.max(6, 1.2 * radius)));
  for (let k = 0; k <= n; k += 1) {
    const t = k / n;
    const at = structureOffset(origin, heading, from.x + (to.x - from.x) * t, from.z + (to.z - from.z) * t);
    colliders.push({ id: `${name}-${k}`, shape: "sphere", x: at.x, y: origin.y + from.y + (to.y - from.y) * t, z: at.z, radius });
  }
}

/** The drip outline of a streak of width w, height v and seed n. */
export function dripOutline(w: number, v: number, n: number): [number, number][] {
  const r = 0.18 + valleyHash(n + 3) * 0.24;
  const s = (valleyHash(n + 7) - 0.5) * 0.34 * w;
  return [
    [-w / 2, v / 2],
    [w / 2, v / 2],
    [w * (0.34 + valleyHash(n + 11) * 0.12), 0.08 * v],
    [s + w * r, -v / 2],
    [s - 0.34 * w * r, -v * (0.39 + valleyHash(n + 13) * 0.1)],
    [-w * (0.26 + valleyHash(n + 17) * 0.16), 0.04 * v],
  ];
}

function dripGeometry(w: number, v: number, n: number, position: Vector3, turn: number): BufferGeometry {
  const shape = new Shape(dripOutline(w, v, n).map(([x, y]) => new Vector2(x, y)));
  const geometry = new ShapeGeometry(shape);
  geometry.applyMatrix4(new Matrix4().compose(position, new Quaternion().setFromAxisAngle(new Vector3(0, 1, 0), turn), new Vector3(1, 1, 1)));
  return geometry;
}

/** Rust and grime drips on the outside of a W × H × L building, merged into two meshes. */
export function addWeatherStreaks(group: Object3D, palette: PowerStationPalette, name: string, W: number, H: number, L: number, seed: number): { rust: Mesh; grime: Mesh } {
  const rust: BufferGeometry[] = [];
  const grime: BufferGeometry[] = [];
  for (const e of [-1, 1]) {
    for (let t = 0; t < 12; t += 1) {
      const n = seed + 101 * e + 19 * t;
      const w = 2.8 + valleyHash(n) * 6.8;
      const v = 10 + valleyHash(n + 1) * Math.min(34, 0.32 * H);
      const z = (valleyHash(n + 2) - 0.5) * 0.86 * L;
      const y = 9 + valleyHash(n + 4) * Math.max(12, H - v - 14);
      (t % 3 === 0 ? grime : rust).push(dripGeometry(w, v, n, new Vector3(e * (W / 2 + 1.18), y, z), (e * Math.PI) / 2));
    }
    for (let t = 0; t < 9; t += 1) {
      const n = seed + 211 * e + 23 * t;
      const w = 3.4 + valleyHash(n) * 7.6;
      const v = 8 + valleyHash(n + 1) * Math.min(30, 0.28 * H);
      const x = (valleyHash(n + 2) - 0.5) * 0.82 * W;
      const y = 8 + valleyHash(n + 4) * Math.max(12, H - v - 12);
      (t % 4 === 0 ? grime : rust).push(dripGeometry(w, v, n, new Vector3(x, y, e * (L / 2 + 1.18)), e > 0 ? 0 : Math.PI));
    }
  }
  const make = (parts: BufferGeometry[], material: Material, meshName: string): Mesh => {
    const merged = mergeGeometries(parts) ?? new BufferGeometry();
    for (const p of parts) p.dispose();
    const mesh = new Mesh(merged, material);
    mesh.name = meshName;
    mesh.renderOrder = 2;
    mesh.castShadow = false;
    mesh.receiveShadow = true;
    group.add(mesh);
    return mesh;
  };
  return { rust: make(rust, palette.rustStain, `${name}-rust-streaks`), grime: make(grime, palette.grime, `${name}-grime-patches`) };
}
