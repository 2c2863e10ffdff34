// Scenery placement build time per terrain with the generated scans, caves,
// arches and fir model: the four placement steps together from cold caches
// (assets loaded, no footprints, cells, cliff sites or seating drops yet),
// a rebuild of the same terrain over the page's caches, and the ground
// cover (grass, seated stones, mist, airstrip, desert boulder field).
import { Scene } from "three";
import { afterAll, beforeAll, bench, describe } from "vitest";
import type { Collider } from "./collision";
import { terrainLandmarks } from "./flightLine";
import { addRouteAirstrip, buildValleyMist, scatterGrassClusters, scatterSurfaceDetail } from "./groundCover";
import { clearPlacementCachesForTests, placeFixedDetailScenery, placeLandmarkFormations, placeRockOutcrops, placeScannedCaves, scatterDesertBoulderField } from "./scenery";
import { flightTerrainIds, type FlightTerrainId } from "./terrains";
import { releaseGeneratedScenery, standInRockTextures, useGeneratedScenery } from "./testing/generatedScenery";

const once = { iterations: 3, warmupIterations: 1, time: 0, warmupTime: 0 };
const rocks = standInRockTextures();

async function place(terrain: FlightTerrainId): Promise<void> {
  const scene = new Scene();
  const colliders: Collider[] = [];
  const landmarks = terrainLandmarks(terrain);
  await Promise.all([
    placeFixedDetailScenery(scene, terrain, colliders).ready,
    placeRockOutcrops(scene, terrain, colliders),
    placeLandmarkFormations(scene, terrain, landmarks, colliders),
    placeScannedCaves(scene, terrain, landmarks, rocks, colliders),
  ]);
}

beforeAll(async () => {
  await useGeneratedScenery();
  for (const terrain of flightTerrainIds) await place(terrain);
});
afterAll(releaseGeneratedScenery);

describe("scenery placement per terrain", () => {
  for (const terrain of flightTerrainIds) {
    bench(`placement ${terrain} (cold caches)`, () => place(terrain), { ...once, setup: clearPlacementCachesForTests });
    bench(`placement ${terrain} (rebuild)`, () => place(terrain), once);
    bench(
      `ground cover ${terrain}`,
      () => {
        const scene = new Scene();
        scatterGrassClusters(scene, terrain);
        scatterSurfaceDetail(scene, terrain);
        scatterDesertBoulderField(scene, terrain, rocks);
        buildValleyMist(scene, terrain);
        addRouteAirstrip(scene, terrain);
      },
      once,
    );
  }
});
