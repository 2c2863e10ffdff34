// Valley world scenery of the formations and the forest: the fir candidates
// and the whole forest build per terrain (against the procedural cave and
// arch colliders, with an atlas already loaded), and the procedural cave and
// arch of each terrain.
import { Scene, Texture } from "three";
import { afterAll, beforeAll, bench, describe } from "vitest";
import type { Collider } from "./collision";
import { buildFirForest, firForestCandidates, setFirAtlasLoaderForTests } from "./firForest";
import { terrainLandmarks } from "./flightLine";
import { buildLandmarkVisual, buildProceduralCave } from "./formations";
import { useGeneratedElevation } from "./testing/generatedElevation";
import { terrainHeightAt } from "./terrain";
import type { FlightTerrainId } from "./terrains";

const once = { iterations: 2, warmupIterations: 0, time: 0, warmupTime: 0 };
const rock = { albedo: new Texture(), normal: new Texture(), arm: new Texture() };
const factory = { albedo: new Texture(), normal: new Texture(), roughness: new Texture(), ao: new Texture() };

beforeAll(async () => {
  await useGeneratedElevation();
  for (const terrain of ["alpine", "coastal", "factory"] as const) terrainHeightAt(0, 0, terrain);
  setFirAtlasLoaderForTests(async () => new Texture());
});
afterAll(() => setFirAtlasLoaderForTests(null));

function formations(terrain: FlightTerrainId): Collider[] {
  const scene = new Scene();
  const colliders: Collider[] = [];
  buildProceduralCave(scene, terrain, rock, colliders);
  for (const l of terrainLandmarks(terrain)) buildLandmarkVisual(scene, l, terrain, rock, colliders, factory);
  return colliders;
}

describe("fir forest per terrain", () => {
  for (const terrain of ["alpine", "coastal", "factory"] as const) {
    bench(`candidates ${terrain}`, () => void firForestCandidates(terrain), once);
    let standing: Collider[] = [];
    bench(`forest build ${terrain} (candidates, obstacle test, patches, trunks)`, async () => void (await buildFirForest(new Scene(), terrain, standing.slice())), {
      ...once,
      setup: () => void (standing = formations(terrain)),
    });
  }
});

describe("procedural formations per terrain", () => {
  for (const terrain of ["alpine", "desert", "coastal"] as const) bench(`cave, arch and ruins ${terrain}`, () => void formations(terrain), once);
});
