// Power station: one whole synchronous build of the map (structures, hall
// details, batching and the route clearance audit), and the audit alone.
import { Scene } from "three";
import { beforeAll, bench, describe } from "vitest";
import { scanRouteClearance, type Collider } from "../collision";
import { useGeneratedElevation } from "../testing/generatedElevation";
import { buildPowerStationMap } from "./map";

const once = { iterations: 3, warmupIterations: 0, time: 0, warmupTime: 0 };
let colliders: Collider[] = [];

beforeAll(async () => {
  await useGeneratedElevation();
  colliders = buildPowerStationMap(new Scene(), null).colliders;
});

describe("power station", () => {
  bench("build the power-station map", () => {
    buildPowerStationMap(new Scene(), null);
  }, once);
  bench("route clearance audit of the map", () => {
    scanRouteClearance("factory", colliders);
  }, once);
});
