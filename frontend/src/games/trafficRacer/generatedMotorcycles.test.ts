// @vitest-environment node
// The generated motorcycles prepared as the game prepares them: names the rig
// looks up, both wheels and the steering found, the rider seated and posed.
import { Group, Mesh, Texture, type Object3D } from "three";
import { describe, expect, it } from "vitest";
import { nodeAssetIO } from "../three/testing/nodeScene";
import { loadRiderModel, setRiderModelIO } from "../world/riderModel";
import { motorcycleFor, motorcycleIds, type MotorcycleId } from "./catalogue";
import { extractSupersportMirrorSurfaces } from "./liveMirrors";
import { createSourceGripRig, fitRiderToMotorcycle, poseRider } from "./riderRig";
import { loadMotorcycleModel, motorcycleModelYaw, setRacerAssetIO } from "./trafficRacerAssets";
import { applyMotorcycleFinishes, batchRigidMeshes, cloneMaterialsWithShadows, fitModelToLength, hideStands, motorcyclePartPatterns, rigMotorcycleWheels } from "./vehicleRig";

const io = nodeAssetIO();
setRacerAssetIO(io);
setRiderModelIO(io);

async function prepare(id: MotorcycleId) {
  const model = (await loadMotorcycleModel(id)).clone(true);
  cloneMaterialsWithShadows(model);
  hideStands(model);
  applyMotorcycleFinishes(model, id);
  model.rotation.y = motorcycleModelYaw[id];
  fitModelToLength(model, motorcycleFor(id).length);
  const vehicle = new Group();
  vehicle.add(model);
  return { vehicle, model };
}

describe("generated motorcycles", () => {
  it.each(motorcycleIds)("%s carries the tyre, rotating and steering names", async (id) => {
    const scene = await loadMotorcycleModel(id);
    const names: string[] = [];
    scene.traverse((o) => void ((o as Mesh).isMesh && names.push(o.name)));
    const p = motorcyclePartPatterns[id];
    expect(names.filter((n) => p.tire.test(n)).length).toBeGreaterThan(0);
    expect(names.some((n) => p.steering.test(n))).toBe(true);
    expect(names.some((n) => p.rotating.test(n))).toBe(true);
  });

  it.each(motorcycleIds)("%s rigs, batches and seats the rider", async (id) => {
    const { vehicle, model } = await prepare(id);
    const rig = rigMotorcycleWheels(model, id);
    expect(rig.wheels).toHaveLength(2);
    expect(rig.wheelGroundY).toBeCloseTo(0, 2);
    // Steering parts of their own (welded models move them as one copy of the welded mesh).
    const steeringMeshes: Object3D[] = rig.frontSteering!.children.filter((o) => (o as Mesh).isMesh);
    expect(steeringMeshes.length).toBeGreaterThan(0);
    expect(rig.wheels[0].parent).toBe(rig.frontSteering);
    for (const g of [model, rig.frontSteering!, ...rig.wheels]) batchRigidMeshes(g);
    if (id === "supersport") expect(extractSupersportMirrorSurfaces(vehicle, id)).toHaveLength(2);
    const rider = await loadRiderModel();
    const riderRig = fitRiderToMotorcycle(vehicle, { rider }, id, { riderSuitBase: new Texture() });
    const { gripTargets } = createSourceGripRig(vehicle, id, rig.frontSteering);
    const report = poseRider(riderRig.root, riderRig.fit, 0, gripTargets);
    expect(report.fellBack).toBe(false);
    for (const e of report.palmError) expect(e).toBeLessThan(0.002);
  });
});
