// The scanned caves and arches of the flight world (alpine, desert, coastal):
// a rock massif around a passage, shaped for the terrain it stands on, and
// its collision cells.
//
// Frame (the placement's): x lateral (to the route's right), y up from the
// formation's base, z along the route with forward = −z. The cave's base is
// the cave frame's floor at its centre, the arch's the ground at its
// landmark. The passage is a cross-section of straight walls up to a spring
// line and an elliptic vault above, 6 m wider and higher on every side than
// the free region the collision world keeps clear (plus up to 4.4 m of
// outward relief), so the scan never narrows the way the flight line takes.
// The massif's outer hull wraps it 22 to 40 m thick; both reach below the
// real ground at their feet, so nothing floats on a slope.
//
// Meshes: "<key>-cut" (the passage's walls and vault, first material
// "scan-cut": the cut faces the scenery gives its interior material) and
// "<key>-rock" (hull and portal faces, material "scan-rock").
//
// Collision cells: the rock near its surfaces (6 m behind the passage
// walls, 5 m under the hull, 5 m behind the portal faces) above the ground,
// as 4 m lattice cells (half-width 2.06 m, height 4.12 m) with runs of up
// to five cells along z merged into one box.
import { installValleyFlightElevation } from "../../../src/games/world/elevation";
import { naturalCaveFrame, terrainLandmarks } from "../../../src/games/world/flightLine";
import { terrainHeightAt } from "../../../src/games/world/terrain";
import type { GridTerrainId } from "../../../src/games/world/terrains";
import { addMesh, createDocument, encodeGlb } from "../gltf";
import { encodeElevationGrid, generateElevationGrid } from "../valley/elevationGrids";
import { reliefFbm, surfaceArrays, type GridSurface } from "./surface";

export type PassageKind = "cave" | "arch";
export const passageTerrains: readonly GridTerrainId[] = ["alpine", "desert", "coastal"];
export const passageKinds: readonly PassageKind[] = ["cave", "arch"];
export const passageModelPath = (terrain: GridTerrainId, kind: PassageKind): string => `/valley-flight/scanned-caves/${terrain}-${kind}.glb`;
export const passageCellsPath = (terrain: GridTerrainId, kind: PassageKind): string => `/valley-flight/scanned-caves/${terrain}-${kind}-collision.json`;
export const scanCutMaterialName = "scan-cut";
export const scanRockMaterialName = "scan-rock";

/** Extra width and height of the scanned passage over the collision world's free region, in metres. */
export const passageMargin = 6;
export const cellLattice = 4;
export const cellHalfWidth = 2.06;
export const cellHeight = 4.12;
export const maxCellRun = 5;

/** Where a formation stands and the free region its passage must keep. */
export interface PassageSite {
  terrain: GridTerrainId;
  kind: PassageKind;
  /** World position of the frame's origin (x, z) and base height. */
  x: number;
  y: number;
  z: number;
  heading: number;
  length: number;
  /** Free region: half-width, the spring line's height and the crown's height above the base. */
  freeHalfWidth: number;
  freeSpring: number;
  freeTop: number;
}

/** The site of a terrain's cave or arch, from the loaded elevation data. */
export function passageSite(terrain: GridTerrainId, kind: PassageKind): PassageSite {
  if (kind === "cave") {
    const f = naturalCaveFrame(terrain);
    return {
      terrain,
      kind,
      x: f.center.x,
      y: f.floorY,
      z: f.center.z,
      heading: f.heading,
      length: f.length,
      freeHalfWidth: f.halfWidth - 4,
      freeSpring: f.sideHeight,
      freeTop: f.innerHeight - 4,
    };
  }
  const arch = terrainLandmarks(terrain).find((l) => l.kind === "naturalArch");
  if (!arch) throw new Error(`no arch on ${terrain}`);
  const w = arch.openingWidth ?? 32;
  const H = arch.openingHeight ?? 80;
  return { terrain, kind, x: arch.x, y: arch.y, z: arch.z, heading: arch.heading, length: arch.length, freeHalfWidth: w - 4, freeSpring: 0.46 * H, freeTop: H - 4 };
}

/** A local point (x, z) of the site's frame in the world. */
export function siteToWorld(site: PassageSite, x: number, z: number): { x: number; z: number } {
  const c = Math.cos(site.heading);
  const s = Math.sin(site.heading);
  return { x: site.x + c * x - s * z, z: site.z + s * x + c * z };
}

interface Profile {
  /** Half-width at the spring line and the vault's height above it, before the offset. */
  halfWidth: number;
  spring: number;
  vault: number;
  /** Outward offset (metres) at a side, a profile coordinate (height below the spring, or vault angle) and z. */
  offset(side: number, y: number | null, phi: number, z: number): number;
}

function profiles(site: PassageSite): { inner: Profile; outer: Profile } {
  const seed = passageTerrains.indexOf(site.terrain) * 10 + (site.kind === "cave" ? 1 : 2);
  const halfWidth = site.freeHalfWidth + passageMargin;
  const spring = site.freeSpring;
  const vault = site.freeTop + passageMargin - spring;
  // Relief as a function of where on the profile (wall height or vault angle) and how far along.
  const coord = (side: number, y: number | null, phi: number) => (y !== null ? (y - spring) / 60 : (phi * (halfWidth + vault)) / 120) * side;
  const inner: Profile = {
    halfWidth,
    spring,
    vault,
    offset: (side, y, phi, z) => 2.2 * (1 + reliefFbm(coord(side, y, phi) * 2.3 + side, z / 26, 0.4 * side, seed)),
  };
  // The hull: thicker at the crown, flaring towards the foot like a talus, in broad lumps and finer relief.
  const flare = site.kind === "arch" ? 34 : 26;
  const outer: Profile = {
    halfWidth,
    spring,
    vault,
    offset: (side, y, phi, z) => {
      const crown = y === null ? Math.sin(phi) : 0;
      const foot = y === null ? 0 : Math.min(1, Math.max(0, (spring - y) / spring)) ** 2;
      const c = coord(side, y, phi);
      const lumps = reliefFbm(c * 0.8 - side, z / 70, 1.3 + side, seed + 5, 2);
      const fine = reliefFbm(c * 2.4 + side, z / 22, 2.1 - side, seed + 9, 3);
      return 24 + 10 * crown + flare * foot + 12 * lumps + 4 * fine;
    },
  };
  return { inner, outer };
}

const wallPoints = (site: PassageSite) => Math.max(6, Math.ceil(site.freeSpring / 6));
const vaultPoints = 36;

/** One ring of a profile at z: left foot up the left wall, over the vault, down to the right foot. */
function ring(site: PassageSite, p: Profile, z: number, foot: number, footDepth: number): number[][] {
  const nW = wallPoints(site);
  const points: number[][] = [];
  const groundLocal = (x: number) => {
    const w = siteToWorld(site, x, z);
    return terrainHeightAt(w.x, w.z, site.terrain) - site.y;
  };
  const wall = (side: number, i: number) => {
    const top = p.spring;
    const x0 = side * (p.halfWidth + p.offset(side, top, 0, z));
    const bottom = Math.min(foot, groundLocal(x0) - footDepth);
    const y = bottom + ((top - bottom) * i) / nW;
    return [side * (p.halfWidth + p.offset(side, y, 0, z)), y, z];
  };
  for (let i = 0; i < nW; i++) points.push(wall(-1, i));
  for (let j = 0; j <= vaultPoints; j++) {
    const phi = Math.PI - (j / vaultPoints) * Math.PI;
    const side = phi > Math.PI / 2 ? -1 : 1;
    const a = side < 0 ? Math.PI - phi : phi;
    const o = p.offset(side, null, a, z);
    points.push([Math.cos(phi) * (p.halfWidth + o), p.spring + Math.sin(phi) * (p.vault + o), z]);
  }
  for (let i = nW - 1; i >= 0; i--) points.push(wall(1, i));
  return points;
}

function surface(rings: number[][][], uv: (ring: number, point: number, p: number[]) => [number, number]): GridSurface {
  const positions: number[] = [];
  const uvs: number[] = [];
  rings.forEach((r, k) =>
    r.forEach((p, j) => {
      positions.push(p[0]!, p[1]!, p[2]!);
      uvs.push(...uv(k, j, p));
    }),
  );
  return { rows: rings.length, cols: rings[0]!.length, positions, uvs };
}

/** Arc length along a ring up to each point (texture u). */
function arcLengths(r: number[][]): number[] {
  const out = [0];
  for (let j = 1; j < r.length; j++) out.push(out[j - 1]! + Math.hypot(r[j]![0]! - r[j - 1]![0]!, r[j]![1]! - r[j - 1]![1]!));
  return out;
}

export interface PassageMesh {
  cut: (GridSurface & { flip?: boolean })[];
  rock: (GridSurface & { flip?: boolean })[];
}

/** The passage's cut surface and the massif's hull and portal faces. */
export function passageSurfaces(site: PassageSite): PassageMesh {
  const { inner, outer } = profiles(site);
  const L = site.length;
  const n = Math.max(8, Math.round(L / 4));
  const zs = Array.from({ length: n + 1 }, (_, k) => -L / 2 + (L * k) / n);
  const innerRings = zs.map((z) => ring(site, inner, z, -3, 4));
  const outerRings = zs.map((z) => ring(site, outer, z, -6, 6));
  const texel = 24;
  const arcs = (rings: number[][][]) => rings.map(arcLengths);
  const innerArc = arcs(innerRings);
  const outerArc = arcs(outerRings);
  const cut = surface(innerRings, (k, j, p) => [innerArc[k]![j]! / texel, p[2]! / texel]);
  const hull = surface(outerRings, (k, j, p) => [outerArc[k]![j]! / texel, p[2]! / texel]);
  // Portal faces: from the passage's end ring out to the hull's, bulging a little outwards.
  const rows = 5;
  const portal = (end: 0 | 1): GridSurface & { flip?: boolean } => {
    const a = innerRings[end === 0 ? 0 : n]!;
    const b = outerRings[end === 0 ? 0 : n]!;
    const sign = end === 0 ? -1 : 1;
    const rings = Array.from({ length: rows }, (_, k) => {
      const t = k / (rows - 1);
      return a.map((pa, j) => {
        const pb = b[j]!;
        const bulge = Math.sin(Math.PI * t) * (3 + 2 * reliefFbm(j / 9, t * 2, sign, 7));
        return [pa[0]! + (pb[0]! - pa[0]!) * t, pa[1]! + (pb[1]! - pa[1]!) * t, sign * (L / 2 + bulge)];
      });
    });
    return { ...surface(rings, (k, j, p) => [(innerArc[0]![j]! + k * 8) / texel, p[1]! / texel]), flip: end === 1 };
  };
  return { cut: [{ ...cut, flip: true }], rock: [hull, portal(0), portal(1)] };
}

/** Whether a local point lies inside a profile (offset grown by `grow` metres). */
function insideProfile(p: Profile, x: number, y: number, z: number, grow: number): boolean {
  const side = x < 0 ? -1 : 1;
  const ax = Math.abs(x);
  if (y <= p.spring) return ax < p.halfWidth + p.offset(side, Math.max(y, p.spring - 400), 0, z) + grow;
  // The vault angle of the point, refined once with the offset it finds.
  let o = p.offset(side, null, Math.PI / 4, z);
  let a = 0;
  for (let i = 0; i < 2; i++) {
    a = Math.atan2((y - p.spring) / (p.vault + o + grow), ax / (p.halfWidth + o + grow));
    o = p.offset(side, null, a, z);
  }
  const u = ax / (p.halfWidth + o + grow);
  const v = (y - p.spring) / (p.vault + o + grow);
  return u * u + v * v < 1;
}

/** The collision cells [x, yBottom, z, halfWidth, height, halfLength] of a site. */
export function passageCells(site: PassageSite): number[][] {
  const { inner, outer } = profiles(site);
  const L = site.length;
  const g = cellLattice;
  const reach = outer.halfWidth + 50;
  const top = outer.spring + outer.vault + 50;
  const cells: number[][] = [];
  const nz = Math.floor(L / g);
  const z0 = -(nz * g) / 2;
  for (let x = -Math.ceil(reach / g) * g + g / 2; x < reach; x += g) {
    // Ground along this column's line, sampled once per lattice step.
    const ground = Array.from({ length: nz }, (_, k) => {
      const w = siteToWorld(site, x, z0 + (k + 0.5) * g);
      return terrainHeightAt(w.x, w.z, site.terrain) - site.y;
    });
    for (let yb = Math.floor(Math.min(...ground) / g) * g; yb < top; yb += g) {
      const y = yb + g / 2;
      let run: number[] = [];
      const flush = () => {
        for (let i = 0; i < run.length; i += maxCellRun) {
          const part = run.slice(i, i + maxCellRun);
          const zc = z0 + ((part[0]! + part[part.length - 1]! + 1) / 2) * g;
          cells.push([x, yb, zc, cellHalfWidth, cellHeight, part.length * (g / 2) + 0.06].map((v) => Math.round(v * 1000) / 1000));
        }
        run = [];
      };
      for (let k = 0; k < nz; k++) {
        const z = z0 + (k + 0.5) * g;
        const solid =
          yb + cellHeight > ground[k]! &&
          insideProfile(outer, x, y, z, 0) &&
          !insideProfile(inner, x, y, z, 1) &&
          (insideProfile(inner, x, y, z, 6) || !insideProfile(outer, x, y, z, -5) || Math.abs(z) > L / 2 - 5);
        if (solid && (run.length === 0 || run[run.length - 1] === k - 1)) run.push(k);
        else {
          flush();
          if (solid) run.push(k);
        }
      }
      flush();
    }
  }
  return cells;
}

const rockColours: Record<GridTerrainId, [number, number, number, number]> = {
  alpine: [0.6, 0.61, 0.58, 1],
  desert: [0.74, 0.6, 0.45, 1],
  coastal: [0.62, 0.66, 0.63, 1],
};

/** The formation's GLB. */
export async function buildPassageModel(site: PassageSite): Promise<Uint8Array> {
  const doc = createDocument();
  const key = `${site.terrain}-${site.kind}`;
  doc.getRoot().setDefaultScene(doc.createScene(key));
  const { cut, rock } = passageSurfaces(site);
  const colour = rockColours[site.terrain];
  const cutMaterial = doc.createMaterial(scanCutMaterialName).setBaseColorFactor(colour.map((c, i) => (i < 3 ? c * 0.9 : c)) as [number, number, number, number]).setRoughnessFactor(1).setMetallicFactor(0).setDoubleSided(true);
  const rockMaterial = doc.createMaterial(scanRockMaterialName).setBaseColorFactor(colour).setRoughnessFactor(0.98).setMetallicFactor(0).setDoubleSided(true);
  addMesh(doc, `${key}-cut`, surfaceArrays(cut), cutMaterial);
  addMesh(doc, `${key}-rock`, surfaceArrays(rock), rockMaterial);
  return encodeGlb(doc);
}

/** Installs the generated grid of one terrain (the others flat) as the world's elevation data. */
export function useGeneratedTerrain(terrain: GridTerrainId): void {
  const grid = generateElevationGrid(terrain);
  const flat = encodeElevationGrid(new Int16Array(grid.length));
  const mine = encodeElevationGrid(grid);
  installValleyFlightElevation({ alpine: flat, desert: flat, coastal: flat, [terrain]: mine });
}

/** Both formations of a terrain: model and cell files by output path. */
export async function buildTerrainPassages(terrain: GridTerrainId): Promise<Record<string, Uint8Array>> {
  useGeneratedTerrain(terrain);
  const out: Record<string, Uint8Array> = {};
  for (const kind of passageKinds) {
    const site = passageSite(terrain, kind);
    out[passageModelPath(terrain, kind)] = await buildPassageModel(site);
    out[passageCellsPath(terrain, kind)] = new TextEncoder().encode(JSON.stringify(passageCells(site)));
  }
  return out;
}
