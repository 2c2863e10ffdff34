// @vitest-environment node
// The generated rider as the game loads it: names, skin and dressing, and
// the fit and pose on every motorcycle.
import { Group, SkinnedMesh, Texture, Vector3, type MeshStandardMaterial, type Object3D } from "three";
import { describe, expect, it } from "vitest";
import { nodeAssetIO } from "../three/testing/nodeScene";
import { loadRiderModel, setRiderModelIO } from "../world/riderModel";
import { motorcycleIds } from "./catalogue";
import { createSourceGripRig, findRigBone, fitRiderToMotorcycle, poseRider, riderBoneNames } from "./riderRig";
import { riderArmFootFit } from "./vehicleFit";

setRiderModelIO(nodeAssetIO());

describe("generated rider", () => {
  it("is one skinned mesh with uvs, a colour texture and every bone the pose looks up", async () => {
    const scene = await loadRiderModel();
    const skinned: SkinnedMesh[] = [];
    scene.traverse((o) => void ((o as SkinnedMesh).isSkinnedMesh && skinned.push(o as SkinnedMesh)));
    expect(skinned).toHaveLength(1);
    const mesh = skinned[0];
    expect(mesh.geometry.getAttribute("uv")).toBeDefined();
    expect((mesh.material as MeshStandardMaterial).map).toBeTruthy();
    expect(mesh.skeleton.boneInverses).toHaveLength(mesh.skeleton.bones.length);
    for (const [role, names] of Object.entries(riderBoneNames)) expect(findRigBone(scene, ...names), role).toBeDefined();
  });

  it.each(motorcycleIds)("fits and poses on the %s", async (id) => {
    const rider = await loadRiderModel();
    const player = new Group();
    const rig = fitRiderToMotorcycle(player, { rider }, id, { riderSuitBase: new Texture() });
    const { gripTargets } = createSourceGripRig(player, id);
    const report = poseRider(rig.root, rig.fit, 0, gripTargets);
    expect(report.fellBack).toBe(false);
    for (const e of report.palmError) expect(e).toBeLessThan(0.002);
    const at = (o: Object3D | undefined) => o!.getWorldPosition(new Vector3());
    const feet = riderArmFootFit[id];
    expect(at(findRigBone(rig.root, ...riderBoneNames.leftFoot)).distanceTo(new Vector3(...feet.leftFoot))).toBeLessThan(1e-3);
    expect(at(findRigBone(rig.root, ...riderBoneNames.rightFoot)).distanceTo(new Vector3(...feet.rightFoot))).toBeLessThan(1e-3);
    expect(at(findRigBone(rig.root, ...riderBoneNames.hips)).distanceTo(new Vector3(0, rig.fit.seatY + 0.22, rig.fit.seatZ))).toBeLessThan(1e-6);
    // The shared template is untouched.
    expect(rider.parent).toBeNull();
  });
});
