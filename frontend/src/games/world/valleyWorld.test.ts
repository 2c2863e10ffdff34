// @vitest-environment node
import { createHash } from "node:crypto";
import { BufferGeometry, Float32BufferAttribute, Mesh, MeshBasicMaterial, Points, Scene, ShaderMaterial, type InstancedMesh, type LOD } from "three";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setRenderModeOverride } from "../three/rasterizer";
import { canyonRockTexturePath } from "./powerStation/media";
import { flightTerrainIds } from "./terrains";
import { releaseGeneratedWorld, stubWorldRenderer, useGeneratedWorld, useGeneratedWorldTextures } from "./testing/worldMedia";
import {
  animateValleyWorld,
  auditSceneGeometry,
  buildValleyWorld,
  clearRouteClearanceMemo,
  disposeValleyWorld,
  routeClearanceDigest,
  routeClearanceFingerprint,
  textureFileName,
} from "./valleyWorld";
import type { Collider } from "./collision";
import type { Landmark } from "./flightLine";

/**
 * Every buffer of a built world (attributes, indices, instance data) with
 * its object's name and world matrix, and the colliders, in a digest that
 * ignores the order in which asynchronous scenery arrived.
 */
function worldBufferDigest(scene: Scene, colliders: readonly Collider[]): string {
  const bytes = (a: ArrayBufferView) => new Uint8Array(a.buffer, a.byteOffset, a.byteLength);
  const parts: string[] = [];
  scene.updateMatrixWorld(true);
  scene.traverse((o) => {
    const h = createHash("sha256").update(o.name);
    const geometry = (o as Mesh).geometry as BufferGeometry | undefined;
    if (geometry) {
      for (const name of Object.keys(geometry.attributes).sort()) h.update(name).update(bytes(geometry.getAttribute(name).array as Float32Array));
      if (geometry.index) h.update(bytes(geometry.index.array as Uint32Array));
    }
    const instanced = o as InstancedMesh;
    if (instanced.isInstancedMesh) {
      h.update(bytes(instanced.instanceMatrix.array));
      if (instanced.instanceColor) h.update(bytes(instanced.instanceColor.array as Float32Array));
    }
    parts.push(h.update(bytes(new Float64Array(o.matrixWorld.elements))).digest("hex"));
  });
  return createHash("sha256")
    .update(parts.sort().join())
    .update(colliders.map((c) => JSON.stringify(c)).sort().join())
    .digest("hex");
}

beforeAll(useGeneratedWorld);
afterAll(releaseGeneratedWorld);
afterEach(() => useGeneratedWorldTextures());

// Each build reads and audits a whole world: generous limits for busy machines.
describe("buildValleyWorld with the generated media", { timeout: 240_000 }, () => {
  it.each(flightTerrainIds)("%s: ready resolves with a clean audit and a clear route sweep, and the teardown frees it", async (terrain) => {
    useGeneratedWorldTextures();
    clearRouteClearanceMemo();
    const scene = new Scene();
    const world = buildValleyWorld(scene, stubWorldRenderer, terrain, "race");
    await world.ready;
    expect(scene.userData.visualIntegrityIssues).toEqual([]);
    expect(scene.userData.routeSweep).toBe("passed");
    const names = scene.children.map((c) => c.name);
    expect(world.ambientRotors).toEqual([]);
    expect(world.atmosphere.mist).not.toBeNull();
    // Scanned formations replaced the rock landmarks: only passages and ruins remain.
    expect(world.obstacles.filter((l) => l.kind !== "naturalArch" && l.kind !== "abandonedFactory")).toEqual([]);
    if (terrain === "alpine") expect(world.obstacles.some((l) => l.kind === "naturalArch")).toBe(true);
    expect(names).toContain(`${terrain}-route-airstrip`);
    expect(world.textures.length).toBeGreaterThan(8);
    expect(names).toContain("terrain-closed-interior-surface");
    expect(names.includes("coastal-physical-water-surface")).toBe(terrain === "coastal");
    expect(names.includes("alpine-physical-river-surface")).toBe(terrain === "alpine");
    expect(names.includes("factory-rocky-mountain-ring")).toBe(terrain === "factory");
    expect(world.renderTargets.length).toBe(terrain === "coastal" ? 1 : 0);
    if (terrain === "factory") expect(world.colliders.length).toBeGreaterThan(20);
    // The terrain material replaced the stand-in once its textures were in.
    const tile = scene.getObjectByName("terrain-closed-interior-surface")!.children[0] as Mesh;
    expect((tile.material as { map?: unknown }).map).toBeTruthy();

    const counts = disposeValleyWorld(scene, world);
    expect(scene.userData.disposed).toBe(true);
    expect(counts.geometries).toBeGreaterThan(0);
    expect(counts.textures).toBeGreaterThanOrEqual(world.textures.length);
  });

  it("builds in slices, giving the page its turn between them, the same world as in one go", async () => {
    useGeneratedWorldTextures();
    const whole = new Scene();
    const a = buildValleyWorld(whole, stubWorldRenderer, "factory");
    await a.ready;
    const sliced = new Scene();
    let turns = 0;
    const progress: [number, number][] = [];
    const b = buildValleyWorld(sliced, stubWorldRenderer, "factory", "race", {
      next: () => new Promise<void>((resolve) => setTimeout(() => (turns += 1, resolve()), 0)),
      progress: (done, total) => progress.push([done, total]),
    });
    // Nothing is built before the first turn.
    expect(sliced.children).toEqual([]);
    await b.ready;
    const total = progress[0]![1];
    expect(progress).toEqual(Array.from({ length: total }, (_, i) => [i + 1, total]));
    expect(turns).toBeGreaterThanOrEqual(total);
    const names = (scene: Scene) => {
      const list: string[] = [];
      scene.traverse((o) => list.push(o.name));
      return list.sort();
    };
    expect(names(sliced)).toEqual(names(whole));
    expect(b.colliders.map((c) => JSON.stringify(c))).toEqual(a.colliders.map((c) => JSON.stringify(c)));
    expect(sliced.userData.visualIntegrityIssues).toEqual([]);
    disposeValleyWorld(whole, a);
    disposeValleyWorld(sliced, b);
  });

  it("builds the same buffers byte for byte when a terrain is built again after another (light mode, sliced)", async () => {
    useGeneratedWorldTextures();
    setRenderModeOverride("software");
    try {
      const built = async (terrain: "alpine" | "coastal") => {
        const scene = new Scene();
        const world = buildValleyWorld(scene, stubWorldRenderer, terrain, "race", { next: () => new Promise<void>((resolve) => setTimeout(resolve, 0)) });
        await world.ready;
        const digest = worldBufferDigest(scene, world.colliders);
        disposeValleyWorld(scene, world);
        return digest;
      };
      const first = await built("alpine");
      await built("coastal");
      expect(await built("alpine")).toBe(first);
    } finally {
      setRenderModeOverride(null);
    }
  });

  it("fails a sliced build's ready on a texture its later steps load", async () => {
    useGeneratedWorldTextures((url) => url.endsWith(canyonRockTexturePath.split("/").at(-1)!));
    const scene = new Scene();
    const world = buildValleyWorld(scene, stubWorldRenderer, "factory", "race", { next: () => new Promise<void>((resolve) => setTimeout(resolve, 0)) });
    await expect(world.ready).rejects.toThrow(`地形贴图载入失败：${canyonRockTexturePath.split("/").at(-1)!}`);
    disposeValleyWorld(scene, world);
  });

  it("stops a sliced build torn down between slices", async () => {
    useGeneratedWorldTextures();
    const scene = new Scene();
    let turns = 0;
    const world = buildValleyWorld(scene, stubWorldRenderer, "coastal", "race", {
      next: () =>
        new Promise<void>((resolve) =>
          setTimeout(() => {
            turns += 1;
            if (turns === 3) disposeValleyWorld(scene, world);
            resolve();
          }, 0),
        ),
    });
    await expect(world.ready).resolves.toBeUndefined();
    expect(turns).toBe(3);
    expect(scene.getObjectByName("coastal-physical-water-surface")).toBeUndefined();
  });

  it.each(["hardware", "software"] as const)("skips the route sweep for the same world built again (%s mode)", async (mode) => {
    setRenderModeOverride(mode);
    try {
      useGeneratedWorldTextures();
      clearRouteClearanceMemo();
      const first = new Scene();
      const a = buildValleyWorld(first, stubWorldRenderer, "desert");
      await a.ready;
      const second = new Scene();
      const b = buildValleyWorld(second, stubWorldRenderer, "desert");
      await b.ready;
      expect([first.userData.routeSweep, second.userData.routeSweep]).toEqual(["passed", "skipped"]);
      disposeValleyWorld(first, a);
      disposeValleyWorld(second, b);
    } finally {
      setRenderModeOverride(null);
    }
  });

  it("lays the light mode's ground on a 480-cell grid with the distant rings to match, in tiles with levels of detail, the same objects as the full world, its textures' pictures freed once uploaded", async () => {
    useGeneratedWorldTextures();
    // A tile with levels of detail counts its nearest level.
    const triangles = (scene: Scene, group: string) =>
      scene.getObjectByName(group)!.children.reduce((n, tile) => {
        const mesh = ((tile as LOD).isLOD ? (tile as LOD).levels[0]!.object : tile) as Mesh;
        return n + mesh.geometry.getIndex()!.count / 3;
      }, 0);
    const names = (scene: Scene) => scene.children.map((c) => c.name).sort();
    const full = new Scene();
    const a = buildValleyWorld(full, stubWorldRenderer, "desert");
    await a.ready;
    setRenderModeOverride("software");
    try {
      const light = new Scene();
      const b = buildValleyWorld(light, stubWorldRenderer, "desert");
      await b.ready;
      expect(triangles(full, "terrain-closed-interior-surface")).toBe(960 * 960 * 2);
      // 256 tiles of 30 by 30 cells, each with a skirt of two triangles a cell along its four edges.
      expect(triangles(light, "terrain-closed-interior-surface")).toBe(480 * 480 * 2 + 256 * 4 * 30 * 2);
      // 96 blocks of 10 rings by 60 vertices along them, skirted likewise.
      expect(triangles(light, "desert-distant-landscape")).toBe(30 * 1920 * 2 + 96 * 2 * 2 * (60 + 10));
      expect(names(light)).toEqual(names(full));
      // Uploaded, a light-mode world texture keeps no picture in the page; with a graphics device each keeps its own.
      const loaded = b.textures.filter((t) => t.onUpdate);
      expect(loaded.length).toBeGreaterThan(5);
      expect(loaded.every((t) => t.image)).toBe(true);
      for (const t of loaded) t.onUpdate!(t);
      expect(loaded.map((t) => [t.image, t.onUpdate])).toEqual(loaded.map(() => [null, null]));
      expect(a.textures.filter((t) => t.onUpdate)).toEqual([]);
      disposeValleyWorld(light, b);
    } finally {
      setRenderModeOverride(null);
    }
    disposeValleyWorld(full, a);
  });

  it("rejects with the missing file's name when a texture set cannot load", async () => {
    useGeneratedWorldTextures((url) => url.endsWith("rock_face_03_arm_2k.jpg"));
    const scene = new Scene();
    const world = buildValleyWorld(scene, stubWorldRenderer, "alpine");
    await expect(world.ready).rejects.toThrow("地形贴图载入失败：rock_face_03_arm_2k.jpg");
    disposeValleyWorld(scene, world);
  });

  it("resolves quietly without audits when torn down before ready", async () => {
    useGeneratedWorldTextures();
    const scene = new Scene();
    const world = buildValleyWorld(scene, stubWorldRenderer, "coastal");
    const broken = new Mesh(new BufferGeometry(), new MeshBasicMaterial());
    broken.name = "broken-late-mesh";
    scene.add(broken);
    disposeValleyWorld(scene, world);
    await expect(world.ready).resolves.toBeUndefined();
  });

  it("fails ready on a mesh with too few vertices", async () => {
    useGeneratedWorldTextures();
    const scene = new Scene();
    const world = buildValleyWorld(scene, stubWorldRenderer, "desert");
    const g = new BufferGeometry();
    g.setAttribute("position", new Float32BufferAttribute([0, 0, 0, 1, 0, 0], 3));
    const bad = new Mesh(g, new MeshBasicMaterial());
    bad.name = "two-vertex-rock";
    scene.add(bad);
    await expect(world.ready).rejects.toThrow("场景几何检查失败：two-vertex-rock geometry-empty");
    disposeValleyWorld(scene, world);
  });
});

describe("auditSceneGeometry", () => {
  const triangle = () => {
    const g = new BufferGeometry();
    g.setAttribute("position", new Float32BufferAttribute([0, 0, 0, 1, 0, 0, 0, 1, 0], 3));
    return g;
  };
  it.each([
    ["non-finite position", (m: Mesh) => m.position.set(NaN, 0, 0), "transform-non-finite"],
    ["non-finite scale", (m: Mesh) => m.scale.set(1, Infinity, 1), "transform-non-finite"],
    ["non-finite vertex", (m: Mesh) => (m.geometry.getAttribute("position").array[4] = NaN), "geometry-bounds-invalid"],
    ["no position attribute", (m: Mesh) => m.geometry.deleteAttribute("position"), "geometry-empty"],
  ] as const)("%s", (_name, spoil, reason) => {
    const scene = new Scene();
    const mesh = new Mesh(triangle(), new MeshBasicMaterial());
    mesh.name = "probe";
    spoil(mesh);
    scene.add(mesh);
    const consoleError = vi.spyOn(console, "error");
    expect(auditSceneGeometry(scene, "alpine")).toEqual([{ objectName: "probe", reason }]);
    expect(scene.userData.visualIntegrityIssues).toHaveLength(1);
    // The report is the audit's only output: no geometry dumped to the console.
    expect(consoleError).not.toHaveBeenCalled();
  });

  it("reports a fir whose root is off the ground, once, and names unnamed objects by type", () => {
    const scene = new Scene();
    const fir = new Mesh(triangle(), new MeshBasicMaterial());
    fir.name = "commercial-fir-fixed-3";
    fir.position.set(0, 5000, 0);
    const unnamed = new Mesh(triangle(), new MeshBasicMaterial());
    unnamed.position.x = NaN;
    scene.add(fir, unnamed);
    expect(auditSceneGeometry(scene, "alpine")).toEqual([
      { objectName: "commercial-fir-fixed-3", reason: "vegetation-root-off-ground" },
      { objectName: "Mesh", reason: "transform-non-finite" },
    ]);
  });
});

describe("animateValleyWorld", () => {
  const river = () => {
    const material = new MeshBasicMaterial();
    material.userData.flightRiverTime = { value: 0 };
    const mesh = new Mesh(new BufferGeometry(), material);
    mesh.userData.baseY = 2;
    mesh.userData.wavePhase = 0.2;
    return mesh;
  };
  it("bobs the river within 0.055 m and advances its time; the ocean only takes its time", () => {
    const r = river();
    const ocean = new Mesh(new BufferGeometry(), new ShaderMaterial({ uniforms: { uTime: { value: 0 } } }));
    const mist = new Points();
    const world = { waterSurfaces: [r, ocean], atmosphere: { mist, textures: [] } };
    let extreme = 0;
    for (let t = 0; t < 20_000; t += 97) {
      animateValleyWorld(world, t);
      extreme = Math.max(extreme, Math.abs(r.position.y - 2));
    }
    expect(extreme).toBeLessThanOrEqual(0.055);
    expect(extreme).toBeGreaterThan(0.05);
    animateValleyWorld(world, 5000);
    expect((r.material as MeshBasicMaterial).userData.flightRiverTime.value).toBe(5);
    expect((ocean.material as ShaderMaterial).uniforms.uTime!.value).toBe(5);
    expect(ocean.position.y).toBe(0);
    expect(mist.position.x).toBeCloseTo(-0.42 * 34 * Math.sin(0.000021 * 5000), 9);
    expect(mist.position.z).toBeCloseTo(18 * Math.sin(0.000027 * 5000), 9);
  });
});

describe("textureFileName", () => {
  it.each([
    ["/valley-flight/materials/a/b_diff_4k.jpg", "b_diff_4k.jpg"],
    ["/x/y.jpg?v=2", "y.jpg"],
    ["", ""],
  ])("%s", (url, name) => expect(textureFileName(url)).toBe(name));
});


describe("routeClearanceDigest", () => {
  const trunk = (id: string, x: number): Collider => ({ id, shape: "cylinder", x, y: 0, z: 4, radius: 0.4, height: 9 });
  const arch = { id: "arch-1", kind: "naturalArch", x: 10, y: 2, z: -40, radius: 30, height: 40, heading: 0.5 } as Landmark;
  const colliders = [trunk("fir-1", 1), trunk("fir-2", 2), trunk("fir-\u4e91", 3)];
  const digest = routeClearanceDigest([arch], colliders);

  it("counts the fingerprint's characters and ignores the lists' order, as the fingerprint does", () => {
    expect(digest.split(":")[0]).toBe(String(routeClearanceFingerprint([arch], colliders).length));
    expect(routeClearanceDigest([arch], [...colliders].reverse())).toBe(digest);
  });

  it.each([
    ["a trunk moved by a centimetre", [arch], [trunk("fir-1", 1.01), colliders[1]!, colliders[2]!]],
    ["a trunk renamed, same length", [arch], [trunk("fir-3", 1), colliders[1]!, colliders[2]!]],
    ["a trunk left out", [arch], colliders.slice(1)],
    ["the landmark left out", [], colliders],
    ["a collider taken for a landmark", [arch, colliders[0]! as unknown as Landmark], colliders.slice(1)],
  ] as [string, Landmark[], Collider[]][])("tells a changed world: %s", (_, obstacles, list) => {
    expect(routeClearanceFingerprint(obstacles, list)).not.toBe(routeClearanceFingerprint([arch], colliders));
    expect(routeClearanceDigest(obstacles, list)).not.toBe(digest);
  });
});
