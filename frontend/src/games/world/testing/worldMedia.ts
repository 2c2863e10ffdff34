// Building whole valley worlds in Node tests and benchmarks: the generated
// textures through the world's texture source, and a renderer stub that
// answers the one question the world asks of it.
import { Texture } from "three";
import { nodeAssetIO, type NodeAssetIO } from "../../three/testing/nodeScene";
import { setWorldTextureSourceForTests, type WorldRenderer } from "../valleyWorld";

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
