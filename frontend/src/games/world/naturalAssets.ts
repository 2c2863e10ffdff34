// The nature the 3D games share: sky images, ground textures, pines, firs
// and boulders. The one place that names those files, with the cached model
// loaders (one promise per file and per vegetation key list for the page's
// life; a failed load leaves the cache so a later call retries) and the clone
// that games place and recolour. Loaded on demand with the glTF loader.
import { Mesh, type BufferGeometry, type Material, type Object3D, type Texture } from "three";
import { GLTFLoader, type GLTF } from "three/examples/jsm/loaders/GLTFLoader.js";
import { sharedSkies, sharedTextureSets } from "../three/sharedMedia";

const pineModel = (lod: number) => `/traffic-racer/models/pine-tree-01-realtime/pine-tree-01-realtime-lod${lod}.glb`;
const pineTwig = (map: string) => `/traffic-racer/materials/pine-tree-01/pine_tree_01_twig_${map}_4k.jpg`;

export const naturalAssetCatalogue = {
  environment: {
    clearSky: sharedSkies.clearSky.path,
    cloudLayers: sharedSkies.cloudLayers.path,
    overcastSky: sharedSkies.overcastSky.path,
  },
  terrain: {
    grassDiffuse: sharedTextureSets.aerialGrassRock.diffuse,
    grassNormal: sharedTextureSets.aerialGrassRock.normal,
    grassRoughness: sharedTextureSets.aerialGrassRock.roughness,
    grassAo: sharedTextureSets.aerialGrassRock.ao,
    rockDiffuse: sharedTextureSets.rockyTerrain.diffuse,
    rockNormal: sharedTextureSets.rockyTerrain.normal,
    rockRoughness: sharedTextureSets.rockyTerrain.roughness,
    rockAo: sharedTextureSets.rockyTerrain.ao,
  },
  vegetation: {
    pineLod0: pineModel(0),
    pineLod1: pineModel(1),
    pineLod2: pineModel(2),
    pineDiffuse: pineTwig("diff"),
    pineAlpha: pineTwig("alpha"),
    pineNormal: pineTwig("nor_gl"),
    pineArm: pineTwig("arm"),
    firSapling: "/assets/fir-sapling.glb",
    firLod0: "/assets/fir-lod0.glb",
    firLod1: "/assets/fir-lod1.glb",
    boulderLod0: "/assets/boulder-lod0.glb",
    boulderLod1: "/assets/boulder-lod1.glb",
    boulderLod2: "/assets/boulder-lod2.glb",
  },
} as const;

export type NaturalVegetationKey = "pineLod0" | "pineLod1" | "pineLod2" | "firSapling" | "firLod0" | "firLod1" | "boulderLod0" | "boulderLod1" | "boulderLod2";

/** The loadable vegetation models, in their canonical order. */
export const naturalVegetationKeys: readonly NaturalVegetationKey[] = ["pineLod0", "pineLod1", "pineLod2", "firSapling", "firLod0", "firLod1", "boulderLod0", "boulderLod1", "boulderLod2"];

/** The part of a loaded glTF result the checks read. */
export type NaturalGltf = Pick<GLTF, "scene" | "scenes"> & {
  parser: { json: { materials?: { pbrMetallicRoughness?: { baseColorTexture?: unknown } }[] }; associations: Map<unknown, { materials?: number } | undefined> };
};

export type NaturalModelFileLoader = (url: string) => Promise<NaturalGltf>;
const defaultLoader: NaturalModelFileLoader = (url) => new GLTFLoader().loadAsync(url) as unknown as Promise<NaturalGltf>;
let fileLoader = defaultLoader;

const models = new Map<string, Promise<NaturalGltf>>();
const sets = new Map<string, Promise<Partial<Record<NaturalVegetationKey, Object3D>>>>();

/** Replaces the file loader (tests) and forgets every cached load. */
export function setNaturalModelLoaderForTests(loader: NaturalModelFileLoader | null): void {
  fileLoader = loader ?? defaultLoader;
  models.clear();
  sets.clear();
}

const textureSlots = ["map", "normalMap", "roughnessMap", "metalnessMap", "aoMap", "emissiveMap", "alphaMap", "bumpMap", "lightMap", "displacementMap"] as const;

function materialsOf(mesh: Mesh): Material[] {
  return Array.isArray(mesh.material) ? mesh.material : [mesh.material];
}

/** Refuses (after freeing it) a model whose declared colour maps did not load: it must not show untextured. */
export function assertNaturalTexturesLoaded(gltf: NaturalGltf, url: string): void {
  const declared = gltf.parser.json.materials ?? [];
  const missing = new Set<number>();
  const geometries = new Set<BufferGeometry>();
  const materials = new Set<Material>();
  for (const scene of gltf.scenes.length ? gltf.scenes : [gltf.scene])
    scene.traverse((o) => {
      if (!(o as Mesh).isMesh) return;
      geometries.add((o as Mesh).geometry);
      for (const m of materialsOf(o as Mesh)) {
        materials.add(m);
        const index = gltf.parser.associations.get(m)?.materials;
        if (index !== undefined && declared[index]?.pbrMetallicRoughness?.baseColorTexture && !(m as Material & { map?: Texture | null }).map) missing.add(index);
      }
    });
  if (missing.size === 0) return;
  const textures = new Set<Texture>();
  for (const m of materials)
    for (const slot of textureSlots) {
      const t = (m as unknown as Record<string, Texture | null | undefined>)[slot];
      if (t) textures.add(t);
    }
  for (const key of gltf.parser.associations.keys()) if ((key as Texture | null)?.isTexture) textures.add(key as Texture);
  for (const g of geometries) g.dispose();
  for (const m of materials) m.dispose();
  for (const t of textures) t.dispose();
  throw new Error(`自然模型颜色贴图未完整加载：${url}（材质 ${[...missing].sort((a, b) => a - b).join("、")}）`);
}

/** The glTF result of a model file, cached per URL; a failure leaves the cache. */
export function loadNaturalModel(url: string): Promise<NaturalGltf> {
  const cached = models.get(url);
  if (cached) return cached;
  const promise = fileLoader(url).then((gltf) => {
    assertNaturalTexturesLoaded(gltf, url);
    return gltf;
  });
  models.set(url, promise);
  promise.catch(() => {
    if (models.get(url) === promise) models.delete(url);
  });
  return promise;
}

/** The shared scenes of the asked-for vegetation models (texture and unknown keys are dropped), cached per key list. */
export function loadNaturalVegetationSet(keys: readonly string[] = naturalVegetationKeys): Promise<Partial<Record<NaturalVegetationKey, Object3D>>> {
  const wanted = naturalVegetationKeys.filter((k) => keys.includes(k));
  const cacheKey = wanted.join("|");
  const cached = sets.get(cacheKey);
  if (cached) return cached;
  const promise = Promise.all(wanted.map((k) => loadNaturalModel(naturalAssetCatalogue.vegetation[k]).then((g) => [k, g.scene] as const))).then((pairs) => Object.fromEntries(pairs) as Partial<Record<NaturalVegetationKey, Object3D>>);
  sets.set(cacheKey, promise);
  promise.catch(() => {
    if (sets.get(cacheKey) === promise) sets.delete(cacheKey);
  });
  return promise;
}

/** A deep clone to place and recolour: geometry and textures shared (and marked so), materials its own. */
export function cloneSharedNaturalModel<T extends Object3D>(scene: T): T {
  const clone = scene.clone(true) as T;
  clone.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    mesh.userData.keepSharedNaturalGeometry = true;
    mesh.castShadow = true;
    mesh.receiveShadow = true;
    const own = (m: Material) => {
      const c = m.clone();
      c.userData.keepSharedNaturalTextures = true;
      return c;
    };
    mesh.material = Array.isArray(mesh.material) ? mesh.material.map(own) : own(mesh.material);
  });
  return clone;
}
