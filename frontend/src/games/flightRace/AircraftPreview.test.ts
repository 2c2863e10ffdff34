import { PMREMGenerator, Vector4, type WebGLRenderer } from "three";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { roomEnvironmentInSlices } from "./AircraftPreview";

/**
 * Three's prefilter with its passes recorded instead of drawn: the steps, in
 * order, with their arguments (the scene by its kind), and "frame" where the
 * page had its turn; the map made is a stand-in target.
 */
function recordPasses(log: string[]) {
  const disposed: string[] = [];
  const target = () => ({ width: 384, height: 256, depthBuffer: false, scissorTest: true, viewport: new Vector4(1, 2, 3, 4), scissor: new Vector4(1, 2, 3, 4), dispose: () => disposed.push("map") });
  const proto = PMREMGenerator.prototype as unknown as Record<string, unknown>;
  const record = (name: string, result?: () => unknown) =>
    vi.spyOn(proto as Record<string, (...args: unknown[]) => unknown>, name).mockImplementation((...args: unknown[]) => {
      log.push(`${name}(${args.map((a) => ((a as RoomEnvironment)?.isScene ? "room" : (a as { depthBuffer?: boolean })?.depthBuffer !== undefined ? `map depth=${(a as { depthBuffer: boolean }).depthBuffer}` : JSON.stringify(a))).join(", ")})`);
      return result?.();
    });
  record("_setSize");
  record("_allocateTargets", target);
  record("_sceneToCubeUV");
  record("_halfBlur");
  record("_applyPMREM");
  record("_cleanup");
  const renderer = {
    getRenderTarget: () => null,
    getActiveCubeFace: () => 0,
    getActiveMipmapLevel: () => 0,
    setRenderTarget: () => undefined,
    xr: { enabled: false },
  } as unknown as WebGLRenderer;
  return { renderer, disposed };
}

afterEach(() => vi.restoreAllMocks());

describe("roomEnvironmentInSlices", () => {
  it("runs three's own passes of the room's prefilter, with its arguments, a frame apart, and hands over a whole map", async () => {
    const whole: string[] = [];
    const one = recordPasses(whole);
    new PMREMGenerator(one.renderer).fromScene(new RoomEnvironment(), 0.04, 0.1, 100, { size: 128 });
    vi.restoreAllMocks();

    const sliced: string[] = [];
    const two = recordPasses(sliced);
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => {
      sliced.push("frame");
      return setTimeout(() => f(0), 0);
    });
    const map = await roomEnvironmentInSlices(two.renderer, 128, () => true);
    vi.unstubAllGlobals();
    expect(sliced.filter((s) => s !== "frame")).toEqual(whole.filter((s) => !s.startsWith("_cleanup")));
    expect(sliced.map((s) => s.replace(/\(.*/, ""))).toEqual(["_setSize", "frame", "_allocateTargets", "_sceneToCubeUV", "frame", "_halfBlur", "frame", "_halfBlur", "frame", "_applyPMREM"]);
    // The map drawn whole afterwards, as three's own clean-up leaves it; kept, not freed.
    expect(map).not.toBeNull();
    expect([map!.scissorTest, map!.viewport.toArray(), map!.scissor.toArray()]).toEqual([false, [0, 0, 384, 256], [0, 0, 384, 256]]);
    expect(two.disposed).toEqual([]);
  });

  it("stops, freeing the map begun, when the turntable goes meanwhile", async () => {
    const log: string[] = [];
    const { renderer, disposed } = recordPasses(log);
    let frames = 0;
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => {
      frames += 1;
      return setTimeout(() => f(0), 0);
    });
    const map = await roomEnvironmentInSlices(renderer, 128, () => frames < 3);
    vi.unstubAllGlobals();
    expect(map).toBeNull();
    expect(log.map((s) => s.replace(/\(.*/, ""))).toEqual(["_setSize", "_allocateTargets", "_sceneToCubeUV", "_halfBlur"]);
    expect(disposed).toEqual(["map"]);
  });
});
