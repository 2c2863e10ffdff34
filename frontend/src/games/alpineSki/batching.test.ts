import { Box3, BoxGeometry, CylinderGeometry, Frustum, Group, IcosahedronGeometry, Matrix4, Mesh, MeshStandardMaterial, PerspectiveCamera, Vector3, type InstancedMesh } from "three";
import { describe, expect, it } from "vitest";
import { coarseGridRowChunks, gridRowChunks, instancedCopies, mergeByMaterial, sortCopies } from "./batching";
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

describe("coarseGridRowChunks", () => {
  const terrain = alpineSkiTerrainGeometry();
  const { rows, columns } = alpineSkiTerrainGrid;
  const fine = gridRowChunks(terrain, rows, columns, 30, 0);
  const coarse = coarseGridRowChunks(terrain, rows, columns, 30, fine);
  const position = terrain.getAttribute("position");
  const triangles = (g: typeof terrain): number[][] => {
    const index = g.index!.array;
    const { start, count } = g.drawRange;
    const end = Math.min(index.length, start + count);
    const out: number[][] = [];
    for (let k = start; k < end; k += 3) out.push([index[k]!, index[k + 1]!, index[k + 2]!]);
    return out;
  };
  // The edges of a triangle list used by one triangle only: a stretch's outline.
  const outline = (list: number[][]): Set<string> => {
    const seen = new Map<string, number>();
    for (const t of list) for (let e = 0; e < 3; e++) {
      const a = t[e]!;
      const b = t[(e + 1) % 3]!;
      const key = a < b ? `${a}-${b}` : `${b}-${a}`;
      seen.set(key, (seen.get(key) ?? 0) + 1);
    }
    return new Set([...seen].filter(([, n]) => n === 1).map(([k]) => k));
  };
  const a = new Vector3();
  const b = new Vector3();
  const c = new Vector3();
  const upArea = (list: number[][]) =>
    list.reduce((sum, [i, j, k]) => {
      a.fromBufferAttribute(position, i!);
      b.fromBufferAttribute(position, j!);
      c.fromBufferAttribute(position, k!);
      // Twice the signed area seen from above (positive: facing up).
      const up = (c.x - a.x) * (b.z - a.z) - (b.x - a.x) * (c.z - a.z);
      expect(up).toBeGreaterThan(0);
      return sum + up;
    }, 0);

  it("has the edges of its full stretch where it meets the next ones, so that far and near stretches meet without cracks", () => {
    expect(coarse).toHaveLength(fine.length);
    // The edges of the outline along the stretch's first and last rows (its sides border nothing).
    const across = (edges: Set<string>, first: number, last: number) =>
      [...edges]
        .filter((e) => {
          const [i, j] = e.split("-").map((v) => Math.floor(Number(v) / columns));
          return i === j && (i === first || i === last);
        })
        .sort();
    coarse.forEach((chunk, n) => {
      expect(chunk.getAttribute("position")).toBe(position);
      expect(chunk.boundingBox!.equals(fine[n]!.boundingBox!)).toBe(true);
      const first = 30 * n;
      const last = Math.min(rows - 1, first + 30);
      const mine = across(outline(triangles(chunk)), first, last);
      expect(mine).toHaveLength(2 * (columns - 1));
      expect(mine).toEqual(across(outline(triangles(fine[n]!)), first, last));
    });
  });

  it("covers the ground of its stretch once, facing up, with under a third of the triangles", () => {
    coarse.forEach((chunk, n) => {
      const mine = triangles(chunk);
      const full = triangles(fine[n]!);
      expect(mine.length).toBeLessThan(full.length / 3);
      expect(upArea(mine)).toBeCloseTo(upArea(full), -1);
    });
  });

  it("keeps the full index where a stretch cannot be halved", () => {
    const odd = gridRowChunks(terrain, rows, columns, 27, 0);
    const kept = coarseGridRowChunks(terrain, rows, columns, 27, odd);
    expect(kept.every((chunk, n) => chunk === odd[n])).toBe(true);
  });
});

describe("sortCopies", () => {
  // A camera at the origin looking down -z (60° wide, 1 km deep), the shadow centred 10 m ahead of it.
  const camera = new PerspectiveCamera(60, 1, 0.1, 1000);
  camera.updateMatrixWorld();
  const view = new Frustum().setFromProjectionMatrix(new Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse));
  const shadowCentre = new Vector3(0, 0, -10);
  const cases: { name: string; at: [number, number, number]; skipped?: boolean; lists: string[]; fullMode: string[] }[] = [
    { name: "in view near the skier", at: [0, 0, -20], lists: ["near", "casting"], fullMode: ["near", "casting"] },
    { name: "in view far ahead", at: [0, 0, -400], lists: ["far"], fullMode: ["near"] },
    { name: "just out of view, its bob and shadow reaching in", at: [0, 0, 1.5], lists: ["near", "casting"], fullMode: ["near", "casting"] },
    { name: "behind the camera within the shadow map", at: [0, 0, 60], lists: ["casting"], fullMode: ["casting"] },
    { name: "behind the camera beyond the shadow map", at: [0, 0, 200], lists: [], fullMode: [] },
    { name: "beside the view far off", at: [500, 0, -100], lists: [], fullMode: [] },
    { name: "collected", at: [0, 0, -20], skipped: true, lists: [], fullMode: [] },
  ];
  const centres = cases.map((c) => new Vector3(...c.at));
  const skip = (i: number) => cases[i]!.skipped === true;
  const listsOf = (lists: ReturnType<typeof sortCopies>, i: number) => (["near", "far", "casting"] as const).filter((k) => lists[k].includes(i));
  const light = sortCopies(centres, skip, view, camera.position, shadowCentre, { radius: 2.5, shadowReach: 130, farFrom: 60 });
  const full = sortCopies(centres, skip, view, camera.position, shadowCentre, { radius: 2.5, shadowReach: 130 });
  it.each(cases.map((c, i) => [c.name, i] as const))("draws a piece %s where it can be seen", (_, i) => {
    expect(listsOf(light, i)).toEqual(cases[i]!.lists);
    expect(listsOf(full, i)).toEqual(cases[i]!.fullMode);
  });

  it("keeps the lists in the pieces' order and reuses them", () => {
    const lists = { near: [99], far: [], casting: [] };
    const again = sortCopies([new Vector3(0, 0, -30), new Vector3(0, 0, -5)], () => false, view, camera.position, shadowCentre, { radius: 1, shadowReach: 130 }, lists);
    expect(again).toBe(lists);
    expect(lists.near).toEqual([0, 1]);
  });
});
