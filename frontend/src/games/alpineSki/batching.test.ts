import { Box3, BoxGeometry, CylinderGeometry, Group, IcosahedronGeometry, Matrix4, Mesh, MeshStandardMaterial, Vector3, type InstancedMesh } from "three";
import { describe, expect, it } from "vitest";
import { gridRowChunks, instancedCopies, mergeByMaterial } from "./batching";
import { alpineSkiTerrainGeometry, alpineSkiTerrainGrid } from "./valley";

const red = new MeshStandardMaterial({ color: 0xff0000 });
const white = new MeshStandardMaterial({ color: 0xffffff });

/** A gate-like piece: two poles and a banner of one material (indexed and not), a stripe of another, one part nested and turned. */
function piece(): Group {
  const root = new Group();
  root.name = "piece";
  root.position.set(10, 2, -5);
  root.rotation.y = 0.7;
  for (const side of [-1, 1]) {
    const pole = new Mesh(new CylinderGeometry(0.05, 0.05, 2, 8), red);
    pole.position.set(side * 2, 1, 0);
    pole.castShadow = true;
    root.add(pole);
  }
  const holder = new Group();
  holder.position.y = 1.8;
  holder.rotation.z = 0.3;
  const banner = new Mesh(new IcosahedronGeometry(0.4, 0), red);
  banner.castShadow = true;
  holder.add(banner);
  root.add(holder);
  const stripe = new Mesh(new BoxGeometry(4, 0.1, 0.05), white);
  stripe.position.y = 1.8;
  root.add(stripe);
  const signs = new Mesh(new BoxGeometry(1, 1, 1), [red, white, red, white, red, white]);
  signs.position.set(0, 3, 1);
  root.add(signs);
  return root;
}

const worldBox = (o: Group) => {
  o.updateMatrixWorld(true);
  return new Box3().setFromObject(o, true);
};

describe("mergeByMaterial", () => {
  it("draws one mesh per material and shadow state, keeps multi-material meshes, and covers the same space", () => {
    const source = piece();
    const before = worldBox(source);
    const merged = mergeByMaterial(source);
    expect(merged.name).toBe("piece");
    expect(merged.position.toArray()).toEqual([10, 2, -5]);
    const meshes = merged.children as Mesh[];
    expect(meshes).toHaveLength(3);
    const byMaterial = (m: unknown) => meshes.filter((x) => x.material === m);
    expect(byMaterial(red)).toHaveLength(1);
    expect(byMaterial(red)[0]!.castShadow).toBe(true);
    expect(byMaterial(white)).toHaveLength(1);
    expect(byMaterial(white)[0]!.castShadow).toBe(false);
    expect(meshes.filter((x) => Array.isArray(x.material))).toHaveLength(1);
    const after = worldBox(merged);
    expect(after.min.distanceTo(before.min)).toBeLessThan(1e-5);
    expect(after.max.distanceTo(before.max)).toBeLessThan(1e-5);
    // The red mesh holds every red triangle: 2 poles + the nested icosahedron.
    const poleTriangles = new CylinderGeometry(0.05, 0.05, 2, 8).index!.count / 3;
    expect(byMaterial(red)[0]!.geometry.getAttribute("position").count / 3).toBe(2 * poleTriangles + 20);
  });

  it("puts each copy of a merged template where its matrix says, hidden until placed", () => {
    const template = mergeByMaterial(piece());
    template.position.set(0, 0, 0);
    template.rotation.set(0, 0, 0);
    const copies: InstancedMesh[] = instancedCopies(template, 3);
    expect(copies.map((c) => c.material)).toEqual(template.children.map((c) => (c as Mesh).material));
    const m = new Matrix4();
    copies[0]!.getMatrixAt(1, m);
    expect(new Vector3(1, 1, 1).applyMatrix4(m).length()).toBe(0);
    copies[0]!.setMatrixAt(1, new Matrix4().makeTranslation(5, 0, 0));
    copies[0]!.computeBoundingBox();
    expect(copies.every((c) => c.count === 3)).toBe(true);
    expect(copies[0]!.boundingBox!.max.x).toBeGreaterThan(5);
  });
});

describe("gridRowChunks", () => {
  it("cuts the terrain into stretches that draw every triangle once, over shared buffers, each bounded around its own rows", () => {
    const terrain = alpineSkiTerrainGeometry();
    const { rows, columns } = alpineSkiTerrainGrid;
    const chunks = gridRowChunks(terrain, rows, columns, 30, 0);
    expect(chunks).toHaveLength(Math.ceil((rows - 1) / 30));
    let next = 0;
    for (const chunk of chunks) {
      expect(chunk.index).toBe(terrain.index);
      expect(chunk.getAttribute("position")).toBe(terrain.getAttribute("position"));
      expect(chunk.drawRange.start).toBe(next);
      next += chunk.drawRange.count;
    }
    expect(next).toBe(terrain.index!.count);
    const index = terrain.index!.array;
    const position = terrain.getAttribute("position");
    const p = new Vector3();
    for (const chunk of chunks) {
      const { start, count } = chunk.drawRange;
      for (let k = start; k < start + count; k += 7) expect(chunk.boundingBox!.containsPoint(p.fromBufferAttribute(position, index[k]!))).toBe(true);
    }
    // A stretch far down the course is bounded there, not over the whole valley.
    const last = chunks.at(-1)!.boundingBox!;
    const first = chunks[0]!.boundingBox!;
    expect(last.max.z).toBeLessThan(first.min.z);
  });
});
