// The skier: a procedural figure that stands in from the first frame, and the
// rigged skier built from the shared rider model and the equipment models;
// the pose table from edge angle and heading, bone posing with two-bone IK for
// legs and arms, poles that follow the hands, and the suit colours.
//
// Skier frame: x to the skier's right, y up, forward along -z. Yaw values
// turn positive toward the skier's right (three.js turns the other way, so
// every yaw below is applied negated).
import {
  Box3,
  BoxGeometry,
  CapsuleGeometry,
  Color,
  CylinderGeometry,
  Euler,
  Group,
  Matrix4,
  Mesh,
  MeshPhysicalMaterial,
  MeshStandardMaterial,
  Object3D,
  Quaternion,
  SphereGeometry,
  Vector3,
  type Bone,
  type Material,
} from "three";
import { clone as cloneSkinned } from "three/examples/jsm/utils/SkeletonUtils.js";
import { browserAssetIO, loadGltf, type AssetIO } from "../three/assets";
import { createCachedLoader } from "../three/cachedLoader";
import { findRigBone, solveTwoBoneIk } from "../world/boneIk";
import { smoothstep } from "./course";
import { alpineSkiEquipmentUrls } from "./equipmentMedia";
import type { AlpineSkiEquipment } from "./rules";
import type { AlpineSkiSuit } from "./record";

export interface AlpineSkiPoseParameters {
  direction: number;
  strength: number;
  equipmentYaw: number;
  pelvisLateral: number;
  pelvisDrop: number;
  upperBodyCounterYaw: number;
  insideLegFlexion: number;
  outsideLegFlexion: number;
}

export function alpineSkiSkierPose(edgeAngle: number, heading: number, equipment: AlpineSkiEquipment): AlpineSkiPoseParameters {
  const r = Math.min(1, Math.max(-1, Number.isFinite(edgeAngle) ? edgeAngle : 0));
  const d = Math.abs(r) < 0.015 ? 0 : Math.sign(r);
  const s = smoothstep(0.04, 0.92, Math.abs(r));
  if (equipment === "snowboard") {
    return {
      direction: d,
      strength: s,
      equipmentYaw: 0.09 * d * s,
      pelvisLateral: 0.12 * d * s,
      pelvisDrop: 0.19 + 0.09 * s,
      upperBodyCounterYaw: -0.28 * heading,
      insideLegFlexion: 0.16 + 0.13 * s,
      outsideLegFlexion: 0.16 + 0.08 * s,
    };
  }
  return {
    direction: d,
    strength: s,
    equipmentYaw: 0.14 * d * s,
    pelvisLateral: 0.16 * d * s,
    pelvisDrop: 0.075 + 0.115 * s,
    upperBodyCounterYaw: -0.62 * heading - 0.035 * d * s,
    insideLegFlexion: 0.16 + 0.2 * s,
    outsideLegFlexion: 0.16 + 0.045 * s,
  };
}

export const alpineSkiSuitColours: Readonly<Record<AlpineSkiSuit, { tint: number; accent: number; hueMode: number }>> = Object.freeze({
  glacier: { tint: 0xd8f3ff, accent: 0x168bc7, hueMode: 1 },
  ember: { tint: 0xffd8cf, accent: 0xd54731, hueMode: 0 },
  midnight: { tint: 0xd4dbff, accent: 0x334589, hueMode: 2 },
});

export const alpineSkiBones = Object.freeze({
  pelvis: "Bip001 Pelvis_02",
  spine1: "Bip001 Spine1_04",
  spine2: "Bip001 Spine2_05",
  neck: "Bip001 Zuzu_06",
  head: "Bip001 Head_07",
  leftThigh: "Bip001 L Thigh_049",
  leftCalf: "Bip001 L Calf_050",
  leftFoot: "Bip001 L Foot_051",
  rightThigh: "Bip001 R Thigh_045",
  rightCalf: "Bip001 R Calf_046",
  rightFoot: "Bip001 R Foot_047",
  leftUpperArm: "Bip001 L UpperArm_00",
  leftForearm: "Bip001 L Forearm_09",
  leftHand: "Bip001 L Hand_010",
  rightUpperArm: "Bip001 R UpperArm_027",
  rightForearm: "Bip001 R Forearm_028",
  rightHand: "Bip001 R Hand_029",
});

/** Other names the same bone carries in the rider model. */
const boneAliases: Readonly<Record<string, string>> = { "Bip001 Zuzu_06": "Bip001 Neck_06" };

export interface PoleRig {
  hand: string;
  pole: Object3D;
  side: -1 | 1;
}

export interface AlpineSkier {
  object: Group;
  procedural: boolean;
  /** Rigged: the body group (model, helmet, pack) that the pose turns and a fall tips over. */
  poseRoot: Group;
  boards: Group;
  board: Group;
  poles: Object3D[];
  poleRigs: PoleRig[];
  restPose: Map<string, Quaternion>;
  pelvisRestPosition: Vector3 | null;
  headForwardLocal: Vector3 | null;
  materials: MeshStandardMaterial[];
  skierBaseLift: number;
  /** Procedural: torso and hips. */
  body?: { torso: MeshStandardMaterial; hips: MeshStandardMaterial };
  bones: Map<string, Object3D | null>;
}

const standard = (color: number, extra: Partial<{ roughness: number; metalness: number; emissive: number; emissiveIntensity: number }> = {}) =>
  new MeshStandardMaterial({ color, roughness: extra.roughness ?? 0.7, metalness: extra.metalness ?? 0, emissive: extra.emissive ?? 0, emissiveIntensity: extra.emissiveIntensity ?? 0 });

function mesh(geometry: ConstructorParameters<typeof Mesh>[0], material: Material, x = 0, y = 0, z = 0): Mesh {
  const m = new Mesh(geometry, material);
  m.position.set(x, y, z);
  m.castShadow = true;
  return m;
}

/** Two skis (with bindings and gold stripes), the tips domed at the front. */
function proceduralSkis(length = 2.45, spacing = 0.48): Group {
  const group = new Group();
  const base = standard(0x238cc7, { roughness: 0.3, metalness: 0.2 });
  for (const side of [-1, 1]) {
    const ski = mesh(new BoxGeometry(0.15, 0.055, length), base, side * (spacing / 2), 0.0275, 0);
    const tip = mesh(new SphereGeometry(0.075, 10, 6, 0, Math.PI * 2, 0, Math.PI / 2), base, side * (spacing / 2), 0.05, -length / 2);
    tip.scale.set(1, 0.7, 1.4);
    group.add(ski, tip);
  }
  addSkiDetails(group, spacing);
  return group;
}

function addSkiDetails(group: Group, spacing: number): void {
  const black = standard(0x101114, { roughness: 0.5 });
  const gold = standard(0xf0b42a, { roughness: 0.35, metalness: 0.4 });
  for (const side of [-1, 1]) {
    group.add(mesh(new BoxGeometry(0.13, 0.06, 0.34), black, side * (spacing / 2), 0.085, 0.05));
    group.add(mesh(new BoxGeometry(0.03, 0.004, 1.6), gold, side * (spacing / 2), 0.058, -0.2));
  }
}

function proceduralBoard(length = 2.25): Group {
  const group = new Group();
  group.add(mesh(new BoxGeometry(0.48, 0.065, length), standard(0x28537f, { roughness: 0.35 }), 0, 0.0325, 0));
  addBoardDetails(group);
  return group;
}

function addBoardDetails(group: Group): void {
  const black = standard(0x101114, { roughness: 0.5 });
  for (const side of [-1, 1]) {
    group.add(mesh(new BoxGeometry(0.36, 0.05, 0.18), black, 0, 0.09, side * 0.42));
    const back = mesh(new BoxGeometry(0.3, 0.2, 0.03), black, 0.12, 0.18, side * 0.42);
    back.rotation.y = Math.PI / 2;
    group.add(back);
  }
}

function proceduralPole(): Group {
  const group = new Group();
  const shaft = standard(0xb8bcc4, { roughness: 0.3, metalness: 0.8 });
  const dark = standard(0x111215, { roughness: 0.7 });
  group.add(mesh(new CylinderGeometry(0.009, 0.009, 1.18, 6), shaft, 0, -1.18 / 2 + 0.1, 0));
  group.add(mesh(new CylinderGeometry(0.05, 0.05, 0.012, 10), dark, 0, -1.18 + 0.18, 0));
  group.add(mesh(new CylinderGeometry(0.018, 0.018, 0.16, 8), dark, 0, 0.02, 0));
  return group;
}

function newSkier(object: Group, poseRoot: Group, boards: Group, board: Group, procedural: boolean): AlpineSkier {
  return {
    object,
    procedural,
    poseRoot,
    boards,
    board,
    poles: [],
    poleRigs: [],
    restPose: new Map(),
    pelvisRestPosition: null,
    headForwardLocal: null,
    materials: [],
    skierBaseLift: 0,
    bones: new Map(),
  };
}

/** The stand-in skier: capsule torso, head with goggles, hips and legs, skis, board and poles. */
export function createProceduralSkier(): AlpineSkier {
  const object = new Group();
  object.name = "alpine-ski-procedural-skier";
  const body = new Group();
  const torso = standard(0x168bc7, { roughness: 0.6 });
  const hips = standard(0x1d2530, { roughness: 0.7 });
  const dark = standard(0x161a20, { roughness: 0.5 });
  const goggles = standard(0xff8a2a, { roughness: 0.2, emissive: 0x4a1d00, emissiveIntensity: 0.3 });
  body.add(mesh(new CapsuleGeometry(0.26, 0.55, 4, 10), torso, 0, 1.78, 0));
  body.add(mesh(new SphereGeometry(0.2, 14, 10), dark, 0, 2.63, 0));
  body.add(mesh(new BoxGeometry(0.3, 0.08, 0.08), goggles, 0, 2.66, -0.17));
  body.add(mesh(new BoxGeometry(0.5, 0.3, 0.32), hips, 0, 1.28, 0));
  for (const side of [-1, 1]) body.add(mesh(new CapsuleGeometry(0.09, 0.9, 4, 8), hips, side * 0.14, 0.64, 0));
  body.rotation.x = -0.12;
  const boards = proceduralSkis(2.35, 0.44);
  const board = proceduralBoard(2.2);
  object.add(body, boards, board);
  const skier = newSkier(object, body, boards, board, true);
  for (const side of [-1, 1] as const) {
    const pole = proceduralPole();
    pole.position.set(side * 0.45, 1.2, -0.2);
    pole.rotation.set(-0.1, 0, -0.18 * side);
    object.add(pole);
    skier.poles.push(pole);
  }
  skier.body = { torso, hips };
  skier.materials = [torso, hips];
  return skier;
}

// --------------------------------------------------------------- equipment

export interface AlpineSkiEquipmentModels {
  twinSkis: Object3D;
  snowboard: Object3D;
  skiPole: Object3D;
}

let equipmentIO: AssetIO = browserAssetIO;

/** Where the equipment is read from (tests read the generated media folder). */
export function setAlpineSkiEquipmentIO(next: AssetIO): void {
  equipmentIO = next;
}

const equipmentCache = createCachedLoader<AlpineSkiEquipmentModels>(
  async () => {
    const load = (url: string) => loadGltf(url, equipmentIO);
    const [skis, board, pole] = await Promise.all([load(alpineSkiEquipmentUrls.twinSkis), load(alpineSkiEquipmentUrls.snowboard), load(alpineSkiEquipmentUrls.skiPole)]);
    return { twinSkis: skis.scene, snowboard: board.scene, skiPole: pole.scene };
  },
  { retryAfterFailure: true },
);

/** The skis, snowboard and pole scenes, loaded once; a failure lets a later call retry. */
export function loadAlpineSkiEquipment(): Promise<AlpineSkiEquipmentModels> {
  return equipmentCache.get("alpine-ski-equipment");
}

/** A shared clone (geometry and textures shared and marked, materials own). */
function sharedClone(scene: Object3D): Object3D {
  const clone = scene.clone(true);
  clone.traverse((o) => {
    const m = o as Mesh;
    if (!m.isMesh) return;
    m.userData.keepSharedNaturalGeometry = true;
    m.castShadow = true;
    m.receiveShadow = true;
    const own = (mat: Material) => {
      const c = mat.clone();
      c.userData.keepSharedNaturalTextures = true;
      return c;
    };
    m.material = Array.isArray(m.material) ? m.material.map(own) : own(m.material);
  });
  return clone;
}

/** The model laid along -z (its x, y, z become z, x, y), scaled to `length` along z, centred, standing on y = 0. */
export function forwardAlignedModel(scene: Object3D, length: number): Object3D {
  const clone = sharedClone(scene);
  const holder = new Group();
  const remap = new Matrix4().set(0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1);
  clone.quaternion.setFromRotationMatrix(remap);
  holder.add(clone);
  holder.updateMatrixWorld(true);
  const box = new Box3().setFromObject(holder);
  if (box.isEmpty()) return holder;
  const size = box.getSize(new Vector3());
  const k = size.z > 0 ? length / size.z : 1;
  clone.scale.multiplyScalar(k);
  holder.updateMatrixWorld(true);
  box.setFromObject(holder);
  const centre = box.getCenter(new Vector3());
  clone.position.set(-centre.x, -box.min.y, -centre.z);
  return holder;
}

function equipmentGroups(models: AlpineSkiEquipmentModels | null): { boards: Group; board: Group; poles: Object3D[] } {
  const boards = new Group();
  boards.name = "alpine-ski-forward-aligned-twin-skis";
  const board = new Group();
  board.name = "alpine-ski-forward-aligned-snowboard";
  if (models) {
    const skis = forwardAlignedModel(models.twinSkis, 2.45);
    skis.traverse((o) => {
      const m = o as Mesh;
      if (!m.isMesh) return;
      for (const mat of (Array.isArray(m.material) ? m.material : [m.material]) as MeshStandardMaterial[]) {
        if (!mat.isMeshStandardMaterial) continue;
        mat.color.setHex(0x1a6f9c);
        mat.roughness = 0.24;
        mat.metalness = 0.22;
        mat.envMapIntensity = 0.78;
      }
    });
    boards.add(skis);
    addSkiDetails(boards, 0.48);
    board.add(forwardAlignedModel(models.snowboard, 2.25));
    addBoardDetails(board);
  } else {
    boards.add(proceduralSkis());
    board.add(proceduralBoard());
  }
  const poles: Object3D[] = [];
  for (const side of [-1, 1]) {
    const holder = new Group();
    holder.name = side < 0 ? "alpine-ski-left-pole" : "alpine-ski-right-pole";
    if (models) {
      const pole = sharedClone(models.skiPole);
      const box = new Box3().setFromObject(pole);
      const height = Math.max(1e-3, box.max.y - box.min.y);
      pole.scale.multiplyScalar(1.18 / height);
      pole.updateMatrixWorld(true);
      box.setFromObject(pole);
      // Top 0.1 m above the grip point (the holder's origin).
      pole.position.y = 0.1 - box.max.y;
      holder.add(pole);
    } else {
      holder.add(proceduralPole());
    }
    poles.push(holder);
  }
  return { boards, board, poles };
}

// --------------------------------------------------------------- suit shader

const suitShaderKey = "alpine-suit-hue-v1";

function addSuitHue(material: MeshStandardMaterial): void {
  const mode = { value: 1 };
  material.userData.alpineSuitMode = mode;
  material.onBeforeCompile = (shader) => {
    shader.uniforms.alpineSuitMode = mode;
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", "#include <common>\nuniform float alpineSuitMode;\nvec3 alpineSuitHue(vec3 t) {\n  if (alpineSuitMode > 1.5) return vec3(0.26 * t.b + 0.16 * t.r, 0.38 * t.g + 0.1 * t.b, 0.48 * t.r + 0.32 * t.b);\n  if (alpineSuitMode > 0.5) return vec3(0.72 * t.b + 0.28 * t.g, 0.78 * t.g + 0.22 * t.r, 0.88 * t.r + 0.12 * t.b);\n  return t;\n}")
      .replace(
        "#include <map_fragment>",
        "#ifdef USE_MAP\n  vec4 alpineTexel = texture2D( map, vMapUv );\n  diffuseColor *= vec4( alpineSuitHue( alpineTexel.rgb ), alpineTexel.a );\n#else\n  diffuseColor.rgb = alpineSuitHue( diffuseColor.rgb );\n#endif",
      );
  };
  material.customProgramCacheKey = () => suitShaderKey;
}

// --------------------------------------------------------------- rigged skier

/** The rigged skier from the shared rider scene, with the equipment models or procedural equipment. */
export function buildRiggedSkier(rider: Object3D, models: AlpineSkiEquipmentModels | null): AlpineSkier {
  const object = new Group();
  object.name = "alpine-ski-rigged-skier";
  const poseRoot = new Group();
  poseRoot.name = "alpine-ski-skier-body";
  const model = cloneSkinned(rider);
  model.rotation.y = Math.PI;
  model.updateMatrixWorld(true);
  const box = new Box3().setFromObject(model);
  const height = Math.max(1e-3, box.max.y - box.min.y);
  model.scale.multiplyScalar(1.72 / height);
  model.updateMatrixWorld(true);
  box.setFromObject(model);
  model.position.set(model.position.x, model.position.y - box.min.y, model.position.z + 0.08);
  poseRoot.add(model);
  const materials: MeshStandardMaterial[] = [];
  model.traverse((o) => {
    const m = o as Mesh;
    if (!m.isMesh) return;
    m.castShadow = true;
    m.receiveShadow = true;
    m.userData.keepSharedNaturalGeometry = true;
    const own = (mat: Material, index: number) => {
      const c = mat.clone();
      c.userData.keepSharedNaturalTextures = true;
      const s = c as MeshStandardMaterial;
      if (s.isMeshStandardMaterial) {
        s.roughness = 0.78;
        s.metalness = 0;
        s.envMapIntensity = 0.42;
        s.normalScale.multiplyScalar(0.82);
        const p = c as MeshPhysicalMaterial;
        if (p.isMeshPhysicalMaterial) {
          p.clearcoat = 0.025;
          p.clearcoatRoughness = 0.8;
          p.sheen = 0.12;
          p.sheenColor.setHex(0xb8c5d0);
          p.sheenRoughness = 0.88;
        }
        s.userData.alpineBaseColor = s.color.clone();
        addSuitHue(s);
        materials.push(s);
        if (index === 0) s.name = "alpine-ski-rigged-suit";
      }
      return c;
    };
    m.material = Array.isArray(m.material) ? m.material.map(own) : own(m.material, 0);
  });
  const pack = helmetPack();
  poseRoot.add(pack.group);
  const equipment = equipmentGroups(models);
  object.add(poseRoot, equipment.boards, equipment.board);
  const skier = newSkier(object, poseRoot, equipment.boards, equipment.board, false);
  skier.materials = materials;
  object.updateMatrixWorld(true);
  model.traverse((o) => {
    if ((o as Bone).isBone) skier.restPose.set(o.name, o.quaternion.clone());
  });
  const pelvis = bone(skier, alpineSkiBones.pelvis);
  skier.pelvisRestPosition = pelvis ? pelvis.position.clone() : null;
  const head = bone(skier, alpineSkiBones.head);
  if (head) {
    head.attach(pack.helmet);
    head.attach(pack.goggles);
    const forward = new Vector3(0, 0, -1).applyQuaternion(object.getWorldQuaternion(new Quaternion()));
    skier.headForwardLocal = forward.applyQuaternion(head.getWorldQuaternion(new Quaternion()).invert()).normalize();
  }
  const spine2 = bone(skier, alpineSkiBones.spine2);
  if (spine2) spine2.attach(pack.backpack);
  skier.skierBaseLift = 0.045;
  equipment.poles.forEach((pole, i) => {
    const side = i === 0 ? -1 : 1;
    object.add(pole);
    skier.poles.push(pole);
    skier.poleRigs.push({ hand: side < 0 ? alpineSkiBones.leftHand : alpineSkiBones.rightHand, pole, side });
  });
  return skier;
}

function helmetPack(): { group: Group; helmet: Mesh; goggles: Mesh; backpack: Mesh } {
  const group = new Group();
  group.name = "alpine-ski-helmet-goggles-pack";
  const helmet = mesh(new SphereGeometry(0.13, 16, 10, 0, Math.PI * 2, 0, Math.PI * 0.62), standard(0x1a1d24, { roughness: 0.22, metalness: 0.3 }), 0, 1.63, 0.08);
  const goggles = mesh(new BoxGeometry(0.2, 0.06, 0.05), standard(0xffa42a, { roughness: 0.1, metalness: 0.4, emissive: 0x3a1800, emissiveIntensity: 0.25 }), 0, 1.6, -0.04);
  const backpack = mesh(new BoxGeometry(0.3, 0.36, 0.14), standard(0x20252c, { roughness: 0.8 }), 0, 1.3, 0.2);
  group.add(helmet, goggles, backpack);
  return { group, helmet, goggles, backpack };
}

/** A bone by name, or by the loader's form of the name; cached per skier. */
export function bone(skier: AlpineSkier, name: string): Object3D | null {
  if (skier.bones.has(name)) return skier.bones.get(name)!;
  const alias = boneAliases[name];
  const found = findRigBone(skier.poseRoot, name, ...(alias ? [alias] : [])) ?? null;
  skier.bones.set(name, found);
  return found;
}

const tmpQ = new Quaternion();
const tmpQ2 = new Quaternion();
const tmpEuler = new Euler();

/** Rest rotation, then the turn (x pitch, y yaw to the right, z roll to the left) about the skier's axes. */
export function rotateInSkierFrame(skier: AlpineSkier, b: Object3D, x: number, y: number, z: number): void {
  const rest = skier.restPose.get(b.name);
  if (rest) b.quaternion.copy(rest);
  b.updateWorldMatrix(true, false);
  const skierQ = skier.object.getWorldQuaternion(new Quaternion());
  const delta = new Quaternion().setFromEuler(tmpEuler.set(x, -y, z, "XYZ"));
  const deltaWorld = skierQ.clone().multiply(delta).multiply(skierQ.clone().invert());
  const boneWorld = b.getWorldQuaternion(tmpQ);
  const next = deltaWorld.multiply(boneWorld);
  const parentWorld = b.parent ? b.parent.getWorldQuaternion(tmpQ2) : new Quaternion();
  b.quaternion.copy(parentWorld.invert().multiply(next));
  b.updateWorldMatrix(false, true);
}

const skierPoint = (skier: AlpineSkier, x: number, y: number, z: number) => skier.object.localToWorld(new Vector3(x, y, z));
const skierDirection = (skier: AlpineSkier, x: number, y: number, z: number) =>
  new Vector3(x, y, z).applyQuaternion(skier.object.getWorldQuaternion(new Quaternion()));

/** Poses the rigged skier for this frame (the procedural skier has no bones and is left alone). */
export function applySkierPose(skier: AlpineSkier, equipment: AlpineSkiEquipment, pose: AlpineSkiPoseParameters, falling: boolean): void {
  if (skier.procedural) return;
  const d = pose.direction;
  const s = pose.strength;
  const f = falling;
  const board = equipment === "snowboard";
  const yaw = (board ? -Math.PI / 2 : 0) + (falling ? 0 : pose.upperBodyCounterYaw);
  skier.poseRoot.rotation.y = -yaw;
  skier.object.updateMatrixWorld(true);
  for (const [name, q] of skier.restPose) {
    const b = bone(skier, name);
    if (b) b.quaternion.copy(q);
  }
  const pelvis = bone(skier, alpineSkiBones.pelvis);
  if (pelvis && skier.pelvisRestPosition) {
    pelvis.position.copy(skier.pelvisRestPosition);
    skier.object.updateMatrixWorld(true);
    if (!f) {
      const world = pelvis.getWorldPosition(new Vector3());
      world.add(skierDirection(skier, pose.pelvisLateral, -pose.pelvisDrop, board ? 0.04 - 0.035 * d * s : 0.055 + 0.035 * s));
      pelvis.position.copy(pelvis.parent ? pelvis.parent.worldToLocal(world) : world);
    }
  }
  skier.object.updateMatrixWorld(true);
  const torso: [string, number, number, number][] = [
    [alpineSkiBones.pelvis, f ? 0.18 : board ? -0.38 - 0.05 * s : -0.3 - 0.045 * s, f ? 0 : board ? -0.08 + 0.05 * d * s : 0.045 * d * s, f ? 0 : (board ? -0.18 : -0.24) * d * s],
    [alpineSkiBones.spine1, f ? 0.16 : board ? 0.23 : 0.19, f ? 0 : board ? 0.38 : -0.035 * d * s, f ? 0 : (board ? 0.08 : 0.14) * d * s],
    [alpineSkiBones.spine2, f ? 0.1 : board ? 0.17 : 0.12, f ? 0 : board ? 0.46 : -0.045 * d * s, f ? 0 : (board ? 0.11 : 0.2) * d * s],
    [alpineSkiBones.neck, board ? -0.08 : 0, board ? 0.5 : 0, 0.025 * d * s],
    [alpineSkiBones.head, board ? -0.05 : 0, board ? 0.5 : 0, 0.035 * d * s],
  ];
  for (const [name, x, y, z] of torso) {
    const b = bone(skier, name);
    if (b) rotateInSkierFrame(skier, b, x, y, z);
  }
  const turnY = (v: Vector3, a: number) => v.applyAxisAngle(new Vector3(0, 1, 0), -a);
  const legs = [
    { side: -1, thigh: alpineSkiBones.leftThigh, calf: alpineSkiBones.leftCalf, foot: alpineSkiBones.leftFoot },
    { side: 1, thigh: alpineSkiBones.rightThigh, calf: alpineSkiBones.rightCalf, foot: alpineSkiBones.rightFoot },
  ];
  for (const leg of legs) {
    const inside = d !== 0 && leg.side === d;
    const k = d === 0 ? 0.16 : inside ? pose.insideLegFlexion : pose.outsideLegFlexion;
    const thigh = bone(skier, leg.thigh);
    const calf = bone(skier, leg.calf);
    const foot = bone(skier, leg.foot);
    if (!thigh || !calf || !foot) continue;
    const local = turnY(board ? new Vector3(0, 0.04, -0.42 * leg.side) : new Vector3(0.24 * leg.side, 0.14, -0.04), pose.equipmentYaw);
    const target = skierPoint(skier, local.x, local.y, local.z);
    const bend = new Vector3(0.08 * leg.side + d * s * (inside ? 0.42 : 0.18), -0.34 + 0.08 * k, board ? 0.24 - 0.22 * k : -0.2 - 0.62 * k);
    solveTwoBoneIk(skier.object, thigh, calf, foot, target, bend);
    rotateInSkierFrame(skier, foot, (board ? -0.12 : -0.045) - 0.38 * k, board ? 0.12 * leg.side : 0.28 * pose.equipmentYaw, 0.035 * d * s * (inside ? -1 : 1));
  }
  const arms = [
    { side: -1, upper: alpineSkiBones.leftUpperArm, fore: alpineSkiBones.leftForearm, hand: alpineSkiBones.leftHand },
    { side: 1, upper: alpineSkiBones.rightUpperArm, fore: alpineSkiBones.rightForearm, hand: alpineSkiBones.rightHand },
  ];
  for (const arm of arms) {
    const inside = d !== 0 && arm.side === d;
    const upper = bone(skier, arm.upper);
    const fore = bone(skier, arm.fore);
    const hand = bone(skier, arm.hand);
    if (!upper || !fore || !hand) continue;
    const t = board
      ? new Vector3(arm.side * (0.54 + s * (inside ? -0.04 : 0.07)), 1.22 + s * (inside ? -0.07 : 0.04), 0.12 * arm.side - 0.06 * d * s)
      : new Vector3(arm.side * (0.41 + s * (inside ? -0.025 : 0.065)), 1.06 + s * (inside ? -0.06 : 0.045), -0.32 + s * (inside ? 0.035 : -0.12));
    solveTwoBoneIk(skier.object, upper, fore, hand, skierPoint(skier, t.x, t.y, t.z), new Vector3(0.2 * arm.side, -0.2, 0.26));
  }
  const head = bone(skier, alpineSkiBones.head);
  if (head && skier.headForwardLocal) {
    head.updateWorldMatrix(true, false);
    const headQ = head.getWorldQuaternion(new Quaternion());
    const now = skier.headForwardLocal.clone().applyQuaternion(headQ);
    const want = skierDirection(skier, 0, 0, -1);
    const turn = new Quaternion().setFromUnitVectors(now.normalize(), want.normalize());
    const parentQ = head.parent ? head.parent.getWorldQuaternion(new Quaternion()) : new Quaternion();
    head.quaternion.copy(parentQ.invert().multiply(turn.multiply(headQ)));
    head.updateWorldMatrix(false, true);
  }
}

/** Each pole at its hand, in skier coordinates. */
export function followHands(skier: AlpineSkier): void {
  for (const rig of skier.poleRigs) {
    const hand = bone(skier, rig.hand);
    if (!hand) continue;
    const at = skier.object.worldToLocal(hand.getWorldPosition(new Vector3()));
    rig.pole.position.copy(at);
    rig.pole.rotation.set(-0.1, 0, -0.18 * rig.side);
  }
}

export function applySkierSuit(skier: AlpineSkier, suit: AlpineSkiSuit): void {
  const colours = alpineSkiSuitColours[suit];
  if (skier.body) {
    skier.body.torso.color.setHex(colours.tint);
    skier.body.hips.color.setHex(colours.accent);
    return;
  }
  for (const m of skier.materials) {
    const base = m.userData.alpineBaseColor as Color | undefined;
    if (base) m.color.copy(base);
    const mode = m.userData.alpineSuitMode as { value: number } | undefined;
    if (mode) mode.value = colours.hueMode;
    m.emissive.setHex(0);
  }
}
