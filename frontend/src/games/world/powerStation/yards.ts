// Structures beside the power-station route: the boiler house with its coal
// yard and conveyor, the rail yard, the peripheral halls with gable roofs,
// the smokestack colliders, the tank farm, the substation and the pipe
// gallery. "Solid" parts carry colliders; dressing and trim do not.
import {
  ConeGeometry,
  CylinderGeometry,
  DodecahedronGeometry,
  DoubleSide,
  Group,
  InstancedMesh,
  Matrix4,
  Mesh,
  Object3D,
  Quaternion,
  SphereGeometry,
  TorusGeometry,
  Vector3,
  Euler,
  type Material,
  type MeshStandardMaterial,
} from "three";
import { RoundedBoxGeometry } from "three/examples/jsm/geometries/RoundedBoxGeometry.js";
import type { Collider } from "../collision";
import { valleyHash } from "../scalar";
import { addCoalConveyor, addCoalPile, addCoalWagon } from "./coal";
import {
  addHallWindow,
  addPipeRun,
  addSolidBlock,
  addSphereChainColliders,
  addStrut,
  addWeatherStreaks,
  structureFrameAt,
  structureGroup,
  structureOffset,
  tileBlockUvs,
  type PowerStationPalette,
  type StructureOrigin,
} from "./kit";

const noColliders: Collider[] = [];

const doubleSidedCopies = new WeakMap<Material, Material>();
/** A two-sided copy of a palette material (open shells seen from inside), made once per material. */
function doubleSided<M extends Material>(material: M): M {
  let copy = doubleSidedCopies.get(material) as M | undefined;
  if (!copy) {
    copy = material.clone() as M;
    copy.side = DoubleSide;
    doubleSidedCopies.set(material, copy);
  }
  return copy;
}

function addCylinder(group: Object3D, material: Material, name: string, top: number, bottom: number, height: number, x: number, y: number, z: number, segments = 16): Mesh {
  const mesh = new Mesh(new CylinderGeometry(top, bottom, height, segments), material);
  mesh.name = name;
  mesh.position.set(x, y, z);
  mesh.castShadow = mesh.receiveShadow = true;
  group.add(mesh);
  return mesh;
}

/** The stockpiles of the coal yard, in the boiler house's frame. */
export const coalStockpiles = [
  { id: "main", x: -310, z: -148, radius: 48, height: 25, depthScale: 0.8, seed: 611 },
  { id: "secondary", x: -266, z: -124, radius: 34, height: 17, depthScale: 0.92, seed: 733 },
  { id: "weathered", x: -323, z: -91, radius: 29, height: 13, depthScale: 1.08, seed: 857 },
] as const;

export const coalConveyorEnds = { from: { x: -292, y: 20, z: -134 }, to: { x: -65, y: 93, z: 30 } } as const;

/** The boiler house: two wings and an upper core over a passage, its ends, platforms, pipes, the conveyor and the coal yard. */
export function buildBoilerHouse(scene: Object3D, colliders: Collider[], palette: PowerStationPalette, p = 0.128, d = 210): Group {
  const name = "factory-monumental-boiler-house";
  const frame = structureFrameAt(p, d);
  const { origin, heading } = frame;
  const group = structureGroup(name, frame);
  const trim = (id: string, m: Material, x: number, y: number, z: number, w: number, h: number, dd: number) =>
    addSolidBlock(group, origin, heading, colliders, `${name}-${id}`, m, x, y, z, w, h, dd, false);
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
    const z = e * 95.2;
    for (const sx of [-1, 1]) trim(`portal-post-${e}-${sx}`, palette.rust, sx * 23.4, 0, z, 2.8, 76, 2.4);
    addSolidBlock(group, origin, heading, colliders, `${name}-portal-top-${e}`, palette.rust, 0, 72.5, z, 49.6, 3.5, 2.4);
    for (const x of [-48, -33, 33, 48])
      for (let i = 0; i < 3; i += 1) {
        const y = 19 + 40 * i;
        trim(`end-window-${e}-${x}-${i}`, i === 0 ? palette.brokenGlass : palette.window, x, y, z, 11, 22, 1.1);
        for (const m of [-1, 0, 1]) trim(`end-mullion-${e}-${x}-${i}-${m}`, palette.steel, x + m * 3.6, y, z + e * 0.4, 0.5, 22, 0.5);
      }
    for (const x of [-14, 0, 14]) trim(`upper-end-window-${e}-${x}`, palette.window, x, 103, z, 10, 28, 1.1);
    for (const x of [-58, -22, 22, 58]) trim(`end-pier-${e}-${x}`, palette.darkBrick, x, 0, z, 2.6, 158, 1.4);
  }
  for (let k = 1; k <= 4; k += 1) {
    trim(`platform-${k}`, palette.steel, -63, 31 * k, 0, 7, 1.8, 170);
    for (let j = -2; j <= 2; j += 1) addStrut(group, palette.rust, { x: -60, y: 31 * k - 18, z: 34 * j }, { x: -66, y: 31 * k, z: 34 * j + 14 }, 0.8, 0.8);
  }
  const { from, to } = coalConveyorEnds;
  addCoalConveyor(group, palette, from, to);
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
  addCoalYard(group, origin, heading, colliders, palette);
  addWeatherStreaks(group, palette, name, 116, 158, 188, 945);
  scene.add(group);
  return group;
}

/** Stockpiles with their colliders, retaining walls, the feed hopper and the yard lamps. */
function addCoalYard(group: Group, origin: StructureOrigin, heading: number, colliders: Collider[], palette: PowerStationPalette): void {
  for (const pile of coalStockpiles) {
    addCoalPile(group, palette, `factory-coal-stockpile-${pile.id}`, pile.x, pile.z, pile.radius, pile.height, pile.depthScale, pile.seed, 0, Math.round(8 * pile.radius));
    const at = structureOffset(origin, heading, pile.x, pile.z);
    colliders.push({
      id: `factory-coal-stockpile-${pile.id}-collider`,
      shape: "sphere",
      x: at.x,
      y: origin.y + 0.34 * pile.height,
      z: at.z,
      radius: Math.min(0.62 * pile.radius, 1.15 * pile.height),
    });
  }
  for (const x of [-362, -238]) addSolidBlock(group, origin, heading, colliders, `factory-coal-yard-retaining-wall-${x}`, palette.darkConcrete, x, 0, -122, 3.2, 8.5, 134, false);
  const hopper = new Mesh(new ConeGeometry(17, 24, 4, 1, true), doubleSided(palette.rust));
  hopper.name = "factory-coal-feed-hopper";
  hopper.rotation.set(Math.PI, Math.PI / 4, 0);
  hopper.position.set(-292, 27, -134);
  hopper.castShadow = hopper.receiveShadow = true;
  group.add(hopper);
  for (const sx of [-1, 1])
    for (const sz of [-1, 1]) addStrut(group, palette.steel, { x: -292 + 12 * sx, y: 0.5, z: -134 + 12 * sz }, { x: -292 + 8 * sx, y: 19, z: -134 + 8 * sz }, 1.1, 1.1);
  for (let t = 0; t < 4; t += 1) {
    const lamp = new Group();
    lamp.name = `factory-coal-yard-lamp-${t}`;
    lamp.position.set(-360 + 42 * t, 0, -52);
    addCylinder(lamp, palette.steel, `${lamp.name}-pole`, 0.34, 0.34, 19, 0, 9.5, 0, 8);
    const head = new Mesh(new RoundedBoxGeometry(2.4, 0.7, 1.1, 2, 0.2), palette.warningPaint);
    head.name = `${lamp.name}-head`;
    head.position.set(0.8, 19.2, 0);
    head.castShadow = head.receiveShadow = true;
    lamp.add(head);
    group.add(lamp);
  }
}

/** The abandoned rail yard: two tracks, ballast and coal spill, two coal wagons. No colliders. */
export function buildRailYard(scene: Object3D, palette: PowerStationPalette, p = 0.045, d = 0): Group {
  const name = "factory-abandoned-rail-yard";
  const frame = structureFrameAt(p, d);
  const group = structureGroup(name, frame);
  group.position.y += 0.15;
  const { origin, heading } = frame;
  const tracks = [-54, 48];
  for (const tx of tracks) {
    for (const e of [-1, 1]) addSolidBlock(group, origin, heading, noColliders, `${name}-rail-${tx}-${e}`, palette.steel, tx + 3.2 * e, 0, 0, 0.72, 0.36, 410, false);
    for (let j = -19; j <= 19; j += 1)
      addSolidBlock(group, origin, heading, noColliders, `${name}-sleeper-${tx}-${j}`, ((j % 4) + 4) % 4 === 0 ? palette.rust : palette.darkConcrete, tx, -0.08, 10.2 * j, 9.5, 0.24, 1.15, false);
  }
  const ballast = new InstancedMesh(new DodecahedronGeometry(0.48), palette.darkConcrete, 180);
  ballast.name = "factory-rail-yard-ballast-and-coal-spill";
  ballast.receiveShadow = true;
  const m = new Matrix4();
  const euler = new Euler();
  for (let e = 0; e < 180; e += 1) {
    const q = 0.32 + valleyHash(17 * e + 5) * 0.72;
    const track = tracks[e % 2]!;
    euler.set(valleyHash(17 * e + 11) * Math.PI, valleyHash(17 * e + 12) * Math.PI, valleyHash(17 * e + 13) * Math.PI);
    m.compose(
      new Vector3(track + (valleyHash(17 * e + 9) - 0.5) * 15, 0.24 * q, (valleyHash(17 * e + 10) - 0.5) * 385.4),
      new Quaternion().setFromEuler(euler),
      new Vector3(1.35 * q, 0.64 * q, q),
    );
    ballast.setMatrixAt(e, m);
  }
  group.add(ballast);
  addCoalWagon(group, palette, "factory-coal-wagon-a", -54, -128, 941);
  addCoalWagon(group, palette, "factory-coal-wagon-b", 48, 142, 1187);
  scene.add(group);
  return group;
}

export const peripheralHalls = [
  { n: 0, p: 0.64, d: 302, width: 176, height: 78, length: 286, material: "brick" },
  { n: 1, p: 0.78, d: -298, width: 192, height: 84, length: 250, material: "darkBrick" },
] as const;

/** Rise of a gable roof over a hall of the given width. */
export const gableRise = (width: number) => Math.max(5, Math.min(15, 0.09 * width));

/** A peripheral hall: the solid block, its piers, windows, cornices, downpipes, roof vents and gable roof. */
export function buildPeripheralHall(scene: Object3D, colliders: Collider[], palette: PowerStationPalette, n: 0 | 1): Group {
  const spec = peripheralHalls[n];
  const { width: W, height: H, length: L } = spec;
  const name = `factory-peripheral-hall-${n}`;
  const frame = structureFrameAt(spec.p, spec.d);
  const { origin, heading } = frame;
  const group = structureGroup(name, frame);
  const trim = (id: string, m: Material, x: number, y: number, z: number, w: number, h: number, dd: number) =>
    addSolidBlock(group, origin, heading, colliders, `${name}-${id}`, m, x, y, z, w, h, dd, false);
  addSolidBlock(group, origin, heading, colliders, `factory-peripheral-hall-solid-${n}`, palette[spec.material], 0, 0, 0, W, H, L);
  for (let k = -3; k <= 3; k += 1)
    for (const e of [-1, 1]) {
      const z = (k * L) / 7;
      trim(`pier-${e}-${k}`, palette.darkBrick, e * (W / 2 + 1.1), 0, z, 2.2, 0.88 * H, 3);
      trim(`window-${e}-${k}`, palette.window, e * (W / 2 + 0.35), 0.32 * H, z + L / 14, 0.7, 0.28 * H, Math.max(10, L / 11));
    }
  for (let k = 1; k <= 3; k += 1) trim(`cornice-${k}`, palette.darkConcrete, 0, (k * H) / 4, -L / 2 - 0.8, W + 2.4, 1.1, 1.5);
  for (const sx of [-1, 1])
    for (const sz of [-1, 1])
      addPipeRun(group, sz > 0 ? palette.rust : palette.steel, { x: sx * (W / 2 + 1.5), y: 1.2, z: sz * 0.38 * L }, { x: sx * (W / 2 + 1.5), y: H - 5, z: sz * 0.38 * L }, 0.46, 10);
  for (let k = -2; k <= 2; k += 1) {
    const x = 0.13 * k * W;
    const z = 0.11 * k * L;
    addCylinder(group, k % 2 === 0 ? palette.rust : palette.steel, `${name}-roof-vent-${k}`, 2.1, 2.5, 5.8, x, H + 10, z);
    addCylinder(group, palette.roof, `${name}-roof-vent-cap-${k}`, 3.2, 2.4, 1.4, x, H + 13.5, z);
  }
  addGableRoof(group, palette, W, H, L);
  addWeatherStreaks(group, palette, name, W, H, L, 6200 + 317 * n);
  scene.add(group);
  return group;
}

/** Two pitched slabs with corrugation ribs and a continuous ridge cap; no collider. */
export function addGableRoof(group: Object3D, palette: PowerStationPalette, W: number, H: number, L: number): void {
  const a = gableRise(W);
  const slope = Math.hypot(W / 2, a);
  const pitch = Math.atan2(a, W / 2);
  const ribsPerSlope = Math.max(12, Math.round(L / 5.4));
  const ribs = new InstancedMesh(new RoundedBoxGeometry(slope + 1.8, 0.28, 0.34, 1, 0.1), palette.roof, 2 * ribsPerSlope);
  ribs.name = "factory-corrugated-roof-ribs";
  ribs.castShadow = ribs.receiveShadow = true;
  const m = new Matrix4();
  for (const [side, e] of [-1, 1].entries()) {
    const tilt = -e * pitch;
    const geometry = new RoundedBoxGeometry(slope + 1.5, 1.15, L + 3, 2, 0.4);
    tileBlockUvs(geometry, slope + 1.5, 1.15, L + 3, Number(palette.roof.userData.factoryTileSize ?? 4.4));
    const slab = new Mesh(geometry, palette.roof);
    slab.name = `factory-peripheral-roof-slab-${e}`;
    slab.position.set((e * W) / 4, H + a / 2, 0);
    slab.rotation.z = tilt;
    slab.castShadow = slab.receiveShadow = true;
    group.add(slab);
    const q = new Quaternion().setFromAxisAngle(new Vector3(0, 0, 1), tilt);
    const normal = new Vector3(0, 1, 0).applyQuaternion(q);
    for (let i = 0; i < ribsPerSlope; i += 1) {
      const z = -L / 2 + 2 + ((L - 4) * i) / (ribsPerSlope - 1);
      const at = new Vector3((e * W) / 4, H + a / 2, z).addScaledVector(normal, 0.65);
      ribs.setMatrixAt(side * ribsPerSlope + i, m.compose(at, q, new Vector3(1, 1, 1)));
    }
  }
  group.add(ribs);
  const ridge = new Mesh(new RoundedBoxGeometry(2.1, 1.4, L + 2, 2, 0.3), palette.roof);
  ridge.name = "factory-attached-continuous-ridge-cap";
  ridge.position.set(0, H + a + 0.25, 0);
  ridge.castShadow = ridge.receiveShadow = true;
  group.add(ridge);
}

/** The origin and heading of the smokestack row: left of the route at p = 0.141. */
export const smokestackFrame = () => structureFrameAt(0.141, -82);

/** The three smokestack colliders across the route's left side. */
export function addSmokestackColliders(colliders: Collider[]): void {
  const { origin, heading } = smokestackFrame();
  [-28, 0, 28].forEach((dx, k) => {
    const at = structureOffset(origin, heading, dx, 0);
    colliders.push({ id: `factory-free-ccby-smokestack-${k}`, shape: "cylinder", x: at.x, y: origin.y + 70, z: at.z, radius: 6.4, height: 168 });
  });
}

/**
 * Brick foundations under the three smokestacks, from the ground up to where
 * the stacks begin (70 m): the stacks stand on them instead of hanging in
 * the air. Each has its own cylinder collider.
 */
export function buildSmokestackFoundations(scene: Object3D, colliders: Collider[], palette: PowerStationPalette): Group {
  const frame = smokestackFrame();
  const { origin, heading } = frame;
  const group = structureGroup("factory-smokestack-foundations", frame);
  [-28, 0, 28].forEach((dx, k) => {
    const id = `factory-free-ccby-smokestack-${k}-foundation`;
    addCylinder(group, palette.darkBrick, id, 6.35, 7, 70, dx, 35, 0, 32);
    addCylinder(group, palette.darkConcrete, `${id}-footing`, 8.2, 8.6, 2.4, dx, 1.2, 0, 32);
    addCylinder(group, palette.darkConcrete, `${id}-cap`, 6.8, 6.8, 1.2, dx, 69.4, 0, 32);
    const at = structureOffset(origin, heading, dx, 0);
    colliders.push({ id, shape: "cylinder", x: at.x, y: origin.y, z: at.z, radius: 7, height: 70 });
  });
  scene.add(group);
  return group;
}

export const tankSites = [
  [-48, -42],
  [6, -48],
  [58, -30],
  [-35, 28],
  [24, 34],
] as const;

/** Radius and height of tank i. */
export const tankSize = (i: number) => ({ radius: 18 + 3 * (i % 3), height: 42 + 13 * (i % 2) });

/** The oil treatment yard's five tanks with their colliders, domes, hoops, ladders, rails, weathering and linking pipes. */
export function buildTankFarm(scene: Object3D, colliders: Collider[], palette: PowerStationPalette, p = 0.6, d = 354): Group {
  const name = "factory-oil-treatment-yard";
  const frame = structureFrameAt(p, d);
  const group = structureGroup(name, frame);
  tankSites.forEach(([x, z], i) => {
    const { radius, height } = tankSize(i);
    const tank = `${name}-tank-${i}`;
    const body = addCylinder(group, i % 2 === 1 ? palette.darkConcrete : palette.roof, tank, radius, radius, height, x, height / 2, z, 40);
    body.name = tank;
    const at = structureOffset(frame.origin, frame.heading, x, z);
    colliders.push({ id: tank, shape: "cylinder", x: at.x, y: frame.origin.y, z: at.z, radius, height: height + 0.32 * radius });
    addTankDressing(group, palette, tank, x, z, radius, height, 4100 + 149 * i);
  });
  for (let i = 0; i + 1 < tankSites.length; i += 1) {
    const [ax, az] = tankSites[i]!;
    const [bx, bz] = tankSites[i + 1]!;
    const dir = new Vector3(bx - ax, 0, bz - az).normalize();
    const y = 16 + 2 * i;
    const ra = tankSize(i).radius;
    const rb = tankSize(i + 1).radius;
    addPipeRun(group, palette.rust, { x: ax + dir.x * ra, y, z: az + dir.z * ra }, { x: bx - dir.x * rb, y, z: bz - dir.z * rb }, 1.25);
  }
  scene.add(group);
  return group;
}

function addTankDressing(group: Object3D, palette: PowerStationPalette, tank: string, x: number, z: number, radius: number, height: number, seed: number): void {
  const dome = new Mesh(new SphereGeometry(radius, 40, 10, 0, Math.PI * 2, 0, Math.PI / 2), palette.roof);
  dome.name = `${tank}-dome`;
  dome.scale.y = 0.32;
  dome.position.set(x, height, z);
  dome.castShadow = dome.receiveShadow = true;
  group.add(dome);
  for (let y = 12; y < height; y += 14) {
    const hoop = new Mesh(new TorusGeometry(radius + 0.12, 0.32, 6, 48), palette.rust);
    hoop.name = `${tank}-hoop`;
    hoop.rotation.x = Math.PI / 2;
    hoop.position.set(x, y, z);
    hoop.receiveShadow = true;
    group.add(hoop);
  }
  for (let j = 0; j < 10; j += 1) {
    const a = (j / 10) * Math.PI * 2 + 0.2;
    addCylinder(group, palette.steel, `${tank}-riser-${j}`, 0.22, 0.22, height - 2, x + Math.cos(a) * (radius + 0.7), (height - 2) / 2, z + Math.sin(a) * (radius + 0.7), 6).castShadow = false;
  }
  const railRadius = radius + 1.15;
  const rail = new Mesh(new TorusGeometry(railRadius, 0.1, 4, 64), palette.steel);
  rail.name = `${tank}-roof-safety-rail`;
  rail.rotation.x = Math.PI / 2;
  rail.position.set(x, height + 1.15, z);
  group.add(rail);
  for (let j = 0; j < 14; j += 1) {
    const a = (j / 14) * Math.PI * 2;
    addCylinder(group, palette.steel, `${rail.name}-post-${j}`, 0.08, 0.08, 1.15, x + Math.cos(a) * railRadius, height + 0.575, z + Math.sin(a) * railRadius, 4).castShadow = false;
  }
  const manholeAt = 0.4 * radius;
  addCylinder(group, palette.rust, `${tank}-roof-manhole`, 1.1, 1.1, 0.7, x + manholeAt, height + 0.32 * Math.sqrt(radius * radius - manholeAt * manholeAt), z, 12);
  const lx = x + radius + 0.9;
  for (const e of [-1, 1]) addSolidBlock(group, { x: 0, y: 0, z: 0 }, 0, noColliders, `${tank}-ladder-rail-${e}`, palette.steel, lx, 0, z + 0.45 * e, 0.16, height + 1.2, 0.16, false);
  for (let y = 4.4; y < height; y += 4.4) addSolidBlock(group, { x: 0, y: 0, z: 0 }, 0, noColliders, `${tank}-ladder-rung`, palette.steel, lx, y, z, 0.14, 0.14, 0.9, false);
  for (let u = 0; u < 7; u += 1) {
    const n = seed + 37 * u;
    const f = 0.08 + valleyHash(n + 1) * 0.72;
    const top = Math.min(0.96, f + 0.08 + valleyHash(n + 2) * 0.18);
    const shell = new Mesh(
      new CylinderGeometry(radius + 0.1, radius + 0.1, (top - f) * height, 16, 1, true, valleyHash(n + 3) * Math.PI * 2, 0.12 + valleyHash(n + 4) * 0.34),
      u % 4 === 0 ? palette.grime : palette.rustStain,
    );
    shell.name = `${tank}-weathering-${u}`;
    shell.position.set(x, ((f + top) / 2) * height, z);
    shell.renderOrder = 2;
    shell.castShadow = false;
    shell.receiveShadow = true;
    group.add(shell);
  }
}

export const transformerSites = [
  [-43, -61],
  [36, -64],
  [-39, 43],
  [39, 48],
] as const;

/** The substation: slab, transformers with fins and bushings, the gantry frames and their wires. */
export function buildSubstation(scene: Object3D, colliders: Collider[], palette: PowerStationPalette, p = 0.64, d = 354): Group {
  const frame = structureFrameAt(p, d);
  const { origin, heading } = frame;
  const group = structureGroup("factory-high-voltage-substation", frame);
  addSolidBlock(group, origin, heading, colliders, "factory-substation-slab", palette.darkConcrete, 0, 0, 0, 154, 1.2, 218, false);
  transformerSites.forEach(([x, z], i) => {
    const h = 26 + 4 * (i % 2);
    const id = `factory-transformer-${i}`;
    addSolidBlock(group, origin, heading, colliders, id, i % 2 === 1 ? palette.roof : palette.darkConcrete, x, 1, z, 28, h, 38);
    for (const e of [-1, 1])
      for (let j = -4; j <= 4; j += 1) addSolidBlock(group, origin, heading, colliders, `${id}-fin-${e}-${j}`, palette.rust, x + 15.2 * e, 1 + 0.12 * h, z + 3.6 * j, 1.1, 0.68 * h, 1.35, false);
    for (const bx of [-8, 0, 8]) addCylinder(group, palette.stone, `${id}-bushing-${bx}`, 0.48, 0.65, 8.5, x + bx, 1 + h + 4.25, z, 10);
  });
  for (let k = -2; k <= 2; k += 1) {
    for (const e of [-1, 1]) addSolidBlock(group, origin, heading, colliders, `factory-substation-gantry-column-${k}-${e}`, palette.steel, e * 68, 0, 45 * k, 2.4, 48, 2.4);
    addSolidBlock(group, origin, heading, colliders, `factory-substation-gantry-beam-${k}`, palette.steel, 0, 43, 45 * k, 138, 3, 3);
  }
  for (let k = -2; k < 2; k += 1) {
    const mid = 45 * k + 22.5;
    for (let j = -2; j <= 2; j += 1) addPipeRun(group, palette.steel, { x: 24 * j, y: 46, z: mid - 19 }, { x: 24 * j, y: 46, z: mid + 19 }, 0.18, 5).castShadow = false;
  }
  scene.add(group);
  return group;
}

export const galleryPipes = [
  [-15, 36, 2.8, "rust"],
  [-7, 41, 2, "steel"],
  [3, 37, 3.4, "rust"],
  [14, 43, 2.35, "steel"],
] as const;

/** The elevated pipe gallery: nine rack frames and four pipes with box colliders, flanges and hand wheels. */
export function buildPipeGallery(scene: Object3D, colliders: Collider[], palette: PowerStationPalette, p = 0.62, d = 220): Group {
  const name = "factory-elevated-pipe-gallery";
  const frame = structureFrameAt(p, d);
  const { origin, heading } = frame;
  const group = structureGroup(name, frame);
  for (let k = -4; k <= 4; k += 1) {
    for (const e of [-1, 1]) addSolidBlock(group, origin, heading, colliders, `factory-pipe-gallery-post-${k}-${e}`, palette.steel, e * 23, 0, 29 * k, 2.3, 52, 2.3);
    addSolidBlock(group, origin, heading, colliders, `factory-pipe-gallery-beam-${k}`, palette.steel, 0, 46, 29 * k, 48, 3, 3);
  }
  galleryPipes.forEach(([x, y, radius, material], k) => {
    const trimMaterial: MeshStandardMaterial = k % 2 === 0 ? palette.rust : palette.warningPaint;
    const pipe = addPipeRun(group, palette[material], { x, y, z: -123 }, { x, y, z: 123 }, radius);
    pipe.name = `${name}-pipe-${k}`;
    for (const child of pipe.children) if (child.name === "factory-pipe-flanges-and-joints") (child as Mesh).material = trimMaterial;
    for (const z of [-52, 68]) {
      addCylinder(group, palette.steel, `${name}-valve-stem-${k}-${z}`, 0.22, 0.22, 1.6, x, y + radius + 0.8, z, 6);
      const wheel = new Mesh(new TorusGeometry(1.05, 0.14, 6, 20), trimMaterial);
      wheel.name = `${name}-hand-wheel-${k}-${z}`;
      wheel.rotation.x = Math.PI / 2;
      wheel.position.set(x, y + radius + 1.6, z);
      wheel.castShadow = wheel.receiveShadow = true;
      group.add(wheel);
    }
    const at = structureOffset(origin, heading, x, 0);
    colliders.push({ id: `factory-pipe-gallery-pipe-${k}`, shape: "box", x: at.x, y: origin.y + y - radius, z: at.z, halfWidth: radius, halfLength: 123, height: 2 * radius, heading });
  });
  scene.add(group);
  return group;
}
