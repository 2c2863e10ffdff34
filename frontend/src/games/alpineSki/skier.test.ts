// @vitest-environment node
import { Box3, Group, Quaternion, Vector3 } from "three";
import { beforeAll, describe, expect, it } from "vitest";
import { nodeAssetIO } from "../three/testing/nodeScene";
import { loadRiderModel, setRiderModelIO } from "../world/riderModel";
import {
  alpineSkiBones,
  alpineSkiSkierPose,
  applySkierPose,
  bone,
  buildRiggedSkier,
  createProceduralSkier,
  followHands,
  loadAlpineSkiEquipment,
  setAlpineSkiEquipmentIO,
  type AlpineSkier,
  type AlpineSkiEquipmentModels,
} from "./skier";

beforeAll(() => {
  setRiderModelIO(nodeAssetIO());
  setAlpineSkiEquipmentIO(nodeAssetIO());
});

describe("skier pose table", () => {
  it.each([
    ["a near-zero edge", 0.01, "skis", { direction: 0, equipmentYaw: 0, pelvisLateral: 0, insideLegFlexion: 0.16, outsideLegFlexion: 0.16, pelvisDrop: 0.075 }],
    ["a full right edge on skis", 1, "skis", { direction: 1, strength: 1, equipmentYaw: 0.14, pelvisLateral: 0.16, pelvisDrop: 0.19, insideLegFlexion: 0.36, outsideLegFlexion: 0.205 }],
    ["a full left edge on a board", -1, "snowboard", { direction: -1, strength: 1, equipmentYaw: -0.09, pelvisLateral: -0.12, pelvisDrop: 0.28, insideLegFlexion: 0.29, outsideLegFlexion: 0.24 }],
  ] as const)("%s", (_n, edge, equipment, expected) => {
    const pose = alpineSkiSkierPose(edge, 0, equipment);
    for (const [k, v] of Object.entries(expected)) expect(pose[k as keyof typeof pose], k).toBeCloseTo(v, 9);
  });

  it("counter-turns the upper body against the heading", () => {
    expect(alpineSkiSkierPose(0, 0.2, "skis").upperBodyCounterYaw).toBeCloseTo(-0.124, 9);
    expect(alpineSkiSkierPose(0, 0.2, "snowboard").upperBodyCounterYaw).toBeCloseTo(-0.056, 9);
  });
});

describe("rigged skier", () => {
  let models: AlpineSkiEquipmentModels;
  beforeAll(async () => {
    models = await loadAlpineSkiEquipment();
  });

  const forwardOfHead = (skier: AlpineSkier) => {
    const head = bone(skier, alpineSkiBones.head)!;
    return skier.headForwardLocal!.clone().applyQuaternion(head.getWorldQuaternion(new Quaternion()));
  };

  const built = async () => {
    const skier = buildRiggedSkier(await loadRiderModel(), models);
    const world = new Group();
    world.add(skier.object);
    skier.object.rotation.y = -0.3;
    skier.object.updateMatrixWorld(true);
    return skier;
  };

  it("lays the equipment tips forward, 2.45 m skis and a 2.25 m board", async () => {
    const skier = await built();
    skier.object.rotation.y = 0;
    skier.object.updateMatrixWorld(true);
    const size = (g: Group) => {
      const box = new Box3().setFromObject(g);
      return { size: box.getSize(new Vector3()), min: box.min.y };
    };
    const skis = size(skier.boards);
    expect(skis.size.z).toBeCloseTo(2.45, 2);
    expect(skis.size.x).toBeLessThan(0.8);
    expect(skis.min).toBeCloseTo(0, 3);
    expect(size(skier.board).size.z).toBeCloseTo(2.25, 2);
    // The tips (raised parts) lie toward -z.
    let front = 0;
    let back = 0;
    skier.boards.traverse((o) => {
      if (!(o as unknown as { isMesh?: boolean }).isMesh || !o.name.includes("tip")) return;
      const p = new Box3().setFromObject(o).getCenter(new Vector3());
      if (p.z < 0) front += 1;
      else back += 1;
    });
    expect(front).toBeGreaterThan(0);
    expect(back).toBe(0);
    expect(skier.poleRigs.map((r) => r.pole.name)).toEqual(["alpine-ski-left-pole", "alpine-ski-right-pole"]);
    expect(skier.skierBaseLift).toBe(0.045);
  });

  it.each([
    ["skis", 0],
    ["skis", 1],
    ["skis", -0.6],
    ["snowboard", 0.8],
  ] as const)("keeps the head looking down the line on %s at edge %s", async (equipment, edge) => {
    const skier = await built();
    applySkierPose(skier, equipment, alpineSkiSkierPose(edge, 0.1, equipment), false);
    followHands(skier);
    const want = new Vector3(0, 0, -1).applyQuaternion(skier.object.getWorldQuaternion(new Quaternion()));
    expect(forwardOfHead(skier).angleTo(want)).toBeLessThan(1e-3);
    // The poles are at the hands.
    const hand = bone(skier, alpineSkiBones.rightHand)!.getWorldPosition(new Vector3());
    expect(skier.poleRigs[1]!.pole.getWorldPosition(new Vector3()).distanceTo(hand)).toBeLessThan(1e-6);
  });

  it("bends the inside leg more in a turn and puts the feet on the skis", async () => {
    const skier = await built();
    applySkierPose(skier, "skis", alpineSkiSkierPose(1, 0, "skis"), false);
    const local = (name: string) => skier.object.worldToLocal(bone(skier, name)!.getWorldPosition(new Vector3()));
    const right = local(alpineSkiBones.rightFoot);
    const left = local(alpineSkiBones.leftFoot);
    expect(right.x).toBeGreaterThan(0);
    expect(left.x).toBeLessThan(0);
    expect(local(alpineSkiBones.pelvis).x).toBeGreaterThan(0.05);
    const rest = buildRiggedSkier(await loadRiderModel(), models);
    rest.object.updateMatrixWorld(true);
    applySkierPose(rest, "skis", alpineSkiSkierPose(0, 0, "skis"), false);
    expect(local(alpineSkiBones.pelvis).y).toBeLessThan(rest.object.worldToLocal(bone(rest, alpineSkiBones.pelvis)!.getWorldPosition(new Vector3())).y);
  });

  it("stands the procedural skier in with skis, board and two poles", () => {
    const skier = createProceduralSkier();
    expect(skier.procedural).toBe(true);
    expect(skier.poles).toHaveLength(2);
    expect(skier.skierBaseLift).toBe(0);
    applySkierPose(skier, "skis", alpineSkiSkierPose(1, 0, "skis"), false);
    expect(skier.poseRoot.rotation.x).toBeCloseTo(-0.12, 9);
  });
});
