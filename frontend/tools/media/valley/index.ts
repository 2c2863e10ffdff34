// Media of the valley flight world: the `valleyFlightElevation` module with
// the three elevation grids, loaded on demand by the 3D games.
import type { MediaModule } from "../framework";
import { elevationModuleText } from "./elevationGrids";

const worldSources = ["elevation.ts", "flightLine.ts", "route.ts", "scalar.ts", "terrains.ts"].map((f) => `../../src/games/world/${f}`);

export const valleyMedia: MediaModule = {
  name: "valley",
  sources: ["valley/elevationGrids.ts", ...worldSources, "../../src/math/scalar.ts"],
  jobs: () => [
    {
      id: "elevation",
      outputs: ["/valley-flight/valleyFlightElevation.js"],
      build: () => ({ "/valley-flight/valleyFlightElevation.js": new TextEncoder().encode(elevationModuleText()) }),
    },
  ],
};
