// What the rig pages share to draw and compare pictures: a sky to light a
// scene with, and a reader of what a renderer draws.
import { DataTexture, EquirectangularReflectionMapping, FloatType, LinearFilter, RGBAFormat, type Camera, type Scene, type WebGLRenderer } from "three";

/** A sky of a blue top, a bright horizon, a brown ground and a warm patch to one side, as an equirectangular image. */
export function gradientSky(): DataTexture {
  const w = 128;
  const h = 64;
  const data = new Float32Array(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const up = 1 - (2 * (y + 0.5)) / h;
      const patch = Math.exp(-(((x - 32) / 10) ** 2) - ((y - 22) / 6) ** 2) * 3;
      const sky = up > 0 ? [0.35 + 0.5 * (1 - up), 0.55 + 0.35 * (1 - up), 1] : [0.28, 0.22, 0.16];
      data.set([sky[0]! + patch, sky[1]! + 0.8 * patch, sky[2]! + 0.5 * patch, 1], 4 * (y * w + x));
    }
  const texture = new DataTexture(data, w, h, RGBAFormat, FloatType);
  texture.mapping = EquirectangularReflectionMapping;
  texture.magFilter = texture.minFilter = LinearFilter;
  texture.needsUpdate = true;
  return texture;
}

/** Draws `scene` from `camera` over `clear` and reads the drawing buffer back (RGBA, `w` × `h`, bottom row first). */
export function pictureReader(r: WebGLRenderer, scene: Scene, camera: Camera, clear: number): { w: number; h: number; draw(): Uint8Array } {
  const gl = r.getContext();
  const w = gl.drawingBufferWidth;
  const h = gl.drawingBufferHeight;
  return {
    w,
    h,
    draw() {
      r.setClearColor(clear, 1);
      r.render(scene, camera);
      const pixels = new Uint8Array(w * h * 4);
      gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
      return pixels;
    },
  };
}
