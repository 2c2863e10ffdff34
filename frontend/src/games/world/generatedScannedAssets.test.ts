// @vitest-environment node
// The generated scanned rocks through their loader, and the generated caves
// and arches placed where the scenery puts them: the flight line passes
// through each with room to spare for the largest aircraft.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Mesh, MeshStandardMaterial, Object3D } from "three";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { defaultPublicDir } from "../../../tools/media/framework";
import { passageCellsPath, passageKinds, passageModelPath, passageSite, passageTerrains, siteToWorld, type PassageSite } from "../../../tools/media/scanned/passages";
import { loadGltf } from "../three/assets";
import { nodeAssetIO } from "../three/testing/nodeScene";
import { aircraftCollisionSpheres, type FlightPose } from "./aircraftBodies";
import type { Collider } from "./collision";
import { routeHeadingAt, routePointAt } from "./flightLine";
import { nearestRoutePoint, routeLength } from "./route";
import { useGeneratedElevation } from "./testing/generatedElevation";
import { loadScannedRockAssets, setScanFileLoaderForTests } from "./valleyFlightScannedAssets";

const io = nodeAssetIO();

beforeAll(async () => {
  await useGeneratedElevation();
  setScanFileLoaderForTests((url) => loadGltf(url, io).then((g) => g.scene));
});
afterAll(() => setScanFileLoaderForTests(null));

const standardMaterials = (root: Object3D) => {
  const out: MeshStandardMaterial[] = [];
  root.traverse((o) => {
    if ((o as Mesh).isMesh) out.push((o as Mesh).material as MeshStandardMaterial);
  });
  return out;
};

describe("generated scanned rocks through the loader", () => {
  it("loads both rocks in three levels that draw with level 0's colour and normal maps", async () => {
    const assets = await loadScannedRockAssets();
    for (const asset of [assets.boulder!, assets.coastalCliff!]) {
      const [l0, ...lower] = asset.levels.map(standardMaterials);
      expect(l0).toHaveLength(1);
      expect(l0![0]!.map).toBeTruthy();
      expect(l0![0]!.normalMap).toBeTruthy();
      for (const level of lower) {
        expect(level.map((m) => m.name)).toEqual([l0![0]!.name]);
        expect(level[0]!.map).toBe(l0![0]!.map);
        expect(level[0]!.normalMap).toBe(l0![0]!.normalMap);
      }
    }
  });
});

/** Distance from a point to a box collider (0 inside). */
function boxDistance(p: { x: number; y: number; z: number }, k: Collider): number {
  const h = k.heading ?? 0;
  const dx = p.x - k.x;
  const dz = p.z - k.z;
  const u = Math.cos(h) * dx + Math.sin(h) * dz;
  const v = -Math.sin(h) * dx + Math.cos(h) * dz;
  const du = Math.max(0, Math.abs(u) - (k.halfWidth ?? 1));
  const dv = Math.max(0, Math.abs(v) - (k.halfLength ?? 1));
  const dy = Math.max(0, k.y - p.y, p.y - (k.y + (k.height ?? 1)));
  return Math.hypot(du, dv, dy);
}

/** The cells as the scenery places them: turned by the heading about the formation's base. */
function placedCells(site: PassageSite, cells: number[][]): Collider[] {
  return cells.map(([x, y, z, halfWidth, height, halfLength], i) => ({
    id: `cell-${i}`,
    shape: "box",
    ...siteToWorld(site, x!, z!),
    y: site.y + y!,
    halfWidth: halfWidth!,
    height: height!,
    halfLength: halfLength!,
    heading: site.heading,
  }));
}

/** Jetliner poses along the flight line every 2 m through the formation and 60 m beyond each end. */
function flightPoses(site: PassageSite): FlightPose[] {
  const terrain = site.terrain;
  const p = nearestRoutePoint(site.x, site.z, terrain).progress;
  const span = (site.length / 2 + 60) / routeLength(terrain);
  const steps = Math.ceil((2 * span * routeLength(terrain)) / 2);
  return Array.from({ length: steps + 1 }, (_, k) => {
    const q = p - span + (2 * span * k) / steps;
    return { ...routePointAt(q, terrain), heading: routeHeadingAt(q, terrain), pitch: 0, bank: 0 };
  });
}

describe("generated caves and arches on the flight line", () => {
  const cases = passageTerrains.flatMap((t) => passageKinds.map((k) => [t, k] as const));

  it.each(cases)("%s %s: the jetliner clears every collision cell and the scan's surface with margin", async (terrain, kind) => {
    const site = passageSite(terrain, kind);
    const cells = placedCells(site, JSON.parse(readFileSync(join(defaultPublicDir, passageCellsPath(terrain, kind)), "utf8")) as number[][]);
    const poses = flightPoses(site);
    let cellClearance = Infinity;
    for (const pose of poses) {
      const near = cells.filter((k) => Math.abs(k.x - pose.x) < 90 && Math.abs(k.z - pose.z) < 90);
      for (const s of aircraftCollisionSpheres(pose, "jetliner")) for (const k of near) cellClearance = Math.min(cellClearance, boxDistance(s, k) - s.radius);
    }
    // Clear by a margin, and the cells really are around the way (not placed off somewhere else).
    expect(cellClearance).toBeGreaterThan(6);
    expect(cellClearance).toBeLessThan(kind === "cave" ? 40 : 80);

    const model = (await loadGltf(passageModelPath(terrain, kind), io)).scene;
    let surfaceClearance = Infinity;
    model.traverse((o) => {
      const mesh = o as Mesh;
      if (!mesh.isMesh) return;
      const pos = mesh.geometry.getAttribute("position");
      for (let i = 0; i < pos.count; i += 1) {
        const w = siteToWorld(site, pos.getX(i), pos.getZ(i));
        const y = site.y + pos.getY(i);
        for (const pose of poses) surfaceClearance = Math.min(surfaceClearance, Math.hypot(w.x - pose.x, y - pose.y, w.z - pose.z));
      }
    });
    // The wing tips reach 10.6 m from the flight line.
    expect(surfaceClearance).toBeGreaterThan(10.6 + 6);
  });
});
