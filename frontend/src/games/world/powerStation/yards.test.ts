// Yards, dressing, the smokestack model and the ground scatter of the power
// station, built in Node on the generated grids and the generated media.
import { Box3, Group, InstancedMesh, Matrix4, Mesh, MeshStandardMaterial, Scene, Texture, Vector3, type Object3D } from "three";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { loadGltf } from "../../three/assets";
import { markDisposed } from "../../three/dispose";
import { nodeAssetIO } from "../../three/testing/nodeScene";
import { setModelFileLoaderForTests } from "../aircraftModels";
import type { Collider } from "../collision";
import { terrainHeightAt } from "../terrain";
import { useGeneratedElevation } from "../testing/generatedElevation";
import { addCoalConveyor, addCoalPile, coalPilePoint, conveyorAxes } from "./coal";
import { industrialAssetLicense, placeIndustrialModel, smokestackModelSpec } from "./industrialModel";
import { createPowerStationPalette } from "./kit";
import { buildPowerStationMap } from "./map";
import { scatterGroundInfrastructure, scatterSite, scatterYardDecay } from "./scatter";
import {
  addSmokestackColliders,
  buildBoilerHouse,
  buildPeripheralHall,
  buildPipeGallery,
  buildRailYard,
  buildSmokestackFoundations,
  buildSubstation,
  buildTankFarm,
  gableRise,
} from "./yards";

const io = nodeAssetIO();
const generatedLoader = (url: string) => loadGltf(url, io).then((gltf) => gltf.scene);

beforeAll(async () => {
  await useGeneratedElevation();
});
afterEach(() => setModelFileLoaderForTests(null));
afterAll(() => setModelFileLoaderForTests(null));

const palette = createPowerStationPalette();

describe("yard structures", () => {
  type Build = (scene: Scene, colliders: Collider[]) => Object3D;
  // Boiler house: 2 wings, 22 intact windows (8 broken), upper core, 2 portal tops,
  // 31 conveyor spheres, 5 conveyor supports, 3 stockpiles.
  it.each<[string, number, Build, string[]]>([
    ["boiler house", 66, (s, c) => buildBoilerHouse(s, c, palette), ["factory-monumental-boiler-house-wing--1", "factory-coal-conveyor-30", "factory-coal-stockpile-weathered-collider"]],
    ["peripheral hall 0", 1, (s, c) => buildPeripheralHall(s, c, palette, 0), ["factory-peripheral-hall-solid-0"]],
    ["peripheral hall 1", 1, (s, c) => buildPeripheralHall(s, c, palette, 1), ["factory-peripheral-hall-solid-1"]],
    ["tank farm", 5, (s, c) => buildTankFarm(s, c, palette), ["factory-oil-treatment-yard-tank-0"]],
    ["substation", 4 + 15, (s, c) => buildSubstation(s, c, palette), ["factory-transformer-0", "factory-substation-gantry-beam--2"]],
    ["pipe gallery", 27 + 4, (s, c) => buildPipeGallery(s, c, palette), ["factory-pipe-gallery-pipe-0", "factory-pipe-gallery-post--4--1"]],
    ["rail yard", 0, (s) => buildRailYard(s, palette), []],
    ["smokestack foundations", 3, (s, c) => buildSmokestackFoundations(s, c, palette), ["factory-free-ccby-smokestack-1-foundation"]],
  ])("%s: %i colliders, only on its solid parts", (_label, count, build, ids) => {
    const colliders: Collider[] = [];
    build(new Scene(), colliders);
    expect(colliders).toHaveLength(count);
    const names = new Set(colliders.map((c) => c.id));
    expect(names.size).toBe(colliders.length);
    for (const id of ids) expect(names.has(id), id).toBe(true);
    for (const c of colliders) expect(c.id).not.toMatch(/slab|retaining|roof|rib|ridge|wagon|rail-yard|hopper|lamp|fin|vent/);
  });

  it("the gallery pipes' colliders lie along their pipes, which carry coloured flanges and hand wheels", () => {
    const colliders: Collider[] = [];
    const group = buildPipeGallery(new Scene(), colliders, palette);
    const pipe = colliders.find((c) => c.id === "factory-pipe-gallery-pipe-2")!;
    expect(pipe).toMatchObject({ shape: "box", halfWidth: 3.4, halfLength: 123, height: 6.8 });
    expect(pipe.y).toBeCloseTo(group.position.y + 37 - 3.4);
    const flanges = (k: number) => (group.getObjectByName(`factory-elevated-pipe-gallery-pipe-${k}`)!.children[0] as Mesh).material;
    expect([0, 1, 2, 3].map(flanges)).toEqual([palette.rust, palette.warningPaint, palette.rust, palette.warningPaint]);
    expect(group.children.filter((c) => c.name.includes("hand-wheel"))).toHaveLength(8);
  });

  it.each([
    [176, 15],
    [192, 15],
    [100, 9],
    [40, 5],
  ])("a gable roof over %s m rises %s m", (width, rise) => {
    expect(gableRise(width)).toBeCloseTo(rise);
  });

  it("a peripheral hall carries its gable roof, ribs and ridge cap without a collider", () => {
    const colliders: Collider[] = [];
    const group = buildPeripheralHall(new Scene(), colliders, palette, 0);
    const ribs = group.getObjectByName("factory-corrugated-roof-ribs") as InstancedMesh;
    expect(ribs.count).toBe(2 * Math.round(286 / 5.4));
    const ridge = group.getObjectByName("factory-attached-continuous-ridge-cap")!;
    expect(ridge.position.y).toBeCloseTo(78 + 15 + 0.25);
    const slabs = group.children.filter((c) => c.name.startsWith("factory-peripheral-roof-slab"));
    expect(slabs.map((s) => Math.sign(s.position.x) * Math.sign(s.rotation.z))).toEqual([1, -1].map(() => -1));
    expect(colliders.map((c) => c.id)).toEqual(["factory-peripheral-hall-solid-0"]);
  });

  it("tanks are dressed, weathered and linked by pipes", () => {
    const group = buildTankFarm(new Scene(), [], palette);
    for (let i = 0; i < 5; i += 1) {
      expect(group.getObjectByName(`factory-oil-treatment-yard-tank-${i}-roof-safety-rail`)).toBeDefined();
      expect(group.getObjectByName(`factory-oil-treatment-yard-tank-${i}-roof-manhole`)).toBeDefined();
      const bands = group.children.filter((c) => c.name.startsWith(`factory-oil-treatment-yard-tank-${i}-weathering-`)) as Mesh[];
      expect(bands.map((b) => b.material)).toEqual([0, 1, 2, 3, 4, 5, 6].map((u) => (u % 4 === 0 ? palette.grime : palette.rustStain)));
      expect(bands.every((b) => !b.castShadow && b.renderOrder === 2)).toBe(true);
    }
  });
});

describe("coal", () => {
  it.each([
    [0, 0, 25, "the top stands near the full height"],
    [1, 0, 0, "the foot lies on the ground"],
    [1, Math.PI / 2, 0, "across the pile too"],
  ])("pile point at s = %s, c = %s", (s, c, height) => {
    const [x, y, z] = coalPilePoint(s, c, 48, 25, 0.8, 611);
    if (s === 0) {
      expect(Math.hypot(x, z)).toBe(0);
      expect(y).toBeGreaterThan(0.8 * height);
      expect(y).toBeLessThan(1.1 * height);
    } else {
      expect(y).toBe(height);
      expect(Math.hypot(x, z / 0.8)).toBeGreaterThan(48 * 0.7);
    }
  });

  it("a pile has its dust, its mesh and its chunks on and around it", () => {
    const group = new Group();
    addCoalPile(group, palette, "pile", 10, -5, 20, 9, 1, 77, 0, 160);
    expect(group.children.map((c) => c.name)).toEqual(["pile-coal-dust", "pile-solid-coal-pile", "pile-individual-coal-chunks"]);
    const chunks = group.children[2] as InstancedMesh;
    expect(chunks.count).toBe(160);
    const m = new Matrix4();
    const p = new Vector3();
    for (let i = 0; i < chunks.count; i += 1) {
      chunks.getMatrixAt(i, m);
      p.setFromMatrixPosition(m);
      expect(Math.hypot(p.x - 10, p.z + 5)).toBeLessThanOrEqual(20 * 1.24 + 1e-9);
      expect(p.y).toBeGreaterThan(0);
      expect(p.y).toBeLessThan(9 + 1.5);
    }
  });

  it("the conveyor's axes are square and its rollers follow its length", () => {
    const from = { x: -292, y: 20, z: -134 };
    const to = { x: -65, y: 93, z: 30 };
    const { along, across, up, length } = conveyorAxes(from, to);
    expect(across.y).toBe(0);
    expect(up.y).toBeGreaterThan(0);
    expect(Math.abs(along.dot(across)) + Math.abs(along.dot(up)) + Math.abs(across.dot(up))).toBeLessThan(1e-9);
    const group = new Group();
    addCoalConveyor(group, palette, from, to);
    const rollers = group.children.filter((c) => c instanceof Mesh && c.material === palette.steel && (c as Mesh).geometry.type === "CylinderGeometry");
    expect(rollers).toHaveLength(Math.max(8, Math.ceil(length / 23)) + 1);
    expect(group.getObjectByName("factory-coal-conveyor-textured-belt")).toBeDefined();
  });
});

const smokestackColliders = () => {
  const colliders: Collider[] = [];
  addSmokestackColliders(colliders);
  return colliders;
};

describe("smokestack model", () => {
  it("stands its three generated stacks on their colliders, scaled to 168 m from 70 m up", async () => {
    setModelFileLoaderForTests(generatedLoader);
    const scene = new Scene();
    const group = (await placeIndustrialModel(scene, null, smokestackModelSpec))!;
    expect(group.parent).toBe(scene);
    expect(group.userData).toMatchObject({ assetLicense: industrialAssetLicense, stableViewDetail: true, hierarchyStaticBatching: "flattened-before-material-batching" });
    group.updateMatrixWorld(true);
    const box = new Box3().setFromObject(group);
    const colliders = smokestackColliders();
    const ground = colliders[0]!.y - 70;
    expect(box.min.y).toBeCloseTo(ground + 70, 1);
    expect(box.max.y).toBeCloseTo(ground + 70 + 168, 1);
    // Each collider's column holds model surface all the way up, and no surface lies outside the three columns.
    const positions: Vector3[] = [];
    group.traverse((o) => {
      const mesh = o as Mesh;
      if (!mesh.isMesh) return;
      const a = mesh.geometry.getAttribute("position");
      for (let i = 0; i < a.count; i += 7) positions.push(new Vector3().fromBufferAttribute(a, i).applyMatrix4(mesh.matrixWorld));
    });
    const nearest = (p: Vector3) => Math.min(...colliders.map((c) => Math.hypot(p.x - c.x, p.z - c.z)));
    expect(Math.max(...positions.map(nearest))).toBeLessThanOrEqual((colliders[0] as { radius: number }).radius);
    for (const c of colliders) {
      const own = positions.filter((p) => Math.hypot(p.x - c.x, p.z - c.z) <= 6.4);
      expect(Math.min(...own.map((p) => p.y))).toBeLessThan(c.y + 1);
      expect(Math.max(...own.map((p) => p.y))).toBeGreaterThan(c.y + 167);
    }
    let materials = 0;
    group.traverse((o) => {
      const mesh = o as Mesh;
      if (!mesh.isMesh) return;
      expect(mesh.frustumCulled).toBe(false);
      const m = mesh.material as MeshStandardMaterial;
      expect(m.roughness).toBeGreaterThanOrEqual(0.72);
      expect(m.metalness).toBeLessThanOrEqual(0.32);
      expect(m.side).toBe(2);
      if (m.map) expect(m.map.anisotropy).toBe(8);
      materials += 1;
    });
    expect(materials).toBeGreaterThan(0);
  });

  it("prepares each distinct material once and fixes its transparency", async () => {
    const template = new Group();
    const glassy = new MeshStandardMaterial({ transparent: true, opacity: 0.98, roughness: 0.1, metalness: 0.9, envMapIntensity: 1 });
    const cutout = new MeshStandardMaterial({ transparent: true, opacity: 0.5, alphaMap: new Texture() });
    for (const [m, y] of [
      [glassy, 0],
      [glassy, 3],
      [cutout, 6],
    ] as const) {
      const mesh = new Mesh(new (await import("three")).BoxGeometry(1, 1, 1), m);
      mesh.position.y = y;
      template.add(mesh);
    }
    setModelFileLoaderForTests(async () => template);
    const group = (await placeIndustrialModel(new Scene(), null, { ...smokestackModelSpec, url: "/test/material-model.glb", targetHeight: 14, baseHeight: 0 }))!;
    const used = new Set<MeshStandardMaterial>();
    group.traverse((o) => {
      if ((o as Mesh).isMesh) used.add((o as Mesh).material as MeshStandardMaterial);
    });
    const list = [...used];
    expect(list).toHaveLength(2);
    const opaque = list.find((m) => !m.alphaMap)!;
    expect(opaque).toMatchObject({ transparent: false, depthWrite: true, roughness: 0.72, metalness: 0.32, envMapIntensity: 0.34 });
    expect(list.find((m) => m.alphaMap)!.alphaTest).toBe(0.18);
    expect(glassy.transparent).toBe(true);
    expect(new Box3().setFromObject(group).getSize(new Vector3()).y).toBeCloseTo(14);
  });

  it("a failed model records its error and rejects the map's ready; the colliders stay", async () => {
    setModelFileLoaderForTests(() => Promise.reject(new Error("network down")));
    const scene = new Scene();
    const map = buildPowerStationMap(scene, null);
    await expect(map.ready).rejects.toThrow("network down");
    expect(scene.userData.freeIndustrialAssetError).toBe("factory-chimney-free-ccby-industrial-smokestacks: network down");
    expect(map.colliders.filter((c) => /^factory-free-ccby-smokestack-\d$/.test(c.id))).toHaveLength(3);
    expect(scene.getObjectByName(smokestackModelSpec.id)).toBeUndefined();
  });

  it("a scene torn down while the model loads gets no model", async () => {
    let release: (o: Object3D) => void = () => {};
    setModelFileLoaderForTests(() => new Promise((resolve) => (release = resolve)));
    const scene = new Scene();
    const placed = placeIndustrialModel(scene, null, smokestackModelSpec);
    markDisposed(scene);
    release(new Group());
    await expect(placed).resolves.toBeNull();
    expect(scene.children).toHaveLength(0);
  });
});

describe("ground scatter", () => {
  it.each([
    [31, 1480],
    [43, 1510],
  ])("sites (stride %s) beyond %s m from the centre are skipped", (stride, limit) => {
    let skipped = 0;
    for (let e = 0; e < 400; e += 1) {
      const site = scatterSite(e, 8100, 145, 2000, stride, limit);
      if (!site) skipped += 1;
      else expect(Math.hypot(site.x, site.z)).toBeLessThanOrEqual(limit);
    }
    expect(skipped).toBeGreaterThan(0);
  });

  it("lays every decay and infrastructure layer within its capacity, seated on the ground, the same on every run", () => {
    const scene = new Scene();
    const decay = scatterYardDecay(scene, palette);
    const infra = scatterGroundInfrastructure(scene, palette);
    const capacities: Record<string, number> = {
      "factory-broken-brick-and-concrete-rubble": 220,
      "factory-corroded-sheet-metal-debris": 96,
      "factory-oil-soot-ground-stains": 96,
      "factory-weathered-rain-puddles": 72,
      "factory-concrete-expansion-joints-and-cracks": 260,
      "factory-rainwater-drain-grates": 72,
      "factory-weathered-industrial-drums": 84,
      "factory-rotten-pallet-and-equipment-bases": 58,
    };
    const layers = [...decay.children, ...infra.children].filter((c): c is InstancedMesh => c instanceof InstancedMesh);
    expect(layers.map((l) => l.name).sort()).toEqual(Object.keys(capacities).sort());
    for (const l of layers) {
      expect(l.count, l.name).toBeGreaterThan(0);
      expect(l.count, l.name).toBeLessThanOrEqual(capacities[l.name]!);
    }
    expect(infra.children.filter((c) => c.name.startsWith("factory-abandoned-cable-reel-")).length).toBeGreaterThan(0);
    for (const name of ["factory-broken-brick-and-concrete-rubble", "factory-corroded-sheet-metal-debris"]) {
      const mesh = decay.getObjectByName(name) as InstancedMesh;
      expect(mesh.userData.flightGroundContact).toBe(true);
      const m = new Matrix4();
      const box = new Box3();
      mesh.geometry.computeBoundingBox();
      for (let i = 0; i < mesh.count; i += 1) {
        mesh.getMatrixAt(i, m);
        box.copy(mesh.geometry.boundingBox!).applyMatrix4(m);
        const ground = terrainHeightAt((box.min.x + box.max.x) / 2, (box.min.z + box.max.z) / 2, "factory");
        expect(box.min.y, `${name}:${i}`).toBeLessThan(ground);
        expect(box.max.y, `${name}:${i}`).toBeGreaterThan(ground - 0.2);
      }
    }
    const again = scatterYardDecay(new Scene(), palette);
    const a = decay.getObjectByName("factory-broken-brick-and-concrete-rubble") as InstancedMesh;
    const b = again.getObjectByName("factory-broken-brick-and-concrete-rubble") as InstancedMesh;
    expect(Array.from(b.instanceMatrix.array)).toEqual(Array.from(a.instanceMatrix.array));
  });
});

describe("the whole map", () => {
  it("with the generated smokestacks: ready resolves, every yard is in and batched, the audit covers every collider", async () => {
    setModelFileLoaderForTests(generatedLoader);
    const scene = new Scene();
    const map = buildPowerStationMap(scene, null);
    await map.ready;
    for (const name of [
      "factory-monumental-boiler-house",
      "factory-abandoned-rail-yard",
      "factory-peripheral-hall-0",
      "factory-peripheral-hall-1",
      "factory-chimney-free-ccby-industrial-smokestacks",
      "factory-oil-treatment-yard",
      "factory-high-voltage-substation",
      "factory-elevated-pipe-gallery",
      "factory-yard-decay-detail",
      "factory-full-route-ground-infrastructure",
    ])
      expect(scene.getObjectByName(name), name).toBeDefined();
    expect(scene.userData.factoryRouteClearanceIssues).toEqual([]);
    expect(scene.userData.freeIndustrialAssetError).toBeUndefined();
    expect(scene.getObjectByName("factory-peripheral-hall-0")!.userData.staticBatchCount).toBeGreaterThan(0);
    const railYard = scene.getObjectByName("factory-abandoned-rail-yard")!;
    expect(railYard.position.y).toBeCloseTo(terrainHeightAt(railYard.position.x, railYard.position.z, "factory") + 0.15);
  });
});
