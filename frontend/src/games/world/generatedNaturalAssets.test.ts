// @vitest-environment node
// The natural-asset catalogue on the generated files.
import { Box3, Vector3, type Material, type Mesh, type Object3D } from "three";
import { afterAll, describe, expect, it } from "vitest";
import { loadGltf } from "../three/assets";
import { nodeAssetIO } from "../three/testing/nodeScene";
import { cloneSharedNaturalModel, loadNaturalVegetationSet, naturalVegetationKeys, setNaturalModelLoaderForTests } from "./naturalAssets";

const io = nodeAssetIO();
setNaturalModelLoaderForTests((url) => loadGltf(url, io));
afterAll(() => setNaturalModelLoaderForTests(null));

const materialsOf = (root: Object3D) => {
  const out: (Material & { map?: unknown; alphaTest?: number })[] = [];
  root.traverse((o) => {
    const m = (o as Mesh).material;
    if (m) out.push(...(Array.isArray(m) ? m : [m]));
  });
  return out;
};

describe("natural-asset catalogue on the generated models", () => {
  it("loads every vegetation model, each fully textured", async () => {
    const set = await loadNaturalVegetationSet();
    expect(Object.keys(set)).toEqual(naturalVegetationKeys);
    for (const key of naturalVegetationKeys) {
      const materials = materialsOf(set[key]!);
      expect(materials.length, key).toBeGreaterThan(0);
      for (const m of materials) expect(m.map, `${key} ${m.name}`).toBeTruthy();
    }
  });

  it("finds the three fir sapling variants, each a few metres tall on the ground", async () => {
    const { firLod0 } = await loadNaturalVegetationSet(["firLod0"]);
    for (const name of ["fir_sapling_a", "fir_sapling_b", "fir_sapling_c"]) {
      const variant = firLod0!.getObjectByName(name);
      expect(variant, name).toBeDefined();
      const box = new Box3().setFromObject(variant!);
      expect(box.min.y).toBeCloseTo(0, 1);
      expect(box.getSize(new Vector3()).y).toBeGreaterThan(2);
    }
  });

  it("gives the pine an alpha-tested, double-sided foliage material the racer recognises", async () => {
    const { pineLod0 } = await loadNaturalVegetationSet(["pineLod0"]);
    const foliage = materialsOf(cloneSharedNaturalModel(pineLod0!)).filter((m) => /traffic_pine_foliage/i.test(m.name));
    expect(foliage).toHaveLength(1);
    expect(foliage[0]!.alphaTest).toBe(0.5);
    expect(foliage[0]!.side).toBe(2);
  });
});
