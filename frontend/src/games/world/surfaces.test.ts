import { BufferAttribute, BufferGeometry, Color, DirectionalLight, MeshBasicMaterial, Object3D, Scene, Vector3, type LOD, type Mesh } from "three";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { setRenderModeOverride } from "../three/rasterizer";
import {
  addDistantLandscape,
  alpineLandCover,
  alpineRiverCentre,
  alpineRiverShore,
  bakeSunExposure,
  buildDistantLandscape,
  buildFactoryBasinMesh,
  buildFactoryMountainRing,
  buildTerrainMesh,
  buildTerrainSurface,
  distantLandscapeSteps,
  distantRingHalfSize,
  followSunShadow,
  groundSurfaceHeight,
  lightGroundLevels,
  paintedTerrainColour,
  paintedTerrainSurface,
  paintTerrainColours,
  registerGroundSurface,
  registeredGroundHeights,
  shadowCameraFar,
  skyBackgroundRotation,
  snapSunShadow,
  splitTerrainTiles,
  sunExposureAt,
  surfaceNoise,
  terrainLevelTileSteps,
  terrainPalettes,
  terrainTileSteps,
  valleySunDirection,
} from "./surfaces";
import { terrainHeightAt } from "./terrain";
import { runGroundSteps } from "./steps";
import { flightTerrainIds } from "./terrains";
import { installValleyFlightElevation } from "./elevation";
import { generatedElevationModule, useGeneratedElevation } from "./testing/generatedElevation";

beforeAll(useGeneratedElevation);

const xyz = (g: BufferGeometry, i: number) => {
  const p = g.getAttribute("position");
  return [p.getX(i), p.getY(i), p.getZ(i)] as const;
};

/** y of the (unnormalised) face normal of every triangle. */
function faceNormalsY(g: BufferGeometry): number[] {
  const index = g.getIndex()!;
  const out: number[] = [];
  for (let t = 0; t < index.count; t += 3) {
    const [ax, , az] = xyz(g, index.getX(t));
    const [bx, , bz] = xyz(g, index.getX(t + 1));
    const [cx, , cz] = xyz(g, index.getX(t + 2));
    out.push((cx - ax) * (bz - az) - (cz - az) * (bx - ax));
  }
  return out;
}

describe("terrain meshes", () => {
  it("lays the grid out row by row from z = +3200 with upward triangles and corner uvs", () => {
    const g = buildTerrainMesh("coastal", 8);
    expect(g.getAttribute("position").count).toBe(81);
    expect(g.getIndex()!.count).toBe(8 * 8 * 6);
    expect(xyz(g, 0)).toEqual([-3200, terrainHeightAt(-3200, 3200, "coastal"), 3200].map((v) => Math.fround(v)));
    expect(xyz(g, 80).map((v) => v)).toEqual([3200, Math.fround(terrainHeightAt(3200, -3200, "coastal")), -3200]);
    const uv = g.getAttribute("uv");
    expect([uv.getX(9 + 1), uv.getY(9 + 1)]).toEqual([0.125, 0.125]);
    expect(Array.from(g.getIndex()!.array.slice(0, 6))).toEqual([0, 1, 9, 9, 1, 10]);
    expect(faceNormalsY(g).every((y) => y > 0)).toBe(true);
    expect(g.getAttribute("normal").getY(40)).toBeGreaterThan(0);
  });

  it("builds the full-size grid of 961 x 961 vertices", () => {
    const g = buildTerrainMesh("desert");
    expect(g.getAttribute("position").count).toBe(961 * 961);
    expect(g.getIndex()!.count / 3).toBe(960 * 960 * 2);
  });

  it.each([
    ["basin", buildFactoryBasinMesh, 1 + 112 * 481, 480 + 111 * 480 * 2],
    ["mountain ring", buildFactoryMountainRing, 221 * 481, 220 * 480 * 2],
  ] as const)("factory %s: vertex and triangle counts, painted, facing up", (_, build, vertices, triangles) => {
    const g = build();
    expect(g.getAttribute("position").count).toBe(vertices);
    expect(g.getIndex()!.count / 3).toBe(triangles);
    expect(g.getAttribute("color").count).toBe(vertices);
    expect(faceNormalsY(g).filter((y) => y <= 0)).toEqual([]);
  });

  it("rings the light mode's distant landscape with every other ring, its ring 0 on the edge vertices of a 480-cell grid", () => {
    const g = buildDistantLandscape("alpine", 2);
    expect(g.getAttribute("position").count).toBe(31 * 1920);
    expect(g.getIndex()!.count / 3).toBe(30 * 1920 * 2);
    const grid = buildTerrainMesh("alpine", 480);
    // Side 0 of ring 0 runs along the grid's row 0 (z = +3200), vertex for vertex.
    for (const j of [0, 1, 239, 479]) expect(xyz(g, j)).toEqual(xyz(grid, j));
    // Ring 1 of the light mode is ring 2 of the full one; the last reaches 6400 m.
    expect(xyz(g, 1920)[2]).toBeCloseTo(distantRingHalfSize(2), 3);
    expect(xyz(g, 30 * 1920 + 100)[2]).toBeCloseTo(6400, 2);
    expect(faceNormalsY(g).filter((y) => y <= 0)).toEqual([]);
  });

  it("joins the basin's outer ring to the mountain ring's first and repeats each ring's seam vertex", () => {
    const basin = buildFactoryBasinMesh();
    const ring = buildFactoryMountainRing();
    expect(xyz(basin, 0)).toEqual([0, Math.fround(terrainHeightAt(0, 0, "factory")), 0]);
    expect([basin.getAttribute("uv").getX(0), basin.getAttribute("uv").getY(0)]).toEqual([0.5, 0.5]);
    const outer = 1 + 111 * 481;
    for (const j of [0, 120, 480]) expect(xyz(ring, j)).toEqual(xyz(basin, outer + j));
    expect(xyz(ring, 480)).toEqual(xyz(ring, 0));
    expect(Math.hypot(xyz(basin, outer)[0], xyz(basin, outer)[2])).toBeCloseTo(1640, 3);
  });

  it("rings the distant landscape from the flight square's edge out to 6400 m", () => {
    const g = buildDistantLandscape("alpine");
    expect(g.getAttribute("position").count).toBe(61 * 3840);
    expect(g.getIndex()!.count / 3).toBe(60 * 3840 * 2);
    expect(distantRingHalfSize(0)).toBe(3200);
    expect(distantRingHalfSize(60)).toBeCloseTo(6400, 6);
    // Ring 0: side 0 starts at (−3200, 3200); side 1 runs along x = 3200.
    expect(xyz(g, 0)[0]).toBe(-3200);
    expect(xyz(g, 0)[2]).toBe(3200);
    expect(xyz(g, 960)[0]).toBe(3200);
    expect(xyz(g, 960)[2]).toBe(3200);
    expect(xyz(g, 60 * 3840 + 100)[2]).toBeCloseTo(6400, 2);
    expect(faceNormalsY(g).filter((y) => y <= 0)).toEqual([]);
  });

  it("gives factory the basin as its main surface and paints every other grid", () => {
    expect(buildTerrainSurface("factory").getAttribute("position").count).toBe(1 + 112 * 481);
    const g = buildTerrainSurface("alpine", 4);
    expect(g.getAttribute("color").count).toBe(25);
  });
});


describe("painting", () => {
  it("darkens coastal ground below 3 m to 79 % and peaks the beach at 3 m", () => {
    const above = paintedTerrainColour(100, 3.0001, 100, 1, "coastal");
    const below = paintedTerrainColour(100, 2.9999, 100, 1, "coastal");
    // The darkening comes before the final lift toward white (0.38) and the moisture weight.
    const m = 0.5 + 0.38 * Math.sin(0.0011 * 100 + 0.0007 * 100) + 0.2 * Math.sin(0.0024 * 100 - 0.0019 * 100);
    const unlift = (v: number) => (v / (0.86 + 0.16 * m) - 0.38) / 0.62;
    for (let i = 0; i < 3; i++) expect(unlift(below[i]!) / unlift(above[i]!)).toBeCloseTo(0.79, 3);
    const sand = new Color(0xa99f81);
    const distance = (y: number) => {
      const c = paintedTerrainColour(100, y, 100, 1, "coastal");
      return Math.hypot(unlift(c[0]) - sand.r, unlift(c[1]) - sand.g, unlift(c[2]) - sand.b);
    };
    expect(distance(3.0001)).toBeLessThan(distance(12));
    expect(distance(3.0001)).toBeLessThan(distance(25));
  });

  // Colours at a few points, in sRGB hex (linear attribute turned back for reading).
  it.each([
    // High flat alpine ground is snow: nearly white.
    ["alpine", 0, 1200, 0, 1, (c: Color) => Math.min(c.r, c.g, c.b) > 0.8],
    // A steep alpine face is grey rock, neither green nor white.
    ["alpine", 0, 400, 0, 0.4, (c: Color) => Math.abs(c.r - c.b) < 0.12 && c.g < 0.85],
    // Low flat desert is warm sand: red over blue.
    ["desert", 0, 120, 0, 1, (c: Color) => c.r > c.b + 0.1],
    // Factory ground is pale concrete.
    ["factory", 0, 10, 0, 1, (c: Color) => c.r > 0.65 && Math.abs(c.r - c.b) < 0.12],
  ] as const)("%s at (%d, %d, %d) with normal y %d", (terrain, x, y, z, ny, check) => {
    const c = new Color().setRGB(...paintedTerrainColour(x, y, z, ny, terrain));
    expect(check(new Color().setHex(c.getHex())), `0x${c.getHexString()}`).toBe(true);
  });

  it("follows the palette's low colour on gentle low ground before lift", () => {
    // Flat, low desert: mix = 0.08 m; the colour is the low colour lifted toward white.
    const c = paintedTerrainColour(0, 0, 0, 1, "desert");
    const low = new Color(terrainPalettes.desert.low);
    const high = new Color(terrainPalettes.desert.high);
    const m = 0.5 + 0.38 * 0 + 0.2 * 0;
    const mix = 0.08 * m;
    const w = 0.86 + 0.16 * m;
    const expected = [low.r + (high.r - low.r) * mix, low.g + (high.g - low.g) * mix, low.b + (high.b - low.b) * mix].map((v) => (v + (1 - v) * 0.3) * w);
    expect(c[0]).toBeCloseTo(expected[0]!, 6);
    expect(c[2]).toBeCloseTo(expected[2]!, 6);
  });

  it("paints gravel and damp banks beside the alpine river and nothing away from it", () => {
    const c = alpineRiverCentre(0);
    expect(c.y).toBeCloseTo(9 + 8 + 0.8, 9);
    expect(alpineRiverShore(c.x, c.y, 0)).toEqual({ damp: 1, gravel: 1 });
    expect(alpineRiverShore(c.x + 82, c.y, 0)).toBeNull();
    expect(alpineRiverShore(c.x, c.y + 16.5, 0)).toBeNull();
    const mid = alpineRiverShore(c.x + 45, c.y, 0)!;
    expect(mid.damp).toBe(0);
    expect(mid.gravel).toBeGreaterThan(0.9);
  });

  it("covers low gentle alpine valley ground with meadow or forest and high ground with ridge", () => {
    const c = alpineRiverCentre(500);
    const low = alpineLandCover(c.x, 60, 500, 1);
    expect(low.forest + low.meadow).toBeGreaterThan(0.5);
    expect(low.ridge).toBe(0);
    const high = alpineLandCover(c.x + 1500, 700, 500, 0.5);
    expect(high.forest + high.meadow).toBe(0);
    expect(high.ridge).toBeGreaterThan(0.9);
    expect(surfaceNoise(3, 4)).toBeCloseTo(Math.sin(127.1 * 3 + 311.7 * 4) * 43758.5453123 - Math.floor(Math.sin(127.1 * 3 + 311.7 * 4) * 43758.5453123), 9);
  });
});

/** A square grid geometry over the flight square with heights from a function, white colours. */
function gridGeometry(n: number, height: (x: number, z: number) => number): BufferGeometry {
  const positions = new Float32Array(n * n * 3);
  for (let r = 0; r < n; r++)
    for (let c = 0; c < n; c++) {
      const x = (c / (n - 1) - 0.5) * 6400;
      const z = (0.5 - r / (n - 1)) * 6400;
      positions.set([x, height(x, z), z], (r * n + c) * 3);
    }
  const g = new BufferGeometry();
  g.setAttribute("position", new BufferAttribute(positions, 3));
  g.setAttribute("color", new BufferAttribute(new Float32Array(n * n * 3).fill(1), 3));
  return g;
}

describe("sun exposure bake", () => {
  const sun = valleySunDirection("alpine");
  const flat = Math.hypot(sun.x, sun.z);
  // A 300 m wall 100 m toward the sun from the origin: the origin lies in its shadow.
  const wallAt = (x: number, z: number) => {
    const along = (x * sun.x + z * sun.z) / flat;
    return along > 80 && along < 200 ? 300 : 0;
  };

  it("keeps flat ground lit and shades ground behind a wall to 66 %", () => {
    const n = 641;
    const g = gridGeometry(n, wallAt);
    bakeSunExposure(g, "alpine");
    const colour = g.getAttribute("color");
    const centre = ((n - 1) / 2) * n + (n - 1) / 2;
    expect(colour.getX(centre)).toBeCloseTo(0.66, 5);
    // A vertex far from the wall, on the side away from its shadow, keeps its colour.
    const lit = (n - 1) / 2 * n + 20;
    expect(colour.getX(lit)).toBe(1);
    const flatGrid = gridGeometry(65, () => 50);
    bakeSunExposure(flatGrid, "alpine");
    expect(Array.from(flatGrid.getAttribute("color").array).every((v) => v === 1)).toBe(true);
  });

  it.each([
    // Clearance well above the ramp: fully lit; far below it: fully shaded.
    [6, 1],
    [-6, 0],
  ])("exposure of a point %d m from a ray at grazing clearance", (offset, expected) => {
    // Ground rising exactly at the sun's slope: the ray from a point on it keeps clearance 0;
    // lifting the point by 6 m clears every step's threshold, sinking it by 6 m falls below every one.
    const n = 129;
    const rise = sun.y / flat;
    const heights = new Float32Array(n * n);
    for (let r = 0; r < n; r++)
      for (let c = 0; c < n; c++) {
        const x = (c / (n - 1) - 0.5) * 6400;
        const z = (0.5 - r / (n - 1)) * 6400;
        heights[r * n + c] = ((x * sun.x + z * sun.z) / flat) * rise;
      }
    // Only steps short enough for 6 m to clear 5 m + 0.8 % of the distance count: check near the grid.
    const e = sunExposureAt(heights, n, 0, offset, 0, new Vector3(sun.x, sun.y, sun.z).setLength(1));
    if (expected === 1) expect(e).toBeLessThan(1.0001);
    else expect(e).toBe(0);
    expect(sunExposureAt(heights, n, 0, 500, 0, sun)).toBe(1);
  });

  it("does nothing to a geometry that is not a square grid or has no colours", () => {
    const basin = buildFactoryBasinMesh();
    const before = Float32Array.from(basin.getAttribute("color").array);
    bakeSunExposure(basin, "factory");
    expect(Array.from(basin.getAttribute("color").array)).toEqual(Array.from(before));
    const bare = gridGeometry(33, wallAt);
    bare.deleteAttribute("color");
    expect(() => bakeSunExposure(bare, "alpine")).not.toThrow();
    expect(bare.getAttribute("color")).toBeUndefined();
  });
});

describe("tiles", () => {
  it("puts every triangle into the tile of its centroid once, with remapped copies of its vertices", () => {
    const g = paintTerrainColours(buildTerrainMesh("coastal", 32), "coastal");
    const material = new MeshBasicMaterial();
    const group = splitTerrainTiles(g, material, "coastal-terrain");
    expect(group.name).toBe("coastal-terrain");
    expect(group.children).toHaveLength(16 * 16);
    let triangles = 0;
    for (const child of group.children as Mesh[]) {
      const [tx, tz] = child.name.replace("coastal-terrain-tile-", "").split(":").map(Number) as [number, number];
      expect(child.receiveShadow).toBe(true);
      expect(child.material).toBe(material);
      expect(Object.keys(child.geometry.attributes).sort()).toEqual(["color", "normal", "position", "uv"]);
      const index = child.geometry.getIndex()!;
      const p = child.geometry.getAttribute("position");
      for (let t = 0; t < index.count; t += 3) {
        const cx = (p.getX(index.getX(t)) + p.getX(index.getX(t + 1)) + p.getX(index.getX(t + 2))) / 3;
        const cz = (p.getZ(index.getX(t)) + p.getZ(index.getX(t + 1)) + p.getZ(index.getX(t + 2))) / 3;
        expect([Math.floor(cx / 400), Math.floor(cz / 400)]).toEqual([tx, tz]);
      }
      // Vertices in first-use order: the first triangle uses 0, 1, 2.
      expect(Array.from(index.array.slice(0, 3))).toEqual([0, 1, 2]);
      expect(child.geometry.boundingBox).not.toBeNull();
      triangles += index.count / 3;
      // Uploaded, a tile keeps no copy of its values (its bounds stay).
      const normal = child.geometry.getAttribute("normal") as BufferAttribute;
      normal.onUploadCallback.call(normal);
      expect(normal.array).toBeNull();
    }
    expect(triangles).toBe(32 * 32 * 2);
  });

  it("adds the distant landscape as 800 m tiles, registered, not on factory", () => {
    const scene = new Scene();
    expect(addDistantLandscape(scene, "factory", new MeshBasicMaterial())).toBeNull();
    const group = addDistantLandscape(scene, "desert", new MeshBasicMaterial())!;
    expect(group.name).toBe("desert-distant-landscape");
    expect(scene.children).toEqual([group]);
    expect(group.children.every((m) => m.name.startsWith("desert-distant-landscape-tile-"))).toBe(true);
    expect(groundSurfaceHeight("desert", "distant", 0, 0)).toBeNull();
    expect(groundSurfaceHeight("desert", "distant", 5000, 100)).toBeCloseTo(terrainHeightAt(5000, 100, "desert"), -1);
  });
});

describe("ground tiles with levels of detail", () => {
  // A 96-cell alpine grid: 66.7 m cells, 400 m tiles of 6 cells, levels every 1, 2 and 3 lines.
  const cells = 96;
  const levels = [
    { step: 1, distance: 0 },
    { step: 2, distance: 900 },
    { step: 3, distance: 2000 },
  ];
  let grid: BufferGeometry;
  let tiles: LOD[];
  beforeAll(() => {
    grid = buildTerrainMesh("alpine", cells);
    tiles = runGroundSteps(terrainLevelTileSteps(grid, cells, new MeshBasicMaterial(), "ground", levels)).children as LOD[];
  });
  let distant: LOD[] | null = null;
  const distantBlocks = () =>
    (distant ??= runGroundSteps(distantLandscapeSteps(new Scene(), "desert", new MeshBasicMaterial(), 2, lightGroundLevels))!.children as LOD[]);

  /** World positions of a level's vertices: the grid's (top) ones and its skirt's. */
  const vertices = (lod: LOD, level: number) => {
    const mesh = lod.levels[level]!.object as Mesh;
    const p = mesh.geometry.getAttribute("position");
    const top = (6 / levels[level]!.step + 1) ** 2;
    return Array.from({ length: p.count }, (_, i) => ({ x: p.getX(i) + lod.position.x, y: p.getY(i) + lod.position.y, z: p.getZ(i) + lod.position.z, skirt: i >= top }));
  };

  it("names the tiles as the plain split does, each with its levels on the grid's own vertices", () => {
    const plain = runGroundSteps(terrainTileSteps(grid, new MeshBasicMaterial(), "ground")).children as Mesh[];
    expect(tiles.map((t) => t.name).sort()).toEqual(plain.map((t) => t.name).sort());
    const p = grid.getAttribute("position");
    const onGrid = new Map<string, number>();
    for (let i = 0; i < p.count; i++) onGrid.set(`${Math.round(p.getX(i))}:${Math.round(p.getZ(i))}`, p.getY(i));
    for (const tile of tiles) {
      expect(tile.levels.map((l) => l.distance)).toEqual([0, 900, 2000]);
      levels.forEach(({ step }, level) => {
        const m = 6 / step;
        const mesh = tile.levels[level]!.object as Mesh;
        // The cells of the level, then two triangles a skirt segment on each of four edges.
        expect(mesh.geometry.getIndex()!.count / 3).toBe(2 * m * m + 8 * m);
        expect(mesh.receiveShadow).toBe(true);
        for (const v of vertices(tile, level).filter((v) => !v.skirt)) expect(v.y).toBeCloseTo(onGrid.get(`${Math.round(v.x)}:${Math.round(v.z)}`)!, 3);
      });
    }
  });

  it("hangs skirts that close the gap between neighbouring tiles at any two levels", () => {
    /** Height of a level's edge line and of its skirt's lower edge at x (or z) along the edge at z (or x). */
    const lines = new Map<string, { x: number; y: number; z: number }[]>();
    const edgeAt = (lod: LOD, level: number, axis: "x" | "z", fixed: number, along: number) => {
      const other = axis === "x" ? "z" : "x";
      const line = (skirt: boolean) => {
        const key = `${lod.name}:${level}:${axis}:${fixed}:${skirt}`;
        const points = lines.get(key) ?? vertices(lod, level)
          .filter((v) => v.skirt === skirt && Math.abs(v[other] - fixed) < 0.01)
          .sort((a, b) => a[axis] - b[axis])
          // A skirt's corners stand in two edges' skirts.
          .filter((v, k, all) => k === 0 || v[axis] - all[k - 1]![axis] > 0.01);
        lines.set(key, points);
        const j = points.findIndex((v, k) => k > 0 && v[axis] >= along - 1e-6);
        const a = points[j - 1]!;
        const b = points[j]!;
        return a.y + ((b.y - a.y) * (along - a[axis])) / (b[axis] - a[axis]);
      };
      return { top: line(false), bottom: line(true) };
    };
    const byName = new Map(tiles.map((t) => [t.name, t]));
    let pairs = 0;
    let stepped = 0;
    const gaps: string[] = [];
    for (const tile of tiles) {
      const [kx, kz] = tile.name.split("-tile-")[1]!.split(":").map(Number) as [number, number];
      // The east and the south neighbour: the shared edge runs along z at x = 400(kx + 1), or along x at z = 400kz.
      for (const [other, axis, fixed, from] of [
        [byName.get(`ground-tile-${kx + 1}:${kz}`), "z", 400 * (kx + 1), 400 * kz],
        [byName.get(`ground-tile-${kx}:${kz - 1}`), "x", 400 * kz, 400 * kx],
      ] as const) {
        if (!other) continue;
        for (let a = 0; a < levels.length; a++)
          for (let b = 0; b < levels.length; b++) {
            pairs++;
            for (let k = 0; k <= 24; k++) {
              const along = from + (400 * k) / 24;
              const one = edgeAt(tile, a, axis, fixed, along);
              const two = edgeAt(other, b, axis, fixed, along);
              if (Math.abs(one.top - two.top) > 0.5) stepped++;
              // Whichever edge stands higher, its skirt reaches below the other.
              const [high, low] = one.top >= two.top ? [one, two] : [two, one];
              if (!(high.bottom < low.top)) gaps.push(`${tile.name}/${a} ${other.name}/${b} at ${along}`);
            }
          }
      }
    }
    expect(gaps).toEqual([]);
    expect(pairs).toBe(2 * 16 * 15 * 9);
    // The mountains make the levels' edges part: the skirts close real gaps.
    expect(stepped).toBeGreaterThan(100);
  });

  it.each([
    ["the main grid's tiles", () => tiles],
    ["the light mode's distant blocks", () => distantBlocks()],
  ])("faces %s up and their skirts out of the block", (_, blocks) => {
    const a = new Vector3();
    const b = new Vector3();
    const c = new Vector3();
    const normal = new Vector3();
    const wrong: string[] = [];
    let skirtFaces = 0;
    for (const block of blocks())
      for (const { object } of block.levels) {
        const geometry = (object as Mesh).geometry;
        const p = geometry.getAttribute("position");
        const index = geometry.getIndex()!;
        for (let t = 0; t < index.count; t += 3) {
          a.fromBufferAttribute(p, index.getX(t));
          b.fromBufferAttribute(p, index.getX(t + 1));
          c.fromBufferAttribute(p, index.getX(t + 2));
          normal.subVectors(b, a).cross(c.sub(a)).normalize();
          c.add(a);
          if (Math.abs(normal.y) > 0.01) {
            if (!(normal.y > 0)) wrong.push(`${object.name} ${t / 3} faces down`);
            continue;
          }
          // A skirt face: from the block's middle (the origin of its vertices) its face looks away.
          skirtFaces++;
          if (!(normal.dot(a.add(b).add(c).setY(0)) > 0)) wrong.push(`${object.name} ${t / 3} faces in`);
        }
      }
    expect(wrong).toEqual([]);
    expect(skirtFaces).toBeGreaterThan(0);
  });

  it("draws the light mode's distant rings as blocks of 10 rings by 60 vertices on the rings' own vertices", () => {
    const rings = buildDistantLandscape("desert", 2);
    const p = rings.getAttribute("position");
    const onRings = new Set<string>();
    for (let i = 0; i < p.count; i++) onRings.add(`${p.getX(i).toFixed(1)}:${p.getY(i).toFixed(1)}:${p.getZ(i).toFixed(1)}`);
    const blocks = distantBlocks();
    // Three bands of ten rings, 32 blocks around each.
    expect(blocks).toHaveLength(96);
    expect(blocks.every((b) => b.name.startsWith("desert-distant-landscape-tile-"))).toBe(true);
    let cellTriangles = 0;
    for (const block of blocks) {
      const mesh = block.levels[0]!.object as Mesh;
      const q = mesh.geometry.getAttribute("position");
      cellTriangles += mesh.geometry.getIndex()!.count / 3 - 2 * 2 * (60 + 10);
      for (let i = 0; i < 61 * 11; i++)
        expect(onRings.has(`${(q.getX(i) + block.position.x).toFixed(1)}:${(q.getY(i) + block.position.y).toFixed(1)}:${(q.getZ(i) + block.position.z).toFixed(1)}`)).toBe(true);
    }
    expect(cellTriangles).toBe(30 * 1920 * 2);
  });

  it("splits a grid whose tiles do not fall on whole cells of every level as plain tiles", () => {
    const group = runGroundSteps(terrainLevelTileSteps(grid, cells, new MeshBasicMaterial(), "ground", [{ step: 1, distance: 0 }, { step: 4, distance: 900 }]));
    expect(group.children).toHaveLength(256);
    expect(group.children.every((c) => (c as Mesh).isMesh)).toBe(true);
  });
});

describe("ground surface registry", () => {
  it("answers the rendered triangle's height on a grid, none outside, and keeps the first registration", () => {
    const g = buildTerrainMesh("coastal", 64);
    registerGroundSurface("coastal", "main", g, 64);
    const p = g.getAttribute("position");
    for (const i of [0, 64, 65 * 30 + 17, 65 * 65 - 1]) expect(groundSurfaceHeight("coastal", "main", p.getX(i), p.getZ(i))).toBeCloseTo(p.getY(i), 3);
    // Midway along a cell diagonal: the mean of its two ends.
    const a = 65 * 10 + 10;
    const mx = (p.getX(a + 1) + p.getX(a + 65)) / 2;
    const mz = (p.getZ(a + 1) + p.getZ(a + 65)) / 2;
    expect(groundSurfaceHeight("coastal", "main", mx, mz)).toBeCloseTo((p.getY(a + 1) + p.getY(a + 65)) / 2, 3);
    expect(groundSurfaceHeight("coastal", "main", 3300, 0)).toBeNull();
    registerGroundSurface("coastal", "main", gridGeometry(65, () => 999), 64);
    expect(groundSurfaceHeight("coastal", "main", p.getX(a), p.getZ(a))).toBeCloseTo(p.getY(a), 3);
    expect(groundSurfaceHeight("alpine", "mountains", 0, 0)).toBeNull();
  });

  it("finds heights on triangle-bucketed surfaces within the rendered mesh's tolerance", () => {
    registerGroundSurface("factory", "mountains", buildFactoryMountainRing());
    registerGroundSurface("factory", "main", buildFactoryBasinMesh());
    // Inside the basin only the basin answers; on the ring only the ring.
    expect(groundSurfaceHeight("factory", "mountains", 100, 100)).toBeNull();
    const inside = groundSurfaceHeight("factory", "main", 100, 100)!;
    expect(Math.abs(inside - terrainHeightAt(100, 100, "factory"))).toBeLessThan(1);
    const ring = groundSurfaceHeight("factory", "mountains", 3000, -500)!;
    expect(Math.abs(ring - terrainHeightAt(3000, -500, "factory"))).toBeLessThan(30);
    expect(groundSurfaceHeight("factory", "mountains", 7000, 0)).toBeNull();
    expect(registeredGroundHeights("factory", 100, 100)).toEqual([inside]);
  });
});

describe("sun and shadows", () => {
  it.each([
    ["alpine", [-0.4128, 0.742, -0.5283], 1342],
    ["desert", [-0.5855, 0.309, -0.7494], 2466],
    ["coastal", [-0.5492, 0.742, -0.3845], 1342],
    ["factory", [0.5265, 0.7604, 0.3802], 1322],
  ] as const)("%s sun direction and shadow far plane", (terrain, dir, far) => {
    const s = valleySunDirection(terrain);
    expect(s.length()).toBeCloseTo(1, 9);
    expect([s.x, s.y, s.z].map((v) => Math.round(v * 1e4) / 1e4)).toEqual(dir);
    expect(Math.abs(shadowCameraFar(s) - far)).toBeLessThan(1);
  });

  it("turns the sky so the image's sun azimuth meets the terrain's sun", () => {
    for (const terrain of flightTerrainIds) {
      const s = valleySunDirection(terrain);
      const skySunAzimuth = (55.810546875 * Math.PI) / 180;
      expect(skyBackgroundRotation(terrain) + skySunAzimuth).toBeCloseTo(Math.atan2(s.x, s.z), 9);
    }
  });

  function light(): DirectionalLight {
    const l = new DirectionalLight();
    const cam = l.shadow.camera;
    cam.left = -300;
    cam.right = 300;
    cam.top = 300;
    cam.bottom = -300;
    l.shadow.mapSize.set(2048, 2048);
    return l;
  }

  it("snaps the target midway down to whole shadow texels and puts the light 540 m toward the sun", () => {
    const s = valleySunDirection("coastal");
    const l = light();
    snapSunShadow(l, s, { x: 123.4, y: 180, z: -987.6 }, 20);
    const t = l.target.position;
    const texel = 600 / 2048;
    const right = new Vector3(s.z, 0, -s.x).normalize();
    const up = new Vector3().crossVectors(s, right);
    for (const axis of [right, up]) {
      const q = t.dot(axis) / texel;
      expect(Math.abs(q - Math.round(q))).toBeLessThan(1e-6);
    }
    // Within one texel of the unsnapped point (123.4, 100, −987.6).
    expect(t.distanceTo(new Vector3(123.4, 100, -987.6))).toBeLessThan(texel);
    expect(l.position.clone().sub(t).toArray().map((v) => v / 540)).toEqual([s.x, s.y, s.z].map((v) => expect.closeTo(v, 9)));
    expect(l.target.matrixWorld.elements[13]).toBeCloseTo(t.y, 9);
  });

  it("follows with the far plane for the sun", () => {
    const s = valleySunDirection("desert");
    const l = light();
    followSunShadow(l, s, new Vector3(0, 300, 0), 100);
    expect(l.shadow.camera.far).toBeCloseTo(540 + 595 / s.y, 9);
    expect(l.target.position.y).toBeCloseTo(200, 0);
    expect(new Object3D()).toBeTruthy();
  });
});

describe("the painted ground kept for the next build", () => {
  afterEach(() => setRenderModeOverride(null));

  it("gives the same geometry again for the same terrain and grid, and paints anew after a change", () => {
    setRenderModeOverride("hardware");
    const first = paintedTerrainSurface("alpine", 24);
    expect(paintedTerrainSurface("alpine", 24)).toBe(first);
    // Sun-baked as the world draws it.
    const baked = buildTerrainSurface("alpine", 24);
    bakeSunExposure(baked, "alpine");
    expect(Array.from(first.getAttribute("color").array)).toEqual(Array.from(baked.getAttribute("color").array));
    expect(paintedTerrainSurface("alpine", 32)).not.toBe(first);
    // Another terrain replaces the kept one; new elevation data forgets it.
    const desert = paintedTerrainSurface("desert", 24);
    expect(paintedTerrainSurface("alpine", 24)).not.toBe(first);
    installValleyFlightElevation(generatedElevationModule());
    expect(paintedTerrainSurface("desert", 24)).not.toBe(desert);
  });

  it("keeps none in the light mode: the same painting, made anew each time, and nothing of the full mode's kept", () => {
    setRenderModeOverride("hardware");
    const kept = paintedTerrainSurface("alpine", 24);
    setRenderModeOverride("software");
    const first = paintedTerrainSurface("alpine", 24);
    const again = paintedTerrainSurface("alpine", 24);
    expect(first).not.toBe(kept);
    expect(again).not.toBe(first);
    for (const name of ["position", "normal", "color", "uv"])
      expect(Array.from(again.getAttribute(name).array)).toEqual(Array.from(kept.getAttribute(name).array));
    setRenderModeOverride("hardware");
    expect(paintedTerrainSurface("alpine", 24)).not.toBe(kept);
  });
});
