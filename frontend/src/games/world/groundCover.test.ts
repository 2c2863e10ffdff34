// @vitest-environment node
import { Box3, Color, Matrix4, Quaternion, Scene, Vector3, type InstancedMesh, type LOD, type Mesh, type PointsMaterial } from "three";
import { beforeAll, describe, expect, it } from "vitest";
import { routeHeadingAt, routePointAt } from "./flightLine";
import {
  addRouteAirstrip,
  airstripProgress,
  buildValleyMist,
  collectCandidates,
  grassCandidate,
  grassClumpGeometry,
  lightGrassClumpLevels,
  mistPoint,
  radialSpriteTexture,
  scatterGrassClusters,
  splitInstancedPatches,
  scatterSurfaceDetail,
  stoneCandidate,
} from "./groundCover";
import { distanceToRoute } from "./route";
import { measureGroundGap } from "./sceneryGround";
import { terrainHeightAt } from "./terrain";
import { flightTerrainIds } from "./terrains";
import { useGeneratedElevation } from "./testing/generatedElevation";
import { auditSceneGeometry } from "./valleyWorld";

beforeAll(useGeneratedElevation);

describe("ground cover in the world", () => {
  it.each(flightTerrainIds)("%s: every builder together passes the scene geometry audit", (terrain) => {
    const scene = new Scene();
    scatterGrassClusters(scene, terrain);
    scatterSurfaceDetail(scene, terrain);
    buildValleyMist(scene, terrain);
    addRouteAirstrip(scene, terrain);
    expect(scene.children.length).toBe(terrain === "alpine" || terrain === "coastal" ? 4 : 3);
    expect(auditSceneGeometry(scene, terrain)).toEqual([]);
  });
});

describe("grass clump", () => {
  it("merges seven 7-sided cones standing on the ground, about 1.7 m tall", () => {
    const g = grassClumpGeometry();
    // A cone of 7 radial segments and 1 height segment has 7 side and 7 base triangles.
    expect(g.getIndex()!.count / 3).toBe(7 * 14);
    const box = new Box3().setFromBufferAttribute(g.getAttribute("position") as never);
    expect(box.min.y).toBeGreaterThan(-0.1);
    expect(box.max.y).toBeGreaterThan(1.3);
    expect(box.max.y).toBeLessThan(2);
    expect(g.getAttribute("normal")).toBeTruthy();
  });

  it("has a light-mode look without the hidden base discs near, and a sparser one far, within the same bounds", () => {
    const full = grassClumpGeometry();
    const { near, far, farFrom } = lightGrassClumpLevels();
    expect([near.getIndex()!.count / 3, far.getIndex()!.count / 3]).toEqual([7 * 7, 4 * 4]);
    const bounds = (g: typeof full) => new Box3().setFromBufferAttribute(g.getAttribute("position") as never);
    // Near: the same blades, so the same extent to the millimetre; far: inside it.
    const [b, n, f] = [bounds(full), bounds(near), bounds(far)];
    for (const axis of ["x", "y", "z"] as const) {
      expect(n.min[axis]).toBeCloseTo(b.min[axis], 3);
      expect(n.max[axis]).toBeCloseTo(b.max[axis], 3);
    }
    expect(b.containsBox(f)).toBe(true);
    expect(f.max.y).toBeGreaterThan(1.3);
    expect(farFrom).toBeGreaterThan(400);
  });
});

describe("candidate collection", () => {
  it.each([
    { name: "stops at capacity", capacity: 3, limit: 100, keep: (e: number) => e % 2 === 0, out: [0, 2, 4] },
    { name: "runs out of candidates first", capacity: 10, limit: 7, keep: (e: number) => e % 3 === 0, out: [0, 3, 6] },
    { name: "none kept", capacity: 5, limit: 4, keep: () => false, out: [] },
  ])("$name", ({ capacity, limit, keep, out }) => {
    expect(collectCandidates(capacity, limit, (e) => (keep(e) ? e : null))).toEqual(out);
  });
});

describe("grass and stone patches", () => {
  it.each([
    { terrain: "alpine", count: 1900 },
    { terrain: "coastal", count: 1450 },
    { terrain: "factory", count: 1100 },
  ] as const)("grass on $terrain: at most $count clumps on allowed ground", ({ terrain, count }) => {
    const scene = new Scene();
    const mesh = scatterGrassClusters(scene, terrain)!;
    expect(mesh.name).toBe(`${terrain}-three-dimensional-grass-clusters`);
    expect(mesh.count).toBeGreaterThan(count / 4);
    expect(mesh.count).toBeLessThanOrEqual(count);
    expect([mesh.frustumCulled, mesh.receiveShadow]).toEqual([false, true]);
    const m = new Matrix4();
    const p = new Vector3();
    for (let i = 0; i < mesh.count; i += 1) {
      mesh.getMatrixAt(i, m);
      p.setFromMatrixPosition(m);
      expect(p.y).toBeCloseTo(terrainHeightAt(p.x, p.z, terrain), 3);
      if (terrain === "alpine") expect(p.y).toBeLessThanOrEqual(390);
      if (terrain === "coastal") expect(p.y).toBeGreaterThanOrEqual(2.5);
      expect(Math.max(Math.abs(p.x), Math.abs(p.z))).toBeLessThanOrEqual(3130);
    }
  });

  it("splits the grass into 400 m patches with their own bounds, every clump kept as it was, in the mesh's place", () => {
    const scene = new Scene();
    const mesh = scatterGrassClusters(scene, "alpine")!;
    const before = Array.from({ length: mesh.count }, (_, i) => {
      const m = new Matrix4();
      mesh.getMatrixAt(i, m);
      const c = new Color();
      mesh.getColorAt(i, c);
      return `${m.elements.map((v) => v.toFixed(4)).join(",")}|${c.getHexString()}`;
    });
    const group = splitInstancedPatches(mesh, 400);
    expect(scene.children).toEqual([group]);
    expect(group.name).toBe("alpine-three-dimensional-grass-clusters");
    const after: string[] = [];
    const m = new Matrix4();
    const c = new Color();
    const p = new Vector3();
    for (const patch of group.children as InstancedMesh[]) {
      const [i, j] = patch.name.replace("alpine-three-dimensional-grass-clusters-patch-", "").split(":").map(Number);
      expect([patch.geometry, patch.material, patch.frustumCulled, patch.receiveShadow]).toEqual([mesh.geometry, mesh.material, true, true]);
      for (let k = 0; k < patch.count; k += 1) {
        patch.getMatrixAt(k, m);
        patch.getColorAt(k, c);
        after.push(`${m.elements.map((v) => v.toFixed(4)).join(",")}|${c.getHexString()}`);
        p.setFromMatrixPosition(m);
        expect([Math.floor(p.x / 400), Math.floor(p.z / 400)]).toEqual([i, j]);
        expect(patch.boundingSphere!.containsPoint(p)).toBe(true);
      }
    }
    expect(group.children.length).toBeGreaterThan(4);
    expect(after.sort()).toEqual(before.sort());
  });

  it("with levels, makes each patch a level-of-detail object whose near and far looks hold its instances where they stood", () => {
    const scene = new Scene();
    const mesh = scatterGrassClusters(scene, "alpine")!;
    const worldOf = (matrix: Matrix4, colour: Color) => `${matrix.elements.map((v) => v.toFixed(3)).join(",")}|${colour.getHexString()}`;
    const before = Array.from({ length: mesh.count }, (_, i) => {
      const m = new Matrix4();
      const c = new Color();
      mesh.getMatrixAt(i, m);
      mesh.getColorAt(i, c);
      return worldOf(m, c);
    }).sort();
    const levels = lightGrassClumpLevels();
    const material = mesh.material;
    const group = splitInstancedPatches(mesh, 400, levels);
    scene.updateMatrixWorld(true);
    expect(scene.children).toEqual([group]);
    const m = new Matrix4();
    const c = new Color();
    const seen: Record<"near" | "far", string[]> = { near: [], far: [] };
    for (const lod of group.children as LOD[]) {
      expect(lod.isLOD).toBe(true);
      const [i, j] = lod.name.replace("alpine-three-dimensional-grass-clusters-patch-", "").split(":").map(Number);
      expect([lod.position.x, lod.position.z]).toEqual([(i! + 0.5) * 400, (j! + 0.5) * 400]);
      expect(lod.levels.map((l) => l.distance)).toEqual([0, levels.farFrom]);
      lod.levels.forEach(({ object }, k) => {
        const patch = object as InstancedMesh;
        const level = k === 0 ? "near" : "far";
        expect([patch.name, patch.geometry, patch.material, patch.receiveShadow]).toEqual([`${lod.name}-${level}`, levels[level], material, true]);
        for (let n = 0; n < patch.count; n += 1) {
          patch.getMatrixAt(n, m);
          patch.getColorAt(n, c);
          seen[level].push(worldOf(m.premultiply(patch.matrixWorld), c));
        }
      });
    }
    expect(seen.near.sort()).toEqual(before);
    expect(seen.far.sort()).toEqual(before);
  });

  it("places grass candidates beside the route at their offsets, with the tint table", () => {
    for (let e = 0; e < 200; e += 1) {
      const g = grassCandidate(e, "coastal");
      if (!g) continue;
      expect(g.scale[0]).toBeGreaterThanOrEqual(1.8);
      expect(g.scale[0]).toBeLessThanOrEqual(4.2);
      expect(["73805a", "4c6649"]).toContain(g.colour.getHexString());
    }
    const factory = Array.from({ length: 200 }, (_, e) => grassCandidate(e, "factory")).filter((g) => g !== null);
    const hexes = new Set(factory.map((g) => g!.colour.getHexString()));
    expect(hexes).toEqual(new Set(["777456", "545b45", "444a38"]));
    // Alpine tints move toward the meadow and forest colours, so they leave the three base colours.
    const alpine = Array.from({ length: 200 }, (_, e) => grassCandidate(e, "alpine")).filter((g) => g !== null);
    expect(alpine.some((g) => !["6b7750", "4f6745", "38563c"].includes(g!.colour.getHexString()))).toBe(true);
  });

  it("gives the desert no grass and the factory no stones", () => {
    const scene = new Scene();
    expect(scatterGrassClusters(scene, "desert")).toBeNull();
    expect(scatterSurfaceDetail(scene, "factory")).toBeNull();
    expect(scene.children).toHaveLength(0);
  });

  it.each([
    { terrain: "desert", count: 620 },
    { terrain: "alpine", count: 520 },
    { terrain: "coastal", count: 440 },
  ] as const)("stones on $terrain: flat slabs away from the route, seated 0.12 m into the rendered ground", ({ terrain, count }) => {
    const scene = new Scene();
    const mesh = scatterSurfaceDetail(scene, terrain)!;
    expect(mesh.name).toBe(`${terrain}-terrain-surface-detail`);
    expect(mesh.count).toBeGreaterThan(count / 4);
    expect(mesh.count).toBeLessThanOrEqual(count);
    expect(mesh.userData.flightGroundContact).toBe(true);
    const m = new Matrix4();
    const p = new Vector3();
    const q = new Quaternion();
    const s = new Vector3();
    for (let i = 0; i < mesh.count; i += 1) {
      mesh.getMatrixAt(i, m);
      m.decompose(p, q, s);
      expect(distanceToRoute(p, terrain)).toBeGreaterThanOrEqual(82);
      expect(s.y).toBeLessThan(Math.min(s.x, s.z));
      expect(measureGroundGap(mesh.geometry, m, terrain).maximumGap).toBeCloseTo(-0.12, 4);
    }
  });

  it("keeps a stone candidate's hash-given size, tilt and tint", () => {
    const kept = Array.from({ length: 100 }, (_, e) => stoneCandidate(e, "desert")).filter((c) => c !== null);
    expect(kept.length).toBeGreaterThan(30);
    for (const c of kept) {
      const size = c!.scale[0] / 1;
      expect(size).toBeGreaterThan(0);
      expect(c!.rotation[0]).toBeLessThanOrEqual(0.28);
      expect(c!.rotation[2]).toBeLessThanOrEqual(0.22);
      expect([0x9f7651, 0x735f4b]).toContain(c!.colour);
    }
  });

  it("yields the same instances every time", () => {
    const a = scatterSurfaceDetail(new Scene(), "alpine")!;
    const b = scatterSurfaceDetail(new Scene(), "alpine")!;
    expect(Array.from(b.instanceMatrix.array)).toEqual(Array.from(a.instanceMatrix.array));
    expect(Array.from(b.instanceColor!.array)).toEqual(Array.from(a.instanceColor!.array));
  });
});

describe("valley mist", () => {
  it("draws a soft round sprite: opaque in the middle, clear at the rim", () => {
    const t = radialSpriteTexture(8, 1.72);
    const a = (i: number, j: number) => (t.image.data as Uint8Array)[(j * 8 + i) * 4 + 3];
    // Texel (3, 3) has its centre 0.125 half-sizes from the middle on each axis.
    expect(a(3, 3)).toBe(Math.round((1 - Math.hypot(0.125, 0.125)) ** 1.72 * 255));
    expect(a(0, 0)).toBe(0);
    expect((t.image.data as Uint8Array)[0]).toBe(255);
    expect(t.colorSpace).toBe("srgb");
  });

  it.each([
    { terrain: "factory", count: 17, colour: 0xb6c1c0, opacity: 0.07, size: 180 },
    { terrain: "desert", count: 12, colour: 0xffc88e, opacity: 0.055, size: 240 },
    { terrain: "alpine", count: 26, colour: 0xd3e5e5, opacity: 0.09, size: 240 },
    { terrain: "coastal", count: 26, colour: 0xd3e5e5, opacity: 0.09, size: 240 },
  ] as const)("$terrain: $count points above the valley", ({ terrain, count, colour, opacity, size }) => {
    const { mist, textures } = buildValleyMist(new Scene(), terrain);
    expect(mist.name).toBe(`${terrain}-valley-mist-layers`);
    expect(mist.renderOrder).toBe(-1);
    const m = mist.material as PointsMaterial;
    expect([m.color.getHex(), m.opacity, m.size, m.depthWrite, m.alphaTest, m.sizeAttenuation]).toEqual([new Color(colour).getHex(), opacity, size, false, 0.02, true]);
    expect(m.map).toBe(textures[0]);
    const p = mist.geometry.getAttribute("position");
    expect(p.count).toBe(count);
    for (let k = 0; k < count; k += 1) {
      const above = p.getY(k) - terrainHeightAt(p.getX(k), p.getZ(k), terrain);
      expect(above).toBeGreaterThanOrEqual(34 - 0.01);
      expect(above).toBeLessThanOrEqual(88 + 0.01);
      expect(mistPoint(k, terrain)[0]).toBeCloseTo(p.getX(k), 2);
    }
  });
});

describe("airstrip", () => {
  it.each(flightTerrainIds)("%s: the strip and its fifteen marks run along the route at progress 0.995", (terrain) => {
    const strip = addRouteAirstrip(new Scene(), terrain);
    const at = routePointAt(airstripProgress, terrain);
    const a = routeHeadingAt(airstripProgress, terrain);
    const forward = new Vector3(Math.sin(a), 0, -Math.cos(a));
    const g = terrainHeightAt(at.x, at.z, terrain);
    const [surface, ...marks] = strip.children as Mesh[];
    expect(surface!.position.toArray()).toEqual([at.x, g + 0.65, at.z]);
    strip.updateMatrixWorld(true);
    // The box's long axis (local z) lies along the route direction.
    const long = new Vector3(0, 0, 1).transformDirection(surface!.matrixWorld);
    expect(Math.abs(long.dot(forward))).toBeCloseTo(1, 9);
    expect(marks).toHaveLength(15);
    marks.forEach((mark, i) => {
      const along = mark.position.clone().sub(surface!.position);
      expect(along.y).toBeCloseTo(0.48, 9);
      along.y = 0;
      expect(along.dot(forward)).toBeCloseTo((i - 7) * 21, 6);
      expect(along.length()).toBeCloseTo(Math.abs(i - 7) * 21, 6);
      expect(Math.abs(new Vector3(0, 0, 1).transformDirection(mark.matrixWorld).dot(forward))).toBeCloseTo(1, 9);
    });
  });
});



