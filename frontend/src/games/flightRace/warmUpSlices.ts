// The light mode's first draw of each kind of drawable the flight shows,
// ahead of its first frame, in slices with the page's turn in between.
import type { LOD, Object3D, PerspectiveCamera, Scene, WebGLRenderer } from "three";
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

/**
 * Draws each kind of drawable under `root` that is shown, with the levels of
 * detail a frame from `camera` (placed where the first frame of play puts
 * it) chooses, once alone into a scissored corner of the canvas, and its
 * shadow: a CPU rasteriser builds a pipeline at a kind's first draw, up to a
 * second apiece on a busy machine, and that first frame would otherwise
 * build them all in one task. Kinds out of that first view are drawn too:
 * the ground and rocks beyond the first turn built theirs in play, holding
 * it for most of a second each. Hidden views (the cockpit) and levels of
 * detail not chosen build theirs when they first show; each pipeline is
 * memory of the page's, so none is built for a view the player may never
 * open. Kinds share a slice up to `warmUpSliceMs`, the page's turn in
 * between. False when stopped early.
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
  return warmUpDraws(r, scene, camera, {
    skip: (object) => !within(object, root) || !shownUnder(object, root),
    clip: "scissor",
    freezeLods: true,
    sliceMs: warmUpSliceMs,
    nextSlice: options.nextFrame,
    cancelled: options.cancelled,
    onProgress: options.onProgress,
  });
}
