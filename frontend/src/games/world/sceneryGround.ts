// How placed scenery meets the ground: the rendered ground height (the lower
// of the analytic ground and every registered ground mesh), the root
// footprint of a scanned rock (the convex outline of its lowest band,
// triangulated), the sample points of a footprint triangle, the ground gap
// under a geometry, and the seating of scanned objects and of instances so
// that no underside shows above the ground.
import { Box3, Matrix4, ShapeUtils, Vector2, Vector3, type BufferGeometry, type InstancedMesh, type Mesh, type Object3D } from "three";
import { lowestRegisteredGround } from "./surfaces";
import { terrainHeightAt } from "./terrain";
import type { FlightTerrainId } from "./terrains";

/** The ground as drawn: the lower of `terrainHeightAt` and every registered surface that covers (x, z). */
export function renderedGroundHeight(x: number, z: number, terrain: FlightTerrainId): number {
  return lowestRegisteredGround(terrain, x, z, terrainHeightAt(x, z, terrain));
}

export type FootprintPoint = { x: number; y: number; z: number };
export type FootprintTriangle = [Vector3, Vector3, Vector3];

/**
 * Convex hull of points on the x/z plane by the monotone chain. The points
 * are sorted by x, then z; collinear points are dropped. The outline runs
 * counter-clockwise seen with x right and z up (lower chain, then upper).
 */
export function convexHullXZ<T extends { x: number; z: number }>(points: readonly T[]): T[] {
  const sorted = [...points].sort((a, b) => a.x - b.x || a.z - b.z);
  const cross = (a: T, b: T, p: T) => (b.x - a.x) * (p.z - a.z) - (b.z - a.z) * (p.x - a.x);
  const chain = (list: readonly T[]) => {
    const out: T[] = [];
    for (const p of list) {
      while (out.length >= 2 && cross(out[out.length - 2]!, out[out.length - 1]!, p) <= 0) out.pop();
      out.push(p);
    }
    out.pop();
    return out;
  };
  if (sorted.length < 3) return sorted;
  return [...chain(sorted), ...chain([...sorted].reverse())];
}

/** Ear-clipping triangulation of a simple outline on the x/z plane: index triples into `outline`. */
export function triangulateOutlineXZ(outline: readonly { x: number; z: number }[]): [number, number, number][] {
  const contour = outline.map((p) => new Vector2(p.x, p.z));
  return ShapeUtils.triangulateShape(contour, []) as [number, number, number][];
}

/**
 * The root footprint of a scanned geometry, computed once and kept on the
 * geometry (`userData.flightScannedRootFootprint`: triangles of nine numbers
 * in the geometry's own coordinates; `flightScannedRootSampleCount`: the
 * buckets that fed it). The root band is the lowest fifth of the height; on
 * a 36 × 36 x/z grid each bucket keeps its lowest vertex; the hull of those
 * is triangulated with the hull points' own heights.
 */
export function computeRootFootprint(geometry: BufferGeometry): void {
  if (geometry.userData.flightScannedRootFootprint) return;
  if (!geometry.boundingBox) geometry.computeBoundingBox();
  const box = geometry.boundingBox!;
  const position = geometry.getAttribute("position");
  const top = box.min.y + 0.2 * (box.max.y - box.min.y);
  const width = Math.max(0.000001, box.max.x - box.min.x);
  const depth = Math.max(0.000001, box.max.z - box.min.z);
  const buckets = new Map<string, FootprintPoint>();
  if (position)
    for (let v = 0; v < position.count; v += 1) {
      const y = position.getY(v);
      if (!(y <= top)) continue;
      const x = position.getX(v);
      const z = position.getZ(v);
      const key = `${Math.floor(((x - box.min.x) / width) * 36)}:${Math.floor(((z - box.min.z) / depth) * 36)}`;
      const kept = buckets.get(key);
      if (!kept || y < kept.y) buckets.set(key, { x, y, z });
    }
  const hull = convexHullXZ([...buckets.values()]);
  if (hull.length < 3) throw new Error("扫描岩体根部没有连续足迹");
  geometry.userData.flightScannedRootFootprint = triangulateOutlineXZ(hull).map((t) => t.flatMap((i) => [hull[i]!.x, hull[i]!.y, hull[i]!.z]));
  geometry.userData.flightScannedRootSampleCount = buckets.size;
}

/**
 * The footprint triangles of a geometry in world space under `matrix`: its
 * root footprint when it has one, else every face looking down (world
 * normal y below −0.12).
 */
export function footprintTriangles(geometry: BufferGeometry, matrix: Matrix4): FootprintTriangle[] {
  const out: FootprintTriangle[] = [];
  const footprint = geometry.userData.flightScannedRootFootprint as number[][] | undefined;
  if (footprint) {
    for (const t of footprint)
      out.push([
        new Vector3(t[0], t[1], t[2]).applyMatrix4(matrix),
        new Vector3(t[3], t[4], t[5]).applyMatrix4(matrix),
        new Vector3(t[6], t[7], t[8]).applyMatrix4(matrix),
      ]);
    return out;
  }
  const position = geometry.getAttribute("position");
  if (!position) return out;
  const index = geometry.getIndex();
  const count = index ? index.count : position.count;
  const e1 = new Vector3();
  const e2 = new Vector3();
  for (let k = 0; k + 2 < count; k += 3) {
    const at = (n: number) => new Vector3().fromBufferAttribute(position, index ? index.getX(k + n) : k + n).applyMatrix4(matrix);
    const tri: FootprintTriangle = [at(0), at(1), at(2)];
    const normal = e1.subVectors(tri[1], tri[0]).cross(e2.subVectors(tri[2], tri[0]));
    const length = normal.length();
    if (length > 0 && normal.y / length < -0.12) out.push(tri);
  }
  return out;
}

/**
 * Visits the sample points of a footprint triangle: along each edge every
 * 3 m or less (ends included), then every point of the 5 m x/z lattice
 * inside it (skipped for a triangle without x/z area), with y interpolated.
 */
export function footprintSamplePoints(a: FootprintPoint, b: FootprintPoint, c: FootprintPoint, visit: (x: number, y: number, z: number) => void): void {
  for (const [s, e] of [[a, b], [b, c], [c, a]] as const) {
    const n = Math.max(1, Math.ceil(Math.hypot(e.x - s.x, e.z - s.z) / 3));
    for (let k = 0; k <= n; k += 1) {
      const t = k / n;
      visit(s.x + (e.x - s.x) * t, s.y + (e.y - s.y) * t, s.z + (e.z - s.z) * t);
    }
  }
  const det = (b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z);
  if (Math.abs(det) < 0.00000001) return;
  const x1 = Math.max(a.x, b.x, c.x);
  const z0 = Math.ceil(Math.min(a.z, b.z, c.z) / 5) * 5;
  const z1 = Math.max(a.z, b.z, c.z);
  for (let x = Math.ceil(Math.min(a.x, b.x, c.x) / 5) * 5; x <= x1; x += 5)
    for (let z = z0; z <= z1; z += 5) {
      const wb = ((x - a.x) * (c.z - a.z) - (c.x - a.x) * (z - a.z)) / det;
      const wc = ((b.x - a.x) * (z - a.z) - (x - a.x) * (b.z - a.z)) / det;
      const wa = 1 - wb - wc;
      if (wa >= 0 && wb >= 0 && wc >= 0) visit(x, wa * a.y + wb * b.y + wc * c.y, z);
    }
}

export interface GroundGapReport {
  objectName: string;
  samples: number;
  /** Highest footprint sample above the rendered ground (negative when all are below; −Infinity without samples). */
  maximumGap: number;
}

/** How far the footprint of `geometry` under `matrix` rises above the rendered ground at most. */
export function measureGroundGap(geometry: BufferGeometry, matrix: Matrix4, terrain: FlightTerrainId, objectName = "rock"): GroundGapReport {
  let samples = 0;
  let maximumGap = -Infinity;
  for (const [a, b, c] of footprintTriangles(geometry, matrix))
    footprintSamplePoints(a, b, c, (x, y, z) => {
      samples += 1;
      const gap = y - renderedGroundHeight(x, z, terrain);
      if (gap > maximumGap) maximumGap = gap;
    });
  return { objectName, samples, maximumGap };
}

// "<terrain>:<source>:<world matrix>:<sink>" → the drop applied; kept for the page.
const seatingDrops = new Map<string, number>();

/** Forgets the seating drops (tests and benchmarks that measure a cold build). */
export function clearSeatingCacheForTests(): void {
  seatingDrops.clear();
}

function meshesOf(root: Object3D): Mesh[] {
  const out: Mesh[] = [];
  root.traverse((o) => {
    if ((o as Mesh).isMesh) out.push(o as Mesh);
  });
  return out;
}

/**
 * Lowers a scanned object (all its levels of detail) until the highest point
 * of its root footprint lies `sink` metres below the rendered ground, and
 * returns the drop. The drop is cached per terrain, source, pose and sink,
 * so seating the same object at the same pose again measures nothing.
 */
export function settleScanOnGround(object: Object3D, terrain: FlightTerrainId, sink = 0.35): number {
  object.updateWorldMatrix(true, true);
  const source = (object.userData.scanSource as string | undefined) ?? object.name;
  const key = `${terrain}:${source}:${object.matrixWorld.elements.join(",")}:${sink}`;
  const cached = seatingDrops.get(key);
  let gap = -Infinity;
  for (const mesh of meshesOf(object)) {
    computeRootFootprint(mesh.geometry);
    if (cached === undefined) {
      const report = measureGroundGap(mesh.geometry, mesh.matrixWorld, terrain, object.name);
      if (report.samples > 0 && report.maximumGap > gap) gap = report.maximumGap;
    }
    mesh.userData.flightGroundContact = true;
  }
  if (cached !== undefined) gap = cached - sink;
  if (!Number.isFinite(gap)) throw new Error(`扫描岩体 ${object.name} 没有可检查的下表面`);
  const drop = gap + sink;
  seatingDrops.set(key, drop);
  const world = object.getWorldPosition(new Vector3());
  world.y -= drop;
  if (object.parent) object.parent.worldToLocal(world);
  object.position.copy(world);
  object.updateMatrixWorld(true);
  return drop;
}

/**
 * Lowers every instance of an instanced mesh until the highest point of its
 * underside (its faces looking down, or the geometry's root footprint) lies
 * `sink` metres below the rendered ground.
 */
export function settleInstancesOnGround(mesh: InstancedMesh, terrain: FlightTerrainId, sink = 0.12): void {
  mesh.updateWorldMatrix(true, false);
  const inverse = mesh.matrixWorld.clone().invert();
  const instance = new Matrix4();
  const world = new Matrix4();
  for (let i = 0; i < mesh.count; i += 1) {
    mesh.getMatrixAt(i, instance);
    world.multiplyMatrices(mesh.matrixWorld, instance);
    const report = measureGroundGap(mesh.geometry, world, terrain, mesh.name);
    if (report.samples === 0 || !Number.isFinite(report.maximumGap)) throw new Error(`岩块实例 ${mesh.name}:${i} 下表面无效`);
    world.elements[13] -= report.maximumGap + sink;
    mesh.setMatrixAt(i, instance.multiplyMatrices(inverse, world));
  }
  mesh.instanceMatrix.needsUpdate = true;
  mesh.computeBoundingBox();
  mesh.computeBoundingSphere();
  mesh.userData.flightGroundContact = true;
}

/** World bounding box of an object (its world matrices updated first). */
export function worldBox(object: Object3D): Box3 {
  object.updateWorldMatrix(true, true);
  return new Box3().setFromObject(object);
}
