import { afterEach, describe, expect, it, vi } from "vitest";
import { BoxGeometry, Group, Mesh, MeshBasicMaterial, MeshStandardMaterial, SRGBColorSpace, Texture, type Object3D } from "three";
import { addMeshPart, cloneAircraftModel, domTextureLoaderPluginName, loadAircraftModel, setModelFileLoaderForTests, DomTextureLoaderPlugin } from "./aircraftModels";

afterEach(() => {
  setModelFileLoaderForTests(null);
  vi.useRealTimers();
});

function model(): Group {
  const group = new Group();
  const material = new MeshStandardMaterial({ map: new Texture(), emissiveMap: new Texture() });
  material.toneMapped = false;
  group.add(new Mesh(new BoxGeometry(), material));
  group.add(new Mesh(new BoxGeometry(), [new MeshBasicMaterial(), material]));
  return group;
}

describe("loadAircraftModel", () => {
  it("shares one load per URL, also while it runs, and flags the geometry as shared", async () => {
    const loads: string[] = [];
    setModelFileLoaderForTests(async (url) => {
      loads.push(url);
      return model();
    });
    const [a, b] = await Promise.all([loadAircraftModel("/a.gltf"), loadAircraftModel("/a.gltf")]);
    expect(a).toBe(b);
    expect(await loadAircraftModel("/a.gltf")).toBe(a);
    await loadAircraftModel("/b.gltf");
    expect(loads).toEqual(["/a.gltf", "/b.gltf"]);
    a.traverse((o) => {
      if ((o as Mesh).isMesh) expect((o as Mesh).geometry.userData.valleyFlightSharedAsset).toBe(true);
    });
  });

  it("tries twice, 180 ms apart, and succeeds on the second attempt", async () => {
    vi.useFakeTimers();
    const times: number[] = [];
    setModelFileLoaderForTests(async () => {
      times.push(Date.now());
      if (times.length === 1) throw new Error("first");
      return model();
    });
    const loading = loadAircraftModel("/retry.gltf");
    await vi.advanceTimersByTimeAsync(179);
    expect(times).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(loading).resolves.toBeInstanceOf(Group);
    expect(times[1]! - times[0]!).toBe(180);
  });

  it("rejects with the second attempt's error and leaves the cache, so the next request loads afresh", async () => {
    vi.useFakeTimers();
    let attempt = 0;
    setModelFileLoaderForTests(async () => {
      attempt += 1;
      if (attempt <= 2) throw new Error(`attempt ${attempt}`);
      return model();
    });
    const failed = loadAircraftModel("/bad.gltf");
    const settled = expect(failed).rejects.toThrow("attempt 2");
    await vi.advanceTimersByTimeAsync(200);
    await settled;
    const next = loadAircraftModel("/bad.gltf");
    expect(next).not.toBe(failed);
    await expect(next).resolves.toBeInstanceOf(Group);
    expect(attempt).toBe(3);
  });
});

describe("cloneAircraftModel", () => {
  it("shares the geometry, owns its materials and prepares standard ones for the scene", () => {
    const source = model();
    const clone = cloneAircraftModel(source);
    const meshes = (root: Object3D) => root.children as Mesh[];
    const [first, second] = meshes(clone);
    expect(first!.geometry).toBe(meshes(source)[0]!.geometry);
    const material = first!.material as MeshStandardMaterial;
    expect(material).not.toBe(meshes(source)[0]!.material);
    expect(material.map!.colorSpace).toBe(SRGBColorSpace);
    expect(material.emissiveMap!.colorSpace).toBe(SRGBColorSpace);
    expect(material.envMapIntensity).toBe(0.58);
    expect(material.toneMapped).toBe(true);
    expect(material.version).toBeGreaterThan(0);
    const list = second!.material as MeshStandardMaterial[];
    expect(list).toHaveLength(2);
    expect(list[0]!.toneMapped).toBe(true);
    expect((meshes(source)[0]!.material as MeshStandardMaterial).envMapIntensity).toBe(1);
  });
});

describe("addMeshPart", () => {
  it("places, turns and scales a shadow-casting mesh under its parent", () => {
    const parent = new Group();
    const geometry = new BoxGeometry();
    const material = new MeshBasicMaterial();
    const mesh = addMeshPart(parent, geometry, material, [1, 2, 3], [0.1, 0.2, 0.3], [2, 2, 4]);
    expect(mesh.parent).toBe(parent);
    expect(mesh.geometry).toBe(geometry);
    expect(mesh.position.toArray()).toEqual([1, 2, 3]);
    expect([mesh.rotation.x, mesh.rotation.y, mesh.rotation.z]).toEqual([0.1, 0.2, 0.3]);
    expect(mesh.scale.toArray()).toEqual([2, 2, 4]);
    expect(mesh.castShadow && mesh.receiveShadow).toBe(true);
    const plain = addMeshPart(parent, geometry, material, [0, 0, 0]);
    expect([plain.rotation.x, plain.scale.x]).toEqual([0, 1]);
  });
});

describe("DomTextureLoaderPlugin", () => {
  it("loads plain glTF textures through an image-element loader with the parser's settings", () => {
    const loadTextureImage = vi.fn(() => Promise.resolve(new Texture()));
    const parser = {
      json: { textures: [{ source: 4 }, { extensions: { EXT_texture_webp: { source: 1 } } }] },
      options: { manager: undefined, crossOrigin: "use-credentials", requestHeader: { "x-test": "1" } },
      loadTextureImage,
    };
    const plugin = new DomTextureLoaderPlugin(parser as never);
    expect(plugin.name).toBe(domTextureLoaderPluginName);
    expect(domTextureLoaderPluginName).toBe("VALLEY_FLIGHT_DOM_TEXTURE_LOADER");
    void plugin.loadTexture(0);
    const [index, source, loader] = loadTextureImage.mock.calls[0] as unknown as [number, number, { crossOrigin: string; requestHeader: object; constructor: { name: string } }];
    expect([index, source]).toEqual([0, 4]);
    expect(loader.constructor.name).toBe("TextureLoader");
    expect(loader.crossOrigin).toBe("use-credentials");
    expect(loader.requestHeader).toEqual({ "x-test": "1" });
    expect(plugin.loadTexture(1)).toBe(null);
  });
});
