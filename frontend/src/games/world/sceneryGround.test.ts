import { BoxGeometry, BufferAttribute, BufferGeometry, Group, InstancedMesh, Matrix4, MeshBasicMaterial, Mesh, PlaneGeometry, Quaternion, Vector3 } from "three";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  clearSeatingCacheForTests,
  computeRootFootprint,
  convexHullXZ,
  footprintSamplePoints,
  footprintTriangles,
  measureGroundGap,
  renderedGroundHeight,
  settleInstancesOnGround,
  settleScanOnGround,
  triangulateOutlineXZ,
} from "./sceneryGround";
import { registerGroundSurface } from "./surfaces";
import { terrainHeightAt } from "./terrain";
import { useGeneratedElevation } from "./testing/generatedElevation";

beforeAll(useGeneratedElevation);
beforeEach(clearSeatingCacheForTests);

const p = (x: number, z: number, y = 0) => ({ x, y, z });
const area = (pts: { x: number; z: number }[]) => pts.reduce((s, a, i) => { const b = pts[(i + 1) % pts.length]!; return s + a.x * b.z - b.x * a.z; }, 0) / 2;

/** A geometry of the given xyz points (non-indexed triangles). */
function soup(points: number[][]): BufferGeometry {
  const g = new BufferGeometry();
  g.setAttribute("position", new BufferAttribute(new Float32Array(points.flat()), 3));
  return g;
}

describe("convex hull on the x/z plane", () => {
  it.each([
    { name: "square with an inner point", points: [p(0, 0), p(2, 0), p(1, 1), p(2, 2), p(0, 2)], hull: [p(0, 0), p(2, 0), p(2, 2), p(0, 2)] },
    { name: "collinear edge points dropped", points: [p(0, 0), p(1, 0), p(2, 0), p(2, 2), p(0, 2)], hull: [p(0, 0), p(2, 0), p(2, 2), p(0, 2)] },
    { name: "triangle given backwards", points: [p(0, 4), p(4, 0), p(0, 0)], hull: [p(0, 0), p(4, 0), p(0, 4)] },
    { name: "all on one line", points: [p(0, 0), p(1, 1), p(2, 2)], hull: [p(0, 0), p(2, 2)] },
  ])("$name", ({ points, hull }) => {
    const out = convexHullXZ(points);
    expect(out.map(({ x, z }) => [x, z])).toEqual(hull.map(({ x, z }) => [x, z]));
    if (out.length >= 3) expect(area(out)).toBeGreaterThan(0);
  });
});

describe("ear clipping", () => {
  it.each([
    { name: "convex pentagon", outline: [p(0, 0), p(4, 0), p(5, 3), p(2, 5), p(-1, 3)] },
    { name: "concave arrow (clockwise)", outline: [p(0, 0), p(2, 3), p(4, 0), p(2, 1)].reverse() },
  ])("$name: n − 2 triangles covering the outline's area", ({ outline }) => {
    const tris = triangulateOutlineXZ(outline);
    expect(tris).toHaveLength(outline.length - 2);
    const total = tris.reduce((s, t) => s + Math.abs(area(t.map((i) => outline[i]!))), 0);
    expect(total).toBeCloseTo(Math.abs(area(outline)), 9);
  });
});

describe("root footprint", () => {
  it("outlines the lowest vertex per bucket of the lowest fifth, once per geometry", () => {
    // A 10 m box standing on y = 0 plus a high spike that must not widen the footprint.
    const box = new BoxGeometry(4, 10, 2).translate(0, 5, 0);
    computeRootFootprint(box);
    const tris = box.userData.flightScannedRootFootprint as number[][];
    expect(box.userData.flightScannedRootSampleCount).toBe(4);
    expect(tris).toHaveLength(2);
    const corners = new Set(tris.flatMap((t) => [0, 3, 6].map((o) => `${t[o]},${t[o + 1]},${t[o + 2]}`)));
    expect([...corners].sort()).toEqual(["-2,0,-1", "-2,0,1", "2,0,-1", "2,0,1"]);
    const kept = box.userData.flightScannedRootFootprint;
    computeRootFootprint(box);
    expect(box.userData.flightScannedRootFootprint).toBe(kept);
  });

  it("keeps a bucket's lowest vertex, not its first", () => {
    const g = soup([[0, 1, 0], [0, 0.5, 0], [10, 0, 0], [10, 0, 10], [0, 0, 10], [5, 10, 5]]);
    computeRootFootprint(g);
    const ys = (g.userData.flightScannedRootFootprint as number[][]).flatMap((t) => [t[1], t[4], t[7]]);
    expect(Math.max(...ys)).toBe(0.5);
  });

  it("refuses a root band without area", () => {
    const g = soup([[0, 0, 0], [1, 0, 1], [2, 0, 2], [1, 9, 0]]);
    expect(() => computeRootFootprint(g)).toThrow("扫描岩体根部没有连续足迹");
  });
});

describe("footprint triangles", () => {
  it("moves the root footprint by the matrix", () => {
    const box = new BoxGeometry(4, 10, 2).translate(0, 5, 0);
    computeRootFootprint(box);
    const m = new Matrix4().compose(new Vector3(100, 7, -50), new Quaternion(), new Vector3(2, 2, 2));
    const points = footprintTriangles(box, m).flat();
    expect(Math.min(...points.map((v) => v.x))).toBe(96);
    expect(Math.max(...points.map((v) => v.x))).toBe(104);
    expect(new Set(points.map((v) => v.y))).toEqual(new Set([7]));
  });

  it("without a footprint takes the faces looking down, indexed or not", () => {
    for (const box of [new BoxGeometry(2, 2, 2), new BoxGeometry(2, 2, 2).toNonIndexed()]) {
      const tris = footprintTriangles(box, new Matrix4());
      expect(tris).toHaveLength(2);
      for (const t of tris) for (const v of t) expect(v.y).toBe(-1);
    }
    // Turned upside down, the top becomes the underside.
    const flipped = footprintTriangles(new BoxGeometry(2, 2, 2), new Matrix4().makeRotationX(Math.PI));
    expect(flipped).toHaveLength(2);
    // A slope at 45° looks down with normal y ≈ −0.71; a wall (y 0) does not count.
    expect(footprintTriangles(new PlaneGeometry(1, 1), new Matrix4().makeRotationX(Math.PI / 2))).toHaveLength(2);
    expect(footprintTriangles(new PlaneGeometry(1, 1), new Matrix4())).toHaveLength(0);
  });
});

describe("footprint sample points", () => {
  const collect = (a: ReturnType<typeof p>, b: ReturnType<typeof p>, c: ReturnType<typeof p>) => {
    const out: [number, number, number][] = [];
    footprintSamplePoints(a, b, c, (x, y, z) => out.push([x, y, z]));
    return out;
  };

  it.each([
    // Edges 3, 3 and 4.24 m long: 1, 1 and 2 segments (2 + 2 + 3 points, ends included); lattice point (0, 0).
    { name: "small right triangle", a: p(0, 0), b: p(3, 0), c: p(0, 3), edge: 2 + 2 + 3, lattice: [[0, 0]] },
    // 10 m legs: 4 + 4 + 5 segments; lattice points with x, z multiples of 5 and x + z ≤ 10.
    { name: "10 m triangle", a: p(0, 0), b: p(10, 0), c: p(0, 10), edge: 5 + 5 + 6, lattice: [[0, 0], [0, 5], [0, 10], [5, 0], [5, 5], [10, 0]] },
    // Degenerate (no area): edges only, 3 + 3 + 5 segments.
    { name: "degenerate", a: p(0, 0), b: p(5, 5), c: p(10, 10), edge: 4 + 4 + 6, lattice: [] },
    // Edge shorter than 3 m still gives its two ends.
    { name: "tiny", a: p(1, 1), b: p(1.5, 1), c: p(1, 1.5), edge: 6, lattice: [] },
  ])("$name", ({ a, b, c, edge, lattice }) => {
    const out = collect(a, b, c);
    expect(out.slice(edge).map(([x, , z]) => [x, z])).toEqual(lattice);
    expect(out).toHaveLength(edge + lattice.length);
  });

  it("interpolates heights in 3-D on edges and by barycentric weights inside", () => {
    const out = collect(p(0, 0, 0), p(10, 0, 10), p(0, 10, 20));
    for (const [x, y, z] of out) expect(y).toBeCloseTo(x + 2 * z, 9);
  });
});

describe("ground gap and seating", () => {
  const at = (x: number, z: number) => renderedGroundHeight(x, z, "alpine");

  it("takes the lower of the analytic ground and every registered surface that covers the point", () => {
    const x = 1500;
    const z = -400;
    const g = terrainHeightAt(x, z, "alpine");
    expect(at(x, z)).toBe(g);
    // A registered patch 3 m below the analytic ground around (x, z), none elsewhere.
    const patch = new PlaneGeometry(40, 40, 1, 1).rotateX(-Math.PI / 2).translate(x, g - 3, z);
    registerGroundSurface("alpine", "distant", patch);
    expect(at(x, z)).toBeCloseTo(g - 3, 4);
    expect(at(x + 100, z)).toBe(terrainHeightAt(x + 100, z, "alpine"));
  });

  it("measures the highest sample above the ground, −Infinity without samples", () => {
    const box = new BoxGeometry(20, 4, 20).translate(0, 2, 0);
    computeRootFootprint(box);
    const x = 200;
    const z = 900;
    const m = new Matrix4().makeTranslation(x, terrainHeightAt(x, z, "alpine") + 10, z);
    const report = measureGroundGap(box, m, "alpine", "probe");
    let expected = -Infinity;
    for (const [a, b, c] of footprintTriangles(box, m)) footprintSamplePoints(a, b, c, (px, py, pz) => (expected = Math.max(expected, py - at(px, pz))));
    expect(report).toMatchObject({ objectName: "probe", maximumGap: expected });
    expect(report.samples).toBeGreaterThan(20);
    expect(report.maximumGap).toBeGreaterThan(5);
    expect(measureGroundGap(new PlaneGeometry(1, 1), new Matrix4(), "alpine")).toEqual({ objectName: "rock", samples: 0, maximumGap: -Infinity });
  });

  it("seats a scanned object sink below the ground, through its parent, and reuses the cached drop", () => {
    const rock = () => {
      const root = new Group();
      root.name = "fixture-rock";
      root.userData.scanSource = "fixture";
      const mesh = new Mesh(new BoxGeometry(30, 12, 18).translate(0, 6, 0), new MeshBasicMaterial());
      root.add(mesh);
      root.position.set(300, terrainHeightAt(1300, 900, "alpine") + 20, 900);
      root.rotation.y = 0.7;
      const parent = new Group();
      parent.position.set(1000, 0, 0);
      parent.add(root);
      return { root, mesh };
    };
    const a = rock();
    const drop = settleScanOnGround(a.root, "alpine", 0.65);
    expect(drop).toBeGreaterThan(15);
    expect(a.mesh.userData.flightGroundContact).toBe(true);
    expect(measureGroundGap(a.mesh.geometry, a.mesh.matrixWorld, "alpine").maximumGap).toBeCloseTo(-0.65, 6);
    // Same pose again: the cached drop, even for a geometry whose footprint was never measured.
    const b = rock();
    b.mesh.geometry = new BoxGeometry(1, 1, 1);
    expect(settleScanOnGround(b.root, "alpine", 0.65)).toBe(drop);
    expect(b.root.position.y).toBeCloseTo(a.root.position.y, 9);
  });

  it("refuses an object without an underside to check", () => {
    const root = new Group();
    root.name = "empty-rock";
    expect(() => settleScanOnGround(root, "alpine")).toThrow("扫描岩体 empty-rock 没有可检查的下表面");
  });

  it("seats every instance 0.12 m below the ground and refuses one without an underside", () => {
    const mesh = new InstancedMesh(new BoxGeometry(4, 1, 4), new MeshBasicMaterial(), 3);
    mesh.name = "stones";
    const spots = [[-900, 300], [40, -1200], [1700, 1700]] as const;
    spots.forEach(([x, z], i) => mesh.setMatrixAt(i, new Matrix4().compose(new Vector3(x, 400, z), new Quaternion().setFromAxisAngle(new Vector3(0, 1, 0), i), new Vector3(1 + i, 1, 1))));
    const holder = new Group();
    holder.position.set(5, -30, 0);
    holder.add(mesh);
    settleInstancesOnGround(mesh, "alpine");
    expect(mesh.userData.flightGroundContact).toBe(true);
    expect(mesh.boundingBox).not.toBeNull();
    const instance = new Matrix4();
    for (let i = 0; i < 3; i += 1) {
      mesh.getMatrixAt(i, instance);
      const world = new Matrix4().multiplyMatrices(mesh.matrixWorld, instance);
      expect(measureGroundGap(mesh.geometry, world, "alpine").maximumGap).toBeCloseTo(-0.12, 4);
    }
    const flat = new InstancedMesh(new PlaneGeometry(1, 1), new MeshBasicMaterial(), 1);
    flat.name = "cards";
    flat.setMatrixAt(0, new Matrix4());
    expect(() => settleInstancesOnGround(flat, "alpine")).toThrow("岩块实例 cards:0 下表面无效");
  });
});
