// The light mode's first draw of each kind of drawable in the first frame's
// view, ahead of that frame, in slices with the page's turn in between.
import { Frustum, Matrix4, type LOD, type Mesh, type Object3D, type PerspectiveCamera, type Scene, type Sprite, type WebGLRenderer } from "three";
import { drawAlone, drawableKinds } from "../three/warmUp";

/**
 * The light mode's first draw of each kind ahead of play: kinds share a
 * slice until it has run this long (most kinds' pipelines are built by then
 * and their draws cost little), so a slice holds the page for this and at
 * most one pipeline's build.
 */
export const warmUpSliceMs = 150;

/** Whether `object` shows once `root` does: it and its parents below `root` shown. */
function shownUnder(object: Object3D, root: Object3D): boolean {
  for (let o: Object3D | null = object; o && o !== root; o = o.parent) if (!o.visible) return false;
  return true;
}

function within(object: Object3D, root: Object3D): boolean {
  for (let o: Object3D | null = object; o; o = o.parent) if (o === root) return true;
  return false;
}

/** Whether the camera's frame draws `object` (three's own culling test). */
function inViewOf(frustum: Frustum): (object: Object3D) => boolean {
  return (object) => {
    if (!object.frustumCulled) return true;
    if ((object as Sprite).isSprite) return frustum.intersectsSprite(object as Sprite);
    return !(object as Mesh).geometry || frustum.intersectsObject(object);
  };
}

/**
 * Draws each kind of drawable under `root` that a frame from `camera` (placed
 * where the first frame of play puts it) draws, once alone into a scissored
 * corner of the canvas, and its shadow: a CPU rasteriser builds a pipeline
 * at a kind's first draw, up to half a second apiece on a busy machine, and
 * that first frame would otherwise build them all in one task. Kinds out of
 * that view (levels of detail not chosen, hidden views such as the cockpit,
 * the far valley) build theirs when they first show, a few at a time; each
 * pipeline is memory of the page's, so none is built for nothing. Kinds
 * share a slice up to `warmUpSliceMs`, the page's turn in between. False
 * when stopped early.
 */
export async function warmUpInSlices(
  r: WebGLRenderer,
  scene: Scene,
  camera: PerspectiveCamera,
  root: Object3D,
  options: { nextFrame: () => Promise<void>; cancelled: () => boolean; onProgress?: (done: number, total: number) => void },
): Promise<boolean> {
  scene.updateMatrixWorld();
  camera.updateMatrixWorld();
  scene.traverse((object) => {
    const lod = object as LOD;
    if (lod.isLOD && lod.autoUpdate) lod.update(camera);
  });
  const frustum = new Frustum().setFromProjectionMatrix(new Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse));
  const inView = inViewOf(frustum);
  const { samples } = drawableKinds(r, scene, (object) => !within(object, root) || !shownUnder(object, root) || !inView(object));
  const clock = () => performance.now();
  let sliceStart = -Infinity;
  let drawables: Object3D[] = [];
  for (let i = 0; i < samples.length; i += 1) {
    if (clock() - sliceStart >= warmUpSliceMs) {
      options.onProgress?.(i, samples.length);
      await options.nextFrame();
      if (options.cancelled()) return false;
      sliceStart = clock();
      drawables = [];
      scene.traverse((object) => {
        if ((object as Mesh).material) drawables.push(object);
      });
    }
    const sample = samples[i]!;
    if (within(sample, scene)) drawAlone(r, scene, camera, sample, drawables, { clip: "scissor", freezeLods: true });
  }
  options.onProgress?.(samples.length, samples.length);
  return !options.cancelled();
}
