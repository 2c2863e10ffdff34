// @vitest-environment node
import { Box3, BoxGeometry, Group, Matrix4, Mesh, MeshStandardMaterial, Quaternion, Scene, Texture, Vector3, type Object3D } from "three";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Collider } from "./collision";
import { routeHeadingAt, routePointAt, terrainLandmarks } from "./flightLine";
import { distanceToRoute, routeLength } from "./route";
import { valleyHash } from "./scalar";
import {
  cliffGapShifts,
  createScannedLod,
  discardScan,
  findCoastalCliffSite,
  fixedBoulderCandidate,
  fixedSaplingCandidate,
  outcropCandidate,
  firstShowingShift,
  footRockSize,
  heightCells,
  inPassageRockExclusion,
  isCaveCellList,
  landmarkFormationLayout,
  loadScannedCave,
  placeLandmarkFormations,
  removeFormation,
  scatterDesertBoulderField,
  scanColliderCells,
  scanExposureRatios,
  scanLodDistances,
  setScannedCaveLoadersForTests,
} from "./scenery";
import { terrainHeightAt } from "./terrain";
import { useGeneratedElevation } from "./testing/generatedElevation";
import type { ScannedRockAsset } from "./valleyFlightScannedAssets";

beforeAll(useGeneratedElevation);
afterEach(() => setScannedCaveLoadersForTests(null));

/** A 20 × 10 × 8 block standing 2 m above its own origin, offset 3 m in x, in three identical levels. */
function blockAsset(id = "block_01"): ScannedRockAsset {
  const level = (n: number) => {
    const root = new Group();
    root.name = `${id}-source-lod${n}`;
    root.userData.scanLicense = "test";
    const mesh = new Mesh(new BoxGeometry(20, 10, 8).translate(3, 7, 0), new MeshStandardMaterial({ name: "rock", map: new Texture() }));
    mesh.name = "block";
    root.add(mesh);
    return root;
  };
  return { id, levels: [level(0), level(1), level(2)] };
}

const meshes = (root: Object3D) => {
  const out: Mesh[] = [];
  root.traverse((o) => (o as Mesh).isMesh && out.push(o as Mesh));
  return out;
};

describe("scanned LOD objects", () => {
  it("scales to the target height with the base centre at the origin, three levels sharing geometry", () => {
    const asset = blockAsset();
    const lod = createScannedLod(asset, 30, "probe");
    expect(lod.scale.toArray()).toEqual([3, 3, 3]);
    expect(lod.userData).toMatchObject({ scanSource: "block_01", targetHeight: 30 });
    expect(lod.levels.map((l) => [l.distance, l.hysteresis])).toEqual(scanLodDistances.map((d) => [d, 0.15]));
    const box = new Box3().setFromObject(lod);
    expect(box.min.toArray().map((v) => Math.round(v * 1e6) / 1e6)).toEqual([-30, 0, -12]);
    expect(box.max.y).toBeCloseTo(30, 9);
    lod.levels.forEach((level, n) => {
      const [mesh] = meshes(level.object);
      expect(mesh!.name).toBe(`probe-lod${n}-block`);
      expect(mesh!.geometry).toBe((asset.levels[n]!.children[0] as Mesh).geometry);
      expect(mesh!.material).not.toBe((asset.levels[n]!.children[0] as Mesh).material);
      expect([mesh!.castShadow, mesh!.receiveShadow]).toEqual([n === 0, true]);
    });
  });

  it("measures exposure per level against the ground at its position", () => {
    const lod = createScannedLod(blockAsset(), 20, "exposed");
    const x = 300;
    const z = -200;
    lod.position.set(x, terrainHeightAt(x, z, "desert") - 5, z);
    for (const r of scanExposureRatios(lod, "desert")) expect(r).toBeCloseTo(0.75, 9);
  });

  it("discards an object with its own materials, keeping the shared geometry", () => {
    const asset = blockAsset();
    const lod = createScannedLod(asset, 10, "gone");
    const scene = new Scene();
    scene.add(lod);
    const disposed: string[] = [];
    for (const m of meshes(lod)) {
      (m.material as MeshStandardMaterial).addEventListener("dispose", () => disposed.push("material"));
      m.geometry.addEventListener("dispose", () => disposed.push("geometry"));
    }
    discardScan(lod);
    expect(lod.parent).toBeNull();
    expect(disposed).toEqual(["material", "material", "material"]);
  });
});

describe("collision cells", () => {
  const v = (x: number, y: number, z: number) => new Vector3(x, y, z);
  const area = new Box3(v(0, 0, 0), v(12, 10, 12));

  it.each([
    { name: "one small triangle raises one cell", tris: [[v(0.2, 3, 0.2), v(0.5, 4, 0.2), v(0.2, 2, 0.6)]], cells: [{ x: 0.5, z: 0.5, height: 4 }] },
    { name: "a triangle across two cells raises both to its top", tris: [[v(0.5, 1, 0.5), v(1.5, 6, 0.5), v(0.5, 1, 0.9)]], cells: [{ x: 0.5, z: 0.5, height: 6 }, { x: 1.5, z: 0.5, height: 6 }] },
    { name: "points outside the area clamp to the edge cells", tris: [[v(-5, 2, 20), v(-4, 2, 20), v(-5, 2, 21)]], cells: [{ x: 0.5, z: 11.5, height: 2 }] },
    { name: "the higher of two triangles wins", tris: [[v(5.1, 2, 5.1), v(5.2, 2, 5.1), v(5.1, 2, 5.2)], [v(5.3, 8, 5.3), v(5.4, 8, 5.3), v(5.3, 8, 5.4)]], cells: [{ x: 5.5, z: 5.5, height: 8 }] },
  ])("$name", ({ tris, cells }) => {
    const out = heightCells(tris as [Vector3, Vector3, Vector3][], area, 12);
    expect(out.map(({ x, z, height }) => ({ x, z, height }))).toEqual(cells);
    for (const c of out) expect(c).toMatchObject({ y: 0, halfWidth: 0.5, halfLength: 0.5 });
  });

  it("gives at most n × n boxes", () => {
    expect(heightCells([[v(-1, 5, -1), v(20, 5, -1), v(-1, 5, 20)]], area, 12)).toHaveLength(144);
  });

  it("maps the object's cells to its pose and caches them per scan and cell count", () => {
    const asset = blockAsset("cells_01");
    const lod = createScannedLod(asset, 20, "posed");
    lod.position.set(100, 50, -40);
    lod.rotation.y = 0.5;
    const cells = scanColliderCells(lod, "posed", 2);
    expect(cells.map((c) => c.id)).toEqual(["posed-scan-cell-0", "posed-scan-cell-1", "posed-scan-cell-2", "posed-scan-cell-3"]);
    // Block 20 × 8 at scale 2: cells 20 × 8 m, 20 m tall, standing on the object's base.
    for (const c of cells) expect(c).toMatchObject({ shape: "box", y: 50, heading: -0.5, halfWidth: 10, halfLength: 4, height: 20 });
    const centre = cells.reduce((s, c) => s.add(new Vector3(c.x, 0, c.z)), new Vector3()).divideScalar(4);
    expect(centre.x).toBeCloseTo(100, 9);
    expect(centre.z).toBeCloseTo(-40, 9);
    // Cell 0 lies at local (−10, −4) (scaled): in the world (cos h, sin h)·(−10) + (−sin h, cos h)·(−4) with h = −0.5.
    const h = -0.5;
    expect(cells[0]!.x).toBeCloseTo(100 - 10 * Math.cos(h) + 4 * Math.sin(h), 9);
    expect(cells[0]!.z).toBeCloseTo(-40 - 10 * Math.sin(h) - 4 * Math.cos(h), 9);
    // Another object of the same scan reuses the source cells, whatever its own geometry now is.
    const other = createScannedLod(asset, 10, "other");
    meshes(other.levels[0]!.object)[0]!.geometry = new BoxGeometry(1, 1, 1);
    expect(scanColliderCells(other, "other", 2).map((c) => c.height)).toEqual([10, 10, 10, 10]);
  });
});

describe("passage exclusion", () => {
  const point = (terrain: "alpine" | "coastal" | "desert", start: number, along: number, lateral: number) => {
    const q = start + along / routeLength(terrain);
    const p = routePointAt(q, terrain);
    const h = routeHeadingAt(q, terrain);
    return [p.x + lateral * Math.cos(h), p.z + lateral * Math.sin(h)] as const;
  };
  it.each([
    { terrain: "coastal", start: 0.67, along: 150, lateral: 120, inside: true },
    { terrain: "coastal", start: 0.67, along: 150, lateral: -200, inside: true },
    { terrain: "coastal", start: 0.67, along: -40, lateral: 50, inside: false },
    { terrain: "coastal", start: 0.67, along: 345, lateral: 50, inside: false },
    { terrain: "coastal", start: 0.67, along: 150, lateral: 230, inside: false },
    { terrain: "alpine", start: 0.76, along: 20, lateral: 0, inside: true },
    { terrain: "alpine", start: 0.67, along: 150, lateral: 0, inside: false },
    { terrain: "desert", start: 0.82, along: 100, lateral: 0, inside: false },
  ] as const)("$terrain at $along m along, $lateral m across: $inside", ({ terrain, start, along, lateral, inside }) => {
    const [x, z] = point(terrain, start, along, lateral);
    expect(inPassageRockExclusion(x, z, terrain)).toBe(inside);
  });
});

describe("landmark formation layout", () => {
  it.each([
    { terrain: "alpine", id: "alpine-passage-1", side: -1, extra: 0, along: -90, targetHeight: 85 },
    { terrain: "alpine", id: "alpine-passage-1", side: 1, extra: 0, along: 0, targetHeight: 110 },
    { terrain: "alpine", id: "alpine-passage-3", side: 1, extra: 24, along: 20, targetHeight: 110 },
    { terrain: "alpine", id: "alpine-passage-3", side: -1, extra: 0, along: 0, targetHeight: 110 },
    { terrain: "coastal", id: "coastal-passage-3", side: -1, extra: 32, along: 25, targetHeight: 110 },
    { terrain: "desert", id: "desert-passage-3", side: -1, extra: 0, along: 0, targetHeight: 85 },
  ] as const)("$id side $side", ({ terrain, id, side, extra, along, targetHeight }) => {
    expect(landmarkFormationLayout(terrain, { id, kind: "cliffGap", height: 300 }, side)).toEqual({ extra, along, targetHeight });
  });

  it("caps a single rock at 125 m", () => {
    expect(landmarkFormationLayout("desert", { id: "desert-landmark-1", kind: "erodedButte", height: 180 }, 0).targetHeight).toBe(125);
    expect(landmarkFormationLayout("desert", { id: "desert-landmark-2", kind: "erodedButte", height: 99 }, 0).targetHeight).toBe(99);
  });

  it.each([
    { name: "shows at once", exposures: { 0: 0.5 }, tried: [0], shift: 0 },
    { name: "first shift back", exposures: { 0: 0.1, [-35]: 0.42 }, tried: [0, -35], shift: -35 },
    { name: "fourth try", exposures: { 0: 0.1, [-35]: 0.2, 35: 0.3, [-70]: 0.44 }, tried: [0, -35, 35, -70], shift: -70 },
    { name: "never", exposures: {}, tried: [0, ...cliffGapShifts], shift: 160 },
  ])("cliff-gap retries in order: $name", ({ exposures, tried, shift }) => {
    const calls: number[] = [];
    const result = firstShowingShift((s) => {
      calls.push(s);
      return (exposures as Record<number, number>)[s] ?? 0;
    });
    expect(calls).toEqual(tried);
    expect(result.shift).toBe(shift);
  });

  it.each([
    [0, -1, -1, 46], [0, -1, 1, 46], [0, 1, -1, 51], [0, 1, 1, 51],
    [1, -1, -1, 56], [1, -1, 1, 56], [1, 1, -1, 36], [1, 1, 1, 36],
  ])("foot rock of formation %i at side %i, end %i is %i m", (k, r, o, size) => {
    expect(footRockSize(k, r, o)).toBe(size);
  });
});

describe("candidates beside the route", () => {
  const offset = (c: { x: number; z: number }, p: number, terrain: "factory" | "alpine") => {
    const at = routePointAt(p, terrain);
    return Math.hypot(c.x - at.x, c.z - at.z);
  };
  it.each([
    { what: "outcrops", terrain: "factory", range: [700, 2000] },
    { what: "outcrops", terrain: "alpine", range: [155, 390] },
    { what: "boulders", terrain: "factory", range: [520, 900] },
    { what: "boulders", terrain: "alpine", range: [155, 595] },
    { what: "saplings", terrain: "factory", range: [320, 920] },
    { what: "saplings", terrain: "alpine", range: [125, 1035] },
  ] as const)("$what on $terrain lie $range m off their route point, alternating sides for outcrops", ({ what, terrain, range }) => {
    for (let i = 0; i < 36; i += 1) {
      const [c, p] =
        what === "outcrops" ? [outcropCandidate(i, terrain), i / 180] : what === "boulders" ? [fixedBoulderCandidate(i, terrain), valleyHash(23 * i + 41)] : [fixedSaplingCandidate(i, terrain), valleyHash(29 * i + 91)];
      const d = offset(c, p, terrain);
      expect(d).toBeGreaterThanOrEqual(range[0] - 1e-6);
      expect(d).toBeLessThanOrEqual(range[1] + 1e-6);
      if (what === "outcrops") {
        const h = routeHeadingAt(p, terrain);
        const at = routePointAt(p, terrain);
        expect(Math.sign((c.x - at.x) * Math.cos(h) + (c.z - at.z) * Math.sin(h))).toBe(i % 2 === 1 ? 1 : -1);
      }
    }
  });
});

describe("coastal cliff sites", () => {
  const cliff = blockAsset("cliff_fixture");

  it("chooses a site on low ground away from the route, and caches it (none included)", () => {
    for (const id of ["coastal-landmark-13", "coastal-landmark-14"]) {
      const landmark = terrainLandmarks("coastal").find((l) => l.id === id)!;
      const site = findCoastalCliffSite(landmark, cliff);
      expect(site, id).not.toBeNull();
      const y = terrainHeightAt(site!.x, site!.z, "coastal");
      expect(Math.abs(y)).toBeLessThanOrEqual(6);
      expect(distanceToRoute(site!, "coastal")).toBeGreaterThanOrEqual(160);
      expect([(site!.x - landmark.x) % 80, (site!.z - landmark.z) % 80].map(Math.abs)).toEqual([0, 0]);
      expect(findCoastalCliffSite({ ...landmark, x: 0, z: 0 }, cliff)).toBe(site);
    }
    // On the high ground of the north coast no candidate lies within ±6 m: none, and the "none" is kept too.
    const high = { id: "fixture-highland", x: 1000, z: 2500 };
    for (const dx of [-240, 0, 240]) for (const dz of [-240, 0, 240]) expect(terrainHeightAt(high.x + dx, high.z + dz, "coastal")).toBeGreaterThan(6);
    expect(findCoastalCliffSite(high, cliff)).toBeNull();
    expect(findCoastalCliffSite({ ...high, x: -2000, z: 2000 }, cliff)).toBeNull();
  });
});

describe("scanned cave files", () => {
  const model = () => {
    const g = new Group();
    g.add(new Mesh(new BoxGeometry(), new MeshStandardMaterial({ name: "scan-cut" })));
    return g;
  };

  it.each([
    { name: "a list of six-number rows", value: [[0, 0, 0, 1, 2, 3], [1, 2, 3, 4, 5, 6]], ok: true },
    { name: "empty", value: [], ok: false },
    { name: "a row of five", value: [[0, 0, 0, 1, 2]], ok: false },
    { name: "a non-finite entry", value: [[0, 0, 0, 1, 2, null]], ok: false },
    { name: "a string entry", value: [[0, 0, 0, 1, 2, "3"]], ok: false },
    { name: "an object", value: { cells: [] }, ok: false },
  ])("cell list: $name", ({ value, ok }) => {
    expect(isCaveCellList(value)).toBe(ok);
  });

  it.each([
    { name: "response not OK", response: { ok: false, json: async () => [] }, message: "岩洞碰撞资源读取失败：alpine-cave" },
    { name: "broken JSON", response: { ok: true, json: async () => JSON.parse("[[1,") as unknown }, message: "岩洞碰撞资源损坏：alpine-cave" },
    { name: "wrong rows", response: { ok: true, json: async () => [[1, 2, 3]] }, message: "岩洞碰撞资源损坏：alpine-cave" },
  ])("fails on $name, then loads afresh", async ({ response, message }) => {
    let good = false;
    const urls: string[] = [];
    setScannedCaveLoadersForTests({
      model: async (url) => (urls.push(url), model()),
      fetch: async (url) => (urls.push(url), good ? { ok: true, json: async () => [[0, 0, 0, 1, 2, 3]] } : response),
    });
    await expect(loadScannedCave("alpine-cave")).rejects.toThrow(message);
    good = true;
    const [a, b] = await Promise.all([loadScannedCave("alpine-cave"), loadScannedCave("alpine-cave")]);
    expect(a).toBe(b);
    expect(a.cells).toEqual([[0, 0, 0, 1, 2, 3]]);
    expect(meshes(a.model)[0]!.geometry.userData.valleyFlightSharedAsset).toBe(true);
    expect(urls).toEqual([
      "/valley-flight/scanned-caves/alpine-cave.glb",
      "/valley-flight/scanned-caves/alpine-cave-collision.json",
      "/valley-flight/scanned-caves/alpine-cave.glb",
      "/valley-flight/scanned-caves/alpine-cave-collision.json",
    ]);
  });

  it("removes a formation, freeing its own geometry but not shared assets", () => {
    const scene = new Scene();
    const group = new Group();
    const own = new Mesh(new BoxGeometry(), new MeshStandardMaterial());
    const shared = new Mesh(new BoxGeometry(), new MeshStandardMaterial());
    shared.geometry.userData.valleyFlightSharedAsset = true;
    group.add(own, shared);
    scene.add(group);
    const disposed: string[] = [];
    own.geometry.addEventListener("dispose", () => disposed.push("own geometry"));
    shared.geometry.addEventListener("dispose", () => disposed.push("shared geometry"));
    for (const m of [own, shared]) (m.material as MeshStandardMaterial).addEventListener("dispose", () => disposed.push("material"));
    removeFormation(group);
    expect(scene.children).toHaveLength(0);
    expect(disposed).toEqual(["own geometry", "material", "material"]);
  });
});

describe("desert boulder field", () => {
  const rockSet = { albedo: new Texture(), normal: new Texture(), arm: new Texture() };

  it("scatters up to 360 lumpy boulders on the desert ground, clear of the route, in one instanced draw", () => {
    const scene = new Scene();
    const field = scatterDesertBoulderField(scene, "desert", rockSet)!;
    expect(scene.children).toEqual([field]);
    expect(field.count).toBeGreaterThan(200);
    expect(field.count).toBeLessThanOrEqual(360);
    expect([field.castShadow, field.receiveShadow]).toEqual([false, true]);
    const m = new Matrix4();
    const p = new Vector3();
    const s = new Vector3();
    const colours = new Set<string>();
    for (let i = 0; i < field.count; i += 1) {
      field.getMatrixAt(i, m);
      m.decompose(p, new Quaternion(), s);
      expect(Math.max(Math.abs(p.x), Math.abs(p.z))).toBeLessThanOrEqual(3140);
      expect(distanceToRoute(p, "desert")).toBeGreaterThanOrEqual(105);
      expect(s.x).toBeGreaterThanOrEqual(0.52 - 1e-9);
      expect(s.x).toBeLessThanOrEqual(1.7 + 1e-9);
      expect(p.y).toBeCloseTo(terrainHeightAt(p.x, p.z, "desert") + 0.7 * s.x, 3);
      colours.add(Array.from(field.instanceColor!.array.slice(3 * i, 3 * i + 3)).map((v) => v.toFixed(4)).join(","));
    }
    expect(colours.size).toBe(2);
  });

  it("is desert-only", () => {
    for (const terrain of ["alpine", "coastal", "factory"] as const) expect(scatterDesertBoulderField(new Scene(), terrain, rockSet)).toBeNull();
  });
});

describe("formations that cannot show", () => {
  // A slab twelve times wider than tall: scaled to a landmark's height it
  // spans hundreds of metres of slope, sinks to the lowest ground under it
  // and shows little above the ground at its centre.
  const slab = (): ScannedRockAsset => {
    const asset = blockAsset("slab_01");
    for (const level of asset.levels) (level.children[0] as Mesh).geometry = new BoxGeometry(120, 10, 120).translate(0, 5, 0);
    return asset;
  };

  const withScans = async (asset: ScannedRockAsset, run: () => Promise<void>) => {
    const { setScanFileLoaderForTests } = await import("./valleyFlightScannedAssets");
    setScanFileLoaderForTests(async (url) => asset.levels[Number(/lod(\d)/.exec(url)![1])]!.clone());
    try {
      await run();
    } finally {
      setScanFileLoaderForTests(null);
    }
  };

  it("rejects a cliff-gap wall that shows too little at all nine positions", async () => {
    await withScans(slab(), async () => {
      const gap = terrainLandmarks("alpine").filter((l) => l.id === "alpine-passage-1");
      const scene = new Scene();
      await expect(placeLandmarkFormations(scene, "alpine", gap, [])).rejects.toThrow("峡壁扫描在此坡面露出不足：alpine-passage-1 -1");
      expect(scene.children).toHaveLength(0);
    });
  });

  it("leaves out a single rock that shows too little: no formation, no colliders, no landmark", async () => {
    await withScans(slab(), async () => {
      const all = terrainLandmarks("alpine");
      const rocks = all.filter((l) => l.kind === "rockSpire").slice(0, 6);
      const list = [...rocks, all.find((l) => l.kind === "naturalArch")!];
      const scene = new Scene();
      const colliders: Collider[] = [];
      await placeLandmarkFormations(scene, "alpine", list, colliders);
      const records = scene.userData.scannedLandmarks as { id: string }[];
      expect(records.length).toBeLessThan(rocks.length);
      expect(scene.children.map((o) => o.name).sort()).toEqual(records.map((r) => r.id).sort());
      expect(new Set(colliders.map((c) => c.id.replace(/-scan-cell-\d+$/, "")))).toEqual(new Set(records.map((r) => r.id)));
      expect(list.map((l) => l.kind)).toEqual(["naturalArch"]);
    });
  });
});

describe("torn-down scenes", () => {
  it("placing landmark formations on a torn-down scene resolves without touching it or the lists", async () => {
    const { setScanFileLoaderForTests } = await import("./valleyFlightScannedAssets");
    setScanFileLoaderForTests(async (url) => blockAsset().levels[Number(/lod(\d)/.exec(url)![1])]!);
    const scene = new Scene();
    scene.userData.disposed = true;
    const landmarks = terrainLandmarks("alpine");
    const colliders: Collider[] = [];
    await placeLandmarkFormations(scene, "alpine", landmarks, colliders);
    expect([scene.children.length, colliders.length, landmarks.length]).toEqual([0, 0, terrainLandmarks("alpine").length]);
    expect(scene.userData.scannedLandmarks).toBeUndefined();
    setScanFileLoaderForTests(null);
  });
});
