// Valley world surfaces: the build time of each terrain's meshes (main
// surface, distant landscape or the factory's mountain ring), its sun
// exposure bake and tiling, and the coastal shore field.
import { MeshBasicMaterial } from "three";
import { beforeAll, bench, describe } from "vitest";
import { bakeSunExposure, buildDistantLandscape, buildFactoryMountainRing, buildTerrainSurface, paintTerrainColours, splitTerrainTiles } from "./surfaces";
import { useGeneratedElevation } from "./testing/generatedElevation";
import { flightTerrainIds, gridTerrainIds } from "./terrains";
import { buildAlpineRiver, encodeShoreField } from "./water";
import { terrainHeightAt } from "./terrain";

const once = { iterations: 2, warmupIterations: 0, time: 0, warmupTime: 0 };

beforeAll(async () => {
  await useGeneratedElevation();
  for (const terrain of flightTerrainIds) terrainHeightAt(0, 0, terrain);
});

describe("surface meshes per terrain (full size)", () => {
  for (const terrain of flightTerrainIds) {
    bench(`main surface ${terrain}`, () => void buildTerrainSurface(terrain), once);
    if (terrain === "factory") bench("factory mountain ring", () => void buildFactoryMountainRing(), once);
    else bench(`distant landscape ${terrain}`, () => void paintTerrainColours(buildDistantLandscape(terrain), terrain), once);
  }
  const material = new MeshBasicMaterial();
  for (const terrain of gridTerrainIds) {
    let surface: ReturnType<typeof buildTerrainSurface>;
    bench(`sun exposure bake ${terrain}`, () => bakeSunExposure(surface, terrain), { ...once, setup: () => void (surface ??= buildTerrainSurface(terrain)) });
    bench(`400 m tiles ${terrain}`, () => void splitTerrainTiles(surface, material, terrain), { ...once, setup: () => void (surface ??= buildTerrainSurface(terrain)) });
  }
  bench("alpine river ribbon", () => void buildAlpineRiver(), once);
  bench(
    "coastal shore field (1024 x 1024)",
    () => {
      const n = 1024;
      const spacing = 12800 / (n - 1);
      const heights = new Float32Array(n * n);
      for (let i = 0; i < n; i++) for (let j = 0; j < n; j++) heights[i * n + j] = terrainHeightAt(j * spacing - 6400, i * spacing - 6400, "coastal");
      encodeShoreField(heights, n, spacing);
    },
    once,
  );
});
