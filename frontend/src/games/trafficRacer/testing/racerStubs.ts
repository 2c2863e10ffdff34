// Stand-ins for building the racer scene in Node tests: a canvas-less
// document (2D canvases come back without a context), a renderer that
// records what it was asked to draw, and a texture source that makes empty
// textures named after their paths.
import { Texture, type Camera, type Object3D } from "three";
import type { RacerRenderer } from "../scene";

(globalThis as { document?: unknown }).document ??= { createElement: () => ({ width: 0, height: 0, getContext: () => null }) };

export interface StubRenderer extends RacerRenderer {
  renders: number;
  compiles: number;
  disposed: boolean;
  size: [number, number];
}

export function stubRenderer(): StubRenderer {
  const r: StubRenderer = {
    renders: 0,
    compiles: 0,
    disposed: false,
    size: [0, 0],
    capabilities: { getMaxAnisotropy: () => 4 },
    shadowMap: { enabled: false, type: 0, autoUpdate: true },
    toneMapping: 0,
    toneMappingExposure: 1,
    outputColorSpace: "",
    setPixelRatio: () => undefined,
    setClearColor: () => undefined,
    setSize(w, h) {
      r.size = [w, h];
    },
    getRenderTarget: () => null,
    setRenderTarget: () => undefined,
    clear: () => undefined,
    render(_scene: Object3D, _camera: Camera) {
      r.renders++;
    },
    async compileAsync() {
      r.compiles++;
    },
    dispose() {
      r.disposed = true;
    },
  };
  return r;
}

export const stubTextures = { load: (url: string) => Object.assign(new Texture(), { name: url }) };
