// The light mode's valley floor: the floor's grid cut into square tiles,
// each with levels of detail that take every step-th line and column of the
// grid's own vertices (the same heights, normals, colours and uv), the
// coarser from farther away. A CPU rasteriser sets up and bins every
// triangle in view however few pixels it covers: far off, a 3.5 m cell is a
// pixel or two. Tiles drawn at different levels meet along edges whose
// heights differ, so each level hangs a skirt from its edges, deep enough to
// close the widest such gap (the valley world's ground blocks).
import { BufferAttribute, BufferGeometry, Group, LOD, Vector3, type Camera, type Material } from "three";
import { levelBlock, nameLevels, releaseUploadedArray } from "../world/surfaces";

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
 * `FloorTile` with a skirted mesh per level (the valley world's
 * `levelBlock`; names `name`-r-c-level-i), standing at the tile's middle
 * vertex. Needs `tileCells` to divide `cells` and every step to divide
 * `tileCells`. The meshes receive shadows; their page copies of the
 * vertices go once uploaded.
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
  // The block's lines are the grid's columns and its columns the grid's
  // rows: its up-facing winding is then the grid's.
  const vertex = (c: number, r: number) => r * n + c;
  const group = new Group();
  group.name = name;
  for (let r0 = 0; r0 < cells; r0 += tileCells)
    for (let c0 = 0; c0 < cells; c0 += tileCells) {
      const tile = new FloorTile(viewer);
      tile.name = `${name}-${r0 / tileCells}-${c0 / tileCells}`;
      levelBlock(geometry, vertex, c0, r0, tileCells, tileCells, levels, material, tile);
      nameLevels(tile);
      group.add(tile);
    }
  return group;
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
    for (const attribute of [...Object.values(out.attributes), out.index!]) (attribute as BufferAttribute).onUpload(releaseUploadedArray);
    return out;
  });
}
