// A small biped in the shipped rider's bone naming (as the glTF loader gives
// the names: blanks as underscores), standing 1.72 m tall, facing +z, with
// one mesh of slim boxes, each skinned rigidly to its bone. Tests and benchmarks
// use it where the generated rider is not needed.
import { Bone, BoxGeometry, BufferGeometry, Float32BufferAttribute, Group, Matrix4, MeshStandardMaterial, Quaternion, Skeleton, SkinnedMesh, Uint16BufferAttribute, Vector3 } from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { bipedSpecs } from "../riderSkeleton";

const mixamoNames: Record<string, string> = {
  "Bip001 Pelvis_02": "mixamorig:Hips", "Bip001 Spine1_04": "mixamorig:Spine1", "Bip001 Spine2_05": "mixamorig:Spine2", "Bip001 Head_07": "mixamorig:Head",
  "Bip001 L UpperArm_00": "mixamorig:LeftArm", "Bip001 L Forearm_09": "mixamorig:LeftForeArm", "Bip001 L Hand_010": "mixamorig:LeftHand", "Bip001 L Finger2_023": "mixamorig:LeftHandMiddle1",
  "Bip001 R UpperArm_027": "mixamorig:RightArm", "Bip001 R Forearm_028": "mixamorig:RightForeArm", "Bip001 R Hand_029": "mixamorig:RightHand", "Bip001 R Finger2_039": "mixamorig:RightHandMiddle1",
  "Bip001 L Thigh_049": "mixamorig:LeftUpLeg", "Bip001 L Calf_050": "mixamorig:LeftLeg", "Bip001 L Foot_051": "mixamorig:LeftFoot", "Bip001 L Toe0_052": "mixamorig:LeftToeBase",
  "Bip001 R Thigh_045": "mixamorig:RightUpLeg", "Bip001 R Calf_046": "mixamorig:RightLeg", "Bip001 R Foot_047": "mixamorig:RightFoot", "Bip001 R Toe0_048": "mixamorig:RightToeBase",
};

/** The biped as a scene: `naming` "loader" rewrites names as three.js's glTF loader does, "mixamo" uses that convention. */
export function createSyntheticRider(naming: "loader" | "written" | "mixamo" = "loader"): Group {
  const rename = (n: string) => (naming === "mixamo" ? (mixamoNames[n] ?? `mixamorig${n.replace(/\W/g, "")}`).replace(":", "") : naming === "loader" ? n.replace(/\s/g, "_") : n);
  const specs = bipedSpecs();
  const bones = new Map<string, Bone>();
  const world = new Map<string, Vector3>();
  for (const [name, parent, x, y, z] of specs) {
    const bone = new Bone();
    bone.name = rename(name);
    const p = new Vector3(x, y, z);
    world.set(name, p);
    if (parent) {
      bone.position.copy(p.clone().sub(world.get(parent)!));
      bones.get(parent)!.add(bone);
    } else bone.position.copy(p);
    bones.set(name, bone);
  }
  const list = [...bones.values()];
  const names = [...bones.keys()];
  // One slim box along each bone towards its first child, skinned to that bone.
  const parts: BufferGeometry[] = [];
  for (const [name, parent] of specs) {
    if (!parent) continue;
    const from = world.get(parent)!;
    const to = world.get(name)!;
    const length = from.distanceTo(to);
    if (length < 1e-6) continue;
    const thick = /Spine|Pelvis|Neck|Head/.test(parent) ? 0.2 : 0.07;
    const part = new BoxGeometry(thick, length, thick);
    const q = new Quaternion().setFromUnitVectors(new Vector3(0, 1, 0), to.clone().sub(from).normalize());
    part.applyMatrix4(new Matrix4().compose(from.clone().lerp(to, 0.5), q, new Vector3(1, 1, 1)));
    const count = part.getAttribute("position").count;
    const index = new Uint16Array(count * 4);
    const weight = new Float32Array(count * 4);
    for (let i = 0; i < count; i++) {
      index[i * 4] = names.indexOf(parent);
      weight[i * 4] = 1;
    }
    part.setAttribute("skinIndex", new Uint16BufferAttribute(index, 4));
    part.setAttribute("skinWeight", new Float32BufferAttribute(weight, 4));
    parts.push(part);
  }
  const geometry = mergeGeometries(parts)!;
  const material = new MeshStandardMaterial({ name: "rider_suit" });
  const mesh = new SkinnedMesh(geometry, material);
  mesh.name = "rider_body";
  const scene = new Group();
  scene.name = "Scene";
  const armature = new Group();
  armature.name = "Armature";
  armature.add(list[0]);
  scene.add(armature, mesh);
  scene.updateWorldMatrix(true, true);
  mesh.bind(new Skeleton(list));
  return scene;
}
