// Air combat's landscape in the page's WebGL: the light mode's passes against
// the one landscape program, pixel for pixel, at given camera positions and
// times; and how long each piece of the light mode's warm-up took.
import { createBackgroundRenderer, type BackgroundRenderer } from "../../../src/games/airCombat/background";
import type { RenderQuality } from "../../../src/games/three/rasterizer";

export interface LandscapeCase {
  camera: { x: number; y: number };
  timeMs: number;
  /** The 2-D canvas's CSS size. */
  width: number;
  height: number;
}

export interface LandscapeDifference {
  width: number;
  height: number;
  /** Mean absolute difference per channel, of 255. */
  mean: number;
  /** The largest difference of one channel. */
  max: number;
  /** Channels that differ by more than one step. */
  overOne: number;
  /** The passes' picture is not one flat colour. */
  varied: boolean;
}

const quality = (software: boolean): RenderQuality => ({
  software,
  reason: "",
  antialias: false,
  maxPixelRatio: 1,
  maxShadowMapSize: 1024,
  transmission: false,
  maxAnisotropy: 1,
  // The same buffer in both, so that they can be compared texel by texel.
  fullScreenPassScale: 0.5,
});

function pixels(renderer: BackgroundRenderer, c: LandscapeCase): { data: Uint8Array; width: number; height: number } {
  renderer.render(c.camera, c.width, c.height, c.timeMs);
  const gl = renderer.canvas.getContext("webgl") as WebGLRenderingContext;
  const { width, height } = renderer.canvas;
  const data = new Uint8Array(width * height * 4);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, data);
  return { data, width, height };
}

/** The passes' picture against the program's, case by case; the warm-up's pieces timed (ms). */
export function compareLandscapePasses(cases: LandscapeCase[]): { differences: LandscapeDifference[]; steps: number[]; errors: string[] } {
  const errors: string[] = [];
  const single = createBackgroundRenderer(document, quality(false));
  const passes = createBackgroundRenderer(document, quality(true));
  if (!single || !passes) return { differences: [], steps: [], errors: ["no renderer"] };
  const steps: number[] = [];
  const first = cases[0]!;
  while (passes.progress && passes.progress().done < passes.progress().total) {
    const t = performance.now();
    if (!passes.prepare!(first.width, first.height)) {
      errors.push(`piece ${passes.progress().done} failed`);
      break;
    }
    steps.push(performance.now() - t);
  }
  const differences = cases.map((c) => {
    const a = pixels(single, c);
    const b = pixels(passes, c);
    let sum = 0;
    let max = 0;
    let overOne = 0;
    let varied = false;
    for (let i = 0; i < a.data.length; i += 1) {
      if (i % 4 === 3) continue;
      const d = Math.abs(a.data[i]! - b.data[i]!);
      sum += d;
      max = Math.max(max, d);
      if (d > 1) overOne += 1;
      if (b.data[i] !== b.data[i % 4]) varied = true;
    }
    return { width: b.width, height: b.height, mean: sum / ((a.data.length / 4) * 3), max, overOne, varied };
  });
  single.dispose();
  passes.dispose();
  return { differences, steps, errors };
}
