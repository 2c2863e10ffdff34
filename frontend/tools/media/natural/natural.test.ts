import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Document } from "@gltf-transform/core";
import { beforeAll, describe, expect, it } from "vitest";
import { defaultPublicDir } from "../framework";
import { createIO } from "../gltf";
import { decodeImage, type DecodedImage } from "../images";
import { firAtlasCell, firAtlasColumns, firAtlasPath, firAtlasRows, firImpostorQuadScale } from "./firAtlas";
import { firVariantNames, naturalModelPaths, pineFoliageMaterialName, pineTwigPaths } from "./index";

type Key = keyof typeof naturalModelPaths;
const docs = new Map<Key, Document>();
const extensions = new Map<Key, string[]>();

beforeAll(async () => {
  for (const key of Object.keys(naturalModelPaths) as Key[]) {
    const file = join(defaultPublicDir, naturalModelPaths[key]);
    docs.set(key, await createIO().read(file));
    // The GLB's JSON chunk: length at byte 12, JSON from byte 20.
    const bytes = readFileSync(file);
    extensions.set(key, JSON.parse(bytes.subarray(20, 20 + bytes.readUInt32LE(12)).toString("utf8")).extensionsRequired ?? []);
  }
});

const triangles = (key: Key) =>
  docs
    .get(key)!
    .getRoot()
    .listMeshes()
    .flatMap((m) => m.listPrimitives())
    .reduce((n, p) => n + p.getIndices()!.getCount() / 3, 0);

/** Fraction of pixels whose alpha is above the cut-off, and whether any are below it. */
function coverage(image: DecodedImage, channel = 3): { opaque: number; cut: boolean } {
  let opaque = 0;
  let cut = false;
  for (let i = channel; i < image.data.length; i += 4) {
    if (image.data[i]! >= 128) opaque++;
    else cut = true;
  }
  return { opaque: opaque / (image.width * image.height), cut };
}

/** Opaque pixels in the top and the bottom half: the branch base is the fuller end. */
function halves(image: DecodedImage, channel = 3): [number, number] {
  const out: [number, number] = [0, 0];
  for (let y = 0; y < image.height; y++)
    for (let x = 0; x < image.width; x++) if (image.data[(y * image.width + x) * 4 + channel]! >= 128) out[y < image.height / 2 ? 0 : 1] += 1;
  return out;
}

describe("generated natural models", () => {
  it.each([
    ["pineLod0", ["pine_bark", pineFoliageMaterialName]],
    ["pineLod1", ["pine_bark", pineFoliageMaterialName]],
    ["pineLod2", ["pine_bark", pineFoliageMaterialName]],
    ["firSapling", ["fir_bark", "fir_foliage"]],
    ["firLod0", ["fir_bark", "fir_foliage"]],
    ["firLod1", ["fir_bark", "fir_foliage"]],
    ["boulderLod0", ["boulder_rock"]],
    ["boulderLod1", ["boulder_rock"]],
    ["boulderLod2", ["boulder_rock"]],
  ] as const)("%s: quantised, every material with a colour map, foliage alpha-tested", (key, materials) => {
    expect(extensions.get(key)).toContain("KHR_mesh_quantization");
    const root = docs.get(key)!.getRoot();
    // One scene holding every mesh: the loaders read only the default scene.
    expect(root.listScenes()).toHaveLength(1);
    expect(root.listMaterials().map((m) => m.getName())).toEqual(materials);
    for (const m of root.listMaterials()) {
      const texture = m.getBaseColorTexture();
      expect(texture, m.getName()).not.toBeNull();
      const foliage = m.getName().includes("foliage");
      expect(m.getAlphaMode()).toBe(foliage ? "MASK" : "OPAQUE");
      expect(m.getDoubleSided()).toBe(foliage);
      if (!foliage) continue;
      expect(texture!.getMimeType()).toBe("image/png");
      // A real silhouette: an alpha channel with both kept and cut pixels.
      const { opaque, cut } = coverage(decodeImage(texture!.getImage()!));
      expect(cut).toBe(true);
      expect(opaque).toBeGreaterThan(0.15);
      expect(opaque).toBeLessThan(0.8);
      // glTF reads its colour maps unflipped: the branch base (v = 0 on the cards) is the top row.
      const [top, bottom] = halves(decodeImage(texture!.getImage()!));
      expect(top).toBeGreaterThan(bottom);
    }
  });

  it.each([
    [["pineLod0", "pineLod1", "pineLod2"]],
    [["firLod0", "firLod1"]],
    [["boulderLod0", "boulderLod1", "boulderLod2"]],
  ] as const)("levels of detail %j lose triangles level by level", (keys) => {
    const counts = keys.map(triangles);
    for (let i = 1; i < counts.length; i++) expect(counts[i]).toBeLessThan(counts[i - 1]!);
    expect(counts[0]).toBeLessThan(2000);
  });

  it.each(["firSapling", "firLod0", "firLod1"] as const)("%s holds the three sapling variants, each standing on its own base", (key) => {
    const nodes = docs.get(key)!.getRoot().listNodes();
    for (const name of firVariantNames) {
      const node = nodes.find((n) => n.getName() === name);
      expect(node, name).toBeDefined();
      expect(node!.listChildren().map((c) => c.getMesh() !== null)).toEqual([true, true]);
    }
  });

  it("writes the four pine twig maps with a usable alpha map", () => {
    const images = Object.fromEntries(Object.entries(pineTwigPaths).map(([k, p]) => [k, decodeImage(readFileSync(join(defaultPublicDir, p)))]));
    for (const image of Object.values(images)) expect(image.width).toBeGreaterThanOrEqual(256);
    const alpha = coverage(images.alpha!, 0);
    expect(alpha.cut).toBe(true);
    expect(alpha.opaque).toBeGreaterThan(0.15);
    // Loaded with the usual vertical flip, so here the base is the bottom row.
    const [top, bottom] = halves(images.alpha!, 0);
    expect(bottom).toBeGreaterThan(top);
  });
});

describe("fir impostor atlas", () => {
  const image = () => decodeImage(readFileSync(join(defaultPublicDir, firAtlasPath)));

  /** Bounds of the texels above the alpha cut-off in one cell (image rows from the top). */
  function cellBounds(img: DecodedImage, col: number, row: number) {
    const c = firAtlasCell;
    let [x0, y0, x1, y1] = [Infinity, Infinity, -Infinity, -Infinity];
    let edge = 0;
    for (let y = 0; y < c; y++)
      for (let x = 0; x < c; x++) {
        if (img.data[((row * c + y) * img.width + col * c + x) * 4 + 3]! < 72) continue;
        [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
        if (x === 0 || y === 0 || x === c - 1 || y === c - 1) edge++;
      }
    return { width: (x1 - x0 + 1) / c, height: (y1 - y0 + 1) / c, bottom: (y1 + 1) / c, edge };
  }

  it("is 8 × 3 square views of one tree on a transparent ground, none touching its cell's edge", () => {
    const img = image();
    expect([img.width, img.height]).toEqual([firAtlasColumns * firAtlasCell, firAtlasRows * firAtlasCell]);
    for (let row = 0; row < firAtlasRows; row++)
      for (let col = 0; col < firAtlasColumns; col++) {
        const b = cellBounds(img, col, row);
        expect(b.edge, `${col},${row}`).toBe(0);
        expect(b.width).toBeGreaterThan(0.3);
      }
  });

  it("has the lowest view elevation in the top row: there the tree stands 1/1.18 of the cell tall on the quad's foot", () => {
    const img = image();
    for (let col = 0; col < firAtlasColumns; col++) {
      const side = cellBounds(img, col, 0);
      const top = cellBounds(img, col, 2);
      expect(side.height / side.width).toBeGreaterThan(1.15);
      expect(side.height).toBeCloseTo(1 / firImpostorQuadScale, 1);
      expect(side.bottom).toBeCloseTo(0.5 + 0.5 / firImpostorQuadScale, 1);
      // From high above the crown is about as wide as it is deep.
      expect(top.height / top.width).toBeLessThan(1.2);
    }
  });
});
