// Coal: stockpiles with their dust and loose chunks, the textured conveyor
// belt with its trusses and rollers, and the coal wagons of the rail yard.
// All of it is dressing; the colliders of the piles and the conveyor are laid
// by the boiler house.
import {
  BoxGeometry,
  BufferGeometry,
  CircleGeometry,
  Color,
  CylinderGeometry,
  Float32BufferAttribute,
  IcosahedronGeometry,
  InstancedMesh,
  Matrix4,
  Mesh,
  MeshStandardMaterial,
  Object3D,
  Quaternion,
  Vector3,
  type Material,
} from "three";
import { valleyHash } from "../scalar";
import { addPipeRun, addSolidBlock, type LocalPoint, type PowerStationPalette } from "./kit";

/** Points across a ring of the pile and rings from the top (s = 0) to the foot (s = 1). */
export const coalPileGrid = { rings: 35, points: 97 } as const;

/** Height factor and radial wobble of a pile at ring fraction s and angle c. */
export function coalPilePoint(s: number, c: number, radius: number, height: number, depthScale: number, seed: number): [number, number, number] {
  const wobble = 1 + (0.11 * Math.sin(3 * c + 0.031 * seed) + 0.055 * Math.sin(7 * c - 0.017 * seed) + 0.022 * Math.sin(17 * c + 13 * s + 0.11 * seed)) * (0.28 + 0.92 * s);
  const noise = 0.055 * Math.sin(4 * c + 16 * s + 0.23 * seed) + 0.024 * Math.sin(11 * c - 31 * s + 0.37 * seed);
  const slump = s > 0.48 && Math.sin(2.5 * c + seed) > 0.48 ? 0.075 * Math.sin((s - 0.48) * 2.1 * Math.PI) : 0;
  const profile = Math.max(0, 1 - s) ** 0.68;
  return [Math.cos(c) * radius * s * wobble, Math.max(0, height * profile * (0.93 + noise + slump)), Math.sin(c) * radius * depthScale * s * wobble];
}

function coalPileGeometry(radius: number, height: number, depthScale: number, seed: number): BufferGeometry {
  const { rings, points } = coalPileGrid;
  const positions: number[] = [];
  const uvs: number[] = [];
  for (let r = 0; r < rings; r += 1) {
    const s = r / (rings - 1);
    for (let j = 0; j < points; j += 1) {
      const c = (j / (points - 1)) * Math.PI * 2;
      positions.push(...coalPilePoint(s, c, radius, height, depthScale, seed));
      uvs.push(c / (2 * Math.PI), s);
    }
  }
  const indices: number[] = [];
  for (let r = 0; r + 1 < rings; r += 1)
    for (let j = 0; j + 1 < points; j += 1) {
      const a = r * points + j;
      const b = a + points;
      indices.push(a, a + 1, b, a + 1, b + 1, b);
    }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new Float32BufferAttribute(positions, 3));
  geometry.setAttribute("uv", new Float32BufferAttribute(uvs, 2));
  geometry.setIndex(indices);
  geometry.computeVertexNormals();
  return geometry;
}

const chunkMaterials = new WeakMap<PowerStationPalette, MeshStandardMaterial>();

/** The coal material in white, so that each chunk's own grey shows. */
function chunkMaterial(palette: PowerStationPalette): MeshStandardMaterial {
  let m = chunkMaterials.get(palette);
  if (!m) {
    m = palette.coal.clone();
    m.color.setHex(0xffffff);
    chunkMaterials.set(palette, m);
  }
  return m;
}

/** A coal stockpile: a dust disc, the wobbly pile and its loose chunks. Returns the pile mesh. */
export function addCoalPile(
  group: Object3D,
  palette: PowerStationPalette,
  name: string,
  x: number,
  z: number,
  radius: number,
  height: number,
  depthScale: number,
  seed: number,
  baseY = 0,
  chunkCount = 320,
): Mesh {
  const dust = new Mesh(new CircleGeometry(1.22 * radius, 48), palette.coalDust);
  dust.name = `${name}-coal-dust`;
  dust.rotation.x = -Math.PI / 2;
  dust.scale.set(1, depthScale, 1);
  dust.position.set(x, baseY + 0.12, z);
  dust.renderOrder = 1;
  dust.receiveShadow = true;
  group.add(dust);

  const pile = new Mesh(coalPileGeometry(radius, height, depthScale, seed), palette.coal);
  pile.name = `${name}-solid-coal-pile`;
  pile.position.set(x, baseY, z);
  pile.rotation.y = valleyHash(seed + 29) * Math.PI * 2;
  pile.castShadow = pile.receiveShadow = true;
  group.add(pile);

  const chunks = new InstancedMesh(new IcosahedronGeometry(1, 0), chunkMaterial(palette), chunkCount);
  chunks.name = `${name}-individual-coal-chunks`;
  chunks.castShadow = chunks.receiveShadow = true;
  const m = new Matrix4();
  const q = new Quaternion();
  const turn = new Object3D();
  const colour = new Color();
  for (let e = 0; e < chunkCount; e += 1) {
    const n = seed + 11 * e;
    const angle = valleyHash(n + 1) * Math.PI * 2;
    const rim = valleyHash(n + 8) > 0.82;
    const fraction = rim ? 0.9 + valleyHash(n + 2) * 0.34 : Math.sqrt(valleyHash(n + 2)) * 0.96;
    const lift = rim ? valleyHash(n + 10) * 0.28 : height * Math.max(0, 1 - fraction) ** 0.68;
    const size = 0.12 + valleyHash(n + 3) ** 2.15 * 0.96;
    turn.rotation.set(valleyHash(n + 4) * Math.PI, valleyHash(n + 5) * Math.PI, valleyHash(n + 6) * Math.PI);
    q.setFromEuler(turn.rotation);
    m.compose(
      new Vector3(x + Math.cos(angle) * radius * fraction, baseY + lift + 0.34 * size, z + Math.sin(angle) * radius * depthScale * fraction),
      q,
      new Vector3(size * (0.82 + valleyHash(n + 12) * 0.8), 0.72 * size, size),
    );
    chunks.setMatrixAt(e, m);
    const b = 0.075 + valleyHash(n + 7) * 0.085;
    chunks.setColorAt(e, colour.setRGB(b, 1.03 * b, 1.05 * b));
  }
  group.add(chunks);
  return pile;
}

/** A box from one local point to another, its width along `across` and its depth along `up`. */
function orientedBox(group: Object3D, material: Material, from: Vector3, to: Vector3, width: number, depth: number, across: Vector3, up: Vector3): Mesh {
  const along = to.clone().sub(from);
  const length = along.length();
  const mesh = new Mesh(new BoxGeometry(width, length, depth), material);
  mesh.quaternion.setFromRotationMatrix(new Matrix4().makeBasis(across, along.normalize(), up));
  mesh.position.copy(from).add(to).multiplyScalar(0.5);
  mesh.castShadow = mesh.receiveShadow = true;
  group.add(mesh);
  return mesh;
}

/** The unit direction of a conveyor, the level direction across it and the one up across the belt. */
export function conveyorAxes(from: LocalPoint, to: LocalPoint): { along: Vector3; across: Vector3; up: Vector3; length: number } {
  const d = new Vector3(to.x - from.x, to.y - from.y, to.z - from.z);
  const length = d.length();
  const along = d.normalize();
  const across = new Vector3(-along.z, 0, along.x).normalize();
  const up = new Vector3().crossVectors(across, along);
  return { along, across, up, length };
}

/** The inclined coal conveyor: belt, side trusses, safety rails, rollers and cross braces. */
export function addCoalConveyor(group: Object3D, palette: PowerStationPalette, from: LocalPoint, to: LocalPoint): Mesh {
  const { across, up, length } = conveyorAxes(from, to);
  const a = new Vector3(from.x, from.y, from.z);
  const b = new Vector3(to.x, to.y, to.z);
  const at = (t: number, side: number, lift: number) =>
    a
      .clone()
      .lerp(b, t)
      .addScaledVector(across, side)
      .addScaledVector(up, lift);
  const belt = orientedBox(group, palette.coal, a, b, 14.8, 3.6, across, up);
  belt.name = "factory-coal-conveyor-textured-belt";
  for (const e of [-1, 1]) {
    orientedBox(group, palette.rust, at(0, 8.2 * e, 1.2), at(1, 8.2 * e, 1.2), 0.9, 0.9, across, up);
    orientedBox(group, palette.steel, at(0, 8.2 * e, 7), at(1, 8.2 * e, 7), 0.72, 0.72, across, up);
  }
  const m = Math.max(8, Math.ceil(length / 23));
  for (let k = 0; k <= m; k += 1) {
    addPipeRun(group, palette.steel, at(k / m, -7.05, 1.95), at(k / m, 7.05, 1.95), 0.42, 10);
    if (k === m) continue;
    const [low, high] = k % 2 === 0 ? [k / m, (k + 1) / m] : [(k + 1) / m, k / m];
    for (const e of [-1, 1]) orientedBox(group, palette.rust, at(low, 8.2 * e, 1.2), at(high, 8.2 * e, 7), 0.58, 0.58, across, up);
  }
  return belt;
}

/** An abandoned coal wagon with its load (all trim). */
export function addCoalWagon(group: Object3D, palette: PowerStationPalette, name: string, x: number, z: number, seed: number): void {
  const none: never[] = [];
  const origin = { x: 0, y: 0, z: 0 };
  addSolidBlock(group, origin, 0, none, `${name}-underframe`, palette.steel, x, 1.1, z, 11.8, 1.8, 31, false);
  for (const e of [-1, 1]) {
    addSolidBlock(group, origin, 0, none, `${name}-side-${e}`, palette.rust, x + 5.4 * e, 2.6, z, 1.1, 7.8, 30, false);
    addSolidBlock(group, origin, 0, none, `${name}-end-${e}`, palette.rust, x, 2.6, z + 14.6 * e, 10.8, 7.8, 1.1, false);
  }
  for (const sx of [-1, 1])
    for (const sz of [-1, 1]) {
      const wheel = new Mesh(new CylinderGeometry(1.38, 1.38, 0.72, 18), palette.steel);
      wheel.name = `${name}-wheel`;
      wheel.rotation.z = Math.PI / 2;
      wheel.position.set(x + 5.9 * sx, 1.35, z + 9.3 * sz);
      wheel.receiveShadow = true;
      group.add(wheel);
    }
  addCoalPile(group, palette, `${name}-load`, x, z, 5.1, 3.8, 2.45, seed, 6.2, 38);
}
