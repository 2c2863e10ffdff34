// The light mode's first draw of each kind of drawable ahead of play, in
// slices with the page's turn in between.
import type { Mesh, Object3D, PerspectiveCamera, Scene, WebGLRenderer } from "three";
import { drawAlone, drawableKinds } from "../three/warmUp";

/**
 * The light mode's first draw of each kind ahead of play: kinds share a
 * slice until it has run this long (most kinds' pipelines are built by then
 * and their draws cost little), so a slice holds the page for this and at
 * most one pipeline's build.
 */
export const warmUpSliceMs = 150;

/**
 * Whether `object` is drawn once `root` shows: it and its parents below
 * `root` shown (a level of detail's hidden levels count as shown).
 */
function shownUnder(object: Object3D, root: Object3D): boolean {
  for (let o: Object3D | null = object; o && o !== root; o = o.parent) if (!o.visible && !(o.parent as { isLOD?: boolean } | null)?.isLOD) return false;
  return true;
}

function within(object: Object3D, root: Object3D): boolean {
  for (let o: Object3D | null = object; o; o = o.parent) if (o === root) return true;
  return false;
}

/**
 * Draws each kind of drawable under `root` that the picture shows (a
 * hidden view, such as the cockpit or the crash smoke, builds its own in its
 * first frame) once alone into a scissored corner of the canvas, and its
 * shadow: a CPU rasteriser builds a pipeline at a kind's first draw, up to
 * half a second apiece on a busy machine, and the first frame of play would
 * otherwise build them all in one task. Kinds share a slice up to
 * `warmUpSliceMs`, the page's turn in between. False when stopped early.
 */
export async function warmUpInSlices(
  r: WebGLRenderer,
  scene: Scene,
  camera: PerspectiveCamera,
  root: Object3D,
  options: { nextFrame: () => Promise<void>; cancelled: () => boolean; onProgress?: (done: number, total: number) => void },
): Promise<boolean> {
  const { samples } = drawableKinds(r, scene, (object) => !within(object, root) || !shownUnder(object, root));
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

