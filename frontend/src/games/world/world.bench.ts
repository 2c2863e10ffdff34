// Valley world: ground-height and nearest-route queries per second over the
// generated grids, and the one-off costs of a terrain (route table, alpine
// drainage, grid generation).
import { beforeAll, bench, describe } from "vitest";
import { generateElevationGrid } from "../../../tools/media/valley/elevationGrids";
import { buildDrainageCutGrid } from "./drainage";
import { elevationCellMeters, elevationGridSize, sampleElevation } from "./elevation";
import { createRouteTable, nearestRoutePoint } from "./route";
import { terrainHeightAt } from "./terrain";
import { useGeneratedElevation } from "./testing/generatedElevation";
import { elevationExtentMeters, flightTerrainIds, gridTerrainIds } from "./terrains";

const once = { iterations: 3, warmupIterations: 0, time: 0, warmupTime: 0 };

// 10,000 points over the flight square, the same on every run.
const points = Array.from({ length: 10_000 }, (_, i) => ({
  x: ((i * 0.754877666) % 1) * 6400 - 3200,
  z: ((i * 0.569840291) % 1) * 6400 - 3200,
}));

beforeAll(async () => {
  await useGeneratedElevation();
  for (const terrain of flightTerrainIds) terrainHeightAt(0, 0, terrain);
});

describe("queries (10,000 points per run)", () => {
  for (const terrain of flightTerrainIds) {
    bench(`terrainHeightAt ${terrain}`, () => {
      for (const p of points) terrainHeightAt(p.x, p.z, terrain);
    });
    bench(`nearestRoutePoint ${terrain}`, () => {
      for (const p of points) nearestRoutePoint(p.x, p.z, terrain);
    });
  }
});

describe("per terrain, once", () => {
  for (const terrain of flightTerrainIds) bench(`route table ${terrain}`, () => void createRouteTable(terrain), once);
  bench(
    "alpine drainage cut grid",
    () => {
      const n = elevationGridSize;
      const grid = new Float64Array(n * n);
      for (let r = 0; r < n; r += 1) {
        for (let c = 0; c < n; c += 1) {
          grid[r * n + c] = sampleElevation((c / (n - 1) - 0.5) * elevationExtentMeters, (0.5 - r / (n - 1)) * elevationExtentMeters, "alpine") * 0.32;
        }
      }
      buildDrainageCutGrid(grid, n, elevationCellMeters);
    },
    once,
  );
  for (const terrain of gridTerrainIds) bench(`grid generation ${terrain}`, () => void generateElevationGrid(terrain), once);
});
