import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { Box3, Group, Mesh, MeshBasicMaterial, BoxGeometry, Texture, Vector3, type Object3D } from "three";
import { GLTFLoader, type GLTFLoaderPlugin, type GLTFParser } from "three/examples/jsm/loaders/GLTFLoader.js";
import { defaultPublicDir } from "../../../tools/media/framework";
import { setModelFileLoaderForTests, type AircraftId } from "../world/index";
import {
  aiFighterModelSpec,
  aircraftModelSpecs,
  animateAircraft,
  buildAircraft,
  disposeAircraft,
  preloadAircraftModel,
  propellerProgramKey,
  type AircraftVisual,
} from "./aircraftVisual";

/** Textures as plain objects: the test reads geometry and materials, not pixels. */
class PlainTexturePlugin implements GLTFLoaderPlugin {
  readonly name = "TEST_PLAIN_TEXTURES";
  constructor(private readonly parser: GLTFParser) {}
  loadTexture(): Promise<Texture> {
    void this.parser;
    return Promise.resolve(new Texture());
  }
}

/** Parses a generated model from the public folder (its buffer inlined for the parser). */
async function loadGenerated(url: string): Promise<Object3D> {
  const dir = join(defaultPublicDir, url.slice(0, url.lastIndexOf("/")));
  const json = JSON.parse(readFileSync(join(defaultPublicDir, url), "utf8"));
  json.buffers[0].uri = `data:application/octet-stream;base64,${readFileSync(join(dir, json.buffers[0].uri)).toString("base64")}`;
  const loader = new GLTFLoader();
  loader.register((parser) => new PlainTexturePlugin(parser));
  const gltf = await loader.parseAsync(JSON.stringify(json), "");
  return gltf.scene;
}

afterEach(() => setModelFileLoaderForTests(null));

const meshes = (root: Object3D): Mesh[] => {
  const list: Mesh[] = [];
  root.traverse((o) => {
    if ((o as Mesh).isMesh) list.push(o as Mesh);
  });
  return list;
};

async function built(type: AircraftId, colour?: string): Promise<AircraftVisual> {
  setModelFileLoaderForTests(loadGenerated);
  const visual = buildAircraft(type, colour);
  await visual.ready;
  return visual;
}

describe("buildAircraft from the generated models", () => {
  it.each([
    ["twinProp", undefined, 1, 24, 0],
    ["helicopter", undefined, 2, 0, 0],
    ["jetliner", undefined, 0, 0, 2],
    ["fighter", undefined, 0, 0, 1],
    ["seaplane", undefined, 0, 24, 0],
    ["fighter", "#c94e42", 0, 24, 0],
  ] as const)("%s (%s): %d rotors, %d masked blade triangles, %d plumes", async (type, colour, rotors, triangles, plumes) => {
    const visual = await built(type, colour);
    const data = visual.group.userData;
    expect(data.assetReady, String(data.assetLoadError)).toBe(true);
    expect(data.forwardAxis).toBe("-z");
    expect(data.texturedMaterialCount).toBeGreaterThan(0);
    expect(data.assetSource).toBe(colour ? aiFighterModelSpec.url : aircraftModelSpecs[type].url);
    expect(visual.rotors).toHaveLength(rotors);
    expect(visual.enginePlumes).toHaveLength(plumes);
    const masked = meshes(visual.group).filter((m) => m.userData.embeddedOriginalPropeller);
    expect(masked.reduce((n, m) => n + (m.userData.embeddedOriginalPropellerTriangles as number), 0)).toBe(triangles);
    for (const m of masked) {
      expect(m.geometry.getAttribute("aircraftPropellerMask")).toBeDefined();
      expect(m.geometry.userData.valleyFlightSharedAsset).toBe(false);
      const material = m.material as Mesh["material"] & { customProgramCacheKey(): string };
      expect(material.customProgramCacheKey()).toBe(propellerProgramKey);
    }
    // Scaled to its length along Z and centred on the group's origin.
    const clone = visual.group.getObjectByName(`licensed-${type}-aircraft`)!;
    visual.group.scale.setScalar(1);
    visual.group.updateMatrixWorld(true);
    const box = new Box3().setFromObject(clone);
    const spec = colour ? aiFighterModelSpec : aircraftModelSpecs[type];
    expect(box.max.z - box.min.z).toBeCloseTo(spec.targetLength, 3);
    expect(box.getCenter(new Vector3()).length()).toBeLessThan(1e-6);
  });

  it("spins the rotors in place and the embedded blades through the angle", async () => {
    const heli = await built("helicopter");
    const main = heli.rotors[0]!;
    const anchor = main.anchorPosition.clone();
    for (let i = 0; i < 500; i += 1) animateAircraft(heli, 0.016, false, 0);
    expect(main.group.position.distanceTo(anchor)).toBe(0);
    expect(main.group.quaternion.angleTo(new Group().quaternion)).toBeGreaterThan(0);
    const plane = await built("seaplane");
    animateAircraft(plane, 0.1, false, 0);
    expect(plane.embeddedOriginalPropellers[0]!.angle.value).toBeCloseTo(-2.7, 9);
  });

  it("hides the plumes and shows moving smoke only while crashed", async () => {
    const jet = await built("fighter");
    animateAircraft(jet, 0.016, true, 0.5);
    expect(jet.enginePlumes[0]!.visible).toBe(false);
    expect(jet.smoke.visible).toBe(true);
    const smoke = jet.smoke.getObjectByName("crash-smoke-2")!;
    expect(smoke.position.x).toBeCloseTo(0.9 * Math.sin(1.2 + 3.4), 9);
    animateAircraft(jet, 0.016, false, 0);
    expect(jet.enginePlumes[0]!.visible).toBe(true);
    expect(jet.smoke.visible).toBe(false);
  });
});

describe("buildAircraft failures", () => {
  it("loads once for two visuals requested together, and again after a failed load", async () => {
    const loads: string[] = [];
    let fail = true;
    setModelFileLoaderForTests((url) => {
      loads.push(url);
      return fail ? Promise.reject(new Error("offline")) : loadGenerated(url);
    });
    const failed = [buildAircraft("helicopter"), buildAircraft("helicopter")];
    await Promise.all(failed.map((v) => v.ready));
    expect(loads).toHaveLength(2); // one load, two attempts
    fail = false;
    const pair = [buildAircraft("helicopter"), buildAircraft("helicopter")];
    await Promise.all(pair.map((v) => v.ready));
    expect(loads).toHaveLength(3);
    expect(pair.map((v) => v.group.userData.assetReady)).toEqual([true, true]);
  });

  it("records a load that failed twice", async () => {
    setModelFileLoaderForTests(() => Promise.reject(new Error("network down")));
    const visual = buildAircraft("jetliner");
    await visual.ready;
    expect(visual.group.userData).toMatchObject({ assetReady: false, assetSource: "load-failed", assetLoadError: "network down", originalLiveryReady: false });
    expect(visual.group.children).toEqual([visual.smoke]);
    await expect(preloadAircraftModel("jetliner")).rejects.toThrow("network down");
  });

  it("refuses a model without a textured PBR material", async () => {
    setModelFileLoaderForTests(async () => {
      const g = new Group();
      g.add(new Mesh(new BoxGeometry(), new MeshBasicMaterial()));
      return g;
    });
    const visual = buildAircraft("jetliner");
    await visual.ready;
    expect(visual.group.userData.assetReady).toBe(false);
    expect(visual.group.userData.assetLoadError).toBe("飞机原始涂装贴图缺失（PBR 材质 0，材质类型 MeshBasicMaterial）");
  });

  it("leaves a visual disposed before its model arrives empty", async () => {
    let release: (scene: Object3D) => void = () => undefined;
    setModelFileLoaderForTests(() => new Promise((resolve) => (release = resolve)));
    const visual = buildAircraft("seaplane");
    disposeAircraft(visual);
    release(await loadGenerated(aircraftModelSpecs.seaplane.url));
    await visual.ready;
    expect(visual.group.userData.disposed).toBe(true);
    expect(visual.group.getObjectByName("licensed-seaplane-aircraft")).toBeUndefined();
    expect(visual.group.userData.assetReady).toBeUndefined();
  });
});
