import { BoxGeometry, Mesh, MeshBasicMaterial, MeshStandardMaterial, PerspectiveCamera, Scene, Texture } from "three";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { nodeAssetIO } from "../three/testing/nodeScene";
import { expeditionTerrainHeight } from "../world/expeditionTerrain";
import { useGeneratedElevation } from "../world/testing/generatedElevation";
import {
  boulderPlace,
  coasterCameraObstructions,
  coasterPixelRatio,
  coasterSupportPlans,
  coverStations,
  disposeCoasterScene,
  groundCoverPlace,
  horizontalDistance,
  loadCoasterModels,
  setCoasterAssetIO,
  squareToDisc,
  treasureBasePosition,
  type CoasterScene,
} from "./scene";
import { coasterModeIds, coasterTrackCurve, coasterTreasureLayout } from "./rules";

beforeAll(useGeneratedElevation);
afterEach(() => setCoasterAssetIO(null));

describe("track supports", () => {
  it.each(coasterModeIds)("%s: every support stands at least 1.2 m above its higher foot, feet 8.3 m apart", (mode) => {
    const route = coasterTrackCurve(mode);
    const plans = coasterSupportPlans(route, mode);
    const all = { sightseeing: 16, adventure: 19, extreme: 22 }[mode];
    expect(plans.length).toBeGreaterThan(0);
    expect(plans.length).toBeLessThanOrEqual(all);
    for (const s of plans) {
      expect(s.spine.y).toBeGreaterThanOrEqual(Math.max(s.leftFoot.y, s.rightFoot.y) + 1.2);
      expect(Math.hypot(s.leftFoot.x - s.rightFoot.x, s.leftFoot.z - s.rightFoot.z)).toBeCloseTo(8.3, 6);
      expect(s.leftFoot.y).toBeCloseTo(expeditionTerrainHeight(s.leftFoot.x, s.leftFoot.z) + 0.22, 9);
    }
  });

  it("leaves out every support of track that runs low over the ground", () => {
    const route = coasterTrackCurve("sightseeing");
    // Ground 1 m under the spine everywhere: nothing may stand.
    expect(coasterSupportPlans(route, "sightseeing", () => 100)).toEqual([]);
    expect(coasterSupportPlans(route, "sightseeing", () => -100)).toHaveLength(16);
  });
});

describe("ground cover and boulders", () => {
  const stations = coverStations(coasterTrackCurve("adventure"));
  it("moves blades off the track and drops boulders near it", () => {
    let moved = 0;
    let dropped = 0;
    for (let k = 0; k < 1600; k++) {
      const a = ((43.71 * k + 17) % 382) - 191;
      const b = ((71.13 * k + 31) % 384) - 210;
      const p = groundCoverPlace(k, stations);
      if (horizontalDistance(stations, a, b) < 10) {
        moved++;
        expect(p).not.toEqual({ x: a, z: b });
      } else expect(p).toEqual({ x: a, z: b });
    }
    for (let r = 0; r < 68; r++) {
      const p = boulderPlace(r, stations);
      if (!p) dropped++;
      else expect(horizontalDistance(stations, p.x, p.z)).toBeGreaterThanOrEqual(17);
    }
    expect(moved).toBeGreaterThan(0);
    expect(dropped).toBeGreaterThan(0);
  });

  it("maps the terrain square onto the 560 m disc", () => {
    for (const [x, z] of [[560, 560], [-560, 0], [0, 560], [300, -420]] as const) expect(Math.hypot(squareToDisc(x, z).x, squareToDisc(x, z).z)).toBeLessThanOrEqual(560 + 1e-9);
    expect(squareToDisc(560, 0)).toEqual({ x: 560, z: 0 });
  });
});

describe("treasures and camera spheres", () => {
  it("floats each treasure beside, ahead of and above its anchor", () => {
    const route = coasterTrackCurve("sightseeing");
    const spot = coasterTreasureLayout("sightseeing")[0]!;
    const base = treasureBasePosition(route, "sightseeing", spot);
    const anchor = route.getPointAt(spot.progress);
    // 14 m to the side, 14.4 m ahead, 2.5 m up: about 20.2 m away.
    expect(base.distanceTo(anchor)).toBeCloseTo(Math.hypot(14, 14.4, 2.5), 6);
  });

  it("keeps spheres more than 4.8 m apart along the 320 stations, with their track position", () => {
    const spheres = coasterCameraObstructions(coasterTrackCurve("extreme"));
    expect(spheres[0]).toMatchObject({ radius: 1.72, progress: 0 });
    for (let i = 1; i < spheres.length; i++) {
      expect(spheres[i]!.center.distanceTo(spheres[i - 1]!.center)).toBeGreaterThan(4.8);
      expect(spheres[i]!.progress).toBeGreaterThan(spheres[i - 1]!.progress);
    }
  });
});

describe("view size", () => {
  it.each([
    [3840, 2160, 1, 0.75],
    [1280, 720, 2, 1.5],
    [1280, 800, 1, 1],
    [2560, 1440, 1, 1],
    [1920, 1080, 1.25, 1.25],
    [800, 500, 0, 1],
  ])("%d × %d at device ratio %d renders at %d", (w, h, dpr, ratio) => {
    expect(coasterPixelRatio(w, h, dpr)).toBeCloseTo(ratio, 9);
  });
});

describe("coaster models", () => {
  it("loads the generated car and the faceted treasure with a lit body and unlit glow", async () => {
    setCoasterAssetIO(nodeAssetIO());
    const models = await loadCoasterModels();
    expect(models.rideCar.name).toBe("RideCar");
    const kinds = new Set<string>();
    models.treasure.traverse((o) => {
      const m = (o as Mesh).material as MeshStandardMaterial | MeshBasicMaterial | undefined;
      if (m) kinds.add(m.type);
    });
    expect([...kinds].sort()).toEqual(["MeshBasicMaterial", "MeshStandardMaterial"]);
    expect(await loadCoasterModels()).toBe(models);
  });

  it("forgets a failed load so that the next world build tries again", async () => {
    const io = nodeAssetIO();
    let fail = true;
    setCoasterAssetIO({ ...io, file: (url) => (fail ? Promise.reject(new Error("offline")) : io.file(url)) });
    await expect(loadCoasterModels()).rejects.toThrow("offline");
    fail = false;
    await expect(loadCoasterModels()).resolves.toHaveProperty("treasure");
  });

  it("names a node the model file lacks", async () => {
    const io = nodeAssetIO();
    // A file with only the car: the treasure is missing.
    const { Document, NodeIO } = await import("@gltf-transform/core");
    const doc = new Document();
    doc.createBuffer();
    const scene = doc.createScene();
    scene.addChild(doc.createNode("RideCar"));
    const glb = await new NodeIO().writeBinary(doc);
    setCoasterAssetIO({ ...io, file: async () => glb.buffer.slice(glb.byteOffset, glb.byteOffset + glb.byteLength) as ArrayBuffer });
    await expect(loadCoasterModels()).rejects.toThrow("自建过山车模型缺少 Treasure");
  });
});

describe("world disposal", () => {
  it("frees owned geometry, materials and textures once, leaves shared ones, and does nothing the second time", () => {
    const scene = new Scene();
    const ownMap = new Texture();
    const sharedMap = new Texture();
    const rock = new Texture();
    const owned = new Mesh(new BoxGeometry(), new MeshStandardMaterial({ map: ownMap }));
    const ownedMaterial = owned.material as MeshStandardMaterial;
    ownedMaterial.userData.coasterRockTexture = rock;
    const shared = new Mesh(new BoxGeometry(), new MeshStandardMaterial({ map: sharedMap }));
    shared.userData.keepSharedNaturalGeometry = true;
    (shared.material as MeshStandardMaterial).userData.keepSharedNaturalTextures = true;
    scene.add(owned, shared);
    const freed: string[] = [];
    const watch = (what: { addEventListener(t: "dispose", f: () => void): void }, name: string) => what.addEventListener("dispose", () => freed.push(name));
    watch(owned.geometry, "owned geometry");
    watch(shared.geometry, "shared geometry");
    watch(ownMap, "own map");
    watch(sharedMap, "shared map");
    watch(rock, "rock");
    watch(shared.material as MeshStandardMaterial, "shared material");
    const sky = new Texture();
    watch(sky, "sky");
    const world = {
      scene,
      camera: new PerspectiveCamera(),
      renderer: { dispose: vi.fn() },
      lake: { dispose: vi.fn() },
      environmentTarget: { dispose: vi.fn() },
      resizer: { disconnect: vi.fn() },
      textures: [sky],
      disposed: false,
    } as unknown as CoasterScene;
    disposeCoasterScene(world);
    expect(freed.sort()).toEqual(["own map", "owned geometry", "rock", "shared material", "sky"]);
    expect(world.renderer.dispose).toHaveBeenCalledTimes(1);
    expect(world.lake.dispose).toHaveBeenCalledTimes(1);
    disposeCoasterScene(world);
    expect(freed).toHaveLength(5);
    expect(world.renderer.dispose).toHaveBeenCalledTimes(1);
  });
});
