// The ski game's light-mode sky in the browser: a small scene drawn once
// with the renderer's blurred background and once with the sky drawn after
// the opaque scene, pixel against pixel.
import {
  AgXToneMapping,
  BoxGeometry,
  DataTexture,
  DirectionalLight,
  EquirectangularReflectionMapping,
  FloatType,
  LinearFilter,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  PerspectiveCamera,
  PlaneGeometry,
  PMREMGenerator,
  RGBAFormat,
  Scene,
  SRGBColorSpace,
  WebGLRenderer,
} from "three";
import { createLateSky } from "../../../src/games/alpineSki/scene";
import { pictureReader } from "./pictures";

export interface LateSkyComparison {
  /** Mean difference per channel of 255 over the picture. */
  mean: number;
  /** The largest difference of one pixel's channel. */
  worst: number;
  /** Share of the picture that shows the sky (neither box nor veil). */
  sky: number;
  errors: string[];
}

/** A sky with a bright band above the horizon, a sun and a darker ground. */
function skyImage(): DataTexture {
  const w = 128;
  const h = 64;
  const data = new Float32Array(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const up = 1 - (y + 0.5) / h;
      const i = 4 * (y * w + x);
      const sun = Math.abs(x - 40) < 3 && Math.abs(y - 20) < 3 ? 20 : 0;
      data[i] = (up > 0.5 ? 0.3 + 0.6 * up : 0.2) + sun;
      data[i + 1] = (up > 0.5 ? 0.5 + 0.5 * up : 0.25) + sun;
      data[i + 2] = (up > 0.5 ? 0.9 + 0.3 * up : 0.3) + sun;
      data[i + 3] = 1;
    }
  const texture = new DataTexture(data, w, h, RGBAFormat, FloatType);
  texture.mapping = EquirectangularReflectionMapping;
  texture.magFilter = LinearFilter;
  texture.minFilter = LinearFilter;
  texture.needsUpdate = true;
  return texture;
}

export async function compareLateSky(): Promise<LateSkyComparison> {
  const errors: string[] = [];
  const canvas = document.createElement("canvas");
  canvas.width = 320;
  canvas.height = 200;
  document.body.appendChild(canvas);
  const r = new WebGLRenderer({ canvas, antialias: false });
  r.outputColorSpace = SRGBColorSpace;
  r.toneMapping = AgXToneMapping;
  r.debug.onShaderError = (_gl, _program, _vs, _fs) => errors.push("shader error");
  try {
    const sky = skyImage();
    const prefilter = new PMREMGenerator(r);
    const prefiltered = prefilter.fromEquirectangular(sky);
    prefilter.dispose();
    const scene = new Scene();
    scene.environment = prefiltered.texture;
    scene.add(new DirectionalLight(0xffffff, 2));
    // Opaque boxes in front, one across the horizon, and a veil that blends over the sky.
    const boxes = [
      [-3, -1, -8],
      [2, 0.5, -10],
      [0, -3, -6],
    ].map(([x, y, z]) => {
      const box = new Mesh(new BoxGeometry(2, 2, 2), new MeshStandardMaterial({ color: 0xc0d0e0, roughness: 0.7 }));
      box.position.set(x!, y!, z!);
      scene.add(box);
      return box;
    });
    const veil = new Mesh(new PlaneGeometry(3, 2), new MeshBasicMaterial({ color: 0xff8040, transparent: true, opacity: 0.4, depthWrite: false }));
    veil.position.set(3.5, 2, -7);
    scene.add(veil);
    const camera = new PerspectiveCamera(70, canvas.width / canvas.height, 0.1, 100);
    camera.position.set(0, 0.5, 0);
    camera.lookAt(0.5, 0.7, -5);
    camera.updateMatrixWorld();
    const { w, h, draw } = pictureReader(r, scene, camera, 0x000000);
    scene.background = prefiltered.texture;
    scene.backgroundBlurriness = 0.035;
    const before = draw();
    scene.background = null;
    const late = createLateSky(prefiltered.texture, 0.035);
    scene.add(late);
    const after = draw();
    // Where only the sky shows: neither a box nor the veil (drawn alone in white on black).
    scene.remove(late);
    const marks = [...boxes, veil].map((m) => [m, m.material] as const);
    const white = new MeshBasicMaterial({ color: 0xffffff });
    for (const [m] of marks) m.material = white;
    const cover = draw();
    for (const [m, material] of marks) m.material = material;
    let sum = 0;
    let worst = 0;
    let skyPixels = 0;
    for (let k = 0; k < w * h; k++) {
      if (cover[4 * k]! === 0) skyPixels++;
      for (let c = 0; c < 3; c++) {
        const d = Math.abs(before[4 * k + c]! - after[4 * k + c]!);
        sum += d;
        worst = Math.max(worst, d);
      }
    }
    late.geometry.dispose();
    (late.material as MeshBasicMaterial).dispose();
    prefiltered.dispose();
    sky.dispose();
    return { mean: sum / (3 * w * h), worst, sky: skyPixels / (w * h), errors };
  } finally {
    r.dispose();
    canvas.remove();
  }
}
