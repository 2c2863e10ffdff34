import { PMREMGenerator, Vector4, type WebGLRenderer } from "three";
import { afterEach, describe, expect, it, vi } from "vitest";
import { steppedRoomEnvironment } from "./steppedPrefilter";

/**
 * Three's prefilter with its passes recorded instead of drawn (the room's
 * blur hands its one draw to the renderer, as three's does); the map made is
 * a stand-in target that notes when it is freed.
 */
function recordPasses(log: string[]) {
  const disposed: string[] = [];
  const target = (name: string) => ({ width: 384, height: 256, depthBuffer: false, scissorTest: false, viewport: new Vector4(0, 0, 384, 128), scissor: new Vector4(), texture: {}, dispose: () => disposed.push(name) });
  const proto = PMREMGenerator.prototype as unknown as Record<string, (...args: unknown[]) => unknown>;
  const record = (name: string, body?: (self: Record<string, unknown>) => unknown) =>
    vi.spyOn(proto, name).mockImplementation(function (this: Record<string, unknown>) {
      log.push(name);
      return body?.(this);
    });
  record("_setSize");
  record("_allocateTargets", (self) => {
    self._pingPongRenderTarget = target("ping-pong");
    self._ggxMaterial = { uniforms: { envMap: {}, roughness: {}, mipInt: {} } };
    return target("map");
  });
  record("_sceneToCubeUV");
  record("_halfBlur", (self) => (self._renderer as WebGLRenderer).render({} as never, {} as never));
  vi.spyOn(proto, "_dispose").mockImplementation(() => undefined);
  const renderer = {
    getRenderTarget: () => null,
    getActiveCubeFace: () => 0,
    getActiveMipmapLevel: () => 0,
    setRenderTarget: () => undefined,
    render: () => void log.push("draw"),
    autoClear: true,
    xr: { enabled: false },
  } as unknown as WebGLRenderer;
  return { renderer, disposed };
}

afterEach(() => vi.restoreAllMocks());

describe("steppedRoomEnvironment", () => {
  it.each([1, 3])("stops when cancelled after %i steps, freeing the map begun and drawing nothing more", async (steps) => {
    const log: string[] = [];
    const { renderer, disposed } = recordPasses(log);
    let taken = 0;
    const map = await steppedRoomEnvironment(renderer, 128, {
      yieldStep: async () => {
        taken += 1;
        log.push("step");
      },
      cancelled: () => taken >= steps,
    });
    expect(map).toBeUndefined();
    expect(disposed).toContain("map");
    expect(log.slice(log.lastIndexOf("step") + 1)).toEqual([]);
    expect(log.filter((s) => s === "step")).toHaveLength(steps);
  });
});
