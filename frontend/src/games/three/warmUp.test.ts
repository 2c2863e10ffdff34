import { BoxGeometry, Group, LOD, Mesh, MeshBasicMaterial, MeshStandardMaterial, PerspectiveCamera, Scene, Vector4, WebGLRenderTarget, type Object3D, type WebGLRenderer } from "three";
import { describe, expect, it } from "vitest";
import { warmUpDraws, warmUpText } from "./warmUp";

/** A renderer that records, for each draw, which meshes were shown, where it drew and whether shadows were asked for. */
function fakeRenderer(failOn = -1) {
  const draws: { shown: string[]; target: WebGLRenderTarget | null; viewport: number[]; shadows: boolean; scissor: string | null }[] = [];
  let target: WebGLRenderTarget | null = null;
  const viewport = new Vector4(0, 0, 1280, 800);
  const scissor = { on: false, box: new Vector4(0, 0, 1280, 800) };
  const renderer = {
    getScissorTest: () => scissor.on,
    setScissorTest: (on: boolean) => void (scissor.on = on),
    getScissor: (out: Vector4) => out.copy(scissor.box),
    setScissor: (x: number | Vector4, y?: number, w?: number, h?: number) => void (typeof x === "number" ? scissor.box.set(x, y!, w!, h!) : scissor.box.copy(x)),
    properties: { get: () => ({}) },
    shadowMap: { autoUpdate: true, needsUpdate: false },
    getRenderTarget: () => target,
    setRenderTarget: (t: WebGLRenderTarget | null) => void (target = t),
    getViewport: (out: Vector4) => out.copy(viewport),
    setViewport: (x: number | Vector4, y?: number, w?: number, h?: number) => void (typeof x === "number" ? viewport.set(x, y!, w!, h!) : viewport.copy(x)),
    getPixelRatio: () => 1,
    render(scene: Scene) {
      if (draws.length === failOn) throw new Error("lost context");
      const shown: string[] = [];
      scene.traverse((o: Object3D) => {
        let visible = true;
        for (let p: Object3D | null = o; p; p = p.parent) visible &&= p.visible;
        if ((o as Mesh).isMesh && visible) shown.push(o.name);
      });
      const place = target ? target.viewport.toArray() : viewport.toArray();
      draws.push({ shown, target, viewport: place, shadows: renderer.shadowMap.needsUpdate, scissor: scissor.on ? scissor.box.toArray().join() : null });
    },
  };
  return { renderer: renderer as unknown as WebGLRenderer, fake: renderer, draws, viewport, scissor };
}

function world() {
  const scene = new Scene();
  const plain = new MeshStandardMaterial();
  const glass = new MeshStandardMaterial({ transparent: true });
  const box = new BoxGeometry();
  const named = (name: string, m: MeshStandardMaterial | MeshBasicMaterial) => Object.assign(new Mesh(box, m), { name });
  const group = new Group();
  group.visible = false;
  group.add(named("b", plain), named("hiddenGlass", glass));
  scene.add(named("a", plain), group, named("mirror", new MeshBasicMaterial()));
  return scene;
}

describe("warmUpDraws", () => {
  it("draws each kind once, alone (hidden ones too), into a corner, and restores what it changed", async () => {
    const scene = world();
    const { renderer, fake, draws, viewport } = fakeRenderer();
    expect(await warmUpDraws(renderer, scene, new PerspectiveCamera())).toBe(true);
    expect(draws.map((d) => d.shown)).toEqual([["a"], ["hiddenGlass"], ["mirror"]]);
    expect(draws.every((d) => d.viewport.join() === "0,0,8,8" && d.shadows && d.target === null)).toBe(true);
    expect(viewport.toArray()).toEqual([0, 0, 1280, 800]);
    expect(scene.children[1]!.visible).toBe(false);
    expect(fake.shadowMap.autoUpdate).toBe(true);
    expect(fake.shadowMap.needsUpdate).toBe(true);
  });

  it("draws into a target's corner without what it skips, and restores the target after a failed draw", async () => {
    const scene = world();
    const target = new WebGLRenderTarget(256, 256);
    const { renderer, draws } = fakeRenderer();
    await warmUpDraws(renderer, scene, new PerspectiveCamera(), { target, skip: (o) => o.name === "mirror", shadows: false });
    expect(draws.map((d) => d.shown)).toEqual([["a"], ["hiddenGlass"]]);
    expect(draws.every((d) => d.target === target && d.viewport.join() === "0,0,8,8" && !d.shadows)).toBe(true);
    expect(target.viewport.toArray()).toEqual([0, 0, 256, 256]);

    const failing = fakeRenderer(1);
    await expect(warmUpDraws(failing.renderer, scene, new PerspectiveCamera(), { target })).rejects.toThrow("lost context");
    expect(failing.renderer.getRenderTarget()).toBeNull();
    expect(target.viewport.toArray()).toEqual([0, 0, 256, 256]);
    expect(scene.children.map((c) => c.visible)).toEqual([true, false, true]);
  });

  it("leaves the scene as it was between slices, and draws a trail that has not started with one triangle", async () => {
    const scene = world();
    const trail = new Mesh(new BoxGeometry(), new MeshBasicMaterial({ transparent: true, depthWrite: false }));
    trail.name = "trail";
    trail.geometry.setDrawRange(0, 0);
    scene.add(trail);
    const { renderer, fake, draws, viewport } = fakeRenderer();
    const ranges: number[] = [];
    const render = fake.render.bind(fake);
    fake.render = (s: Scene) => {
      ranges.push(trail.geometry.drawRange.count);
      render(s);
    };
    const between: string[] = [];
    await warmUpDraws(renderer, scene, new PerspectiveCamera(), {
      onProgress: () => between.push(`${viewport.toArray().join()} ${scene.children.map((c) => c.visible).join()} ${fake.shadowMap.autoUpdate}`),
    });
    expect(draws.at(-1)!.shown).toEqual(["trail"]);
    expect(ranges.at(-1)).toBe(3);
    expect(trail.geometry.drawRange.count).toBe(0);
    expect(new Set(between)).toEqual(new Set(["0,0,1280,800 true,false,true,true true"]));
  });

  it("stops between slices once aborted", async () => {
    const abort = new AbortController();
    const { renderer, draws } = fakeRenderer();
    const done = await warmUpDraws(renderer, world(), new PerspectiveCamera(), { signal: abort.signal, onProgress: (n) => n === 1 && abort.abort() });
    expect(done).toBe(false);
    expect(draws).toHaveLength(1);
  });

  it("keeps to a scissored corner with the viewport whole, holds the levels of detail, and puts the scissor back", async () => {
    const scene = world();
    const lod = new LOD();
    const far = new Mesh(new BoxGeometry(), new MeshBasicMaterial({ wireframe: true }));
    far.name = "farLevel";
    lod.addLevel(new Mesh(new BoxGeometry(), new MeshStandardMaterial()), 0);
    lod.addLevel(far, 100);
    far.visible = false;
    scene.add(lod);
    const { renderer, fake, draws, scissor } = fakeRenderer();
    scissor.box.set(4, 4, 20, 20);
    // A renderer's draw lets each level of detail pick its level from the camera's distance.
    const render = fake.render.bind(fake);
    fake.render = (s: Scene) => {
      s.traverse((o) => (o as LOD).isLOD && (o as LOD).autoUpdate && (o as LOD).levels.forEach((l, i) => (l.object.visible = i === 0)));
      render(s);
    };
    await warmUpDraws(renderer, scene, new PerspectiveCamera(), { clip: "scissor", corner: 1, freezeLods: true });
    expect(draws.map((d) => d.shown)).toContainEqual(["farLevel"]);
    expect(draws.every((d) => d.scissor === "0,0,1,1" && d.viewport.join() === "0,0,1280,800")).toBe(true);
    expect([scissor.on, scissor.box.toArray()]).toEqual([false, [4, 4, 20, 20]]);
    expect([lod.autoUpdate, far.visible]).toEqual([true, false]);
  });

  it("paces slices as asked, stops when cancelled, and keeps drawables added meanwhile out of the draws", async () => {
    const scene = world();
    const { renderer, draws } = fakeRenderer();
    const texts: string[] = [];
    let slices = 0;
    const late = Object.assign(new Mesh(new BoxGeometry(), new MeshStandardMaterial()), { name: "late" });
    const nextSlice = async () => {
      slices += 1;
      // The first vehicle drawn is taken away, another one arrives.
      if (slices === 2) {
        scene.children[2]!.removeFromParent();
        scene.add(late);
      }
    };
    const done = await warmUpDraws(renderer, scene, new PerspectiveCamera(), { nextSlice, onProgress: (n, total) => texts.push(warmUpText(n, total)) });
    expect(done).toBe(true);
    expect(draws.map((d) => d.shown)).toEqual([["a"], ["hiddenGlass"]]);
    expect(texts).toEqual(["正在预绘场景 0/3", "正在预绘场景 1/3", "正在预绘场景 2/3", "正在预绘场景 3/3"]);

    const stopped = fakeRenderer();
    expect(await warmUpDraws(stopped.renderer, world(), new PerspectiveCamera(), { cancelled: () => stopped.draws.length === 2 })).toBe(false);
    expect(stopped.draws).toHaveLength(2);
  });
});
