// @vitest-environment node
import { BoxGeometry, BufferAttribute, BufferGeometry, Group, Matrix4, Mesh, MeshStandardMaterial, Scene, Vector3, type InstancedMesh } from "three";
import { describe, expect, it } from "vitest";
import { createRacerMaterials, roadsideMeshHeight, roadsideProfile, terrainMacroCacheKey } from "./trafficRacerAssets";
import {
  buildRoadWorld,
  buildRoadsideScenery,
  groundWoodland,
  guardrailOffsetMeters,
  normaliseGeometryAttributes,
  updateRoadWorld,
  type RoadWorldHost,
} from "./roadWorld";
import { stubRenderer, stubTextures } from "./testing/racerStubs";


function world(): RoadWorldHost & { library: ReturnType<typeof createRacerMaterials> } {
  const library = createRacerMaterials(stubRenderer(), stubTextures);
  const parts = buildRoadWorld(new Scene(), library);
  return { ...parts, asphaltTextures: library.asphaltTextures, grassTextures: library.grassTextures, library };
}

function instancePosition(mesh: InstancedMesh, i: number): Vector3 {
  const m = new Matrix4();
  mesh.getMatrixAt(i, m);
  return new Vector3().setFromMatrixPosition(m);
}

/** A small stand-in scenery kit: one box per model, facade nodes by name. */
function kit() {
  const box = (name: string) => {
    const g = new Group();
    const mesh = new Mesh(new BoxGeometry(1, 2, 1), new MeshStandardMaterial({ name: `${name}-mat` }));
    mesh.name = name;
    g.add(mesh);
    return g;
  };
  const facade = new Group();
  for (const n of ["wall_door_garage_double_01", "door_garage_double_01", "wall_window_centered_large_01", "window_centered_large_01", "wall_standard_standard_01"]) facade.add(box(n).children[0]!.clone());
  facade.children.forEach((c, i) => (c.name = ["wall_door_garage_double_01", "door_garage_double_01", "wall_window_centered_large_01", "window_centered_large_01", "wall_standard_standard_01"][i]!));
  return { guardrail: box("rail"), shrub: box("shrub"), firLod0: box("fir0"), firLod1: box("fir1"), firLod2: box("fir2"), factoryFacade: facade };
}

describe("road placement", () => {
  it.each([0, 1000, 2244.5, 5003.7])("at %s m the first dash row lies 360–382 m behind and the rows step by 22 m", (t) => {
    const w = world();
    updateRoadWorld(w, t, 0);
    const first = instancePosition(w.laneMarkings, 0);
    const behind = first.z - 3.8;
    expect(behind).toBeGreaterThanOrEqual(360);
    expect(behind).toBeLessThanOrEqual(382);
    expect(3.8 - first.z + t).toBeCloseTo(Math.floor((t - 360) / 22) * 22, 3);
    expect(instancePosition(w.laneMarkings, 3).z - first.z).toBeCloseTo(-22, 3);
    expect([0, 1, 2].map((k) => instancePosition(w.laneMarkings, k).x)).toEqual([-3.6, 0, 3.6].map((x) => expect.closeTo(x, 3)));
    const last = instancePosition(w.laneMarkings, 293);
    expect(3.8 - last.z).toBeGreaterThan(1740);
    // Depth markers: left then right at ±12 m, first row within 384 m behind.
    expect(instancePosition(w.roadsideMarkers, 0).x).toBeCloseTo(-12, 3);
    expect(instancePosition(w.roadsideMarkers, 1).x).toBeCloseTo(12, 3);
    expect(instancePosition(w.roadsideMarkers, 0).y).toBeCloseTo(0.34, 3);
  });

  it("shifts the world sideways on a lateral change without re-laying it, and re-lays terrain only every 24 m", () => {
    const w = world();
    updateRoadWorld(w, 30, 0);
    const terrain = w.roadRibbons.find((r) => r.terrain)!;
    const pos = terrain.geometry.getAttribute("position") as BufferAttribute;
    const version = pos.version;
    updateRoadWorld(w, 30, 1.5);
    expect(w.worldRoot.position.x).toBe(-1.5);
    expect(pos.version).toBe(version);
    updateRoadWorld(w, 40, 1.5);
    expect(pos.version).toBe(version);
    expect(terrain.mesh.position.z).toBeCloseTo(40 - 24, 3);
    updateRoadWorld(w, 50, 1.5);
    expect(pos.version).toBeGreaterThan(version);
    expect(terrain.mesh.position.z).toBeCloseTo(50 - 48, 3);
  });

  it("follows the roadside profile with terrain anchors and tints grass strips with the macro tint", () => {
    const w = world();
    updateRoadWorld(w, 100, 0);
    const terrain = w.roadRibbons.filter((r) => r.terrain);
    expect(terrain).toHaveLength(22);
    const far = terrain.find((r) => r.leftOffset === 11.4 + 190)!;
    const pos = far.geometry.getAttribute("position");
    const coord = far.geometry.getAttribute("terrainCoordinate");
    // Row 20 of the ribbon laid at anchor 96: c = -360 + 480 = 120 m ahead of the anchor.
    expect(coord.getX(40)).toBeCloseTo(201.4, 3);
    expect(coord.getY(40)).toBeCloseTo(96 + 120, 3);
    expect(pos.getY(40)).toBeCloseTo(roadsideProfile(201.4, 216, 11.4), 5);
    const grass = far.mesh.material as MeshStandardMaterial;
    expect(grass.vertexColors).toBe(true);
    expect(grass.customProgramCacheKey()).toBe(terrainMacroCacheKey);
    const gravel = terrain.find((r) => r.leftOffset === 11.4)!.mesh.material as MeshStandardMaterial;
    expect(gravel.customProgramCacheKey()).not.toBe(terrainMacroCacheKey);
  });

  it("wraps guardrails, scenery and landmarks with their cycles; right rails face the road", () => {
    const w = world();
    const k = kit();
    buildRoadsideScenery(w, k, w.library);
    expect(w.steelGuardrails?.count).toBe(560);
    expect(w.scenery.length).toBe(44 + 22 + 8 + 32 + 24);
    expect(w.landmarks.map((l) => l.group.name)).toEqual(["traffic-racer-hero-maintenance-depot", "traffic-racer-highway-sign", "traffic-racer-highway-sign"]);
    updateRoadWorld(w, 500, 0);
    const rails = w.steelGuardrails!;
    const left = new Matrix4();
    const right = new Matrix4();
    rails.getMatrixAt(0, left);
    rails.getMatrixAt(1, right);
    expect(new Vector3().setFromMatrixPosition(left).x).toBeCloseTo(-guardrailOffsetMeters, 3);
    expect(new Vector3().setFromMatrixPosition(right).x).toBeCloseTo(guardrailOffsetMeters, 3);
    const xAxis = new Vector3().setFromMatrixColumn(right, 0);
    expect(xAxis.x).toBeCloseTo(-1, 3);
    expect(3.8 - new Vector3().setFromMatrixPosition(left).z).toBeCloseTo(Math.floor(140 / 4) * 4 - 500, 3);
    const snapshot = () => w.scenery.map((e) => [e.group.position.x, e.group.position.z, e.group.visible]);
    const before = snapshot();
    updateRoadWorld(w, 500 + 2244, 0);
    expect(snapshot()).toEqual(before.map((row) => row.map((v) => (typeof v === "number" ? expect.closeTo(v, 4) : v))));
    // The depot stands at road height 32 m right of the centre.
    updateRoadWorld(w, 700, 0);
    const depot = w.landmarks[0]!.group;
    expect([depot.position.x, depot.position.y, depot.position.z]).toEqual([32, 0, expect.closeTo(3.8 - 60, 3)]);
    // 130 m behind the rider a scenery object is wrapped ahead and hidden.
    const entry = w.scenery[0]!;
    updateRoadWorld(w, entry.anchorDistance + 130, 0);
    expect(3.8 - entry.group.position.z).toBeCloseTo(2244 - 130, 4);
    expect(entry.group.visible).toBe(false);
    expect(entry.group.position.y).toBeCloseTo(roadsideMeshHeight(entry.sideOffset, entry.anchorDistance + 2244, 11.4), 3);
  });

  it("grounds each woodland tree on the strip under it once per anchor", () => {
    const w = world();
    buildRoadsideScenery(w, kit(), w.library);
    const wood = w.scenery.find((e) => e.group.name === "traffic-racer-distant-detailed-woodland")!;
    groundWoodland(wood.group, wood.sideOffset, 900);
    const inst = wood.group.children[0]!.children[0] as InstancedMesh;
    const version = inst.instanceMatrix.version;
    groundWoodland(wood.group, wood.sideOffset, 900);
    expect(inst.instanceMatrix.version).toBe(version);
    const tree = (wood.group.userData.woodlandTrees as { x: number; z: number }[])[0]!;
    const y = instancePosition(inst, 0).y;
    expect(y).toBeCloseTo(roadsideMeshHeight(wood.sideOffset + tree.x, 900 - tree.z, 11.4) - roadsideMeshHeight(wood.sideOffset, 900, 11.4) - 0.025, 3);
  });
});

describe("geometry normalisation", () => {
  it("replaces missing and non-finite data with defaults and drops geometry without positions", () => {
    const g = new BufferGeometry();
    g.setAttribute("position", new BufferAttribute(new Float32Array([0, 0, 0, Number.NaN, 1, 0, 1, Infinity, 0]), 3));
    const n = normaliseGeometryAttributes(g)!;
    expect(Array.from(n.getAttribute("position").array)).toEqual([0, 0, 0, 0, 1, 0, 1, 0, 0]);
    expect(Array.from(n.getAttribute("normal").array)).toEqual([0, 1, 0, 0, 1, 0, 0, 1, 0]);
    expect(n.getAttribute("uv").count).toBe(3);
    expect(normaliseGeometryAttributes(new BufferGeometry())).toBeUndefined();
  });
});
