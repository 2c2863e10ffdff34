// @vitest-environment node
// Preparing the rider on each motorcycle (clone, suit, fit, cockpit copy, first
// poses) from the generated model, and full rider poses per second (two arms
// with up to three IK passes each, two legs, head) with the grip targets.
import { Group, Texture } from "three";
import { bench, describe } from "vitest";
import { nodeAssetIO } from "../three/testing/nodeScene";
import { loadRiderModel, setRiderModelIO } from "../world/riderModel";
import { motorcycleIds } from "./catalogue";
import { createSourceGripRig, fitRiderToMotorcycle, poseRider } from "./riderRig";

setRiderModelIO(nodeAssetIO());
const rider = await loadRiderModel();
const suit = { riderSuitBase: new Texture() };

describe("rider preparation", () => {
  for (const id of motorcycleIds) {
    bench(`prepare the rider on the ${id} (ms per run = 1000 / hz)`, () => {
      fitRiderToMotorcycle(new Group(), { rider }, id, suit);
    });
  }
});

describe("rider IK", () => {
  const player = new Group();
  const rig = fitRiderToMotorcycle(player, { rider }, "roadRacer", suit);
  const { gripTargets } = createSourceGripRig(player, "roadRacer");
  let steer = 0;
  bench("poseRider with grip targets (solves per second = hz)", () => {
    steer = (steer + 0.01) % 0.2;
    poseRider(rig.root, rig.fit, steer, gripTargets);
  });
});
