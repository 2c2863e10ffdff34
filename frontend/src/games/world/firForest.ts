// The fir forests of the flight world: clusters of firs along the route, each
// tree a camera-facing quad that picks one of 24 pre-rendered views from the
// fir atlas in its vertex stage, drawn as one instanced mesh per 220 m patch,
// and each with a thin trunk collider so that flying into a forest crashes.
//
// Public functions (for the world assembly, which plants the forest last,
// once every other collider is in the list):
// - `firForestCandidates`(terrain) → `FirTree` list: pure and deterministic.
// - `buildFirForest`(scene, terrain, colliders) → promise: plants the trees
//   clear of the colliders already in `colliders`, then appends one trunk
//   collider per tree; sets scene `userData.flightForestTrees`,
//   `flightForestPatches` and `flightForestDepthMaterial` (the shared shadow
//   material, which the scene's owner disposes on teardown). Stops without a
//   forest when the scene is torn down (`userData.disposed`) while the atlas
//   loads; a failed atlas load rejects.
// - `loadFirAtlas`() → the shared atlas texture (one load per page; a failed
//   load is forgotten). `patchFirImpostorShader`(material): the impostor
//   vertex stage (program key "flight-canopy-24-views-v1").
import {
  BufferGeometry,
  DoubleSide,
  Float32BufferAttribute,
  InstancedBufferAttribute,
  InstancedMesh,
  Matrix4,
  MeshBasicMaterial,
  MeshDepthMaterial,
  PlaneGeometry,
  Quaternion,
  RGBADepthPacking,
  SRGBColorSpace,
  TextureLoader,
  Vector3,
  type Material,
  type Object3D,
  type Texture,
} from "three";
import { collidersNearSegment, type Collider } from "./collision";
import { routeHeadingAt, routePointAt } from "./flightLine";
import { nearestRoutePoint } from "./route";
import { scatterHash } from "./scalar";
import { terrainHeightAt } from "./terrain";
import { replaceOnce } from "./terrainMaterial";
import { renderQuality } from "../three/rasterizer";
import type { FlightTerrainId } from "./terrains";

export interface FirTree {
  x: number;
  /** Ground height. */
  y: number;
  z: number;
  height: number;
  /** Turn about y, radians. */
  rotation: number;
  /** 0.8 to 1. */
  tint: number;
}

export const firAtlasUrl = "/valley-flight/vegetation/fir-tree-atlas.png";
export const firForestPatchMeters = 220;
export const firImpostorProgramKey = "flight-canopy-24-views-v1";
const treesPerCluster = 96;
const candidateCount: Readonly<Record<FlightTerrainId, number>> = { alpine: 42000, coastal: 14000, factory: 9000, desert: 0 };

/** The trees a terrain's forest may plant, before the obstacle test. */
export function firForestCandidates(terrain: FlightTerrainId): FirTree[] {
  const n = candidateCount[terrain];
  const out: FirTree[] = [];
  const low = terrain === "coastal" ? 5 : -2;
  const high = terrain === "alpine" ? 420 : 300;
  let cluster = -1;
  let cx = 0;
  let cz = 0;
  let radius = 0;
  let clusterHeight = 0;
  for (let i = 0; i < n; i++) {
    const k = Math.floor(i / treesPerCluster);
    if (k !== cluster) {
      cluster = k;
      const p = scatterHash(9 * k + 418);
      const at = routePointAt(p, terrain);
      const h = routeHeadingAt(p, terrain);
      const side = k % 2 === 1 ? 1 : -1;
      const d = terrain === "factory" ? 420 + scatterHash(3 * k + 27) * 850 : 150 + scatterHash(3 * k + 27) * 460;
      cx = at.x + side * d * Math.cos(h);
      cz = at.z + side * d * Math.sin(h);
      radius = terrain === "alpine" ? 65 + scatterHash(13 * k + 71) * 65 : 55 + scatterHash(13 * k + 71) * 45;
      clusterHeight = 16 + scatterHash(23 * k + 18) * 10;
    }
    const a = scatterHash(29 * i + 63) * 2 * Math.PI;
    const rho = Math.sqrt(scatterHash(31 * i + 27)) * radius;
    const x = cx + rho * Math.cos(a);
    const z = cz + rho * Math.sin(a);
    if (Math.abs(x) > 3020 || Math.abs(z) > 3020) continue;
    const y = terrainHeightAt(x, z, terrain);
    if (y < low || y > high) continue;
    if (nearestRoutePoint(x, z, terrain).distance < 112) continue;
    const sx = (terrainHeightAt(x + 5, z, terrain) - terrainHeightAt(x - 5, z, terrain)) / 10;
    const sz = (terrainHeightAt(x, z + 5, terrain) - terrainHeightAt(x, z - 5, terrain)) / 10;
    if (Math.hypot(sx, sz) > 0.95) continue;
    out.push({
      x,
      y,
      z,
      height: clusterHeight * (0.82 + scatterHash(17 * i + 91) * 0.32),
      rotation: scatterHash(19 * i + 42) * 2 * Math.PI,
      tint: 0.8 + scatterHash(7 * i + 58) * 0.2,
    });
  }
  return out;
}

/** Whether a collider blocks a tree: it rises 0.5 m above the tree's foot within its reach + 1.8 m. */
export function colliderBlocksTree(k: Collider, tree: { x: number; y: number; z: number }): boolean {
  if (k.y + (k.height ?? 0) < tree.y + 0.5) return false;
  const reach = k.shape === "box" ? Math.hypot(k.halfWidth ?? 1, k.halfLength ?? 1) : (k.radius ?? 1);
  return Math.hypot(k.x - tree.x, k.z - tree.z) < reach + 1.8;
}

export type FirAtlasLoader = (url: string) => Promise<Texture>;
const defaultAtlasLoader: FirAtlasLoader = (url) => new TextureLoader().loadAsync(url);
let atlasLoader = defaultAtlasLoader;
let atlas: Promise<Texture> | null = null;

/** Replaces the atlas loader (tests) and forgets the loaded atlas. */
export function setFirAtlasLoaderForTests(loader: FirAtlasLoader | null): void {
  atlasLoader = loader ?? defaultAtlasLoader;
  atlas = null;
}

/** The fir atlas (sRGB, anisotropy 4), loaded once per page; a failed load is forgotten. */
export function loadFirAtlas(): Promise<Texture> {
  if (atlas) return atlas;
  const promise = atlasLoader(firAtlasUrl).then((texture) => {
    texture.colorSpace = SRGBColorSpace;
    texture.anisotropy = 4;
    texture.needsUpdate = true;
    return texture;
  });
  atlas = promise;
  promise.catch(() => {
    if (atlas === promise) atlas = null;
  });
  return promise;
}

const impostorVertex = /* glsl */ `
#ifdef USE_INSTANCING
  mat4 flightTree = modelMatrix * instanceMatrix;
#else
  mat4 flightTree = modelMatrix;
#endif
  vec4 flightCentre = flightTree * vec4(0.0, 0.5, 0.0, 1.0);
  float flightHeight = length(flightTree[1].xyz);
  vec3 flightView = cameraPosition - flightCentre.xyz;
  float flightYaw = atan(flightTree[2].x, flightTree[2].z);
  float flightAngle = atan(flightView.x, flightView.z) - flightYaw;
  float flightColumn = floor(fract(flightAngle / 6.283185307 + 0.0625) * 8.0);
  float flightElevation = atan(flightView.y, length(flightView.xz));
  float flightRow = flightElevation < 0.39269908 ? 0.0 : (flightElevation < 0.87266463 ? 1.0 : 2.0);
#ifdef USE_MAP
  vMapUv = (uv * 0.996 + 0.002 + vec2(flightColumn, 2.0 - flightRow)) / vec2(8.0, 3.0);
#endif
  vec4 mvPosition = viewMatrix * flightCentre;
  mvPosition.xy += position.xy * flightHeight * 1.18;
  gl_Position = projectionMatrix * mvPosition;
`;

/**
 * Turns the material's vertex stage into the impostor's: an upright,
 * screen-facing quad 1.18 tree heights tall centred at half height, showing
 * the atlas view of the camera's direction (also in the shadow pass).
 */
export function patchFirImpostorShader<T extends Material>(material: T): T {
  material.onBeforeCompile = (shader) => {
    shader.vertexShader = replaceOnce(shader.vertexShader, "#include <project_vertex>", impostorVertex);
  };
  material.customProgramCacheKey = () => firImpostorProgramKey;
  return material;
}

/** The atlas view (column, row) the impostor stage picks for a camera direction from the tree's middle. */
export function impostorView(view: { x: number; y: number; z: number }, treeYaw: number): { column: number; row: number } {
  const angle = Math.atan2(view.x, view.z) - treeYaw;
  const f = angle / (2 * Math.PI) + 0.0625;
  const column = Math.floor((f - Math.floor(f)) * 8);
  const e = Math.atan2(view.y, Math.hypot(view.x, view.z));
  return { column, row: e < 0.39269908 ? 0 : e < 0.87266463 ? 1 : 2 };
}

/**
 * The side of a forest patch: in the light mode three of them each way, a
 * ninth of the draws (a CPU rasteriser pays for each draw on the page's
 * thread; the quads out of view cost it little).
 */
const patchMeters = () => (renderQuality().software ? 3 * firForestPatchMeters : firForestPatchMeters);

/**
 * The outline of the fir in every view of the atlas (u across, v down from
 * the top of its cell, clockwise on the picture), with three texels to spare
 * on every side of each texel the alpha test could keep.
 */
export const firImpostorOutline: readonly (readonly [number, number])[] = [
  [0.39, 0.045],
  [0.61, 0.045],
  [0.88, 0.44],
  [0.88, 1],
  [0.12, 1],
  [0.12, 0.44],
];

/**
 * The impostor's quad cut to the fir's outline: the same positions and atlas
 * coordinates as the unit plane's where it covers them (the plane's x and y
 * from −0.5 to 0.5, its uv the picture from the bottom left), so the same
 * trees are drawn with about 40% fewer of the pixels the alpha test throws
 * away, in the picture and in the shadow map.
 */
export function firImpostorGeometry(): BufferGeometry {
  const ring = [...firImpostorOutline].reverse();
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new Float32BufferAttribute(ring.flatMap(([u, v]) => [u - 0.5, 0.5 - v, 0]), 3));
  geometry.setAttribute("normal", new Float32BufferAttribute(ring.flatMap(() => [0, 0, 1]), 3));
  geometry.setAttribute("uv", new Float32BufferAttribute(ring.flatMap(([u, v]) => [u, 1 - v]), 2));
  const index: number[] = [];
  for (let k = 1; k + 1 < ring.length; k++) index.push(0, k, k + 1);
  geometry.setIndex(index);
  return geometry;
}

/** The trees of `candidates` that no collider of `colliders` blocks. */
export function plantableTrees(candidates: readonly FirTree[], colliders: readonly Collider[]): FirTree[] {
  return candidates.filter((t) => !collidersNearSegment(colliders, t, t).some((k) => colliderBlocksTree(k, t)));
}

/** Plants the terrain's forest (see the module comment). */
export async function buildFirForest(scene: Object3D, terrain: FlightTerrainId, colliders: Collider[]): Promise<void> {
  const trees = plantableTrees(firForestCandidates(terrain), colliders.slice());
  if (trees.length === 0) return;
  const texture = await loadFirAtlas();
  if (scene.userData.disposed) return;
  // A CPU rasteriser shades every pixel of the quad, the alpha test's too.
  const geometry = renderQuality().software ? firImpostorGeometry() : new PlaneGeometry(1, 1);
  const colour = patchFirImpostorShader(
    new MeshBasicMaterial({ map: texture, alphaTest: 0.28, side: DoubleSide, fog: true, toneMapped: false, alphaToCoverage: true }),
  );
  const depth = patchFirImpostorShader(new MeshDepthMaterial({ map: texture, alphaTest: 0.28, side: DoubleSide, depthPacking: RGBADepthPacking }));
  colour.userData.keepSharedNaturalTextures = true;
  depth.userData.keepSharedNaturalTextures = true;
  const patches = new Map<string, FirTree[]>();
  const side = patchMeters();
  for (const t of trees) {
    const key = `${Math.floor(t.x / side)}:${Math.floor(t.z / side)}`;
    const list = patches.get(key);
    if (list) list.push(t);
    else patches.set(key, [t]);
  }
  const matrix = new Matrix4();
  const turn = new Quaternion();
  const up = new Vector3(0, 1, 0);
  const offset = new Vector3();
  const scale = new Vector3();
  for (const [key, list] of patches) {
    const mesh = new InstancedMesh(geometry, colour, list.length);
    mesh.name = `flight-forest-patch-${key}`;
    let mx = 0;
    let my = 0;
    let mz = 0;
    for (const t of list) {
      mx += t.x / list.length;
      my += t.y / list.length;
      mz += t.z / list.length;
    }
    mesh.position.set(mx, my, mz);
    const colours = new Float32Array(list.length * 3);
    list.forEach((t, i) => {
      matrix.compose(offset.set(t.x - mx, t.y - my, t.z - mz), turn.setFromAxisAngle(up, t.rotation), scale.setScalar(t.height));
      mesh.setMatrixAt(i, matrix);
      colours[3 * i] = 0.92 * t.tint;
      colours[3 * i + 1] = t.tint;
      colours[3 * i + 2] = 0.88 * t.tint;
    });
    mesh.instanceColor = new InstancedBufferAttribute(colours, 3);
    mesh.instanceMatrix.needsUpdate = true;
    mesh.customDepthMaterial = depth;
    // Quads turn to face the camera: keep them from being culled at the patch's edge.
    mesh.computeBoundingBox();
    mesh.boundingBox!.expandByScalar(45);
    mesh.computeBoundingSphere();
    mesh.boundingBox!.getBoundingSphere(mesh.boundingSphere!);
    mesh.castShadow = true;
    mesh.receiveShadow = false;
    scene.add(mesh);
  }
  trees.forEach((t, i) => colliders.push({ id: `flight-forest-trunk-${i}`, shape: "cylinder", x: t.x, y: t.y, z: t.z, radius: 0.45, height: 0.65 * t.height }));
  scene.userData.flightForestTrees = trees.length;
  scene.userData.flightForestPatches = patches.size;
  scene.userData.flightForestDepthMaterial = depth;
}
