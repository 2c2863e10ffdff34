// The first draw of each kind of drawable, done ahead, a slice at a time. A
// CPU rasteriser builds the machine code of a program's pipeline (for its
// blending, depth and face state) at the program's first draw, a second or
// more apiece on a busy machine, not when the program is linked: a frame in
// which many kinds are first seen (the start of play, a mirror's first
// pass) would otherwise hold the page for seconds.
import { Vector4, type Camera, type InstancedMesh, type LOD, type Material, type Mesh, type Object3D, type Scene, type WebGLRenderer, type WebGLRenderTarget } from "three";
import { nextTask } from "./compile";

/** The progress text of the warm-up. */
export const warmUpText = (done: number, total: number) => `正在预绘场景 ${done}/${total}`;

export interface WarmUpOptions {
  /** Where the draws go: the canvas (default) or a render target (a mirror's, whose programs differ). */
  target?: WebGLRenderTarget | null;
  /** The side of the square corner drawn into, in device pixels. Default 8. */
  corner?: number;
  /**
   * How the draw is kept to the corner: the viewport set to it (default), or
   * the scissor box, the viewport left whole (the draw projects as a full
   * frame's would).
   */
  clip?: "viewport" | "scissor";
  /** Holds each level of detail as it stands while drawing, so a hidden level drawn alone is not switched off by the camera's distance. */
  freezeLods?: boolean;
  /** What each slice waits for before it draws. Default: the next task. */
  nextSlice?: () => Promise<void>;
  /** Polled before each slice: true stops the warm-up (as `signal` does). */
  cancelled?: () => boolean;
  /** Drawables left out (a mirror itself, when drawing into its own target). */
  skip?: (object: Object3D) => boolean;
  /** Also draws each caster into the shadow maps. Default true. */
  shadows?: boolean;
  /**
   * Kinds share a slice until it has run this long (most kinds' pipelines are
   * built by then and their draws cost little). Default 0: a kind a slice.
   */
  sliceMs?: number;
  /** Called before each slice with the kinds drawn and their count. */
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal;
}

/** What a CPU rasteriser builds one pipeline for: the program and the state it draws with. */
function drawKey(renderer: WebGLRenderer, object: Object3D): string {
  const item = object as Mesh;
  const list = (Array.isArray(item.material) ? item.material : [item.material]) as Material[];
  const parts = list.map((m) => {
    const program = (renderer.properties.get(m) as { currentProgram?: { id: number } } | undefined)?.currentProgram;
    return [program?.id ?? m.uuid, m.transparent, m.blending, m.side, m.depthWrite, m.depthTest, m.polygonOffset, m.alphaToCoverage, m.alphaTest > 0].join(":");
  });
  const kind = ["isInstancedMesh", "isSkinnedMesh", "isPoints", "isLine", "isSprite"].filter((flag) => (object as unknown as Record<string, unknown>)[flag] === true);
  return `${parts.join(",")}|${kind.join(",")}|${object.castShadow}`;
}

/** One drawable of each kind in `scene` (programs must be compiled already), and every drawable. */
export function drawableKinds(renderer: WebGLRenderer, scene: Scene, skip?: (object: Object3D) => boolean): { samples: Object3D[]; drawables: Object3D[] } {
  const drawables = drawablesOf(scene);
  const samples = new Map<string, Object3D>();
  for (const object of drawables) {
    if (skip?.(object)) continue;
    const key = drawKey(renderer, object);
    if (!samples.has(key)) samples.set(key, object);
  }
  return { samples: [...samples.values()], drawables };
}

function drawablesOf(scene: Scene): Object3D[] {
  const drawables: Object3D[] = [];
  scene.traverse((object) => {
    if ((object as Mesh).material) drawables.push(object);
  });
  return drawables;
}

function inScene(object: Object3D, scene: Scene): boolean {
  let root = object;
  while (root.parent) root = root.parent;
  return root === scene;
}

/**
 * Draws `sample` alone (every other drawable hidden) into a corner (8 × 8
 * unless `options.corner` says otherwise) of the canvas or `options.target`,
 * and its shadow into the shadow maps unless `options.shadows` is false.
 * Everything the draw changes is put back after it (visibility, levels of
 * detail, the viewport or scissor, the render target, the shadow settings).
 */
export function drawAlone(
  renderer: WebGLRenderer,
  scene: Scene,
  camera: Camera,
  sample: Object3D,
  drawables: readonly Object3D[],
  options: Pick<WarmUpOptions, "target" | "shadows" | "corner" | "clip" | "freezeLods"> = {},
): void {
  const target = options.target ?? null;
  const corner = options.corner ?? 8;
  const scissor = options.clip === "scissor";
  const pixelRatio = renderer.getPixelRatio?.() ?? 1;
  const shown = new Map<Object3D, boolean>();
  const lods: LOD[] = [];
  scene.traverse((object) => {
    shown.set(object, object.visible);
    const lod = object as LOD;
    if (options.freezeLods && lod.isLOD && lod.autoUpdate) lods.push(lod);
  });
  const previousTarget = renderer.getRenderTarget();
  const viewport = scissor ? null : renderer.getViewport(new Vector4());
  const targetViewport = target && !scissor ? target.viewport.clone() : null;
  const scissorTest = scissor ? (renderer.getScissorTest?.() ?? false) : false;
  const scissorBox = scissor && renderer.getScissor ? renderer.getScissor(new Vector4()) : null;
  const shadowAutoUpdate = renderer.shadowMap.autoUpdate;
  const culled = sample.frustumCulled;
  const instanced = sample as InstancedMesh;
  const count = instanced.isInstancedMesh ? instanced.count : 0;
  const range = (sample as Mesh).geometry?.drawRange;
  const rangeCount = range?.count ?? Infinity;
  try {
    for (const object of drawables) object.visible = false;
    for (let object: Object3D | null = sample; object; object = object.parent) object.visible = true;
    // Drawn wherever it stands, with at least one instance and one triangle
    // (a trail that has not started yet draws nothing and builds nothing).
    sample.frustumCulled = false;
    if (instanced.isInstancedMesh) instanced.count = Math.max(1, count);
    if (range && rangeCount === 0) range.count = 3;
    for (const lod of lods) lod.autoUpdate = false;
    renderer.setRenderTarget(target);
    if (scissor) {
      renderer.setScissorTest(true);
      renderer.setScissor(0, 0, corner / pixelRatio, corner / pixelRatio);
    } else if (target) target.viewport.set(0, 0, corner, corner);
    else renderer.setViewport(0, 0, corner / pixelRatio, corner / pixelRatio);
    renderer.shadowMap.autoUpdate = false;
    renderer.shadowMap.needsUpdate = options.shadows !== false;
    renderer.render(scene, camera);
  } finally {
    sample.frustumCulled = culled;
    if (instanced.isInstancedMesh) instanced.count = count;
    if (range) range.count = rangeCount;
    for (const lod of lods) lod.autoUpdate = true;
    for (const [object, visible] of shown) object.visible = visible;
    if (target && targetViewport) target.viewport.copy(targetViewport);
    renderer.setRenderTarget(previousTarget);
    if (viewport) renderer.setViewport(viewport);
    if (scissor) {
      if (scissorBox) renderer.setScissor(scissorBox);
      renderer.setScissorTest(scissorTest);
    }
    renderer.shadowMap.autoUpdate = shadowAutoUpdate;
    // The shadow maps hold a single caster now: drawn again, whole, in the next frame.
    renderer.shadowMap.needsUpdate = true;
  }
}

/**
 * Draws each kind of drawable in `scene` once (`drawAlone`), a slice apart
 * (a task, or what `options.nextSlice` waits for; kinds share a slice up to
 * `options.sliceMs`). The picture is never
 * shown: the next frame draws the whole scene over it (a page that keeps
 * drawing its own frames meanwhile sees the scene as it was). Each draw hides
 * the drawables in the scene at its time, so ones added meanwhile stay out of
 * it; a kind whose drawable left the scene meanwhile is not drawn. Resolves
 * false when stopped early.
 */
export async function warmUpDraws(renderer: WebGLRenderer, scene: Scene, camera: Camera, options: WarmUpOptions = {}): Promise<boolean> {
  const { samples } = drawableKinds(renderer, scene, options.skip);
  const nextSlice = options.nextSlice ?? nextTask;
  const budget = options.sliceMs ?? 0;
  let sliceStart = -Infinity;
  let drawables: Object3D[] = [];
  for (let done = 0; done < samples.length; done += 1) {
    if (performance.now() - sliceStart >= budget) {
      options.onProgress?.(done, samples.length);
      await nextSlice();
      if (options.signal?.aborted || options.cancelled?.()) return false;
      sliceStart = performance.now();
      drawables = drawablesOf(scene);
    }
    const sample = samples[done]!;
    if (inScene(sample, scene)) drawAlone(renderer, scene, camera, sample, drawables, options);
  }
  options.onProgress?.(samples.length, samples.length);
  return true;
}
