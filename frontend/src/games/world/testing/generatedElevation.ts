// Tests and benchmarks fly over the real generated grids: the module the
// media generator wrote (Vitest's global set-up runs it first), or, where it
// has not run, the same deterministic generator run here.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { defaultPublicDir } from "../../../../tools/media/framework";
import { elevationModuleText, generateElevationGrids } from "../../../../tools/media/valley/elevationGrids";
import { loadValleyFlightElevation, setValleyFlightElevationSource, valleyFlightElevationPath, type ValleyFlightElevationModule } from "../elevation";

let module: ValleyFlightElevationModule | null = null;

/** The generated module's exports (read once per test worker). */
export function generatedElevationModule(): ValleyFlightElevationModule {
  if (!module) {
    const file = join(defaultPublicDir, valleyFlightElevationPath);
    const text = existsSync(file) ? readFileSync(file, "utf8") : elevationModuleText(generateElevationGrids());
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
