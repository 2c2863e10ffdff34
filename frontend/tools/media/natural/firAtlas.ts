// The fir impostor atlas: 24 views of our generated fir (the tallest sapling
// variant of the detailed fir model), rendered here by a small software
// rasteriser. 8 columns of view azimuth (column c seen from c·45° round the
// tree's own +z towards +x) by 3 rows of view elevation, the lowest elevation
// in the image's top row (the texture is read with the usual vertical flip,
// so the impostor shader finds view row r at texture row 2 − r). Each cell is
// square and shows the tree 1/1.18 of its height tall, centred at half
// height, as the impostor quad draws it.
import { RgbImage, Field } from "../field";
import { decodeImage, encodePng, type DecodedImage } from "../images";
import { firDocument, firVariantNames } from "./index";

export const firAtlasPath = "/valley-flight/vegetation/fir-tree-atlas.png";
export const firAtlasColumns = 8;
export const firAtlasRows = 3;
/** Pixels per cell side. */
export const firAtlasCell = 128;
/** View elevation of each row (radians): inside the bands below 22.5°, 22.5° to 50°, and from 50°. */
export const firAtlasElevations = [0.14, 0.62, 1.2] as const;
/** The quad is this many tree heights tall. */
export const firImpostorQuadScale = 1.18;

type Vec3 = [number, number, number];

interface Triangle {
  p: [Vec3, Vec3, Vec3];
  uv: [[number, number], [number, number], [number, number]];
  n: Vec3;
  image: DecodedImage;
  alphaTest: boolean;
}

/** The triangles of one fir variant in its own frame (base at the origin). */
function firTriangles(variant: string): { triangles: Triangle[]; height: number } {
  const doc = firDocument("lod0");
  const node = doc.getRoot().listNodes().find((n) => n.getName() === variant);
  if (!node) throw new Error(`fir model without ${variant}`);
  const images = new Map<unknown, DecodedImage>();
  const triangles: Triangle[] = [];
  let height = 0;
  for (const child of node.listChildren()) {
    const mesh = child.getMesh();
    if (!mesh) continue;
    for (const prim of mesh.listPrimitives()) {
      const pos = prim.getAttribute("POSITION")!.getArray()!;
      const uv = prim.getAttribute("TEXCOORD_0")!.getArray()!;
      const index = prim.getIndices()!.getArray()!;
      const material = prim.getMaterial()!;
      const texture = material.getBaseColorTexture()!;
      let image = images.get(texture);
      if (!image) images.set(texture, (image = decodeImage(texture.getImage()!)));
      for (let i = 1; i < pos.length; i += 3) height = Math.max(height, pos[i]!);
      for (let t = 0; t < index.length; t += 3) {
        const ids = [index[t]!, index[t + 1]!, index[t + 2]!];
        const p = ids.map((k) => [pos[3 * k]!, pos[3 * k + 1]!, pos[3 * k + 2]!] as Vec3) as [Vec3, Vec3, Vec3];
        const e1 = p[1].map((v, k) => v - p[0][k]!);
        const e2 = p[2].map((v, k) => v - p[0][k]!);
        const n: Vec3 = [e1[1]! * e2[2]! - e1[2]! * e2[1]!, e1[2]! * e2[0]! - e1[0]! * e2[2]!, e1[0]! * e2[1]! - e1[1]! * e2[0]!];
        const l = Math.hypot(...n) || 1;
        triangles.push({
          p,
          uv: ids.map((k) => [uv[2 * k]!, uv[2 * k + 1]!]) as Triangle["uv"],
          n: [n[0] / l, n[1] / l, n[2] / l],
          image,
          alphaTest: material.getAlphaMode() === "MASK",
        });
      }
    }
  }
  return { triangles, height };
}

const dot = (a: readonly number[], b: readonly number[]) => a[0]! * b[0]! + a[1]! * b[1]! + a[2]! * b[2]!;

/** The view frame for a camera at azimuth `a` (atan2(x, z) in the tree's frame) and elevation `e`. */
export function viewFrame(a: number, e: number): { right: Vec3; up: Vec3; forward: Vec3 } {
  const toCamera: Vec3 = [Math.sin(a) * Math.cos(e), Math.sin(e), Math.cos(a) * Math.cos(e)];
  const forward: Vec3 = [-toCamera[0], -toCamera[1], -toCamera[2]];
  // right = forward × world up; up = right × forward
  const r: Vec3 = [-forward[2], 0, forward[0]];
  const rl = Math.hypot(...r) || 1;
  const right: Vec3 = [r[0] / rl, 0, r[2] / rl];
  const up: Vec3 = [right[1] * forward[2] - right[2] * forward[1], right[2] * forward[0] - right[0] * forward[2], right[0] * forward[1] - right[1] * forward[0]];
  return { right, up, forward };
}

function sample(image: DecodedImage, u: number, v: number): [number, number, number, number] {
  const x = Math.min(image.width - 1, Math.max(0, Math.floor((u - Math.floor(u)) * image.width)));
  const y = Math.min(image.height - 1, Math.max(0, Math.floor((v - Math.floor(v)) * image.height)));
  const i = (y * image.width + x) * 4;
  return [image.data[i]! / 255, image.data[i + 1]! / 255, image.data[i + 2]! / 255, image.data[i + 3]! / 255];
}

/** Renders one view into an RGBA float buffer of side `size` (supersampled by the caller). */
function renderView(triangles: readonly Triangle[], height: number, a: number, e: number, size: number): Float32Array {
  const { right, up, forward } = viewFrame(a, e);
  const centre: Vec3 = [0, height / 2, 0];
  const span = firImpostorQuadScale * height;
  const out = new Float32Array(size * size * 4);
  const depth = new Float32Array(size * size).fill(Infinity);
  const light: Vec3 = [0.35, 0.85, 0.4];
  const ll = Math.hypot(...light);
  for (const t of triangles) {
    const s = t.p.map((p) => {
      const d: Vec3 = [p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]];
      // pixel x to the right, pixel y downwards
      return [(dot(d, right) / span + 0.5) * size, (0.5 - dot(d, up) / span) * size, dot(d, forward)] as Vec3;
    });
    const [A, B, C] = s as [Vec3, Vec3, Vec3];
    const area = (B[0] - A[0]) * (C[1] - A[1]) - (B[1] - A[1]) * (C[0] - A[0]);
    if (Math.abs(area) < 1e-9) continue;
    const x0 = Math.max(0, Math.floor(Math.min(A[0], B[0], C[0])));
    const x1 = Math.min(size - 1, Math.ceil(Math.max(A[0], B[0], C[0])));
    const y0 = Math.max(0, Math.floor(Math.min(A[1], B[1], C[1])));
    const y1 = Math.min(size - 1, Math.ceil(Math.max(A[1], B[1], C[1])));
    // Double-sided cards: light either face alike; a little darker low down and inside the crown.
    const lambert = Math.abs(dot(t.n, light)) / ll;
    for (let y = y0; y <= y1; y++)
      for (let x = x0; x <= x1; x++) {
        const px = x + 0.5;
        const py = y + 0.5;
        const w0 = ((B[0] - px) * (C[1] - py) - (B[1] - py) * (C[0] - px)) / area;
        const w1 = ((C[0] - px) * (A[1] - py) - (C[1] - py) * (A[0] - px)) / area;
        const w2 = 1 - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        const z = w0 * A[2] + w1 * B[2] + w2 * C[2];
        const k = y * size + x;
        if (z >= depth[k]!) continue;
        const u = w0 * t.uv[0][0] + w1 * t.uv[1][0] + w2 * t.uv[2][0];
        const v = w0 * t.uv[0][1] + w1 * t.uv[1][1] + w2 * t.uv[2][1];
        const texel = sample(t.image, u, v);
        if (t.alphaTest && texel[3] < 0.5) continue;
        const worldY = w0 * t.p[0][1] + w1 * t.p[1][1] + w2 * t.p[2][1];
        const radial = Math.hypot(w0 * t.p[0][0] + w1 * t.p[1][0] + w2 * t.p[2][0], w0 * t.p[0][2] + w1 * t.p[1][2] + w2 * t.p[2][2]);
        const shade = 1.15 * (0.5 + 0.5 * lambert) * (0.72 + 0.28 * (worldY / height)) * (0.85 + 0.15 * Math.min(1, radial / (0.3 * height)));
        depth[k] = z;
        out[4 * k] = texel[0] * shade;
        out[4 * k + 1] = texel[1] * shade;
        out[4 * k + 2] = texel[2] * shade;
        out[4 * k + 3] = 1;
      }
  }
  return out;
}

/** The atlas PNG (RGBA, transparent around the tree). */
export function buildFirAtlas(cell = firAtlasCell): Uint8Array {
  const { triangles, height } = firTriangles(firVariantNames[1]);
  const ss = 2;
  const W = firAtlasColumns * cell;
  const H = firAtlasRows * cell;
  const colour = new RgbImage(W, H);
  const alpha = new Field(W, H);
  // Transparent texels keep a fir green so that filtering at the silhouette does not darken it.
  for (let i = 0; i < W * H; i++) {
    colour.data[3 * i] = 0.12;
    colour.data[3 * i + 1] = 0.22;
    colour.data[3 * i + 2] = 0.13;
  }
  for (let row = 0; row < firAtlasRows; row++)
    for (let col = 0; col < firAtlasColumns; col++) {
      const view = renderView(triangles, height, (col * Math.PI) / 4, firAtlasElevations[row]!, cell * ss);
      for (let y = 0; y < cell; y++)
        for (let x = 0; x < cell; x++) {
          let r = 0;
          let g = 0;
          let b = 0;
          let a = 0;
          for (let j = 0; j < ss; j++)
            for (let i = 0; i < ss; i++) {
              const k = ((y * ss + j) * cell * ss + (x * ss + i)) * 4;
              r += view[k]!;
              g += view[k + 1]!;
              b += view[k + 2]!;
              a += view[k + 3]!;
            }
          if (a === 0) continue;
          const o = (row * cell + y) * W + col * cell + x;
          colour.data[3 * o] = r / a;
          colour.data[3 * o + 1] = g / a;
          colour.data[3 * o + 2] = b / a;
          alpha.data[o] = a / (ss * ss);
        }
    }
  dilate(colour, alpha, W, H, cell);
  // A clear texel round every cell: no view bleeds into its neighbour under filtering.
  for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) if (x % cell === 0 || y % cell === 0 || x % cell === cell - 1 || y % cell === cell - 1) alpha.data[y * W + x] = 0;
  return encodePng(colour, alpha);
}

/**
 * Thickens the needle silhouettes by one texel (the largest neighbouring
 * coverage, with that neighbour's colour): seen from afar the crown then
 * stays a crown instead of dissolving into its needles.
 */
function dilate(colour: RgbImage, alpha: Field, w: number, h: number, cell: number): void {
  const a0 = Float32Array.from(alpha.data);
  const c0 = Float32Array.from(colour.data);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const o = y * w + x;
      let best = a0[o]!;
      let from = o;
      for (let j = -1; j <= 1; j++)
        for (let i = -1; i <= 1; i++) {
          const xx = x + i;
          const yy = y + j;
          // Stay inside the cell: views must not bleed into each other.
          if (xx < 0 || yy < 0 || xx >= w || yy >= h || Math.floor(xx / cell) !== Math.floor(x / cell) || Math.floor(yy / cell) !== Math.floor(y / cell)) continue;
          const k = yy * w + xx;
          if (a0[k]! > best) {
            best = a0[k]!;
            from = k;
          }
        }
      alpha.data[o] = Math.max(a0[o]!, 0.85 * best);
      if (a0[o]! === 0 && from !== o) for (let c = 0; c < 3; c++) colour.data[3 * o + c] = c0[3 * from + c]!;
    }
}
