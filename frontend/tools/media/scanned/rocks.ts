// The scanned rocks: a boulder and a coastal cliff block, each in three levels
// of detail of one shape (the same bounding box at every level), with a
// colour map and a normal map under one material name at every level so that
// the loader can make the lower levels draw with level 0's textures. Each
// rock stands on a flat base whose band (the lowest fifth of its height)
// spreads over its whole footprint, which the scenery seats on the ground.
import { Field, RgbImage } from "../field";
import { addMesh, createDocument, encodeGlb, type Document } from "../gltf";
import { encodeJpeg } from "../images";
import { normalFromHeight } from "../maps";
import { fbm, ridged, smoothstep } from "../noise";
import { reliefFbm, surfaceArrays, type GridSurface } from "./surface";

export type ScannedRockId = "boulder_01" | "coastal_cliff_01";
export const scannedRockIds: readonly ScannedRockId[] = ["boulder_01", "coastal_cliff_01"];
export const scannedRockPath = (id: ScannedRockId, level: number): string => `/valley-flight/scanned/${id}-lod${level}.glb`;
export const scannedRockMaterialName = (id: ScannedRockId): string => `${id}_rock`;

/** Longitude × latitude divisions per level (level 0 the most detailed). */
export const scannedRockGrid = [
  { cols: 48, rows: 28 },
  { cols: 24, rows: 14 },
  { cols: 12, rows: 7 },
] as const;

interface RockShape {
  /** The surface point for a unit direction, before the base is cut. */
  point(d: readonly [number, number, number]): [number, number, number];
  /** Height of the flat cut under the centre (in shape units). */
  base: number;
  /** How many times the textures repeat around and up the rock. */
  wrapU: number;
  wrapV: number;
}

/** Fracture planes of the boulder: unit normals (none facing straight down) and their distance from the centre. */
const fracturePlanes: [number, number, number, number][] = Array.from({ length: 12 }, (_, i) => {
  const a = i * 2.399963 + 0.4;
  const y = -0.35 + (1.25 * ((i * 7) % 12)) / 12;
  const h = Math.sqrt(1 - y * y);
  return [Math.cos(a) * h, y, Math.sin(a) * h, 0.78 + 0.14 * (((i * 5) % 7) / 6)];
});

const shapes: Record<ScannedRockId, RockShape> = {
  // A granite boulder: an ellipsoid cut by a dozen broad fracture planes, with relief over the facets.
  boulder_01: {
    point(d) {
      const n = reliefFbm(1.6 * d[0], 1.6 * d[1], 1.6 * d[2], 11, 4);
      let r = 1;
      for (const [nx, ny, nz, offset] of fracturePlanes) {
        const facing = d[0] * nx + d[1] * ny + d[2] * nz;
        if (facing > 0.05) r = Math.min(r, offset / facing);
      }
      r *= 1 + 0.09 * n;
      // Slightly narrower towards the base, so that it reads as resting on it.
      const waist = 1 - 0.1 * smoothstep(0.1, -0.8, d[1]);
      return [d[0] * r * 1.12 * waist, d[1] * r * 0.9, d[2] * r * 0.94 * waist];
    },
    base: -0.6,
    wrapU: 3,
    wrapV: 2,
  },
  // A layered cliff block: a wide rounded box with stepped strata and an uneven crest.
  coastal_cliff_01: {
    point(d) {
      const a = 1.7;
      const b = 1;
      const c = 1.05;
      const p = 4;
      const r0 = 1 / Math.pow(Math.abs(d[0] / a) ** p + Math.abs(d[1] / b) ** p + Math.abs(d[2] / c) ** p, 1 / p);
      const y = d[1] * r0;
      const strata = 0.035 * Math.sign(Math.sin(y * 9.5)) * Math.abs(Math.sin(y * 9.5)) ** 0.3;
      const n = reliefFbm(0.9 * d[0], 2.1 * d[1], 0.9 * d[2], 23);
      const r = r0 * (1 + 0.07 * n + strata * (1 - Math.abs(d[1])));
      return [d[0] * r, d[1] * r, d[2] * r];
    },
    base: -0.78,
    wrapU: 4,
    wrapV: 2,
  },
};

/** The rock's lattice: rows from the bottom pole to the top, columns round the rock (seam column repeated). */
function rockSurface(id: ScannedRockId, level: number): GridSurface {
  const shape = shapes[id];
  const { cols, rows } = scannedRockGrid[level]!;
  const positions: number[] = [];
  const uvs: number[] = [];
  let minY = Infinity;
  for (let r = 0; r <= rows; r++) {
    const phi = (r / rows) * Math.PI; // 0 at the bottom pole
    for (let c = 0; c <= cols; c++) {
      const theta = (c / cols) * Math.PI * 2;
      const d: [number, number, number] = [Math.sin(phi) * Math.cos(theta), -Math.cos(phi), Math.sin(phi) * Math.sin(theta)];
      const p = shape.point(d);
      p[1] = Math.max(p[1], shape.base);
      minY = Math.min(minY, p[1]);
      positions.push(p[0], p[1], p[2]);
      uvs.push((c / cols) * shape.wrapU, (r / rows) * shape.wrapV);
    }
  }
  // Stand the base on y = 0, in metres of a rock about 4 m high.
  for (let i = 0; i < positions.length; i += 3) {
    positions[i] = positions[i]! * 2;
    positions[i + 1] = (positions[i + 1]! - minY) * 2;
    positions[i + 2] = positions[i + 2]! * 2;
  }
  // Rows run up the rock with the faces outwards.
  return { rows: rows + 1, cols: cols + 1, positions, uvs };
}

/** Tiling rock height field (0 to 1) of a texture. */
function rockHeight(id: ScannedRockId, size: number): Field {
  return Field.from(size, size, (u, v) =>
    id === "boulder_01"
      ? 0.55 * fbm(u, v, { period: 6, octaves: 5, seed: 0x5b01 }) + 0.45 * ridged(u, v, { period: 4, octaves: 3, seed: 0x5b02 })
      : 0.5 * fbm(u, v, { period: 4, octaves: 4, seed: 0xc1f1, stretch: 0.5 }) + 0.5 * Math.abs(Math.sin(v * Math.PI * 18 + 2 * fbm(u, v, { period: 3, octaves: 2, seed: 0xc1f2 }))),
  );
}

function rockColour(id: ScannedRockId, size: number, height: Field): RgbImage {
  return RgbImage.from(size, size, (u, v, out) => {
    const h = height.at(Math.floor(u * size), Math.floor(v * size));
    if (id === "boulder_01") {
      const g = 0.4 + 0.18 * h + 0.06 * fbm(u, v, { period: 32, octaves: 2, seed: 0x5b03 });
      const lichen = smoothstep(0.25, 0.5, fbm(u, v, { period: 5, octaves: 3, seed: 0x5b04 }));
      out[0] = g * (1 - 0.18 * lichen) + 0.02;
      out[1] = g + 0.05 * lichen;
      out[2] = g * (1 - 0.3 * lichen) - 0.01;
    } else {
      const band = 0.5 + 0.5 * Math.sin(v * Math.PI * 12 + 1.5 * fbm(u, v, { period: 2, octaves: 2, seed: 0xc1f3 }));
      const g = 0.42 + 0.14 * h;
      out[0] = g * (1.05 + 0.12 * band);
      out[1] = g * (0.98 + 0.06 * band);
      out[2] = g * (0.9 - 0.04 * band);
    }
  });
}

/** The colour and normal maps of a rock at a texture size (level 0 large, the others small). */
function rockTextures(id: ScannedRockId, size: number): { colour: Uint8Array; normal: Uint8Array } {
  const height = rockHeight(id, size);
  return { colour: encodeJpeg(rockColour(id, size, height), 86), normal: encodeJpeg(normalFromHeight(height, size / 48), 90) };
}

const textureSize = [512, 64, 64] as const;

function rockMaterial(doc: Document, id: ScannedRockId, level: number) {
  const { colour, normal } = rockTextures(id, textureSize[level]!);
  const name = scannedRockMaterialName(id);
  const map = doc.createTexture(`${name}-colour`).setImage(colour).setMimeType("image/jpeg");
  const normalMap = doc.createTexture(`${name}-normal`).setImage(normal).setMimeType("image/jpeg");
  return doc.createMaterial(name).setBaseColorTexture(map).setNormalTexture(normalMap).setMetallicFactor(0).setRoughnessFactor(0.93);
}

/** One level of a scanned rock as a GLB: one mesh "<id>" in the default scene. */
export async function buildScannedRock(id: ScannedRockId, level: 0 | 1 | 2): Promise<Uint8Array> {
  const doc = createDocument();
  doc.getRoot().setDefaultScene(doc.createScene(`${id}-lod${level}`));
  addMesh(doc, id, surfaceArrays([rockSurface(id, level)]), rockMaterial(doc, id, level));
  return encodeGlb(doc);
}
