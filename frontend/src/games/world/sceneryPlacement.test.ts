// @vitest-environment node
// Scenery placement on every terrain with the generated scans, caves, arches
// and fir model: every step succeeds, every cliff-gap wall shows, the two
// coastal cliff landmarks find their sites, nothing floats or sinks beyond
// the seating, and the procedural cave and arch give way to their scans.
import { Group, LOD, Scene, type Mesh, type Object3D } from "three";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Collider } from "./collision";
import { terrainLandmarks, type Landmark } from "./flightLine";
import { distanceToRoute } from "./route";
import { measureGroundGap, placeFixedDetailScenery, placeLandmarkFormations, placeRockOutcrops, placeScannedCaves, scanExposureRatios, type ScannedLandmarkRecord } from "./scenery";
import { terrainHeightAt } from "./terrain";
import { auditSceneGeometry, sweepRouteClearance } from "./valleyWorld";
import { flightTerrainIds, type FlightTerrainId } from "./terrains";
import { releaseGeneratedScenery, standInRockTextures, useGeneratedScenery } from "./testing/generatedScenery";

beforeAll(useGeneratedScenery);
afterAll(releaseGeneratedScenery);

interface Built {
  scene: Scene;
  colliders: Collider[];
  landmarks: Landmark[];
  removed: string[];
}

/** The four placement steps at once, as the world assembly starts them, over stand-ins of the procedural formations. */
async function build(terrain: FlightTerrainId): Promise<Built> {
  const scene = new Scene();
  const landmarks = terrainLandmarks(terrain);
  const arch = landmarks.find((l) => l.kind === "naturalArch");
  const procedural = [`${terrain}-cave`, ...(arch ? [arch.id] : [])].map((id) => {
    const g = new Group();
    g.name = `${id}-procedural-formation`;
    scene.add(g);
    return id;
  });
  const colliders: Collider[] = [
    { id: "map-keep", shape: "sphere", x: 0, y: 0, z: 0, radius: 1 },
    ...procedural.flatMap((id) => [`${id}-shoulder-1-1`, `${id}-continuous-arch-shell-shell-0`]).map((id) => ({ id, shape: "box" as const, x: 0, y: 0, z: 0 })),
    { id: `${terrain}-continuous-cave-shell-shell-3`, shape: "box", x: 0, y: 0, z: 0 },
  ];
  const removed: string[] = [];
  for (const g of scene.children) g.addEventListener("removed", () => removed.push(g.name));
  await Promise.all([
    placeFixedDetailScenery(scene, terrain, colliders).ready,
    placeRockOutcrops(scene, terrain, colliders),
    placeLandmarkFormations(scene, terrain, landmarks, colliders),
    placeScannedCaves(scene, terrain, landmarks, standInRockTextures(), colliders),
  ]);
  return { scene, colliders, landmarks, removed };
}

const built = new Map<FlightTerrainId, Promise<Built>>();
const world = (terrain: FlightTerrainId) => {
  let b = built.get(terrain);
  if (!b) built.set(terrain, (b = build(terrain)));
  return b;
};

const scans = (scene: Object3D) => scene.children.filter((o): o is LOD => (o as LOD).isLOD);
const meshes = (root: Object3D) => {
  const out: Mesh[] = [];
  root.traverse((o) => (o as Mesh).isMesh && out.push(o as Mesh));
  return out;
};
const sinkOf = (name: string) => (/-scanned-(-?1|0)$/.test(name) ? 0.65 : 0.35);

describe.each(flightTerrainIds)("scenery placement on %s", (terrain) => {
  it("seats every scanned object exactly its sink below the ground and keeps it showing", async () => {
    const { scene } = await world(terrain);
    const objects = scans(scene);
    expect(objects.length).toBeGreaterThan(20);
    for (const lod of objects) {
      const gaps = meshes(lod).map((m) => measureGroundGap(m.geometry, m.matrixWorld, terrain).maximumGap);
      expect(Math.max(...gaps), lod.name).toBeCloseTo(-sinkOf(lod.name), 5);
      expect(meshes(lod).every((m) => m.userData.flightGroundContact === true)).toBe(true);
      const least = lod.name.startsWith("flight-scanned-outcrop-") ? 0.45 : 0.42;
      expect(Math.min(...scanExposureRatios(lod, terrain)), lod.name).toBeGreaterThanOrEqual(least);
    }
  });

  it("makes every placed rock solid with finite boxes", async () => {
    const { scene, colliders } = await world(terrain);
    for (const c of colliders) for (const v of [c.x, c.y, c.z, c.halfWidth ?? 0, c.halfLength ?? 0, c.height ?? 0, c.heading ?? 0]) expect(Number.isFinite(v), c.id).toBe(true);
    expect(new Set(colliders.map((c) => c.id)).size).toBe(colliders.length);
    for (const lod of scans(scene)) {
      const cells = colliders.filter((c) => c.id.startsWith(`${lod.name}-scan-cell-`)).length;
      const n = lod.name.startsWith("commercial-") ? 2 : lod.name.startsWith("flight-scanned-outcrop-") || lod.name.includes("-scanned-foot-") ? 7 : 12;
      expect(cells, lod.name).toBeGreaterThan(0);
      expect(cells, lod.name).toBeLessThanOrEqual(n * n);
    }
    expect(scene.userData.flightRockOutcrops).toBe(scans(scene).filter((o) => o.name.startsWith("flight-scanned-outcrop-")).length);
    expect(scene.userData.flightRockOutcrops).toBeLessThanOrEqual(42);
    expect(scene.userData.commercialAssets).toBe("fixed-detail-loaded");
  });

  it("stands saplings on the ground beside the route (none on desert)", async () => {
    const { scene } = await world(terrain);
    const firs = scene.children.filter((o) => o.name === "commercial-fir-fixed-high-detail");
    if (terrain === "desert") return expect(firs).toHaveLength(0);
    expect(firs.length).toBeGreaterThan(0);
    for (const f of firs) {
      expect(f.position.y).toBe(terrainHeightAt(f.position.x, f.position.z, terrain));
      expect(distanceToRoute(f.position, terrain)).toBeGreaterThanOrEqual(112);
      expect(f.userData.fixedDetail).toBe("fixed-source-detail-no-runtime-lod");
      for (const m of meshes(f)) expect(m.castShadow).toBe(false);
    }
  });

  it("leaves the flight line clear for the largest aircraft", async () => {
    const { colliders, landmarks } = await world(terrain);
    expect(sweepRouteClearance(terrain, landmarks, colliders)).toBeNull();
  });

  it("passes the scene geometry audit, which the fixed-detail step has run", async () => {
    const { scene } = await world(terrain);
    expect(scene.userData.visualIntegrityIssues).toEqual([]);
    expect(auditSceneGeometry(scene, terrain)).toEqual([]);
  });

  it("replaces the rock landmarks and the procedural cave and arch with their scans", async () => {
    const { scene, colliders, landmarks, removed } = await world(terrain);
    const records = (scene.userData.scannedLandmarks ?? []) as ScannedLandmarkRecord[];
    if (terrain === "factory") {
      expect(records).toEqual([]);
      expect(scene.userData.flightScannedCaves).toBeUndefined();
      return;
    }
    expect(landmarks.map((l) => l.kind).sort()).toEqual(["abandonedFactory", "abandonedFactory", "naturalArch"]);
    for (const gap of terrainLandmarks(terrain).filter((l) => l.kind === "cliffGap"))
      expect(records.filter((r) => r.id.startsWith(`${gap.id}-scanned-`)).map((r) => r.id)).toEqual([`${gap.id}-scanned--1`, `${gap.id}-scanned-1`]);
    expect(scene.userData.flightScannedCaves).toBe(2);
    const arch = terrainLandmarks(terrain).find((l) => l.kind === "naturalArch")!;
    expect(removed.sort()).toEqual([`${arch.id}-procedural-formation`, `${terrain}-cave-procedural-formation`].sort());
    const ids = colliders.map((c) => c.id);
    expect(ids).toContain("map-keep");
    expect(ids.filter((id) => /shoulder-1-1$|-shell-shell-\d+$/.test(id))).toEqual([]);
    for (const f of scene.children.filter((o) => o.name.endsWith("-scanned-formation"))) {
      expect(ids.some((id) => id.startsWith(`${f.name}-cell-`))).toBe(true);
      const names = new Set(meshes(f).map((m) => m.name));
      expect(names).toEqual(new Set([`${f.name}-interior`, `${f.name}-exterior`]));
    }
  });
});

describe("coastal cliff landmarks", () => {
  it("put the coastal cliff scan at landmarks 13 and 14", async () => {
    const { scene } = await world("coastal");
    const records = scene.userData.scannedLandmarks as ScannedLandmarkRecord[];
    for (const id of ["coastal-landmark-13", "coastal-landmark-14"]) expect(records.find((r) => r.id === `${id}-scanned-0`)).toMatchObject({ source: "coastal_cliff_01", height: 28 });
  });

  it("keeps every rock clear of the route", async () => {
    for (const terrain of flightTerrainIds) {
      const { scene } = await world(terrain);
      for (const lod of scans(scene)) {
        if (lod.name.includes("-scanned-")) continue;
        expect(distanceToRoute(lod.position, terrain), lod.name).toBeGreaterThanOrEqual(lod.name.startsWith("flight-scanned-outcrop-") ? 145 : 135);
      }
    }
  });

  it("builds the same terrain again the same way", async () => {
    const again = await build("desert");
    const first = await world("desert");
    const pose = (s: Scene) => scans(s).map((o) => [o.name, ...o.position.toArray().map((v) => v.toFixed(6))].join(" ")).sort();
    expect(pose(again.scene)).toEqual(pose(first.scene));
    const ids = (list: Collider[]) => list.map((c) => JSON.stringify(c)).sort();
    expect(ids(again.colliders)).toEqual(ids(first.colliders));
  });
});
