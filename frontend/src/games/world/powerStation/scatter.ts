// Ground dressing spread along the power-station route: rubble, corroded
// sheet metal, soot stains and puddles (the yard decay), and expansion joints,
// drain grates, drums, pallets and cable reels (the ground infrastructure).
// Every choice comes from `valleyHash`, so the valley looks the same on every
// run; everything is instanced and has no collider.
import {
  BoxGeometry,
  BufferGeometry,
  Color,
  CylinderGeometry,
  DodecahedronGeometry,
  Euler,
  Group,
  InstancedMesh,
  Matrix4,
  Mesh,
  MeshBasicMaterial,
  MeshPhysicalMaterial,
  MeshStandardMaterial,
  PlaneGeometry,
  Quaternion,
  Shape,
  ShapeGeometry,
  Vector2,
  Vector3,
  type Material,
  type Object3D,
} from "three";
import { RoundedBoxGeometry } from "three/examples/jsm/geometries/RoundedBoxGeometry.js";
import { routeHeadingAt, routePointAt } from "../flightLine";
import { valleyHash } from "../scalar";
import { settleInstancesOnGround } from "../sceneryGround";
import { terrainHeightAt } from "../terrain";
import type { PowerStationPalette } from "./kit";

export interface ScatterSite {
  x: number;
  y: number;
  z: number;
  /** Route heading at the site's progress. */
  heading: number;
}

/**
 * The e-th candidate site: a route progress, a side and a distance from the
 * route point, all from `valleyHash`; null beyond `limit` metres from the
 * world centre. `stride` is 31 for the yard decay and 43 for the ground infrastructure.
 */
export function scatterSite(e: number, seed: number, min: number, range: number, stride = 31, limit = 1480): ScatterSite | null {
  const p = valleyHash(seed + stride * e + 1);
  const side = valleyHash(seed + stride * e + 2) > 0.5 ? 1 : -1;
  const distance = min + valleyHash(seed + stride * e + 3) * range;
  const at = routePointAt(p, "factory");
  const heading = routeHeadingAt(p, "factory");
  const x = at.x + side * distance * Math.cos(heading);
  const z = at.z + side * distance * Math.sin(heading);
  if (Math.hypot(x, z) > limit) return null;
  return { x, y: terrainHeightAt(x, z, "factory"), z, heading };
}

const m4 = new Matrix4();
const euler = new Euler();
const quat = new Quaternion();

function setInstance(mesh: InstancedMesh, i: number, position: Vector3, rotation: [number, number, number], scale: Vector3): void {
  euler.set(rotation[0], rotation[1], rotation[2]);
  mesh.setMatrixAt(i, m4.compose(position, quat.setFromEuler(euler), scale));
}

/** Fills up to `capacity` instances from `tries` candidate sites; returns the number placed. */
function fill(mesh: InstancedMesh, capacity: number, tries: number, site: (e: number) => ScatterSite | null, place: (i: number, e: number, s: ScatterSite) => void): number {
  let count = 0;
  for (let e = 0; e < tries && count < capacity; e += 1) {
    const s = site(e);
    if (!s) continue;
    place(count, e, s);
    count += 1;
  }
  mesh.count = count;
  mesh.instanceMatrix.needsUpdate = true;
  if (mesh.instanceColor) mesh.instanceColor.needsUpdate = true;
  mesh.computeBoundingBox();
  mesh.computeBoundingSphere();
  return count;
}

/** A flat blob outline of 56 points (radius about 0.82) with the given seed, laid on the ground. */
export function blobGeometry(seed: number): BufferGeometry {
  const points: Vector2[] = [];
  for (let k = 0; k < 56; k += 1) {
    const a = (k / 56) * Math.PI * 2;
    const r = 0.82 + 0.11 * Math.sin(3 * a + 0.13 * seed) + 0.06 * Math.sin(7 * a - 0.07 * seed) + 0.025 * Math.sin(13 * a + seed);
    points.push(new Vector2(Math.cos(a) * r, Math.sin(a) * r));
  }
  const geometry = new ShapeGeometry(new Shape(points));
  geometry.rotateX(-Math.PI / 2);
  return geometry;
}

interface BlobLayer {
  name: string;
  count: number;
  seed: number;
  material: Material;
  lift: number;
  base: number;
  spread: number;
  min: number;
  range: number;
}

function addBlobs(group: Object3D, layer: BlobLayer): InstancedMesh {
  const mesh = new InstancedMesh(blobGeometry(layer.seed), layer.material, layer.count);
  mesh.name = layer.name;
  mesh.receiveShadow = true;
  mesh.castShadow = false;
  mesh.renderOrder = 1;
  const { seed } = layer;
  fill(mesh, layer.count, 2 * layer.count, (n) => scatterSite(n, seed, layer.min, layer.range), (i, n, s) => {
    const size = layer.base + valleyHash(seed + 19 * n + 4) * layer.spread;
    setInstance(mesh, i, new Vector3(s.x, s.y + layer.lift, s.z), [0, valleyHash(seed + 19 * n + 5) * Math.PI * 2, 0], new Vector3(size, 1, size * (0.35 + valleyHash(seed + 19 * n + 6) * 0.48)));
  });
  group.add(mesh);
  return mesh;
}

/** Rubble, sheet-metal debris, soot stains and rain puddles, in the group "factory-yard-decay-detail". */
export function scatterYardDecay(scene: Object3D, palette: PowerStationPalette): Group {
  const group = new Group();
  group.name = "factory-yard-decay-detail";
  const rubble = new InstancedMesh(new DodecahedronGeometry(1), palette.stone, 220);
  rubble.name = "factory-broken-brick-and-concrete-rubble";
  rubble.castShadow = rubble.receiveShadow = true;
  const colour = new Color();
  fill(rubble, 220, 440, (e) => scatterSite(e, 8100, 145, 390), (i, e, s) => {
    const q = 0.45 + valleyHash(17 * e + 6) ** 1.7 * 2.8;
    setInstance(rubble, i, new Vector3(s.x, s.y + 0.24 * q, s.z), [valleyHash(17 * e + 7) * 0.55, valleyHash(17 * e + 8) * Math.PI * 2, valleyHash(17 * e + 9) * 0.45], new Vector3(q * (0.7 + valleyHash(17 * e + 10) * 0.8), 0.52 * q, q));
    rubble.setColorAt(i, colour.setHex(valleyHash(17 * e + 11) > 0.56 ? 0xb2785c : 0x92877a));
  });
  group.add(rubble);

  const sheets = new InstancedMesh(new BoxGeometry(1, 0.16, 1), palette.rust, 96);
  sheets.name = "factory-corroded-sheet-metal-debris";
  sheets.castShadow = sheets.receiveShadow = true;
  fill(sheets, 96, 192, (e) => scatterSite(e, 9200, 170, 360), (i, e, s) => {
    setInstance(
      sheets,
      i,
      new Vector3(s.x, s.y + 0.34, s.z),
      [(valleyHash(23 * e + 4) - 0.5) * 0.34, valleyHash(23 * e + 5) * Math.PI * 2, (valleyHash(23 * e + 6) - 0.5) * 0.3],
      new Vector3(2.8 + valleyHash(23 * e + 7) * 6.8, 0.65 + valleyHash(23 * e + 8) * 1.2, 1.4 + valleyHash(23 * e + 9) * 4.2),
    );
  });
  group.add(sheets);

  const soot = palette.grime.clone() as MeshBasicMaterial;
  soot.color.setHex(0x40382f);
  soot.opacity = 0.3;
  addBlobs(group, { name: "factory-oil-soot-ground-stains", count: 96, seed: 10300, material: soot, lift: 0.12, base: 4.5, spread: 12, min: 42, range: 320 });
  const puddle = new MeshPhysicalMaterial({
    color: 0x243233,
    roughness: 0.16,
    metalness: 0,
    ior: 1.333,
    clearcoat: 0.8,
    clearcoatRoughness: 0.12,
    envMapIntensity: 0.8,
    transparent: false,
    polygonOffset: true,
    polygonOffsetFactor: -1,
  });
  addBlobs(group, { name: "factory-weathered-rain-puddles", count: 72, seed: 11400, material: puddle, lift: 0.085, base: 4.5, spread: 15, min: 28, range: 285 });

  scene.add(group);
  settleInstancesOnGround(rubble, "factory");
  settleInstancesOnGround(sheets, "factory");
  return group;
}

const infraSite = (seed: number, min: number, range: number) => (e: number) => scatterSite(e, seed, min, range, 43, 1510);

/** Joints and cracks, drain grates, drums, pallets and cable reels, in the group "factory-full-route-ground-infrastructure". */
export function scatterGroundInfrastructure(scene: Object3D, palette: PowerStationPalette): Group {
  const group = new Group();
  group.name = "factory-full-route-ground-infrastructure";

  const crackMaterial = new MeshStandardMaterial({ color: 0x292c2b, roughness: 1, transparent: true, opacity: 0.58, depthWrite: false, polygonOffset: true, polygonOffsetFactor: -3 });
  const joints = new InstancedMesh(new PlaneGeometry(1, 1).rotateX(-Math.PI / 2), crackMaterial, 260);
  joints.name = "factory-concrete-expansion-joints-and-cracks";
  joints.renderOrder = 2;
  joints.receiveShadow = true;
  joints.castShadow = false;
  fill(joints, 260, 520, infraSite(14100, 28, 430), (i, e, s) => {
    setInstance(joints, i, new Vector3(s.x, s.y + 0.11, s.z), [0, valleyHash(17 * e + 6) * Math.PI * 2, 0], new Vector3(5 + valleyHash(17 * e + 4) ** 1.4 * 28, 1, 0.08 + valleyHash(17 * e + 5) * 0.24));
  });
  group.add(joints);

  const grates = new InstancedMesh(new RoundedBoxGeometry(5.4, 0.28, 1.35, 1, 0.08), palette.steel, 72);
  grates.name = "factory-rainwater-drain-grates";
  grates.receiveShadow = true;
  fill(grates, 72, 150, infraSite(15200, 44, 290), (i, e, s) => {
    setInstance(grates, i, new Vector3(s.x, s.y + 0.15, s.z), [0, -(s.heading + 0.08 * (e % 3)), 0], new Vector3(0.82 + valleyHash(13 * e + 1) * 0.35, 1, 1));
  });
  group.add(grates);

  const drumMaterial = palette.rust.clone();
  drumMaterial.color.setHex(0x745f50);
  const drums = new InstancedMesh(new CylinderGeometry(0.92, 0.92, 2.6, 14), drumMaterial, 84);
  drums.name = "factory-weathered-industrial-drums";
  drums.castShadow = drums.receiveShadow = true;
  const colour = new Color();
  fill(drums, 84, 180, infraSite(16300, 105, 290), (i, e, s) => {
    const lying = valleyHash(19 * e + 8) > 0.78;
    const turn = valleyHash(19 * e + 10) * Math.PI * 2;
    const k = 0.82 + valleyHash(19 * e + 12) * 0.34;
    const rotation: [number, number, number] = lying ? [Math.PI / 2 + (valleyHash(19 * e + 9) - 0.5) * 0.12, turn, (valleyHash(19 * e + 11) - 0.5) * 0.1] : [0, turn, 0];
    setInstance(drums, i, new Vector3(s.x, s.y + (lying ? 0.95 : 1.3), s.z), rotation, new Vector3(k, k, k));
    drums.setColorAt(i, colour.setHex(e % 5 === 0 ? 0x7f7a55 : e % 3 === 0 ? 0x3e5960 : 0x795145));
  });
  group.add(drums);

  const palletMaterial = palette.darkConcrete.clone();
  palletMaterial.color.setHex(0x665b4b);
  const pallets = new InstancedMesh(new RoundedBoxGeometry(4.8, 0.38, 3.2, 1, 0.08), palletMaterial, 58);
  pallets.name = "factory-rotten-pallet-and-equipment-bases";
  pallets.castShadow = pallets.receiveShadow = true;
  fill(pallets, 58, 120, infraSite(17400, 112, 320), (i, e, s) => {
    const q = 0.72 + valleyHash(11 * e + 6) * 0.62;
    setInstance(pallets, i, new Vector3(s.x, s.y + 0.22, s.z), [(valleyHash(11 * e + 7) - 0.5) * 0.08, valleyHash(11 * e + 4) * Math.PI * 2, (valleyHash(11 * e + 8) - 0.5) * 0.08], new Vector3(q, 1, q));
  });
  group.add(pallets);

  const reelSite = infraSite(18500, 138, 260);
  for (let e = 0; e < 18; e += 1) {
    const s = reelSite(e);
    if (!s) continue;
    const reel = new Group();
    reel.name = `factory-abandoned-cable-reel-${e}`;
    reel.position.set(s.x, s.y + 1.8, s.z);
    reel.rotation.y = valleyHash(31 * e + 2) * Math.PI * 2;
    reel.scale.setScalar(0.72 + valleyHash(31 * e + 3) * 0.54);
    const core = new Mesh(new CylinderGeometry(0.86, 0.86, 2.5, 14), palette.steel);
    core.rotation.z = Math.PI / 2;
    core.castShadow = core.receiveShadow = true;
    reel.add(core);
    for (const side of [-1, 1]) {
      const disc = new Mesh(new CylinderGeometry(2.1, 2.1, 0.34, 20), palletMaterial);
      disc.rotation.z = Math.PI / 2;
      disc.position.x = 1.25 * side;
      disc.castShadow = disc.receiveShadow = true;
      reel.add(disc);
    }
    group.add(reel);
  }
  scene.add(group);
  return group;
}
