// Cached glTF loading for the flight race's aircraft and the world's own
// models, the material-cloning deep copy every user works on, and the small
// mesh helper of the power-station structures.
//
// Loaded scenes are shared templates: one promise per URL for the life of the
// page; users clone before changing anything.
import {
  Mesh,
  SRGBColorSpace,
  TextureLoader,
  type BufferGeometry,
  type Material,
  type MeshStandardMaterial,
  type Object3D,
  type Texture,
} from "three";
import { GLTFLoader, type GLTFLoaderPlugin, type GLTFParser } from "three/examples/jsm/loaders/GLTFLoader.js";

export const domTextureLoaderPluginName = "VALLEY_FLIGHT_DOM_TEXTURE_LOADER";

/**
 * Loads the model's textures through image elements (not image bitmaps),
 * with the loader's manager, cross-origin mode and request headers.
 */
export class DomTextureLoaderPlugin implements GLTFLoaderPlugin {
  readonly name = domTextureLoaderPluginName;
  private readonly textureLoader: TextureLoader;

  constructor(private readonly parser: GLTFParser) {
    this.textureLoader = new TextureLoader(parser.options.manager);
    this.textureLoader.setCrossOrigin(parser.options.crossOrigin);
    this.textureLoader.setRequestHeader(parser.options.requestHeader);
  }

  loadTexture(textureIndex: number): Promise<Texture> | null {
    const source = (this.parser.json as { textures?: { source?: number }[] }).textures?.[textureIndex]?.source;
    if (source === undefined) return null;
    return this.parser.loadTextureImage(textureIndex, source, this.textureLoader);
  }
}

let sharedLoader: GLTFLoader | null = null;

function gltfLoader(): GLTFLoader {
  if (!sharedLoader) {
    sharedLoader = new GLTFLoader();
    sharedLoader.register((parser) => new DomTextureLoaderPlugin(parser));
  }
  return sharedLoader;
}

/** One load of a model file; replaced in tests. */
export type ModelFileLoader = (url: string) => Promise<Object3D>;

const defaultFileLoader: ModelFileLoader = (url) => gltfLoader().loadAsync(url).then((gltf) => gltf.scene);
let fileLoader: ModelFileLoader = defaultFileLoader;

export const aircraftModelRetryDelayMs = 180;
const models = new Map<string, Promise<Object3D>>();

export function setModelFileLoaderForTests(loader: ModelFileLoader | null): void {
  fileLoader = loader ?? defaultFileLoader;
  models.clear();
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The glTF scene of a model file, cached per URL (concurrent callers share
 * one promise). Two attempts 180 ms apart; a failed load leaves the cache so
 * that the next request loads afresh. Every mesh geometry of the result is
 * flagged `valleyFlightSharedAsset`, so scene teardown leaves it alone.
 */
export function loadAircraftModel(url: string): Promise<Object3D> {
  const cached = models.get(url);
  if (cached) return cached;
  const load = fileLoader;
  const promise = load(url)
    .catch(() => wait(aircraftModelRetryDelayMs).then(() => load(url)))
    .then(
      (scene) => {
        scene.traverse((object) => {
          if ((object as Mesh).isMesh) (object as Mesh).geometry.userData.valleyFlightSharedAsset = true;
        });
        return scene;
      },
      (error: unknown) => {
        if (models.get(url) === promise) models.delete(url);
        throw error;
      },
    );
  models.set(url, promise);
  return promise;
}

const isStandard = (material: Material): material is MeshStandardMaterial =>
  (material as MeshStandardMaterial).isMeshStandardMaterial === true;

/**
 * A deep clone that shares the geometry and owns its materials: colour and
 * emissive maps in sRGB and environment intensity 0.58 on standard and
 * physical materials, every material tone mapped and recompiled.
 */
export function cloneAircraftModel(scene: Object3D): Object3D {
  const clone = scene.clone(true);
  clone.traverse((object) => {
    const mesh = object as Mesh;
    if (!mesh.isMesh) return;
    const prepare = (source: Material): Material => {
      const material = source.clone();
      if (isStandard(material)) {
        if (material.map) material.map.colorSpace = SRGBColorSpace;
        if (material.emissiveMap) material.emissiveMap.colorSpace = SRGBColorSpace;
        material.envMapIntensity = 0.58;
      }
      material.toneMapped = true;
      material.needsUpdate = true;
      return material;
    };
    mesh.material = Array.isArray(mesh.material) ? mesh.material.map(prepare) : prepare(mesh.material);
  });
  return clone;
}

type Triple = readonly [number, number, number];

/** A mesh of the geometry and material, placed, turned and scaled, casting and receiving shadows, added to the parent. */
export function addMeshPart(
  parent: Object3D,
  geometry: BufferGeometry,
  material: Material | Material[],
  position: Triple,
  rotation: Triple = [0, 0, 0],
  scale: Triple = [1, 1, 1],
): Mesh {
  const mesh = new Mesh(geometry, material);
  mesh.position.set(position[0], position[1], position[2]);
  mesh.rotation.set(rotation[0], rotation[1], rotation[2]);
  mesh.scale.set(scale[0], scale[1], scale[2]);
  mesh.castShadow = true;
  mesh.receiveShadow = true;
  parent.add(mesh);
  return mesh;
}
