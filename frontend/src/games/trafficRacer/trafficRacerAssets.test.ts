// @vitest-environment node
import { BoxGeometry, Group, Mesh, MeshStandardMaterial, ShaderLib, Texture } from "three";
import { describe, expect, it } from "vitest";
import type { AssetIO } from "../three/assets";
import { setRiderModelIO } from "../world/riderModel";
import {
  createRacerMaterials,
  cutoutAlphaScale,
  cutoutCoverageCacheKey,
  drawGravel,
  loadMotorcycleModel,
  loadRiderModel,
  loadRoadsideScenery,
  loadTrafficModel,
  riderModelUrl,
  roadsideBreakpoints,
  roadsideMeshHeight,
  roadsideProfile,
  setRacerAssetIO,
} from "./trafficRacerAssets";
import { guardrailMeters } from "./catalogue";
import { motorcycleModelUrls } from "./modelMedia";
import { cloneSceneryModel } from "./roadWorld";
import { twigCoverage } from "../../../tools/media/natural/index";

const tinyGltf = (name: string) => {
  const b = Buffer.from(JSON.stringify({ asset: { version: "2.0" }, scene: 0, scenes: [{ nodes: [0] }], nodes: [{ name }] }));
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer;
};

/** Serves a one-node glTF for every URL; URLs in `failing` fail until they are removed. */
function fakeIO(failing: Set<string> = new Set()) {
  const requests: string[] = [];
  const io: AssetIO = {
    servesGltfDependencies: true,
    async file(url) {
      requests.push(url);
      if (failing.has(url)) throw new Error(`${url}: HTTP 503`);
      return tinyGltf(url);
    },
    texture: async () => new Texture(),
  };
  return { io, requests, failing };
}

describe("model caches", () => {
  it("shares one load per model and returns the identical scene", async () => {
    const f = fakeIO();
    setRacerAssetIO(f.io);
    const a = loadMotorcycleModel("underbone");
    const b = loadMotorcycleModel("underbone");
    expect(a).toBe(b);
    expect(await a).toBe(await b);
    await loadMotorcycleModel("supersport");
    expect(f.requests.filter((u) => u === motorcycleModelUrls.underbone)).toHaveLength(1);
    expect(f.requests).toContain(motorcycleModelUrls.supersport);
  });

  it("loads the rider once, under its own url", async () => {
    const f = fakeIO();
    setRiderModelIO(f.io);
    const a = loadRiderModel();
    expect(loadRiderModel()).toBe(a);
    const scene = await a;
    expect(await loadRiderModel()).toBe(scene);
    expect(f.requests).toEqual([riderModelUrl]);
  });

  it("retries a failed load on the next request", async () => {
    const f = fakeIO(new Set(["/assets/never"]));
    setRacerAssetIO(f.io);
    const url = (await import("./modelMedia")).trafficModelUrls.van;
    f.failing.add(url);
    const first = loadTrafficModel("van");
    await expect(first).rejects.toThrow("HTTP 503");
    f.failing.delete(url);
    const second = loadTrafficModel("van");
    expect(second).not.toBe(first);
    const scene = await second;
    expect(await loadTrafficModel("van")).toBe(scene);
    expect(f.requests.filter((u) => u === url)).toHaveLength(2);
  });

  it("rejects the scenery when one of its six models fails, and loads it whole later", async () => {
    const f = fakeIO();
    setRacerAssetIO(f.io);
    const { roadsideModelUrls } = await import("./modelMedia");
    f.failing.add(roadsideModelUrls.shrub);
    await expect(loadRoadsideScenery()).rejects.toThrow("HTTP 503");
    f.failing.clear();
    const scenery = await loadRoadsideScenery();
    expect(Object.keys(scenery).sort()).toEqual(["factoryFacade", "firLod0", "firLod1", "firLod2", "guardrail", "shrub"]);
  });

  it("refuses an unknown vehicle id without touching the network", async () => {
    const f = fakeIO();
    setRacerAssetIO(f.io);
    await expect(loadMotorcycleModel("../x" as never)).rejects.toThrow("未知车型");
    expect(f.requests).toEqual([]);
  });
});

describe("roadside ground", () => {
  const edge = guardrailMeters;
  it.each([
    ["on the shoulder", edge - 3, -0.025],
    ["at the edge", edge, -0.025],
    ["ditch bottom", edge + 0.7, -0.3],
    ["ditch far side", edge + 1.4, -0.035],
    ["half way down the ditch", edge + 0.35, -0.1625],
  ])("profile %s", (_, x, h) => {
    expect(roadsideProfile(x, 500, edge)).toBeCloseTo(h, 9);
    expect(roadsideProfile(-x, 500, edge)).toBeCloseTo(h, 9);
  });

  it("rises to the bank and the hills far out", () => {
    const d = 0;
    expect(roadsideProfile(edge + 17, d, edge)).toBeCloseTo(-0.035 + 1.75 + 0.18 * Math.sin(0.019 * 17), 9);
    expect(roadsideProfile(edge + 200, d, edge)).toBeCloseTo(-0.035 + 1.75 + 0.18 * Math.sin(0.019 * 200) + 4.2, 9);
  });

  it("matches the profile at every strip vertex and is linear along cell edges", () => {
    for (const side of [-1, 1]) {
      for (const bp of roadsideBreakpoints) {
        for (const distance of [0, 24, 480, 2400]) {
          const x = side * (edge + bp);
          expect(roadsideMeshHeight(x, distance, edge)).toBeCloseTo(roadsideProfile(x, distance, edge), 9);
        }
      }
    }
    // Along the row edge between columns 6 and 15 m: linear in x.
    const left = edge + 6;
    const right = edge + 15;
    const a = roadsideProfile(left, 48, edge);
    const b = roadsideProfile(right, 48, edge);
    expect(roadsideMeshHeight(left + 3, 48, edge)).toBeCloseTo(a + (b - a) / 3, 9);
    // Along the column edge between rows: linear in distance.
    const c = roadsideProfile(right, 72, edge);
    expect(roadsideMeshHeight(right, 54, edge)).toBeCloseTo(b + (c - b) * 0.25, 9);
  });

  it("falls back to the smooth profile beyond the last column", () => {
    for (const x of [edge + 346, -(edge + 500)]) expect(roadsideMeshHeight(x, 123, edge)).toBe(roadsideProfile(x, 123, edge));
  });

  it("does not mirror the cell diagonal between the two sides", () => {
    const x = edge + 40;
    expect(roadsideProfile(x, 130, edge)).toBe(roadsideProfile(-x, 130, edge));
    expect(Math.abs(roadsideMeshHeight(x, 130, edge) - roadsideMeshHeight(-x, 130, edge))).toBeGreaterThan(0);
  });
});

describe("material library", () => {
  (globalThis as { document?: unknown }).document ??= { createElement: () => ({ width: 0, height: 0, getContext: () => null }) };
  const renderer = { capabilities: { getMaxAnisotropy: () => 16 } };
  const loaded: string[] = [];
  const lib = createRacerMaterials(renderer, { load: (url) => ((loaded.push(url), Object.assign(new Texture(), { name: url }))) });

  it("configures the texture sets by the table", () => {
    const asphalt = lib.materials.asphalt;
    expect(asphalt.map?.repeat.toArray()).toEqual([2.4, 196]);
    expect(asphalt.map?.colorSpace).toBe("srgb");
    expect(asphalt.normalMap?.colorSpace).not.toBe("srgb");
    expect(asphalt.map?.anisotropy).toBe(8);
    expect(lib.materials.grass.map?.repeat.toArray()).toEqual([25, 154]);
    expect(lib.materials.guardrail.map?.repeat.toArray()).toEqual([1.15, 1.15]);
    expect(lib.materials.gravel.map?.repeat.toArray()).toEqual([1.4, 680]);
    expect(lib.asphaltTextures).toHaveLength(5);
    expect(lib.grassTextures).toHaveLength(6);
    expect(lib.motorcyclePbr.riderSuitBase.flipY).toBe(false);
    expect(lib.textures).toContain(lib.motorcyclePbr.riderSuitBase);
  });

  it("marks the natural surfaces and builds glass as a physical material", () => {
    const surfaces = Object.fromEntries(Object.entries(lib.materials).map(([k, m]) => [k, m.userData.trafficRacerNaturalSurface]).filter(([, s]) => s));
    expect(surfaces).toEqual({ asphalt: "asphalt", grass: "grass", field: "grass", hill: "grass", shoulder: "asphalt", pineFoliage: "grass" });
    expect(lib.materials.glass.type).toBe("MeshPhysicalMaterial");
    expect(lib.materials.pineFoliage.alphaTest).toBe(0.46);
  });

  it("draws 2600 pebbles over the gravel ground", () => {
    const calls: string[] = [];
    const ctx = {
      fillStyle: "" as string,
      fillRect: () => calls.push("rect"),
      beginPath: () => undefined,
      ellipse: () => calls.push("ellipse"),
      fill: () => undefined,
    };
    drawGravel(ctx as never);
    expect(calls.filter((c) => c === "ellipse")).toHaveLength(2600);
    expect(calls[0]).toBe("rect");
  });
});

describe("cut-out foliage at a distance", () => {
  // The twig alpha the pine and fir cards carry, 2×2 supersampled like the generated maps.
  const size = 256;
  const twigAlpha = () => {
    const a = new Float32Array(size * size);
    for (let y = 0; y < size; y++)
      for (let x = 0; x < size; x++) {
        let s = 0;
        for (let i = 0; i < 4; i++) s += twigCoverage((x + 0.25 + 0.5 * (i & 1)) / size, (y + 0.25 + 0.5 * (i >> 1)) / size);
        a[y * size + x] = s / 4;
      }
    return a;
  };
  /** Box-filtered mip levels, as the GPU builds them. */
  const mips = () => {
    const levels = [twigAlpha()];
    for (let n = size / 2; n >= 1; n /= 2) {
      const up = levels[levels.length - 1]!;
      const down = new Float32Array(n * n);
      for (let y = 0; y < n; y++)
        for (let x = 0; x < n; x++) down[y * n + x] = (up[2 * y * 2 * n + 2 * x]! + up[2 * y * 2 * n + 2 * x + 1]! + up[(2 * y + 1) * 2 * n + 2 * x]! + up[(2 * y + 1) * 2 * n + 2 * x + 1]!) / 4;
      levels.push(down);
    }
    return levels;
  };
  const cut = 0.46;
  const kept = (level: Float32Array, scale: number) => level.filter((a) => Math.min(1, a * scale) >= cut).length / level.length;

  it("keeps at least half of the twigs' coverage at every mip level, where plain sampling loses it", () => {
    const levels = mips();
    const base = kept(levels[0]!, 1);
    expect(base).toBeGreaterThan(0.1);
    // The fault: averaged needles fall under the cut-out and far crowns vanish.
    expect(Math.min(...levels.slice(4).map((l) => kept(l, 1)))).toBeLessThan(base / 4);
    levels.forEach((level, lod) => expect(kept(level, cutoutAlphaScale(lod)), `level ${lod}`).toBeGreaterThanOrEqual(base / 2));
    expect(cutoutAlphaScale(-2)).toBe(1);
  });

  it("patches the alpha of the racer's foliage and of alpha-tested scenery clones, and nothing opaque", () => {
    const lib = createRacerMaterials({ capabilities: { getMaxAnisotropy: () => 1 } }, { load: () => new Texture() });
    const shader = { fragmentShader: ShaderLib.physical.fragmentShader, vertexShader: ShaderLib.physical.vertexShader, uniforms: {} };
    lib.materials.pineFoliage.onBeforeCompile(shader as never, undefined as never);
    expect(shader.fragmentShader).toContain("coverageLod");
    expect(shader.fragmentShader.indexOf("coverageLod")).toBeLessThan(shader.fragmentShader.indexOf("#include <alphatest_fragment>"));
    expect(lib.materials.pineFoliage.customProgramCacheKey()).toBe(cutoutCoverageCacheKey);

    const model = new Group();
    const twigs = new Mesh(new BoxGeometry(), new MeshStandardMaterial({ name: "fir_foliage", alphaTest: 0.5, map: new Texture() }));
    const bark = new Mesh(new BoxGeometry(), new MeshStandardMaterial({ name: "fir_bark" }));
    model.add(twigs, bark);
    const clone = cloneSceneryModel(model);
    const [t, b] = clone.children.map((c) => (c as Mesh).material as MeshStandardMaterial);
    expect(t!.customProgramCacheKey()).toBe(cutoutCoverageCacheKey);
    expect(b!.customProgramCacheKey()).not.toBe(cutoutCoverageCacheKey);
  });
});
