// @vitest-environment node
// The generated traffic models, roadside kit and previews as the game loads them.
import { Box3, Group, Vector3, type Material, type Mesh, type MeshStandardMaterial, type Object3D } from "three";
import { describe, expect, it } from "vitest";
import { loadGltf } from "../three/assets";
import { nodeAssetIO } from "../three/testing/nodeScene";
import { roadsideModelUrls } from "./modelMedia";
import { trafficTypes, type TrafficType } from "./catalogue";
import { loadRoadsideScenery, loadTrafficModel, setRacerAssetIO, trafficModelYaw } from "./trafficRacerAssets";
import { cloneMaterialsWithShadows, fitModelToLength, rigTrafficWheels } from "./vehicleRig";

setRacerAssetIO(nodeAssetIO());
const names = (root: Object3D) => {
  const out: string[] = [];
  root.traverse((o) => void out.push(o.name));
  return out;
};

describe("generated traffic", () => {
  it.each(["sedan", "suv", "van", "bus"] as TrafficType[])("%s gets four turning wheels, front to -z", async (type) => {
    const model = (await loadTrafficModel(type)).clone(true);
    cloneMaterialsWithShadows(model);
    model.rotation.y = trafficModelYaw[type];
    fitModelToLength(model, trafficTypes[type].length);
    new Group().add(model);
    const rig = rigTrafficWheels(model, type);
    expect(rig.wheels.map((w) => w.name)).toEqual([0, 1, 2, 3].map((n) => `traffic-racer-${type}-wheel-${n}`));
    expect(rig.wheelGroundY).toBeCloseTo(0, 2);
    // The tail lamps sit at the rear (+z) once turned.
    const lamp = model.getObjectByName(`${type}_tail_lamp`)!;
    expect(new Box3().setFromObject(lamp).getCenter(new Vector3()).z).toBeGreaterThan(trafficTypes[type].length * 0.45);
  });

  it("serves the truck model too", async () => {
    expect(names(await loadTrafficModel("truck"))).toContain("truck_body");
  });
});

describe("generated roadside kit", () => {
  it("holds the guardrail, the four shrubs and the facade pieces", async () => {
    const io = nodeAssetIO();
    const load = async (url: string) => (await loadGltf(url, io)).scene;
    const s = { shrub: await load(roadsideModelUrls.shrub), factoryFacade: await load(roadsideModelUrls.factoryFacade), guardrail: await load(roadsideModelUrls.guardrail) };
    expect(names(s.shrub)).toEqual(expect.arrayContaining(["shrub_02_a", "shrub_02_b", "shrub_02_c", "shrub_02_d"]));
    expect(names(s.factoryFacade)).toEqual(expect.arrayContaining(["wall_standard_standard_01", "wall_door_garage_double_01", "door_centered_small_01", "window_tall_small_01"]));
    expect(names(s.guardrail)).toContain("guardrail_beam");
  });

  it("dresses the shrubs in leaves: colour, normal and occlusion-roughness maps, green on average", async () => {
    const shrub = (await loadGltf(roadsideModelUrls.shrub, nodeAssetIO())).scene;
    const materials = new Set<MeshStandardMaterial>();
    shrub.traverse((o) => {
      if ((o as Mesh).isMesh) materials.add((o as Mesh).material as MeshStandardMaterial);
    });
    expect(materials.size).toBe(1);
    const [leaves] = [...materials];
    expect(leaves!.name).toBe("shrub_02");
    expect([leaves!.normalMap, leaves!.aoMap, leaves!.roughnessMap].every(Boolean)).toBe(true);
    const { data } = leaves!.map!.image as { data: Uint8Array };
    const mean = [0, 1, 2].map((c) => data.filter((_, i) => i % 4 === c).reduce((a, b) => a + b, 0) / (data.length / 4));
    expect(mean[1]).toBeGreaterThan(mean[0]! * 1.3);
    expect(mean[1]).toBeGreaterThan(mean[2]! * 1.8);
  });

  it("loads the roadside woods: three pine levels whose foliage the racer's material replaces", async () => {
    const scenery = await loadRoadsideScenery();
    const levels = [scenery.firLod0, scenery.firLod1, scenery.firLod2].map((tree) => {
      let triangles = 0;
      let foliage = 0;
      tree.traverse((o) => {
        const mesh = o as Mesh;
        if (!mesh.isMesh) return;
        triangles += mesh.geometry.index!.count / 3;
        if (/traffic_pine_foliage/i.test((mesh.material as Material).name)) foliage += 1;
      });
      return { triangles, foliage };
    });
    expect(levels.map((l) => l.foliage)).toEqual([1, 1, 1]);
    expect(levels[0]!.triangles).toBeGreaterThan(levels[1]!.triangles);
    expect(levels[1]!.triangles).toBeGreaterThan(levels[2]!.triangles);
  });
});

describe("generated previews", () => {
  it("has one decodable picture per motorcycle", async () => {
    const { motorcyclePreviewUrls } = await import("./modelMedia");
    const io = nodeAssetIO();
    for (const url of Object.values(motorcyclePreviewUrls)) {
      const t = await io.texture(url);
      expect((t.image as { width: number }).width).toBe(320);
    }
  });
});
