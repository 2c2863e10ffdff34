// Power station: one whole synchronous build of the map (structures, yards,
// dressing, ground scatter, hall details, batching and the route clearance
// audit), its parts on their own, the audit alone, and placing the generated
// smokestack model.
//
//   npx vitest bench src/games/world/powerStation/
import { Scene } from "three";
import { afterAll, beforeAll, bench, describe } from "vitest";
import { loadGltf } from "../../three/assets";
import { nodeAssetIO } from "../../three/testing/nodeScene";
import { setModelFileLoaderForTests } from "../aircraftModels";
import { scanRouteClearance, type Collider } from "../collision";
import { useGeneratedElevation } from "../testing/generatedElevation";
import { placeIndustrialModel, smokestackModelSpec } from "./industrialModel";
import { createPowerStationPalette } from "./kit";
import { buildPowerStationMap } from "./map";
import { scatterGroundInfrastructure, scatterYardDecay } from "./scatter";
import { buildBoilerHouse, buildPeripheralHall, buildPipeGallery, buildRailYard, buildSubstation, buildTankFarm } from "./yards";

const once = { iterations: 3, warmupIterations: 0, time: 0, warmupTime: 0 };
let colliders: Collider[] = [];

beforeAll(async () => {
  await useGeneratedElevation();
  const io = nodeAssetIO();
  setModelFileLoaderForTests((url) => loadGltf(url, io).then((gltf) => gltf.scene));
  const map = buildPowerStationMap(new Scene(), null);
  await map.ready;
  colliders = map.colliders;
});
afterAll(() => setModelFileLoaderForTests(null));

describe("power station", () => {
  bench("build the power-station map", () => {
    buildPowerStationMap(new Scene(), null).ready.catch(() => {});
  }, once);
  bench("yards and their dressing (boiler house, rail yard, peripheral halls, tanks, substation, gallery)", () => {
    const scene = new Scene();
    const palette = createPowerStationPalette();
    const list: Collider[] = [];
    buildBoilerHouse(scene, list, palette);
    buildRailYard(scene, palette);
    buildPeripheralHall(scene, list, palette, 0);
    buildPeripheralHall(scene, list, palette, 1);
    buildTankFarm(scene, list, palette);
    buildSubstation(scene, list, palette);
    buildPipeGallery(scene, list, palette);
  }, once);
  bench("ground scatter (yard decay and ground infrastructure)", () => {
    const scene = new Scene();
    const palette = createPowerStationPalette();
    scatterYardDecay(scene, palette);
    scatterGroundInfrastructure(scene, palette);
  }, once);
  bench("place the smokestack model (cached file)", async () => {
    await placeIndustrialModel(new Scene(), null, smokestackModelSpec);
  }, once);
  bench("route clearance audit of the map", () => {
    scanRouteClearance("factory", colliders);
  }, once);
});
