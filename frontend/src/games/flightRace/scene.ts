// The flight screen's 3D scene: renderer set-up per terrain (sky, fog,
// environment, lights), the valley world, the player's and the AI racers'
// aircraft and the cockpit, the readiness check, presets and resize, the
// per-frame placement of models, camera and target arrow from the frame's
// view (`FlightView`, which the sections only read), and the teardown.
import {
  ACESFilmicToneMapping,
  AmbientLight,
  Color,
  DirectionalLight,
  EquirectangularReflectionMapping,
  Fog,
  Group,
  HemisphereLight,
  PCFShadowMap,
  PerspectiveCamera,
  PMREMGenerator,
  Scene,
  SRGBColorSpace,
  HalfFloatType,
  LinearFilter,
  LinearSRGBColorSpace,
  Mesh,
  OrthographicCamera,
  PlaneGeometry,
  ShaderMaterial,
  Vector3,
  WebGLRenderTarget,
  WebGLRenderer,
  type DataTexture,
  type MeshPhysicalMaterial,
  type Object3D,
} from "three";
import { Sky } from "three/examples/jsm/objects/Sky.js";
import { loadHdrSky } from "../three/assets";
import { prepareInSlices } from "../three/compile";
import { renderQuality } from "../three/rasterizer";
import { sharedSkies } from "../three/sharedMedia";
import {
  animateValleyWorld,
  buildValleyWorld,
  collidersNearSegment,
  disposeObjectTree,
  flightTerrainCatalogue,
  followSunShadow,
  pullCameraClear,
  routeLength,
  routePointAt,
  shadowCameraFar,
  skyBackgroundRotation,
  sunLightDistance,
  terrainHeightAt,
  valleySunDirection,
  type FlightTerrainId,
  type Point3,
  type ValleyWorld,
} from "../world/index";
import { aircraftCatalogue, type AircraftId } from "./aircraft";
import { aiRacerPose, aiRacerRoster } from "./aiRacers";
import { animateAircraft, buildAircraft, type AircraftVisual } from "./aircraftVisual";
import { animateCockpit, approachFov, buildCockpit, cockpitViewActive, updateCockpitView, type CameraMode, type PilotEyeView } from "./cockpit";
import { createFlightState, type FlightMode, type FlightSessionState, type FlightState } from "./flightModel";
import { targetArrowPlacement } from "./hudMath";
import { graphicsPixelRatio, mirrorTargetSize, type GraphicsPresetId } from "./setup";
import { warmUpInSlices } from "./warmUpSlices";

interface TerrainLook {
  exposure: number;
  blurriness: number;
  fogNear: number;
  fogFar: number;
  sky: { turbidity: number; rayleigh: number; mie: number } | null;
  hdr: string | null;
  envBefore: number;
  envAfter: number;
  hdrBackground: number;
  hemisphere: [number, number, number];
  ambient: number;
  sun: [number, number];
  shadow: { half: number; radius: number; strength: number };
  fill: [number, number];
}

export const flightSceneLooks: Readonly<Record<FlightTerrainId, TerrainLook>> = {
  alpine: {
    exposure: 1.04,
    blurriness: 0.025,
    fogNear: 820,
    fogFar: 6600,
    sky: { turbidity: 4.8, rayleigh: 1.82, mie: 0.0035 },
    hdr: sharedSkies.partlyCloudy.path,
    envBefore: 0.36,
    envAfter: 0.46,
    hdrBackground: 0.72,
    hemisphere: [0xd9edff, 0x43503e, 0.7],
    ambient: 0.13,
    sun: [0xfff1d6, 1.82],
    shadow: { half: 170, radius: 1.8, strength: 0.72 },
    fill: [0xa9e5ed, 0.24],
  },
  desert: {
    exposure: 0.88,
    blurriness: 0.025,
    fogNear: 650,
    fogFar: 6000,
    sky: { turbidity: 7.2, rayleigh: 1.82, mie: 0.008 },
    hdr: null,
    envBefore: 0.36,
    envAfter: 0.36,
    hdrBackground: 1,
    hemisphere: [0xd9edff, 0x6d4931, 0.68],
    ambient: 0.13,
    sun: [0xffdfb2, 1.72],
    shadow: { half: 170, radius: 1.8, strength: 0.72 },
    fill: [0xffbd86, 0.24],
  },
  coastal: {
    exposure: 0.96,
    blurriness: 0.025,
    fogNear: 820,
    fogFar: 9000,
    sky: { turbidity: 4.8, rayleigh: 2.15, mie: 0.0035 },
    hdr: sharedSkies.partlyCloudy.path,
    envBefore: 0.36,
    envAfter: 0.46,
    hdrBackground: 0.72,
    hemisphere: [0xd9edff, 0x43503e, 0.52],
    ambient: 0.13,
    sun: [0xfff1d6, 1.78],
    shadow: { half: 170, radius: 1.8, strength: 0.72 },
    fill: [0xa9e5ed, 0.28],
  },
  factory: {
    exposure: 1.06,
    blurriness: 0.16,
    fogNear: 1100,
    fogFar: 7200,
    sky: null,
    hdr: sharedSkies.overcastSky.path,
    envBefore: 0.58,
    envAfter: 0.58,
    hdrBackground: 0.92,
    hemisphere: [0xbcc9cb, 0x343838, 0.78],
    ambient: 0.18,
    sun: [0xe9f0f1, 1.55],
    shadow: { half: 250, radius: 2.4, strength: 0.32 },
    fill: [0xc8d4d6, 0.3],
  },
};

export interface FlightSceneOptions {
  canvas: HTMLCanvasElement;
  /** The renderer kept from the previous build of this canvas, if any. */
  renderer: WebGLRenderer | null;
  mode: FlightMode;
  terrain: FlightTerrainId;
  aircraft: AircraftId;
  /** A race that has been started: build the seven AI racers too. */
  started: boolean;
  preset: GraphicsPresetId;
  /** True while `aircraft` is still the selected one (a late readiness must not mark another aircraft loaded). */
  stillSelected(aircraft: AircraftId): boolean;
  /** Waits one animation frame between the AI models. */
  nextFrame?: () => Promise<void>;
}

export interface FlightSceneReports {
  ready(ok: boolean): void;
  error(text: string): void;
  aircraftLoaded(): void;
  /** The screen has drawn its first frame since it became ready or was resized. */
  rendering(): void;
  /** Shader programs prepared so far, of `total` drawables (before the scene is ready). */
  compiling?(done: number, total: number): void;
  /** Steps of the world's build done so far, of `total` (the page draws and answers between them). */
  building?(done: number, total: number): void;
  /** Kinds of drawable drawn once ahead so far, of `total` (light mode, after the programs). */
  warming?(done: number, total: number): void;
}

/** What one frame draws. */
export interface FlightView {
  state: FlightState;
  phase: FlightSessionState;
  camera: CameraMode;
  dt: number;
  now: number;
  mapExpanded: boolean;
  arrow: HTMLElement | null;
}

/** The session's handle on a scene. */
export interface FlightScene {
  readonly renderer: WebGLRenderer | null;
  readonly world: ValleyWorld | null;
  /** Settles once the readiness check has run (or the build failed). */
  readonly settled: Promise<void>;
  /** The scene has been drawn since it became ready or was last resized. */
  readonly rendered: boolean;
  readonly failed: boolean;
  /** Applies the canvas size and a graphics preset. */
  resize(preset?: GraphicsPresetId): void;
  /**
   * Makes this build the started flight's: in a race the seven AI racers join
   * it (prepared like the rest), then the scene reports ready again. Called
   * before the build is ready, they join before its readiness. False when
   * the scene can no longer be used (failed or disposed): build it again.
   */
  startFlight(): boolean;
  /** Back to the setup: the AI racers leave the picture (kept for the next start). */
  leaveFlight(): void;
  /** Draws one frame; throws when drawing fails. */
  draw(view: FlightView): void;
  dispose(): void;
}

export type FlightSceneFactory = (options: FlightSceneOptions, reports: FlightSceneReports) => FlightScene;

/**
 * The preparation's slices: drawables whose programs are linked already share
 * a slice up to this long (a few hundred of them, most alike but for their
 * values, would otherwise take a frame each).
 */
const prepareSliceMs = 250;

/**
 * The light mode's photographed sky as its prefilter's source: the image
 * drawn down to half its width and height. The prefilter's cube faces are a
 * quarter of the source's width (512² for a 2k sky): on a CPU rasteriser the
 * prefilter was one call of over two seconds while the setup screen loads,
 * and at half the size the sky and its light are the same, a little softer.
 * The caller frees the target.
 */
function halvedSky(renderer: WebGLRenderer, texture: DataTexture): WebGLRenderTarget {
  const image = texture.image as { width: number; height: number };
  const target = new WebGLRenderTarget(Math.max(1, Math.floor(image.width / 2)), Math.max(1, Math.floor(image.height / 2)), {
    type: HalfFloatType,
    minFilter: LinearFilter,
    magFilter: LinearFilter,
    generateMipmaps: false,
    depthBuffer: false,
  });
  target.texture.colorSpace = LinearSRGBColorSpace;
  target.texture.mapping = EquirectangularReflectionMapping;
  const copy = new ShaderMaterial({
    uniforms: { sky: { value: texture } },
    vertexShader: "varying vec2 vUv;\nvoid main() { vUv = uv; gl_Position = vec4(position.xy, 0.0, 1.0); }",
    fragmentShader: "uniform sampler2D sky;\nvarying vec2 vUv;\nvoid main() { gl_FragColor = texture2D(sky, vUv); }",
    depthTest: false,
    depthWrite: false,
  });
  const quad = new Mesh(new PlaneGeometry(2, 2), copy);
  quad.frustumCulled = false;
  const previous = renderer.getRenderTarget();
  try {
    renderer.setRenderTarget(target);
    renderer.render(quad, new OrthographicCamera(-1, 1, 1, -1, 0, 1));
  } finally {
    renderer.setRenderTarget(previous);
    quad.geometry.dispose();
    copy.dispose();
  }
  return target;
}

const defaultNextFrame = () => new Promise<void>((resolve) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16)));

/**
 * The prefiltered environment of the scene as it stands (blur 0.04, near 0.1,
 * far 22 000), the procedural sky's sun disc left out: the disc's radiance
 * (hundreds of thousands) overflows the half-float targets of the filter to
 * infinity, and the blur turns that into NaN across the whole map, which
 * lights every standard material black. The sun light stands for the sun.
 */
function bakeSceneEnvironment(pmrem: Pick<PMREMGenerator, "fromScene">, scene: Scene, sky: Sky | null): WebGLRenderTarget {
  const disc = sky ? (sky.material.uniforms as Record<string, { value: unknown }>).showSunDisc : undefined;
  const shown = disc?.value;
  if (disc) disc.value = 0;
  try {
    return pmrem.fromScene(scene, 0.04, 0.1, 22000);
  } finally {
    if (disc) disc.value = shown;
  }
}

/** Refracting materials (canopies) as plain transparency: a transmission pass redraws the whole scene each frame. */
function plainGlass(root: Object3D): void {
  root.traverse((object) => {
    const material = (object as Mesh).material;
    for (const m of Array.isArray(material) ? material : material ? [material] : []) {
      const p = m as MeshPhysicalMaterial;
      if (p.isMeshPhysicalMaterial && p.transmission > 0) {
        p.opacity = Math.min(p.opacity, 0.35);
        p.transmission = 0;
        p.transparent = true;
        p.depthWrite = false;
      }
    }
  });
}

// ---------------------------------------------------------------------------
// Sections of a frame: each reads the frame's view and places its part.

/** The player's aircraft and the AI racers at their poses of the frame. */
function placeAircraft(view: FlightView, player: AircraftVisual | null, racers: readonly AircraftVisual[], terrain: FlightTerrainId): void {
  const s = view.state;
  const crashed = view.phase === "crashed";
  if (player) {
    player.group.position.set(s.x, s.y, s.z);
    player.group.rotation.set(s.pitch, -s.heading, s.bank, "YXZ");
    animateAircraft(player, view.dt, crashed, crashed ? Math.max(0, (view.now - s.crashStartedAt) / 1000) : 0);
  }
  if (racers.length === 0) return;
  s.ai.forEach((racer, i) => {
    const model = racers[i];
    if (!model) return;
    const pose = aiRacerPose(racer, terrain);
    model.group.position.set(pose.x, pose.y, pose.z);
    model.group.rotation.set(pose.pitch, -pose.heading, pose.bank, "YXZ");
    animateAircraft(model, view.dt, false, 0);
  });
}

/** The race's arrow to the next gate: where on the screen, which way, and whether it shows. */
function placeTargetArrow(view: FlightView, arrow: HTMLElement, camera: PerspectiveCamera, canvas: HTMLCanvasElement, terrain: FlightTerrainId, speed: number, projected: Vector3): void {
  const s = view.state;
  const W = canvas.clientWidth || 1;
  const H = canvas.clientHeight || 1;
  const length = routeLength(terrain);
  const target = routePointAt(Math.min(s.raceProgress + (3 * speed) / length, (s.checkpointsPassed + 1) / 24), terrain);
  projected.set(target.x, target.y, target.z);
  const toTarget = projected.clone().sub(camera.position);
  const viewDir = camera.getWorldDirection(new Vector3());
  const behind = toTarget.dot(viewDir) <= 0;
  projected.project(camera);
  const bearing = Math.atan2(target.x - s.x, -(target.z - s.z));
  const turn = Math.atan2(Math.sin(bearing - s.heading), Math.cos(bearing - s.heading));
  const placed = targetArrowPlacement({ ndcX: projected.x, ndcY: projected.y, behind, turn, playing: view.phase === "playing", mapExpanded: view.mapExpanded, width: W, height: H });
  arrow.style.left = `${placed.left.toFixed(1)}px`;
  arrow.style.top = `${placed.top.toFixed(1)}px`;
  arrow.style.setProperty("--target-angle", `${placed.angle.toFixed(4)}rad`);
  arrow.dataset.visible = String(placed.visible);
}

// ---------------------------------------------------------------------------
// Sections of the scene: each adds its part from the terrain's look.

/** The renderer's colour, tone and shadow settings, and the scene's background and fog. */
function setUpFlightRenderer(r: WebGLRenderer, scene: Scene, look: TerrainLook, terrain: FlightTerrainId): void {
  r.outputColorSpace = SRGBColorSpace;
  r.toneMapping = ACESFilmicToneMapping;
  r.toneMappingExposure = look.exposure;
  r.shadowMap.enabled = true;
  r.shadowMap.type = PCFShadowMap;
  r.shadowMap.autoUpdate = true;
  r.setPixelRatio(1);
  scene.background = new Color(flightTerrainCatalogue[terrain].sky);
  scene.backgroundBlurriness = look.blurriness;
  scene.fog = new Fog(flightTerrainCatalogue[terrain].fog, look.fogNear, look.fogFar);
}

/** The procedural sky of a terrain that has one (null for the others). */
function addFlightSky(scene: Scene, look: TerrainLook, sunDirection: Vector3): Sky | null {
  if (!look.sky) return null;
  const sky = new Sky();
  sky.name = "valley-flight-procedural-sky";
  sky.scale.setScalar(18000);
  const u = sky.material.uniforms as Record<string, { value: unknown }>;
  u.turbidity!.value = look.sky.turbidity;
  u.rayleigh!.value = look.sky.rayleigh;
  u.mieCoefficient!.value = look.sky.mie;
  u.mieDirectionalG!.value = 0.76;
  (u.sunPosition!.value as Vector3).copy(sunDirection);
  scene.add(sky);
  return sky;
}

/** The sky and ground light, the ambient light, the shadow-casting sun and the fill lights. */
function addFlightLights(scene: Scene, look: TerrainLook, sun: DirectionalLight, sunDirection: Vector3, terrain: FlightTerrainId): void {
  const [hemiSky, hemiGround, hemiIntensity] = look.hemisphere;
  scene.add(new HemisphereLight(hemiSky, hemiGround, hemiIntensity));
  scene.add(new AmbientLight(0xeaf3f2, look.ambient));
  sun.name = "valley-flight-sun";
  sun.castShadow = true;
  sun.position.copy(sunDirection).multiplyScalar(sunLightDistance);
  sun.target.position.set(0, 0, 0);
  const shadowCam = sun.shadow.camera;
  shadowCam.left = shadowCam.bottom = -look.shadow.half;
  shadowCam.right = shadowCam.top = look.shadow.half;
  shadowCam.near = 8;
  shadowCam.far = shadowCameraFar(sunDirection);
  shadowCam.updateProjectionMatrix();
  sun.shadow.bias = -0.1 / (shadowCam.far - shadowCam.near);
  sun.shadow.normalBias = 0.024;
  sun.shadow.radius = look.shadow.radius;
  sun.shadow.blurSamples = 12;
  (sun.shadow as { intensity?: number }).intensity = look.shadow.strength;
  scene.add(sun, sun.target);
  const fill = new DirectionalLight(look.fill[0], look.fill[1]);
  fill.position.set(-250, 145, -330);
  fill.target.position.set(0, 26, 0);
  scene.add(fill, fill.target);
  if (terrain === "factory") {
    const second = new DirectionalLight(0xcbd9dc, 0.38);
    second.position.set(-360, 240, -260);
    second.target.position.set(0, 40, 0);
    scene.add(second, second.target);
  }
}

/**
 * The environment of the sky alone (the scene's background and the
 * procedural sky, as the scene stands before its lights and world are in),
 * the sky left where it was in the scene.
 */
function bakeSkyEnvironment(pmrem: Pick<PMREMGenerator, "fromScene">, scene: Scene, sky: Sky | null): WebGLRenderTarget {
  const only = new Scene();
  only.background = scene.background;
  const parent = sky?.parent ?? null;
  const index = parent && sky ? parent.children.indexOf(sky) : -1;
  if (sky) only.add(sky);
  try {
    return bakeSceneEnvironment(pmrem, only, sky);
  } finally {
    if (sky && parent) {
      parent.add(sky);
      parent.children.splice(parent.children.indexOf(sky), 1);
      parent.children.splice(index, 0, sky);
    }
  }
}

const failureMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Builds the flight scene; reports go to the session as the build progresses. */
export const createFlightScene: FlightSceneFactory = (options, reports) => {
  const { canvas, terrain, aircraft, mode } = options;
  const look = flightSceneLooks[terrain];
  let renderer: WebGLRenderer | null = options.renderer;
  let disposed = false;
  let failed = false;
  let rendered = false;
  let preset = options.preset;
  const quality = renderQuality();
  const nextFrameOf = options.nextFrame ?? defaultNextFrame;
  const fail = (text: string) => {
    failed = true;
    reports.ready(false);
    reports.error(text);
  };

  if (!renderer) {
    try {
      renderer = new WebGLRenderer({ canvas, antialias: quality.antialias, alpha: false, powerPreference: "high-performance" });
    } catch {
      renderer = null;
    }
  }
  if (!renderer) {
    fail("当前设备无法建立 3D 渲染环境");
    return {
      renderer: null,
      world: null,
      settled: Promise.resolve(),
      rendered: false,
      failed: true,
      resize() {},
      draw() {},
      startFlight: () => false,
      leaveFlight() {},
      dispose() {},
    };
  }
  const r = renderer;

  const scene = new Scene();
  const camera = new PerspectiveCamera(58, 1, 0.1, 14000);
  const sunDirection = valleySunDirection(terrain);
  const sun = new DirectionalLight(look.sun[0], look.sun[1]);
  let world: ValleyWorld | null = null;
  let player: AircraftVisual | null = null;
  let cockpit: PilotEyeView | null = null;
  const aiModels: AircraftVisual[] = [];
  const racers = new Group();
  racers.name = "valley-flight-ai-racers";
  // Whether this build is a started flight's (its racers join before readiness).
  let started = options.started;
  // The readiness chain's stage: building, ready (reported), or adding the racers of a later start.
  let stage: "building" | "ready" | "starting" = "building";
  let environment: WebGLRenderTarget | null = null;
  let hdrTexture: DataTexture | null = null;
  let sky: Sky | null = null;
  let pixelProbe = new Uint8Array(4);
  let settled: Promise<void> = Promise.resolve();
  let compiled = false;

  const resize = (next?: GraphicsPresetId) => {
    if (next) preset = next;
    const width = Math.max(1, canvas.clientWidth || canvas.width || 1);
    const height = Math.max(1, canvas.clientHeight || canvas.height || 1);
    const dpr = typeof window !== "undefined" && window.devicePixelRatio ? window.devicePixelRatio : 1;
    const chosen = graphicsPixelRatio(preset, width, height, dpr, r.capabilities.maxTextureSize);
    const pixelRatio = Math.min(chosen.pixelRatio, quality.maxPixelRatio);
    const shadowSize = Math.min(chosen.shadowSize, quality.maxShadowMapSize);
    if (sun.shadow.mapSize.x !== shadowSize) {
      sun.shadow.map?.dispose();
      sun.shadow.map = null;
      sun.shadow.mapSize.set(shadowSize, shadowSize);
    }
    const mirror = mirrorTargetSize(shadowSize);
    for (const target of world?.renderTargets ?? []) if (target.width !== mirror) target.setSize(mirror, mirror);
    r.setPixelRatio(pixelRatio);
    r.setSize(width, height, false);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    rendered = false;
  };

  try {
    setUpFlightRenderer(r, scene, look, terrain);

    sky = addFlightSky(scene, look, sunDirection);

    // Each prefilter has a generator of its own, freed with its scratch
    // target (as large as the map) as soon as the map is made.
    const prefilter = (make: (generator: PMREMGenerator) => WebGLRenderTarget): WebGLRenderTarget => {
      const generator = new PMREMGenerator(r);
      try {
        return make(generator);
      } finally {
        generator.dispose();
      }
    };
    // The light mode's prefilter of the photographed sky, a frame apart: its
    // first program linked, the image drawn down to half its size (its
    // cube faces a quarter as large), then the map made. Each is up to a
    // second of the page's thread on a CPU rasteriser. Null when the scene
    // was disposed meanwhile.
    const lightSkyPrefilter = async (texture: DataTexture): Promise<WebGLRenderTarget | null> => {
      const generator = new PMREMGenerator(r);
      let halved: WebGLRenderTarget | null = null;
      try {
        generator.compileEquirectangularShader();
        await nextFrameOf();
        if (disposed) return null;
        halved = halvedSky(r, texture);
        await nextFrameOf();
        if (disposed) return null;
        return generator.fromEquirectangular(halved.texture);
      } finally {
        halved?.dispose();
        generator.dispose();
      }
    };
    // The sky's own environment is baked only where no photographed sky
    // replaces it: the scene draws nothing before the photographed sky is in,
    // and a bake is seconds of the page's thread on a CPU rasteriser.
    const bakeSky = () => {
      environment = prefilter((generator) => bakeSkyEnvironment(generator, scene, sky));
      scene.environment = environment.texture;
    };
    if (!look.hdr) bakeSky();
    scene.environmentIntensity = look.envBefore;

    const hdrReady: Promise<void> = look.hdr
      ? loadHdrSky(look.hdr).then(
          async (texture) => {
            if (disposed) {
              texture.dispose();
              return;
            }
            if (sky) sky.visible = false;
            texture.mapping = EquirectangularReflectionMapping;
            const next = quality.software ? await lightSkyPrefilter(texture) : prefilter((generator) => generator.fromEquirectangular(texture));
            if (!next) {
              texture.dispose();
              return;
            }
            environment?.dispose();
            environment = next;
            scene.environment = next.texture;
            if (look.blurriness > 0) {
              // A blurred background is drawn from the image's prefiltered
              // map: this one is that map (three.js would otherwise filter the
              // image a second time in the first frame and keep both), and the
              // image itself is no longer needed.
              scene.background = next.texture;
              texture.dispose();
            } else {
              scene.background = texture;
              hdrTexture = texture;
            }
            scene.backgroundIntensity = look.hdrBackground;
            scene.environmentIntensity = look.envAfter;
            if (terrain !== "factory") {
              const turn = skyBackgroundRotation(terrain);
              scene.backgroundRotation.set(0, turn, 0);
              scene.environmentRotation.set(0, turn, 0);
            }
          },
          () => {
            if (!disposed) bakeSky();
          },
        )
      : Promise.resolve();

    addFlightLights(scene, look, sun, sunDirection, terrain);

    // On a CPU rasteriser every anisotropic tap costs CPU time: the world's textures filter without it there.
    const worldRenderer = quality.software ? ({ capabilities: { getMaxAnisotropy: () => 1 } } as unknown as WebGLRenderer) : r;
    const nextFrame = nextFrameOf;
    // The world is built a slice per frame: the screen keeps drawing and answering meanwhile.
    world = buildValleyWorld(scene, worldRenderer, terrain, mode, {
      next: nextFrame,
      progress: (done, total) => {
        if (!disposed) reports.building?.(done, total);
      },
    });
    player = buildAircraft(aircraft);
    cockpit = buildCockpit(aircraft);
    scene.add(player.group, cockpit.group);
    resize();

    scene.add(racers);

    const currentWorld = world;
    const currentPlayer = player;
    const currentCockpit = cockpit;
    settled = Promise.all([currentWorld.ready, hdrReady, currentPlayer.ready, currentCockpit.ready]).then(
      async () => {
        if (disposed || failed) return;
        const broken = currentPlayer.group.userData.assetReady !== true ? currentPlayer : null;
        if (broken || currentCockpit.group.userData.assetReady !== true) {
          const detail = broken?.group.userData.assetLoadError as string | undefined;
          fail(`飞机模型或贴图载入失败${detail ? `：${detail}` : ""}，请返回首页后重新进入`);
          return;
        }
        if (started && !(await joinRacers())) return;
        if (!quality.transmission) plainGlass(scene);
        // The water's mirror targets came with the sliced build: sized as the preset says.
        resize();
        // Every program the world needs linked, and every texture uploaded, a
        // slice per frame before the first frame draws them.
        const linked = await prepareInSlices(r, scene, camera, {
          nextFrame,
          sliceMs: prepareSliceMs,
          onProgress: (p) => reports.compiling?.(p.done, p.total),
          cancelled: () => disposed || failed,
        });
        if (!linked) return;
        if (quality.software && !(await warmUp(scene))) return;
        compiled = true;
        rendered = false;
        if (options.stillSelected(aircraft)) reports.aircraftLoaded();
        // A start while the scene was preparing: its racers join now.
        if (started && !(await joinRacers(true))) return;
        stage = "ready";
        reports.ready(true);
      },
      (error: unknown) => {
        if (disposed) return;
        fail(`场景资源或碰撞载入失败：${failureMessage(error)}`);
      },
    );
  } catch (error) {
    failed = true;
    reports.ready(false);
    reports.error(`3D 场景初始化中断：${failureMessage(error)}`);
    try {
      r.dispose();
    } catch {
      // ignored
    }
    renderer = null;
  }

  /**
   * The seven AI racers of a race, in roster order, one per frame, each
   * awaited (once: a later start shows them again); `prepare` links their
   * programs when the rest of the scene is already prepared. False when the
   * scene was disposed or failed meanwhile.
   */
  async function joinRacers(prepare = false): Promise<boolean> {
    if (mode !== "race") return !(disposed || failed);
    if (aiModels.length === 0) {
      for (const entry of aiRacerRoster) {
        if (disposed) return false;
        const model = buildAircraft(entry.aircraft, entry.colourText);
        model.group.scale.multiplyScalar(0.78);
        model.group.name = `${entry.id}-${model.group.name}`;
        aiModels.push(model);
        racers.add(model.group);
        await model.ready;
        await nextFrameOf();
      }
      if (disposed || failed) return false;
      const broken = aiModels.find((m) => m.group.userData.assetReady !== true);
      if (broken || aiModels.length !== aiRacerRoster.length) {
        const detail = broken?.group.userData.assetLoadError as string | undefined;
        fail(`飞机模型或贴图载入失败${detail ? `：${detail}` : ""}，请返回首页后重新进入`);
        return false;
      }
      if (prepare) {
        if (!quality.transmission) plainGlass(racers);
        const linked = await prepareInSlices(r!, scene, camera, {
          root: racers,
          nextFrame: nextFrameOf,
          sliceMs: prepareSliceMs,
          onProgress: (p) => reports.compiling?.(p.done, p.total),
          cancelled: () => disposed || failed,
        });
        if (!linked) return false;
        if (quality.software && !(await warmUp(racers))) return false;
      }
    }
    racers.visible = true;
    rendered = false;
    return !(disposed || failed);
  }

  /** The flight's kinds drawn ahead, their levels of detail those of the first frame of play (the flight's start, counting down). */
  function warmUp(root: Object3D): Promise<boolean> {
    place({ state: createFlightState(terrain, 0, 0, aircraft), phase: "countdown", camera: "chase", dt: 0, now: 0, mapExpanded: false, arrow: null });
    return warmUpInSlices(r!, scene, camera, root, {
      nextFrame: nextFrameOf,
      cancelled: () => disposed || failed,
      onProgress: (done, total) => {
        if (!disposed) reports.warming?.(done, total);
      },
    });
  }

  const startFlight = (): boolean => {
    if (disposed || failed || !renderer) return false;
    started = true;
    if (stage !== "ready") return true;
    stage = "starting";
    void joinRacers(true).then((ok) => {
      if (!ok || disposed || failed) return;
      stage = "ready";
      reports.ready(true);
    });
    return true;
  };

  const leaveFlight = () => {
    started = false;
    racers.visible = false;
    rendered = false;
  };

  const forward = new Vector3();
  const eye = new Vector3();
  const look3 = new Vector3();
  const projected = new Vector3();

  /** Places the aircraft, the camera, the water and mist and the sun's shadow for the frame's view. */
  const place = (view: FlightView) => {
    const s = view.state;
    const spec = aircraftCatalogue[aircraft];
    const crashed = view.phase === "crashed";
    placeAircraft(view, player, mode === "race" ? aiModels : [], terrain);
    const fx = Math.sin(s.heading);
    const fz = -Math.cos(s.heading);
    forward.set(fx, 0, fz);
    const obstacles = world?.obstacles ?? [];
    const colliders = world?.colliders ?? [];
    const floor = (x: number, z: number) => {
      const g = terrainHeightAt(x, z, terrain);
      return terrain === "coastal" ? Math.max(g, 0) : g;
    };
    /** Puts the camera at `desired`, pulled towards `anchor` clear of the world, at least `lift` above the ground. */
    const placeEye = (anchor: Point3, desired: Point3, clearance: number, lift: number) => {
      const pulled = pullCameraClear(anchor, desired, terrain, clearance, collidersNearSegment(colliders, anchor, desired), obstacles);
      eye.set(pulled.x, Math.max(pulled.y, floor(pulled.x, pulled.z) + lift), pulled.z);
      camera.position.copy(eye);
      camera.up.set(0, 1, 0);
    };
    let cockpitActive = false;
    if (crashed) {
      const radius = spec.cameraDistance + 55;
      let bestX = s.x - fx * radius;
      let bestZ = s.z - fz * radius;
      let bestGround = terrainHeightAt(bestX, bestZ, terrain);
      for (let i = 0; i < 12; i += 1) {
        const a = s.heading + Math.PI + (i - 5.5) * (Math.PI / 9);
        const x = s.x + Math.sin(a) * radius;
        const z = s.z - Math.cos(a) * radius;
        const g = terrainHeightAt(x, z, terrain);
        if (g < bestGround) {
          bestGround = g;
          bestX = x;
          bestZ = z;
        }
      }
      const t = Math.max(0, (view.now - s.crashStartedAt) / 1000);
      const rise = 4 * Math.sin(Math.min(1, t / 0.7) * (Math.PI / 2));
      const desired = { x: bestX, y: Math.max(s.y + 15 + rise, bestGround + 17), z: bestZ };
      placeEye({ x: s.x, y: s.y + 3.2, z: s.z }, desired, 6, 8);
      camera.lookAt(s.x + 2 * fx, Math.max(s.y + 4.5 + 4 * s.pitch, s.crashSurfaceY + 7), s.z + 2 * fz);
    } else if (player && cockpit && cockpitViewActive(view.camera, view.phase)) {
      cockpitActive = updateCockpitView({ mode: view.camera, phase: view.phase, aircraft, aircraftGroup: player.group, cockpit, camera, bank: s.bank, dt: view.dt });
    } else {
      const distance = 0.72 * spec.cameraDistance + (terrain === "factory" ? 2 : 0);
      const height = Math.max(3.4, 0.36 * spec.cameraHeight);
      const desired = { x: s.x - fx * distance, y: s.y + height, z: s.z - fz * distance };
      const clearance = s.y - terrainHeightAt(s.x, s.z, terrain) < 18 ? 4.4 : 3.6;
      placeEye({ x: s.x, y: s.y + 2.4, z: s.z }, desired, clearance, 3.6);
      const lx = s.x + 40 * fx;
      const lz = s.z + 40 * fz;
      look3.set(lx, Math.max(s.y + 1.8 + 6 * s.pitch, terrainHeightAt(lx, lz, terrain) + 3), lz);
      camera.lookAt(look3);
    }
    if (!cockpitActive && player && cockpit) {
      player.group.visible = true;
      cockpit.group.visible = false;
    }
    camera.updateMatrixWorld();

    if (mode === "race" && view.arrow) placeTargetArrow(view, view.arrow, camera, canvas, terrain, spec.speed, projected);

    if (!cockpitActive) {
      const boost = Math.min(1, Math.max(0, (spec.speed - 38) / 50)) * 6.7;
      approachFov(camera, 61 + boost + 2.5 * Math.abs(s.bank), view.dt);
    } else if (cockpit) {
      animateCockpit(cockpit, camera);
    }

    if (world) animateValleyWorld(world, view.now);
    followSunShadow(sun, sunDirection, { x: s.x, y: s.y, z: s.z }, floor(s.x, s.z));
  };

  const draw = (view: FlightView) => {
    if (!renderer || disposed || !compiled) return;
    place(view);
    renderer.render(scene, camera);
    if (!rendered) {
      const gl = renderer.getContext();
      const w = gl.drawingBufferWidth;
      const h = gl.drawingBufferHeight;
      if (pixelProbe.length !== 4) pixelProbe = new Uint8Array(4);
      gl.readPixels(Math.floor(w / 2), Math.floor(h / 2), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixelProbe);
      rendered = true;
      reports.rendering();
    }
  };

  const dispose = () => {
    if (disposed) return;
    disposed = true;
    scene.userData.disposed = true;
    if (player) player.group.userData.disposed = true;
    if (cockpit) cockpit.group.userData.disposed = true;
    for (const m of aiModels) m.group.userData.disposed = true;
    disposeObjectTree(scene, world?.textures ?? []);
    for (const target of world?.renderTargets ?? []) target.dispose();
    (scene.userData.flightForestDepthMaterial as { dispose?: () => void } | undefined)?.dispose?.();
    hdrTexture?.dispose();
    environment?.dispose();
    sun.shadow.map?.dispose();
    sun.shadow.map = null;
    scene.environment = null;
    scene.background = null;
  };

  return {
    get renderer() {
      return renderer;
    },
    get world() {
      return world;
    },
    settled,
    get rendered() {
      return rendered;
    },
    get failed() {
      return failed;
    },
    resize,
    draw,
    startFlight,
    leaveFlight,
    dispose,
  };
};

/** Frees a renderer once its canvas has left the page (after the screen unmounted). */
export function releaseRendererWhenDetached(renderer: WebGLRenderer, canvas: HTMLCanvasElement): void {
  queueMicrotask(() => {
    if (canvas.isConnected) return;
    renderer.dispose();
    renderer.forceContextLoss();
  });
}
