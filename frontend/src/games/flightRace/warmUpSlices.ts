// The light mode's first draw of each kind of drawable in the first frame's
// view, ahead of that frame, in slices with the page's turn in between.
import { Frustum, Matrix4, type LOD, type Mesh, type Object3D, type PerspectiveCamera, type Scene, type Sprite, type WebGLRenderer } from "three";
import { warmUpDraws } from "../three/warmUp";

/** The light mode's warm-up slice: it holds the page for this and at most one pipeline's build. */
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
  return warmUpDraws(r, scene, camera, {
    skip: (object) => !within(object, root) || !shownUnder(object, root) || !inView(object),
    clip: "scissor",
    freezeLods: true,
    sliceMs: warmUpSliceMs,
    nextSlice: options.nextFrame,
    cancelled: options.cancelled,
    onProgress: options.onProgress,
  });
}
