// The first draw of each kind of drawable, done ahead, a slice at a time. A
// CPU rasteriser builds the machine code of a program's pipeline (for its
// blending, depth and face state) at the program's first draw, a second or
// more apiece on a busy machine, not when the program is linked: a frame in
// which many kinds are first seen (the start of play, a mirror's first
// pass) would otherwise hold the page for seconds.
import { Vector4, type Camera, type InstancedMesh, type Material, type Mesh, type Object3D, type Scene, type WebGLRenderer, type WebGLRenderTarget } from "three";

export interface WarmUpOptions {
  /** Where the draws go: the canvas (default) or a render target (a mirror's, whose programs differ). */
  target?: WebGLRenderTarget | null;
  /** Drawables left out (a mirror itself, when drawing into its own target). */
  skip?: (object: Object3D) => boolean;
  /** Also draws each caster into the shadow maps. Default true. */
  shadows?: boolean;
  /** Called before each slice with the kinds drawn and their count. */
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal;
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** What a CPU rasteriser builds one pipeline for: the program and the state it draws with. */
function drawKey(renderer: WebGLRenderer, object: Object3D): string {
  const item = object as Mesh;
  const list = (Array.isArray(item.material) ? item.material : [item.material]) as Material[];
  const parts = list.map((m) => {
    const program = (renderer.properties.get(m) as { currentProgram?: { id: number } }).currentProgram;
    return [program?.id ?? m.uuid, m.transparent, m.blending, m.side, m.depthWrite, m.depthTest, m.polygonOffset, m.alphaToCoverage].join(":");
  });
  const kind = ["isInstancedMesh", "isSkinnedMesh", "isPoints", "isLine", "isSprite"].filter((flag) => (object as unknown as Record<string, unknown>)[flag] === true);
  return `${parts.join(",")}|${kind.join(",")}|${object.castShadow}`;
}

/** One drawable of each kind in `scene` (programs must be compiled already), and every drawable. */
export function drawableKinds(renderer: WebGLRenderer, scene: Scene, skip?: (object: Object3D) => boolean): { samples: Object3D[]; drawables: Object3D[] } {
  const drawables: Object3D[] = [];
  scene.traverse((object) => {
    if ((object as Mesh).material) drawables.push(object);
  });
  const samples = new Map<string, Object3D>();
  for (const object of drawables) {
    if (skip?.(object)) continue;
    const key = drawKey(renderer, object);
    if (!samples.has(key)) samples.set(key, object);
  }
  return { samples: [...samples.values()], drawables };
}

/**
 * Draws `sample` alone (every other drawable hidden) into an 8 × 8 corner of
 * the canvas or `options.target`, and its shadow into the shadow maps unless
 * `options.shadows` is false. Everything the draw changes is put back after
 * it (visibility, the viewport, the render target, the shadow settings).
 */
export function drawAlone(renderer: WebGLRenderer, scene: Scene, camera: Camera, sample: Object3D, drawables: readonly Object3D[], options: Pick<WarmUpOptions, "target" | "shadows"> = {}): void {
  const target = options.target ?? null;
  const pixelRatio = renderer.getPixelRatio();
  const shown = new Map<Object3D, boolean>();
  scene.traverse((object) => shown.set(object, object.visible));
  const previousTarget = renderer.getRenderTarget();
  const viewport = renderer.getViewport(new Vector4());
  const targetViewport = target ? target.viewport.clone() : null;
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
    renderer.setRenderTarget(target);
    if (target) target.viewport.set(0, 0, 8, 8);
    else renderer.setViewport(0, 0, 8 / pixelRatio, 8 / pixelRatio);
    renderer.shadowMap.autoUpdate = false;
    renderer.shadowMap.needsUpdate = options.shadows !== false;
    renderer.render(scene, camera);
  } finally {
    sample.frustumCulled = culled;
    if (instanced.isInstancedMesh) instanced.count = count;
    if (range) range.count = rangeCount;
    for (const [object, visible] of shown) object.visible = visible;
    if (target && targetViewport) target.viewport.copy(targetViewport);
    renderer.setRenderTarget(previousTarget);
    renderer.setViewport(viewport);
    renderer.shadowMap.autoUpdate = shadowAutoUpdate;
    // The shadow maps hold a single caster now: drawn again, whole, in the next frame.
    renderer.shadowMap.needsUpdate = true;
  }
}

/**
 * Draws each kind of drawable in `scene` once (`drawAlone`), a task apart.
 * The picture is never shown: the next frame draws the whole scene over it
 * (a page that keeps drawing its own frames meanwhile sees the scene as it
 * was). Resolves false when stopped early.
 */
export async function warmUpDraws(renderer: WebGLRenderer, scene: Scene, camera: Camera, options: WarmUpOptions = {}): Promise<boolean> {
  const { samples, drawables } = drawableKinds(renderer, scene, options.skip);
  let done = 0;
  for (const sample of samples) {
    options.onProgress?.(done, samples.length);
    await nextTask();
    if (options.signal?.aborted) return false;
    drawAlone(renderer, scene, camera, sample, drawables, options);
    done += 1;
  }
  options.onProgress?.(done, samples.length);
  return true;
}
