// @vitest-environment node
import { Group, LinearSRGBColorSpace, Object3D, Scene, SRGBColorSpace, Vector3, type Camera, type WebGLRenderTarget } from "three";
import { describe, expect, it } from "vitest";
import { asMirrorView, createLiveMirrors, disposeLiveMirrors, extractSupersportMirrorSurfaces, mirrorGlassSample, updateLiveMirrors, type MirrorRenderer } from "./liveMirrors";
import { cockpitCameraFit } from "./vehicleFit";

function fakeRenderer() {
  const renders: { target: WebGLRenderTarget | null; camera: Camera; playerVisible: boolean; tone: number; shadows: boolean }[] = [];
  let target: WebGLRenderTarget | null = null;
  let player: Object3D | undefined;
  const r: MirrorRenderer & { renders: typeof renders; watch(p: Object3D): void } = {
    renders,
    watch: (p) => void (player = p),
    getRenderTarget: () => target,
    setRenderTarget: (t) => void (target = t),
    shadowMap: { autoUpdate: true },
    toneMapping: 4 as never,
    clear: () => undefined,
    render(_scene, camera) {
      renders.push({ target, camera, playerVisible: player?.visible ?? true, tone: r.toneMapping, shadows: r.shadowMap.autoUpdate });
    },
    compileAsync: async () => undefined,
  };
  return r;
}

function rig(id: "roadRacer" | "underbone" = "roadRacer", light = false) {
  const scene = new Scene();
  const player = new Group();
  const steering = new Group();
  steering.position.set(0, 1, -0.6);
  player.add(steering);
  scene.add(player);
  const eye = new Vector3(0, cockpitCameraFit[id].eyeY, cockpitCameraFit[id].eyeZ);
  const mirrors = createLiveMirrors(player, id, eye, steering, [], [], { light });
  const renderer = fakeRenderer();
  renderer.watch(player);
  return { scene, player, steering, mirrors, renderer };
}

describe("mirror update rule", () => {
  it("renders one view on each of the first two updates even when disabled, then nothing", () => {
    const { scene, player, mirrors, renderer } = rig();
    for (let i = 0; i < 5; i++) updateLiveMirrors(mirrors, renderer, scene, player, i, false, "high");
    expect(renderer.renders.map((r) => r.target)).toEqual([mirrors.views[0].target, mirrors.views[1].target]);
    expect(mirrors.views.every((v) => !v.surface.visible)).toBe(true);
  });

  it("alternates views at most every 1/20 s at high quality and renders at once after a clock jump back", () => {
    const { scene, player, mirrors, renderer } = rig();
    const times = [0, 0.001, 0.002, 0.03, 0.052, 0.06, 0.103, 0.05];
    const rendered = times.map((t) => updateLiveMirrors(mirrors, renderer, scene, player, t, true, "high"));
    expect(rendered).toEqual([true, true, false, false, true, false, true, true]);
    expect(renderer.renders.map((r) => mirrors.views.findIndex((v) => v.target === r.target))).toEqual([0, 1, 0, 1, 0]);
    expect(mirrors.views.every((v) => v.surface.visible)).toBe(true);
  });

  it.each([
    // Frames 1/4 s apart (each past the time limit): the full mode draws a view every frame, the light one every third after both were drawn once.
    ["full", false, [true, true, true, true, true, true, true, true], [384, 224]],
    ["light", true, [true, true, false, false, true, false, false, true], [192, 112]],
  ])("on slow frames the %s mode draws views on the expected frames at its resolution", (_mode, light, expected, size) => {
    const { scene, player, mirrors, renderer } = rig("roadRacer", light);
    const rendered = expected.map((_, i) => updateLiveMirrors(mirrors, renderer, scene, player, i * 0.25, true, "high"));
    expect(rendered).toEqual(expected);
    expect(renderer.renders.map((r) => mirrors.views.findIndex((v) => v.target === r.target))).toEqual(expected.filter(Boolean).map((_, i) => i % 2));
    expect(mirrors.views.map((v) => [v.target.width, v.target.height])).toEqual([size, size]);
    expect(mirrors.views[0].camera.aspect).toBeCloseTo(384 / 224, 2);
  });

  it("in the light mode draws at once after a clock jump back, and mirrors turned off count no frames", () => {
    const { scene, player, mirrors, renderer } = rig("roadRacer", true);
    updateLiveMirrors(mirrors, renderer, scene, player, 0, true, "high");
    updateLiveMirrors(mirrors, renderer, scene, player, 0.25, true, "high");
    for (let i = 0; i < 5; i++) expect(updateLiveMirrors(mirrors, renderer, scene, player, 1 + i, false, "high")).toBe(false);
    expect(updateLiveMirrors(mirrors, renderer, scene, player, 7, true, "high")).toBe(false);
    expect(updateLiveMirrors(mirrors, renderer, scene, player, 0.1, true, "high")).toBe(true);
  });

  it.each([
    // The light mode's views take the screen's programs: tone mapped, into a target marked to take the screen's output.
    ["full", false, 0, LinearSRGBColorSpace, false],
    ["light", true, 4, SRGBColorSpace, true],
  ])("in the %s mode hides the player, skips shadows (and the tone mapping of a linear view) for the pass, and restores them", (_mode, light, tone, colorSpace, marked) => {
    const { scene, player, mirrors, renderer } = rig("roadRacer", light);
    updateLiveMirrors(mirrors, renderer, scene, player, 0, true, "high");
    expect(renderer.renders[0]).toMatchObject({ playerVisible: false, tone, shadows: false });
    for (const v of mirrors.views) {
      expect([v.target.texture.colorSpace, !!(v.target as { isXRRenderTarget?: boolean }).isXRRenderTarget, v.liveMaterial.toneMapped]).toEqual([colorSpace, marked, !marked]);
    }
    expect(player.visible).toBe(true);
    expect(renderer.toneMapping).toBe(4);
    expect(renderer.shadowMap.autoUpdate).toBe(true);
    expect(renderer.getRenderTarget()).toBeNull();
  });

  it("restores the renderer when a pass throws", () => {
    const { scene, player, mirrors, renderer } = rig();
    renderer.render = () => {
      throw new Error("lost context");
    };
    expect(() => updateLiveMirrors(mirrors, renderer, scene, player, 0, true, "high")).toThrow("lost context");
    expect(player.visible).toBe(true);
    expect(renderer.shadowMap.autoUpdate).toBe(true);
    disposeLiveMirrors(mirrors);
  });

  it("looks backwards and outwards from each mirror", () => {
    const { scene, player, mirrors, renderer } = rig();
    updateLiveMirrors(mirrors, renderer, scene, player, 0, true, "high");
    const cam = renderer.renders[0].camera;
    const forward = new Vector3();
    cam.getWorldDirection(forward);
    expect(forward.z).toBeGreaterThan(0.99);
    expect(forward.x).toBeLessThan(0);
  });
});

describe("mirror glass", () => {
  it.each([
    [0.5, 0.5, true, { sampleU: 0.5, sampleV: 0.5, brightness: 0.97 }],
    [0.9, 0.5, true, { sampleU: 0.1, sampleV: 0.5, brightness: 0.97 - 0.025 * 0.64 }],
    [0.95, 0.95, true, null],
    [0.95, 0.95, false, { sampleU: 0.05, sampleV: 0.95, brightness: 0.97 - 0.025 * 1.62 }],
  ])("at (%f, %f) clip %s", (u, v, clip, expected) => {
    const got = mirrorGlassSample(u, v, clip);
    if (expected === null) expect(got).toBeNull();
    else {
      expect(got!.sampleU).toBeCloseTo(expected.sampleU, 9);
      expect(got!.brightness).toBeCloseTo(expected.brightness, 9);
    }
  });

  it("turns every motorcycle's mirrors but the supersport's with the bars", () => {
    const { mirrors, steering } = rig("underbone");
    expect(mirrors.group.parent).toBe(steering);
    expect(mirrors.group.getObjectByName("traffic-racer-left-live-mirror-stalk")).toBeDefined();
    const player = new Group();
    const s = new Group();
    player.add(s);
    const supersport = createLiveMirrors(player, "supersport", new Vector3(0, 1.24, -0.08), s, [], []);
    expect(supersport.group.parent).toBe(player);
    // Without fairing glass the supersport gets two flat elliptical planes.
    expect(supersport.views.map((v) => v.liveMaterial.uniforms.clipEllipse.value)).toEqual([1, 1]);
    expect(extractSupersportMirrorSurfaces(player, "supersport")).toEqual([]);
    expect(extractSupersportMirrorSurfaces(player, "roadRacer")).toEqual([]);
  });
});

describe("preparing as a mirror view", () => {
  it("prepares into the first view's target without the player (and without tone mapping for a linear view), and restores the renderer however it ends", async () => {
    for (const [fails, light] of [[false, false], [true, false], [false, true]]) {
      const { player, mirrors, renderer } = rig("roadRacer", light);
      const seen: unknown[] = [];
      const run = asMirrorView(mirrors, renderer, player, async (camera) => {
        seen.push(renderer.getRenderTarget() === mirrors.views[0].target, renderer.toneMapping, player.visible, camera === mirrors.views[0].camera);
        if (fails) throw new Error("lost context");
        return "ready";
      });
      if (fails) await expect(run).rejects.toThrow("lost context");
      else await expect(run).resolves.toBe("ready");
      expect(seen).toEqual([true, light ? 4 : 0, false, true]);
      expect([renderer.getRenderTarget(), renderer.toneMapping, player.visible]).toEqual([null, 4, true]);
    }
  });
});
