import { MeshStandardMaterial, ShaderLib, Texture, UniformsUtils, type WebGLProgramParametersWithUniforms, type WebGLRenderer } from "three";
import { describe, expect, it } from "vitest";
import { setRenderModeOverride } from "../three/rasterizer";
import { applyFactoryApron, applyMasonryWeathering, applyScanDetail, applyWetShore, createTerrainMaterial, createValleyTerrainMaterials, replaceOnce } from "./terrainMaterial";
import { flightTerrainIds } from "./terrains";
import { createRiverMaterial } from "./water";

const tex = () => new Texture();

/** Runs a material's patch on the pinned three.js standard (physical) shader source. */
function compile(material: MeshStandardMaterial | import("three").MeshPhysicalMaterial) {
  const shader = {
    vertexShader: ShaderLib.physical.vertexShader,
    fragmentShader: ShaderLib.physical.fragmentShader,
    uniforms: UniformsUtils.clone(ShaderLib.physical.uniforms),
  } as unknown as WebGLProgramParametersWithUniforms;
  material.onBeforeCompile(shader, {} as WebGLRenderer);
  return shader;
}

const standard = (extra: Partial<Record<"normalMap" | "roughnessMap" | "aoMap", Texture>> = {}) =>
  new MeshStandardMaterial({ map: tex(), vertexColors: true, roughness: 1, metalness: 0.01, ...extra });

const fullSet = () => ({ normalMap: tex(), roughnessMap: tex(), aoMap: tex() });

describe("terrain material", () => {
  it.each(flightTerrainIds)("%s: the light mode's ground keeps its colour layers and drops its relief and surface maps", async (terrain) => {
    const build = async (mode: "software" | "hardware") => {
      setRenderModeOverride(mode);
      try {
        const loaded: string[] = [];
        const made = await createValleyTerrainMaterials(terrain, async (path) => {
          loaded.push(path);
          return Object.assign(new Texture(), { name: path });
        });
        return { made, loaded };
      } finally {
        setRenderModeOverride(null);
      }
    };
    const full = await build("hardware");
    const light = await build("software");
    for (const [fullMaterial, lightMaterial] of [[full.made.terrain, light.made.terrain], [full.made.mountains, light.made.mountains]] as const) {
      if (!fullMaterial || !lightMaterial) {
        expect(lightMaterial).toBe(fullMaterial);
        continue;
      }
      const f = fullMaterial.userData.flightTerrainOptions;
      const l = lightMaterial.userData.flightTerrainOptions;
      // The same colour layers, tints and light; no tiling-free reads, no relief or surface maps.
      expect(l).toEqual({ ...f, varied: false, normalMap: false, cliffNormalMap: false, roughnessMap: false, aoMap: false, cliffArm: false });
      expect(f.normalMap && f.roughnessMap && f.aoMap && f.cliffNormalMap).toBe(true);
      expect(lightMaterial.map!.name).toBe(fullMaterial.map!.name);
      expect([lightMaterial.envMapIntensity, lightMaterial.color.getHex(), lightMaterial.side]).toEqual([fullMaterial.envMapIntensity, fullMaterial.color.getHex(), fullMaterial.side]);
      expect(compile(lightMaterial).fragmentShader).not.toContain("#define FLIGHT_NORMAL_MAP");
    }
    // Only the colour maps (and the factory apron's own surface maps) are fetched at all.
    expect(light.loaded.every((path) => full.loaded.includes(path))).toBe(true);
    const surfaceMaps = (paths: string[]) => paths.filter((path) => /_(nor_gl|rough|ao|arm)_/.test(path));
    expect(surfaceMaps(full.loaded).length).toBeGreaterThanOrEqual(4);
    expect(surfaceMaps(light.loaded).length).toBe(terrain === "factory" ? 2 : 0);
  });


  // The world's four configurations and the mountain ring's.
  it.each([
    ["alpine", () => createTerrainMaterial(standard(fullSet()), 15, tex(), true, tex(), undefined, true, tex(), 2.7), "flight-world-terrain-v16-15-2.7-true-true-true-true-false-true-true-true-true"],
    ["coastal", () => createTerrainMaterial(standard(fullSet()), 15, tex(), true, tex(), undefined, false, tex(), 1.5), "flight-world-terrain-v16-15-1.5-true-true-true-true-false-false-true-true-true"],
    ["desert", () => createTerrainMaterial(standard(fullSet()), 3, tex(), true, tex(), 0xc2a181, false, tex(), 1.83), "flight-world-terrain-v16-3-1.83-true-true-true-true-true-false-true-true-true"],
    ["factory", () => createTerrainMaterial(standard(fullSet()), 38, tex(), true, tex(), undefined, false, undefined, 15), "flight-world-terrain-v16-38-15-true-true-true-true-false-false-true-true-false"],
    ["plain", () => createTerrainMaterial(standard(), 15), "flight-world-terrain-v16-15-2.7-false-false-false-false-false-false-false-false-false"],
  ] as const)("%s: program key, maps taken over, patch applies to the pinned shader", (_, make, key) => {
    const material = make();
    expect(material.customProgramCacheKey()).toBe(key);
    expect([material.normalMap, material.roughnessMap, material.aoMap, material.bumpMap, material.emissiveMap]).toEqual([null, null, null, null, null]);
    expect(material.emissiveIntensity).toBe(0);
    expect(material.map).not.toBeNull();
    const shader = compile(material);
    expect(shader.fragmentShader).not.toContain("#include <map_fragment>");
    expect(shader.fragmentShader).not.toContain("#include <roughnessmap_fragment>");
    expect(shader.fragmentShader).toContain("flightEdgeShadow( getShadow( directionalShadowMap[ i ]");
    expect(shader.vertexShader).toContain("vFlightTerrainPosition = ");
    expect(shader.uniforms.flightTerrainTileSize!.value).toBe(Number(key.split("-")[4]));
  });

  it("names its uniforms and sets the cliff blend only with a cliff map", () => {
    const cliff = createTerrainMaterial(standard(fullSet()), 3, tex(), true, tex(), 0xc2a181, false, tex(), 1.83);
    const u = compile(cliff).uniforms;
    for (const name of ["flightTerrainTileSize", "flightTerrainNormalMap", "flightSurfaceRoughness", "flightSurfaceAo", "flightCliffArm", "flightTerrainCliffMap", "flightTerrainCliffBlend", "flightTerrainCliffTileSize", "flightTerrainCliffNormalMap", "flightTerrainSandTint"])
      expect(u, name).toHaveProperty(name);
    expect(u.flightTerrainCliffBlend!.value).toBe(1);
    const bare = compile(createTerrainMaterial(standard(), 15, null, true, null, null, true)).uniforms;
    expect(bare.flightTerrainCliffBlend!.value).toBe(0);
    expect(bare).not.toHaveProperty("flightTerrainCliffMap");
    expect(bare).not.toHaveProperty("flightTerrainSandTint");
  });

  it("refuses a material without a colour map", () => {
    expect(() => createTerrainMaterial(new MeshStandardMaterial(), 15)).toThrow();
  });

  it("chains the factory apron and the wet shore after the terrain patch", () => {
    const factory = createTerrainMaterial(standard(fullSet()), 38, tex(), true, tex(), undefined, false, undefined, 15);
    const base = factory.customProgramCacheKey();
    applyFactoryApron(factory, tex(), tex());
    expect(factory.customProgramCacheKey()).toBe(`${base}-factory-apron-v1`);
    const f = compile(factory);
    expect(f.fragmentShader).toContain("flightEdgeShadow(");
    expect(f.fragmentShader).toMatch(/smoothstep\(1390\.0 \+ wear, 1575\.0 \+ wear, length\(flightP\.xz\)\)/);
    expect(f.uniforms).toHaveProperty("flightApronRoughness");

    const coastal = applyWetShore(createTerrainMaterial(standard(fullSet()), 15, tex(), true, tex(), undefined, false, tex(), 1.5));
    expect(coastal.customProgramCacheKey()).toBe("flight-coastal-terrain-wet-shore-v1");
    const c = compile(coastal).fragmentShader;
    expect(c).toContain("flightWet");
    expect(c.indexOf("float flightWet")).toBeLessThan(c.indexOf("roughnessFactor = mix(roughnessFactor, 0.48, flightWet)"));
    expect(c).toContain("flightTerrainCliffMap");
  });

  it("patches masonry, scanned rock and the river under their own keys", () => {
    const masonry = applyMasonryWeathering(new MeshStandardMaterial({ map: tex() }));
    expect(masonry.customProgramCacheKey()).toBe("flight-masonry-weathering-v1");
    expect(compile(masonry).fragmentShader).toContain("vec3(0.61, 0.58, 0.51)");
    for (const [normal, key] of [[tex(), "flight-scanned-detail-v2-true"], [undefined, "flight-scanned-detail-v2-false"]] as const) {
      const scan = applyScanDetail(new MeshStandardMaterial(), tex(), normal);
      expect(scan.customProgramCacheKey()).toBe(key);
      const s = compile(scan);
      expect(s.uniforms.flightScanTile!.value).toBe(2.7);
      expect(s.fragmentShader.includes("#define FLIGHT_SCAN_NORMAL")).toBe(!!normal);
    }
    const river = createRiverMaterial(0x316f80);
    expect(river.customProgramCacheKey()).toBe("flight-river-current-shallows-v1");
    const r = compile(river);
    expect(r.uniforms.flightRiverTime).toBe(river.userData.flightRiverTime);
    river.userData.flightRiverTime.value = 12;
    expect(r.uniforms.flightRiverTime!.value).toBe(12);
    expect([river.ior, river.thickness, river.opacity, river.clearcoat, river.envMapIntensity]).toEqual([1.333, 1.8, 0.93, 0.75, 0.85]);
  });

  it("reports a missing anchor instead of compiling an unpatched shader", () => {
    expect(() => replaceOnce("void main() {}", "#include <map_fragment>", "")).toThrow(/map_fragment/);
  });
});
