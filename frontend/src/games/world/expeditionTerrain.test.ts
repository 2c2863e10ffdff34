import { Color, Group, LineCurve3, Matrix4, MeshStandardMaterial, PerspectiveCamera, Scene, ShaderLib, Texture, UniformsUtils, Vector3, type ShaderMaterial, type WebGLProgramParametersWithUniforms, type WebGLRenderer } from "three";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sampleElevation, setValleyFlightElevationSource } from "./elevation";
import {
  applyExpeditionRockPatch,
  bakeLakeDepth,
  createExpeditionLake,
  createFirImpostorForest,
  expeditionCornerHash,
  expeditionForestTrees,
  expeditionLakeLevel,
  expeditionRidgeHeight,
  expeditionTerrainHeight,
  expeditionValueNoise,
  firAtlasCell,
  firImpostorProgramKey,
  rockPatchProgramKey,
  scatterExpeditionForest,
} from "./expeditionTerrain";
import { smoothstep } from "./scalar";
import { useGeneratedElevation } from "./testing/generatedElevation";

beforeAll(useGeneratedElevation);
afterAll(() => setValleyFlightElevationSource(null));

describe("valley surface", () => {
  // Inside the valley ellipse the grid plays no part: these are the figures of the design.
  it.each([
    ["valley centre", 0, -75, -14.4],
    ["lake's deepest point", -4, -82, -14.4],
    ["track start", 0, 0, -5.5],
  ])("%s is about %d m", (_, x, z, expected) => {
    expect(expeditionTerrainHeight(x, z)).toBeCloseTo(expected, 1);
  });

  it("lies below the lake level in the centre", () => {
    expect(expeditionTerrainHeight(0, -75)).toBeLessThan(expeditionLakeLevel);
  });

  // On the flanks the mountains follow the enlarged alpine grid (our generated one).
  it.each([
    [300, 0],
    [500, 0],
    [0, 260],
    [-260, -300],
  ])("at (%d, %d) it is the bowl plus the blended grid rise", (x, z) => {
    const r = Math.hypot(x / 162, (z + 75) / 212);
    const bowl = -5.6 - 4.2 * Math.exp(-((x + 4) ** 2 + (z + 82) ** 2) / 8800) + 3.2 * Math.sin(0.026 * x + 0.013 * z) + 2.1 * Math.cos(0.047 * z - 0.021 * x);
    const e = sampleElevation(10 * x - 1500, 10 * z + 400, "alpine");
    const rise = 18 + 0.07 * Math.max(0, e - 660) + 1.1 * Math.sin(0.079 * x + 2.1 * Math.sin(0.027 * z));
    expect(expeditionTerrainHeight(x, z)).toBeCloseTo(bowl + smoothstep(0.98, 2.35, r) * rise, 9);
    expect(expeditionTerrainHeight(x, z)).toBeGreaterThan(bowl + 18 * smoothstep(0.98, 2.35, r) - 1.2);
  });
});

describe("ridge height", () => {
  it("is 0.14 × the alpine elevation above 1050 m, never negative", () => {
    let zero = 0;
    let raised = 0;
    for (let x = -900; x <= 900; x += 60)
      for (let z = -900; z <= 1500; z += 80) {
        const e = sampleElevation(7 * x + 800, 6 * (z - 650) - 2000, "alpine");
        const h = expeditionRidgeHeight(x, z);
        expect(h).toBeGreaterThanOrEqual(0);
        if (e <= 1050) {
          expect(h).toBe(0);
          zero++;
        } else {
          expect(h).toBeCloseTo(0.14 * (e - 1050), 9);
          raised++;
        }
      }
    // The sweep must see both sides of the threshold to mean anything.
    expect(zero).toBeGreaterThan(0);
    expect(raised).toBeGreaterThan(0);
  });
});

describe("value noise", () => {
  it("is 0 at the origin and the corner hash at integer points", () => {
    expect(expeditionValueNoise(0, 0)).toBe(0);
    for (const [x, z] of [[1, 0], [0, 1], [3, -7], [-12, 40], [161, 17]] as const) expect(expeditionValueNoise(x, z)).toBe(expeditionCornerHash(x, z));
  });

  it.each([
    [0.5, 0.5],
    [1.71, 4],
    [-3.2, 8.9],
    [120.25, -40.75],
  ])("at (%d, %d) lies between its four corner hashes and in [0, 1)", (x, z) => {
    const ix = Math.floor(x);
    const iz = Math.floor(z);
    const corners = [expeditionCornerHash(ix, iz), expeditionCornerHash(ix + 1, iz), expeditionCornerHash(ix, iz + 1), expeditionCornerHash(ix + 1, iz + 1)];
    const v = expeditionValueNoise(x, z);
    expect(v).toBeGreaterThanOrEqual(Math.min(...corners));
    expect(v).toBeLessThanOrEqual(Math.max(...corners));
    expect(v).toBeGreaterThanOrEqual(0);
    expect(v).toBeLessThan(1);
  });
});

describe("lake", () => {
  it.each([
    ["at the lake level", -10.15, 0],
    ["above it", 4, 0],
    ["3 m deep", -13.15, 64],
    ["12 m deep", -22.15, 255],
    ["deeper still", -60, 255],
  ])("depth texel of flat ground %s", (_, ground, red) => {
    const data = bakeLakeDepth(() => ground);
    expect([data[0], data[1], data[2], data[3]]).toEqual([red, 0, 0, 255]);
    expect(data[data.length - 4]).toBe(red);
  });

  it("maps column to x and row to z over 690 m, row 0 at z = −345", () => {
    const seen: [number, number][] = [];
    const data = bakeLakeDepth((x, z) => {
      seen.push([x, z]);
      return x < 0 && z > 0 ? -40 : 0;
    });
    expect(seen[0]).toEqual([-345, -345]);
    expect(seen[191]).toEqual([345, -345]);
    expect(seen[191 * 192]).toEqual([-345, 345]);
    const texel = (r: number, c: number) => data[(r * 192 + c) * 4];
    expect([texel(191, 0), texel(0, 0), texel(191, 191)]).toEqual([255, 0, 0]);
  });

  it("is a flat mirror at the lake level with its shader, time and disposal", () => {
    const handle = createExpeditionLake(expeditionTerrainHeight);
    const { lake } = handle;
    expect(lake.name).toBe("roller-coaster-valley-lake");
    expect(lake.position.y).toBe(-10.15);
    expect(lake.rotation.x).toBeCloseTo(-Math.PI / 2, 12);
    const material = lake.material as ShaderMaterial;
    expect(material.name).toBe("CoasterAlpineLake");
    expect(material.fog).toBe(true);
    expect(material.uniforms.depthField!.value).toBe(handle.depth);
    expect(handle.depth.image.width).toBe(192);
    expect(lake.getRenderTarget().width).toBe(512);
    handle.update(12.5);
    expect(material.uniforms.time!.value).toBe(12.5);
    let freed = 0;
    lake.getRenderTarget().addEventListener("dispose", () => freed++);
    handle.depth.addEventListener("dispose", () => freed++);
    handle.dispose();
    expect(freed).toBe(2);
  });

  it("restores the renderer and shows the lake again when its reflection fails", () => {
    const { lake } = createExpeditionLake(() => 0);
    const original = {};
    let target: unknown = original;
    const renderer = {
      getRenderTarget: () => target,
      setRenderTarget: (t: unknown) => (target = t),
      shadowMap: { autoUpdate: true },
      info: { render: { frame: 0 } },
      xr: { enabled: false },
      state: { buffers: { depth: { setMask: () => undefined } } },
      autoClear: true,
      // A failure inside the mirror's own render pass.
      render: () => {
        throw new Error("lost context");
      },
    } as unknown as WebGLRenderer;
    const eye = new PerspectiveCamera();
    eye.position.set(0, 20, 30);
    eye.lookAt(0, -10, 0);
    eye.updateMatrixWorld();
    lake.updateMatrixWorld();
    expect(() => lake.onBeforeRender(renderer, new Scene(), eye, lake.geometry, lake.material as ShaderMaterial, new Group())).toThrow("lost context");
    expect(lake.visible).toBe(true);
    expect(target).toBe(original);
    expect(renderer.shadowMap.autoUpdate).toBe(true);
    expect(((lake.material as ShaderMaterial).uniforms.eye!.value as Vector3).toArray()).toEqual([0, 20, 30]);
  });

  it.each([
    // every, lake frames (true: shown on that frame), mirror drawn on each shown frame
    [1, [true, true, true], [true, true, true]],
    [2, [true, true, true, true, true], [true, false, true, false, true]],
    [3, [true, true, true, true], [true, false, false, true]],
    // Out of view and back: drawn at once, held or not before.
    [2, [true, false, true, true], [true, true, false]],
    [2, [true, true, false, true], [true, false, true]],
  ])("every %i frames, shown %j: mirror drawn %j", (every, shown, drawn) => {
    const handle = createExpeditionLake(() => 0);
    handle.mirrorEvery = every;
    const { lake } = handle;
    const info = { render: { frame: 0 } };
    const seen: boolean[] = [];
    let mirrored = false;
    const renderer = {
      getRenderTarget: () => null,
      setRenderTarget: () => undefined,
      shadowMap: { autoUpdate: true },
      info,
      xr: { enabled: false },
      state: { buffers: { depth: { setMask: () => undefined }, viewport: () => undefined } },
      autoClear: true,
      render: () => {
        info.render.frame++;
        mirrored = true;
      },
    } as unknown as WebGLRenderer;
    const eye = new PerspectiveCamera();
    eye.position.set(0, 20, 30);
    eye.lookAt(0, -10, 0);
    eye.updateMatrixWorld();
    lake.updateMatrixWorld();
    for (const show of shown) {
      info.render.frame++; // the frame's own render call
      if (!show) continue;
      mirrored = false;
      lake.onBeforeRender(renderer, new Scene(), eye, lake.geometry, lake.material as ShaderMaterial, new Group());
      seen.push(mirrored);
    }
    expect(seen).toEqual(drawn);
    handle.dispose();
  });
});

describe("forest scatter", () => {
  const route = new LineCurve3(new Vector3(-400, 0, 0), new Vector3(400, 0, 0));

  it("keeps clear of the route, the lake shore, steep ground and the height band, and is deterministic", () => {
    const trees = expeditionForestTrees(route, expeditionTerrainHeight);
    expect(trees.length).toBeGreaterThan(200);
    expect(trees.length).toBeLessThanOrEqual(2200);
    for (const t of trees) {
      expect(Math.abs(t.z)).toBeGreaterThanOrEqual(22);
      expect(t.y).toBeGreaterThanOrEqual(-9.25);
      expect(t.y).toBeLessThanOrEqual(155);
      expect(t.y).toBe(expeditionTerrainHeight(t.x, t.z));
      expect(t.height).toBeGreaterThanOrEqual(12);
      expect(t.height).toBeLessThan(28);
      expect(expeditionValueNoise(0.014 * t.x, 0.014 * t.z)).toBeGreaterThanOrEqual(0.28);
    }
    expect(expeditionForestTrees(route, expeditionTerrainHeight)).toEqual(trees);
  });

  it.each([
    ["exactly 0.9 m above the lake", -9.25, true],
    ["just below that", -9.26, false],
    ["at 155 m", 155, true],
    ["above 155 m", 155.01, false],
  ])("flat ground %s: trees %s", (_, ground, accepted) => {
    const trees = expeditionForestTrees(route, () => ground);
    expect(trees.length > 0).toBe(accepted);
  });

  it("stops at 2200 trees on open ground", () => {
    const far = new LineCurve3(new Vector3(5000, 0, 5000), new Vector3(5100, 0, 5000));
    expect(expeditionForestTrees(far, () => 0)).toHaveLength(2200);
  });

  it("skips ground steeper than the limit", () => {
    const far = new LineCurve3(new Vector3(5000, 0, 5000), new Vector3(5100, 0, 5000));
    // Gradient magnitude over ±2 m: 4·slope. 0.8 m/m gives exactly 3.2 (kept); 0.81 is too steep.
    expect(expeditionForestTrees(far, (x) => 0.8 * x).length).toBeGreaterThan(0);
    expect(expeditionForestTrees(far, (x) => 0.81 * x)).toHaveLength(0);
  });

  it("accepts a tree exactly 22 m from a route sample", () => {
    const far = new LineCurve3(new Vector3(5000, 0, 5000), new Vector3(5100, 0, 5000));
    const first = expeditionForestTrees(far, () => 0)[0]!;
    const at = (dz: number) => {
      const z = first.z + dz;
      return new LineCurve3(new Vector3(first.x, 0, z), new Vector3(first.x, 0, z + 800));
    };
    // The route's first sample lies straight south of the first candidate.
    expect(first.z + 22 - first.z).toBe(22);
    expect(expeditionForestTrees(at(22), () => 0)[0]).toEqual(first);
    expect(expeditionForestTrees(at(21.99), () => 0)[0]).not.toEqual(first);
  });

  it("keeps 0.62 × height + 8 m away from every obstacle", () => {
    const far = new LineCurve3(new Vector3(5000, 0, 5000), new Vector3(5100, 0, 5000));
    const first = expeditionForestTrees(far, () => 0)[0]!;
    const reach = 0.62 * first.height + 8;
    expect(expeditionForestTrees(far, () => 0, [{ x: first.x + reach - 0.01, z: first.z }])[0]).not.toEqual(first);
    expect(expeditionForestTrees(far, () => 0, [{ x: first.x + reach + 0.01, z: first.z }])[0]).toEqual(first);
  });

  it("becomes the named impostor forest", () => {
    const atlas = new Texture();
    const forest = scatterExpeditionForest(atlas, route, expeditionTerrainHeight, []);
    expect(forest.name).toBe("roller-coaster-photographic-forest");
    expect(forest.count).toBe(expeditionForestTrees(route, expeditionTerrainHeight).length);
  });
});

describe("fir impostor forest", () => {
  const trees = [
    { x: 10, y: 2, z: -5, height: 20, yaw: 0.5 },
    { x: -30, y: -4, z: 40, height: 12, yaw: 2 },
  ];

  it("has one instance per tree with its transform, tint and a grown bounding box", () => {
    const atlas = new Texture();
    const forest = createFirImpostorForest(atlas, trees);
    expect(forest.name).toBe("expedition-full-canopy-firs");
    expect(forest.count).toBe(2);
    expect(forest.userData.treeCount).toBe(2);
    expect(atlas.colorSpace).toBe("srgb");
    const m = new Matrix4();
    forest.getMatrixAt(0, m);
    const p = new Vector3().setFromMatrixPosition(m);
    expect(p.toArray()).toEqual([10, 2, -5]);
    expect(new Vector3().setFromMatrixColumn(m, 1).length()).toBeCloseTo(20, 9);
    const colour = new Color();
    forest.getColorAt(1, colour);
    const k = 0.92 + 0.08 * expeditionValueNoise(1, 5);
    expect(colour.r).toBeCloseTo(0.95 * k, 6);
    expect(colour.g).toBeCloseTo(k, 6);
    expect(colour.b).toBeCloseTo(0.92 * k, 6);
    // Unit quads scaled by 20 and 12 m (turning leaves their heights), plus 30 m of margin on every side.
    expect(forest.boundingBox!.min.y).toBeCloseTo(-4 - 6 - 30, 6);
    expect(forest.boundingBox!.max.y).toBeCloseTo(2 + 10 + 30, 6);
    expect(forest.boundingSphere!.radius).toBeCloseTo(forest.boundingBox!.getSize(new Vector3()).length() / 2, 6);
  });

  it("draws nothing without trees", () => {
    const forest = createFirImpostorForest(new Texture(), []);
    expect(forest.count).toBe(0);
    expect(forest.userData.treeCount).toBe(0);
  });

  it("is an unlit, alpha-tested, double-sided material whose vertex stage faces the screen", () => {
    const forest = createFirImpostorForest(new Texture(), trees);
    const material = forest.material as import("three").MeshBasicMaterial;
    expect([material.alphaTest, material.alphaToCoverage, material.side, material.fog, material.toneMapped]).toEqual([0.28, true, 2, true, false]);
    expect(material.customProgramCacheKey()).toBe(firImpostorProgramKey);
    const shader = {
      vertexShader: ShaderLib.basic.vertexShader,
      fragmentShader: ShaderLib.basic.fragmentShader,
      uniforms: UniformsUtils.clone(ShaderLib.basic.uniforms),
    } as unknown as WebGLProgramParametersWithUniforms;
    material.onBeforeCompile(shader, {} as WebGLRenderer);
    expect(shader.vertexShader).not.toContain("#include <project_vertex>");
    expect(shader.vertexShader).toContain("viewMatrix * vec4(coasterCentre, 1.0)");
  });

  // Relative azimuth (degrees from the tree's own +z) and elevation (degrees) of the camera.
  it.each([
    [0, 0, 0, 0],
    [22.4, 10, 0, 0],
    [-22.4, 10, 0, 0],
    [22.6, 10, 1, 0],
    [90, 22.4, 2, 0],
    [180, 22.6, 4, 1],
    [-90, 49.9, 6, 1],
    [-22.6, 50.1, 7, 2],
    [0, 90, 0, 2],
    [720 + 45, 0, 1, 0],
  ])("camera at azimuth %d°, elevation %d° sees column %d, row %d", (azimuth, elevation, column, row) => {
    expect(firAtlasCell((azimuth * Math.PI) / 180, (elevation * Math.PI) / 180)).toEqual({ column, row });
  });
});

describe("rock cover", () => {
  it("chains the material's own hook, keeps the texture and sets its program key", () => {
    const material = new MeshStandardMaterial({ map: new Texture(), vertexColors: true });
    let earlier = 0;
    material.onBeforeCompile = () => {
      earlier++;
    };
    material.customProgramCacheKey = () => "old";
    const rock = new Texture();
    applyExpeditionRockPatch(material, rock);
    expect(material.userData.coasterRockTexture).toBe(rock);
    expect(material.customProgramCacheKey()).toBe(rockPatchProgramKey);
    const shader = {
      vertexShader: ShaderLib.standard.vertexShader,
      fragmentShader: ShaderLib.standard.fragmentShader,
      uniforms: UniformsUtils.clone(ShaderLib.standard.uniforms),
    } as unknown as WebGLProgramParametersWithUniforms;
    material.onBeforeCompile(shader, {} as WebGLRenderer);
    expect(earlier).toBe(1);
    expect(shader.uniforms.coasterRock!.value).toBe(rock);
    const cover = shader.fragmentShader.indexOf("smoothstep(0.12, 0.48, slope)");
    expect(cover).toBeGreaterThan(0);
    expect(cover).toBeLessThan(shader.fragmentShader.indexOf("#include <color_fragment>"));
    expect(shader.vertexShader).toContain("vCoasterNormal = normalize(mat3(modelMatrix) * objectNormal)");
  });
});
