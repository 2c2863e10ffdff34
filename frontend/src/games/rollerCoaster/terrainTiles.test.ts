import { BufferAttribute, BufferGeometry, PlaneGeometry, Vector3 } from "three";
import { describe, expect, it } from "vitest";
import { gridTiles } from "./terrainTiles";

/** The triangles of a geometry's drawn index range, each as its sorted vertex indices. */
function triangles(geometry: BufferGeometry): string[] {
  const index = geometry.index!.array;
  const { start, count } = geometry.drawRange;
  const end = Math.min(index.length, start + count);
  const found: string[] = [];
  for (let k = start; k < end; k += 3) found.push([index[k]!, index[k + 1]!, index[k + 2]!].join(","));
  return found;
}

describe("gridTiles", () => {
  it.each([
    ["tiles that divide the grid", 12, 4],
    ["a last row and column of narrower tiles", 10, 4],
    ["one tile for the whole grid", 6, 8],
  ])("%s: every triangle once, in its winding, over shared buffers, each tile bounded around its own cells", (_name, cells, tileCells) => {
    const grid = new PlaneGeometry(120, 120, cells, cells).rotateX(-Math.PI / 2);
    const position = grid.getAttribute("position") as BufferAttribute;
    for (let i = 0; i < position.count; i++) position.setY(i, Math.sin(0.1 * position.getX(i)) * 5 + 0.02 * position.getZ(i) ** 2);
    const before = triangles(grid);
    const tiles = gridTiles(grid, cells + 1, cells + 1, tileCells, 0);
    expect(tiles).toHaveLength(Math.ceil(cells / tileCells) ** 2);
    const after: string[] = [];
    let next = 0;
    const p = new Vector3();
    for (const tile of tiles) {
      expect(tile.getAttribute("position")).toBe(position);
      expect(tile.index).toBe(tiles[0]!.index);
      expect(tile.drawRange.start).toBe(next);
      next += tile.drawRange.count;
      const own = triangles(tile);
      after.push(...own);
      for (const triangle of own) for (const v of triangle.split(",")) expect(tile.boundingBox!.containsPoint(p.fromBufferAttribute(position, Number(v)))).toBe(true);
    }
    expect(next).toBe(grid.index!.count);
    expect(after.sort()).toEqual(before.sort());
    // A corner tile is bounded at its corner, not over the whole grid.
    if (tiles.length > 1) expect(tiles[0]!.boundingBox!.max.x).toBeLessThan(tiles.at(-1)!.boundingBox!.min.x + 1e-9);
  });

  it("refuses a geometry that is not a grid of the given size", () => {
    expect(() => gridTiles(new PlaneGeometry(1, 1, 4, 4), 4, 4, 2)).toThrow(/not a grid/);
  });
});
