// @vitest-environment node
// The racer scene built in Node over the generated media with a stub
// renderer: the two stages, the per-frame rules, assembly and teardown.
import { LOD, Mesh, Object3D, Texture, type BufferGeometry, type Material } from "three";
import { afterEach, describe, expect, it, vi } from "vitest";
import { nodeAssetIO } from "../three/testing/nodeScene";
import { setRiderModelIO } from "../world/riderModel";
import { createInitialTraffic, type TrafficVehicle } from "./traffic";
import { createRacerScene, disposeRacerScene, preDrawInSlices, setRacerSceneIO, updateRacerFrame, browserSceneDeps, type RacerFrameInput, type RacerSceneDeps } from "./scene";
import { warmUpText } from "../three/warmUp";
import { loadMotorcycleModel, setRacerAssetIO } from "./trafficRacerAssets";
import { setRacerPlayerVehicle } from "./vehicleAssembly";
import { setRenderModeOverride } from "../three/rasterizer";
import { stubRenderer, stubTextures, type StubRenderer } from "./testing/racerStubs";
import type { MotorcycleId, TrafficType } from "./catalogue";

const io = nodeAssetIO();
setRacerAssetIO(io);
setRiderModelIO(io);
setRacerSceneIO(io);

const canvas = { clientWidth: 320, clientHeight: 200 } as unknown as HTMLCanvasElement;

function deps(over: Partial<RacerSceneDeps> = {}): RacerSceneDeps & { renderer: StubRenderer } {
  const renderer = stubRenderer();
  return { ...browserSceneDeps, createRenderer: () => renderer, textureSource: stubTextures, prefilter: undefined, renderer, ...over };
}

function frame(over: Partial<RacerFrameInput> = {}): RacerFrameInput {
  return {
    elapsedSeconds: 0, playerDistance: 0, playerLaneX: 0, steering: 0, lateralVelocityMps: 0, speedMps: 20, traffic: [],
    cameraMode: "chase", visualMotion: "standard", showMirrors: true, showTraffic: true, crashed: false, crashProgress: 0, ...over,
  };
}

const vehicle = (id: string, type: TrafficType, distanceAhead: number, turnSignal: TrafficVehicle["turnSignal"] = null): TrafficVehicle => ({
  ...createInitialTraffic(1)[0]!, id, type, distanceAhead, laneX: 1.8, turnSignal,
});

afterEach(() => {
  vi.restoreAllMocks();
  setRenderModeOverride(null);
});

function geometriesIn(root: Object3D): Set<BufferGeometry> {
  const out = new Set<BufferGeometry>();
  root.traverse((o) => {
    if ((o as Mesh).isMesh) out.add((o as Mesh).geometry);
  });
  return out;
}

describe("racer scene", () => {
  it("draws the basic road at once, settles the full stage, and frees every geometry and material at unmount", async () => {
    const d = deps();
    const R = createRacerScene(canvas, "roadRacer", "high", d);
    expect(R.scene.getObjectByName("traffic-racer-lane-dashes")).toBeDefined();
    expect(R.player.group.children).toHaveLength(0);
    updateRacerFrame(R, frame(), 0.016);
    expect(d.renderer.renders).toBe(1);
    expect(d.renderer.size).toEqual([320, 200]);
    await R.assetsReady;
    expect(R.playerType).toBe("roadRacer");
    expect(R.player.rider).toBeDefined();
    expect(R.player.wheels).toHaveLength(2);
    expect(R.steelGuardrails).toBeDefined();
    expect(R.scenery.length).toBeGreaterThan(100);
    expect(R.scene.background).not.toBeNull();
    expect(d.renderer.compiles).toBeGreaterThan(0);

    const freed = new Set<object>();
    const geometries = geometriesIn(R.scene);
    const materials = new Set<Material>();
    R.scene.traverse((o) => {
      const m = (o as Mesh).material;
      if (m) for (const x of Array.isArray(m) ? m : [m]) materials.add(x);
    });
    for (const g of geometries) g.addEventListener("dispose", () => freed.add(g));
    for (const m of materials) m.addEventListener("dispose", () => freed.add(m));
    disposeRacerScene(R);
    expect([...geometries].filter((g) => !freed.has(g))).toEqual([]);
    expect([...materials].filter((m) => !freed.has(m))).toEqual([]);
    expect(d.renderer.disposed).toBe(true);
  });

  it("places traffic in the visibility window, blinks indicators in step, and drops a removed vehicle's visual the same frame", async () => {
    const R = createRacerScene(canvas, "streetNaked", "high", deps());
    await R.assetsReady;
    const traffic = [vehicle("traffic-1", "sedan", 40, "left"), vehicle("traffic-2", "truck", 600), vehicle("traffic-3", "bus", 1400), vehicle("traffic-4", "van", -120)];
    updateRacerFrame(R, frame({ traffic, elapsedSeconds: 0.1 }), 0.016);
    const v = (id: string) => R.trafficVisuals.get(id)!;
    expect(traffic.map((t) => v(t.id).group.visible)).toEqual([true, true, false, false]);
    expect(v("traffic-1").detailGroup.visible).toBe(true);
    expect(v("traffic-2").lowDetailGroup.visible).toBe(true);
    expect(v("traffic-1").group.position.z).toBeCloseTo(3.8 - 40, 6);
    expect(v("traffic-1").group.position.x).toBeCloseTo(1.8, 6);
    const [left, right] = v("traffic-1").turnSignals;
    expect([left!.material.emissiveIntensity, right!.material.emissiveIntensity]).toEqual([3.2, 0]);
    const indicator = (end: string) => (v("traffic-1").group.getObjectByName(`traffic-racer-left-${end}-indicator`) as Mesh).material;
    expect(indicator("front")).toBe(indicator("rear"));
    updateRacerFrame(R, frame({ traffic, elapsedSeconds: 0.4 }), 0.016);
    expect(left!.material.emissiveIntensity).toBe(0);
    const removed = v("traffic-4").group;
    updateRacerFrame(R, frame({ traffic: traffic.slice(0, 3) }), 0.016);
    expect(R.trafficVisuals.has("traffic-4")).toBe(false);
    expect(removed.parent).toBeNull();
    // Practice: the list is there, no visual is shown.
    updateRacerFrame(R, frame({ traffic, showTraffic: false }), 0.016);
    expect([...R.trafficVisuals.values()].some((x) => x.group.visible)).toBe(false);
    disposeRacerScene(R);
  });

  it("draws traffic from procedural shells when every traffic model is missing, and keeps the road", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const R = createRacerScene(canvas, "roadRacer", "high", deps({ loadTrafficModel: (t) => Promise.reject(new Error(`${t}: HTTP 404`)) }));
    await R.assetsReady;
    expect(warn).toHaveBeenCalledWith("车辆竞速高清资产载入失败，继续使用基础赛道：", expect.any(Error));
    const traffic = (["sedan", "suv", "van", "bus", "truck"] as TrafficType[]).map((t, i) => vehicle(`traffic-${i + 1}`, t, 30 + 20 * i));
    updateRacerFrame(R, frame({ traffic }), 0.016);
    for (const t of traffic) {
      const visual = R.trafficVisuals.get(t.id)!;
      expect(visual.group.visible).toBe(true);
      expect(visual.group.parent).toBe(R.scene);
      expect(visual.group.getObjectByName(`traffic-racer-${t.type}-procedural-shell`) ?? visual.detailGroup).toBeDefined();
      let meshes = 0;
      visual.detailGroup.traverse((o) => void ((o as Mesh).isMesh && meshes++));
      expect(meshes).toBeGreaterThan(4);
    }
    disposeRacerScene(R);
  });

  it("rejects the set with the motorcycle's error and loads it again on the next request", async () => {
    let fail = true;
    const R = createRacerScene(canvas, "grandTourer", "high", deps({
      loadPlayerAssets: async (id) => {
        if (fail) throw new Error("HTTP 503");
        return { motorcycles: { [id]: await loadMotorcycleModel(id) }, cars: {}, rider: undefined };
      },
    }));
    await expect(R.assetsReady).rejects.toThrow("HTTP 503");
    expect(R.player.rider).toBeUndefined();
    expect(R.scenery.length).toBeGreaterThan(0);
    fail = false;
    await setRacerPlayerVehicle(R, "grandTourer", true);
    expect(R.player.group.userData.vehicleType).toBe("grandTourer");
    disposeRacerScene(R);
  });

  it("shows only the newest of two quick vehicle requests and keeps the shown one when it is asked for again", async () => {
    const R = createRacerScene(canvas, "roadRacer", "high", deps());
    await R.assetsReady;
    const a = setRacerPlayerVehicle(R, "supersport" as MotorcycleId);
    const b = setRacerPlayerVehicle(R, "grandTourer");
    await Promise.all([a, b]);
    expect(R.player.group.userData.vehicleType).toBe("grandTourer");
    const c = setRacerPlayerVehicle(R, "underbone");
    await setRacerPlayerVehicle(R, "grandTourer");
    await c;
    expect(R.player.group.userData.vehicleType).toBe("grandTourer");
    disposeRacerScene(R);
  });

  it("keeps smoothed values at dt 0, tumbles only with standard motion, and hides the full rider in the cockpit view", async () => {
    const R = createRacerScene(canvas, "roadRacer", "high", deps());
    await R.assetsReady;
    updateRacerFrame(R, frame({ lateralVelocityMps: 3, speedMps: 30 }), 0.03);
    const lean = R.visualLean;
    const cam = R.cameraPosition.clone();
    updateRacerFrame(R, frame({ lateralVelocityMps: 5, speedMps: 30 }), 0);
    expect(R.visualLean).toBe(lean);
    expect(R.cameraPosition.equals(cam)).toBe(true);
    updateRacerFrame(R, frame({ crashed: true, crashProgress: 0.5, steering: 0.4 }), 0.016);
    expect(R.player.group.rotation.z).toBeCloseTo(-0.94, 6);
    updateRacerFrame(R, frame({ crashed: true, crashProgress: 0.5, visualMotion: "low" }), 0.016);
    expect(Math.abs(R.player.group.rotation.z)).toBeLessThan(0.3);
    updateRacerFrame(R, frame({ cameraMode: "cockpit" }), 0.016);
    expect([R.player.rider!.root.visible, R.player.rider!.cockpitRoot.visible]).toEqual([false, true]);
    expect(R.player.cockpitOccluders.every((o) => !o.visible)).toBe(true);
    updateRacerFrame(R, frame({ cameraMode: "chase" }), 0.016);
    expect(R.poseLastCockpit).toBe(false);
    // Gate: exactly 0 ahead is shown, negative hidden.
    updateRacerFrame(R, frame({ controlGate: { laneX: 1, distanceAhead: 0, progress: Number.NaN } }), 0.016);
    expect(R.controlGate!.visible).toBe(true);
    updateRacerFrame(R, frame({ controlGate: { laneX: 1, distanceAhead: -1, progress: 1 } }), 0.016);
    expect(R.controlGate!.visible).toBe(false);
    disposeRacerScene(R);
  });

  it("pre-draws each kind of drawable alone into one pixel, a slice apart, hidden levels of detail included, and restores the scene", async () => {
    const d = deps();
    const R = createRacerScene(canvas, "roadRacer", "high", d);
    await R.assetsReady;
    const lods: LOD[] = [];
    R.scene.traverse((o) => {
      if ((o as LOD).isLOD) lods.push(o as LOD);
    });
    // As the setup's camera leaves them: the nearest level shown.
    for (const l of lods) l.levels.forEach((level, i) => (level.object.visible = i === 0));
    const visibleBefore = new Map<Object3D, boolean>();
    R.scene.traverse((o) => visibleBefore.set(o, o.visible));
    const shown = (o: Object3D) => {
      for (let p: Object3D | null = o; p; p = p.parent) if (!p.visible) return false;
      return true;
    };
    const drawn: Mesh[][] = [];
    const scissor: boolean[] = [];
    let scissorOn = false;
    const programs = new Map<Material, { id: number }>();
    const programOf = (m: Material) => programs.get(m) ?? programs.set(m, { id: programs.size }).get(m);
    Object.assign(d.renderer, {
      setScissorTest: (on: boolean) => (scissorOn = on),
      setScissor: () => undefined,
      properties: { get: (m: Material) => ({ currentProgram: programOf(m) }) },
      render(scene: Object3D) {
        const meshes: Mesh[] = [];
        scene.traverse((o) => {
          if ((o as Mesh).material && shown(o)) meshes.push(o as Mesh);
        });
        drawn.push(meshes);
        scissor.push(scissorOn);
      },
    });
    const texts: string[] = [];
    R.onPreparation = (text) => texts.push(text);
    // The slices follow the page's tasks, not its frames (the setup's frames
    // on a CPU rasteriser are far apart): it finishes with no frame at all.
    vi.stubGlobal("requestAnimationFrame", () => 0);
    try {
      await preDrawInSlices(R, R.camera, () => false);
    } finally {
      vi.unstubAllGlobals();
    }
    expect(drawn.length).toBeGreaterThan(3);
    expect(drawn.every((meshes) => meshes.length === 1)).toBe(true);
    expect(scissor.every(Boolean)).toBe(true);
    expect(scissorOn).toBe(false);
    expect(texts[0]).toBe(warmUpText(0, drawn.length));
    // A level of detail hidden from the setup's camera is drawn too.
    const hiddenLevels = new Set(lods.flatMap((l) => l.levels.slice(1).map((level) => level.object)));
    expect(drawn.some(([m]) => hiddenLevels.has(m!.parent!))).toBe(true);
    const after = new Map<Object3D, boolean>();
    R.scene.traverse((o) => after.set(o, o.visible));
    expect(after).toEqual(visibleBefore);
    expect(lods.every((l) => l.autoUpdate)).toBe(true);
    disposeRacerScene(R);
  });

  it.each([
    ["hardware", 4],
    ["software", 1],
  ] as const)("filters the road's and verges' tiled textures with the %s mode's anisotropy (at most %i)", (mode, taps) => {
    // On a CPU rasteriser anisotropic taps toward the vanishing point held a ride frame for minutes.
    setRenderModeOverride(mode);
    const R = createRacerScene(canvas, "roadRacer", "high", deps());
    const tiled = R.textures.filter((t) => t.repeat.y > 100);
    expect(tiled.length).toBeGreaterThan(5);
    expect(new Set(R.textures.map((t) => t.anisotropy))).toEqual(new Set([taps]));
    disposeRacerScene(R);
  });

  // The light mode's prefilter settles tasks later: the map it brings lights
  // and backs the scene, and the sky's own picture, drawn by nothing, goes.
  it.each([
    ["in one call", (env: Texture) => env],
    ["across tasks", (env: Texture) => new Promise<Texture>((resolve) => setTimeout(() => resolve(env), 5))],
  ] as const)("lights the scene from the sky's prefiltered map made %s and frees the sky itself", async (_, make) => {
    const env = new Texture();
    const disposed = vi.fn();
    let sky: Texture | undefined;
    const d = deps({
      prefilter: (_r, given) => {
        sky = given;
        given.addEventListener("dispose", disposed);
        return make(env);
      },
    });
    const R = createRacerScene(canvas, "roadRacer", "high", d);
    await R.assetsSettled;
    expect(sky).toBeDefined();
    expect(R.scene.environment).toBe(env);
    expect(R.scene.background).toBe(env);
    expect(disposed).toHaveBeenCalledTimes(1);
    expect(R.textures).toContain(env);
    expect(R.textures).not.toContain(sky);
    disposeRacerScene(R);
  });

  it("frees the sky that arrives after the scene was disposed", async () => {
    const d = deps();
    const R = createRacerScene(canvas, "roadRacer", "high", d);
    disposeRacerScene(R);
    await R.assetsSettled;
    expect(R.assets).toBeUndefined();
  });
});


