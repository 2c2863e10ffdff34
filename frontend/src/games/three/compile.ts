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

/** What `prepareInSlices` needs of a renderer beyond compiling. */
export interface PreparingRenderer extends CompilingRenderer {
  initTexture(texture: Texture): void;
}

const textureSlots = (material: Material): Texture[] =>
  Object.values(material).filter((value): value is Texture => (value as Texture | null)?.isTexture === true && !(value as { isRenderTargetTexture?: boolean }).isRenderTargetTexture);

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Compiles every shader program `scene` draws and uploads every texture its
 * materials use, one program or texture at a time with the page's turn in
 * between, so that a loading screen keeps drawing and answering and play
 * never waits for a program or an upload. One mesh per material (and per
 * kind of mesh) stands for the others. Resolves early once `signal` aborts.
 */
export async function prepareInSlices(
  renderer: PreparingRenderer,
  scene: Scene,
  camera: Camera,
  options: { onProgress?: (progress: PreparationProgress) => void; signal?: AbortSignal } = {},
): Promise<void> {
  const samples = new Map<string, Object3D>();
  const textures = new Set<Texture>();
  scene.traverse((object) => {
    const material = (object as Object3D & { material?: Material | Material[] }).material;
    if (!material) return;
    const list = Array.isArray(material) ? material : [material];
    const kind = ["isInstancedMesh", "isBatchedMesh", "isSkinnedMesh", "isPoints", "isLine", "isSprite"].filter((flag) => (object as unknown as Record<string, unknown>)[flag] === true);
    const key = `${list.map((m) => m.uuid).join(",")}|${kind.join(",")}`;
    if (!samples.has(key)) samples.set(key, object);
    for (const m of list) for (const texture of textureSlots(m)) textures.add(texture);
  });
  let done = 0;
  for (const sample of samples.values()) {
    options.onProgress?.({ step: "programs", done, total: samples.size });
    await nextTask();
    if (options.signal?.aborted) return;
    await compileInBackground(renderer, sample, camera, scene).catch(() => undefined);
    done += 1;
  }
  done = 0;
  for (const texture of textures) {
    options.onProgress?.({ step: "textures", done, total: textures.size });
    await nextTask();
    if (options.signal?.aborted) return;
    renderer.initTexture(texture);
    done += 1;
  }
}

/** What `compileInSlices` needs of a renderer (three's WebGL renderer has it). */
export interface SlicingRenderer {
  compile(scene: Object3D, camera: Camera, targetScene?: Scene | null): Set<Material>;
  properties?: { get(object: object): unknown };
  /** Uploads a texture (and builds its mipmaps) now instead of in the first frame that samples it. */
  initTexture?(texture: Texture): void;
}

/** The textures a material samples: its maps, and those of its (or its patches') uniforms. */
function texturesOf(material: Material): Texture[] {
  const found: Texture[] = [];
  const take = (value: unknown) => {
    if ((value as Texture | null)?.isTexture) found.push(value as Texture);
  };
  for (const value of Object.values(material)) take(value);
  const uniformSets = [(material as { uniforms?: unknown }).uniforms, ...Object.values(material.userData ?? {})];
  for (const set of uniformSets) {
    if (!set || typeof set !== "object") continue;
    for (const uniform of Object.values(set as Record<string, unknown>)) take((uniform as { value?: unknown } | null)?.value);
  }
  return found;
}

export interface SliceOptions {
  /** Resolves at the next frame: the page draws and answers between slices. */
  nextFrame(): Promise<void>;
  /** Called after each slice with the objects done and their count. */
  progress?(done: number, total: number): void;
  /** Stops between slices (a screen left meanwhile). */
  cancelled?(): boolean;
}

/**
 * Compiles and links the programs of `scene` one drawable at a time, a frame
 * apart, so that a page without parallel shader compilation (a software
 * rasteriser links each program on the page's thread, seconds apiece) keeps
 * drawing its loading screen instead of standing still for the whole level,
 * and no program is left to link in the first frame of play. Each slice's
 * programs are linked before the next frame (reading a program's uniforms
 * waits for its link); each texture the materials sample is uploaded in a
 * frame of its own. Resolves `false` when cancelled.
 */
export async function compileInSlices(renderer: SlicingRenderer, scene: Scene, camera: Camera, options: SliceOptions): Promise<boolean> {
  const drawables: Object3D[] = [];
  scene.traverseVisible((object) => {
    if ((object as { material?: unknown }).material) drawables.push(object);
  });
  // Materials of one kind share a program: only a program not seen before links.
  const seen = new Set<unknown>();
  const uploaded = new Set<Texture>();
  for (let i = 0; i < drawables.length; i++) {
    if (options.cancelled?.()) return false;
    const materials = renderer.compile(drawables[i]!, camera, scene);
    let linked = false;
    for (const material of materials) {
      // A large texture's upload and mipmaps cost about as much as a program: a frame apiece.
      if (renderer.initTexture) {
        for (const texture of texturesOf(material)) {
          if (uploaded.has(texture) || !texture.image) continue;
          uploaded.add(texture);
          renderer.initTexture(texture);
          await options.nextFrame();
          if (options.cancelled?.()) return false;
        }
      }
      const program = (renderer.properties?.get(material) as { currentProgram?: { getUniforms(): unknown } } | undefined)?.currentProgram;
      if (!program || seen.has(program)) continue;
      seen.add(program);
      program.getUniforms();
      linked = true;
    }
    options.progress?.(i + 1, drawables.length);
    // Objects whose programs were there already cost nothing: no frame for them.
    if (linked) await options.nextFrame();
  }
  return !options.cancelled?.();
}
