import { Material, PerspectiveCamera, Scene } from "three";
import { afterEach, describe, expect, it, vi } from "vitest";
import { compileInBackground, type CompilingRenderer } from "./compile";

// A renderer whose programs become ready when the test says so, and whose
// materials can be disposed while they compile.
function fakeRenderer(parallel: boolean) {
  const a = new Material();
  const b = new Material();
  const ready = new Map<Material, boolean>([
    [a, false],
    [b, false],
  ]);
  const disposed = new Set<Material>();
  const renderer: CompilingRenderer = {
    compileAsync: () => Promise.reject(new Error("not used")),
    compile: () => new Set([a, b]),
    properties: {
      get: (material: object) =>
        disposed.has(material as Material) ? {} : { currentProgram: { isReady: () => ready.get(material as Material)! } },
    },
    extensions: { get: (name: string) => (parallel && name === "KHR_parallel_shader_compile" ? {} : null) },
  };
  return { renderer, a, b, ready, disposed };
}

describe("compileInBackground", () => {
  afterEach(() => vi.useRealTimers());

  it.each([true, false])("resolves once every program is ready, or its material is gone (parallel %s)", async (parallel) => {
    vi.useFakeTimers();
    const { renderer, a, b, ready, disposed } = fakeRenderer(parallel);
    let done = false;
    const compiled = compileInBackground(renderer, new Scene(), new PerspectiveCamera()).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(50);
    expect(done).toBe(false);
    ready.set(a, true);
    await vi.advanceTimersByTimeAsync(50);
    expect(done).toBe(false);
    // the screen is left: b's program is freed while it compiles
    disposed.add(b);
    await vi.advanceTimersByTimeAsync(50);
    await compiled;
    expect(done).toBe(true);
  });

  it("leaves test stand-ins to their own compileAsync and passes a failed compile on", async () => {
    const own = vi.fn(async () => "done");
    await compileInBackground({ compileAsync: own }, new Scene(), new PerspectiveCamera());
    expect(own).toHaveBeenCalledOnce();
    const { renderer } = fakeRenderer(true);
    renderer.compile = () => {
      throw new Error("lost context");
    };
    await expect(compileInBackground(renderer, new Scene(), new PerspectiveCamera())).rejects.toThrow("lost context");
  });
});
