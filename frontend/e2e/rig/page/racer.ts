// The racer scene on its own in the rig page: built on a page canvas, the
// traffic model stepped for a few frames around a rider cruising in the
// centre, and the scene graph checked for what the ride must show.
import { createRacerScene, disposeRacerScene, updateRacerFrame, type RacerScene } from "../../../src/games/trafficRacer/scene";
import { createInitialTraffic, stepTraffic } from "../../../src/games/trafficRacer/traffic";
import {
  AmbientLight,
  AgXToneMapping,
  Color,
  DataTexture,
  DirectionalLight,
  Fog,
  HemisphereLight,
  EquirectangularReflectionMapping,
  FloatType,
  Mesh,
  MeshStandardMaterial,
  OrthographicCamera,
  PlaneGeometry,
  PMREMGenerator,
  RGBAFormat,
  Scene,
  SphereGeometry,
  WebGLRenderer,
  WebGLRenderTarget,
  type Object3D,
  type Texture,
} from "three";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";
import { steppedPrefilter, steppedRoomEnvironment } from "../../../src/games/three/steppedPrefilter";
import { createLiveGlassMaterial, screenOutputView } from "../../../src/games/trafficRacer/liveMirrors";

let current: RacerScene | null = null;

export interface RacerSceneReport {
  assetsError: string;
  inWindow: number;
  /** Ids of traffic vehicles in the visibility window without a visible, drawn visual. */
  notShown: string[];
  shells: number;
  models: number;
  riderShown: boolean;
  mirrorsRendered: number;
}

const shownInScene = (o: Object3D, root: Object3D) => {
  for (let p: Object3D | null = o; p; p = p.parent) {
    if (!p.visible) return false;
    if (p === root) return true;
  }
  return false;
};

export async function runRacerScene(options: { frames?: number; cameraMode?: "chase" | "cockpit" } = {}): Promise<RacerSceneReport> {
  disposeRacerRig();
  const root = document.getElementById("root")!;
  root.replaceChildren();
  const canvas = document.createElement("canvas");
  canvas.style.cssText = "position:fixed;inset:0;width:100%;height:100%;display:block";
  root.appendChild(canvas);
  const scene = createRacerScene(canvas, "roadRacer", "high");
  current = scene;
  let assetsError = "";
  await scene.assetsReady.catch((e: unknown) => void (assetsError = e instanceof Error ? e.message : String(e)));
  const traffic = createInitialTraffic(12, "standard");
  let distance = 0;
  let elapsed = 0;
  const frames = options.frames ?? 6;
  for (let i = 0; i < frames; i++) {
    elapsed += 100;
    stepTraffic(traffic, 0.1, 32, elapsed, 1, 0);
    distance += 3.2;
    updateRacerFrame(
      scene,
      {
        elapsedSeconds: elapsed / 1000, playerDistance: distance, playerLaneX: 0, steering: 0, lateralVelocityMps: 0, speedMps: 32, traffic,
        cameraMode: options.cameraMode ?? "chase", visualMotion: "standard", showMirrors: true, showTraffic: true, crashed: false, crashProgress: 0, controlGate: null,
      },
      0.04,
    );
  }
  const notShown: string[] = [];
  let inWindow = 0;
  let shells = 0;
  let models = 0;
  for (const v of traffic) {
    if (!(v.distanceAhead > -115 && v.distanceAhead < 1380)) continue;
    inWindow++;
    const visual = scene.trafficVisuals.get(v.id);
    let drawn = 0;
    visual?.group.traverse((o) => {
      if ((o as { isMesh?: boolean }).isMesh && shownInScene(o, scene.scene)) drawn++;
    });
    if (!visual || drawn === 0) notShown.push(v.id);
    if (visual?.fromShell || (visual && v.type === "truck")) shells++;
    else if (visual) models++;
  }
  return {
    assetsError,
    inWindow,
    notShown,
    shells,
    models,
    riderShown: !!scene.player.rider && shownInScene(scene.player.rider.root, scene.scene),
    mirrorsRendered: scene.player.mirrors?.renderedFrames ?? 0,
  };
}

export function disposeRacerRig(): void {
  if (current) disposeRacerScene(current);
  current = null;
}

/**
 * The room light and a small sky prefiltered by three's generator in one
 * call and by the stepped prefilter in bands of a few rows, each then lighting
 * spheres of four roughnesses into a small picture: how far the pictures
 * differ (0 to 255 a channel) and how bright the picture is.
 */
export async function compareSteppedPrefilter(): Promise<{ source: string; maxDiff: number; meanDiff: number; mean: number; steps: number }[]> {
  const canvas = document.createElement("canvas");
  const renderer = new WebGLRenderer({ canvas });
  renderer.setSize(96, 48, false);
  const sky = new DataTexture(new Float32Array(256 * 128 * 4), 256, 128, RGBAFormat, FloatType);
  const data = sky.image.data as Float32Array;
  for (let y = 0; y < 128; y++)
    for (let x = 0; x < 256; x++) {
      const i = (y * 256 + x) * 4;
      const sun = Math.exp(-((x - 60) ** 2 + (y - 40) ** 2) / 30) * 40;
      data[i] = 0.3 + y / 256 + sun;
      data[i + 1] = 0.5 + ((x >> 4) & 1) * 0.4 + sun;
      data[i + 2] = 0.9 - y / 200 + sun * 0.8;
      data[i + 3] = 1;
    }
  sky.mapping = EquirectangularReflectionMapping;
  sky.needsUpdate = true;
  const scene = new Scene();
  scene.add(new AmbientLight(0xffffff, 0));
  const camera = new OrthographicCamera(-4, 4, 2, -2, 0.1, 10);
  camera.position.z = 5;
  [0, 0.3, 0.6, 1].forEach((roughness, i) => {
    const ball = new Mesh(new SphereGeometry(0.9, 32, 16), new MeshStandardMaterial({ color: 0xffffff, metalness: 1, roughness }));
    ball.position.x = -3 + i * 2;
    scene.add(ball);
  });
  const picture = new WebGLRenderTarget(96, 48);
  const draw = (env: Texture) => {
    scene.environment = env;
    renderer.setRenderTarget(picture);
    renderer.render(scene, camera);
    renderer.setRenderTarget(null);
    const out = new Uint8Array(96 * 48 * 4);
    renderer.readRenderTargetPixels(picture, 0, 0, 96, 48, out);
    return out;
  };
  const results = [];
  for (const source of ["room", "sky"] as const) {
    const generator = new PMREMGenerator(renderer);
    const room = new RoomEnvironment();
    const whole = source === "room" ? generator.fromScene(room, 0.04, 0.1, 100, { size: 64 }) : generator.fromEquirectangular(sky);
    generator.dispose();
    const a = draw(whole.texture);
    whole.dispose();
    let steps = 0;
    const options = { stepPixels: 400, yieldStep: () => (steps++, Promise.resolve()) };
    const stepped = source === "room" ? await steppedRoomEnvironment(renderer, 64, options) : await steppedPrefilter(renderer, { kind: "equirect", texture: sky }, options);
    room.dispose();
    const b = draw(stepped!.texture);
    stepped!.dispose();
    let maxDiff = 0;
    let sum = 0;
    let level = 0;
    for (let i = 0; i < a.length; i++) {
      if (i % 4 === 3) continue;
      const d = Math.abs(a[i]! - b[i]!);
      maxDiff = Math.max(maxDiff, d);
      sum += d;
      level += a[i]!;
    }
    const channels = (a.length / 4) * 3;
    results.push({ source, maxDiff, meanDiff: sum / channels, mean: level / channels, steps });
  }
  picture.dispose();
  sky.dispose();
  renderer.dispose();
  return results;
}

/**
 * A small lit, fogged scene drawn on the screen, then into a mirror view as
 * the light mode draws one (`marked`: the screen's programs; otherwise the
 * full mode's linear view, tone mapping off) and shown through the glass over
 * the whole picture: how many programs the view's pass linked, and how far
 * the glass differs (0 to 255 a channel) from the screen's picture mirrored
 * and darkened as the glass darkens it.
 */
export function compareLightMirror(marked: boolean): { programsLinked: number; maxDiff: number; meanDiff: number; mean: number } {
  const w = 96;
  const h = 48;
  const canvas = document.createElement("canvas");
  const renderer = new WebGLRenderer({ canvas, preserveDrawingBuffer: true });
  renderer.setSize(w, h, false);
  renderer.toneMapping = AgXToneMapping;
  renderer.toneMappingExposure = 0.98;
  const scene = new Scene();
  scene.background = new Color(0xc8e0ea);
  scene.fog = new Fog(0xd2e5eb, 4, 30);
  scene.add(new HemisphereLight(0xffffff, 0x87977e, 1.3));
  const sun = new DirectionalLight(0xfff7e8, 3.6);
  sun.position.set(2, 4, 3);
  scene.add(sun);
  const camera = new OrthographicCamera(-4, 4, 2, -2, 0.1, 40);
  camera.position.z = 5;
  [0x8a2f24, 0x2f6a8a, 0xe8e4d0].forEach((colour, i) => {
    const ball = new Mesh(new SphereGeometry(0.9, 32, 16), new MeshStandardMaterial({ color: colour, metalness: 0.2 * i, roughness: 0.35 + 0.25 * i }));
    ball.position.set(-2.6 + i * 2.6, 0, -i * 6);
    scene.add(ball);
  });
  const gl = renderer.getContext();
  const read = () => {
    const out = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, out);
    return out;
  };
  renderer.render(scene, camera);
  const screen = read();
  const view = new WebGLRenderTarget(w, h);
  if (marked) screenOutputView(view);
  const before = renderer.info.programs?.length ?? 0;
  const tone = renderer.toneMapping;
  if (!marked) renderer.toneMapping = 0 as typeof tone;
  renderer.setRenderTarget(view);
  renderer.clear();
  renderer.render(scene, camera);
  renderer.setRenderTarget(null);
  renderer.toneMapping = tone;
  const programsLinked = (renderer.info.programs?.length ?? 0) - before;
  const glassScene = new Scene();
  const glass = createLiveGlassMaterial(view, false, marked);
  glassScene.add(new Mesh(new PlaneGeometry(2, 2), glass));
  const flat = new OrthographicCamera(-1, 1, 1, -1, 0, 2);
  flat.position.z = 1;
  renderer.render(glassScene, flat);
  const shown = read();
  const decode = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const encode = (c: number) => (c <= 0.0031308 ? c * 12.92 : 1.055 * c ** (1 / 2.4) - 0.055);
  let maxDiff = 0;
  let sum = 0;
  let level = 0;
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const qx = ((x + 0.5) / w - 0.5) * 2;
      const qy = ((y + 0.5) / h - 0.5) * 2;
      const b = 0.97 - 0.025 * (qx * qx + qy * qy);
      for (let c = 0; c < 3; c++) {
        const expected = 255 * encode(decode(screen[(y * w + (w - 1 - x)) * 4 + c]! / 255) * b);
        const d = Math.abs(shown[(y * w + x) * 4 + c]! - expected);
        maxDiff = Math.max(maxDiff, d);
        sum += d;
        level += shown[(y * w + x) * 4 + c]!;
      }
    }
  view.dispose();
  glass.dispose();
  renderer.dispose();
  renderer.forceContextLoss();
  return { programsLinked, maxDiff, meanDiff: sum / (w * h * 3), mean: level / (w * h * 3) };
}
