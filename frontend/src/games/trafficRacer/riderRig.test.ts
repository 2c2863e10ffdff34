import { Group, Texture, Vector3, type Object3D } from "three";
import { describe, expect, it } from "vitest";
import { motorcycleIds, type MotorcycleId } from "./catalogue";
import { createSourceGripRig, findRigBone, fitRiderToMotorcycle, poseRider, riderBoneNames, solveTwoBoneIk } from "./riderRig";
import { createSyntheticRider } from "./testing/syntheticRider";
import { riderArmFootFit, riderFitTables } from "./vehicleFit";

const suit = new Texture();
const worldOf = (o: Object3D) => o.getWorldPosition(new Vector3());

function ride(vehicleId: MotorcycleId, naming: "loader" | "written" | "mixamo" = "loader", steering?: Group) {
  const player = new Group();
  const rig = fitRiderToMotorcycle(player, { rider: createSyntheticRider(naming) }, vehicleId, { riderSuitBase: suit });
  if (steering) player.add(steering);
  const grips = createSourceGripRig(player, vehicleId, steering);
  return { player, rig, grips };
}

const palmOf = (root: Object3D, side: "L" | "R") => {
  const hand = findRigBone(root, ...riderBoneNames[side === "L" ? "leftHand" : "rightHand"])!;
  const finger = findRigBone(root, ...riderBoneNames[side === "L" ? "leftFingerBase" : "rightFingerBase"])!;
  return worldOf(hand).lerp(worldOf(finger), 0.72);
};

describe("rider fit and pose", () => {
  it.each(motorcycleIds)("%s: pelvis on the seat, palms on the grips within 2 mm, feet on the pegs", (id) => {
    const { rig, grips } = ride(id);
    const fit = riderFitTables[id];
    const report = poseRider(rig.root, fit, 0, grips.gripTargets);
    expect(report.fellBack).toBe(false);
    const hips = worldOf(findRigBone(rig.root, ...riderBoneNames.hips)!);
    expect(hips.distanceTo(new Vector3(0, fit.seatY + 0.22, fit.seatZ))).toBeLessThan(1e-6);
    expect(report.passes.every((p) => p >= 1 && p <= 3)).toBe(true);
    for (const e of report.palmError) expect(e).toBeLessThan(0.002);
    for (const target of grips.gripTargets) {
      const side = target.userData.side < 0 ? "L" : "R";
      const palm = palmOf(rig.root, side);
      // The palm sits |palmDrop| above the grip point.
      const expected = worldOf(target).add(new Vector3(0, -target.userData.palmDrop, 0));
      expect(palm.distanceTo(expected)).toBeLessThan(0.002);
    }
    const feet = riderArmFootFit[id];
    const leftFoot = worldOf(findRigBone(rig.root, ...riderBoneNames.leftFoot)!);
    const rightFoot = worldOf(findRigBone(rig.root, ...riderBoneNames.rightFoot)!);
    expect(leftFoot.distanceTo(new Vector3(...feet.leftFoot))).toBeLessThan(1e-3);
    expect(rightFoot.distanceTo(new Vector3(...feet.rightFoot))).toBeLessThan(1e-3);
  });

  it("re-posing never drifts", () => {
    const { rig, grips } = ride("streetNaked");
    poseRider(rig.root, rig.fit, 0, grips.gripTargets);
    const before = palmOf(rig.root, "L");
    for (let i = 0; i < 5; i++) poseRider(rig.root, rig.fit, 0.1 * i, grips.gripTargets);
    poseRider(rig.root, rig.fit, 0, grips.gripTargets);
    expect(palmOf(rig.root, "L").distanceTo(before)).toBeLessThan(1e-9);
  });

  it("hands follow grips that turn with the steering assembly", () => {
    const steering = new Group();
    steering.position.set(0, 1.0, -0.6);
    const { rig, grips } = ride("roadRacer", "loader", steering);
    steering.rotation.y = 0.2;
    steering.updateWorldMatrix(true, true);
    const report = poseRider(rig.root, rig.fit, 0.2, grips.gripTargets);
    for (const e of report.palmError) expect(e).toBeLessThan(0.002);
    expect(worldOf(grips.gripTargets[0]).x).not.toBeCloseTo(-0.3586, 3);
  });

  it.each(["written", "mixamo"] as const)("finds bones named %s", (naming) => {
    const { rig, grips } = ride("supersport", naming);
    const report = poseRider(rig.root, rig.fit, 0, grips.gripTargets);
    for (const e of report.palmError) expect(e).toBeLessThan(0.002);
  });

  it("curls no fingers on a mixamo rig", () => {
    const { rig } = ride("roadRacer", "mixamo");
    const tip = rig.root.getObjectByName("mixamorigBip001LFinger21_024")!;
    const before = tip.quaternion.clone();
    poseRider(rig.root, rig.fit);
    expect(tip.quaternion.equals(before)).toBe(true);
  });

  it("aims the retro classic pelvis higher and further forward", () => {
    const aimFor = (id: MotorcycleId) => {
      const { rig } = ride(id);
      poseRider(rig.root, rig.fit);
      const hips = worldOf(findRigBone(rig.root, ...riderBoneNames.hips)!);
      const spine = worldOf(findRigBone(rig.root, ...riderBoneNames.lowerSpine)!);
      const d = spine.sub(hips).normalize();
      return d.z / d.y;
    };
    const fit = riderFitTables.retroClassic;
    expect(aimFor("retroClassic")).toBeCloseTo(-0.12 / 0.16, 6);
    expect(aimFor("roadRacer")).toBeCloseTo(-0.01 / 0.1, 6);
    expect(fit.seatY).toBeGreaterThan(0);
  });

  it("keeps the cockpit copy's elbows closer, lowers it and keeps only the arms", () => {
    const { rig } = ride("grandTourer");
    expect(rig.cockpitRoot.name).toBe("traffic-racer-grandTourer-source-rider-arms");
    expect(rig.cockpitRoot.visible).toBe(false);
    expect(rig.cockpitRoot.position.y - rig.root.position.y).toBeCloseTo(-0.18, 9);
    let full = 0;
    let arms = 0;
    rig.root.traverse((o) => void ((o as { isSkinnedMesh?: boolean }).isSkinnedMesh && (full = (o as never as { geometry: { index: { count: number } } }).geometry.index.count)));
    rig.cockpitRoot.traverse((o) => void ((o as { isSkinnedMesh?: boolean }).isSkinnedMesh && (arms = (o as never as { geometry: { index: { count: number } } }).geometry.index.count)));
    expect(arms).toBeGreaterThan(0);
    expect(arms).toBeLessThan(full / 2);
  });

  it("falls back to the rest pose when the pose blows up the bounds", () => {
    const { rig } = ride("roadRacer");
    const hand = findRigBone(rig.root, ...riderBoneNames.rightForearm)!;
    hand.scale.setScalar(20);
    rig.root.updateWorldMatrix(true, true);
    const report = poseRider(rig.root, rig.fit);
    expect(report.fellBack).toBe(true);
  });
});

describe("two-bone IK", () => {
  it("clamps an unreachable target to full reach along the line", () => {
    const root = new Group();
    const a = new Group();
    const b = new Group();
    const c = new Group();
    b.position.set(0.3, 0, 0);
    c.position.set(0.3, 0, 0);
    root.add(a);
    a.add(b);
    b.add(c);
    root.updateWorldMatrix(true, true);
    solveTwoBoneIk(root, a, b, c, new Vector3(0, -2, 0), new Vector3(0, 0, 1));
    const end = c.getWorldPosition(new Vector3());
    expect(end.x).toBeCloseTo(0, 2);
    expect(end.y).toBeCloseTo(-0.599, 2);
  });

  it("bends towards the hint", () => {
    const root = new Group();
    const a = new Group();
    const b = new Group();
    const c = new Group();
    b.position.set(0.3, 0, 0);
    c.position.set(0.3, 0, 0);
    root.add(a);
    a.add(b);
    b.add(c);
    root.updateWorldMatrix(true, true);
    solveTwoBoneIk(root, a, b, c, new Vector3(0.4, 0, 0), new Vector3(0, 0, -1));
    expect(c.getWorldPosition(new Vector3()).distanceTo(new Vector3(0.4, 0, 0))).toBeLessThan(1e-6);
    expect(b.getWorldPosition(new Vector3()).z).toBeLessThan(-0.1);
  });
});
