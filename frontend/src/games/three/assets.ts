// Loading the bundle's 3D media through one small interface, so that scenes
// can be built in the page (fetch, image decoding) and in Node tests (files
// read from the generated media folder) alike.
import {
  DataTexture,
  EquirectangularReflectionMapping,
  LinearFilter,
  LinearMipmapLinearFilter,
  LinearSRGBColorSpace,
  RepeatWrapping,
  RGBAFormat,
  SRGBColorSpace,
  TextureLoader,
  type Texture,
} from "three";
import { GLTFLoader, type GLTF } from "three/examples/jsm/loaders/GLTFLoader.js";
import { HDRLoader } from "three/examples/jsm/loaders/HDRLoader.js";

export interface AssetIO {
  /** The bytes of a bundle file, by the path it is served at ("/valley-flight/…"). */
  file(url: string): Promise<ArrayBuffer>;
  /** An 8-bit image as a texture, not yet configured for its use. */
  texture(url: string): Promise<Texture>;
  /**
   * Whether a glTF file's external buffers and images are read through this
   * IO too (true in Node; in the page three.js fetches and decodes them).
   */
  readonly servesGltfDependencies: boolean;
}

export const browserAssetIO: AssetIO = {
  async file(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
    return response.arrayBuffer();
  },
  texture: (url) => new TextureLoader().loadAsync(url),
  servesGltfDependencies: false,
};

const directoryOf = (url: string) => url.slice(0, url.lastIndexOf("/") + 1);

/** Loads a .glb or .gltf file (external buffers and images relative to it). */
export async function loadGltf(url: string, io: AssetIO = browserAssetIO): Promise<GLTF> {
  const loader = new GLTFLoader();
  if (io.servesGltfDependencies) {
    loader.register((parser) => {
      const through = <T>(read: (src: string) => Promise<T>) => {
        const l = {
          load: (src: string, onLoad: (value: T) => void, _progress: unknown, onError: (e: unknown) => void) => void read(src).then(onLoad, onError),
          setCrossOrigin: () => l,
          setRequestHeader: () => l,
        };
        return l;
      };
      const p = parser as unknown as { textureLoader: unknown; fileLoader: unknown };
      p.textureLoader = through((src) => io.texture(src));
      p.fileLoader = through((src) => io.file(src));
      return { name: "velmora-asset-io" };
    });
  }
  return loader.parseAsync(await io.file(url), directoryOf(url));
}

/** An equirectangular Radiance sky image as a linear float texture (reflection mapping). */
export async function loadHdrSky(url: string, io: AssetIO = browserAssetIO): Promise<DataTexture> {
  const parsed = new HDRLoader().parse(await io.file(url));
  const texture = new DataTexture(parsed.data, parsed.width, parsed.height, RGBAFormat, parsed.type);
  texture.colorSpace = LinearSRGBColorSpace;
  texture.minFilter = LinearFilter;
  texture.magFilter = LinearFilter;
  texture.generateMipmaps = false;
  texture.flipY = true;
  texture.mapping = EquirectangularReflectionMapping;
  texture.name = url;
  texture.needsUpdate = true;
  return texture;
}

export interface TilingOptions {
  /** Repeats across the surface (u, v). */
  repeat?: readonly [number, number];
  /** Colour maps are sRGB; data maps (normal, roughness, occlusion) stay linear. */
  color?: boolean;
  /** Anisotropic filtering (the caller caps it at the renderer's maximum). */
  anisotropy?: number;
}

/** Sets a texture up as a tiling map: repeat wrapping, trilinear mipmaps, sRGB for colour. */
export function configureTiling<T extends Texture>(texture: T, options: TilingOptions = {}): T {
  texture.wrapS = RepeatWrapping;
  texture.wrapT = RepeatWrapping;
  if (options.repeat) texture.repeat.set(options.repeat[0], options.repeat[1]);
  texture.minFilter = LinearMipmapLinearFilter;
  texture.magFilter = LinearFilter;
  texture.generateMipmaps = true;
  texture.colorSpace = options.color ? SRGBColorSpace : LinearSRGBColorSpace;
  if (options.anisotropy) texture.anisotropy = options.anisotropy;
  texture.needsUpdate = true;
  return texture;
}

/** Loads one tiling texture. */
export async function loadTilingTexture(url: string, options: TilingOptions = {}, io: AssetIO = browserAssetIO): Promise<Texture> {
  const texture = await io.texture(url);
  texture.name ||= url;
  return configureTiling(texture, options);
}
