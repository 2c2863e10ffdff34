// @vitest-environment node
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { EquirectangularReflectionMapping, FloatType, HalfFloatType, Mesh, MeshStandardMaterial, RepeatWrapping, SRGBColorSpace, type Texture } from "three";
import { addMesh, createDocument, encodeGlb, encodeGltf } from "../../../tools/media/gltf";
import { encodePng } from "../../../tools/media/images";
import { Field } from "../../../tools/media/field";
import { loadGltf, loadHdrSky, loadTilingTexture } from "./assets";
import { disposeObjectTree } from "./dispose";
import { sharedSkies, sharedTextureSets } from "./sharedMedia";
import { countSceneResources, describeScene, nodeAssetIO } from "./testing/nodeScene";

const temp = mkdtempSync(join(tmpdir(), "velmora-scene-"));
afterAll(() => rmSync(temp, { recursive: true, force: true }));

/** A small model with a textured material, written with the media tools. */
async function writeModel(): Promise<void> {
  const doc = createDocument();
  const png = encodePng(Field.from(4, 4, (u) => u));
  const image = doc.createTexture("stripe").setImage(png).setMimeType("image/png").setURI("stripe.png");
  const paint = doc.createMaterial("Paint").setBaseColorTexture(image);
  const group = doc.createNode("RideCar");
  doc.createScene("scene").addChild(group);
  addMesh(doc, "Body", { positions: new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]), uvs: new Float32Array([0, 0, 1, 0, 0, 1]) }, paint, group);
  mkdirSync(join(temp, "models"), { recursive: true });
  writeFileSync(join(temp, "models", "car.glb"), await encodeGlb(doc, { quantize: true }));
  for (const [path, bytes] of Object.entries(await encodeGltf(doc, "/models/car.gltf"))) writeFileSync(join(temp, "." + path), bytes);
  writeFileSync(join(temp, "models", "stripe.png"), png);
}

describe("building a scene in Node", () => {
  it.each(["/models/car.glb", "/models/car.gltf"])("loads %s with its buffers and textures through the injected IO", async (url) => {
    await writeModel();
    const io = nodeAssetIO(temp);
    const gltf = await loadGltf(url, io);
    const tree = describeScene(gltf.scene);
    expect(tree.map((n) => n.path)).toContain("scene/RideCar/Body");
    const body = gltf.scene.getObjectByName("Body") as Mesh;
    const material = body.material as MeshStandardMaterial;
    expect(material.name).toBe("Paint");
    expect(material.map?.image).toMatchObject({ width: 4, height: 4 });
    expect(tree.find((n) => n.path.endsWith("/Body"))).toMatchObject({ triangles: 1, materials: ["Paint"] });
    expect(countSceneResources(gltf.scene)).toEqual({ geometries: 1, materials: 1, textures: 1 });
    expect(disposeObjectTree(gltf.scene)).toEqual({ geometries: 1, materials: 1, textures: 1 });
    if (url.endsWith(".gltf")) expect(io.requests).toEqual(["/models/car.gltf", "/models/car.bin", "/models/stripe.png"]);
  });

  it("loads a generated texture set and sky as the games configure them", async () => {
    const io = nodeAssetIO();
    const set = sharedTextureSets.rockyTerrain;
    const maps: Texture[] = await Promise.all([
      loadTilingTexture(set.diffuse, { repeat: [2.4, 2.4], color: true, anisotropy: 8 }, io),
      loadTilingTexture(set.normal, { repeat: [2.4, 2.4] }, io),
    ]);
    expect(maps[0]).toMatchObject({ wrapS: RepeatWrapping, wrapT: RepeatWrapping, colorSpace: SRGBColorSpace, anisotropy: 8 });
    expect(maps[0]!.repeat.toArray()).toEqual([2.4, 2.4]);
    expect(maps[1]!.colorSpace).not.toBe(SRGBColorSpace);
    const sky = await loadHdrSky(sharedSkies.cloudLayers.path, io);
    expect(sky.mapping).toBe(EquirectangularReflectionMapping);
    expect([FloatType, HalfFloatType]).toContain(sky.type);
    expect([sky.image.width, sky.image.height]).toEqual([1024, 512]);
  });

  it("reports a missing file and reads nothing outside the bundle", async () => {
    writeFileSync(join(temp, "..", "velmora-outside.txt"), "secret");
    const io = nodeAssetIO(temp);
    await expect(loadGltf("/models/missing.glb", io)).rejects.toThrow();
    for (const url of ["/../velmora-outside.txt", "/%2e%2e/velmora-outside.txt", "..%2fvelmora-outside.txt"]) await expect(io.file(url)).rejects.toThrow();
    rmSync(join(temp, "..", "velmora-outside.txt"));
  });
});
