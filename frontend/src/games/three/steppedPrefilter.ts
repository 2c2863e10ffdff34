// An environment map prefiltered in steps. three's PMREMGenerator draws all
// of its importance-sampled levels in one call: on a CPU rasteriser that is
// seconds in one task (a sky at 256² a face: some 70,000 pixels of 256
// samples each), and the page stands still for all of it.
// Here the same generator's passes (the same shaders, the same levels, the
// same map) are drawn a band of rows at a time, the page's other tasks
// running in between. It drives the generator's own (underscored) passes,
// so it follows the three.js release the package pins: `steppedPrefilter`
// checks they are there and otherwise prefilters in one call.
import { OrthographicCamera, PMREMGenerator, Vector3, type Camera, type Object3D, type Scene, type Texture, type WebGLRenderer, type WebGLRenderTarget } from "three";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";

/** The generator's passes place their own vertices; any camera will do. */
const flatCamera = new OrthographicCamera();

/**
 * What one task of the prefilter may draw: output pixels of the generator's
 * 256 samples each (twice as many of a room's first-level blur, up to 20
 * dearer samples a pixel).
 */
export const prefilterStepPixels = 8192;

/** The generator's passes this module drives (three.js 0.185). */
interface GeneratorPasses {
  _lodMax: number;
  _cubeSize: number;
  _sizeLods: number[];
  _lodMeshes: Object3D[];
  _pingPongRenderTarget: WebGLRenderTarget | null;
  _ggxMaterial: { uniforms: Record<string, { value: unknown }> } | null;
  _setSize(cubeSize: number): void;
  _allocateTargets(): WebGLRenderTarget;
  _sceneToCubeUV(scene: Scene, near: number, far: number, target: WebGLRenderTarget, position: Vector3): void;
  _textureToCubeUV(texture: Texture, target: WebGLRenderTarget): void;
  _halfBlur(from: WebGLRenderTarget, into: WebGLRenderTarget, lodIn: number, lodOut: number, sigma: number, direction: "latitudinal" | "longitudinal"): void;
}

const passNames = ["_setSize", "_allocateTargets", "_sceneToCubeUV", "_textureToCubeUV", "_halfBlur"] as const;
/** The smallest level's side, as the generator places its levels. */
const lodMin = 4;

function hasPasses(generator: PMREMGenerator): boolean {
  const g = generator as unknown as Record<string, unknown>;
  return passNames.every((name) => typeof g[name] === "function");
}

export type PrefilterSource =
  | { kind: "scene"; scene: Scene; sigma: number; near: number; far: number; size: number }
  | { kind: "equirect"; texture: Texture };

export interface SteppedPrefilterOptions {
  /** Waits for the page's next task (or anything the caller likes). */
  yieldStep: () => Promise<void>;
  /** Output pixels a task (default `prefilterStepPixels`). */
  stepPixels?: number;
  /** Stops between steps (the target is freed and `undefined` returned). */
  cancelled?: () => boolean;
}

/** One band: a level's rows [row, row + rows) of its 3 × 2 face block. */
interface Band {
  lodIn: number;
  lodOut: number;
  row: number;
  rows: number;
}

/** The bands of each level from 1 on, none over `stepPixels` (at least one row). */
export function prefilterBands(sizeLods: readonly number[], stepPixels: number): Band[][] {
  const levels: Band[][] = [];
  for (let lodOut = 1; lodOut < sizeLods.length; lodOut++) {
    const size = sizeLods[lodOut];
    const width = 3 * size;
    const height = 2 * size;
    const rowsPerBand = Math.max(1, Math.floor(stepPixels / width));
    const bands: Band[] = [];
    for (let row = 0; row < height; row += rowsPerBand) bands.push({ lodIn: lodOut - 1, lodOut, row, rows: Math.min(rowsPerBand, height - row) });
    levels.push(bands);
  }
  return levels;
}

/**
 * The prefiltered map of `source` for `renderer`, drawn across tasks; the
 * same map `PMREMGenerator.fromScene` / `fromEquirectangular` makes. The
 * caller frees the target. Between steps the renderer's target and clearing
 * are its own again, so the page may draw with it meanwhile.
 */
export async function steppedPrefilter(renderer: WebGLRenderer, source: PrefilterSource, options: SteppedPrefilterOptions): Promise<WebGLRenderTarget | undefined> {
  const generator = new PMREMGenerator(renderer);
  try {
    if (!hasPasses(generator)) {
      return source.kind === "scene" ? generator.fromScene(source.scene, source.sigma, source.near, source.far, { size: source.size }) : generator.fromEquirectangular(source.texture);
    }
    const g = generator as unknown as GeneratorPasses;
    const target = withOwnState(renderer, () => {
      if (source.kind === "scene") {
        g._setSize(source.size);
      } else {
        g._setSize((source.texture.image as { width: number }).width / 4);
      }
      return g._allocateTargets();
    });
    try {
      withOwnState(renderer, () => {
        if (source.kind === "scene") {
          target.depthBuffer = true;
          g._sceneToCubeUV(source.scene, source.near, source.far, target, new Vector3());
        } else {
          g._textureToCubeUV(source.texture, target);
        }
      });
      const done = await filterLevels(renderer, g, target, source.kind === "scene" ? source.sigma : 0, options);
      if (!done) target.dispose();
      return done ? target : undefined;
    } catch (error) {
      target.dispose();
      throw error;
    }
  } finally {
    generator.dispose();
  }
}

/** Runs `draw` with the renderer's target, clearing and XR its own again afterwards. */
function withOwnState<T>(renderer: WebGLRenderer, draw: () => T): T {
  const target = renderer.getRenderTarget();
  const face = renderer.getActiveCubeFace();
  const level = renderer.getActiveMipmapLevel();
  const autoClear = renderer.autoClear;
  const xr = renderer.xr.enabled;
  renderer.xr.enabled = false;
  try {
    return draw();
  } finally {
    renderer.setRenderTarget(target, face, level);
    renderer.autoClear = autoClear;
    renderer.xr.enabled = xr;
  }
}

/** The blur of a room's first level and the importance-sampled levels, in bands; false when cancelled. */
async function filterLevels(renderer: WebGLRenderer, g: GeneratorPasses, target: WebGLRenderTarget, sigma: number, options: SteppedPrefilterOptions): Promise<boolean> {
  const stepPixels = options.stepPixels ?? prefilterStepPixels;
  const next = async () => {
    await options.yieldStep();
    return !options.cancelled?.();
  };
  const material = g._ggxMaterial;
  const pingPong = g._pingPongRenderTarget;
  if (!material || !pingPong) throw new Error("prefilter targets missing");
  if (sigma > 0) {
    // The generator's blur of the first level (a room's): each half set up by
    // the generator (its weights and uniforms), its draw then made a band of
    // rows a task; the second half once the first is whole.
    const blurRows = async (from: WebGLRenderTarget, into: WebGLRenderTarget, direction: "latitudinal" | "longitudinal") => {
      let pass: { mesh: Object3D; camera: Camera } | null = null;
      const draw = renderer.render;
      renderer.render = (mesh, camera) => void (pass = { mesh, camera });
      try {
        withOwnState(renderer, () => g._halfBlur(from, into, 0, 0, sigma, direction));
      } finally {
        renderer.render = draw;
      }
      const taken = pass as { mesh: Object3D; camera: Camera } | null;
      if (!taken) throw new Error("prefilter blur missing");
      const block = into.viewport.clone();
      const rowsPerBand = Math.max(1, Math.floor((2 * stepPixels) / block.z));
      for (let row = 0; row < block.w; row += rowsPerBand) {
        if (!(await next())) return false;
        withOwnState(renderer, () => {
          into.viewport.copy(block);
          into.scissor.set(block.x, block.y + row, block.z, Math.min(rowsPerBand, block.w - row));
          into.scissorTest = true;
          renderer.setRenderTarget(into);
          renderer.render(taken.mesh, taken.camera);
        });
      }
      return true;
    };
    if (!(await blurRows(target, pingPong, "latitudinal"))) return false;
    if (!(await blurRows(pingPong, target, "longitudinal"))) return false;
  }
  const levels = g._lodMeshes.length - 1;
  const sizeLods = g._sizeLods;
  const uniforms = material.uniforms;
  const draw = (into: WebGLRenderTarget, lodOut: number, row: number, rows: number) => {
    const size = sizeLods[lodOut];
    const x = 3 * size * (lodOut > g._lodMax - lodMin ? lodOut - g._lodMax + lodMin : 0);
    const y = 4 * (g._cubeSize - size);
    into.viewport.set(x, y, 3 * size, 2 * size);
    into.scissor.set(x, y + row, 3 * size, rows);
    into.scissorTest = true;
    renderer.autoClear = false;
    renderer.setRenderTarget(into);
    const mesh = g._lodMeshes[lodOut] as Object3D & { material: unknown };
    mesh.material = material;
    renderer.render(mesh, flatCamera);
  };

  // Pixels drawn since the last yield: the small levels share a step.
  let pending = 0;
  for (const level of prefilterBands(sizeLods.slice(0, levels + 1), stepPixels)) {
    const lodOut = level[0].lodOut;
    const lodIn = lodOut - 1;
    // The generator's own roughness steps between neighbouring levels.
    const targetRoughness = lodOut / levels;
    const sourceRoughness = lodIn / levels;
    const roughness = Math.sqrt(targetRoughness * targetRoughness - sourceRoughness * sourceRoughness) * (targetRoughness * 1.25);
    for (const band of level) {
      const pixels = 3 * sizeLods[lodOut] * band.rows;
      if (pending > 0 && pending + pixels > stepPixels) {
        if (!(await next())) return false;
        pending = 0;
      }
      pending += pixels;
      withOwnState(renderer, () => {
        uniforms.envMap.value = target.texture;
        uniforms.roughness.value = roughness;
        uniforms.mipInt.value = g._lodMax - lodIn;
        draw(pingPong, lodOut, band.row, band.rows);
      });
    }
    // The level back into the map in one pass (one sample a pixel), once
    // all of its bands are drawn: the copy's filter reads across bands.
    withOwnState(renderer, () => {
      uniforms.envMap.value = pingPong.texture;
      uniforms.roughness.value = 0;
      uniforms.mipInt.value = g._lodMax - lodOut;
      draw(target, lodOut, 0, 2 * sizeLods[lodOut]);
    });
  }
  target.scissorTest = false;
  target.viewport.set(0, 0, target.width, target.height);
  target.scissor.set(0, 0, target.width, target.height);
  return true;
}

/** The previews' room light (as `roomEnvironment`), prefiltered in steps. */
export async function steppedRoomEnvironment(renderer: WebGLRenderer, size: number, options: SteppedPrefilterOptions): Promise<WebGLRenderTarget | undefined> {
  const room = new RoomEnvironment();
  try {
    return await steppedPrefilter(renderer, { kind: "scene", scene: room, sigma: 0.04, near: 0.1, far: 100, size }, options);
  } finally {
    room.dispose();
  }
}
