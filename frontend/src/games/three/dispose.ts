// Scene-graph teardown: collects the geometries, materials and textures under
// a root and frees each once. Shared cached assets stay alive: in the default
// mode everything flagged as shared is skipped; in the owned-only mode (the
// racer's visuals) only what carries the owner's flag is freed besides the
// materials. Render-target textures are never freed here: their owner
// disposes the render target.
import type { BufferGeometry, Material, Object3D, Texture } from "three";

/** Geometry shared through a model cache (set on the geometry or its mesh). */
export const sharedAssetFlag = "valleyFlightSharedAsset";
/** Geometry of a clone of a shared natural model (set on the mesh or geometry). */
export const sharedGeometryFlag = "keepSharedNaturalGeometry";
/** Textures of a cloned material that still belong to the shared model (set on the material). */
export const sharedTexturesFlag = "keepSharedNaturalTextures";
/** What a racer visual owns (geometry, or a colour map). */
export const racerOwnedFlag = "trafficRacerDisposable";

export type DisposalMode =
  /** Free everything except what carries a shared flag. */
  | "skipShared"
  /** Free every material, but geometries and textures only when they carry `racerOwnedFlag`. */
  | "ownedOnly"
  /** Free everything, shared cached geometry included (three.js uploads it again when reused). */
  | "all";

export interface DisposalCounts {
  geometries: number;
  materials: number;
  textures: number;
}

export interface SceneResources {
  geometries: Set<BufferGeometry>;
  materials: Set<Material>;
  textures: Set<Texture>;
  /** Instanced meshes (their instance buffers) and skinned meshes' skeletons. */
  disposables: Set<{ dispose(): void }>;
}

type Flagged = { userData?: Record<string, unknown> };
const flagged = (o: Flagged | null | undefined, flag: string) => o?.userData?.[flag] === true;

function isTexture(value: unknown): value is Texture {
  return typeof value === "object" && value !== null && (value as Texture).isTexture === true && (value as { isRenderTargetTexture?: boolean }).isRenderTargetTexture !== true;
}

function texturesOf(value: unknown, out: Texture[]): void {
  if (isTexture(value)) out.push(value);
  else if (Array.isArray(value)) for (const v of value) texturesOf(v, out);
}

function materialTextures(material: Material): Texture[] {
  const out: Texture[] = [];
  for (const value of Object.values(material)) texturesOf(value, out);
  const uniforms = (material as { uniforms?: Record<string, { value?: unknown }> }).uniforms;
  if (uniforms) for (const u of Object.values(uniforms)) texturesOf(u?.value, out);
  return out;
}

/** What `disposeObjectTree` would free under `root` in `mode`, without freeing it. */
export function collectSceneResources(root: Object3D, mode: DisposalMode = "skipShared", extraTextures: readonly Texture[] = []): SceneResources {
  const res: SceneResources = { geometries: new Set(), materials: new Set(), textures: new Set(extraTextures), disposables: new Set() };
  const keptTextures = new Set<Texture>();
  root.traverse((object) => {
    const o = object as Object3D & {
      isMesh?: boolean;
      isLine?: boolean;
      isPoints?: boolean;
      isSprite?: boolean;
      isInstancedMesh?: boolean;
      isSkinnedMesh?: boolean;
      geometry?: BufferGeometry;
      material?: Material | Material[];
      customDepthMaterial?: Material;
      customDistanceMaterial?: Material;
      skeleton?: { boneTexture?: Texture | null };
    };
    if (!(o.isMesh || o.isLine || o.isPoints || o.isSprite)) return;
    const geometry = o.geometry;
    if (geometry) {
      const shared = flagged(geometry, sharedAssetFlag) || flagged(o, sharedAssetFlag) || flagged(geometry, sharedGeometryFlag) || flagged(o, sharedGeometryFlag);
      const owned = flagged(geometry, racerOwnedFlag) || flagged(o, racerOwnedFlag);
      if (mode === "all" || (mode === "skipShared" && !shared) || (mode === "ownedOnly" && owned)) res.geometries.add(geometry);
    }
    const materials = [...(Array.isArray(o.material) ? o.material : o.material ? [o.material] : [])];
    if (o.isMesh) {
      if (o.customDepthMaterial) materials.push(o.customDepthMaterial);
      if (o.customDistanceMaterial) materials.push(o.customDistanceMaterial);
    }
    for (const material of materials) {
      res.materials.add(material);
      const keep = mode === "skipShared" && flagged(material, sharedTexturesFlag);
      for (const t of materialTextures(material)) {
        if (keep) keptTextures.add(t);
        else if (mode !== "ownedOnly" || flagged(t, racerOwnedFlag)) res.textures.add(t);
      }
    }
    if (o.isInstancedMesh) res.disposables.add(o as unknown as { dispose(): void });
    if (o.isSkinnedMesh && o.skeleton?.boneTexture) res.textures.add(o.skeleton.boneTexture);
  });
  // A texture that a shared material still holds stays, even when another material uses it too.
  for (const t of keptTextures) if (!extraTextures.includes(t)) res.textures.delete(t);
  return res;
}

/**
 * Frees the geometries, then the materials, then the textures under `root`
 * (each once), plus `extraTextures`, and the instance buffers of instanced
 * meshes. Returns how many of each were freed.
 */
export function disposeObjectTree(root: Object3D, extraTextures: readonly Texture[] = [], mode: DisposalMode = "skipShared"): DisposalCounts {
  const res = collectSceneResources(root, mode, extraTextures);
  for (const g of res.geometries) g.dispose();
  for (const d of res.disposables) d.dispose();
  for (const m of res.materials) m.dispose();
  for (const t of res.textures) t.dispose();
  return { geometries: res.geometries.size, materials: res.materials.size, textures: res.textures.size };
}

/** Marks an object as torn down: assets that arrive later are not attached to it. */
export function markDisposed(object: Object3D): void {
  object.userData.disposed = true;
}

export function isDisposed(object: Object3D): boolean {
  return object.userData.disposed === true;
}

/**
 * Attaches an asset that finished loading to `target`, unless the target was
 * disposed meanwhile: then the asset is handed to `discard` (to free what the
 * load brought) and false is returned.
 */
export function attachLateAsset<T extends Object3D>(target: Object3D, asset: T, discard?: (asset: T) => void): boolean {
  if (isDisposed(target)) {
    discard?.(asset);
    return false;
  }
  target.add(asset);
  return true;
}
