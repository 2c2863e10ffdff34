import type { Camera, Material, Object3D, Scene, Texture } from "three";

/** What `compileInBackground` needs of a renderer: three's WebGL renderer has it all. */
export interface CompilingRenderer {
  compileAsync(scene: Object3D, camera: Camera, targetScene?: Scene | null): Promise<unknown>;
  compile?(scene: Object3D, camera: Camera, targetScene?: Scene | null): Set<Material>;
  properties?: { get(object: object): unknown };
  extensions?: { get(name: string): unknown };
}

/**
 * Compiles the shaders of `scene` and resolves once every material's program
 * is ready, like three's `compileAsync`, but also when a material or the
 * renderer is disposed meanwhile (a screen left while its shaders compile):
 * three's own poll then reads a program that is gone and throws from a
 * timer, outside any promise. Renderers without the pieces (test stand-ins)
 * use their own `compileAsync`.
 */
export function compileInBackground(
  renderer: CompilingRenderer,
  scene: Object3D,
  camera: Camera,
  targetScene: Scene | null = null,
): Promise<void> {
  const { compile, properties, extensions } = renderer;
  if (!compile || !properties || !extensions) return renderer.compileAsync(scene, camera, targetScene).then(() => undefined);
  let pending: Set<Material>;
  try {
    pending = compile.call(renderer, scene, camera, targetScene);
  } catch (error) {
    return Promise.reject(error);
  }
  const parallel = extensions.get("KHR_parallel_shader_compile") !== null;
  return new Promise((resolve) => {
    const check = () => {
      for (const material of pending) {
        const program = (properties.get(material) as { currentProgram?: { isReady(): boolean } }).currentProgram;
        if (!program || program.isReady()) pending.delete(material);
      }
      if (pending.size === 0) resolve();
      else setTimeout(check, 10);
    };
    if (parallel) check();
    else setTimeout(check, 10);
  });
}

/** A step of `prepareInSlices`: programs compiled or textures uploaded so far. */
export interface PreparationProgress {
  step: "programs" | "textures";
  done: number;
  total: number;
}

/** The progress text of a preparation step. */
export function preparationText(progress: PreparationProgress): string {
  return progress.step === "programs"
    ? `正在编译着色器 ${progress.done}/${progress.total}`
    : `正在上传纹理 ${progress.done}/${progress.total}`;
}

/**
 * What `prepareInSlices` needs of a renderer: three's WebGL renderer has it
 * all. A renderer without `compile` and `properties` (a test stand-in) is
 * prepared through its own `compileAsync`.
 */
export interface PreparingRenderer extends CompilingRenderer {
  /** Uploads a texture (and builds its mipmaps) now instead of in the first frame that samples it. */
  initTexture?(texture: Texture): void;
}

export interface PreparationOptions {
  /** Called before each slice with the step, the slices done and their count. */
  onProgress?: (progress: PreparationProgress) => void;
  /** Stops between slices once aborted (a screen left meanwhile). */
  signal?: AbortSignal;
  /** Stops between slices once true. */
  cancelled?: () => boolean;
  /** Resolves when the next slice may run: by default the page's next task; a screen may pass its next frame. */
  nextFrame?: () => Promise<void>;
  /** The part of the scene to prepare (objects added to a prepared scene); the whole scene by default. */
  root?: Object3D;
  /**
   * With a budget, drawables whose programs are already linked (materials
   * alike but for their values) and textures share a slice until it has run
   * this many milliseconds; a slice still ends after each program it links.
   * Without one every drawable and texture has a slice of its own.
   */
  sliceMs?: number;
}

const clock = () => (typeof performance === "undefined" ? Date.now() : performance.now());

/** The page's next task (its other work and input in between). */
export const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

type LinkedProgram = { isReady?(): boolean; getUniforms?(): unknown };

/** The textures a material samples: its maps, and those of its (or its patches') uniforms; render targets excluded. */
function texturesOf(material: Material): Texture[] {
  const found: Texture[] = [];
  const take = (value: unknown) => {
    const texture = value as (Texture & { isRenderTargetTexture?: boolean }) | null;
    if (texture?.isTexture && !texture.isRenderTargetTexture) found.push(texture);
  };
  for (const value of Object.values(material)) take(value);
  const uniformSets = [(material as { uniforms?: unknown }).uniforms, ...Object.values(material.userData ?? {})];
  for (const set of uniformSets) {
    if (!set || typeof set !== "object") continue;
    for (const uniform of Object.values(set as Record<string, unknown>)) take((uniform as { value?: unknown } | null)?.value);
  }
  return found;
}

/**
 * What decides a drawable's program besides its materials: the kind of mesh
 * and the geometry's per-vertex features (instance colours, morph targets,
 * tangents, four-channel vertex colours).
 */
function programKey(object: Object3D, materials: Material[]): string {
  const flags = object as unknown as Record<string, unknown>;
  const kind = ["isInstancedMesh", "isBatchedMesh", "isSkinnedMesh", "isPoints", "isLine", "isLineSegments", "isSprite"].filter((flag) => flags[flag] === true);
  const geometry = (object as { geometry?: { attributes?: Record<string, { itemSize?: number }>; morphAttributes?: Record<string, unknown[]> } }).geometry;
  const attributes = geometry?.attributes ?? {};
  const morphs = Object.entries(geometry?.morphAttributes ?? {}).map(([name, list]) => `${name}${list.length}`);
  const features = [
    flags.instanceColor ? "instanceColor" : "",
    attributes.tangent ? "tangent" : "",
    attributes.color ? `color${attributes.color.itemSize ?? 3}` : "",
    attributes.uv1 ? "uv1" : "",
    ...morphs,
  ].filter(Boolean);
  return `${materials.map((m) => m.uuid).join(",")}|${kind.join(",")}|${features.join(",")}`;
}

/**
 * Compiles and links every shader program `scene` draws and uploads every
 * texture its materials sample, one program or texture a slice with the
 * page's turn in between (`nextFrame`), so that a loading screen keeps
 * drawing and answering, and play never waits for a program or an upload.
 * One drawable per material set (and per kind of mesh and geometry
 * features) stands for the others; hidden objects count too (a level of
 * detail, the cockpit view or an effect shown later in play). A page
 * without parallel shader compilation (a software rasteriser links each
 * program on the page's thread, seconds apiece) links each program in its
 * own slice (reading a program's uniforms waits for its link). Textures
 * still loading are left to their first frame. Resolves `true` once all is
 * ready, `false` when stopped early (`signal` aborted or `cancelled`).
 */
export async function prepareInSlices(
  renderer: PreparingRenderer,
  scene: Scene,
  camera: Camera,
  options: PreparationOptions = {},
): Promise<boolean> {
  const next = options.nextFrame ?? nextTask;
  const stopped = () => options.signal?.aborted === true || options.cancelled?.() === true;
  const samples = new Map<string, Object3D>();
  const textures = new Set<Texture>();
  (options.root ?? scene).traverse((object) => {
    const material = (object as Object3D & { material?: Material | Material[] }).material;
    if (!material) return;
    const list = Array.isArray(material) ? material : [material];
    const key = programKey(object, list);
    if (!samples.has(key)) samples.set(key, object);
    for (const m of list) for (const texture of texturesOf(m)) if (texture.image) textures.add(texture);
  });
  const { compile, properties, extensions } = renderer;
  const parallel = extensions?.get("KHR_parallel_shader_compile") != null;
  const linked = new Set<LinkedProgram>();
  const budget = options.sliceMs ?? 0;
  // Whether the slice running has linked a program, and when it began.
  let linkedInSlice = true;
  let sliceStart = -Infinity;
  const turn = async (progress: PreparationProgress): Promise<boolean> => {
    if (budget > 0 && !linkedInSlice && clock() - sliceStart < budget) return true;
    options.onProgress?.(progress);
    await next();
    linkedInSlice = false;
    sliceStart = clock();
    return !stopped();
  };
  let done = 0;
  for (const sample of samples.values()) {
    if (!(await turn({ step: "programs", done, total: samples.size }))) return false;
    try {
      if (compile && properties) {
        for (const material of compile.call(renderer, sample, camera, scene)) {
          const program = (properties.get(material) as { currentProgram?: LinkedProgram } | undefined)?.currentProgram;
          if (!program || linked.has(program)) continue;
          linked.add(program);
          linkedInSlice = true;
          // With parallel compilation the driver links meanwhile: wait for it without holding the page.
          while (parallel && program.isReady && !program.isReady()) {
            await new Promise((resolve) => setTimeout(resolve, 10));
            if (stopped()) return false;
          }
          program.getUniforms?.();
        }
      } else {
        await compileInBackground(renderer, sample, camera, scene);
      }
    } catch {
      // A program that fails here fails again, and is reported, in its first frame.
    }
    done += 1;
  }
  done = 0;
  for (const texture of textures) {
    if (!(await turn({ step: "textures", done, total: textures.size }))) return false;
    renderer.initTexture?.(texture);
    done += 1;
  }
  return !stopped();
}
