// Media of the flight world's scanned scenery: the scanned boulder and
// coastal cliff in three levels of detail, and the scanned caves and arches
// of each terrain with their collision cells.
import type { MediaModule } from "../framework";
import { buildTerrainPassages, passageCellsPath, passageKinds, passageModelPath, passageTerrains } from "./passages";
import { buildScannedRock, scannedRockIds, scannedRockPath } from "./rocks";

const worldSources = ["drainage.ts", "elevation.ts", "flightLine.ts", "route.ts", "scalar.ts", "terrain.ts", "terrains.ts"].map((f) => `../../src/games/world/${f}`);

export const scannedMedia: MediaModule = {
  name: "scanned",
  sources: ["scanned"],
  jobs: () => [
    ...scannedRockIds.map((id) => ({
      id: `rock-${id}`,
      outputs: [0, 1, 2].map((level) => scannedRockPath(id, level)),
      build: async () => ({
        [scannedRockPath(id, 0)]: await buildScannedRock(id, 0),
        [scannedRockPath(id, 1)]: await buildScannedRock(id, 1),
        [scannedRockPath(id, 2)]: await buildScannedRock(id, 2),
      }),
    })),
    // The caves and arches are shaped for their terrain's ground and route.
    ...passageTerrains.map((terrain) => ({
      id: `passages-${terrain}`,
      outputs: passageKinds.flatMap((kind) => [passageModelPath(terrain, kind), passageCellsPath(terrain, kind)]),
      sources: [...worldSources, "valley/elevationGrids.ts", "../../src/math/scalar.ts"],
      build: () => buildTerrainPassages(terrain),
    })),
  ],
};
