import { BoxGeometry, Group, Mesh, MeshStandardMaterial, Texture } from "three";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cloneSharedNaturalModel, loadNaturalModel, loadNaturalVegetationSet, naturalAssetCatalogue, setNaturalModelLoaderForTests, type NaturalGltf } from "./naturalAssets";

/** A loaded model: one mesh per material; `declared` says which glTF materials have a colour texture, `mapped` which got one. */
function model(declared: boolean[], mapped: boolean[]) {
  const scene = new Group();
  const associations = new Map<unknown, { materials?: number }>();
  const geometry = new BoxGeometry();
  const texture = new Texture();
  associations.set(texture, {});
  const materials = declared.map((_, i) => {
    const m = new MeshStandardMaterial({ map: mapped[i] ? texture : null });
    associations.set(m, { materials: i });
    scene.add(new Mesh(geometry, m));
    return m;
  });
  const gltf: NaturalGltf = {
    scene,
    scenes: [scene],
    parser: { json: { materials: declared.map((d) => (d ? { pbrMetallicRoughness: { baseColorTexture: { index: 0 } } } : {})) }, associations },
  };
  return { gltf, geometry, texture, materials };
}

afterEach(() => setNaturalModelLoaderForTests(null));

describe("natural model loading", () => {
  it("shares one load per file and one set per key list in canonical order, dropping texture keys", async () => {
    const loads: string[] = [];
    setNaturalModelLoaderForTests(async (url) => {
      loads.push(url);
      return model([true], [true]).gltf;
    });
    const a = loadNaturalVegetationSet(["firLod0", "firSapling", "pineDiffuse", "nothing"]);
    const b = loadNaturalVegetationSet(["firSapling", "firLod0"]);
    expect(a).toBe(b);
    const set = await a;
    expect(Object.keys(set)).toEqual(["firSapling", "firLod0"]);
    const all = await loadNaturalVegetationSet();
    expect(Object.keys(all)).toHaveLength(9);
    expect(all.firLod0).toBe(set.firLod0);
    expect(loads.sort()).toEqual(Object.values(naturalAssetCatalogue.vegetation).filter((p) => p.endsWith(".glb")).sort());
  });

  it("refuses a model whose colour maps did not load, after freeing it, and retries later", async () => {
    const broken = model([true, false, true], [true, false, false]);
    const spies = [vi.spyOn(broken.geometry, "dispose"), vi.spyOn(broken.texture, "dispose"), ...broken.materials.map((m) => vi.spyOn(m, "dispose"))];
    let calls = 0;
    setNaturalModelLoaderForTests(async () => (++calls === 1 ? broken.gltf : model([true], [true]).gltf));
    const url = naturalAssetCatalogue.vegetation.boulderLod0;
    await expect(loadNaturalModel(url)).rejects.toThrow(`自然模型颜色贴图未完整加载：${url}（材质 2）`);
    for (const spy of spies) expect(spy).toHaveBeenCalled();
    await expect(loadNaturalModel(url)).resolves.toBeTruthy();
    expect(calls).toBe(2);
  });

  it("forgets a failed vegetation set so that the next call loads again", async () => {
    let fail = true;
    setNaturalModelLoaderForTests(async () => {
      if (fail) throw new Error("404");
      return model([true], [true]).gltf;
    });
    await expect(loadNaturalVegetationSet(["pineLod0"])).rejects.toThrow("404");
    fail = false;
    await expect(loadNaturalVegetationSet(["pineLod0"])).resolves.toHaveProperty("pineLod0");
  });

  it("clones with shared geometry and textures and materials of its own", () => {
    const { gltf, geometry, texture } = model([true, true], [true, true]);
    const clone = cloneSharedNaturalModel(gltf.scene);
    const meshes = clone.children as Mesh[];
    for (const [i, mesh] of meshes.entries()) {
      const source = gltf.scene.children[i] as Mesh;
      expect(mesh.geometry).toBe(geometry);
      expect(mesh.userData.keepSharedNaturalGeometry).toBe(true);
      expect([mesh.castShadow, mesh.receiveShadow]).toEqual([true, true]);
      expect(mesh.material).not.toBe(source.material);
      const m = mesh.material as MeshStandardMaterial;
      expect(m.map).toBe(texture);
      expect(m.userData.keepSharedNaturalTextures).toBe(true);
      m.color.set(0xff0000);
      expect((source.material as MeshStandardMaterial).color.getHex()).toBe(0xffffff);
    }
  });
});
