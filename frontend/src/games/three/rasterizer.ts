// Whether a renderer's context draws on the CPU (SwiftShader, llvmpipe): there
// every anisotropic texture tap costs CPU time, so the scenes filter without it.
import type { WebGLRenderer } from "three";

export function softwareRasterizer(renderer: Pick<WebGLRenderer, "getContext">): boolean {
  try {
    const gl = renderer.getContext();
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
    return /swiftshader|llvmpipe|software/i.test(name);
  } catch {
    return false;
  }
}
