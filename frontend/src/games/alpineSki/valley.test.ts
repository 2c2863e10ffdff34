// @vitest-environment node
import { ShaderLib, Texture, Vector3 } from "three";
import { beforeAll, describe, expect, it } from "vitest";
import { useGeneratedElevation } from "../world/testing/generatedElevation";
import { alpineSkiCenterline, alpineSkiSurfaceHeight, alpineSkiWidthAt } from "./course";
import {
  alpineSkiClearOfCourse,
  alpineSkiCourseClearance,
  alpineSkiFirPlacements,
  alpineSkiLandmarks,
  alpineSkiOutcropSpots,
  alpineSkiTerrainGeometry,
  alpineSkiTerrainHeight,
  alpineSkiWoodlandSpots,
  createAlpineSnowMaterial,
  createGroomedSnowMaterial,
  darkSkyLight,
  lightSnowCacheKey,
  snowFogCacheKey,
} from "./valley";

beforeAll(useGeneratedElevation);

describe("valley height", () => {
  it("is the course's own snow within half the width + 5 m, and continuous at that line", () => {
    for (const p of [-60, 0, 95, 350, 430, 700, 1000, 1260, 1500]) {
      const c = alpineSkiCenterline(p);
      const a = alpineSkiWidthAt(p) / 2 + 5;
      for (const d of [-a, -a / 2, 0, a / 3, a]) expect(alpineSkiTerrainHeight(c + d, p)).toBe(alpineSkiSurfaceHeight(c + d, p));
      for (const side of [-1, 1]) {
        const inside = alpineSkiTerrainHeight(c + side * a, p);
        const outside = alpineSkiTerrainHeight(c + side * (a + 0.01), p);
        expect(Math.abs(outside - inside)).toBeLessThan(0.02);
      }
    }
  });

  it("rises toward the valley walls", () => {
    const p = 600;
    const c = alpineSkiCenterline(p);
    expect(alpineSkiTerrainHeight(c + 400, p)).toBeGreaterThan(alpineSkiTerrainHeight(c + 30, p) + 20);
    expect(alpineSkiTerrainHeight(c - 400, p)).toBeGreaterThan(alpineSkiTerrainHeight(c - 30, p) + 20);
  });

  it("spans 120 m above the start to 400 m past the finish, 580 m to either side", () => {
    const g = alpineSkiTerrainGeometry();
    const pos = g.getAttribute("position");
    expect(pos.count).toBe(541 * 145);
    const zs = [pos.getZ(0), pos.getZ(pos.count - 1)];
    expect(zs[0]).toBeCloseTo(170 + 120, 6);
    expect(zs[1]).toBeCloseTo(170 - 1660, 6);
    expect(pos.getX(144) - pos.getX(0)).toBeCloseTo(1160, 3);
    // Before the start and past the finish the banks follow the finale's width.
    expect(alpineSkiWidthAt(-100)).toBe(22);
    expect(alpineSkiWidthAt(1500)).toBe(22);
    g.dispose();
  });
});

describe("scenery placement", () => {
  const edgeGap = (progress: number, lateral: number, radius: number) => alpineSkiCourseClearance(progress, lateral, radius);

  it("moves an object near the course out to 5 m from the edge, and leaves far ones alone", () => {
    const l = alpineSkiClearOfCourse(400, 6, 2);
    expect(edgeGap(400, l, 2)).toBeGreaterThanOrEqual(5 - 1e-9);
    expect(alpineSkiClearOfCourse(400, -80, 2)).toBe(-80);
    expect(alpineSkiClearOfCourse(400, 0, 1)).toBeGreaterThan(0);
  });

  it("keeps every woodland tree, fir, rock, hut and sign at least 5 m from the course edge", () => {
    const woodland = alpineSkiWoodlandSpots();
    expect(woodland.length).toBeGreaterThan(400);
    for (const t of woodland) expect(edgeGap(t.progress, t.lateral, 0.55 * t.height)).toBeGreaterThanOrEqual(5 - 1e-6);
    const firs = alpineSkiFirPlacements();
    expect(firs.filter((f) => f.detailed).map((f) => f.group)).toEqual([1, 3, 6, 7, 11]);
    for (const f of firs) expect(edgeGap(f.progress, f.lateral, f.radius)).toBeGreaterThanOrEqual(5 - 1e-6);
    const rocks = alpineSkiOutcropSpots();
    expect(rocks).toHaveLength(20);
    expect(rocks.filter((r) => r.model === "coastalCliff").map((r) => r.index)).toEqual([0, 3, 6, 9, 12, 15, 18]);
    for (const r of rocks) expect(edgeGap(r.progress, alpineSkiClearOfCourse(r.progress, r.lateral, 6), 6)).toBeGreaterThanOrEqual(5 - 1e-6);
    for (const m of alpineSkiLandmarks) expect(edgeGap(m.progress, m.lateral, m.radius)).toBeGreaterThanOrEqual(5);
  });
});

describe("snow under the fog", () => {
  // The distant range stands 1.9–2.75 km away, where the fog covers it almost
  // whole: mixed after the tone mapping it would show the untouched fog colour,
  // lighter than the tone-mapped sky around it, and read as flat cut-outs.
  it.each([
    { groomed: false, light: false },
    { groomed: true, light: false },
    { groomed: false, light: true },
    { groomed: true, light: true },
  ])("mixes the fog in before the tone mapping (groomed $groomed, light $light), once", ({ groomed, light }) => {
    const material = groomed ? createGroomedSnowMaterial({}, light) : createAlpineSnowMaterial({}, { rock: { value: new Texture() }, light });
    const lib = light ? ShaderLib.lambert : ShaderLib.physical;
    const shader = { vertexShader: lib.vertexShader, fragmentShader: lib.fragmentShader, uniforms: {} };
    material.onBeforeCompile(shader as never, undefined as never);
    const frag = shader.fragmentShader;
    expect(frag.split("#include <fog_fragment>")).toHaveLength(2);
    expect(frag.indexOf("#include <fog_fragment>")).toBeLessThan(frag.indexOf("#include <tonemapping_fragment>"));
    expect(material.customProgramCacheKey()).toContain(snowFogCacheKey);
  });
});

describe("the light mode's snow", () => {
  it.each([false, true])("is diffuse, lit by the sky's harmonics instead of a lookup in its image (groomed %s)", (groomed) => {
    const skyLight = darkSkyLight();
    const full = groomed ? createGroomedSnowMaterial({}) : createAlpineSnowMaterial({});
    const material = groomed ? createGroomedSnowMaterial({}, true, skyLight) : createAlpineSnowMaterial({}, { light: true, skyLight });
    expect(full.type).toBe("MeshPhysicalMaterial");
    expect(material.type).toBe("MeshLambertMaterial");
    expect(material.customProgramCacheKey()).toContain(lightSnowCacheKey);
    expect(full.customProgramCacheKey()).not.toContain(lightSnowCacheKey);
    const shader = { vertexShader: ShaderLib.lambert.vertexShader, fragmentShader: ShaderLib.lambert.fragmentShader, uniforms: {} as Record<string, unknown> };
    material.onBeforeCompile(shader as never, undefined as never);
    // The sky's image is not sampled in either stage; its harmonics are added to the lights' irradiance.
    for (const stage of [shader.vertexShader, shader.fragmentShader]) {
      const undef = stage.indexOf("#undef USE_ENVMAP");
      expect(undef).toBeGreaterThan(-1);
      expect(undef).toBeLessThan(stage.indexOf("#include <envmap_pars_"));
    }
    const frag = shader.fragmentShader;
    expect(frag).toContain("uniform vec3 alpineSkyLight[ 9 ];");
    const added = frag.indexOf("irradiance += getLightProbeIrradiance( alpineSkyLight, geometryNormal );");
    expect(added).toBeGreaterThan(frag.indexOf("#include <lights_fragment_maps>"));
    expect(added).toBeLessThan(frag.indexOf("#include <lights_fragment_end>"));
    // The uniform is the scene's holder: the sky's arrival reaches a program compiled before it.
    expect(shader.uniforms.alpineSkyLight).toBe(skyLight);
    skyLight.value[0]!.set(1, 2, 3);
    expect((shader.uniforms.alpineSkyLight as { value: Vector3[] }).value[0]!.toArray()).toEqual([1, 2, 3]);
  });
});
