// Placing a loaded industrial model (the smokestacks) beside the route: the
// cached model is cloned with its own materials, toned down to the valley's
// weathered look, scaled to its target height, stood on its base, flattened
// and batched.
import {
  Box3,
  LinearMipmapLinearFilter,
  DoubleSide,
  Group,
  Vector3,
  type Material,
  type Mesh,
  type MeshStandardMaterial,
  type Object3D,
  type Texture,
  type WebGLRenderer,
} from "three";
import { isDisposed } from "../../three/dispose";
import { loadAircraftModel } from "../aircraftModels";
import { smokestackModelPath } from "./media";
import { flattenAndBatch } from "./batching";
import { structureFrameAt } from "./kit";

export interface IndustrialModelSpec {
  id: string;
  url: string;
  progress: number;
  /** Lateral offset from the route point, positive to the route's right. */
  sideDistance: number;
  targetHeight: number;
  baseHeight?: number;
  headingOffset?: number;
  doubleSided: boolean;
}

/** Describes our own generated model (the id the code matches on stays). */
export const industrialAssetLicense = "LicenseRef-Velmora-generated";

export const smokestackModelSpec: IndustrialModelSpec = {
  id: "factory-chimney-free-ccby-industrial-smokestacks",
  url: smokestackModelPath,
  progress: 0.141,
  sideDistance: -82,
  targetHeight: 168,
  baseHeight: 70,
  doubleSided: true,
};

const textureKeys = ["map", "normalMap", "roughnessMap", "metalnessMap", "aoMap", "emissiveMap", "alphaMap", "bumpMap"] as const;

function prepareMaterial(source: Material, doubleSided: boolean, anisotropy: number): Material {
  const material = source.clone();
  const standard = material as MeshStandardMaterial;
  if (standard.isMeshStandardMaterial) {
    standard.roughness = Math.max(0.72, standard.roughness);
    standard.metalness = Math.min(0.32, standard.metalness);
    standard.envMapIntensity = Math.min(0.34, standard.envMapIntensity);
    if (doubleSided) standard.side = DoubleSide;
  }
  const alphaMap = (material as MeshStandardMaterial).alphaMap;
  if (material.transparent && material.opacity >= 0.96 && !alphaMap) {
    material.transparent = false;
    material.depthWrite = true;
  }
  if (alphaMap) {
    material.alphaTest = Math.max(0.18, material.alphaTest);
    material.depthWrite = true;
  }
  for (const key of textureKeys) {
    const texture = (material as unknown as Record<string, Texture | null | undefined>)[key];
    if (!texture) continue;
    texture.anisotropy = Math.max(texture.anisotropy, anisotropy);
    texture.minFilter = LinearMipmapLinearFilter;
    texture.generateMipmaps = true;
    texture.needsUpdate = true;
  }
  material.needsUpdate = true;
  return material;
}

/**
 * Loads the model and places it beside the route. Resolves with the placed
 * group (null when the scene was torn down meanwhile); on failure records
 * `freeIndustrialAssetError` = "<id>: <error text>" on the scene and rejects.
 */
export async function placeIndustrialModel(scene: Object3D, renderer: Pick<WebGLRenderer, "capabilities"> | null, spec: IndustrialModelSpec): Promise<Group | null> {
  try {
    const { origin, heading } = structureFrameAt(spec.progress, spec.sideDistance);
    const source = await loadAircraftModel(spec.url);
    if (isDisposed(scene)) return null;
    const group = new Group();
    group.name = spec.id;
    group.position.set(origin.x, origin.y + (spec.baseHeight ?? 0), origin.z);
    group.rotation.y = -heading + (spec.headingOffset ?? 0);
    const anisotropy = Math.min(8, renderer?.capabilities.getMaxAnisotropy() ?? 8);
    const clone = source.clone(true);
    const copies = new Map<Material, Material>();
    const copy = (m: Material) => {
      let c = copies.get(m);
      if (!c) copies.set(m, (c = prepareMaterial(m, spec.doubleSided, anisotropy)));
      return c;
    };
    clone.traverse((o) => {
      const mesh = o as Mesh;
      if (!mesh.isMesh) return;
      mesh.material = Array.isArray(mesh.material) ? mesh.material.map(copy) : copy(mesh.material);
      mesh.castShadow = mesh.receiveShadow = true;
      mesh.frustumCulled = false;
      mesh.geometry.computeBoundingSphere();
    });
    const holder = new Group();
    holder.add(clone);
    const box = new Box3().setFromObject(holder);
    const s = spec.targetHeight / Math.max(0.001, box.getSize(new Vector3()).y);
    const centre = box.getCenter(new Vector3());
    holder.scale.setScalar(s);
    holder.position.set(-centre.x * s, -box.min.y * s, -centre.z * s);
    group.add(holder);
    flattenAndBatch(group);
    group.traverse((o) => (o.frustumCulled = false));
    group.userData.assetLicense = industrialAssetLicense;
    group.userData.stableViewDetail = true;
    scene.add(group);
    return group;
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    scene.userData.freeIndustrialAssetError = `${spec.id}: ${text}`;
    throw error;
  }
}
