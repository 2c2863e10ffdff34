// Live rear-view mirrors for the cockpit view: one small render target per
// mirror, rendered from the mirror backwards, shown mirrored on the glass.
// Only one mirror renders per update and updates are rate-limited; both are
// rendered once at the start so the picture is ready when the cockpit view
// is chosen. The supersport reuses its fairing's own glass as the surface.
// On a CPU rasteriser (the light mode) the views are drawn at half the
// resolution and one view only every few displayed frames: a frame there
// takes far longer than the rate limit, so the time alone would redraw a
// mirror every frame. There the views are also drawn with the screen's own
// programs (tone mapped and display-encoded into the view, which the glass
// shows as it is): a CPU rasteriser keeps every program's compiled code in
// the page's memory, and views drawn in linear light needed a second program
// for every material they show.
import {
  BufferAttribute,
  CircleGeometry,
  CylinderGeometry,
  DoubleSide,
  Group,
  LinearFilter,
  LinearSRGBColorSpace,
  SRGBColorSpace,
  Matrix4,
  Mesh,
  MeshStandardMaterial,
  PerspectiveCamera,
  PlaneGeometry,
  Quaternion,
  ShaderMaterial,
  SphereGeometry,
  Vector2,
  Vector3,
  WebGLRenderTarget,
  type BufferGeometry,
  type Camera,
  type Material,
  type Object3D,
  type Scene,
  type ToneMapping,
} from "three";
import { compileInBackground } from "../three/compile";
import { racerOwnedFlag } from "../three/dispose";
import type { MotorcycleId } from "./catalogue";
import { mirrorGlassFrames } from "./vehicleFit";
import { keepSeparateKey, meshIslands, reparentIslands, type MeshIsland } from "./vehicleRig";

export interface SourceMirrorSurface {
  side: -1 | 1;
  surface: Mesh;
  sourceUv: BufferAttribute;
  liveUv: BufferAttribute;
  center: Vector3;
}

export interface LiveMirrorView {
  camera: PerspectiveCamera;
  target: WebGLRenderTarget;
  surface: Mesh;
  side: -1 | 1;
  sourceMaterial?: Material | Material[];
  liveMaterial: ShaderMaterial;
  center?: Vector3;
  sourceUv?: BufferAttribute;
  liveUv?: BufferAttribute;
}

export interface LiveMirrorSet {
  group: Group;
  views: LiveMirrorView[];
  lastUpdateSeconds: number;
  renderedFrames: number;
  nextViewIndex: number;
  initializedViews: number;
  /** Displayed frames between two view draws once every view was drawn (1: the time limit alone). */
  frameStride: number;
  /** Displayed frames since the last view draw. */
  framesSinceView: number;
  /** The views are drawn with the screen's programs (the light mode; see `screenOutputView`). */
  screenPrograms: boolean;
}

/** How the mirrors draw: the full views, or the light mode's smaller and rarer ones. */
export interface LiveMirrorOptions {
  light?: boolean;
}

export const mirrorTargetSize = { width: 384, height: 224 } as const;
/** The light mode's view resolution, relative to the full one. */
export const lightMirrorScale = 0.5;
/** The light mode's displayed frames between two view draws (each of two mirrors every sixth frame). */
export const lightMirrorFrameStride = 3;

/** What the mirrors need of a renderer (three.js's WebGLRenderer). */
export interface MirrorRenderer {
  getRenderTarget(): WebGLRenderTarget | null;
  setRenderTarget(target: WebGLRenderTarget | null): void;
  shadowMap: { autoUpdate: boolean };
  toneMapping: ToneMapping;
  clear(): void;
  render(scene: Object3D, camera: Camera): void;
  initRenderTarget?(target: WebGLRenderTarget): void;
  compileAsync(scene: Object3D, camera: Camera, targetScene?: Scene | null): Promise<unknown>;
}

const owned = <T extends BufferGeometry>(g: T): T => {
  g.userData[racerOwnedFlag] = true;
  return g;
};

/** The glass's shading of one texture coordinate: where it samples and how bright, or null where the ellipse clips it. */
export function mirrorGlassSample(u: number, v: number, clipEllipse: boolean): { sampleU: number; sampleV: number; brightness: number } | null {
  const qx = (u - 0.5) * 2;
  const qy = (v - 0.5) * 2;
  const q2 = qx * qx + qy * qy;
  if (clipEllipse && q2 > 1) return null;
  return { sampleU: 1 - u, sampleV: v, brightness: 0.97 - 0.025 * q2 };
}

/**
 * Makes a view's target take what the screen's programs write: three.js
 * picks a program's tone mapping and output encoding from the target, and
 * takes the screen's for a target marked as an XR one (its only other use of
 * the mark is for multisampled targets, which the views are not). The
 * texels keep the 8-bit store they had; they now hold display-encoded
 * values, which the glass decodes.
 */
export function screenOutputView(target: WebGLRenderTarget): void {
  target.texture.colorSpace = SRGBColorSpace;
  target.texture.internalFormat = "RGBA8";
  (target as WebGLRenderTarget & { isXRRenderTarget: boolean }).isXRRenderTarget = true;
}

/**
 * The glass: the view mirrored and a little darker toward its edge. A view in
 * linear light is tone mapped and encoded here; a display-encoded one
 * (`displayEncoded`) is decoded, darkened and encoded again.
 */
export function createLiveGlassMaterial(rearView: WebGLRenderTarget, clipEllipse: boolean, displayEncoded = false): ShaderMaterial {
  const sample = displayEncoded ? "sRGBTransferEOTF(texture2D(rearView, vec2(1.0 - vMirrorUv.x, vMirrorUv.y))).rgb" : "texture2D(rearView, vec2(1.0 - vMirrorUv.x, vMirrorUv.y)).rgb";
  return new ShaderMaterial({
    name: "traffic-racer-live-mirror-glass",
    uniforms: { rearView: { value: rearView.texture }, clipEllipse: { value: clipEllipse ? 1 : 0 } },
    vertexShader: `varying vec2 vMirrorUv;
void main() {
  vMirrorUv = uv;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`,
    fragmentShader: `uniform sampler2D rearView;
uniform float clipEllipse;
varying vec2 vMirrorUv;
void main() {
  vec2 q = (vMirrorUv - 0.5) * 2.0;
  float q2 = dot(q, q);
  if (clipEllipse > 0.5 && q2 > 1.0) discard;
  vec3 colour = ${sample} * (0.97 - 0.025 * q2);
  gl_FragColor = vec4(colour, 1.0);
  #include <tonemapping_fragment>
  #include <colorspace_fragment>
}`,
    side: DoubleSide,
    polygonOffset: true,
    polygonOffsetFactor: -2,
    toneMapped: !displayEncoded,
  });
}

export function extractSupersportMirrorSurfaces(vehicleGroup: Object3D, vehicleId: MotorcycleId): SourceMirrorSurface[] {
  if (vehicleId !== "supersport") return [];
  vehicleGroup.updateWorldMatrix(true, true);
  const inverse = vehicleGroup.matrixWorld.clone().invert();
  const islands: MeshIsland[] = [];
  vehicleGroup.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    for (let p: Object3D | null = mesh; p && p !== vehicleGroup; p = p.parent) if (!p.visible) return;
    const name = (mesh.userData.sourceMeshName as string | undefined) ?? mesh.name;
    if (name === "Object_9") islands.push(...meshIslands(mesh, inverse));
  });
  const chosen: [(-1 | 1), MeshIsland][] = [];
  for (const side of [-1, 1] as const) {
    const ref = new Vector3(side * 0.348228, 1.0825, -0.615031);
    let best: MeshIsland | undefined;
    for (const i of islands) {
      if (i.center.distanceTo(ref) > 0.012 || i.size.x < 0.135 || i.size.x > 0.16 || i.size.y < 0.07 || i.size.y > 0.095) continue;
      if (!best || i.center.distanceTo(ref) < best.center.distanceTo(ref)) best = i;
    }
    if (!best) return [];
    chosen.push([side, best]);
  }
  const out: SourceMirrorSurface[] = [];
  for (const [side, island] of chosen) {
    const holder = new Group();
    holder.name = `traffic-racer-supersport-${side < 0 ? "left" : "right"}-source-mirror`;
    vehicleGroup.add(holder);
    holder.updateWorldMatrix(true, false);
    reparentIslands([island], new Map([[island, holder]]));
    const surface = holder.children[holder.children.length - 1] as Mesh;
    const old = surface.geometry;
    const flat = owned(old.toNonIndexed());
    const sourceUv = (flat.getAttribute("uv") as BufferAttribute | undefined)?.clone() ?? new BufferAttribute(new Float32Array(flat.getAttribute("position").count * 2), 2);
    const toFrame = new Matrix4().multiplyMatrices(inverse, surface.matrixWorld);
    const pos = flat.getAttribute("position");
    const pts: Vector3[] = [];
    for (let i = 0; i < pos.count; i++) pts.push(new Vector3().fromBufferAttribute(pos, i).applyMatrix4(toFrame));
    const normal = new Vector3();
    for (let t = 0; t + 2 < pts.length; t += 3) {
      const n = pts[t + 1].clone().sub(pts[t]).cross(pts[t + 2].clone().sub(pts[t]));
      if (n.z > 0) normal.add(n);
    }
    if (normal.lengthSq() < 1e-12) normal.set(0, 0, 1);
    normal.normalize();
    const axisU = new Vector3(1, 0, 0).sub(normal.clone().multiplyScalar(normal.x));
    if (axisU.lengthSq() < 1e-12) axisU.set(0, 1, 0);
    axisU.normalize();
    const axisV = normal.clone().cross(axisU);
    const uvs = pts.map((p) => new Vector2(p.clone().sub(island.center).dot(axisU), p.clone().sub(island.center).dot(axisV)));
    const min = new Vector2(Infinity, Infinity);
    const max = new Vector2(-Infinity, -Infinity);
    for (const uv of uvs) {
      min.min(uv);
      max.max(uv);
    }
    const live = new Float32Array(uvs.length * 2);
    uvs.forEach((uv, i) => {
      live[i * 2] = (uv.x - min.x) / Math.max(1e-9, max.x - min.x);
      live[i * 2 + 1] = (uv.y - min.y) / Math.max(1e-9, max.y - min.y);
    });
    const liveUv = new BufferAttribute(live, 2);
    flat.setAttribute("uv", liveUv);
    surface.geometry = flat;
    if (old.userData[racerOwnedFlag]) old.dispose();
    surface.userData[keepSeparateKey] = true;
    out.push({ side, surface, sourceUv, liveUv, center: island.center.clone() });
  }
  return out;
}

function faceTowards(object: Object3D, direction: Vector3): void {
  object.quaternion.copy(new Quaternion().setFromUnitVectors(new Vector3(0, 0, 1), direction.clone().normalize()));
}

export function createLiveMirrors(
  vehicleGroup: Object3D,
  vehicleId: MotorcycleId,
  eyePoint: Vector3,
  steeringGroup: Object3D | undefined,
  gripTargets: readonly Object3D[],
  sourceSurfaces: readonly SourceMirrorSurface[],
  options: LiveMirrorOptions = {},
): LiveMirrorSet {
  const scale = options.light ? lightMirrorScale : 1;
  const width = Math.round(mirrorTargetSize.width * scale);
  const height = Math.round(mirrorTargetSize.height * scale);
  const row = mirrorGlassFrames[vehicleId] ?? mirrorGlassFrames.roadRacer;
  const group = new Group();
  group.name = "traffic-racer-live-rear-view-mirrors";
  vehicleGroup.add(group);
  vehicleGroup.updateWorldMatrix(true, true);
  const views: LiveMirrorView[] = [];
  for (const side of [-1, 1] as const) {
    const target = new WebGLRenderTarget(width, height, { minFilter: LinearFilter, magFilter: LinearFilter, depthBuffer: true, stencilBuffer: false, generateMipmaps: false });
    target.texture.colorSpace = LinearSRGBColorSpace;
    if (options.light) screenOutputView(target);
    const source = sourceSurfaces.find((s) => s.side === side);
    const liveMaterial = createLiveGlassMaterial(target, !source, !!options.light);
    const name = side < 0 ? "traffic-racer-left-live-mirror" : "traffic-racer-right-live-mirror";
    const camera = new PerspectiveCamera(52, width / height, 0.18, 320);
    let surface: Mesh;
    if (source) {
      surface = source.surface;
      surface.name = name;
      surface.renderOrder = 12;
      group.attach(surface);
      views.push({ camera, target, surface, side, sourceMaterial: surface.material, liveMaterial, center: source.center, sourceUv: source.sourceUv, liveUv: source.liveUv });
      continue;
    }
    surface = new Mesh(owned(new PlaneGeometry(row.width, row.height)), liveMaterial);
    surface.name = name;
    surface.renderOrder = 12;
    surface.position.set(side * row.x, row.y, row.z);
    const grip = gripTargets.find((g) => g.userData.side === side);
    const gripPoint = grip ? vehicleGroup.worldToLocal(grip.getWorldPosition(new Vector3())) : undefined;
    if (row.accessory && gripPoint) surface.position.copy(gripPoint).add(new Vector3(-side * 0.005, vehicleId === "underbone" ? 0.13 : 0.19, -0.43));
    if (row.normal) {
      const n = new Vector3(-side * row.normal[0], row.normal[1], row.normal[2]).normalize();
      faceTowards(surface, n);
      surface.position.addScaledVector(n, 0.002);
    } else faceTowards(surface, eyePoint.clone().sub(surface.position));
    group.add(surface);
    if (row.accessory) {
      const back = new Vector3(0, 0, -1).applyQuaternion(surface.quaternion);
      const housing = new Mesh(owned(new SphereGeometry(1, 20, 12)), new MeshStandardMaterial({ color: 0x171b1d, roughness: 0.4, metalness: 0.28 }));
      housing.position.copy(surface.position).addScaledVector(back, 0.025);
      housing.quaternion.copy(surface.quaternion);
      housing.scale.set(row.width * 0.57, row.height * 0.6, 0.018);
      const rim = new Mesh(owned(new CircleGeometry(0.5, 24)), new MeshStandardMaterial({ color: 0x80949c, roughness: 0.1, metalness: 0.92 }));
      rim.position.copy(surface.position).addScaledVector(back, 0.003);
      rim.quaternion.copy(surface.quaternion);
      rim.scale.set(row.width, row.height, 1);
      const base = gripPoint
        ? gripPoint.clone().add(new Vector3(-side * 0.045, 0.01, 0.015))
        : new Vector3(side * (row.x - 0.085), row.y - 0.215, row.z - 0.065);
      const lower = surface.position.clone().add(new Vector3(0, -row.height * 0.42, -0.038).applyQuaternion(surface.quaternion));
      const along = lower.clone().sub(base);
      const stalk = new Mesh(owned(new CylinderGeometry(0.006, 0.008, Math.max(0.001, along.length()), 8)), new MeshStandardMaterial({ color: 0x393e40, roughness: 0.27, metalness: 0.72 }));
      stalk.position.copy(base).lerp(lower, 0.5);
      stalk.quaternion.setFromUnitVectors(new Vector3(0, 1, 0), along.normalize());
      for (const part of [housing, rim, stalk]) {
        part.name = `${name}-${part === housing ? "housing" : part === rim ? "rim" : "stalk"}`;
        group.add(part);
      }
    }
    views.push({ camera, target, surface, side, liveMaterial });
  }
  if (steeringGroup && vehicleId !== "supersport") steeringGroup.attach(group);
  group.updateWorldMatrix(true, true);
  return {
    group,
    views,
    lastUpdateSeconds: Number.NEGATIVE_INFINITY,
    renderedFrames: 0,
    nextViewIndex: 0,
    initializedViews: 0,
    frameStride: options.light ? lightMirrorFrameStride : 1,
    framesSinceView: 0,
    screenPrograms: !!options.light,
  };
}

function showView(view: LiveMirrorView, enabled: boolean): void {
  view.surface.visible = enabled || !!view.sourceMaterial;
  view.surface.material = enabled ? view.liveMaterial : (view.sourceMaterial ?? view.liveMaterial);
  if (view.liveUv && view.sourceUv) {
    const uv = enabled ? view.liveUv : view.sourceUv;
    if (view.surface.geometry.getAttribute("uv") !== uv) view.surface.geometry.setAttribute("uv", uv);
  }
}

function placeCamera(view: LiveMirrorView): void {
  const at = view.center ? view.center.clone().applyMatrix4((view.surface.parent?.parent ?? view.surface).matrixWorld) : view.surface.getWorldPosition(new Vector3());
  view.camera.position.copy(at);
  view.camera.lookAt(at.x + view.side * 2.5, at.y - 0.3, at.z + 34);
  view.camera.updateMatrixWorld();
}

/** Returns whether a view was rendered. */
export function updateLiveMirrors(mirrors: LiveMirrorSet, renderer: MirrorRenderer, scene: Object3D, playerGroup: Object3D, elapsedSeconds: number, enabled: boolean, quality: string): boolean {
  for (const view of mirrors.views) showView(view, enabled);
  const count = mirrors.views.length;
  if (count === 0) return false;
  if (!enabled && mirrors.initializedViews >= count) return false;
  const initialized = mirrors.initializedViews >= count;
  const interval = !initialized ? 0 : quality === "high" ? 1 / 20 : 1 / 14;
  const clockWentBack = elapsedSeconds < mirrors.lastUpdateSeconds;
  mirrors.framesSinceView++;
  if (!clockWentBack && elapsedSeconds - mirrors.lastUpdateSeconds < interval) return false;
  if (initialized && !clockWentBack && mirrors.framesSinceView < mirrors.frameStride) return false;
  mirrors.lastUpdateSeconds = elapsedSeconds;
  mirrors.framesSinceView = 0;
  playerGroup.updateWorldMatrix(true, true);
  const savedTarget = renderer.getRenderTarget();
  const savedShadow = renderer.shadowMap.autoUpdate;
  const savedTone = renderer.toneMapping;
  const savedVisible = playerGroup.visible;
  renderer.shadowMap.autoUpdate = false;
  if (!mirrors.screenPrograms) renderer.toneMapping = 0 as ToneMapping;
  playerGroup.visible = false;
  try {
    const view = mirrors.views[mirrors.nextViewIndex];
    placeCamera(view);
    renderer.setRenderTarget(view.target);
    renderer.clear();
    renderer.render(scene, view.camera);
    mirrors.renderedFrames++;
    mirrors.initializedViews = Math.min(count, mirrors.initializedViews + 1);
    mirrors.nextViewIndex = (mirrors.nextViewIndex + 1) % count;
  } finally {
    renderer.setRenderTarget(savedTarget);
    renderer.shadowMap.autoUpdate = savedShadow;
    renderer.toneMapping = savedTone;
    playerGroup.visible = savedVisible;
  }
  return true;
}

export async function warmUpLiveMirrors(mirrors: LiveMirrorSet, renderer: MirrorRenderer, scene: Scene, playerGroup: Object3D, camera: Camera): Promise<void> {
  const saved = mirrors.views.map((v) => ({ material: v.surface.material, visible: v.surface.visible, uv: v.surface.geometry.getAttribute("uv") }));
  const savedTarget = renderer.getRenderTarget();
  const savedTone = renderer.toneMapping;
  const savedVisible = playerGroup.visible;
  const pending: Promise<unknown>[] = [];
  try {
    for (const view of mirrors.views) {
      renderer.initRenderTarget?.(view.target);
      showView(view, true);
    }
    pending.push(compileInBackground(renderer, playerGroup, camera, scene));
    playerGroup.visible = false;
    if (!mirrors.screenPrograms) renderer.toneMapping = 0 as ToneMapping;
    const first = mirrors.views[0];
    if (first) {
      renderer.setRenderTarget(first.target);
      placeCamera(first);
      pending.push(compileInBackground(renderer, scene, first.camera));
    }
  } finally {
    renderer.setRenderTarget(savedTarget);
    renderer.toneMapping = savedTone;
    playerGroup.visible = savedVisible;
    mirrors.views.forEach((v, i) => {
      v.surface.material = saved[i].material;
      v.surface.visible = saved[i].visible;
      if (saved[i].uv && v.surface.geometry.getAttribute("uv") !== saved[i].uv) v.surface.geometry.setAttribute("uv", saved[i].uv);
    });
  }
  await Promise.all(pending);
}

/**
 * Runs `prepare` with the renderer set up as a mirror view draws (into the
 * first view's target, without tone mapping unless the views share the
 * screen's programs, the player's group hidden), so that the programs a
 * mirror view needs (a render target's output differs from the screen's)
 * are made ready before the ride; restores the renderer
 * afterwards, however `prepare` ends.
 */
export async function asMirrorView<T>(mirrors: LiveMirrorSet, renderer: MirrorRenderer, playerGroup: Object3D, prepare: (camera: Camera) => Promise<T>): Promise<T | undefined> {
  const first = mirrors.views[0];
  if (!first) return undefined;
  const savedTarget = renderer.getRenderTarget();
  const savedTone = renderer.toneMapping;
  const savedVisible = playerGroup.visible;
  try {
    renderer.initRenderTarget?.(first.target);
    placeCamera(first);
    renderer.setRenderTarget(first.target);
    if (!mirrors.screenPrograms) renderer.toneMapping = 0 as ToneMapping;
    playerGroup.visible = false;
    return await prepare(first.camera);
  } finally {
    renderer.setRenderTarget(savedTarget);
    renderer.toneMapping = savedTone;
    playerGroup.visible = savedVisible;
  }
}

export function disposeLiveMirrors(mirrors: LiveMirrorSet | undefined): void {
  if (!mirrors) return;
  for (const view of mirrors.views) {
    view.target.dispose();
    view.liveMaterial.dispose();
    const src = view.sourceMaterial;
    if (Array.isArray(src)) src.forEach((m) => m.dispose());
    else src?.dispose();
  }
}
