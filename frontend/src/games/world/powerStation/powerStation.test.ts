import { BoxGeometry, BufferAttribute, BufferGeometry, Group, Mesh, Scene } from "three";
import { RoundedBoxGeometry } from "three/examples/jsm/geometries/RoundedBoxGeometry.js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { loadGltf } from "../../three/assets";
import { nodeAssetIO } from "../../three/testing/nodeScene";
import { setModelFileLoaderForTests } from "../aircraftModels";
import type { Collider } from "../collision";
import { routeHeadingAt, routePointAt } from "../flightLine";
import { useGeneratedElevation } from "../testing/generatedElevation";
import { addHallDetails } from "./hallDetails";
import { buildBrokenRoofMachineHall, buildMonumentalHall, buildWarehouseCanyon, monumentalHallSizes } from "./halls";
import {
  addHallWindow,
  addSolidBlock,
  addSphereChainColliders,
  blockIsRounded,
  createPowerStationPalette,
  pipeFlangeFractions,
  structureOffset,
} from "./kit";
import { auditFactoryRouteClearance, buildPowerStationMap, routeClearanceMessage } from "./map";

beforeAll(async () => {
  await useGeneratedElevation();
  const io = nodeAssetIO();
  setModelFileLoaderForTests((url) => loadGltf(url, io).then((gltf) => gltf.scene));
});
afterAll(() => setModelFileLoaderForTests(null));

const origin = { x: 10, y: 5, z: -20 };

describe("kit", () => {
  it("maps local points through the heading", () => {
    const h = 0.7;
    const p = structureOffset(origin, h, 3, -4);
    expect(p.x).toBeCloseTo(10 + 3 * Math.cos(h) + 4 * Math.sin(h));
    expect(p.z).toBeCloseTo(-20 + 3 * Math.sin(h) - 4 * Math.cos(h));
  });

  it.each([
    [7, 7, 4, false, "under 5000 m³"],
    [20, 20, 13, true, "large"],
    [6.9, 100, 100, false, "too narrow"],
    [100, 100, 3.9, false, "too thin"],
  ])("block %s × %s × %s rounded=%s (%s), collider a box either way", (w, h, d, rounded) => {
    expect(blockIsRounded(w, h, d)).toBe(rounded);
    const colliders: Collider[] = [];
    const mesh = addSolidBlock(new Group(), origin, 0.3, colliders, "b", createPowerStationPalette().brick, 1, 2, 3, w, h, d);
    expect(mesh.geometry instanceof RoundedBoxGeometry).toBe(rounded);
    expect(colliders).toEqual([{ id: "b", shape: "box", x: expect.any(Number), y: 7, z: expect.any(Number), halfWidth: w / 2, halfLength: d / 2, height: h, heading: 0.3 }]);
    expect(mesh.castShadow).toBe(true);
  });

  it("trim has no collider and casts no shadow", () => {
    const colliders: Collider[] = [];
    const mesh = addSolidBlock(new Group(), origin, 0, colliders, "t", createPowerStationPalette().steel, 0, 0, 0, 1, 1, 1, false);
    expect(colliders).toHaveLength(0);
    expect(mesh.castShadow).toBe(false);
  });

  it.each([
    [false, 1, 2 + 5 + 2 - 2 + 1],
    [true, 0, 2 + 5 + 2],
  ])("window broken=%s has %s colliders", (broken, colliderCount, meshCount) => {
    const group = new Group();
    const colliders: Collider[] = [];
    addHallWindow(group, origin, 0, colliders, createPowerStationPalette(), "w", 0, 10, 0, 20, 30, broken);
    expect(colliders).toHaveLength(colliderCount);
    if (!broken) expect(colliders[0]).toMatchObject({ id: "w", halfWidth: 0.6 });
    expect(group.children).toHaveLength(meshCount);
    expect(group.children.filter((c) => (c as Mesh).material === createPowerStationPalette().brokenGlass)).toHaveLength(0);
  });

  it("sphere chain spans the segment evenly", () => {
    const colliders: Collider[] = [];
    addSphereChainColliders(origin, 0, colliders, "chain", { x: 0, y: 0, z: 0 }, { x: 0, y: 0, z: 60 }, 10);
    expect(colliders.map((c) => c.id)).toEqual(["chain-0", "chain-1", "chain-2", "chain-3", "chain-4", "chain-5"]);
    expect(colliders[5]!.z).toBeCloseTo(40);
  });

  it.each([
    [20, [0.015, 0.985]],
    [80, [0.015, 0.015 + 0.97 / 3, 0.015 + (2 * 0.97) / 3, 0.985]],
    [1000, 9],
  ])("pipe of %s m has its flanges", (length, expected) => {
    const f = pipeFlangeFractions(length);
    if (typeof expected === "number") expect(f).toHaveLength(expected);
    else expected.forEach((v, i) => expect(f[i]).toBeCloseTo(v));
  });
});

describe("halls", () => {
  it.each([
    [296, 136, 390, 10, 39, 3, 6, [1, 7, 5], 94.72, 108.8],
    [264, 156, 348, 9, 348 / 9, 3, 6, [1, 6, 4], 84.48, 124.8],
  ])("monumental hall %s × %s × %s sizes", (W, H, L, bays, bay, left, right, holes, cw, ch) => {
    const s = monumentalHallSizes(W, H, L);
    expect(s.bays).toBe(bays);
    expect(s.bay).toBeCloseTo(bay);
    expect(s.breachBays).toEqual({ left, right });
    expect(s.roofHoles).toEqual(holes);
    expect(s.centralPortal.width).toBeCloseTo(cw);
    expect(s.centralPortal.height).toBeCloseTo(ch);
  });

  it("turbine hall leaves its breaches, broken windows and roof holes open", () => {
    const colliders: Collider[] = [];
    const name = "factory-monumental-turbine-hall";
    buildMonumentalHall(new Scene(), colliders, createPowerStationPalette(), 0.118, name, 296, 136, 390, 0);
    const ids = new Set(colliders.map((c) => c.id));
    const byId = new Map(colliders.map((c) => [c.id, c]));
    const cases: [string, boolean][] = [
      [`${name}-side-pier--1-0`, true],
      [`${name}-side-plinth--1-3`, true],
      [`${name}-window--1-3`, false],
      [`${name}-window-1-6`, false],
      [`${name}-window-1-1`, false],
      [`${name}-window-1-5`, false],
      [`${name}-window--1-2`, false],
      [`${name}-window--1-0`, true],
      [`${name}-window-1-0`, true],
      [`${name}-roof-0`, true],
      [`${name}-roof-1`, false],
      [`${name}-roof-5`, false],
      [`${name}-roof-7`, false],
      [`${name}-facade--1-solid-0`, true],
      [`${name}-facade-1-solid-end`, true],
      [`${name}-facade-1-lintel-1`, true],
      [`${name}-gantry-rail`, true],
      [`${name}-belt-course--1-0`, false],
    ];
    for (const [id, present] of cases) expect([id, ids.has(id)]).toEqual([id, present]);
    expect(byId.get(`${name}-side-plinth--1-3`)!.height).toBe(5);
    expect(byId.get(`${name}-side-plinth--1-2`)!.height).toBeCloseTo(20.4);
    expect(byId.get(`${name}-window--1-0`)!.halfWidth).toBe(0.6);
  });

  it.each([
    ["broken-roof machine hall", buildBrokenRoofMachineHall, ["factory-broken-roof-machine-hall-side--1", "factory-broken-roof-machine-hall-side-1", "factory-broken-roof-machine-hall-roof-span", "factory-broken-roof-machine-hall-crane-bridge", "factory-broken-roof-machine-hall-portal-beam"], ["factory-broken-roof-machine-hall-roof-panel-1--1", "factory-broken-roof-machine-hall-roof-panel--1-2"]],
    ["warehouse canyon", buildWarehouseCanyon, ["factory-canyon-hall-1", "factory-canyon-pipe-frame-right--89.6", "factory-canyon-catwalk-1-86.4"], ["factory-canyon-window-1-0"]],
  ] as const)("%s names its colliders", (_label, build, present, absent) => {
    const colliders: Collider[] = [];
    const group = build(new Scene(), colliders, createPowerStationPalette());
    const ids = new Set(colliders.map((c) => c.id));
    for (const id of present) expect(ids.has(id), id).toBe(true);
    for (const id of absent) expect(ids.has(id), id).toBe(false);
    expect(colliders.every((c) => c.id.startsWith("factory-"))).toBe(true);
    expect(group.getObjectByName(`${group.name}-rust-streaks`)).toBeDefined();
  });

  it("canyon streaks hang on the built hall, not over the route", () => {
    const group = buildWarehouseCanyon(new Scene(), [], createPowerStationPalette());
    const streaks = group.getObjectByName("factory-warehouse-canyon-rust-streaks") as Mesh;
    streaks.geometry.computeBoundingBox();
    const box = streaks.geometry.boundingBox!;
    expect(streaks.parent!.position.x).toBe(90);
    expect(box.min.x).toBeGreaterThanOrEqual(-57.2);
    expect(box.max.x).toBeLessThanOrEqual(57.2);
  });
});

describe("hall details", () => {
  it("adds six units on factory, once, with ladders and cabinets by index", () => {
    const scene = new Scene();
    const colliders: Collider[] = [];
    const palette = createPowerStationPalette();
    buildMonumentalHall(scene, colliders, palette, 0.118, "factory-monumental-turbine-hall", 296, 136, 390, 0);
    buildMonumentalHall(scene, colliders, palette, 0.69, "factory-generator-hall", 264, 156, 348, -304);
    buildBrokenRoofMachineHall(scene, colliders, palette);
    const before = colliders.length;
    expect(addHallDetails(scene, "alpine", colliders)).toBe(0);
    expect(addHallDetails(scene, "factory", colliders)).toBe(6);
    expect(colliders.length).toBe(before + 6);
    expect(addHallDetails(scene, "factory", colliders)).toBe(0);
    const units = [0, 1, 2, 3, 4, 5].map((i) => scene.getObjectByName(`${i < 2 ? "factory-monumental-turbine-hall" : i < 4 ? "factory-generator-hall" : "factory-broken-roof-machine-hall"}-human-scale-service-${i}`)!);
    expect(units.map((u) => u.userData.cabinet === true)).toEqual([false, true, false, false, true, false]);
    expect(units.map((u) => u.userData.platformHeight)).toEqual([4.2, undefined, 4.2, 3.6, undefined, 3.6]);
    expect(units[4]!.parent!.name).toBe("factory-broken-roof-machine-hall");
    expect(colliders.slice(before).map((c) => c.id)).toEqual(units.map((u) => `${u.name}-collision`));
    expect(scene.getObjectByName("factory-broken-roof-machine-hall-portal-floor-shade")).toBeDefined();
    const turbine = scene.getObjectByName("factory-monumental-turbine-hall")!;
    const daylight = turbine.children.filter((c) => c.name.includes("roof-hole-daylight")).map((c) => c.name);
    expect(daylight).toEqual([1, 5, 7].map((r) => `factory-monumental-turbine-hall-roof-hole-daylight-${r}`));
  });
});

describe("map and audit", () => {
  it("builds in Node and passes its audit; a planted obstruction fails with its text", () => {
    const scene = new Scene();
    const map = buildPowerStationMap(scene, null);
    expect(scene.userData.factoryRouteClearanceIssues).toEqual([]);
    expect(map.colliders.length).toBeGreaterThan(300);
    const p = routePointAt(0.3, "factory");
    const block: Collider = { id: "planted-block", shape: "box", x: p.x, y: p.y - 40, z: p.z, halfWidth: 60, halfLength: 60, height: 80, heading: routeHeadingAt(0.3, "factory") };
    const other = new Scene();
    expect(() => auditFactoryRouteClearance(other, [...map.colliders, block])).toThrow(/^工厂航线净空审计失败：0\.\d{3} obstacle planted-block/);
    expect((other.userData.factoryRouteClearanceIssues as unknown[]).length).toBeGreaterThan(0);
  });

  it("writes at most six issues", () => {
    const issues = Array.from({ length: 8 }, (_, i) => ({ progress: i / 8, collision: "obstacle" as const, colliderId: `c${i}` }));
    expect(routeClearanceMessage(issues)).toBe("工厂航线净空审计失败：0.000 obstacle c0, 0.125 obstacle c1, 0.250 obstacle c2, 0.375 obstacle c3, 0.500 obstacle c4, 0.625 obstacle c5");
    expect(routeClearanceMessage([{ progress: 0.5, collision: "terrain" }])).toBe("工厂航线净空审计失败：0.500 terrain");
  });
});

describe("yards and batching", () => {
  it("solid yard parts carry colliders, the map is batched", () => {
    const scene = new Scene();
    const map = buildPowerStationMap(scene, null);
    const ids = new Set(map.colliders.map((c) => c.id));
    for (const id of [
      "factory-free-ccby-smokestack-0",
      "factory-free-ccby-smokestack-2",
      "factory-oil-treatment-yard-tank-4",
      "factory-transformer-3",
      "factory-pipe-gallery-pipe-3",
      "factory-coal-conveyor-0",
      "factory-conveyor-support-5",
      "factory-coal-stockpile-main-collider",
      "factory-peripheral-hall-solid-1",
    ])
      expect(ids.has(id), id).toBe(true);
    expect(ids.has("factory-substation-slab")).toBe(false);
    expect(scene.userData.factoryStaticBatching).toBe("material-and-shadow-state");
    expect(scene.getObjectByName("factory-monumental-turbine-hall")!.userData.staticBatchCount).toBeGreaterThan(0);
  });

  it("batches only meshes of one material and shadow state; flattening keeps placement", async () => {
    const { batchStaticMeshes, flattenAndBatch } = await import("./batching");
    const palette = createPowerStationPalette();
    const group = new Group();
    group.name = "factory-test";
    const add = (m = palette.steel, cast = true, x = 0) => {
      const mesh = new Mesh(new BoxGeometry(1, 1, 1), m);
      mesh.castShadow = cast;
      mesh.position.x = x;
      group.add(mesh);
    };
    add(palette.steel, true, 0);
    add(palette.steel, true, 5);
    add(palette.steel, false, 0);
    add(palette.rust, true, 0);
    expect(batchStaticMeshes(group)).toBe(1);
    expect(group.children).toHaveLength(3);
    const nested = new Group();
    const inner = new Group();
    inner.position.x = 10;
    nested.add(inner);
    for (const x of [0, 2]) {
      const m = new Mesh(new BoxGeometry(1, 1, 1), palette.steel);
      m.position.x = x;
      inner.add(m);
    }
    expect(flattenAndBatch(nested)).toBe(1);
    const batch = nested.children.find((c) => c instanceof Mesh) as Mesh;
    batch.geometry.computeBoundingBox();
    expect(batch.geometry.boundingBox!.min.x).toBeCloseTo(9.5);
    expect(batch.geometry.boundingBox!.max.x).toBeCloseTo(12.5);
    expect(nested.userData.hierarchyStaticBatching).toBe("flattened-before-material-batching");
  });

  it("batches quantised geometry (normalised integer positions) without losing its shape", async () => {
    const { batchStaticMeshes } = await import("./batching");
    const group = new Group();
    const steel = createPowerStationPalette().steel;
    for (const x of [0, 40]) {
      const g = new BufferGeometry();
      g.setAttribute("position", new BufferAttribute(new Int16Array([0, 0, 0, 32767, 0, 0, 0, 32767, 0]), 3, true));
      const mesh = new Mesh(g, steel);
      mesh.position.x = x;
      mesh.scale.setScalar(10);
      group.add(mesh);
    }
    expect(batchStaticMeshes(group)).toBe(1);
    const merged = (group.children[0] as Mesh).geometry;
    merged.computeBoundingBox();
    expect(merged.boundingBox!.max.x).toBeCloseTo(50);
    expect(merged.boundingBox!.max.y).toBeCloseTo(10);
  });
});
