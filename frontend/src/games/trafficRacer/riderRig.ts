// The rider on the player's motorcycle: a skeleton-aware copy of the shared
// rider model, dressed in the suit, fitted to 1.72 m and seated, an arms-only
// copy for the first-person view, the grip targets that turn with the bars,
// and the pose by inverse kinematics (pelvis on the seat, torso to the
// shoulder point, palms on the grips, feet on the pegs, head level). Every
// pose starts from the stored rest pose, so repeated poses never drift.
import { Box3, Group, MeshStandardMaterial, Object3D, Quaternion, SkinnedMesh, Vector3, type Bone, type Mesh, type Texture } from "three";
import { clone as cloneSkinned } from "three/examples/jsm/utils/SkeletonUtils.js";
import type { MotorcycleId } from "./catalogue";
import { armOnlyGeometry, cloneMaterialsWithShadows } from "./vehicleRig";
import { handGripPoints, riderArmFootFit, riderFitTables, type RiderFitRow } from "./vehicleFit";
import { aimBone, findRigBone, loaderNodeName, solveTwoBoneIk } from "../world/boneIk";

export { aimBone, findRigBone, loaderNodeName, solveTwoBoneIk };

export interface RiderRig {
  root: Group;
  cockpitRoot: Object3D;
  fit: RiderFitRow;
}

type BoneRole =
  | "head" | "hips" | "lowerSpine" | "upperSpine"
  | "rightUpperArm" | "rightForearm" | "rightHand" | "rightFingerBase"
  | "leftUpperArm" | "leftForearm" | "leftHand" | "leftFingerBase"
  | "rightThigh" | "rightCalf" | "rightFoot" | "rightToe"
  | "leftThigh" | "leftCalf" | "leftFoot" | "leftToe";

/** Per role the names tried in order: the mixamo convention, the zuzu rig, and the shipped biped. */
export const riderBoneNames: Readonly<Record<BoneRole, readonly string[]>> = Object.freeze({
  head: ["mixamorig:Head", "Skeleton_zuzu_joint_2", "Bip001 Head_07"],
  hips: ["mixamorig:Hips", "Skeleton_torso_joint_1", "Bip001 Pelvis_02"],
  lowerSpine: ["mixamorig:Spine1", "Skeleton_torso_joint_2", "Bip001 Spine1_04"],
  upperSpine: ["mixamorig:Spine2", "torso_joint_3", "Bip001 Spine2_05"],
  rightUpperArm: ["mixamorig:RightArm", "Skeleton_arm_joint_R", "Bip001 R UpperArm_027"],
  rightForearm: ["mixamorig:RightForeArm", "Skeleton_arm_joint_R__2_", "Bip001 R Forearm_028"],
  rightHand: ["mixamorig:RightHand", "Skeleton_arm_joint_R__3_", "Bip001 R Hand_029"],
  rightFingerBase: ["mixamorig:RightHandMiddle1", "Bip001 R Finger2_039"],
  leftUpperArm: ["mixamorig:LeftArm", "Skeleton_arm_joint_L__4_", "Bip001 L UpperArm_00"],
  leftForearm: ["mixamorig:LeftForeArm", "Skeleton_arm_joint_L__3_", "Bip001 L Forearm_09"],
  leftHand: ["mixamorig:LeftHand", "Skeleton_arm_joint_L__2_", "Bip001 L Hand_010"],
  leftFingerBase: ["mixamorig:LeftHandMiddle1", "Bip001 L Finger2_023"],
  rightThigh: ["mixamorig:RightUpLeg", "leg_joint_R_1", "Bip001 R Thigh_045"],
  rightCalf: ["mixamorig:RightLeg", "leg_joint_R_2", "Bip001 R Calf_046"],
  rightFoot: ["mixamorig:RightFoot", "leg_joint_R_3", "Bip001 R Foot_047"],
  rightToe: ["mixamorig:RightToeBase", "leg_joint_R_5", "Bip001 R Toe0_048"],
  leftThigh: ["mixamorig:LeftUpLeg", "leg_joint_L_1", "Bip001 L Thigh_049"],
  leftCalf: ["mixamorig:LeftLeg", "leg_joint_L_2", "Bip001 L Calf_050"],
  leftFoot: ["mixamorig:LeftFoot", "leg_joint_L_3", "Bip001 L Foot_051"],
  leftToe: ["mixamorig:LeftToeBase", "leg_joint_L_5", "Bip001 L Toe0_052"],
});

/** Finger curl of the shipped rig (base, middle, tip), radians; thumbs stay. */
export const fingerCurl: readonly { amounts: readonly number[]; left: readonly string[]; right: readonly string[] }[] = Object.freeze([
  { amounts: [0.36, 0.58, 0.46], left: ["Bip001 L Finger1_017", "Bip001 L Finger11_018", "Bip001 L Finger12_019"], right: ["Bip001 R Finger1_042", "Bip001 R Finger11_043", "Bip001 R Finger12_044"] },
  { amounts: [0.36, 0.58, 0.46], left: ["Bip001 L Finger2_023", "Bip001 L Finger21_024", "Bip001 L Finger22_025"], right: ["Bip001 R Finger2_039", "Bip001 R Finger21_040", "Bip001 R Finger22_041"] },
  { amounts: [0.34, 0.55, 0.44], left: ["Bip001 L Finger3_020", "Bip001 L Finger31_021", "Bip001 L Finger32_022"], right: ["Bip001 R Finger3_036", "Bip001 R Finger31_037", "Bip001 R Finger32_038"] },
  { amounts: [0.3, 0.5, 0.4], left: ["Bip001 L Finger4_014", "Bip001 L Finger41_015", "Bip001 L Finger42_016"], right: ["Bip001 R Finger4_033", "Bip001 R Finger41_034", "Bip001 R Finger42_035"] },
]);

/** The name as three.js's glTF loader rewrites it: blanks to "_", . : / [ ] dropped. */
const bone = (root: Object3D, role: BoneRole) => findRigBone(root, ...riderBoneNames[role]);

export function storeRestPose(root: Object3D): void {
  const pose = new Map<number, Quaternion>();
  root.traverse((o) => {
    if ((o as Bone).isBone) pose.set(o.id, o.quaternion.clone());
  });
  root.userData.restPose = pose;
}

export function restoreRestPose(root: Object3D): void {
  const pose = root.userData.restPose as Map<number, Quaternion> | undefined;
  if (!pose) return;
  root.traverse((o) => {
    const q = pose.get(o.id);
    if (q) o.quaternion.copy(q);
  });
  root.updateWorldMatrix(true, true);
}

const worldPos = (o: Object3D) => o.getWorldPosition(new Vector3());
const worldRot = (o: Object3D) => o.getWorldQuaternion(new Quaternion());

export function palmPoint(hand: Object3D, fingerBase: Object3D | undefined): Vector3 {
  const h = worldPos(hand);
  return fingerBase ? h.lerp(worldPos(fingerBase), 0.72) : h;
}

export function aimHand(root: Object3D, hand: Object3D, fingerBase: Object3D | undefined, direction: Vector3, gripRotation?: Quaternion): void {
  if (!fingerBase) return;
  const rotation = gripRotation ?? worldRot(root);
  const target = worldPos(hand).add(direction.clone().normalize().applyQuaternion(rotation));
  aimBone(root, hand, fingerBase, target);
}

export function curlFingers(root: Object3D, side: number): void {
  const axis = new Vector3(0, 0, 1);
  for (const finger of fingerCurl) {
    const names = side < 0 ? finger.left : finger.right;
    names.forEach((name, i) => {
      const b = findRigBone(root, name);
      if (b) b.rotateOnAxis(axis, -side * finger.amounts[i]);
    });
  }
  root.updateWorldMatrix(true, true);
}

export function applyRiderSuit(model: Object3D, texture: Texture): void {
  model.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) {
      if (!(m as MeshStandardMaterial).isMeshStandardMaterial) continue;
      const s = m as MeshStandardMaterial;
      s.map = texture;
      s.roughness = Math.max(0.48, s.roughness);
      s.metalness = Math.min(0.08, s.metalness);
      s.needsUpdate = true;
    }
  });
}

/** The grip point's frame and palm data, carried by a grip target. */
export interface GripTargetData {
  side: -1 | 1;
  palmSetback: number;
  palmDrop: number;
  palmDirection: Vector3;
}

export interface PoseReport {
  /** Wrist correction passes per arm, right first (0 when the arm was skipped). */
  passes: number[];
  /** Palm-to-target error after the last pass per arm, metres. */
  palmError: number[];
  /** Whether the guard fell back to the rest pose. */
  fellBack: boolean;
}

export function poseRider(root: Object3D, fit: RiderFitRow, steer = 0, gripTargets?: readonly Object3D[]): PoseReport {
  const report: PoseReport = { passes: [], palmError: [], fellBack: false };
  restoreRestPose(root);
  const head = bone(root, "head");
  const headRotation = head ? worldRot(head) : undefined;
  const hips = bone(root, "hips");
  const lower = bone(root, "lowerSpine");
  const upper = bone(root, "upperSpine");
  if (!hips || !lower || !upper) {
    root.visible = true;
    return report;
  }
  const vehicle = (root.userData.vehicleType as MotorcycleId | undefined) ?? "roadRacer";
  const E = riderArmFootFit[vehicle] ?? riderArmFootFit.roadRacer;
  root.updateWorldMatrix(true, true);
  const point = (x: number, y: number, z: number) => new Vector3(x, y, z).applyMatrix4(root.matrixWorld);
  const rootRot = worldRot(root);
  const direction = (x: number, y: number, z: number) => new Vector3(x, y, z).applyQuaternion(rootRot);
  const localX = (o: Object3D) => root.worldToLocal(worldPos(o)).x;

  aimBone(root, hips, lower, vehicle === "retroClassic" ? point(0, fit.seatY + 0.38, fit.seatZ - 0.12) : point(0, fit.seatY + 0.32, fit.seatZ - 0.01));
  aimBone(root, lower, upper, point(0, fit.shoulderY, fit.shoulderZ));

  const cockpit = root.userData.cockpitArms === true;
  for (const prefix of ["right", "left"] as const) {
    const ua = bone(root, `${prefix}UpperArm`);
    const fa = bone(root, `${prefix}Forearm`);
    const hand = bone(root, `${prefix}Hand`);
    const finger = bone(root, `${prefix}FingerBase`);
    if (!ua || !fa || !hand) {
      report.passes.push(0);
      report.palmError.push(Number.NaN);
      continue;
    }
    const k = localX(ua) < 0 ? -1 : 1;
    const g = gripTargets?.find((t) => t.userData.side === k);
    const data = g?.userData as GripTargetData | undefined;
    let P: Vector3;
    if (g) P = worldPos(g);
    else {
      const v = k * fit.handleX * 0.72;
      P = point(v * Math.cos(steer) + 0.15 * Math.sin(steer), fit.handleY, fit.handleZ + 0.15 + v * Math.sin(steer) - 0.15 * Math.cos(steer));
    }
    const Q = g ? worldRot(g) : rootRot;
    const M = P.clone().add(new Vector3(0, -(data?.palmDrop ?? 0), data?.palmSetback ?? 0).applyQuaternion(Q));
    const D = data?.palmDirection ? data.palmDirection.clone() : new Vector3(0, -0.1, -1);
    const e = cockpit ? Math.min(E.elbowOut, 0.025) : E.elbowOut;
    const c = cockpit ? 0.035 : 0;
    const hint = direction(k * e, E.elbowDrop, E.elbowBack + c);
    const W = M.clone();
    let passes = 0;
    let error = Number.POSITIVE_INFINITY;
    for (let pass = 0; pass < 3; pass++) {
      passes++;
      solveTwoBoneIk(root, ua, fa, hand, W, hint);
      aimHand(root, hand, finger, D, Q);
      const r = M.clone().sub(palmPoint(hand, finger));
      error = r.length();
      if (r.lengthSq() < 4e-6) break;
      W.add(r);
    }
    report.passes.push(passes);
    report.palmError.push(error);
    curlFingers(root, k);
  }

  for (const prefix of ["right", "left"] as const) {
    const thigh = bone(root, `${prefix}Thigh`);
    const calf = bone(root, `${prefix}Calf`);
    const foot = bone(root, `${prefix}Foot`);
    const toe = bone(root, `${prefix}Toe`);
    if (!thigh || !calf || !foot) continue;
    const k = localX(thigh) < 0 ? -1 : 1;
    const peg = k < 0 ? E.leftFoot : E.rightFoot;
    const A = point(peg[0], peg[1], peg[2]);
    solveTwoBoneIk(root, thigh, calf, foot, A, point(k * fit.kneeX, fit.kneeY, fit.kneeZ).sub(worldPos(thigh)));
    if (toe) aimBone(root, foot, toe, A.clone().add(direction(0, -0.02, -0.24)));
  }

  if (head?.parent && headRotation) {
    head.quaternion.copy(worldRot(head.parent).invert().multiply(headRotation));
    root.updateWorldMatrix(true, true);
  }

  const size = new Box3().setFromObject(root, true).getSize(new Vector3());
  if (![size.x, size.y, size.z].every(Number.isFinite) || size.x >= 2.3 || size.y >= 2.7 || size.z >= 2.6) {
    restoreRestPose(root);
    report.fellBack = true;
  }
  root.visible = true;
  return report;
}

export interface RiderAssets {
  rider: Object3D;
}

function measure(o: Object3D): Box3 {
  o.updateWorldMatrix(true, true);
  return new Box3().setFromObject(o, true);
}

export function fitRiderToMotorcycle(playerGroup: Object3D, assets: RiderAssets, vehicleId: MotorcycleId, textures: { riderSuitBase: Texture }): RiderRig {
  const fit = riderFitTables[vehicleId] ?? riderFitTables.roadRacer;
  const model = cloneSkinned(assets.rider);
  cloneMaterialsWithShadows(model);
  applyRiderSuit(model, textures.riderSuitBase);
  model.rotation.y += Math.PI;
  const root = new Group();
  root.name = `traffic-racer-${vehicleId}-source-rider`;
  root.add(model);
  root.userData.vehicleType = vehicleId;
  const height = measure(model).getSize(new Vector3()).y;
  model.scale.multiplyScalar(1.72 / Math.max(0.001, height));
  const box = measure(model);
  const centre = box.getCenter(new Vector3());
  model.position.x -= centre.x;
  model.position.z -= centre.z;
  model.position.y -= box.min.y;
  const hips = bone(model, "hips");
  if (hips) {
    root.updateWorldMatrix(true, true);
    const at = root.worldToLocal(worldPos(hips));
    model.position.add(new Vector3(0, fit.seatY + 0.22, fit.seatZ).sub(at));
  }
  model.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    mesh.castShadow = true;
    mesh.receiveShadow = true;
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) {
      if ((m as MeshStandardMaterial).isMeshStandardMaterial) (m as MeshStandardMaterial).envMapIntensity = 0.72;
    }
  });
  root.updateWorldMatrix(true, true);
  storeRestPose(root);
  playerGroup.add(root);

  const cockpitRoot = cloneSkinned(root);
  cockpitRoot.name = `traffic-racer-${vehicleId}-source-rider-arms`;
  cockpitRoot.userData = { vehicleType: vehicleId, cockpitArms: true };
  cockpitRoot.position.y -= vehicleId === "grandTourer" ? 0.18 : 0.14;
  cockpitRoot.traverse((o) => {
    const skinned = o as SkinnedMesh;
    if (!skinned.isSkinnedMesh) return;
    const arms = armOnlyGeometry(skinned);
    if (arms) skinned.geometry = arms;
  });
  cockpitRoot.updateWorldMatrix(true, true);
  storeRestPose(cockpitRoot);
  cockpitRoot.visible = false;
  playerGroup.add(cockpitRoot);
  poseRider(root, fit);
  poseRider(cockpitRoot, fit);
  cockpitRoot.visible = false;
  return { root, cockpitRoot, fit };
}

export function createSourceGripRig(playerGroup: Object3D, vehicleId: MotorcycleId, frontSteering?: Object3D): { gripTargets: Object3D[]; group: Group } {
  const row = handGripPoints[vehicleId] ?? handGripPoints.roadRacer;
  const group = new Group();
  group.name = `traffic-racer-${vehicleId}-source-grip-rig`;
  group.userData.fixedSourceHandlebar = true;
  const gripTargets: Object3D[] = [];
  for (const side of [-1, 1] as const) {
    const target = new Object3D();
    target.name = side < 0 ? "left-source-hand-grip-target" : "right-source-hand-grip-target";
    const p = side < 0 ? row.left : row.right;
    target.position.set(p[0], p[1], p[2]);
    const data: GripTargetData = {
      side,
      palmSetback: row.palmSetback,
      palmDrop: row.palmDrop,
      palmDirection: new Vector3(side * row.palmOutward, row.palmDirectionY, -Math.sqrt(1 - row.palmOutward * row.palmOutward)),
    };
    Object.assign(target.userData, data);
    group.add(target);
    gripTargets.push(target);
  }
  playerGroup.add(group);
  if (frontSteering) frontSteering.attach(group);
  group.updateWorldMatrix(true, true);
  return { gripTargets, group };
}

