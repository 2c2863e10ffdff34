// The course furniture drawn in fewer calls: the meshes of one piece (a gate,
// a hut, an obstacle, a stretch of platform) that share a material and shadow
// state become one mesh with their placement baked in, and the coins, all
// alike, one instanced mesh per material. The picture stays the same.
import { Box3, BufferAttribute, BufferGeometry, Group, InstancedMesh, Matrix4, Mesh, Object3D, Sphere, Vector3, type Frustum, type Material } from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";

function bucketKey(mesh: Mesh, geometry: BufferGeometry): string {
  const attributes = Object.keys(geometry.attributes).sort().join(",");
  return [(mesh.material as Material).uuid, mesh.castShadow, mesh.receiveShadow, mesh.renderOrder, mesh.name, attributes].join("|");
}

interface Part {
  mesh: Mesh;
  geometry: BufferGeometry;
}

/**
 * The meshes under `root` (its own transform left out) merged by material
 * and shadow state into one flat group with the same name, position, rotation
 * and scale as `root`; a mesh with several materials is kept whole, placed
 * where it was. The source geometries are freed.
 */
export function mergeByMaterial(root: Object3D): Group {
  root.updateMatrixWorld(true);
  const toRoot = new Matrix4().copy(root.matrixWorld).invert();
  const buckets = new Map<string, Part[]>();
  const kept: Mesh[] = [];
  const sources = new Set<BufferGeometry>();
  root.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh || o === root) return;
    const local = new Matrix4().multiplyMatrices(toRoot, mesh.matrixWorld);
    if (Array.isArray(mesh.material)) {
      const copy = mesh.clone(false) as Mesh;
      local.decompose(copy.position, copy.quaternion, copy.scale);
      kept.push(copy);
      return;
    }
    sources.add(mesh.geometry);
    let geometry = mesh.geometry.clone().applyMatrix4(local);
    if (geometry.index) geometry = geometry.toNonIndexed();
    const key = bucketKey(mesh, geometry);
    const list = buckets.get(key) ?? [];
    list.push({ mesh, geometry });
    buckets.set(key, list);
  });
  const out = new Group();
  out.name = root.name;
  out.position.copy(root.position);
  out.quaternion.copy(root.quaternion);
  out.scale.copy(root.scale);
  out.renderOrder = root.renderOrder;
  for (const parts of buckets.values()) {
    const first = parts[0]!.mesh;
    const merged = parts.length === 1 ? parts[0]!.geometry : mergeGeometries(parts.map((p) => p.geometry));
    if (!merged) continue;
    if (merged !== parts[0]!.geometry) for (const p of parts) p.geometry.dispose();
    const mesh = new Mesh(merged, first.material);
    mesh.name = first.name;
    mesh.castShadow = first.castShadow;
    mesh.receiveShadow = first.receiveShadow;
    mesh.renderOrder = first.renderOrder;
    out.add(mesh);
  }
  for (const mesh of kept) out.add(mesh);
  const keptGeometry = new Set(kept.map((m) => m.geometry));
  for (const g of sources) if (!keptGeometry.has(g)) g.dispose();
  return out;
}

/**
 * A piece made once (`template`, already merged by material) repeated
 * `count` times as one instanced mesh per material; every instance starts
 * with a zero matrix (hidden) until it is placed.
 */
export function instancedCopies(template: Group, count: number): InstancedMesh[] {
  const hidden = new Matrix4().makeScale(0, 0, 0);
  return template.children.map((child) => {
    const mesh = child as Mesh;
    const copies = new InstancedMesh(mesh.geometry, mesh.material, count);
    copies.name = `${template.name}-${mesh.name || "part"}-instances`;
    copies.castShadow = mesh.castShadow;
    copies.receiveShadow = mesh.receiveShadow;
    for (let i = 0; i < count; i++) copies.setMatrixAt(i, hidden);
    return copies;
  });
}

/**
 * A row-major grid mesh (`rows` × `columns` vertices, two triangles a cell,
 * the cells of a row together in the index) cut into stretches of
 * `rowsPerChunk` cell rows, so that the stretches out of view are culled. The
 * stretches share the grid's vertex and index buffers (each draws its range
 * of the index) and so meet exactly; each has its own bounds, grown by
 * `margin` (what a vertex shader may still move them by).
 */
export function gridRowChunks(geometry: BufferGeometry, rows: number, columns: number, rowsPerChunk: number, margin = 1): BufferGeometry[] {
  const position = geometry.getAttribute("position");
  const perRow = (columns - 1) * 6;
  const chunks: BufferGeometry[] = [];
  const point = new Vector3();
  for (let first = 0; first < rows - 1; first += rowsPerChunk) {
    const last = Math.min(rows - 1, first + rowsPerChunk);
    const chunk = new BufferGeometry();
    for (const [name, attribute] of Object.entries(geometry.attributes)) chunk.setAttribute(name, attribute);
    chunk.setIndex(geometry.index);
    chunk.setDrawRange(first * perRow, (last - first) * perRow);
    const box = new Box3();
    for (let k = first * columns; k < (last + 1) * columns; k++) box.expandByPoint(point.fromBufferAttribute(position, k));
    box.expandByScalar(margin);
    chunk.boundingBox = box;
    chunk.boundingSphere = box.getBoundingSphere(new Sphere());
    chunks.push(chunk);
  }
  return chunks;
}

/**
 * The far level of the stretches `gridRowChunks` cuts (same `rowsPerChunk`):
 * every other row and column of each stretch, over the same vertex buffers
 * with an index of its own. The stretch's first and last rows keep every
 * column, stitched to the coarse rows next to them by fans, so that a far
 * stretch meets its neighbours, near or far, along exactly the same edges
 * (no cracks). A stretch that cannot be halved (an odd number of cells
 * either way, or fewer than four rows) keeps its full index.
 */
export function coarseGridRowChunks(geometry: BufferGeometry, rows: number, columns: number, rowsPerChunk: number, fine: readonly BufferGeometry[]): BufferGeometry[] {
  const cells = columns - 1;
  const out: BufferGeometry[] = [];
  let n = 0;
  for (let first = 0; first < rows - 1; first += rowsPerChunk, n++) {
    const last = Math.min(rows - 1, first + rowsPerChunk);
    const source = fine[n]!;
    const span = last - first;
    if (cells % 2 !== 0 || span % 2 !== 0 || span < 4) {
      out.push(source);
      continue;
    }
    const half = cells / 2;
    // Two stitched bands of 3 triangles a coarse cell, the others 2.
    const indices = new Uint32Array((2 * 3 * half + (span / 2 - 2) * 2 * half) * 3);
    let o = 0;
    const at = (i: number, j: number) => i * columns + j;
    const tri = (a: number, b: number, c: number) => {
      indices[o++] = a;
      indices[o++] = b;
      indices[o++] = c;
    };
    for (let i = first; i < last; i += 2) {
      const i2 = i + 2;
      for (let j = 0; j < cells; j += 2) {
        const j2 = j + 2;
        // Rows run toward -z, columns toward +x: the same winding as the full grid (faces up).
        if (i === first) {
          tri(at(i, j), at(i, j + 1), at(i2, j));
          tri(at(i, j + 1), at(i2, j2), at(i2, j));
          tri(at(i, j + 1), at(i, j2), at(i2, j2));
        } else if (i2 === last) {
          tri(at(i, j), at(i, j2), at(i2, j + 1));
          tri(at(i, j), at(i2, j + 1), at(i2, j));
          tri(at(i, j2), at(i2, j2), at(i2, j + 1));
        } else {
          tri(at(i, j), at(i, j2), at(i2, j));
          tri(at(i, j2), at(i2, j2), at(i2, j));
        }
      }
    }
    const chunk = new BufferGeometry();
    for (const [name, attribute] of Object.entries(geometry.attributes)) chunk.setAttribute(name, attribute);
    chunk.setIndex(new BufferAttribute(indices, 1));
    chunk.boundingBox = source.boundingBox!.clone();
    chunk.boundingSphere = source.boundingSphere!.clone();
    out.push(chunk);
  }
  return out;
}

/** Which copies draw each repeated piece this frame (see `sortCopies`). */
export interface CopyLists {
  /** In view, near the camera (or everywhere in view without `farFrom`). */
  near: number[];
  /** In view, beyond `farFrom` of the camera. */
  far: number[];
  /** Within `shadowReach` of the shadow's centre: what the shadow map may show. */
  casting: number[];
}

/**
 * Sorts the pieces at `centres` (by index; `skip` leaves some out) into the
 * copies drawn on screen, near and far, and those drawn into the shadow map:
 * a piece is on screen when its sphere of `radius` meets `view`, and casts
 * when it is within `shadowReach` of `shadowCentre`. The lists are reused.
 */
export function sortCopies(
  centres: readonly Vector3[],
  skip: (index: number) => boolean,
  view: Frustum,
  camera: Vector3,
  shadowCentre: Vector3,
  options: { radius: number; shadowReach: number; farFrom?: number },
  lists: CopyLists = { near: [], far: [], casting: [] },
): CopyLists {
  lists.near.length = 0;
  lists.far.length = 0;
  lists.casting.length = 0;
  centres.forEach((centre, index) => {
    if (skip(index)) return;
    if (centre.distanceTo(shadowCentre) < options.shadowReach) lists.casting.push(index);
    sphere.center.copy(centre);
    sphere.radius = options.radius;
    if (!view.intersectsSphere(sphere)) return;
    if (options.farFrom !== undefined && centre.distanceTo(camera) > options.farFrom) lists.far.push(index);
    else lists.near.push(index);
  });
  return lists;
}

const sphere = new Sphere();
