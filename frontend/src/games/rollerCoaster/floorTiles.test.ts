import { BufferAttribute, Mesh, MeshBasicMaterial, PerspectiveCamera, PlaneGeometry, RingGeometry, Vector3, type BufferGeometry } from "three";
import { describe, expect, it } from "vitest";
import { buildFloorTiles, FloorTile, ringSectors, type FloorLevel, type FloorViewer } from "./floorTiles";

// A rugged 8 × 8 grid, 10 m cells, cut into 4 tiles of 4 cells, levels of 1, 2 and 4 cells.
const cells = 8;
const levels: FloorLevel[] = [
  { step: 1, distance: 0 },
  { step: 2, distance: 100 },
  { step: 4, distance: 200 },
];
function ruggedGrid(): BufferGeometry {
  const geometry = new PlaneGeometry(80, 80, cells, cells).rotateX(-Math.PI / 2);
  const position = geometry.attributes.position!;
  for (let i = 0; i < position.count; i++) position.setY(i, 6 * Math.sin(0.31 * position.getX(i)) * Math.cos(0.23 * position.getZ(i)) + ((i * 7) % 5));
  geometry.setAttribute("color", new BufferAttribute(Float32Array.from({ length: position.count * 3 }, (_, k) => (k % 11) / 10), 3));
  geometry.computeVertexNormals();
  return geometry;
}

function build(viewer: FloorViewer = { camera: null, elsewhere: 2 }) {
  const grid = ruggedGrid();
  const group = buildFloorTiles(grid, cells, new MeshBasicMaterial(), "floor", viewer, levels, 4);
  group.updateMatrixWorld(true);
  const tiles = group.children as FloorTile[];
  return { grid, group, tiles };
}

/** World positions of a level's vertices. */
function worldVertices(mesh: Mesh): Vector3[] {
  const p = mesh.geometry.attributes.position!;
  return Array.from({ length: p.count }, (_, i) => new Vector3().fromBufferAttribute(p, i).applyMatrix4(mesh.matrixWorld));
}

const key = (x: number, z: number) => `${x.toFixed(3)},${z.toFixed(3)}`;

describe("valley floor tiles", () => {
  it("keeps the grid's own vertices at every level and faces every top triangle up", () => {
    const { grid, tiles } = build();
    const byPlace = new Map<string, number>();
    const gp = grid.attributes.position!;
    for (let i = 0; i < gp.count; i++) byPlace.set(key(gp.getX(i), gp.getZ(i)), i);
    expect(tiles).toHaveLength(4);
    for (const tile of tiles)
      tile.levels.forEach(({ object }, level) => {
        const mesh = object as Mesh;
        const world = worldVertices(mesh);
        const index = mesh.geometry.index!.array;
        const lattice = (4 / levels[level]!.step + 1) ** 2;
        // Top vertices: a grid vertex each, with all its attributes.
        for (let v = 0; v < lattice; v++) {
          const source = byPlace.get(key(world[v]!.x, world[v]!.z));
          expect(source).toBeDefined();
          expect(world[v]!.y).toBeCloseTo(gp.getY(source!), 5);
          for (const name of ["normal", "uv", "color"]) {
            const a = mesh.geometry.getAttribute(name);
            const b = grid.getAttribute(name);
            for (let s = 0; s < b.itemSize; s++) expect(a.array[v * a.itemSize + s]).toBeCloseTo(b.array[source! * b.itemSize + s]!, 6);
          }
        }
        // Top triangles up, skirt triangles out of the tile.
        const centre = tile.position;
        for (let t = 0; t < index.length; t += 3) {
          const [a, b, c] = [world[index[t]!]!, world[index[t + 1]!]!, world[index[t + 2]!]!];
          const normal = b.clone().sub(a).cross(c.clone().sub(a));
          const skirt = index[t]! >= lattice || index[t + 1]! >= lattice || index[t + 2]! >= lattice;
          if (!skirt) expect(normal.y).toBeGreaterThan(0);
          else {
            const out = a.clone().add(b).add(c).divideScalar(3).sub(centre).setY(0);
            expect(normal.dot(out)).toBeGreaterThan(0);
          }
        }
      });
  });

  it("closes every seam between tiles at any two levels with a skirt", () => {
    const { tiles } = build();
    // A level's edge along the seam x = 0 (or z = 0): its surface line and the skirt's foot.
    const edge = (mesh: Mesh, axis: "x" | "z") => {
      const along = axis === "x" ? "z" : "x";
      const top = new Map<number, number>();
      const foot = new Map<number, number>();
      for (const v of worldVertices(mesh))
        if (Math.abs(v[axis]) < 1e-6) {
          top.set(v[along], Math.max(top.get(v[along]) ?? -Infinity, v.y));
          foot.set(v[along], Math.min(foot.get(v[along]) ?? Infinity, v.y));
        }
      const at = (m: Map<number, number>, t: number) => {
        const keys = [...m.keys()].sort((a, b) => a - b);
        const j = Math.max(0, keys.findIndex((k, i) => t >= k && t <= keys[i + 1]!));
        const [k0, k1] = [keys[j]!, keys[j + 1]!];
        return m.get(k0)! + ((m.get(k1)! - m.get(k0)!) * (t - k0)) / (k1 - k0);
      };
      return { top: (t: number) => at(top, t), foot: (t: number) => at(foot, t) };
    };
    // Tiles 0|1 and 2|3 meet at x = 0, tiles 0/2 and 1/3 at z = 0.
    const seams: [number, number, "x" | "z", number][] = [
      [0, 1, "x", -1],
      [2, 3, "x", 1],
      [0, 2, "z", -1],
      [1, 3, "z", 1],
    ];
    let widest = 0;
    for (const [ia, ib, axis, side] of seams)
      for (const la of tiles[ia]!.levels)
        for (const lb of tiles[ib]!.levels) {
          const a = edge(la.object as Mesh, axis);
          const b = edge(lb.object as Mesh, axis);
          for (let t = side * 39.5; Math.abs(t) > 0.25; t -= side * 0.5) {
            const [high, low] = a.top(t) >= b.top(t) ? [a, b] : [b, a];
            widest = Math.max(widest, high.top(t) - low.top(t));
            expect(high.foot(t)).toBeLessThanOrEqual(low.top(t));
          }
        }
    // The fixture's levels do part at the seams.
    expect(widest).toBeGreaterThan(1);
  });

  it("chooses a level by distance, the other cameras as if farther", () => {
    const player = new PerspectiveCamera();
    const mirror = new PerspectiveCamera();
    const { tiles } = build({ camera: player, elsewhere: 2 });
    const tile = tiles[0]!;
    const shown = () => tile.levels.map((l) => l.object.visible);
    const cases: [PerspectiveCamera, number, boolean[]][] = [
      [player, 50, [true, false, false]],
      [player, 150, [false, true, false]],
      [player, 250, [false, false, true]],
      [mirror, 40, [true, false, false]],
      [mirror, 60, [false, true, false]],
      [mirror, 110, [false, false, true]],
    ];
    for (const [camera, distance, visible] of cases) {
      camera.position.copy(tile.position).add(new Vector3(0, distance, 0));
      camera.updateMatrixWorld();
      tile.update(camera);
      expect(shown()).toEqual(visible);
      expect(tile.getCurrentLevel()).toBe(visible.indexOf(true));
    }
  });

  it("refuses tiles that do not fall on whole cells of every level", () => {
    expect(() => buildFloorTiles(ruggedGrid(), cells, new MeshBasicMaterial(), "floor", { camera: null, elsewhere: 1 }, levels, 3)).toThrow();
    expect(() => buildFloorTiles(ruggedGrid(), cells, new MeshBasicMaterial(), "floor", { camera: null, elsewhere: 1 }, [{ step: 8, distance: 0 }], 4)).toThrow();
  });
});

describe("mountain ring sectors", () => {
  it("hands every triangle, with its vertices' values, to exactly one sector, each sector bounded around its own part", () => {
    const ring = new RingGeometry(559, 1380, 64, 6).rotateX(-Math.PI / 2);
    ring.computeVertexNormals();
    const triangle = (g: BufferGeometry, t: number) =>
      [0, 1, 2]
        .map((k) => {
          const v = g.index!.array[t + k]!;
          return Object.values(g.attributes)
            .map((a) => Array.from({ length: a.itemSize }, (_, s) => a.array[v * a.itemSize + s]!.toFixed(4)).join(","))
            .join("|");
        })
        .join(" ");
    const whole = new Map<string, number>();
    for (let t = 0; t < ring.index!.count; t += 3) whole.set(triangle(ring, t), (whole.get(triangle(ring, t)) ?? 0) + 1);
    const sectors = ringSectors(ring, 8);
    const parts = new Map<string, number>();
    for (const sector of sectors) {
      expect(sector.index!.count).toBeGreaterThan(0);
      // A sector is an eighth of the ring: its bounds far smaller than the whole ring's.
      expect(sector.boundingSphere!.radius).toBeLessThan(700);
      for (let t = 0; t < sector.index!.count; t += 3) parts.set(triangle(sector, t), (parts.get(triangle(sector, t)) ?? 0) + 1);
    }
    expect(parts).toEqual(whole);
  });
});
