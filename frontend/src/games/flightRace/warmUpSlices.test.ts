import { BoxGeometry, Group, LOD, Mesh, MeshBasicMaterial, MeshStandardMaterial, PerspectiveCamera, Scene, Vector4, type Object3D, type WebGLRenderer } from "three";
import { afterEach, describe, expect, it, vi } from "vitest";
import { warmUpInSlices, warmUpSliceMs } from "./warmUpSlices";

/** A renderer that logs each draw (the meshes shown) and moves the page's clock on by `drawMs` a draw. */
function fakeRenderer(log: string[], drawMs: number) {
  let now = 0;
  vi.spyOn(performance, "now").mockImplementation(() => now);
  const scissor = { on: false, box: new Vector4(0, 0, 1280, 800) };
  const renderer = {
    getScissorTest: () => scissor.on,
    setScissorTest: (on: boolean) => void (scissor.on = on),
    getScissor: (out: Vector4) => out.copy(scissor.box),
    setScissor: (x: number | Vector4, y?: number, w?: number, h?: number) => void (typeof x === "number" ? scissor.box.set(x, y!, w!, h!) : scissor.box.copy(x)),
    properties: { get: () => ({}) },
    shadowMap: { autoUpdate: true, needsUpdate: false },
    getRenderTarget: () => null,
    setRenderTarget: () => undefined,
    getViewport: (out: Vector4) => out.set(0, 0, 1280, 800),
    setViewport: () => undefined,
    getPixelRatio: () => 1,
    render(scene: Scene) {
      const shown: string[] = [];
      scene.traverse((o: Object3D) => {
        let visible = true;
        for (let p: Object3D | null = o; p; p = p.parent) visible &&= p.visible;
        if ((o as Mesh).isMesh && visible) shown.push(o.name);
      });
      log.push(`draw ${shown.join("+")}${scissor.on ? "" : " unclipped"}`);
      now += drawMs;
    },
  };
  return renderer as unknown as WebGLRenderer;
}

/** A valley in small: kinds about the camera, a hidden view (the cockpit), a level of detail, racers hidden for now, and a rock behind the camera at the start. */
function scene() {
  const root = new Scene();
  const box = new BoxGeometry();
  const named = (name: string, material: MeshStandardMaterial | MeshBasicMaterial) => Object.assign(new Mesh(box, material), { name });
  const ground = new MeshStandardMaterial();
  root.add(named("ground", ground), named("groundTile", ground), named("water", new MeshStandardMaterial({ transparent: true })));
  const cockpit = new Group();
  cockpit.visible = false;
  cockpit.add(named("cockpitGlass", new MeshBasicMaterial()));
  const lod = new LOD();
  const far = named("rockFar", new MeshBasicMaterial());
  far.visible = false;
  lod.addLevel(named("rockNear", new MeshStandardMaterial()), 0);
  lod.addLevel(far, 500);
  const racers = new Group();
  racers.visible = false;
  racers.add(named("racer", new MeshStandardMaterial({ roughness: 0.3 })));
  const behind = named("behind", new MeshStandardMaterial({ roughness: 0.6 }));
  behind.position.z = 200;
  root.add(cockpit, lod, racers, behind);
  return { root, racers };
}

afterEach(() => vi.restoreAllMocks());

describe("warmUpInSlices", () => {
  it.each([
    { from: "the origin looking along -z", z: 0, drawn: ["draw ground", "draw water", "draw rockNear", "draw behind"] },
    { from: "1 km back looking at the origin", z: 1000, drawn: ["draw ground", "draw water", "draw rockFar", "draw behind"] },
  ])("draws each kind shown once alone, scissored, with the levels of detail of the view from $from: out of that view too, no hidden view or level not chosen", async ({ z, drawn }) => {
    const log: string[] = [];
    const { root } = scene();
    const camera = new PerspectiveCamera();
    camera.position.z = z;
    const done = await warmUpInSlices(fakeRenderer(log, 0), root, camera, root, { nextFrame: async () => void log.push("frame"), cancelled: () => false });
    expect(done).toBe(true);
    expect(log).toEqual(["frame", ...drawn]);
    // The hidden view shows as it did before.
    expect(root.getObjectByName("cockpitGlass")!.parent!.visible).toBe(false);
  });

  it("draws the racers' kinds alone when they are the root, though their group is hidden for now", async () => {
    const log: string[] = [];
    const { root, racers } = scene();
    await warmUpInSlices(fakeRenderer(log, 0), root, new PerspectiveCamera(), racers, { nextFrame: async () => void log.push("frame"), cancelled: () => false });
    expect(log).toEqual(["frame", "draw racer"]);
    expect(racers.visible).toBe(false);
  });

  it.each([
    { drawMs: 0, frames: ["frame", "draw ground", "draw water", "draw rockNear", "draw behind"] },
    { drawMs: warmUpSliceMs / 2, frames: ["frame", "draw ground", "draw water", "frame", "draw rockNear", "draw behind"] },
    { drawMs: warmUpSliceMs * 3, frames: ["frame", "draw ground", "frame", "draw water", "frame", "draw rockNear", "frame", "draw behind"] },
  ])("gives the page its turn once a slice has run its budget (draws of $drawMs ms)", async ({ drawMs, frames }) => {
    const log: string[] = [];
    const { root } = scene();
    const progress: string[] = [];
    await warmUpInSlices(fakeRenderer(log, drawMs), root, new PerspectiveCamera(), root, {
      nextFrame: async () => void log.push("frame"),
      cancelled: () => false,
      onProgress: (d, t) => progress.push(`${d}/${t}`),
    });
    expect(log).toEqual(frames);
    expect(progress.at(-1)).toBe("4/4");
  });

  it("stops between slices once cancelled", async () => {
    const log: string[] = [];
    const { root } = scene();
    let stop = false;
    const renderer = fakeRenderer(log, warmUpSliceMs);
    const done = await warmUpInSlices(renderer, root, new PerspectiveCamera(), root, {
      nextFrame: async () => {
        log.push("frame");
        if (log.length > 2) stop = true;
      },
      cancelled: () => stop,
    });
    expect(done).toBe(false);
    expect(log).toEqual(["frame", "draw ground", "frame"]);
  });
});
