// Building whole valley worlds in Node tests and benchmarks: the generated
// textures through the world's texture source, and a renderer stub that
// answers the one question the world asks of it.
import { Texture } from "three";
import { loadGltf } from "../../three/assets";
import { nodeAssetIO, type NodeAssetIO } from "../../three/testing/nodeScene";
import { setModelFileLoaderForTests } from "../aircraftModels";
import { setWorldTextureSourceForTests, type WorldRenderer } from "../valleyWorld";

export const stubWorldRenderer: WorldRenderer = { capabilities: { getMaxAnisotropy: () => 8 } } as unknown as WorldRenderer;

/**
 * Makes the generated media folder the world's texture source (and the
 * source of the world's own models); `missing` texture URLs fail like a 404.
 */
export function useGeneratedWorldTextures(missing: (url: string) => boolean = () => false): NodeAssetIO {
  const io = nodeAssetIO();
  setModelFileLoaderForTests((url) => loadGltf(url, io).then((gltf) => gltf.scene));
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
