// Scenery placement in Node over the generated media: the scanned rocks, the
// caves and arches with their cells and the fir model read from the
// generated public folder, and stand-in detail textures.
import { DataTexture, type Texture } from "three";
import { loadGltf } from "../../three/assets";
import { nodeAssetIO } from "../../three/testing/nodeScene";
import { setModelFileLoaderForTests } from "../aircraftModels";
import { setScannedCaveLoadersForTests, type RockDetailTextures } from "../scenery";
import { setScanFileLoaderForTests } from "../valleyFlightScannedAssets";
import { useGeneratedElevation } from "./generatedElevation";

const texture = (name: string): Texture => {
  const t = new DataTexture(new Uint8Array([128, 128, 128, 255]), 1, 1);
  t.name = name;
  return t;
};

/** The photographic rock set's stand-in (1 × 1 grey images). */
export const standInRockTextures = (): RockDetailTextures => ({ albedo: texture("albedo"), normal: texture("normal"), arm: texture("arm") });

/** Routes every loader the scenery uses to the generated files and loads the generated elevation. */
export async function useGeneratedScenery(): Promise<void> {
  const io = nodeAssetIO();
  await useGeneratedElevation();
  setScanFileLoaderForTests((url) => loadGltf(url, io).then((g) => g.scene));
  setModelFileLoaderForTests((url) => loadGltf(url, io).then((g) => g.scene));
  setScannedCaveLoadersForTests({
    model: (url) => loadGltf(url, io).then((g) => g.scene),
    fetch: async (url) => {
      const bytes = await io.file(url).catch(() => null);
      return { ok: bytes !== null, json: async () => JSON.parse(new TextDecoder().decode(bytes!)) as unknown };
    },
  });
}

/** Puts the real loaders back. */
export function releaseGeneratedScenery(): void {
  setScanFileLoaderForTests(null);
  setModelFileLoaderForTests(null);
  setScannedCaveLoadersForTests(null);
}
