// The course furniture drawn in fewer calls: the meshes of one piece (a gate,
// a hut, an obstacle, a stretch of platform) that share a material and shadow
// state become one mesh with their placement baked in, and the coins, all
// alike, one instanced mesh per material. The picture stays the same.
import { Box3, BufferGeometry, Group, InstancedMesh, Matrix4, Mesh, Object3D, Sphere, Vector3, type Material } from "three";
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
