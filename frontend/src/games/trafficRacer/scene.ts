// The racer's 3D view: renderer, scene, lights, fog and sky on the session's
// canvas. The basic road is drawable at once; the high-detail set (motorcycle
// and rider, traffic models, roadside models, sky, branch firs) loads in the
// background and settles part by part: a missing traffic model leaves its
// type to the procedural shell, missing scenery or sky is left out with a
// warning, and only a missing motorcycle or rider is an error the session
// shows. Once per displayed frame `updateRacerFrame` turns the ride's frame
// record into a picture, section by section (road, traffic, guide gate,
// motorcycle, camera, mirrors), each only reading the record.
import {
  AmbientLight,
  BoxGeometry,
  Color,
  DirectionalLight,
  Fog,
  Group,
  HemisphereLight,
  Mesh,
  MeshBasicMaterial,
  PCFShadowMap,
  PerspectiveCamera,
  PMREMGenerator,
  Scene,
  SRGBColorSpace,
  AgXToneMapping,
  Vector3,
  WebGLRenderer,
  type Camera,
  type Object3D,
  type Texture,
  type ToneMapping,
  type WebGLRenderTarget,
} from "three";
import { loadGltf, loadHdrSky, browserAssetIO, type AssetIO } from "../three/assets";
import { collectSceneResources } from "../three/dispose";
import { naturalAssetCatalogue } from "../world/naturalAssets";
import type { MotorcycleId, TrafficType } from "./catalogue";
import type { CameraMode, VisualMotion } from "./coaching";
import { asMirrorView, disposeLiveMirrors, updateLiveMirrors } from "./liveMirrors";
import { poseRider } from "./riderRig";
import { buildRoadWorld, buildRoadsideScenery, roadFrameAt, updateRoadWorld, type RoadWorldHost, type WorldAssets } from "./roadWorld";
import type { TrafficVehicle } from "./traffic";
import { createRacerMaterials, loadRoadsideScenery, loadTrafficModel, type RacerMaterialLibrary, type RoadsideScenery, type TextureSource } from "./trafficRacerAssets";
import { cockpitCameraFit } from "./vehicleFit";
import { nextTask, preparationText, prepareInSlices, type PreparingRenderer } from "../three/compile";
import { renderQuality } from "../three/rasterizer";
import { steppedPrefilter } from "../three/steppedPrefilter";
import { warmUpDraws, warmUpText } from "../three/warmUp";
import {
  createEmptyPlayerVisual,
  createTrafficVehicleVisual,
  disposeVisual,
  loadPlayerAssets,
  setRacerPlayerVehicle,
  syncTrafficVisuals,
  trafficTypeKeys,
  type LoadedRacerAssets,
  type PlayerMotorcycleVisual,
  type TrafficVehicleVisual,
} from "./vehicleAssembly";
import { visualLean } from "./vehicleRig";

export const vehicleLift = 0.008;

/** What the scene needs of a renderer (three.js's WebGLRenderer; a stub in Node tests). */
export interface RacerRenderer {
  capabilities: { getMaxAnisotropy(): number };
  shadowMap: { enabled: boolean; type: number; autoUpdate: boolean };
  toneMapping: ToneMapping;
  toneMappingExposure: number;
  outputColorSpace: string;
  setPixelRatio(ratio: number): void;
  setClearColor(colour: number, alpha?: number): void;
  setSize(width: number, height: number, updateStyle?: boolean): void;
  getRenderTarget(): WebGLRenderTarget | null;
  setRenderTarget(target: WebGLRenderTarget | null): void;
  clear(): void;
  render(scene: Object3D, camera: Camera): void;
  initRenderTarget?(target: WebGLRenderTarget): void;
  compileAsync(scene: Object3D, camera: Camera, targetScene?: Scene | null): Promise<unknown>;
  dispose(): void;
}

export interface RacerSceneDeps {
  createRenderer(canvas: HTMLCanvasElement): RacerRenderer;
  textureSource?: TextureSource;
  loadSky(): Promise<Texture>;
  loadBranchFirs(): Promise<{ lod0: Object3D; lod1: Object3D }>;
  /** A prefiltered environment map of the sky (none without WebGL); the light mode's comes across tasks. */
  prefilter?(renderer: RacerRenderer, sky: Texture, cancelled: () => boolean): Texture | undefined | Promise<Texture | undefined>;
  loadPlayerAssets?: typeof loadPlayerAssets;
  loadRoadsideScenery?: () => Promise<RoadsideScenery>;
  loadTrafficModel?: (type: TrafficType) => Promise<Object3D>;
}

export interface ControlGateInput {
  laneX: number;
  distanceAhead: number;
  progress: number;
}

export interface RacerFrameInput {
  elapsedSeconds: number;
  playerDistance: number;
  playerLaneX: number;
  steering: number;
  lateralVelocityMps: number;
  speedMps: number;
  environment?: string;
  traffic: readonly TrafficVehicle[];
  cameraMode: CameraMode;
  visualMotion: VisualMotion;
  showMirrors?: boolean;
  showTraffic: boolean;
  crashed: boolean;
  crashProgress: number;
  controlGate?: ControlGateInput | null;
}

export interface RacerScene extends RoadWorldHost {
  renderer: RacerRenderer;
  scene: Scene;
  camera: PerspectiveCamera;
  quality: string;
  player: PlayerMotorcycleVisual;
  playerType: MotorcycleId;
  requestedPlayerType: MotorcycleId;
  vehicleRequestId: number;
  motorcyclePbr: RacerMaterialLibrary["motorcyclePbr"];
  materials: RacerMaterialLibrary;
  textures: Texture[];
  trafficVisuals: Map<string, TrafficVehicleVisual>;
  sun: DirectionalLight;
  cameraPosition: Vector3;
  cameraTarget: Vector3;
  visualLean: number;
  visualYaw: number;
  visualSteering: number;
  poseLastTurn: number;
  poseLastCockpit: boolean;
  width: number;
  height: number;
  canvas: { clientWidth: number; clientHeight: number };
  controlGate?: Group;
  assets?: LoadedRacerAssets;
  /** Rejects with the motorcycle's or rider's load error; everything else only warns. */
  assetsReady: Promise<void>;
  /** Settles (never rejects) once the high-detail set was handled. */
  assetsSettled: Promise<void>;
  assetPromises: Map<string, Promise<void>>;
  /** One vehicle of each traffic type, kept (out of the scene) so that their programs stay linked for the ride. */
  preparedTraffic?: Group;
  /** Reports the step of the preparation before the ride ("" when done). */
  onPreparation?: (text: string) => void;
  disposed: boolean;
}

export const assetWarning = "车辆竞速高清资产载入失败，继续使用基础赛道：";
export const firWarning = "枝叶几何载入失败，保留基础林带：";

let sceneIO: AssetIO = browserAssetIO;
/** Where the sky and the branch firs are read from (Node tests read the generated media). */
export function setRacerSceneIO(io: AssetIO): void {
  sceneIO = io;
}

export const browserSceneDeps: RacerSceneDeps = {
  createRenderer(canvas) {
    return new WebGLRenderer({ canvas, antialias: renderQuality().antialias, powerPreference: "high-performance" }) as unknown as RacerRenderer;
  },
  loadSky: () => loadHdrSky(naturalAssetCatalogue.environment.cloudLayers, sceneIO),
  async loadBranchFirs() {
    const [a, b] = await Promise.all([loadGltf(naturalAssetCatalogue.vegetation.firLod0, sceneIO), loadGltf(naturalAssetCatalogue.vegetation.firLod1, sceneIO)]);
    return { lod0: a.scene, lod1: b.scene };
  },
  prefilter(renderer, sky, cancelled) {
    // On a CPU rasteriser the 2k sky's 512² a face took seconds in one call: the same map, a band of rows a task.
    if (renderQuality().software) return steppedPrefilter(renderer as unknown as WebGLRenderer, { kind: "equirect", texture: sky }, { yieldStep: nextTask, cancelled }).then((target) => target?.texture);
    const generator = new PMREMGenerator(renderer as unknown as WebGLRenderer);
    try {
      return generator.fromEquirectangular(sky).texture;
    } finally {
      generator.dispose();
    }
  },
};

export function approachVector(vector: Vector3, goal: Vector3, rate: number, dt: number): void {
  const k = 1 - Math.exp(-rate * Math.max(0, dt));
  vector.x += (goal.x - vector.x) * k;
  vector.y += (goal.y - vector.y) * k;
  vector.z += (goal.z - vector.z) * k;
}

const warn = (text: string, error: unknown) => console.warn(text, error);
const nextAnimationFrame = () => new Promise<void>((resolve) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16)));
/**
 * The preparation's pace: the page's next task, not its next frame. The
 * setup draws no scene, and its frames on a CPU rasteriser came a tenth of
 * a second or more apart: a few hundred slices paced by them were a minute
 * and a half before the start button was enabled.
 */
const nextSlice = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
/** Drawables and textures whose programs are linked share a slice up to this long. */
const preparationSliceMs = 120;

export function createRacerScene(canvas: HTMLCanvasElement, id: MotorcycleId, quality = "high", deps: RacerSceneDeps = browserSceneDeps): RacerScene {
  const renderer = deps.createRenderer(canvas);
  renderer.outputColorSpace = SRGBColorSpace;
  renderer.toneMapping = AgXToneMapping;
  renderer.toneMappingExposure = 0.98;
  renderer.setClearColor(0xd9edf4, 1);
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = PCFShadowMap;
  const dpr = typeof window !== "undefined" && window.devicePixelRatio ? window.devicePixelRatio : 1;
  const look = renderQuality();
  renderer.setPixelRatio(Math.min(dpr, 1.25, look.maxPixelRatio));

  const scene = new Scene();
  scene.background = new Color(0xd9edf4);
  scene.environmentIntensity = 0.88;
  scene.fog = new Fog(0xd2e5eb, 410, 1720);
  const camera = new PerspectiveCamera(54, 1, 0.1, 1550);
  camera.position.set(0, 3.4, 9.8);

  scene.add(new HemisphereLight(0xffffff, 0x87977e, 1.32));
  scene.add(new AmbientLight(0xf4f7f0, 0.14));
  const sun = new DirectionalLight(0xfff7e8, 3.65);
  sun.position.set(105, 180, -110);
  sun.castShadow = true;
  const shadowSize = Math.min(1536, look.maxShadowMapSize);
  sun.shadow.mapSize.set(shadowSize, shadowSize);
  Object.assign(sun.shadow.camera, { left: -48, right: 48, top: 48, bottom: -48, near: 8, far: 390 });
  sun.shadow.camera.updateProjectionMatrix();
  sun.shadow.bias = -0.00007;
  sun.shadow.normalBias = 0.018;
  scene.add(sun, sun.target);

  // No anisotropic filtering in the light mode: on a CPU rasteriser the
  // road's and the verges' textures, repeated hundreds of times toward the
  // vanishing point, held the raster threads of the pixels there for minutes
  // a frame.
  const maxAnisotropy = Math.min(renderer.capabilities.getMaxAnisotropy(), look.maxAnisotropy);
  const library = createRacerMaterials({ capabilities: { getMaxAnisotropy: () => maxAnisotropy } }, deps.textureSource);
  const world = buildRoadWorld(scene, library);
  const player = createEmptyPlayerVisual();
  scene.add(player.group);

  const R: RacerScene = {
    renderer,
    scene,
    camera,
    quality,
    player,
    playerType: id,
    requestedPlayerType: id,
    vehicleRequestId: 0,
    ...world,
    asphaltTextures: library.asphaltTextures,
    grassTextures: library.grassTextures,
    motorcyclePbr: library.motorcyclePbr,
    materials: library,
    textures: [...library.textures],
    trafficVisuals: new Map(),
    sun,
    cameraPosition: new Vector3(0, 3.4, 9.8),
    cameraTarget: new Vector3(0, 1.02, 3.1),
    visualLean: 0,
    visualYaw: 0,
    visualSteering: 0,
    poseLastTurn: Number.NaN,
    poseLastCockpit: false,
    width: 1,
    height: 1,
    canvas,
    assetsReady: Promise.resolve(),
    assetsSettled: Promise.resolve(),
    assetPromises: new Map(),
    disposed: false,
  };

  const playerLoad = (deps.loadPlayerAssets ?? loadPlayerAssets)(id);
  const roadside = (deps.loadRoadsideScenery ?? loadRoadsideScenery)();
  const trafficLoads = trafficTypeKeys.map((t) => (deps.loadTrafficModel ?? loadTrafficModel)(t));
  const sky = deps.loadSky();
  const firs = deps.loadBranchFirs();

  const outcome = (async (): Promise<unknown> => {
    const [p, w, s, f, ...cars] = await Promise.allSettled([playerLoad, roadside, sky, firs, ...trafficLoads]);
    if (R.disposed) {
      if (s.status === "fulfilled") s.value.dispose();
      return undefined;
    }
    if (f.status === "rejected") warn(firWarning, f.reason);
    for (const c of cars) if (c.status === "rejected") warn(assetWarning, c.reason);
    if (w.status === "rejected") warn(assetWarning, w.reason);
    if (s.status === "rejected") warn(assetWarning, s.reason);
    const worldAssets: WorldAssets = {
      ...(w.status === "fulfilled" ? w.value : {}),
      ...(f.status === "fulfilled" ? { branchFirLod0: f.value.lod0, branchFirLod1: f.value.lod1 } : {}),
    };
    const carScenes: LoadedRacerAssets["cars"] = {};
    cars.forEach((c, i) => {
      if (c.status === "fulfilled") carScenes[trafficTypeKeys[i]] = c.value;
    });
    R.assets = {
      motorcycles: p.status === "fulfilled" ? { ...p.value.motorcycles } : {},
      cars: carScenes,
      rider: p.status === "fulfilled" ? p.value.rider : undefined,
      world: worldAssets,
    };
    if (s.status === "fulfilled") await applySky(R, s.value, deps);
    // The sky's last step, the roadside's build and the rider's assembly each stand in a task of their own.
    await nextSlice();
    if (R.disposed) return undefined;
    try {
      buildRoadsideScenery(R, w.status === "fulfilled" ? worldAssets : { branchFirLod0: worldAssets.branchFirLod0, branchFirLod1: worldAssets.branchFirLod1 }, library);
    } catch (error) {
      warn(assetWarning, error);
    }
    updateRoadWorld(R, 0, 0);
    if (p.status === "rejected") return p.reason ?? new Error("摩托车模型载入失败");
    await nextSlice();
    if (R.disposed) return undefined;
    try {
      await setRacerPlayerVehicle(R, R.requestedPlayerType, true);
    } catch (error) {
      return error;
    }
    // The programs and textures of the road, the rider and one vehicle of
    // each traffic type, made ready a slice per frame before the scene is
    // ready, then each kind of drawable drawn once into a single pixel, a
    // frame apart (the shadow map and its depth programs too): the first
    // frame of the ride compiles, uploads and builds nothing.
    const renderer = R.renderer as Partial<PreparingRenderer>;
    if (typeof renderer.compile === "function" && !R.disposed) {
      const traffic = preparedTraffic(R);
      // Each step stands alone: a failed one only costs a stall in the first frames of the ride.
      try {
        await prepareInSlices(renderer as PreparingRenderer, R.scene, R.camera, {
          nextFrame: nextSlice,
          sliceMs: preparationSliceMs,
          cancelled: () => R.disposed,
          onProgress: (progress) => R.onPreparation?.(preparationText(progress)),
        });
        if (!R.disposed) await preDrawInSlices(R, R.camera, () => R.disposed);
      } catch (error) {
        warn(assetWarning, error);
      } finally {
        traffic.visible = false;
        traffic.removeFromParent();
      }
      await prepareRacerMirrors(R);
      R.onPreparation?.("");
    }
    return undefined;
  })();
  R.assetsSettled = outcome.then(() => undefined, () => undefined);
  R.assetsReady = outcome.then((error) => {
    if (error !== undefined) throw error instanceof Error ? error : new Error(String(error));
  });
  // The session reads the outcome; a page without a session must not report it as unhandled.
  R.assetsReady.catch(() => undefined);
  return R;
}

/**
 * Makes the motorcycle's live mirrors ready before the ride: their programs
 * (a mirror view draws into a render target, with programs of its own)
 * compiled a slice per frame, then each view drawn once, a frame apart, as
 * the first frames of a ride would draw them. Call again after the
 * motorcycle changed; resolves at once without mirrors or a real renderer.
 */
export async function prepareRacerMirrors(R: RacerScene): Promise<void> {
  const mirrors = R.player.mirrors;
  const renderer = R.renderer as RacerRenderer & Partial<PreparingRenderer>;
  if (!mirrors || typeof renderer.compile !== "function" || R.disposed) return;
  const current = () => R.disposed || R.player.mirrors !== mirrors;
  // A failed step only costs a stall in the first frames of the ride.
  try {
    await asMirrorView(mirrors, renderer, R.player.group, async (camera) => {
      const prepared = await prepareInSlices(renderer as PreparingRenderer, R.scene, camera, {
        nextFrame: nextSlice,
        sliceMs: preparationSliceMs,
        cancelled: current,
        onProgress: (progress) => R.onPreparation?.(preparationText(progress)),
      });
      // The same kinds drawn into a mirror's target (its output differs from the screen's).
      if (prepared) await preDrawInSlices(R, camera, current);
    });
  } catch (error) {
    warn(assetWarning, error);
  }
  try {
    // Until every view was drawn once (the ride's frames then draw none of them while the mirrors are off).
    for (let tries = 0; tries < 2 * mirrors.views.length && !current() && mirrors.initializedViews < mirrors.views.length; tries++) {
      await nextAnimationFrame();
      if (!current()) updateLiveMirrors(mirrors, R.renderer, R.scene, R.player.group, tries, false, R.quality);
    }
  } catch (error) {
    warn(assetWarning, error);
  }
  R.onPreparation?.("");
}

/** One hidden vehicle of each traffic type in the scene, for the preparation. */
function preparedTraffic(R: RacerScene): Group {
  const group = new Group();
  group.name = "traffic-racer-prepared-traffic";
  group.visible = false;
  for (const type of trafficTypeKeys) {
    const visual = createTrafficVehicleVisual(R.assets, { id: `prepared-${type}`, type });
    visual.group.position.set(0, vehicleLift, -12);
    group.add(visual.group);
  }
  R.scene.add(group);
  R.preparedTraffic = group;
  return group;
}

/** What the pre-draw needs of a renderer beyond drawing (three.js's WebGLRenderer has it). */
export interface PreDrawingRenderer {
  setScissorTest(on: boolean): void;
  setScissor(x: number, y: number, width: number, height: number): void;
  properties: { get(object: object): unknown };
}

/**
 * Draws each kind of drawable of the scene once, alone and a task apart,
 * into one pixel of the current target (and its shadow into the shadow map),
 * hidden objects and levels of detail included. A CPU rasteriser builds the
 * machine code of a program's pipeline at its first draw, a second or more
 * apiece on a busy machine: drawn all in one frame, they held the page for
 * seconds. Everything drawn is drawn over by the next whole frame; the
 * visibility, culling and levels of detail are restored after each slice.
 * Reports "正在预绘场景 n/m"; does nothing on a renderer without scissoring.
 */
export async function preDrawInSlices(R: RacerScene, camera: Camera, cancelled: () => boolean): Promise<void> {
  const renderer = R.renderer as RacerRenderer & Partial<PreDrawingRenderer>;
  if (typeof renderer.setScissorTest !== "function" || typeof renderer.setScissor !== "function" || !renderer.properties) return;
  await warmUpDraws(renderer as unknown as WebGLRenderer, R.scene, camera, {
    target: renderer.getRenderTarget(),
    clip: "scissor",
    corner: 1,
    freezeLods: true,
    nextSlice,
    cancelled,
    onProgress: (done, total) => R.onPreparation?.(warmUpText(done, total)),
  });
}

async function applySky(R: RacerScene, sky: Texture, deps: RacerSceneDeps): Promise<void> {
  R.scene.background = sky;
  R.scene.backgroundIntensity = 1.06;
  R.scene.backgroundBlurriness = 0.02;
  R.scene.backgroundRotation.set(0, 0.42 * Math.PI, 0);
  R.scene.environmentRotation.set(0, 0.42 * Math.PI, 0);
  R.textures.push(sky);
  let env: Texture | undefined;
  try {
    env = await deps.prefilter?.(R.renderer, sky, () => R.disposed);
  } catch (error) {
    warn(assetWarning, error);
  }
  if (env && R.disposed) {
    env.dispose();
    return;
  }
  if (env) {
    R.scene.environment = env;
    // The blurred background is drawn from the same prefiltered map: given
    // the sky itself, the renderer would prefilter it again in the first frame.
    R.scene.background = env;
    R.textures.push(env);
    // Nothing draws the sky itself any more: its 2k half-float picture and upload go.
    const at = R.textures.indexOf(sky);
    if (at >= 0) R.textures.splice(at, 1);
    sky.dispose();
  }
}

function fitRendererToCanvas(R: RacerScene): void {
  const w = Math.max(1, Math.floor(R.canvas.clientWidth || 0));
  const h = Math.max(1, Math.floor(R.canvas.clientHeight || 0));
  if (w === R.width && h === R.height) return;
  R.width = w;
  R.height = h;
  R.camera.aspect = w / h;
  R.camera.updateProjectionMatrix();
  R.renderer.setSize(w, h, false);
}

export const trafficVisibleBehind = -115;
export const trafficVisibleAhead = 1380;

function updateTrafficVisuals(R: RacerScene, F: RacerFrameInput, dt: number): void {
  if (F.showTraffic === false) {
    for (const v of R.trafficVisuals.values()) v.group.visible = false;
    return;
  }
  syncTrafficVisuals(R, F.traffic);
  const blinkOn = Math.floor(F.elapsedSeconds / 0.36) % 2 === 0;
  for (const vehicle of F.traffic) {
    const visual = R.trafficVisuals.get(vehicle.id);
    if (!visual) continue;
    const d = vehicle.distanceAhead;
    visual.group.visible = d > trafficVisibleBehind && d < trafficVisibleAhead;
    const detailed = d > trafficVisibleBehind && d < 280;
    visual.detailGroup.visible = detailed;
    visual.lowDetailGroup.visible = !detailed;
    const cast = detailed && d < 150;
    const state = visual.group.userData.shadowState as string | undefined;
    const next = `${cast}|${detailed}`;
    if (state !== next) {
      for (const m of visual.shadowMeshes) {
        m.castShadow = cast;
        m.receiveShadow = detailed;
      }
      visual.group.userData.shadowState = next;
    }
    const f = roadFrameAt(F.playerDistance, d, F.playerLaneX);
    visual.group.position.set(f.x + vehicle.laneX * Math.cos(f.heading), f.y + vehicleLift, f.z + vehicle.laneX * Math.sin(f.heading));
    for (const s of visual.turnSignals) {
      const lit = blinkOn && vehicle.turnSignal === s.side;
      s.material.emissiveIntensity = lit ? 3.2 : 0;
      s.material.color.setHex(lit ? 0xffa328 : 0x6f3809);
    }
    for (const w of visual.wheels) {
      const r = (w.userData.wheelRadius as number | undefined) ?? 0.42;
      w.rotation.x -= (vehicle.speedMps * dt) / Math.max(0.1, r);
    }
  }
}

function updateControlGate(R: RacerScene, F: RacerFrameInput): void {
  const g = F.controlGate;
  if (!g || !Number.isFinite(g.laneX) || !Number.isFinite(g.distanceAhead) || g.distanceAhead < 0) {
    if (R.controlGate) R.controlGate.visible = false;
    return;
  }
  if (!R.controlGate) {
    const gate = new Group();
    gate.name = "traffic-racer-control-guide-gate";
    const material = new MeshBasicMaterial({ color: 0xf8cb68, transparent: true, opacity: 0.45, depthWrite: false });
    for (const s of [-1, 1]) {
      const post = new Mesh(new BoxGeometry(0.055, 1.12, 0.055), material);
      post.position.set(s * 0.86, 0.58, 0);
      const foot = new Mesh(new BoxGeometry(0.055, 0.015, 0.65), material);
      foot.position.set(s * 0.86, 0.025, 0);
      gate.add(post, foot);
    }
    R.scene.add(gate);
    R.controlGate = gate;
  }
  const gate = R.controlGate;
  const f = roadFrameAt(F.playerDistance, g.distanceAhead, F.playerLaneX);
  gate.position.set(f.x + g.laneX * Math.cos(f.heading), f.y, f.z + g.laneX * Math.sin(f.heading));
  gate.visible = !F.crashed;
  const p = Number.isFinite(g.progress) ? Math.min(1, Math.max(0, g.progress)) : 0;
  const material = (gate.children[0] as Mesh).material as MeshBasicMaterial;
  material.color.setHex(p >= 1 ? 0xb3e78d : 0xf8cb68);
  material.opacity = 0.45 + 0.2 * p;
}

const modeGoals: Record<Exclude<CameraMode, "cockpit">, { pos: [number, number, number]; look: [number, number, number]; fov: number }> = {
  chase: { pos: [0, 2.82, 9.5], look: [0, 1.15, -7.2], fov: 56 },
  wide: { pos: [0, 5.2, 14.5], look: [0, 1.3, -13.2], fov: 53 },
};
const goalPos = new Vector3();
const goalLook = new Vector3();
const yAxis = new Vector3(0, 1, 0);

/**
 * One displayed frame: each section of the scene follows the frame record
 * (which it only reads), then the picture is drawn.
 */
export function updateRacerFrame(R: RacerScene, F: RacerFrameInput, dt: number): void {
  if (R.disposed) return;
  fitRendererToCanvas(R);
  updateRoadWorld(R, F.playerDistance, F.playerLaneX);
  updateTrafficVisuals(R, F, dt);
  updateControlGate(R, F);
  updatePlayerSection(R, F, dt);
  updateCameraSection(R, F, dt);
  R.sun.target.position.set(0, 0, -22);
  R.sun.target.updateMatrixWorld();
  const P = R.player;
  if (P.mirrors) updateLiveMirrors(P.mirrors, R.renderer, R.scene, P.group, F.elapsedSeconds, F.cameraMode === "cockpit" && F.showMirrors !== false, R.quality);
  R.renderer.render(R.scene, R.camera);
}

/** The rider's motorcycle: lean, yaw and steering eased toward the frame's, the crash tumble, the rider's pose and the wheels. */
function updatePlayerSection(R: RacerScene, F: RacerFrameInput, dt: number): void {
  const c = F.cameraMode === "cockpit";
  const m = F.visualMotion === "standard";
  const v = Number.isFinite(F.lateralVelocityMps) ? F.lateralVelocityMps : 0;
  const goal = visualLean(F.crashed ? 0 : v, F.speedMps, R.playerType);
  const k = 1 - Math.exp(-8 * Math.max(0, dt));
  R.visualLean += (goal.lean - R.visualLean) * k;
  R.visualYaw += (goal.yaw - R.visualYaw) * k;
  R.visualSteering += (goal.steering - R.visualSteering) * k;
  const P = R.player;
  const group = P.group;
  group.visible = true;
  if (P.sourceBody) P.sourceBody.visible = true;
  for (const o of P.cockpitOccluders) o.visible = !c;
  group.rotation.order = "YXZ";
  if (F.crashed && m) {
    const s = F.steering < 0 ? -1 : 1;
    const a = Math.sin(Math.min(0.78, F.crashProgress) * Math.PI) * s;
    group.position.set(0, vehicleLift + P.wheelGroundOffset + Math.abs(a) * (c ? 0.008 : 0.26), 3.8);
    group.rotation.set(a * (c ? 0.012 : 0.1), -F.steering * (c ? 0.015 : 0.12), -a * (c ? 0.035 : 0.94), "YXZ");
  } else {
    group.position.set(0, vehicleLift + P.wheelGroundOffset, 3.8);
    group.rotation.set(0, R.visualYaw, R.visualLean, "YXZ");
  }
  const steer = P.frontWheelSteering;
  if (steer) steer.quaternion.setFromAxisAngle((steer.userData.steeringAxis as Vector3 | undefined) ?? yAxis, R.visualSteering);
  if (P.rider) {
    const copy = c ? P.rider.cockpitRoot : P.rider.root;
    if (!Number.isFinite(R.poseLastTurn) || Math.abs(R.poseLastTurn - R.visualSteering) > 0.0005 || c !== R.poseLastCockpit) {
      poseRider(copy, P.rider.fit, R.visualSteering, P.gripTargets);
      R.poseLastTurn = R.visualSteering;
      R.poseLastCockpit = c;
    }
    P.rider.root.visible = !c;
    P.rider.cockpitRoot.visible = c;
  }
  for (const w of P.wheels) w.rotation.x = -F.playerDistance / Math.max(0.1, (w.userData.wheelRadius as number | undefined) ?? 0.36);
}

/** The camera of the frame's mode, eased toward its goal (with the speed's push in standard motion). */
function updateCameraSection(R: RacerScene, F: RacerFrameInput, dt: number): void {
  const c = F.cameraMode === "cockpit";
  const m = F.visualMotion === "standard";
  const v = Number.isFinite(F.lateralVelocityMps) ? F.lateralVelocityMps : 0;
  const q = Math.min(1, Math.max(0, (F.speedMps - 18) / 62));
  let posRate = 5;
  let lookRate = 5.4;
  let fov: number;
  if (c) {
    const row = cockpitCameraFit[R.playerType];
    goalPos.set(0, row.eyeY, 3.8 + row.eyeZ);
    goalLook.set(m ? v * 0.09 : 0, row.lookY, 3.8 + row.lookZ);
    fov = row.fov;
    posRate = 9.5;
    lookRate = 8.2;
  } else {
    const g = modeGoals[F.cameraMode === "wide" ? "wide" : "chase"];
    goalPos.set(...g.pos);
    goalLook.set(...g.look);
    fov = g.fov;
  }
  if (m) {
    goalPos.x -= R.visualYaw * 0.18;
    goalPos.z += q * (c ? 0.035 : 0.18);
    goalLook.z -= q * (c ? 1.2 : 0.65);
  }
  approachVector(R.cameraPosition, goalPos, posRate, dt);
  approachVector(R.cameraTarget, goalLook, lookRate, dt);
  const cam = R.camera;
  cam.position.copy(R.cameraPosition);
  cam.fov += (fov + (m ? 2.4 * q : 0) - cam.fov) * (1 - Math.exp(-2.5 * Math.max(0, dt)));
  cam.updateProjectionMatrix();
  cam.lookAt(R.cameraTarget);
  if (c && m) cam.rotateZ(-R.visualLean * 0.14);
}

/** Frees everything the scene built: every distinct geometry and material in it, its textures and the renderer. */
export function disposeRacerScene(R: RacerScene): void {
  if (R.disposed) return;
  R.disposed = true;
  disposeLiveMirrors(R.player.mirrors);
  const all = collectSceneResources(R.scene, "all");
  const owned = collectSceneResources(R.scene, "ownedOnly", R.textures);
  for (const g of all.geometries) g.dispose();
  for (const d of all.disposables) d.dispose();
  for (const m of all.materials) m.dispose();
  for (const m of Object.values(R.materials.materials)) m.dispose();
  for (const t of owned.textures) t.dispose();
  R.trafficVisuals.clear();
  if (R.preparedTraffic && !R.preparedTraffic.parent) disposeVisual(R.preparedTraffic);
  R.renderer.dispose();
}
