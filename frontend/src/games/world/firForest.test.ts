// @vitest-environment node
import { InstancedMesh, Matrix4, Quaternion, Scene, ShaderLib, Texture, Vector3, type Material } from "three";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Collider } from "./collision";
import {
  buildFirForest,
  colliderBlocksTree,
  firForestCandidates,
  firImpostorGeometry,
  firImpostorOutline,
  firImpostorProgramKey,
  impostorView,
  loadFirAtlas,
  patchFirImpostorShader,
  plantableTrees,
  setFirAtlasLoaderForTests,
} from "./firForest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { defaultPublicDir } from "../../../tools/media/framework";
import { decodeImage } from "../../../tools/media/images";
import { firAtlasCell, firAtlasColumns, firAtlasPath, firAtlasRows } from "../../../tools/media/natural/firAtlas";
import { setRenderModeOverride } from "../three/rasterizer";
import { nearestRoutePoint } from "./route";
import { terrainHeightAt } from "./terrain";
import { useGeneratedElevation } from "./testing/generatedElevation";

afterEach(() => {
  setFirAtlasLoaderForTests(null);
  setRenderModeOverride(null);
});

describe("trees and obstacles", () => {
  const tree = { x: 0, y: 100, z: 0 };
  it.each([
    ["a tall box within reach + 1.8 m", { shape: "box", x: 4, z: 0, y: 95, height: 10, halfWidth: 2, halfLength: 1 }, true],
    ["a tall box just beyond it", { shape: "box", x: Math.hypot(2, 1) + 1.85, z: 0, y: 95, height: 10, halfWidth: 2, halfLength: 1 }, false],
    ["a low box (top below foot + 0.5 m)", { shape: "box", x: 1, z: 0, y: 90, height: 10.49, halfWidth: 2, halfLength: 2 }, false],
    ["a box whose top is exactly foot + 0.5 m", { shape: "box", x: 1, z: 0, y: 90, height: 10.5, halfWidth: 2, halfLength: 2 }, true],
    ["a cylinder of radius 3 at 4.7 m", { shape: "cylinder", x: 0, z: 4.7, y: 100, height: 20, radius: 3 }, true],
    ["a sphere without radius or height (1 m, top at its centre)", { shape: "sphere", x: 0, z: 2.7, y: 101 }, true],
    ["a box without sizes at 2.9 m (reach √2)", { shape: "box", x: 2.9, z: 0, y: 100, height: 5 }, true],
    ["a box without sizes at 3.3 m", { shape: "box", x: 3.3, z: 0, y: 100, height: 5 }, false],
  ] as const)("%s: blocks %s", (_name, k, blocks) => {
    expect(colliderBlocksTree({ id: "k", ...k } as Collider, tree)).toBe(blocks);
  });
});

describe("impostor view", () => {
  const deg = Math.PI / 180;
  const from = (azimuth: number, elevation: number) => ({ x: Math.sin(azimuth * deg) * Math.cos(elevation * deg), y: Math.sin(elevation * deg), z: Math.cos(azimuth * deg) * Math.cos(elevation * deg) });
  it.each([
    // azimuth, elevation, tree yaw (degrees) → column, row
    [0, 90, 0, 0, 2],
    [0, 0, 0, 0, 0],
    [0, 22, 0, 0, 0],
    [0, 23, 0, 0, 1],
    [0, 49, 0, 0, 1],
    [0, 51, 0, 0, 2],
    [22, 10, 0, 0, 0],
    [23, 10, 0, 1, 0],
    [67, 10, 0, 1, 0],
    [68, 10, 0, 2, 0],
    [180, 10, 0, 4, 0],
    [-22, 10, 0, 0, 0],
    [-23, 10, 0, 7, 0],
    // The tree's own yaw turns the columns with it.
    [90 + 23, 10, 90, 1, 0],
  ])("seen from azimuth %s° and elevation %s° by a tree turned %s°: column %s, row %s", (azimuth, elevation, yaw, column, row) => {
    expect(impostorView(from(azimuth, elevation), yaw * deg)).toEqual({ column, row });
  });

  it.each([
    ["basic", ShaderLib.basic.vertexShader],
    ["depth", ShaderLib.depth.vertexShader],
  ])("replaces the projection of the %s vertex stage, under its own program key", (_name, vertexShader) => {
    const material = patchFirImpostorShader({ onBeforeCompile: () => {}, customProgramCacheKey: () => "" } as unknown as Material);
    const shader = { vertexShader, fragmentShader: "", uniforms: {} };
    material.onBeforeCompile(shader as never, null as never);
    expect(shader.vertexShader).not.toContain("#include <project_vertex>");
    expect(shader.vertexShader).toContain("vMapUv = (uv * 0.996 + 0.002 + vec2(flightColumn, 2.0 - flightRow)) / vec2(8.0, 3.0);");
    expect(material.customProgramCacheKey()).toBe(firImpostorProgramKey);
  });
});

describe("impostor outline", () => {
  /** Whether (u, v) lies in the convex outline (on its edge counts). */
  const inOutline = (u: number, v: number) => {
    let sign = 0;
    for (let i = 0; i < firImpostorOutline.length; i++) {
      const [x1, y1] = firImpostorOutline[i]!;
      const [x2, y2] = firImpostorOutline[(i + 1) % firImpostorOutline.length]!;
      const c = Math.sign((x2 - x1) * (v - y1) - (y2 - y1) * (u - x1));
      if (c !== 0 && sign !== 0 && c !== sign) return false;
      if (c !== 0) sign = c;
    }
    return true;
  };

  it("holds every texel of every view that is not fully transparent, two texels to spare", () => {
    const img = decodeImage(readFileSync(join(defaultPublicDir, firAtlasPath)));
    const c = firAtlasCell;
    const outside: string[] = [];
    let kept = 0;
    for (let row = 0; row < firAtlasRows; row++)
      for (let col = 0; col < firAtlasColumns; col++)
        for (let y = 0; y < c; y++)
          for (let x = 0; x < c; x++) {
            if (img.data[((row * c + y) * img.width + col * c + x) * 4 + 3] === 0) continue;
            kept++;
            // The texel's corners grown by two texels, within the quad (which ends at its cell).
            const corners = [[-2, -2], [3, -2], [-2, 3], [3, 3]].map(([dx, dy]) => [Math.min(1, Math.max(0, (x + dx!) / c)), Math.min(1, Math.max(0, (y + dy!) / c))] as const);
            if (!corners.every(([u, v]) => inOutline(u, v))) outside.push(`${col},${row}: ${x},${y}`);
          }
    expect(kept).toBeGreaterThan(0.2 * firAtlasRows * firAtlasColumns * c * c);
    expect(outside.slice(0, 5)).toEqual([]);
  });

  it("maps the atlas as the unit plane does, in fewer pixels", () => {
    const g = firImpostorGeometry();
    const p = g.getAttribute("position");
    const uv = g.getAttribute("uv");
    for (let i = 0; i < p.count; i++) {
      expect(uv.getX(i)).toBeCloseTo(p.getX(i) + 0.5, 6);
      expect(uv.getY(i)).toBeCloseTo(p.getY(i) + 0.5, 6);
      expect(Math.abs(p.getX(i))).toBeLessThanOrEqual(0.5);
      expect(Math.abs(p.getY(i))).toBeLessThanOrEqual(0.5);
    }
    // The triangles cover the outline once, facing +z: their areas add up to the outline's.
    const index = g.getIndex()!;
    let area = 0;
    for (let t = 0; t < index.count; t += 3) {
      const [a, b, d] = [index.getX(t), index.getX(t + 1), index.getX(t + 2)];
      const cross = (p.getX(b) - p.getX(a)) * (p.getY(d) - p.getY(a)) - (p.getY(b) - p.getY(a)) * (p.getX(d) - p.getX(a));
      expect(cross).toBeGreaterThan(0);
      area += cross / 2;
    }
    let outline = 0;
    for (let i = 0; i < firImpostorOutline.length; i++) {
      const [x1, y1] = firImpostorOutline[i]!;
      const [x2, y2] = firImpostorOutline[(i + 1) % firImpostorOutline.length]!;
      outline += (x1 * y2 - x2 * y1) / 2;
    }
    expect(area).toBeCloseTo(Math.abs(outline), 6);
    expect(area).toBeLessThan(0.65);
  });
});

describe("forest on the generated terrains", () => {
  beforeAll(async () => {
    await useGeneratedElevation();
  });

  it("has no candidates, trees or marks on the desert", async () => {
    expect(firForestCandidates("desert")).toEqual([]);
    const scene = new Scene();
    const colliders: Collider[] = [];
    await buildFirForest(scene, "desert", colliders);
    expect([scene.children, colliders, scene.userData]).toEqual([[], [], {}]);
  });

  it.each([
    ["alpine", 42000, 420, -2],
    ["coastal", 14000, 300, 5],
    ["factory", 9000, 300, -2],
  ] as const)("%s: candidates keep to the square, the heights, the slope and off the route, the same on every call", (terrain, n, high, low) => {
    const trees = firForestCandidates(terrain);
    expect(trees.length).toBeGreaterThan(n * 0.05);
    expect(trees.length).toBeLessThan(n);
    expect(firForestCandidates(terrain).slice(0, 50)).toEqual(trees.slice(0, 50));
    for (const t of trees.filter((_, i) => i % 37 === 0)) {
      expect(Math.max(Math.abs(t.x), Math.abs(t.z))).toBeLessThanOrEqual(3020);
      expect(t.y).toBe(terrainHeightAt(t.x, t.z, terrain));
      expect(t.y).toBeGreaterThanOrEqual(low);
      expect(t.y).toBeLessThanOrEqual(high);
      expect(nearestRoutePoint(t.x, t.z, terrain).distance).toBeGreaterThanOrEqual(112);
      const slope = Math.hypot((terrainHeightAt(t.x + 5, t.z, terrain) - terrainHeightAt(t.x - 5, t.z, terrain)) / 10, (terrainHeightAt(t.x, t.z + 5, terrain) - terrainHeightAt(t.x, t.z - 5, terrain)) / 10);
      expect(slope).toBeLessThanOrEqual(0.95);
      expect(t.height).toBeGreaterThanOrEqual(16 * 0.82);
      expect(t.height).toBeLessThanOrEqual(26 * 1.14);
      expect(t.tint).toBeGreaterThanOrEqual(0.8);
      expect(t.tint).toBeLessThanOrEqual(1);
    }
  });

  it.each([
    ["full", null, 220],
    ["light", "software", 660],
  ] as const)("plants the coastal forest (%s mode) in %s m patches on the ground, one trunk collider per tree, clear of what already stands", async (_mode, override, side) => {
    setRenderModeOverride(override);
    const atlas = new Texture();
    setFirAtlasLoaderForTests(async () => atlas);
    const candidates = firForestCandidates("coastal");
    const blocked = candidates[10]!;
    const wall: Collider = { id: "wall", shape: "box", x: blocked.x + 1, y: blocked.y - 1, z: blocked.z, height: 30, halfWidth: 3, halfLength: 3, heading: 0.3 };
    const colliders: Collider[] = [wall];
    const scene = new Scene();
    await buildFirForest(scene, "coastal", colliders);
    const trunks = colliders.slice(1);
    const planted = plantableTrees(candidates, [wall]);
    expect(planted).not.toContainEqual(blocked);
    expect(planted.length).toBeGreaterThan(candidates.length - 20);
    expect(trunks.map((c) => c.id)).toEqual(planted.map((_, i) => `flight-forest-trunk-${i}`));
    expect(trunks[0]).toEqual({ id: "flight-forest-trunk-0", shape: "cylinder", x: planted[0]!.x, y: planted[0]!.y, z: planted[0]!.z, radius: 0.45, height: 0.65 * planted[0]!.height });
    const patches = scene.children as InstancedMesh[];
    expect(scene.userData.flightForestTrees).toBe(planted.length);
    expect(scene.userData.flightForestPatches).toBe(patches.length);
    expect(patches.reduce((n, p) => n + p.count, 0)).toBe(planted.length);
    const depth = scene.userData.flightForestDepthMaterial;
    const m = new Matrix4();
    const [position, turn, scale] = [new Vector3(), new Quaternion(), new Vector3()];
    for (const patch of patches) {
      const [i, j] = patch.name.replace("flight-forest-patch-", "").split(":").map(Number);
      expect(patch.customDepthMaterial).toBe(depth);
      expect([patch.castShadow, patch.receiveShadow]).toEqual([true, false]);
      expect((patch.material as Material).userData.keepSharedNaturalTextures).toBe(true);
      for (let k = 0; k < patch.count; k++) {
        patch.getMatrixAt(k, m);
        m.decompose(position, turn, scale);
        // The box holds the quad turned any way, in the patch's own frame.
        expect(patch.boundingBox!.containsPoint(position.clone().add(new Vector3(44, scale.y * 1.09, -44)))).toBe(true);
        position.add(patch.position);
        expect([Math.floor(position.x / side), Math.floor(position.z / side)]).toEqual([i, j]);
        // Standing on the ground, upright, as tall as the tree.
        expect(position.y).toBeCloseTo(terrainHeightAt(position.x, position.z, "coastal"), 3);
        expect(scale.x).toBeCloseTo(scale.y, 5);
        expect(Math.abs(turn.x) + Math.abs(turn.z)).toBeLessThan(1e-6);
      }
    }
  });

  it("gives a scene torn down while the atlas loads no forest, and retries an atlas that failed", async () => {
    let fail = true;
    setFirAtlasLoaderForTests(async () => {
      if (fail) throw new Error("404");
      return new Texture();
    });
    const scene = new Scene();
    const colliders: Collider[] = [];
    await expect(buildFirForest(scene, "factory", colliders)).rejects.toThrow("404");
    fail = false;
    const pending = buildFirForest(scene, "factory", colliders);
    scene.userData.disposed = true;
    await pending;
    expect([scene.children, colliders]).toEqual([[], []]);
    expect((await loadFirAtlas()).anisotropy).toBe(4);
  });
});
