// Whether the page draws WebGL on the CPU (SwiftShader, llvmpipe, softpipe, or
// a context that reports a major performance caveat), and the one rule every
// 3D game follows from it. On a CPU rasteriser every anisotropic tap, every
// multisampled or transmission target and every large shadow map costs frame
// time the player feels, so the scenes draw the same picture more cheaply.
import type { WebGLRenderer } from "three";

const softwareNames = /swiftshader|llvmpipe|softpipe|software/i;

/** Whether a renderer string names a CPU rasteriser. */
export function softwareRendererName(name: string): boolean {
  return softwareNames.test(name);
}

/** The renderer string of a context (the unmasked one where the page may read it). */
export function rendererName(gl: WebGLRenderingContext | WebGL2RenderingContext): string {
  const info = gl.getExtension("WEBGL_debug_renderer_info");
  return String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
}

export function softwareRasterizer(renderer: Pick<WebGLRenderer, "getContext">): boolean {
  try {
    return softwareRendererName(rendererName(renderer.getContext()));
  } catch {
    return false;
  }
}

/** How a 3D game draws: the full picture of its design, or the light one for CPU rasterisers. */
export interface RenderQuality {
  /** The page draws on the CPU (or a test switched the light mode on). */
  software: boolean;
  /** What decided it, for the setup screens ("软件渲染" / "硬件渲染" and why). */
  reason: string;
  /** Multisampled drawing buffer. */
  antialias: boolean;
  /** Upper bound of the renderer's pixel ratio. */
  maxPixelRatio: number;
  /** Upper bound of a shadow map's side in texels. */
  maxShadowMapSize: number;
  /** Transmissive (refracting) materials; off: plain transparency. */
  transmission: boolean;
  /** Upper bound of a texture's anisotropic filtering (taps per sample). */
  maxAnisotropy: number;
  /** Resolution of a full-screen procedural pass (a shaded background) relative to its own rule, stretched to its place. */
  fullScreenPassScale: number;
}

export type RenderModeOverride = "software" | "hardware" | null;

let override: RenderModeOverride = null;
let probed: { software: boolean; reason: string } | null = null;

/**
 * Forces the mode (tests, and the screenshots that compare both modes);
 * `null` goes back to probing. A page may also set
 * `globalThis.__velmoraRenderMode = "software" | "hardware"` before a game starts.
 */
export function setRenderModeOverride(mode: RenderModeOverride): void {
  override = mode;
}

function overrideInForce(): RenderModeOverride {
  if (override) return override;
  const fromPage = (globalThis as { __velmoraRenderMode?: unknown }).__velmoraRenderMode;
  return fromPage === "software" || fromPage === "hardware" ? fromPage : null;
}

function probe(): { software: boolean; reason: string } {
  if (probed) return probed;
  let result = { software: false, reason: "硬件渲染" };
  // The desktop window masks the renderer string; its host says when GL there has no device.
  if ((globalThis as { __velmoraGraphics?: unknown }).__velmoraGraphics === "software") {
    probed = { software: true, reason: "软件渲染（无图形设备）" };
    return probed;
  }
  try {
    if (typeof document !== "undefined") {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 1;
      const strict = canvas.getContext("webgl", { failIfMajorPerformanceCaveat: true });
      if (!strict) {
        result = { software: true, reason: "软件渲染（图形性能受限）" };
      } else {
        const name = rendererName(strict);
        if (softwareRendererName(name)) result = { software: true, reason: `软件渲染（${name}）` };
        strict.getExtension("WEBGL_lose_context")?.loseContext();
      }
    }
  } catch {
    // No WebGL at all: the games report that themselves.
  }
  probed = result;
  return result;
}

/** The quality a game's renderer and scene take, decided once per page (or by the test switch). */
export function renderQuality(): RenderQuality {
  const forced = overrideInForce();
  const decided =
    forced === "software"
      ? { software: true, reason: "软件渲染（测试设定）" }
      : forced === "hardware"
        ? { software: false, reason: "硬件渲染（测试设定）" }
        : probe();
  return decided.software
    ? { ...decided, antialias: false, maxPixelRatio: 1, maxShadowMapSize: 1024, transmission: false, maxAnisotropy: 1, fullScreenPassScale: 0.5 }
    : { ...decided, antialias: true, maxPixelRatio: Infinity, maxShadowMapSize: Infinity, transmission: true, maxAnisotropy: Infinity, fullScreenPassScale: 1 };
}

/** Forgets the probed result (tests). */
export function resetRenderQualityProbe(): void {
  probed = null;
}
