// The 3-D world of one ride mode: renderer, camera, sky and lights, the lake
// valley with its mountain ring and mirrored lake, the steel track (rails,
// ties, clips, spine, supports), ground cover, boulders, scanned cliff rocks,
// the stone window, the fir forest, the treasures with their collection
// bursts, the ride car and the camera's obstruction spheres. Everything is
// placed by index formulas and the valley's value noise: nothing is random.
// Loaded models, scans and natural assets are cached for the page; their
// clones carry the shared flags so that disposal leaves the cache intact.
import {
  AdditiveBlending,
  AgXToneMapping,
  BoxGeometry,
  BufferAttribute,
  BufferGeometry,
  CanvasTexture,
  CatmullRomCurve3,
  CylinderGeometry,
  DirectionalLight,
  DoubleSide,
  EquirectangularReflectionMapping,
  FogExp2,
  Group,
  HemisphereLight,
  IcosahedronGeometry,
  InstancedMesh,
  LOD,
  Material,
  Matrix4,
  Mesh,
  MeshBasicMaterial,
  MeshPhysicalMaterial,
  MeshStandardMaterial,
  PCFShadowMap,
  PerspectiveCamera,
  PlaneGeometry,
  Points,
  PointsMaterial,
  PMREMGenerator,
  Quaternion,
  RingGeometry,
  Scene,
  Sprite,
  SpriteMaterial,
  SRGBColorSpace,
  Texture,
  TorusGeometry,
  TubeGeometry,
  Vector3,
  WebGLRenderer,
  Box3,
  Object3D,
  type WebGLRenderTarget,
} from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { loadGltf, loadHdrSky, loadTilingTexture, browserAssetIO, type AssetIO } from "../three/assets";
import { preparationText, prepareInSlices, type PreparationProgress } from "../three/compile";
import { renderQuality, type RenderQuality } from "../three/rasterizer";
import { warmUpDraws, warmUpText } from "../three/warmUp";
import { sharedTextureSets } from "../three/sharedMedia";
import { loadValleyFlightElevation } from "../world/elevation";
import { applyExpeditionRockPatch, createExpeditionLake, expeditionLakeLevel, expeditionTerrainHeight, scatterExpeditionForest, type ExpeditionLake } from "../world/expeditionTerrain";
import { cloneSharedNaturalModel, loadNaturalVegetationSet, naturalAssetCatalogue } from "../world/naturalAssets";
import { replaceOnce } from "../world/terrainMaterial";
import { loadScannedRockAssets } from "../world/valleyFlightScannedAssets";
import { buildFloorTiles, ringSectors, type FloorViewer } from "./floorTiles";
import { hideUnreflected, mirrorCandidates, openWaterOf, type MirrorCandidate, type OpenWater } from "./lakeMirror";
import { coasterAnimatedModelPath, coasterArchPath, coasterAuthoredModelPath, coasterFirAtlasPath, coasterSkyPath } from "./media";
import {
  coasterBarrelRoll,
  coasterTrackCurve,
  coasterTrackFrame,
  coasterTreasureLayout,
  type CoasterModeId,
  type CoasterTrackFrame,
  type CoasterTreasureKind,
  type CoasterTreasureSpot,
} from "./rules";

export interface CoasterObstruction {
  center: Vector3;
  radius: number;
  /** Where on the track (0 to 1) the sphere sits. */
  progress: number;
}

export interface CoasterTreasureVisual {
  id: string;
  kind: CoasterTreasureKind;
  group: Object3D;
  basePosition: Vector3;
  baseScale: number;
  spinOffset: number;
  routeProgress: number;
  beaconMaterial: SpriteMaterial;
  markerMaterial: MeshBasicMaterial;
  /** Ride time (s) at which the view first saw it collected. */
  collectedAt?: number;
}

export interface CoasterTreasureBurst {
  burst: Points;
  ring: Mesh;
  points: Float32Array;
}

export interface CoasterScratch {
  relative: Vector3;
  projection: Vector3;
  viewDirection: Vector3;
  targetPosition: Vector3;
  targetDirection: Vector3;
}

export interface CoasterScene {
  scene: Scene;
  camera: PerspectiveCamera;
  renderer: WebGLRenderer;
  mode: CoasterModeId;
  route: CatmullRomCurve3;
  /** Arc length of the track (m). */
  routeLength: number;
  rideCar: Object3D;
  treasures: CoasterTreasureVisual[];
  bursts: CoasterTreasureBurst[];
  cameraObstructions: CoasterObstruction[];
  resizer: ResizeObserver | null;
  textures: Texture[];
  scratch: CoasterScratch;
  lake: ExpeditionLake;
  environmentTarget: WebGLRenderTarget | null;
  /** The render quality in force. */
  quality: RenderQuality;
  /**
   * The light mode's sun shadow: drawn once and again only when a caster
   * appears or goes (`casters`: the treasures shown when it was last drawn);
   * null: drawn every frame.
   */
  staticShadow: { casters: number } | null;
  disposed: boolean;
}

/** Side (texels) of the lake's mirror target in the light mode (the full mode keeps the lake's own). */
export const lightReflectionSize = 256;
/** The light mode draws the lake's mirror on every second frame the lake shows. */
export const lightReflectionEvery = 2;

export interface CoasterModels {
  rideCar: Object3D;
  treasure: Object3D;
}

export const coasterSunDirection = new Vector3(-0.72, 0.62, -0.44).normalize();

// ---------------------------------------------------------------------------
// Model loading

let assetIO: AssetIO = browserAssetIO;
/** Where models and textures are read from (Node tests read the generated files). */
export function setCoasterAssetIO(io: AssetIO | null): void {
  assetIO = io ?? browserAssetIO;
  modelsPromise = null;
  archPromise = null;
}

function authoredNode(root: Object3D, name: string): Object3D {
  const node = root.getObjectByName(name);
  if (!node) throw new Error(`自建过山车模型缺少 ${name}`);
  node.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    mesh.castShadow = true;
    mesh.receiveShadow = true;
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) if ((m as MeshStandardMaterial).isMeshStandardMaterial) (m as MeshStandardMaterial).envMapIntensity = 0.82;
  });
  return node;
}

/** The animated car, sized to 3.7 m and standing centred on the origin. */
export function prepareAnimatedCar(cart: Object3D): Group {
  const car = cart.clone(true);
  car.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    mesh.castShadow = true;
    mesh.receiveShadow = true;
    mesh.material = Array.isArray(mesh.material) ? mesh.material.map((m) => m.clone()) : mesh.material.clone();
  });
  car.position.set(0, 0, 0);
  car.updateMatrixWorld(true);
  const box = new Box3().setFromObject(car);
  const size = box.getSize(new Vector3());
  const s = 3.7 / Math.max(0.001, Math.max(size.x, size.z));
  car.scale.multiplyScalar(s);
  car.updateMatrixWorld(true);
  box.setFromObject(car);
  const centre = box.getCenter(new Vector3());
  car.position.set(-centre.x, -box.min.y, -centre.z);
  const group = new Group();
  group.name = "LicensedRideCar";
  group.add(car);
  return group;
}

let modelsPromise: Promise<CoasterModels> | null = null;

/** The ride car and the treasure, shared by every world of the page; a failed load is retried by the next call. */
export function loadCoasterModels(): Promise<CoasterModels> {
  if (modelsPromise) return modelsPromise;
  const io = assetIO;
  const animated = coasterAnimatedModelPath ? loadGltf(coasterAnimatedModelPath, io).catch(() => null) : Promise.resolve(null);
  const attempt = Promise.all([loadGltf(coasterAuthoredModelPath, io), animated]).then(([authored, extra]) => {
    const cart = extra?.scene.getObjectByName("cart1_cart_0");
    const rideCar = cart ? prepareAnimatedCar(cart) : authoredNode(authored.scene, "RideCar");
    return { rideCar, treasure: authoredNode(authored.scene, "Treasure") };
  });
  modelsPromise = attempt;
  attempt.catch(() => {
    if (modelsPromise === attempt) modelsPromise = null;
  });
  return attempt;
}

let archPromise: Promise<Object3D> | null = null;

/** The alpine stone arch scan, shared likewise; a failed load is forgotten. */
export function loadAlpineArchModel(): Promise<Object3D> {
  if (archPromise) return archPromise;
  const attempt = loadGltf(coasterArchPath, assetIO).then((g) => g.scene);
  archPromise = attempt;
  attempt.catch(() => {
    if (archPromise === attempt) archPromise = null;
  });
  return attempt;
}

// ---------------------------------------------------------------------------
// Placement maths (pure)

/** Horizontal distance from (x, z) to the nearest of the points. */
export function horizontalDistance(points: readonly Vector3[], x: number, z: number): number {
  let best = Infinity;
  for (const p of points) best = Math.min(best, Math.hypot(p.x - x, p.z - z));
  return best;
}

/** The track frame at p with the mode's roll. */
export function rolledFrame(route: CatmullRomCurve3, mode: CoasterModeId, p: number, out?: CoasterTrackFrame): CoasterTrackFrame {
  return coasterTrackFrame(route, p, coasterBarrelRoll(mode, p), out);
}

/** Spheres along the track that keep the eye clear: one every 4.8 m or more of the 320 stations. */
export function coasterCameraObstructions(curve: CatmullRomCurve3): CoasterObstruction[] {
  const out: CoasterObstruction[] = [];
  for (let k = 0; k < 320; k++) {
    const center = curve.getPointAt(k / 320);
    const last = out[out.length - 1];
    if (!last || center.distanceTo(last.center) > 4.8) out.push({ center, radius: 1.72, progress: k / 320 });
  }
  return out;
}

/** Where a treasure rests: beside, ahead of and above its anchor on the track. */
export function treasureBasePosition(route: CatmullRomCurve3, mode: CoasterModeId, spot: CoasterTreasureSpot): Vector3 {
  const f = rolledFrame(route, mode, spot.progress);
  return f.point
    .clone()
    .addScaledVector(f.side, spot.side * spot.distance * 0.7)
    .addScaledVector(f.tangent, Math.max(12, spot.distance * 0.72))
    .addScaledVector(f.normal, spot.height);
}

export interface SupportPlan {
  progress: number;
  mount: Vector3;
  spine: Vector3;
  leftFoot: Vector3;
  rightFoot: Vector3;
}

const supportCounts: Readonly<Record<CoasterModeId, { count: number; offset: number }>> = {
  sightseeing: { count: 16, offset: 0.03 },
  adventure: { count: 19, offset: 0.03 },
  extreme: { count: 22, offset: 0.018 },
};

/** The supports that stand (spine at least 1.2 m above the higher foot). */
export function coasterSupportPlans(route: CatmullRomCurve3, mode: CoasterModeId, heightAt = expeditionTerrainHeight): SupportPlan[] {
  const { count, offset } = supportCounts[mode];
  const plans: SupportPlan[] = [];
  for (let k = 0; k < count; k++) {
    const p = (offset + k / count) % 1;
    const f = rolledFrame(route, mode, p);
    const across = new Vector3(f.side.x, 0, f.side.z);
    if (across.lengthSq() > 0.24) across.normalize();
    else {
      const t = new Vector3(f.tangent.x, 0, f.tangent.z);
      if (t.lengthSq() > 0.02) across.set(-t.z, 0, t.x).normalize();
      else across.set(1, 0, 0);
    }
    const spine = f.point.clone().addScaledVector(f.normal, -0.66);
    const mount = f.point.clone().addScaledVector(f.normal, -0.15);
    const foot = (sign: number) => {
      const x = spine.x + sign * 4.15 * across.x;
      const z = spine.z + sign * 4.15 * across.z;
      return new Vector3(x, heightAt(x, z) + 0.22, z);
    };
    const leftFoot = foot(-1);
    const rightFoot = foot(1);
    if (spine.y < Math.max(leftFoot.y, rightFoot.y) + 1.2) continue;
    plans.push({ progress: p, mount, spine, leftFoot, rightFoot });
  }
  return plans;
}

/** Ground-cover blade k's place: moved aside when within 10 m of the track. */
export function groundCoverPlace(k: number, track: readonly Vector3[]): { x: number; z: number } {
  const a = ((43.71 * k + 17) % 382) - 191;
  const b = ((71.13 * k + 31) % 384) - 210;
  if (horizontalDistance(track, a, b) >= 10) return { x: a, z: b };
  const d = 14 + 3 * (k % 5);
  return { x: a + d * Math.sin(2.31 * k), z: b + d * Math.cos(1.77 * k) };
}

/** Boulder r's place, or null when it would stand within 17 m of the track. */
export function boulderPlace(r: number, track: readonly Vector3[]): { x: number; z: number } | null {
  const x = ((91.07 * r + 23) % 680) - 340;
  const z = ((53.29 * r + 19) % 700) - 368;
  return horizontalDistance(track, x, z) < 17 ? null : { x, z };
}

/** The 120 stations the ground cover and boulders keep away from. */
export function coverStations(route: CatmullRomCurve3): Vector3[] {
  return Array.from({ length: 120 }, (_, i) => route.getPointAt(i / 120));
}

/** Square grid point (x, z) mapped onto the disc of radius 560 m. */
export function squareToDisc(x: number, z: number): { x: number; z: number } {
  const k = 2 * 560 * 560;
  return { x: x * Math.sqrt(1 - (z * z) / k), z: z * Math.sqrt(1 - (x * x) / k) };
}

// ---------------------------------------------------------------------------
// Building

type Loaded = {
  models: CoasterModels;
  vegetation: Awaited<ReturnType<typeof loadNaturalVegetationSet>>;
  sky: Texture;
  atlas: Texture;
  rocks: Awaited<ReturnType<typeof loadScannedRockAssets>>;
  arch: Object3D;
};

const shadowed = <T extends Object3D>(o: T): T => {
  o.castShadow = true;
  o.receiveShadow = true;
  return o;
};

const standardMaterials = (root: Object3D, visit: (m: MeshStandardMaterial, mesh: Mesh) => void) =>
  root.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) if ((m as MeshStandardMaterial).isMeshStandardMaterial) visit(m as MeshStandardMaterial, mesh);
  });

function glowTexture(): Texture {
  const canvas = typeof document !== "undefined" ? document.createElement("canvas") : null;
  let context: CanvasRenderingContext2D | null = null;
  try {
    if (canvas) {
      canvas.width = canvas.height = 192;
      context = canvas.getContext("2d");
    }
  } catch {
    context = null;
  }
  if (!canvas || !context) return new Texture();
  const g = context.createRadialGradient(96, 96, 3, 96, 96, 94);
  g.addColorStop(0, "rgba(255,255,255,0.96)");
  g.addColorStop(0.12, "rgba(255,255,255,0.72)");
  g.addColorStop(0.38, "rgba(255,255,255,0.28)");
  g.addColorStop(1, "rgba(255,255,255,0)");
  context.fillStyle = g;
  context.fillRect(0, 0, 192, 192);
  const texture = new CanvasTexture(canvas);
  texture.colorSpace = SRGBColorSpace;
  return texture;
}

async function tiling(url: string, repeat: number, colour: boolean, anisotropy: number): Promise<Texture> {
  return loadTilingTexture(url, { repeat: [repeat, repeat], color: colour, anisotropy }, assetIO);
}

/** Cells a side of the valley floor's grid (3.5 m each). */
const valleyFloorCells = 320;

/**
 * The valley floor; the light mode shades it from its colour maps only
 * (three texture reads and a perturbed normal less a pixel) and draws it as
 * tiles with levels of detail (`buildFloorTiles`: the player's camera is
 * `viewer.camera`).
 */
function buildValleyTerrain(grass: Texture[], rock: Texture, viewer: FloorViewer | null = null): { floor: Object3D; water: OpenWater | null } {
  const light = viewer !== null;
  const geometry = new PlaneGeometry(1120, 1120, valleyFloorCells, valleyFloorCells).rotateX(-Math.PI / 2);
  const position = geometry.attributes.position!;
  const colours = new Float32Array(position.count * 3);
  for (let i = 0; i < position.count; i++) {
    const { x, z } = squareToDisc(position.getX(i), position.getZ(i));
    const h = expeditionTerrainHeight(x, z);
    position.setXYZ(i, x, h, z);
    const c = 0.08 * Math.sin(0.027 * x + 1.7 * Math.sin(0.018 * z)) + 0.065 * Math.cos(0.023 * z - 0.013 * x) + 0.028 * Math.sin(0.061 * x + 0.045 * z);
    const l = Math.min(1, Math.max(0, (h - 8) / 40));
    colours.set([0.57 + c + 0.17 * l, 0.8 + c - 0.06 * l, 0.41 + c + 0.14 * l], i * 3);
  }
  geometry.setAttribute("color", new BufferAttribute(colours, 3));
  // The second uv set feeds the occlusion map, which the light mode leaves out.
  if (!light) geometry.setAttribute("uv1", geometry.attributes.uv!.clone());
  geometry.computeVertexNormals();
  const [map, normalMap, roughnessMap, aoMap] = grass;
  const material = light
    ? new MeshStandardMaterial({ color: 0xa3c58b, map, roughness: 0.96, metalness: 0, vertexColors: true })
    : new MeshStandardMaterial({ color: 0xa3c58b, map, normalMap, roughnessMap, aoMap, aoMapIntensity: 0.55, roughness: 0.96, metalness: 0, vertexColors: true });
  material.normalScale.set(0.42, 0.42);
  material.onBeforeCompile = (shader) => {
    shader.fragmentShader = replaceOnce(
      shader.fragmentShader,
      "#include <map_fragment>",
      /* glsl */ `#ifdef USE_MAP
  {
    vec2 u = vMapUv;
    vec4 base = texture2D(map, u);
    vec4 offset = texture2D(map, vec2(0.8 * u.x + 0.6 * u.y, -0.6 * u.x + 0.8 * u.y) * 0.71 + vec2(0.31, 0.63));
    diffuseColor *= mix(base, offset, 0.34 + 0.16 * sin(0.19 * u.x + sin(0.23 * u.y)));
  }
#endif`,
    );
  };
  applyExpeditionRockPatch(material, rock);
  if (viewer) {
    const floor = buildFloorTiles(geometry, valleyFloorCells, material, "roller-coaster-authored-valley-terrain", viewer);
    const water = openWaterOf(position.array, expeditionLakeLevel, 1120 / valleyFloorCells);
    geometry.dispose();
    return { floor, water };
  }
  const mesh = new Mesh(geometry, material);
  mesh.name = "roller-coaster-authored-valley-terrain";
  mesh.receiveShadow = true;
  return { floor: mesh, water: null };
}

/**
 * The light mode's lake mirror leaves out, for each of its passes, the
 * still objects among `candidates` that the open water cannot show.
 */
function mirrorOnlyReflected(lake: ExpeditionLake, water: OpenWater, candidates: readonly MirrorCandidate[]): void {
  const mirror = lake.lake;
  const drawMirror = mirror.onBeforeRender;
  const hidden: Object3D[] = [];
  mirror.onBeforeRender = function (renderer, scene, camera, geometry, material, group) {
    hideUnreflected(candidates, water, camera, hidden);
    try {
      drawMirror.call(this, renderer, scene, camera, geometry, material, group);
    } finally {
      for (const object of hidden) object.visible = true;
    }
  };
}

/** Sectors of the light mode's mountain ring. */
const mountainRingSectors = 16;

/**
 * The mountains around the valley, 559 m out and more; the light mode draws
 * them with their colour map only (the relief maps are finer than a pixel
 * there), in sectors.
 */
function buildMountainRing(rock: Texture[], light = false): Object3D {
  const geometry = new RingGeometry(559, 1380, 256, 80).rotateX(-Math.PI / 2);
  const position = geometry.attributes.position!;
  const uv = geometry.attributes.uv!;
  const colours = new Float32Array(position.count * 3);
  for (let i = 0; i < position.count; i++) {
    const x = position.getX(i);
    const z = position.getZ(i);
    const h = expeditionTerrainHeight(x, z);
    position.setY(i, h);
    uv.setXY(i, (x + 560) / 12, (z + 560) / 12);
    const s = 0.07 * Math.sin(0.043 * x + 0.019 * z) + 0.05 * Math.cos(0.018 * x - 0.036 * z);
    const c = Math.min(1, Math.max(0, (h - 7) / 42));
    colours.set([0.37 + 0.22 * c + s, 0.42 + 0.22 * c + s, 0.35 + 0.19 * c + s], i * 3);
  }
  geometry.setAttribute("color", new BufferAttribute(colours, 3));
  geometry.setAttribute("uv1", uv.clone());
  geometry.computeVertexNormals();
  const [map, normalMap, roughnessMap, aoMap] = rock;
  const material = light
    ? new MeshStandardMaterial({ color: 0xffffff, map, roughness: 0.92, metalness: 0, vertexColors: true })
    : new MeshStandardMaterial({ color: 0xffffff, map, normalMap, roughnessMap, aoMap, aoMapIntensity: 0.64, roughness: 0.92, metalness: 0, vertexColors: true });
  material.normalScale.set(0.36, 0.36);
  if (light) {
    // In sectors, so that the part behind the camera (and outside the lake's view) is left out whole.
    const ring = new Group();
    ring.name = "roller-coaster-pbr-mountain-ring";
    ringSectors(geometry, mountainRingSectors).forEach((sector, i) => {
      const mesh = new Mesh(sector, material);
      mesh.name = `roller-coaster-pbr-mountain-ring-${i}`;
      mesh.receiveShadow = true;
      ring.add(mesh);
    });
    geometry.dispose();
    return ring;
  }
  const mesh = new Mesh(geometry, material);
  mesh.name = "roller-coaster-pbr-mountain-ring";
  mesh.receiveShadow = true;
  return mesh;
}

const up = new Vector3(0, 1, 0);

const unitScale = new Vector3(1, 1, 1);
const noTurn = new Quaternion();

/** `geometry` moved to `position`, turned by `turn`, in place. */
function placedGeometry<G extends BufferGeometry>(geometry: G, position: Vector3, turn: Quaternion = noTurn): G {
  return geometry.applyMatrix4(new Matrix4().compose(position, turn, unitScale));
}

/** A tapered strut from a (radius ra) to b (radius rb), placed, or null when the ends nearly meet. */
function strut(a: Vector3, b: Vector3, ra: number, rb: number): BufferGeometry | null {
  const length = a.distanceTo(b);
  if (length < 0.02) return null;
  const centre = a.clone().add(b).multiplyScalar(0.5);
  return placedGeometry(new CylinderGeometry(rb, ra, length, 10), centre, new Quaternion().setFromUnitVectors(up, b.clone().sub(a).normalize()));
}

function buildTrack(route: CatmullRomCurve3, mode: CoasterModeId, metal: Texture[]): Group {
  const track = new Group();
  track.name = "roller-coaster-authored-track";
  const frames = Array.from({ length: 320 }, (_, k) => rolledFrame(route, mode, k / 320));
  const along = (offset: (f: CoasterTrackFrame) => Vector3) => new CatmullRomCurve3(frames.map(offset), true, "centripetal");
  const [map, normalMap, roughnessMap, metalnessMap] = metal;
  const railMaterial = new MeshPhysicalMaterial({ color: 0xd6e0e5, map, normalMap, roughnessMap, metalnessMap, metalness: 0.94, roughness: 0.26, clearcoat: 0.42 });
  railMaterial.normalScale.set(0.38, 0.38);
  for (const [name, o] of [["left", -0.92], ["right", 0.92]] as const) {
    const curve = along((f) => f.point.clone().addScaledVector(f.side, o).addScaledVector(f.normal, 0.1));
    const rail = shadowed(new Mesh(new TubeGeometry(curve, 940, 0.115, 9, true), railMaterial));
    rail.name = `roller-coaster-rail-${name}`;
    track.add(rail);
  }
  const spineMaterial = new MeshStandardMaterial({ color: 0x53606a, metalness: 0.88, roughness: 0.35 });
  const spine = shadowed(new Mesh(new TubeGeometry(along((f) => f.point.clone().addScaledVector(f.normal, -0.66)), 940, 0.24, 9, true), spineMaterial));
  spine.name = "roller-coaster-track-structural-spine";
  track.add(spine);

  const tieCount = mode === "extreme" ? 252 : 214;
  const ties = shadowed(new InstancedMesh(new BoxGeometry(2.14, 0.075, 0.11), new MeshStandardMaterial({ color: 0x46545a, roughness: 0.46, metalness: 0.72 }), tieCount));
  ties.name = "roller-coaster-track-ties";
  const clips = shadowed(new InstancedMesh(new CylinderGeometry(0.065, 0.065, 0.04, 10), new MeshStandardMaterial({ color: 0x9daab0, metalness: 0.9, roughness: 0.3 }), tieCount * 2));
  clips.name = "roller-coaster-track-rail-clips";
  const m = new Matrix4();
  const f: CoasterTrackFrame = { point: new Vector3(), tangent: new Vector3(), side: new Vector3(), normal: new Vector3() };
  const at = new Vector3();
  for (let k = 0; k < tieCount; k++) {
    rolledFrame(route, mode, k / tieCount, f);
    m.makeBasis(f.side, f.normal, f.tangent).setPosition(at.copy(f.point).addScaledVector(f.normal, -0.115));
    ties.setMatrixAt(k, m);
    for (const [i, o] of [[0, -0.92], [1, 0.92]] as const) {
      m.setPosition(at.copy(f.point).addScaledVector(f.side, o).addScaledVector(f.normal, -0.04));
      clips.setMatrixAt(2 * k + i, m);
    }
  }
  ties.instanceMatrix.needsUpdate = clips.instanceMatrix.needsUpdate = true;
  ties.computeBoundingSphere();
  clips.computeBoundingSphere();
  track.add(ties, clips);

  // The supports never move: their struts (track mount and two legs) are one
  // mesh, their collars and foundations another, two draws for all of them.
  const footMaterial = new MeshStandardMaterial({ color: 0x3d4850, metalness: 0.72, roughness: 0.46 });
  const struts: BufferGeometry[] = [];
  const feet: BufferGeometry[] = [];
  for (const s of coasterSupportPlans(route, mode)) {
    for (const part of [strut(s.mount, s.spine, 0.18, 0.14), strut(s.leftFoot, s.spine, 0.31, 0.18), strut(s.rightFoot, s.spine, 0.31, 0.18)]) {
      if (part) struts.push(part);
    }
    feet.push(placedGeometry(new IcosahedronGeometry(0.31, 1), s.spine));
    for (const foot of [s.leftFoot, s.rightFoot]) {
      feet.push(placedGeometry(new CylinderGeometry(0.68, 0.82, 0.26, 12).toNonIndexed(), new Vector3(foot.x, foot.y - 0.13, foot.z)));
    }
  }
  for (const [name, parts, material] of [
    ["roller-coaster-support-struts", struts, spineMaterial],
    ["roller-coaster-support-feet", feet, footMaterial],
  ] as const) {
    if (parts.length === 0) continue;
    const merged = mergeGeometries(parts, false);
    for (const part of parts) part.dispose();
    if (!merged) continue;
    const mesh = shadowed(new Mesh(merged, material));
    mesh.name = name;
    track.add(mesh);
  }
  return track;
}

function buildGroundCover(stations: readonly Vector3[]): InstancedMesh {
  const blade = new BufferGeometry();
  blade.setAttribute("position", new BufferAttribute(new Float32Array([-0.2, 0, 0, 0.2, 0, 0, 0.06, 0.88, 0]), 3));
  blade.computeVertexNormals();
  const cover = new InstancedMesh(blade, new MeshStandardMaterial({ color: 0x6d8f58, roughness: 0.96, metalness: 0, side: DoubleSide }), 1600);
  cover.name = "roller-coaster-ground-cover";
  const m = new Matrix4();
  const q = new Quaternion();
  const s = new Vector3();
  const p = new Vector3();
  for (let k = 0; k < 1600; k++) {
    const { x, z } = groundCoverPlace(k, stations);
    q.setFromAxisAngle(up, 2.399 * k);
    m.compose(p.set(x, expeditionTerrainHeight(x, z), z), q, s.setScalar(0.5 + 0.12 * (k % 7)));
    cover.setMatrixAt(k, m);
  }
  cover.instanceMatrix.needsUpdate = true;
  cover.computeBoundingSphere();
  cover.receiveShadow = true;
  return cover;
}

/** A shared-model clone scaled to `height` and lifted so its lowest point is at 0. */
function sizedClone(source: Object3D, height: number): Object3D {
  const clone = cloneSharedNaturalModel(source);
  clone.position.set(0, 0, 0);
  clone.updateMatrixWorld(true);
  const box = new Box3().setFromObject(clone);
  const s = height / Math.max(0.001, box.max.y - box.min.y);
  clone.scale.multiplyScalar(s);
  clone.position.y = -box.min.y * s;
  return clone;
}

function buildBoulders(vegetation: Loaded["vegetation"], stations: readonly Vector3[]): Group {
  const group = new Group();
  group.name = "roller-coaster-boulders";
  const levels = [vegetation.boulderLod0, vegetation.boulderLod1, vegetation.boulderLod2];
  if (levels.some((l) => !l)) throw new Error("自然模型缺少石块");
  for (let r = 0; r < 68; r++) {
    const place = boulderPlace(r, stations);
    if (!place) continue;
    const lod = new LOD();
    lod.name = "roller-coaster-shared-natural-boulder";
    (lod as LOD & { hysteresis?: number }).hysteresis = 0.15;
    [0, 78, 180].forEach((distance, level) => {
      const clone = sizedClone(levels[level]!, 1.7 + 0.52 * (r % 6));
      clone.traverse((o) => {
        const mesh = o as Mesh;
        if (!mesh.isMesh) return;
        mesh.receiveShadow = true;
        mesh.castShadow = level === 0 && r % 5 === 0;
      });
      standardMaterials(clone, (mat) => {
        mat.transparent = false;
        mat.opacity = 1;
        mat.side = DoubleSide;
        mat.depthWrite = true;
        mat.alphaTest = Math.max(mat.alphaTest, 0.38);
        mat.roughness = Math.max(mat.roughness, 0.68);
        mat.envMapIntensity = 0.38;
      });
      lod.addLevel(clone, distance, 0.15);
    });
    lod.position.set(place.x, expeditionTerrainHeight(place.x, place.z) - 1.2, place.z);
    lod.rotation.y = 0.43 * r;
    group.add(lod);
  }
  return group;
}

interface Placed {
  group: Group;
  footprint: number;
}

function placeScan(source: Object3D, height: number, x: number, z: number, turn: number): Placed {
  const clone = cloneSharedNaturalModel(source);
  clone.position.set(0, 0, 0);
  clone.updateMatrixWorld(true);
  const box = new Box3().setFromObject(clone);
  const s = height / Math.max(0.001, box.max.y - box.min.y);
  clone.scale.multiplyScalar(s);
  const c = box.getCenter(new Vector3()).multiplyScalar(s);
  clone.position.set(-c.x, -box.min.y * s, -c.z);
  standardMaterials(clone, (m) => {
    m.envMapIntensity = 0.48;
    m.roughness = 0.94;
  });
  clone.traverse((o) => shadowed(o));
  const group = new Group();
  group.add(clone);
  group.rotation.y = turn;
  group.position.set(x, 0, z);
  const size = box.getSize(new Vector3()).multiplyScalar(s);
  return { group, footprint: Math.hypot(size.x, size.z) / 2 };
}

const lowestAround = (x: number, z: number, r: number) => {
  let least = Infinity;
  for (let k = 0; k < 8; k++) {
    const a = (k * Math.PI) / 4;
    least = Math.min(least, expeditionTerrainHeight(x + r * Math.cos(a), z + r * Math.sin(a)));
  }
  return least;
};

/** The scanned boulder's level-0 colour-mapped standard material (the last found). */
export function scanColourMaterial(level0: Object3D): MeshStandardMaterial {
  let found: MeshStandardMaterial | null = null;
  level0.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    const first = Array.isArray(mesh.material) ? mesh.material[0] : mesh.material;
    if ((first as MeshStandardMaterial)?.isMeshStandardMaterial && (first as MeshStandardMaterial).map) found = first as MeshStandardMaterial;
  });
  if (!found) throw new Error("石窗原始扫描贴图缺失");
  return found;
}

export const stoneWindowCutProgramKey = "coaster-stone-window-cut-v1";

function cutFaceMaterial(material: MeshStandardMaterial): void {
  material.normalMap = null;
  material.aoMap = null;
  material.roughnessMap = null;
  material.onBeforeCompile = (shader) => {
    shader.vertexShader = replaceOnce(shader.vertexShader, "#include <common>", "#include <common>\nvarying vec3 vCutWorld;\nvarying vec3 vCutNormal;");
    shader.vertexShader = replaceOnce(
      shader.vertexShader,
      "#include <project_vertex>",
      "#include <project_vertex>\nvCutWorld = (modelMatrix * vec4(transformed, 1.0)).xyz;\nvCutNormal = normalize(mat3(modelMatrix) * objectNormal);",
    );
    shader.fragmentShader = replaceOnce(shader.fragmentShader, "#include <common>", "#include <common>\nvarying vec3 vCutWorld;\nvarying vec3 vCutNormal;");
    shader.fragmentShader = replaceOnce(
      shader.fragmentShader,
      "#include <map_fragment>",
      /* glsl */ `#ifdef USE_MAP
  {
    vec3 w = pow(abs(vCutNormal), vec3(4.0));
    w /= max(0.001, w.x + w.y + w.z);
    vec3 p = vCutWorld;
    diffuseColor.rgb *= texture2D(map, fract(p.zy / 8.0)).rgb * w.x + texture2D(map, fract(p.xz / 8.0)).rgb * w.y + texture2D(map, fract(p.xy / 8.0)).rgb * w.z;
  }
#endif`,
    );
  };
  material.customProgramCacheKey = () => stoneWindowCutProgramKey;
  material.needsUpdate = true;
}

function buildCliffGardens(route: CatmullRomCurve3, rocks: Loaded["rocks"], arch: Object3D, obstacles: readonly Vector3[]): Group {
  const gardens = new Group();
  gardens.name = "coaster-scanned-cliff-gardens";
  const boulder = rocks.boulder;
  if (!boulder) throw new Error("扫描石块未载入");
  const routePoints = route.getSpacedPoints(600);
  for (let e = 0; e < 10; e++) {
    const P = route.getPointAt((e + 0.3) / 10);
    const u = new Vector3(P.x, 0, P.z + 75);
    if (u.lengthSq() < 1e-9) u.set(1, 0, 0);
    u.normalize();
    const H = 12 + ((7 * e) % 15);
    const start = P.clone().addScaledVector(u, 42 + 12 * (e % 3));
    const placed = placeScan(boulder.levels[1], H, start.x, start.z, 2.399 * e);
    const g = placed.group;
    const clear = () => {
      const reach = placed.footprint + 9;
      if (horizontalDistance(routePoints, g.position.x, g.position.z) < reach) return false;
      return horizontalDistance(obstacles as Vector3[], g.position.x, g.position.z) >= reach;
    };
    for (let i = 0; i < 20 && !clear(); i++) g.position.addScaledVector(u, 8);
    g.position.y = lowestAround(g.position.x, g.position.z, 0.6 * placed.footprint) - 0.32 * H;
    g.name = "coaster-grounded-photo-scan";
    gardens.add(g);
  }
  const colour = scanColourMaterial(boulder.levels[0]);
  const window = placeScan(arch, 74, -177, -190, -0.45);
  window.group.position.y = lowestAround(-177, -190, 0.6 * window.footprint) - 0.14 * 74;
  window.group.name = "coaster-stone-window-landmark";
  window.group.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    const first = Array.isArray(mesh.material) ? mesh.material[0] : mesh.material;
    const cut = first?.name === "scan-cut";
    const own = colour.clone();
    own.userData.keepSharedNaturalTextures = true;
    own.color.set(0xb6b9ad);
    own.roughness = 0.96;
    own.envMapIntensity = 0.35;
    own.side = DoubleSide;
    if (cut) cutFaceMaterial(own);
    for (const old of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) old.dispose();
    mesh.material = own;
  });
  gardens.add(window.group);
  return gardens;
}

function buildTreasure(models: CoasterModels, visualSpot: CoasterTreasureSpot, basePosition: Vector3, glow: Texture): CoasterTreasureVisual {
  const golden = visualSpot.kind === "golden";
  const group = cloneSharedNaturalModel(models.treasure);
  group.name = `roller-coaster-treasure-${visualSpot.id}`;
  group.position.copy(basePosition);
  group.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    mesh.visible = true;
    if (!golden) return;
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) {
      const s = m as MeshStandardMaterial;
      if (s.isMeshStandardMaterial) {
        s.color.set(0xf4bf4d);
        s.emissive.set(0x8c4f08);
        s.emissiveIntensity = 0.62;
        s.metalness = 0.72;
      } else if ((m as MeshBasicMaterial).isMeshBasicMaterial) (m as MeshBasicMaterial).color.set(0xffdf79);
    }
  });
  const baseScale = golden ? 1.74 : 1.48;
  group.scale.setScalar(baseScale);
  const markerMaterial = new MeshBasicMaterial({ color: golden ? 0xffd66f : 0x7deed3, transparent: true, opacity: 0.38, blending: AdditiveBlending, depthWrite: false, toneMapped: false });
  const ring = new Mesh(new TorusGeometry(golden ? 1.34 : 1.14, 0.055, 8, 48), markerMaterial);
  ring.name = "roller-coaster-treasure-marker-ring";
  ring.rotation.x = Math.PI / 2;
  ring.position.y = -0.48;
  const core = new Mesh(
    new IcosahedronGeometry(golden ? 0.24 : 0.2, 1),
    new MeshStandardMaterial({ color: golden ? 0xffdc78 : 0x9bf6df, emissive: golden ? 0x9e5a08 : 0x176d5c, emissiveIntensity: golden ? 0.62 : 0.48, roughness: 0.28, metalness: 0.54 }),
  );
  core.name = "roller-coaster-treasure-marker-core";
  core.position.y = 0.7;
  const beaconMaterial = new SpriteMaterial({ map: glow, color: golden ? 0xffd66f : 0x8fffe4, opacity: 0.46, transparent: true, blending: AdditiveBlending, depthWrite: false });
  const beacon = new Sprite(beaconMaterial);
  beacon.name = "roller-coaster-treasure-beacon";
  if (golden) beacon.scale.set(3.8, 5.2, 1);
  else beacon.scale.set(3.25, 4.5, 1);
  group.add(ring, core, beacon);
  return { id: visualSpot.id, kind: visualSpot.kind, group, basePosition: basePosition.clone(), baseScale, spinOffset: visualSpot.spinOffset, routeProgress: visualSpot.progress, beaconMaterial, markerMaterial };
}

function buildBurst(kind: CoasterTreasureKind, at: Vector3): CoasterTreasureBurst {
  const golden = kind === "golden";
  const points = new Float32Array(28 * 3);
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(points, 3));
  const burst = new Points(geometry, new PointsMaterial({ size: 0.22, color: golden ? 0xffce56 : 0x8ffff0, transparent: true, opacity: 0, depthWrite: false, blending: AdditiveBlending, toneMapped: false }));
  burst.name = "coaster-treasure-collection-sparkles";
  burst.frustumCulled = false;
  burst.position.copy(at);
  burst.visible = false;
  const ring = new Mesh(
    new RingGeometry(0.88, 1, 48).rotateX(-Math.PI / 2),
    new MeshBasicMaterial({ color: golden ? 0xffcf68 : 0x81f6df, side: DoubleSide, transparent: true, opacity: 0, depthWrite: false, toneMapped: false }),
  );
  ring.name = "coaster-treasure-collection-ring";
  ring.position.copy(at);
  ring.visible = false;
  return { burst, ring, points };
}

/** Fits the renderer and camera to the canvas's rendered size. */
export function coasterPixelRatio(width: number, height: number, devicePixelRatio: number): number {
  return Math.max(0.75, Math.min(Math.max(devicePixelRatio || 1, 1), 1.5, 2560 / width, 1440 / height));
}

export function resizeCoasterView(world: Pick<CoasterScene, "renderer" | "camera"> & { quality?: Pick<RenderQuality, "maxPixelRatio"> }, canvas: HTMLCanvasElement): void {
  const width = Math.max(1, Math.round(canvas.clientWidth));
  const height = Math.max(1, Math.round(canvas.clientHeight));
  const ratio = Math.min(coasterPixelRatio(width, height, typeof window !== "undefined" ? window.devicePixelRatio : 1), world.quality?.maxPixelRatio ?? Infinity);
  world.camera.aspect = width / height;
  world.camera.updateProjectionMatrix();
  world.renderer.setPixelRatio(ratio);
  world.renderer.setSize(width, height, false);
}

/**
 * Builds the world of one mode on the canvas, then makes every shader
 * program and texture it draws ready, a slice at a time (`onProgress` hears
 * each step), so that the ride never stops to compile what comes into view.
 */
export async function createCoasterScene(
  canvas: HTMLCanvasElement,
  mode: CoasterModeId,
  options: { onProgress?: (text: string) => void; signal?: AbortSignal } = {},
): Promise<CoasterScene> {
  const [models, vegetation, sky, atlas, rocks, arch] = await Promise.all([
    loadCoasterModels(),
    loadNaturalVegetationSet(),
    loadHdrSky(coasterSkyPath, assetIO),
    assetIO.texture(coasterFirAtlasPath),
    loadScannedRockAssets(),
    loadAlpineArchModel(),
    loadValleyFlightElevation(),
  ]);
  const textures: Texture[] = [sky, atlas];
  const quality = renderQuality();
  const renderer = new WebGLRenderer({ canvas, antialias: quality.antialias, alpha: false, powerPreference: "high-performance" });
  let environmentTarget: WebGLRenderTarget | null = null;
  let lake: ExpeditionLake | null = null;
  const scene = new Scene();
  try {
    scene.name = "roller-coaster-treasure-scene";
    scene.fog = new FogExp2(0xc6d9dd, 0.0009);
    const camera = new PerspectiveCamera(68, 1, 0.12, 1700);
    renderer.outputColorSpace = SRGBColorSpace;
    renderer.toneMapping = AgXToneMapping;
    renderer.toneMappingExposure = 1.02;
    renderer.shadowMap.enabled = true;
    renderer.shadowMap.type = PCFShadowMap;
    // On a CPU rasteriser the sun's shadow of the still world is drawn once
    // (and again when a treasure goes); the moving car casts none there.
    if (quality.software) renderer.shadowMap.autoUpdate = false;

    sky.mapping = EquirectangularReflectionMapping;
    scene.background = sky;
    scene.backgroundIntensity = 0.96;
    scene.backgroundBlurriness = 0.035;
    const pmrem = new PMREMGenerator(renderer);
    environmentTarget = pmrem.fromEquirectangular(sky);
    pmrem.dispose();
    scene.environment = environmentTarget.texture;
    scene.environmentIntensity = 0.5;
    scene.backgroundRotation.y = 0.42 * Math.PI;
    scene.environmentRotation.y = 0.42 * Math.PI;

    scene.add(new HemisphereLight(0xe9f6ff, 0x38503f, 0.95));
    const sun = new DirectionalLight(0xfff0dc, 3);
    sun.name = "roller-coaster-sun";
    sun.position.copy(coasterSunDirection).multiplyScalar(120);
    sun.target.position.set(0, 0, 0);
    sun.castShadow = true;
    const shadowSize = Math.min(2048, quality.maxShadowMapSize);
    sun.shadow.mapSize.set(shadowSize, shadowSize);
    const sc = sun.shadow.camera;
    sc.left = sc.bottom = -200;
    sc.right = sc.top = 200;
    sun.shadow.bias = -0.00012;
    scene.add(sun, sun.target);

    const route = coasterTrackCurve(mode);
    const glow = glowTexture();
    textures.splice(1, 0, glow);
    const spots = coasterTreasureLayout(mode);
    const treasures = spots.map((spot) => buildTreasure(models, spot, treasureBasePosition(route, mode, spot), glow));
    lake = createExpeditionLake(expeditionTerrainHeight);
    if (quality.software) {
      lake.lake.getRenderTarget().setSize(lightReflectionSize, lightReflectionSize);
      lake.mirrorEvery = lightReflectionEvery;
    }

    const anisotropy = Math.min(8, quality.maxAnisotropy, renderer.capabilities.getMaxAnisotropy());
    const grassSet = naturalAssetCatalogue.terrain;
    const rockSet = sharedTextureSets.rockyTerrain;
    const metalSet = sharedTextureSets.metalPlate;
    const [grass, rockTextures, rockCover, metal] = await Promise.all([
      Promise.all([tiling(grassSet.grassDiffuse, 168, true, anisotropy), tiling(grassSet.grassNormal, 168, false, anisotropy), tiling(grassSet.grassRoughness, 168, false, anisotropy), tiling(grassSet.grassAo, 168, false, anisotropy)]),
      Promise.all([tiling(rockSet.diffuse, 1, true, anisotropy), tiling(rockSet.normal, 1, false, anisotropy), tiling(rockSet.roughness, 1, false, anisotropy), tiling(rockSet.ao, 1, false, anisotropy)]),
      tiling(rockSet.diffuse, 1, true, anisotropy),
      Promise.all([tiling(metalSet.diffuse, 86, true, anisotropy), tiling(metalSet.normal, 86, false, anisotropy), tiling(metalSet.roughness, 86, false, anisotropy), tiling(metalSet.metalness, 86, false, anisotropy)]),
    ]);
    // The lake's mirror (a small target) takes the floor's levels as if twice as far.
    const floorViewer: FloorViewer | null = quality.software ? { camera, elsewhere: 2 } : null;
    const valley = buildValleyTerrain(grass, rockCover, floorViewer);
    const mountains = buildMountainRing(rockTextures, quality.software);
    scene.add(valley.floor, mountains, lake.lake, buildTrack(route, mode, metal));
    // The light mode's valley floor and mountains leave their relief maps unused: freed with the world.
    if (quality.software) textures.push(...grass.slice(1), ...rockTextures.slice(1));
    atlas.colorSpace = SRGBColorSpace;
    atlas.anisotropy = Math.min(4, anisotropy);
    const stations = coverStations(route);
    const cover = buildGroundCover(stations);
    const boulders = buildBoulders(vegetation, stations);
    const bases = treasures.map((t) => t.basePosition);
    const gardens = buildCliffGardens(route, rocks, arch, bases);
    const forest = scatterExpeditionForest(atlas, route, expeditionTerrainHeight, bases);
    scene.add(cover, boulders, gardens, forest);
    if (valley.water) {
      scene.updateMatrixWorld(true);
      mirrorOnlyReflected(lake, valley.water, mirrorCandidates([...valley.floor.children, ...mountains.children, cover, ...boulders.children, ...gardens.children, forest]));
    }

    const rideCar = cloneSharedNaturalModel(models.rideCar);
    rideCar.name = "roller-coaster-authored-ride-car";
    rideCar.scale.setScalar(0.72);
    if (quality.software) rideCar.traverse((o) => (o.castShadow = false));
    scene.add(rideCar);
    for (const t of treasures) scene.add(t.group);
    const bursts = treasures.map((t) => buildBurst(t.kind, t.basePosition));
    for (const b of bursts) scene.add(b.burst, b.ring);

    const world: CoasterScene = {
      scene,
      camera,
      renderer,
      mode,
      route,
      routeLength: route.getLength(),
      rideCar,
      treasures,
      bursts,
      cameraObstructions: coasterCameraObstructions(route),
      resizer: null,
      textures,
      scratch: { relative: new Vector3(), projection: new Vector3(), viewDirection: new Vector3(), targetPosition: new Vector3(), targetDirection: new Vector3() },
      lake,
      environmentTarget,
      quality,
      staticShadow: quality.software ? { casters: -1 } : null,
      disposed: false,
    };
    if (typeof ResizeObserver !== "undefined") {
      world.resizer = new ResizeObserver(() => {
        if (!world.disposed) resizeCoasterView(world, canvas);
      });
      world.resizer.observe(canvas);
    }
    resizeCoasterView(world, canvas);
    // The ride's camera sees the whole valley in turn: everything is made ready from its seat.
    const onProgress = (progress: PreparationProgress) => options.onProgress?.(preparationText(progress));
    await prepareInSlices(renderer, scene, camera, { onProgress, signal: options.signal });
    // The lake's mirror draws the scene into its own target, untoned and
    // linear: other programs, made ready here too.
    if (!options.signal?.aborted) {
      renderer.setRenderTarget(world.lake.lake.getRenderTarget());
      try {
        await prepareInSlices(renderer, scene, camera, { onProgress, signal: options.signal });
      } finally {
        renderer.setRenderTarget(null);
      }
    }
    // A CPU rasteriser builds each kind's pipeline at its first draw: drawn
    // once each before the ride, on screen and in the lake's mirror.
    if (quality.software && !options.signal?.aborted) {
      const warm = (done: number, total: number) => options.onProgress?.(warmUpText(done, total));
      const mirror = world.lake.lake;
      if (await warmUpDraws(renderer, scene, camera, { onProgress: warm, signal: options.signal }))
        await warmUpDraws(renderer, scene, camera, { target: mirror.getRenderTarget(), skip: (o) => o === mirror, shadows: false, onProgress: warm, signal: options.signal });
    }
    return world;
  } catch (error) {
    // A build that fails half-way frees what it made.
    freeScene(scene);
    lake?.dispose();
    environmentTarget?.dispose();
    renderer.dispose();
    for (const t of textures) t.dispose();
    throw error;
  }
}

function freeScene(scene: Scene): void {
  const geometries = new Set<BufferGeometry>();
  const materials = new Set<Material>();
  scene.traverse((o) => {
    const instanced = o as InstancedMesh;
    if (instanced.isInstancedMesh) instanced.dispose();
    const mesh = o as Mesh;
    if ((mesh.isMesh || (o as Points).isPoints) && !(o as Sprite).isSprite) {
      if (!o.userData.keepSharedNaturalGeometry && !mesh.geometry.userData.keepSharedNaturalGeometry) geometries.add(mesh.geometry);
    }
    const m = (o as Mesh).material as Material | Material[] | undefined;
    if (m) for (const one of Array.isArray(m) ? m : [m]) materials.add(one);
  });
  for (const g of geometries) g.dispose();
  const freedTextures = new Set<Texture>();
  const free = (t: unknown) => {
    const texture = t as Texture & { isRenderTargetTexture?: boolean };
    if (texture?.isTexture && !texture.isRenderTargetTexture && !freedTextures.has(texture)) {
      freedTextures.add(texture);
      texture.dispose();
    }
  };
  for (const material of materials) {
    free(material.userData.coasterRockTexture);
    if (!material.userData.keepSharedNaturalTextures) {
      for (const value of Object.values(material)) free(value);
      const uniforms = (material as { uniforms?: Record<string, { value?: unknown }> }).uniforms;
      if (uniforms) for (const u of Object.values(uniforms)) free(u?.value);
    }
    material.dispose();
  }
  scene.traverse((o) => {
    const light = o as DirectionalLight;
    if (light.isDirectionalLight) light.shadow.map?.dispose();
  });
}

/** Frees everything the world made; a second call does nothing. */
export function disposeCoasterScene(world: CoasterScene): void {
  if (world.disposed) return;
  world.disposed = true;
  world.resizer?.disconnect();
  freeScene(world.scene);
  world.lake.dispose();
  world.environmentTarget?.dispose();
  world.renderer.dispose();
  for (const t of world.textures) t.dispose();
}
