import { BoxGeometry, DataTexture, InstancedMesh, Material, Mesh, MeshBasicMaterial, MeshStandardMaterial, Object3D, PerspectiveCamera, Scene, Texture } from "three";
import { afterEach, describe, expect, it, vi } from "vitest";
import { compileInBackground, prepareInSlices, type CompilingRenderer, type PreparationProgress, type PreparingRenderer } from "./compile";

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

describe("prepareInSlices", () => {
  // Three meshes of one material, an instanced mesh of it (a program of its
  // own) and a textured material whose texture is also the environment's.
  function world() {
    const scene = new Scene();
    const shared = new MeshStandardMaterial();
    const map = new DataTexture(new Uint8Array(4), 1, 1);
    const textured = new MeshBasicMaterial({ map, alphaMap: map });
    const box = new BoxGeometry();
    const group = new Object3D();
    group.add(new Mesh(box, shared), new Mesh(box, shared));
    scene.add(group, new Mesh(box, shared), new InstancedMesh(box, shared, 4), new Mesh(box, textured));
    return { scene, map };
  }
  function renderer() {
    const compiled: Object3D[] = [];
    const uploaded: Texture[] = [];
    const r: PreparingRenderer = {
      compileAsync: async (object) => void compiled.push(object),
      initTexture: (texture) => void uploaded.push(texture),
    };
    return { r, compiled, uploaded };
  }

  it("compiles one mesh per material and kind of mesh, uploads each texture once, and reports each step", async () => {
    const { scene, map } = world();
    const { r, compiled, uploaded } = renderer();
    const steps: PreparationProgress[] = [];
    await prepareInSlices(r, scene, new PerspectiveCamera(), { onProgress: (p) => steps.push(p) });
    expect(compiled.map((o) => `${(o as InstancedMesh).isInstancedMesh ? "instanced" : "mesh"}:${((o as Mesh).material as Material).type}`)).toEqual([
      "mesh:MeshStandardMaterial",
      "instanced:MeshStandardMaterial",
      "mesh:MeshBasicMaterial",
    ]);
    expect(uploaded).toEqual([map]);
    expect(steps).toEqual([
      { step: "programs", done: 0, total: 3 },
      { step: "programs", done: 1, total: 3 },
      { step: "programs", done: 2, total: 3 },
      { step: "textures", done: 0, total: 1 },
    ]);
  });

  it("stops at the next slice once its signal aborts", async () => {
    const { scene } = world();
    const { r, compiled, uploaded } = renderer();
    const abort = new AbortController();
    await prepareInSlices(r, scene, new PerspectiveCamera(), { signal: abort.signal, onProgress: (p) => p.done === 1 && abort.abort() });
    expect([compiled.length, uploaded.length]).toEqual([1, 0]);
  });
});

describe("prepareInSlices on a renderer that links programs", () => {
  // A renderer that links one program per kind of material, as three's
  // program cache does, and logs what it links, uploads and when a slice ends.
  function linking() {
    const log: string[] = [];
    const programs = new Map<string, { getUniforms(): void }>();
    const current = new Map<Material, { getUniforms(): void }>();
    const renderer: PreparingRenderer = {
      compileAsync: () => Promise.reject(new Error("not used")),
      compile(object) {
        const materials = new Set<Material>();
        object.traverse((o) => {
          const material = (o as Mesh).material as Material | undefined;
          if (!material) return;
          let program = programs.get(material.type);
          if (!program) {
            const name = material.type;
            program = { getUniforms: () => void log.push(`link ${name}`) };
            programs.set(material.type, program);
          }
          current.set(material, program);
          materials.add(material);
        });
        return materials;
      },
      properties: { get: (material: object) => ({ currentProgram: current.get(material as Material) }) },
      extensions: { get: () => null },
      initTexture: (texture) => void log.push(`upload ${texture.name}`),
    };
    return { renderer, log };
  }
  const box = new BoxGeometry();
  const nextFrame = (log: string[]) => async () => void log.push("frame");

  it("links each program once, hidden objects included, then uploads each texture once, a slice apiece", async () => {
    const { renderer, log } = linking();
    const map = new Texture({ width: 4, height: 4 });
    map.name = "snow";
    const pending = new Texture();
    pending.name = "still loading";
    const patched = new MeshStandardMaterial();
    patched.userData.snow = { value: map };
    const s = new Scene();
    const hidden = new Mesh(box, new MeshBasicMaterial({ map }));
    hidden.visible = false;
    s.add(new Mesh(box, new MeshStandardMaterial({ map, normalMap: pending })), hidden, new Mesh(box, patched));
    const progress: string[] = [];
    const done = await prepareInSlices(renderer, s, new PerspectiveCamera(), {
      nextFrame: nextFrame(log),
      onProgress: (p) => progress.push(`${p.step} ${p.done}/${p.total}`),
    });
    expect(done).toBe(true);
    // The third mesh shares the first one's program: a slice, but no second link.
    expect(log).toEqual(["frame", "link MeshStandardMaterial", "frame", "link MeshBasicMaterial", "frame", "frame", "upload snow"]);
    expect(progress).toEqual(["programs 0/3", "programs 1/3", "programs 2/3", "textures 0/1"]);
  });

  it("with a slice budget, runs drawables of programs already linked, and textures, in one slice; a slice still ends after each link", async () => {
    const { renderer, log } = linking();
    const maps = ["sand", "rock"].map((name) => Object.assign(new Texture({ width: 4, height: 4 }), { name }));
    const s = new Scene();
    s.add(
      new Mesh(box, new MeshStandardMaterial({ map: maps[0] })),
      new Mesh(box, new MeshStandardMaterial({ map: maps[1] })),
      new Mesh(box, new MeshBasicMaterial()),
      new Mesh(box, new MeshBasicMaterial({ color: 0xff0000 })),
    );
    const progress: string[] = [];
    await prepareInSlices(renderer, s, new PerspectiveCamera(), {
      nextFrame: nextFrame(log),
      sliceMs: 60_000,
      onProgress: (p) => progress.push(`${p.step} ${p.done}/${p.total}`),
    });
    expect(log).toEqual(["frame", "link MeshStandardMaterial", "frame", "link MeshBasicMaterial", "frame", "upload sand", "upload rock"]);
    expect(progress).toEqual(["programs 0/4", "programs 1/4", "programs 3/4"]);
  });

  it("stands one drawable for each material set, kind of mesh and geometry feature", async () => {
    const compiled: Object3D[] = [];
    const { renderer } = linking();
    const own = renderer.compile!;
    renderer.compile = (object, camera, target) => (compiled.push(object), own(object, camera, target));
    const shared = new MeshStandardMaterial();
    const tangents = box.clone();
    tangents.setAttribute("tangent", box.getAttribute("position"));
    const s = new Scene();
    s.add(new Mesh(box, shared), new Mesh(box, shared), new Mesh(tangents, shared), new InstancedMesh(box, shared, 2));
    await prepareInSlices(renderer, s, new PerspectiveCamera(), { nextFrame: async () => undefined });
    expect(compiled).toEqual([s.children[0], s.children[2], s.children[3]]);
  });

  it("stops between slices once cancelled or aborted", async () => {
    for (const stop of ["cancelled", "signal"] as const) {
      const { renderer, log } = linking();
      const s = new Scene();
      s.add(new Mesh(box, new MeshStandardMaterial()), new Mesh(box, new MeshBasicMaterial()));
      const abort = new AbortController();
      const done = await prepareInSlices(renderer, s, new PerspectiveCamera(), {
        nextFrame: async () => {
          log.push("frame");
          if (log.includes("link MeshStandardMaterial")) abort.abort();
        },
        ...(stop === "cancelled" ? { cancelled: () => abort.signal.aborted } : { signal: abort.signal }),
      });
      expect(done).toBe(false);
      expect(log).toEqual(["frame", "link MeshStandardMaterial", "frame"]);
    }
  });
});
