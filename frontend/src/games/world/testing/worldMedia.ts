// Building whole valley worlds in Node tests and benchmarks: the generated
// textures through the world's texture source, the generated models and
// scans through the scenery's loaders, and a renderer stub that answers the
// one question the world asks of it.
import { Texture } from "three";
import { loadGltf } from "../../three/assets";
import { nodeAssetIO, type NodeAssetIO } from "../../three/testing/nodeScene";
import { setFirAtlasLoaderForTests } from "../firForest";
import { setNaturalModelLoaderForTests } from "../naturalAssets";
import { setWorldTextureSourceForTests, type WorldRenderer } from "../valleyWorld";
import { releaseGeneratedScenery, useGeneratedScenery } from "./generatedScenery";

export const stubWorldRenderer: WorldRenderer = { capabilities: { getMaxAnisotropy: () => 8 } } as unknown as WorldRenderer;

/** Makes the generated media folder the world's texture source; `missing` URLs fail like a 404. */
export function useGeneratedWorldTextures(missing: (url: string) => boolean = () => false): NodeAssetIO {
  const io = nodeAssetIO();
  setWorldTextureSourceForTests((url) => {
    const texture = new Texture();
    const loaded = missing(url)
      ? Promise.reject(new Error(`404 ${url}`))
      : io.texture(url).then((decoded) => {
          texture.image = decoded.image;
          decoded.dispose();
        });
    return { texture, loaded };
  });
  return io;
}

/** Every loader of a world build reads the generated media (the elevation included). */
export async function useGeneratedWorld(): Promise<void> {
  const io = nodeAssetIO();
  await useGeneratedScenery();
  setNaturalModelLoaderForTests((url) => loadGltf(url, io));
  setFirAtlasLoaderForTests((url) => io.texture(url));
  useGeneratedWorldTextures();
}

export function releaseGeneratedWorld(): void {
  releaseGeneratedScenery();
  setNaturalModelLoaderForTests(null);
  setFirAtlasLoaderForTests(null);
  setWorldTextureSourceForTests(null);
}
