// Building and inspecting scenes in Node tests: an AssetIO over the generated
// media folder (images decoded to data textures), and a plain summary of a
// scene graph to assert on. Test-only: the page never imports this.
import { readFile } from "node:fs/promises";
import { resolveObjectURL } from "node:buffer";
import { resolve, sep } from "node:path";
import { DataTexture, RGBAFormat, UnsignedByteType, type Object3D, type Texture } from "three";
import { defaultPublicDir } from "../../../../tools/media/framework";
import { decodeImage } from "../../../../tools/media/images";
import type { AssetIO } from "../assets";
import { collectSceneResources, type DisposalMode } from "../dispose";

// three.js's glTF loader reaches object URLs through `self.URL`, as in a page.
(globalThis as { self?: unknown }).self ??= globalThis;

export interface NodeAssetIO extends AssetIO {
  /** Every URL read so far, in order. */
  readonly requests: string[];
}

/** Reads bundle files from `publicDir` (the generated media by default). */
export function nodeAssetIO(publicDir: string = defaultPublicDir): NodeAssetIO {
  const root = resolve(publicDir);
  const requests: string[] = [];
  const bytes = async (url: string): Promise<Uint8Array> => {
    requests.push(url);
    if (url.startsWith("blob:")) {
      const blob = resolveObjectURL(url);
      if (!blob) throw new Error(`${url}: no such object URL`);
      return new Uint8Array(await blob.arrayBuffer());
    }
    const path = decodeURIComponent(new URL(url, "http://bundle/").pathname);
    const file = resolve(root, "." + path);
    if (!file.startsWith(root + sep)) throw new Error(`${url}: outside the bundle`);
    return new Uint8Array(await readFile(file));
  };
  return {
    requests,
    servesGltfDependencies: true,
    async file(url) {
      const b = await bytes(url);
      return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer;
    },
    async texture(url): Promise<Texture> {
      const img = decodeImage(await bytes(url));
      const texture = new DataTexture(img.data, img.width, img.height, RGBAFormat, UnsignedByteType);
      texture.name = url;
      texture.needsUpdate = true;
      return texture;
    },
  };
}

export interface NodeSummary {
  /** Slash-separated names from the root (type where unnamed). */
  path: string;
  type: string;
  /** The user-data keys that are set to true. */
  flags: string[];
  triangles?: number;
  materials?: string[];
}

/** Every object under `root` with its path, type and flags, depth first. */
export function describeScene(root: Object3D): NodeSummary[] {
  const out: NodeSummary[] = [];
  const walk = (o: Object3D, prefix: string) => {
    const path = prefix + (o.name || o.type);
    const entry: NodeSummary = { path, type: o.type, flags: Object.keys(o.userData).filter((k) => o.userData[k] === true) };
    const mesh = o as Object3D & { geometry?: { index: { count: number } | null; attributes: { position?: { count: number } } }; material?: { name: string } | { name: string }[]; count?: number; isInstancedMesh?: boolean };
    if (mesh.geometry) {
      const count = mesh.geometry.index ? mesh.geometry.index.count : (mesh.geometry.attributes.position?.count ?? 0);
      entry.triangles = Math.floor(count / 3) * (mesh.isInstancedMesh ? (mesh.count ?? 1) : 1);
      const mats = Array.isArray(mesh.material) ? mesh.material : mesh.material ? [mesh.material] : [];
      entry.materials = mats.map((m) => m.name);
    }
    out.push(entry);
    for (const child of o.children) walk(child, path + "/");
  };
  walk(root, "");
  return out;
}

/** How many distinct geometries, materials and textures a teardown in `mode` would free. */
export function countSceneResources(root: Object3D, mode: DisposalMode = "skipShared"): { geometries: number; materials: number; textures: number } {
  const r = collectSceneResources(root, mode);
  return { geometries: r.geometries.size, materials: r.materials.size, textures: r.textures.size };
}
