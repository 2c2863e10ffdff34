// Human-scale fittings on the three route halls (doors, lamps, ladders,
// cabinets) and baked light decals inside them, so their size reads at speed.
import {
  Box3,
  BoxGeometry,
  DataTexture,
  Group,
  LinearFilter,
  Material,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  Object3D,
  PlaneGeometry,
  RGBAFormat,
  Vector3,
} from "three";
import type { Collider } from "../collision";
import { smoothstep } from "../scalar";
import { terrainHeightAt } from "../terrain";
import type { FlightTerrainId } from "../terrains";

export const detailedHallNames = ["factory-monumental-turbine-hall", "factory-generator-hall", "factory-broken-roof-machine-hall"] as const;

export interface HallDetailMaterials {
  steel: MeshStandardMaterial;
  paint: MeshStandardMaterial;
  safety: MeshStandardMaterial;
  recess: MeshStandardMaterial;
  lamp: MeshStandardMaterial;
  shadow: MeshBasicMaterial;
  daylight: MeshBasicMaterial;
}

/** 32 × 32 white square whose alpha fades in over a soft border. */
export function softSquareTexture(): DataTexture {
  const size = 32;
  const data = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y += 1)
    for (let x = 0; x < size; x += 1) {
      const d = Math.min(x, y, size - 1 - x, size - 1 - y);
      const i = 4 * (y * size + x);
      data[i] = data[i + 1] = data[i + 2] = 255;
      data[i + 3] = Math.round(smoothstep(0, 1, d / 6.4) * 255);
    }
  const texture = new DataTexture(data, size, size, RGBAFormat);
  texture.magFilter = LinearFilter;
  texture.minFilter = LinearFilter;
  texture.needsUpdate = true;
  return texture;
}

export function hallDetailMaterials(): HallDetailMaterials {
  const soft = softSquareTexture();
  const shadow = new MeshBasicMaterial({ color: 0x14191b, map: soft, transparent: true, opacity: 0.36, depthWrite: false, polygonOffset: true, polygonOffsetFactor: -1 });
  shadow.addEventListener("dispose", () => soft.dispose());
  return {
    steel: new MeshStandardMaterial({ color: 0x544e43, roughness: 0.84, metalness: 0.48 }),
    paint: new MeshStandardMaterial({ color: 0x737b68, roughness: 0.94, metalness: 0.12 }),
    safety: new MeshStandardMaterial({ color: 0xc5a957, roughness: 0.86, metalness: 0.1 }),
    recess: new MeshStandardMaterial({ color: 0x191f20, roughness: 0.72, metalness: 0.2 }),
    lamp: new MeshStandardMaterial({ color: 0xf4e4b8, roughness: 0.5, emissive: 0xe1be7a, emissiveIntensity: 0.72 }),
    shadow,
    daylight: new MeshBasicMaterial({ color: 0xd4d5cb, map: soft, transparent: true, opacity: 0.22, depthWrite: false, polygonOffset: true, polygonOffsetFactor: -1 }),
  };
}

const isBox = (c: Collider): boolean => c.shape === "box" && c.halfWidth !== undefined && c.halfLength !== undefined && c.height !== undefined;

function partBox(parent: Object3D, material: Material, name: string, x: number, yBottom: number, z: number, width: number, height: number, depth: number): Mesh {
  const mesh = new Mesh(new BoxGeometry(width, height, depth), material);
  mesh.name = name;
  mesh.position.set(x, yBottom + height / 2, z);
  mesh.castShadow = false;
  mesh.receiveShadow = true;
  parent.add(mesh);
  return mesh;
}

function wallDecal(parent: Object3D, material: Material, name: string, position: Vector3, width: number, height: number, turn: number): Mesh {
  const mesh = new Mesh(new PlaneGeometry(width, height), material);
  mesh.name = name;
  mesh.position.copy(position);
  mesh.rotation.y = turn;
  mesh.renderOrder = name.includes("daylight") ? 2 : 1;
  parent.add(mesh);
  return mesh;
}

function floorDecal(parent: Object3D, material: Material, name: string, x: number, z: number, width: number, depth: number): Mesh {
  const geometry = new PlaneGeometry(width, depth, 12, 12);
  geometry.rotateX(-Math.PI / 2);
  const mesh = new Mesh(geometry, material);
  mesh.name = name;
  mesh.position.set(x, 0, z);
  mesh.renderOrder = name.includes("daylight") ? 2 : 1;
  parent.add(mesh);
  parent.updateMatrixWorld(true);
  const pos = geometry.getAttribute("position");
  const v = new Vector3();
  for (let i = 0; i < pos.count; i += 1) {
    v.set(pos.getX(i), 0, pos.getZ(i));
    mesh.localToWorld(v);
    const worldY = terrainHeightAt(v.x, v.z, "factory") + 0.12;
    const local = mesh.worldToLocal(new Vector3(v.x, worldY, v.z));
    pos.setY(i, local.y);
  }
  pos.needsUpdate = true;
  geometry.computeBoundingSphere();
  return mesh;
}

/** A collider's centre in the hall's frame. */
function localOf(hall: Object3D, c: Collider): Vector3 {
  return hall.worldToLocal(new Vector3(c.x, c.y, c.z));
}

/** Door, lamp, marker and a ladder or cabinet on a wall face, with one collider. Returns null when the wall is too small. */
export function addServiceUnit(hall: Object3D, wall: Collider, side: number, index: number, colliders: Collider[], m: HallDetailMaterials): Group | null {
  if ((wall.halfWidth ?? 0) < 3 || (wall.height ?? 0) < 8) return null;
  const odd = index % 2 === 1;
  const unit = new Group();
  unit.name = `${hall.name}-human-scale-service-${index}`;
  const base = localOf(hall, wall);
  unit.position.set(base.x, base.y, base.z + side * ((wall.halfLength ?? 0) + 0.025));
  if (side < 0) unit.rotation.y = Math.PI;
  hall.add(unit);
  const dx = odd ? 0.7 : -0.8;
  partBox(unit, m.recess, "door-frame-shadow", dx, 0.02, 0.035, 1.3, 2.31, 0.07);
  partBox(unit, m.paint, "personnel-door-1.1m-by-2.15m", dx, 0.04, 0.1, 1.1, 2.15, 0.1);
  for (const s of [-1, 1]) partBox(unit, m.steel, "door-jamb", dx + s * 0.61, 0, 0.14, 0.1, 2.31, 0.19);
  partBox(unit, m.steel, "door-lintel", dx, 2.22, 0.14, 1.32, 0.1, 0.19);
  partBox(unit, m.steel, "door-threshold", dx, 0, 0.18, 1.3, 0.05, 0.34);
  partBox(unit, m.recess, "glazed-inspection-slot", dx, 1.49, 0.16, 0.3, 0.23, 0.015);
  partBox(unit, m.steel, "door-handle", dx + 0.38, 1.03, 0.23, 0.035, 0.18, 0.11);
  partBox(unit, m.steel, "door-lamp-housing", dx, 2.61, 0.19, 0.4, 0.16, 0.32);
  partBox(unit, m.lamp, "door-lamp-lens", dx, 2.62, 0.36, 0.29, 0.095, 0.035);
  partBox(unit, m.safety, "maintenance-marker", dx + (odd ? -1.2 : 1.2), 1.55, 0.06, 0.5, 0.32, 0.06);
  if (index % 3 !== 1) {
    const lx = odd ? -1.25 : 1.25;
    const P = odd ? 3.6 : 4.2;
    for (const s of [-1, 1]) {
      partBox(unit, m.steel, "ladder-rail", lx + s * 0.28, 0.1, 0.36, 0.055, P + 0.7, 0.055);
      for (const h of [0.4, P / 2, P - 0.15]) partBox(unit, m.steel, "ladder-bracket", lx + s * 0.28, h, 0.18, 0.06, 0.055, 0.36);
    }
    for (let h = 0.28; h < P; h += 0.28) partBox(unit, m.steel, "ladder-rung-280mm-spacing", lx, h, 0.36, 0.56, 0.045, 0.045);
    partBox(unit, m.steel, "inspection-platform", lx, P, 0.5, 1.8, 0.12, 1);
    partBox(unit, m.safety, "safety-toe-board", lx, P + 0.12, 0.98, 1.8, 0.14, 0.04);
    for (const s of [-1, 1]) partBox(unit, m.steel, "handrail-post-1.05m", lx + s * 0.85, P + 0.12, 0.98, 0.05, 1.05, 0.05);
    for (const h of [0.53, 1.05]) partBox(unit, m.safety, "handrail", lx, P + 0.12 + h, 0.98, 1.75, 0.05, 0.05);
    unit.userData.platformHeight = P;
  } else {
    partBox(unit, m.paint, "electrical-service-cabinet", -0.95, 0.45, 0.18, 0.65, 1, 0.36);
    for (let v = 0; v < 4; v += 1) partBox(unit, m.recess, "cabinet-vent", -0.95, 0.65 + 0.11 * v, 0.365, 0.42, 0.035, 0.015);
    unit.userData.cabinet = true;
  }
  // One collider: the union of the parts in the unit's frame.
  const union = new Box3();
  for (const child of unit.children) {
    const mesh = child as Mesh;
    mesh.geometry.computeBoundingBox();
    union.union(mesh.geometry.boundingBox!.clone().translate(mesh.position));
  }
  const size = union.getSize(new Vector3());
  hall.updateMatrixWorld(true);
  const centre = unit.localToWorld(union.getCenter(new Vector3()));
  colliders.push({
    id: `${unit.name}-collision`,
    shape: "box",
    x: centre.x,
    y: centre.y - size.y / 2,
    z: centre.z,
    halfWidth: size.x / 2,
    halfLength: size.z / 2,
    height: size.y,
    heading: wall.heading ?? 0,
  });
  return unit;
}

/** Soft floor and wall shade and daylight patches under the roof holes of a monumental hall. */
export function addHallInteriorShade(hall: Object3D, hallColliders: readonly Collider[], m: HallDetailMaterials): boolean {
  const plinths = hallColliders.filter((c) => c.id.includes("-side-plinth-"));
  const piers = hallColliders.filter((c) => c.id.includes("-side-pier-"));
  if (plinths.length === 0 || piers.length === 0) return false;
  const first = localOf(hall, plinths[0]!);
  const o = Math.abs(first.x) - (plinths[0]!.halfWidth ?? 0);
  const s = 2 * Math.max(...piers.map((c) => Math.abs(localOf(hall, c).z)));
  floorDecal(hall, m.shadow, `${hall.name}-interior-floor-shade`, 0, 0, 2 * o, s - 8);
  const uppers = hallColliders.filter((c) => c.id.includes("-side-upper-")).map((c) => ({ c, at: localOf(hall, c) }));
  for (const side of [-1, 1]) {
    const panels = uppers.filter((u) => Math.sign(u.at.x) === side).sort((a, b) => a.at.z - b.at.z);
    if (panels.length < 2) continue;
    for (const u of new Set([panels[1]!, panels[panels.length - 2]!])) {
      const h = u.c.height ?? 0;
      wallDecal(hall, m.shadow, `${hall.name}-interior-wall-shade-${side}`, new Vector3(side * (o - 0.05), u.at.y + h / 2, u.at.z), 1.9 * (u.c.halfLength ?? 0), 0.97 * h, (-side * Math.PI) / 2);
    }
  }
  const u = Math.max(7, Math.round(s / 38));
  const d = s / u;
  const ids = new Set(hallColliders.map((c) => c.id));
  for (let r = 0; r < u; r += 1)
    if (!ids.has(`${hall.name}-roof-${r}`)) floorDecal(hall, m.daylight, `${hall.name}-roof-hole-daylight-${r}`, 0, -s / 2 + d * (r + 0.5), 1.84 * o, d - 3);
  return true;
}

/** Shade under the broken-roof hall's roof span and daylight at its open ends. */
export function addPortalInteriorShade(hall: Object3D, hallColliders: readonly Collider[], m: HallDetailMaterials): boolean {
  const span = hallColliders.find((c) => c.id === `${hall.name}-roof-span`);
  if (!span) return false;
  const at = localOf(hall, span);
  const y = at.y;
  const a = span.halfWidth ?? 0;
  const hl = span.halfLength ?? 0;
  floorDecal(hall, m.shadow, `${hall.name}-portal-floor-shade`, at.x, at.z, 2 * a, 1.7 * hl);
  for (const side of [-1, 1]) {
    wallDecal(hall, m.shadow, `${hall.name}-portal-wall-shade-${side}`, new Vector3(side * (a - 0.045), 0.5 * y, at.z), 1.75 * hl, 0.94 * y, (-side * Math.PI) / 2);
    for (const end of [-1, 1])
      wallDecal(hall, m.daylight, `${hall.name}-portal-daylight-${side}-${end}`, new Vector3(side * (a - 0.065), 0.44 * y, at.z + end * 0.86 * hl), 0.23 * hl, 0.8 * y, (-side * Math.PI) / 2);
  }
  return true;
}

/** Service units and light decals on the route halls of the `factory` scene; once per scene. */
export function addHallDetails(scene: Object3D, terrain: FlightTerrainId, colliders: Collider[]): number {
  if (terrain !== "factory" || scene.userData.factoryHallDetails) return 0;
  const halls = detailedHallNames.map((name) => scene.getObjectByName(name)).filter((h): h is Object3D => h !== undefined);
  if (halls.length === 0) return 0;
  scene.updateMatrixWorld(true);
  const materials = hallDetailMaterials();
  const before = colliders.length;
  detailedHallNames.forEach((name, k) => {
    const hall = scene.getObjectByName(name);
    if (!hall) return;
    const own = colliders.filter((c) => isBox(c) && c.id.startsWith(`${name}-`));
    const byId = new Map(own.map((c) => [c.id, c]));
    const broken = name === "factory-broken-roof-machine-hall";
    for (const [side, index] of [
      [-1, 2 * k],
      [1, 2 * k + 1],
    ] as const) {
      const id = broken ? `${name}-side-${side}` : side < 0 ? `${name}-facade--1-solid-0` : `${name}-facade-1-solid-end`;
      const wall = byId.get(id);
      if (wall) addServiceUnit(hall, wall, side, index, colliders, materials);
    }
    if (broken) addPortalInteriorShade(hall, own, materials);
    else addHallInteriorShade(hall, own, materials);
  });
  const added = colliders.length - before;
  scene.userData.factoryHallDetails = { halls: halls.length, colliders: added, unit: "metres", globalLightingChanged: false };
  return added;
}
