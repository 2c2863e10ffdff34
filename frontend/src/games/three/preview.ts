// What the model previews of the setup screens (the aircraft turntable, the
// motorcycle carousel) build their small renderers from: a transparent,
// shadowed, AgX-toned renderer on the page's canvas, a room environment for
// the reflections, and the canvas's size followed as the page lays it out.
import {
  AgXToneMapping,
  PCFShadowMap,
  PMREMGenerator,
  SRGBColorSpace,
  WebGLRenderer,
  type PerspectiveCamera,
  type WebGLRenderTarget,
} from "three";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";
import { renderQuality } from "./rasterizer";

/** The preview's renderer on `canvas`; throws where the device has no WebGL. */
export function createPreviewRenderer(canvas: HTMLCanvasElement, look: { maxPixelRatio: number; exposure: number }): WebGLRenderer {
  const quality = renderQuality();
  const renderer = new WebGLRenderer({ canvas, alpha: true, antialias: quality.antialias, powerPreference: "high-performance" });
  renderer.setPixelRatio(Math.min(look.maxPixelRatio, quality.maxPixelRatio, window.devicePixelRatio || 1));
  renderer.outputColorSpace = SRGBColorSpace;
  renderer.toneMapping = AgXToneMapping;
  renderer.toneMappingExposure = look.exposure;
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = PCFShadowMap;
  return renderer;
}

/**
 * A room environment prefiltered for `renderer` at `size` texels a cube face
 * (three's default, 256, unless given); the caller frees the target and the
 * generator.
 */
export function roomEnvironment(renderer: WebGLRenderer, size = 256): { pmrem: PMREMGenerator; target: WebGLRenderTarget } {
  const pmrem = new PMREMGenerator(renderer);
  const room = new RoomEnvironment();
  const target = pmrem.fromScene(room, 0.04, 0.1, 100, { size });
  room.dispose();
  return { pmrem, target };
}

/** Keeps the renderer's drawing size and the camera's aspect at the canvas's laid-out size; returns the stop. */
export function followCanvasSize(canvas: HTMLCanvasElement, renderer: WebGLRenderer, camera: PerspectiveCamera): () => void {
  const size = () => {
    const w = Math.max(1, canvas.clientWidth);
    const h = Math.max(1, canvas.clientHeight);
    renderer.setSize(w, h, false);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
  };
  const observer = typeof ResizeObserver === "function" ? new ResizeObserver(size) : null;
  observer?.observe(canvas);
  size();
  return () => observer?.disconnect();
}
