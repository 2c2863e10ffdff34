// The valley's grid cut into square tiles, so that a view draws only the
// tiles in front of it: the ride's camera, the lake's mirror camera and the
// sun's shadow camera each see a part of the valley, and on a CPU rasteriser
// every vertex outside the view still costs its vertex shader.
import { Box3, BufferAttribute, BufferGeometry, Sphere, Vector3 } from "three";

/**
 * A row-major grid mesh (`rows` × `columns` vertices, six indices a cell, the
 * cells in row-major order, as three's plane geometry makes them) cut into
 * tiles of `tileCells` × `tileCells` cells. The tiles share the grid's vertex
 * attributes and one index, reordered tile by tile (each draws its range), so
 * they meet exactly and draw every triangle of the grid once, as it was; each
 * has its own bounds, grown by `margin`.
 */
export function gridTiles(geometry: BufferGeometry, rows: number, columns: number, tileCells: number, margin = 1): BufferGeometry[] {
  const source = geometry.index;
  const position = geometry.getAttribute("position");
  const cellsAcross = columns - 1;
  const cellsDown = rows - 1;
  if (!source || source.count !== cellsAcross * cellsDown * 6 || position.count !== rows * columns) throw new Error("gridTiles: not a grid of the given size");
  const from = source.array;
  const order = new (from.constructor as { new (length: number): typeof from })(from.length);
  const ranges: { start: number; count: number; box: Box3 }[] = [];
  const point = new Vector3();
  let at = 0;
  for (let r0 = 0; r0 < cellsDown; r0 += tileCells) {
    for (let c0 = 0; c0 < cellsAcross; c0 += tileCells) {
      const r1 = Math.min(cellsDown, r0 + tileCells);
      const c1 = Math.min(cellsAcross, c0 + tileCells);
      const start = at;
      for (let r = r0; r < r1; r++) {
        const row = (r * cellsAcross + c0) * 6;
        order.set(from.subarray(row, row + (c1 - c0) * 6), at);
        at += (c1 - c0) * 6;
      }
      const box = new Box3();
      for (let r = r0; r <= r1; r++) for (let c = c0; c <= c1; c++) box.expandByPoint(point.fromBufferAttribute(position, r * columns + c));
      ranges.push({ start, count: at - start, box: box.expandByScalar(margin) });
    }
  }
  const index = new BufferAttribute(order, 1);
  return ranges.map(({ start, count, box }) => {
    const tile = new BufferGeometry();
    for (const [name, attribute] of Object.entries(geometry.attributes)) tile.setAttribute(name, attribute);
    tile.setIndex(index);
    tile.setDrawRange(start, count);
    tile.boundingBox = box;
    tile.boundingSphere = box.getBoundingSphere(new Sphere());
    return tile;
  });
}
