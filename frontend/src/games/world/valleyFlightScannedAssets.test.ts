import { BoxGeometry, Group, Mesh, MeshStandardMaterial, Texture } from "three";
import { afterEach, describe, expect, it, vi } from "vitest";
import { loadScannedRockAssets, scannedRockLevelPath, scanTextureLoaderPluginName, setScanFileLoaderForTests, shareLevelTextures, scanTextureLoaderPlugin } from "./valleyFlightScannedAssets";
import { domTextureLoaderPluginName } from "./aircraftModels";

function level(names: string[]) {
  const scene = new Group();
  for (const name of names) {
    const m = new MeshStandardMaterial({ name, map: new Texture(), normalMap: new Texture() });
    scene.add(new Mesh(new BoxGeometry(), m));
  }
  return scene;
}

afterEach(() => setScanFileLoaderForTests(null));

describe("scanned rocks", () => {
  it("loads three levels once per key, marked, with only level 0 casting shadows", async () => {
    const loads: string[] = [];
    setScanFileLoaderForTests(async (url) => {
      loads.push(url);
      return level(["rock"]);
    });
    const [a, b] = await Promise.all([loadScannedRockAssets(["boulder"]), loadScannedRockAssets(["boulder"])]);
    expect(a.boulder).toBe(b.boulder);
    expect(loads).toEqual([0, 1, 2].map((n) => scannedRockLevelPath("boulder_01", n)));
    const asset = a.boulder!;
    expect(asset.id).toBe("boulder_01");
    asset.levels.forEach((scene, n) => {
      expect(scene.name).toBe(`boulder_01-source-lod${n}`);
      expect(scene.userData.scanLicense).toBeTruthy();
      const mesh = scene.children[0] as Mesh;
      expect(mesh.geometry.userData.valleyFlightSharedAsset).toBe(true);
      expect(mesh.geometry.boundingSphere).not.toBeNull();
      expect([mesh.castShadow, mesh.receiveShadow]).toEqual([n === 0, true]);
    });
    const both = await loadScannedRockAssets();
    expect(Object.keys(both)).toEqual(["coastalCliff", "boulder"]);
    expect(both.boulder).toBe(asset);
  });

  it("forgets a failed key so that the next call loads again", async () => {
    let fail = true;
    setScanFileLoaderForTests(async () => {
      if (fail) throw new Error("parse error");
      return level(["rock"]);
    });
    await expect(loadScannedRockAssets(["coastalCliff"])).rejects.toThrow("parse error");
    fail = false;
    await expect(loadScannedRockAssets(["coastalCliff"])).resolves.toHaveProperty("coastalCliff");
  });

  it("draws every level with level 0's textures where material names match, freeing the replaced ones", () => {
    const levels = [level(["rock", "scan-cut"]), level(["rock"]), level(["rock", "moss"])];
    const l0 = (levels[0]!.children[0] as Mesh).material as MeshStandardMaterial;
    const replaced = [(levels[1]!.children[0] as Mesh).material, (levels[2]!.children[0] as Mesh).material].map((m) => (m as MeshStandardMaterial).map!);
    const spies = replaced.map((t) => vi.spyOn(t, "dispose"));
    const moss = ((levels[2]!.children[1] as Mesh).material as MeshStandardMaterial).map;
    shareLevelTextures(levels);
    for (const l of levels.slice(1)) {
      const m = (l.children[0] as Mesh).material as MeshStandardMaterial;
      expect([m.map, m.normalMap]).toEqual([l0.map, l0.normalMap]);
    }
    expect(((levels[2]!.children[1] as Mesh).material as MeshStandardMaterial).map).toBe(moss);
    for (const spy of spies) expect(spy).toHaveBeenCalledOnce();
  });

  it("registers the flight world's image-element texture plugin under the scan loader's name", () => {
    const parser = { options: { manager: undefined, crossOrigin: "anonymous", requestHeader: {} }, json: { textures: [] } };
    const plugin = scanTextureLoaderPlugin(parser as never);
    expect(plugin.name).toBe(scanTextureLoaderPluginName);
    expect(scanTextureLoaderPluginName).not.toBe(domTextureLoaderPluginName);
    expect((plugin as { loadTexture(i: number): unknown }).loadTexture(0)).toBeNull();
  });
});
