// Static batching of the power station: the thousands of small meshes of one
// material and shadow state in a group are merged into one mesh each, which
// never changes how anything looks.
import { BufferAttribute, BufferGeometry, InstancedMesh, Mesh, Object3D, SkinnedMesh, type Material } from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";

export const staticBatchPolicy = "material-and-shadow-state";

function batchable(o: Object3D): o is Mesh {
  if (!(o instanceof Mesh) || o instanceof InstancedMesh || o instanceof SkinnedMesh) return false;
  if (Array.isArray(o.material) || (o.material as Material).transparent) return false;
  return Object.keys(o.geometry.morphAttributes).length === 0;
}

function batchKey(mesh: Mesh): string {
  const g = mesh.geometry;
  const attributes = Object.keys(g.attributes)
    .sort()
    .map((k) => {
      const a = g.getAttribute(k);
      const interleaved = "isInterleavedBufferAttribute" in a && a.isInterleavedBufferAttribute === true;
      return `${k}:${a.itemSize}:${a.normalized}:${interleaved}:${a.array.constructor.name}`;
    });
  return [(mesh.material as Material).uuid, mesh.castShadow, mesh.receiveShadow, mesh.renderOrder, g.index !== null, ...attributes].join("|");
}

/**
 * A copy whose attributes are plain floats: quantised attributes (normalised
 * integers, as in compact glTF files) cannot hold transformed values.
 */
function floatGeometry(source: BufferGeometry): BufferGeometry {
  const geometry = source.clone();
  for (const name of Object.keys(geometry.attributes)) {
    const a = geometry.getAttribute(name);
    if (a.array instanceof Float32Array && !("isInterleavedBufferAttribute" in a && a.isInterleavedBufferAttribute)) continue;
    const values = new Float32Array(a.count * a.itemSize);
    for (let i = 0; i < a.count; i += 1) for (let c = 0; c < a.itemSize; c += 1) values[i * a.itemSize + c] = a.getComponent(i, c);
    geometry.setAttribute(name, new BufferAttribute(values, a.itemSize));
  }
  return geometry;
}

/** Merges the group's plain direct child meshes that share material and shadow state. */
export function batchStaticMeshes(group: Object3D): number {
  const buckets = new Map<string, Mesh[]>();
  for (const child of group.children) {
    if (!batchable(child) || child.children.length > 0) continue;
    const key = batchKey(child);
    const list = buckets.get(key) ?? [];
    list.push(child);
    buckets.set(key, list);
  }
  let count = 0;
  for (const meshes of buckets.values()) {
    if (meshes.length < 2) continue;
    const clones: BufferGeometry[] = meshes.map((m) => {
      m.updateMatrix();
      return floatGeometry(m.geometry).applyMatrix4(m.matrix);
    });
    const merged = mergeGeometries(clones);
    for (const c of clones) c.dispose();
    if (!merged) continue;
    const first = meshes[0]!;
    const batch = new Mesh(merged, first.material);
    batch.name = `${group.name || "factory-group"}-static-batch-${count}`;
    batch.castShadow = first.castShadow;
    batch.receiveShadow = first.receiveShadow;
    batch.renderOrder = first.renderOrder;
    for (const m of meshes) {
      group.remove(m);
      m.geometry.dispose();
    }
    group.add(batch);
    count += 1;
  }
  group.userData.staticBatchCount = count;
  group.userData.staticBatchPolicy = staticBatchPolicy;
  return count;
}

/** Batches every "factory" group, deepest first. */
export function batchFactoryGroups(scene: Object3D): void {
  const groups: Object3D[] = [];
  scene.traverse((o) => {
    if (o !== scene && o.name.startsWith("factory") && !(o instanceof Mesh)) groups.push(o);
  });
  for (const g of groups.reverse()) batchStaticMeshes(g);
  scene.userData.factoryStaticBatching = staticBatchPolicy;
}

/** Moves every plain mesh below the group directly under it (keeping its placement), then batches. */
export function flattenAndBatch(group: Object3D): number {
  group.updateMatrixWorld(true);
  const meshes: Mesh[] = [];
  group.traverse((o) => {
    if (o !== group && batchable(o)) meshes.push(o);
  });
  for (const m of meshes) if (m.parent !== group) group.attach(m);
  group.userData.hierarchyStaticBatching = "flattened-before-material-batching";
  return batchStaticMeshes(group);
}
