// The light mode's valley floor: the floor's grid cut into square tiles,
// each with levels of detail that take every step-th line and column of the
// grid's own vertices (the same heights, normals, colours and uv), the
// coarser from farther away. A CPU rasteriser sets up and bins every
// triangle in view however few pixels it covers: far off, a 3.5 m cell is a
// pixel or two. Tiles drawn at different levels meet along edges whose
// heights differ, so each level hangs a skirt from its inner edges, deep
// enough to close the widest such gap.
import { BufferAttribute, BufferGeometry, Group, LOD, Mesh, Vector3, type Camera, type Material } from "three";

/** A level of a tile: the grid's every `step`-th line, chosen from `distance` metres on (tile middle to camera). */
export interface FloorLevel {
  step: number;
  distance: number;
}

/**
 * The levels of the light mode: the floor's own 3.5 m cells up to 230 m,
 * every second line up to 460 m, every fourth beyond; each a cell of about
 * 10 pixels or more when the level is taken, at 1280 × 800.
 */
export const lightFloorLevels: readonly FloorLevel[] = [
  { step: 1, distance: 0 },
  { step: 2, distance: 230 },
  { step: 4, distance: 460 },
];

/** Cells a side of a tile. */
export const floorTileCells = 40;

/** Extra depth (m) of a skirt below the widest gap along its edge. */
const skirtMargin = 0.5;

/**
 * Which camera is the player's: any other (the lake's mirror, drawn into a
 * small target) chooses its level as if `elsewhere` times as far away.
 */
export interface FloorViewer {
  camera: Camera | null;
  elsewhere: number;
}

const eye = new Vector3();
const middle = new Vector3();

/** A tile's levels, chosen by distance from its middle vertex (`viewer` decides the scale). */
export class FloorTile extends LOD {
  constructor(private readonly viewer: FloorViewer) {
    super();
  }

  override update(camera: Camera): void {
    const levels = this.levels;
    if (levels.length === 0) return;
    eye.setFromMatrixPosition(camera.matrixWorld);
    middle.setFromMatrixPosition(this.matrixWorld);
    const distance = eye.distanceTo(middle) * (camera === this.viewer.camera ? 1 : this.viewer.elsewhere);
    let chosen = 0;
    for (let i = 1; i < levels.length; i++) if (distance >= levels[i]!.distance) chosen = i;
    for (let i = 0; i < levels.length; i++) levels[i]!.object.visible = i === chosen;
    (this as unknown as { _currentLevel: number })._currentLevel = chosen;
  }
}

/**
 * Cuts `geometry`, a grid of `cells` × `cells` cells laid out as
 * PlaneGeometry lays them (vertex r·(cells+1)+c, up-facing triangles
 * (r,c),(r+1,c),(r,c+1)), into tiles of `tileCells` cells, each a
 * `FloorTile` with a mesh per level (names `name`-r-c-level-i), standing at
 * the tile's middle vertex. Needs `tileCells` to divide `cells` and every
 * step to divide `tileCells`. The meshes receive shadows; their page copies
 * of the vertices go once uploaded.
 */
export function buildFloorTiles(
  geometry: BufferGeometry,
  cells: number,
  material: Material,
  name: string,
  viewer: FloorViewer,
  levels: readonly FloorLevel[] = lightFloorLevels,
  tileCells = floorTileCells,
): Group {
  if (cells % tileCells !== 0 || levels.length === 0 || levels.some((l) => tileCells % l.step !== 0)) throw new Error(`floor tiles of ${tileCells} cells do not fit a grid of ${cells} with steps ${levels.map((l) => l.step)}`);
  const n = cells + 1;
  const p = geometry.getAttribute("position").array as ArrayLike<number>;
  const sources = Object.entries(geometry.attributes) as [string, BufferAttribute][];
  const height = (r: number, c: number) => p[(r * n + c) * 3 + 1]!;
  // Along every tile edge, how far the levels' lines part from the grid's
  // own: two tiles meeting there may both part, in opposite senses.
  let spread = 0;
  const along = (at: (i: number) => [number, number]) => {
    for (let i = 0; i <= tileCells; i++) {
      const fine = height(...at(i));
      for (const { step } of levels) {
        const a = Math.floor(i / step) * step;
        const b = Math.min(tileCells, a + step);
        const t = b === a ? 0 : (i - a) / (b - a);
        spread = Math.max(spread, Math.abs(height(...at(a)) + (height(...at(b)) - height(...at(a))) * t - fine));
      }
    }
  };
  for (let r0 = 0; r0 <= cells; r0 += tileCells)
    for (let c0 = 0; c0 < cells; c0 += tileCells) {
      along((i) => [r0, c0 + i]);
      along((i) => [c0 + i, r0]);
    }
  const depth = 2 * spread + skirtMargin;
  const group = new Group();
  group.name = name;
  for (let r0 = 0; r0 < cells; r0 += tileCells)
    for (let c0 = 0; c0 < cells; c0 += tileCells) {
      const vertex = (r: number, c: number) => (r0 + r) * n + c0 + c;
      const m = vertex(tileCells / 2, tileCells / 2);
      const centre = new Vector3(p[m * 3]!, p[m * 3 + 1]!, p[m * 3 + 2]!);
      const tile = new FloorTile(viewer);
      tile.name = `${name}-${r0 / tileCells}-${c0 / tileCells}`;
      tile.position.copy(centre);
      // The grid's outer border meets no other tile: no skirt there.
      const open = { top: r0 > 0, bottom: r0 + tileCells < cells, left: c0 > 0, right: c0 + tileCells < cells };
      levels.forEach(({ step, distance }, i) => {
        const mesh = new Mesh(levelGeometry(sources, vertex, tileCells / step, step, depth, centre, open), material);
        mesh.name = `${tile.name}-level-${i}`;
        mesh.receiveShadow = true;
        tile.addLevel(mesh, distance);
      });
      group.add(tile);
    }
  return group;
}

/** One level of a tile: the lattice of every `step`-th vertex (`k` cells a side), then skirt vertices `depth` below the open edges; positions relative to `centre`. */
function levelGeometry(
  sources: readonly [string, BufferAttribute][],
  vertex: (r: number, c: number) => number,
  k: number,
  step: number,
  depth: number,
  centre: Vector3,
  open: { top: boolean; bottom: boolean; left: boolean; right: boolean },
): BufferGeometry {
  const columns = k + 1;
  const source: number[] = [];
  for (let r = 0; r <= k; r++) for (let c = 0; c <= k; c++) source.push(vertex(r * step, c * step));
  const local = (r: number, c: number) => r * columns + c;
  const line = (at: (i: number) => number) => Array.from({ length: k + 1 }, (_, i) => at(i));
  const edges: number[][] = [];
  if (open.top) edges.push(line((i) => local(0, i)));
  if (open.bottom) edges.push(line((i) => local(k, i)));
  if (open.left) edges.push(line((i) => local(i, 0)));
  if (open.right) edges.push(line((i) => local(i, k)));
  const top = source.length;
  const skirts = edges.map((edge) => edge.map((v) => (source.push(source[v]!), source.length - 1)));
  const out = new BufferGeometry();
  let positions: Float32Array | null = null;
  for (const [attribute, src] of sources) {
    const size = src.itemSize;
    const values = new Float32Array(source.length * size);
    for (let i = 0; i < source.length; i++) for (let s = 0; s < size; s++) values[i * size + s] = src.array[source[i]! * size + s]!;
    if (attribute === "position") {
      for (let i = 0; i < source.length; i++) {
        values[i * 3] = values[i * 3]! - centre.x;
        values[i * 3 + 1] = values[i * 3 + 1]! - centre.y - (i >= top ? depth : 0);
        values[i * 3 + 2] = values[i * 3 + 2]! - centre.z;
      }
      positions = values;
    }
    out.setAttribute(attribute, new BufferAttribute(values, size, src.normalized));
  }
  const indices = new Uint32Array((k * k + edges.length * k) * 6);
  let w = 0;
  for (let r = 0; r < k; r++)
    for (let c = 0; c < k; c++) {
      const a = local(r, c);
      const b = local(r + 1, c);
      const d = local(r, c + 1);
      indices.set([a, b, d, b, b + 1, d], w);
      w += 6;
    }
  // Each skirt quad wound to face away from the tile's middle.
  const p = positions!;
  edges.forEach((edge, e) => {
    const skirt = skirts[e]!;
    for (let i = 0; i < k; i++) {
      const u = edge[i]!;
      const v = edge[i + 1]!;
      const dx = p[v * 3]! - p[u * 3]!;
      const dz = p[v * 3 + 2]! - p[u * 3 + 2]!;
      // The face (u, skirt u, v) faces (-dz, 0, dx).
      const outward = -dz * (p[u * 3]! + p[v * 3]!) + dx * (p[u * 3 + 2]! + p[v * 3 + 2]!) > 0;
      const su = skirt[i]!;
      const sv = skirt[i + 1]!;
      indices.set(outward ? [u, su, v, v, su, sv] : [v, sv, u, u, sv, su], w);
      w += 6;
    }
  });
  out.setIndex(new BufferAttribute(indices, 1));
  out.computeBoundingBox();
  out.computeBoundingSphere();
  for (const attribute of [...Object.values(out.attributes), out.index!]) (attribute as BufferAttribute).onUpload(releaseUploaded);
  return out;
}

/** An attribute's upload callback that drops the page's copy of its values. */
function releaseUploaded(this: BufferAttribute): void {
  (this as unknown as { array: ArrayLike<number> | null }).array = null;
}

/**
 * `geometry` (indexed) cut into `sectors` equal sectors around the y axis
 * by its triangles' middles, each sector's own compact geometry with the
 * same vertex values (seams keep both sides' vertices, so nothing parts):
 * the light mode's mountain ring, so that what lies behind the camera is
 * left out as a whole.
 */
export function ringSectors(geometry: BufferGeometry, sectors: number): BufferGeometry[] {
  const index = geometry.index!.array;
  const p = geometry.getAttribute("position");
  const chosen: number[][] = Array.from({ length: sectors }, () => []);
  for (let t = 0; t < index.length; t += 3) {
    let x = 0;
    let z = 0;
    for (let k = 0; k < 3; k++) {
      x += p.getX(index[t + k]!);
      z += p.getZ(index[t + k]!);
    }
    const turn = (Math.atan2(z, x) + Math.PI) / (2 * Math.PI);
    chosen[Math.min(sectors - 1, Math.floor(turn * sectors))]!.push(index[t]!, index[t + 1]!, index[t + 2]!);
  }
  const sources = Object.entries(geometry.attributes) as [string, BufferAttribute][];
  return chosen.map((triangles) => {
    const remap = new Map<number, number>();
    for (const v of triangles) if (!remap.has(v)) remap.set(v, remap.size);
    const out = new BufferGeometry();
    for (const [name, src] of sources) {
      const size = src.itemSize;
      const values = new Float32Array(remap.size * size);
      for (const [from, to] of remap) for (let s = 0; s < size; s++) values[to * size + s] = src.array[from * size + s]!;
      out.setAttribute(name, new BufferAttribute(values, size, src.normalized));
    }
    out.setIndex(new BufferAttribute(Uint32Array.from(triangles, (v) => remap.get(v)!), 1));
    out.computeBoundingBox();
    out.computeBoundingSphere();
    for (const attribute of [...Object.values(out.attributes), out.index!]) (attribute as BufferAttribute).onUpload(releaseUploaded);
    return out;
  });
}
