// Tests and benchmarks fly over the real generated grids: the same
// deterministic generator the build runs, installed as the loaded module.
import { elevationModuleText, generateElevationGrids } from "../../../../tools/media/valley/elevationGrids";
import { loadValleyFlightElevation, setValleyFlightElevationSource, type ValleyFlightElevationModule } from "../elevation";

let module: ValleyFlightElevationModule | null = null;

/** The generated module's exports (built once per test worker). */
export function generatedElevationModule(): ValleyFlightElevationModule {
  if (!module) {
    const text = elevationModuleText(generateElevationGrids());
    const found: Record<string, string> = {};
    for (const match of text.matchAll(/export const (\w+) = "([^"]*)";/g)) found[match[1]!] = match[2]!;
    module = { alpine: found.alpine!, desert: found.desert!, coastal: found.coastal! };
  }
  return module;
}

/** Makes the generated grids the page's elevation data. */
export async function useGeneratedElevation(): Promise<void> {
  const loaded = generatedElevationModule();
  setValleyFlightElevationSource(() => Promise.resolve(loaded));
  await loadValleyFlightElevation();
}
