// The flyable valley: one call builds a terrain's whole world into a scene
// (textures, ground, water, the power station, landmarks and the scenery),
// and the world's `ready` refuses a world that is broken (invalid geometry
// or transforms, or a route the largest aircraft cannot fly). The race
// animates the water and mist each frame and frees everything with
// `disposeObjectTree`.
import {
  Box3,
  DataTexture,
  LinearFilter,
  LinearMipmapLinearFilter,
  LoadingManager,
  Mesh,
  MeshStandardMaterial,
  PlaneGeometry,
  RepeatWrapping,
  RGBAFormat,
  SRGBColorSpace,
  TextureLoader,
  UnsignedByteType,
  Vector3,
  type BufferGeometry,
  type InstancedMesh,
  type Object3D,
  type Points,
  type ShaderMaterial,
  type Texture,
  type WebGLRenderer,
  type WebGLRenderTarget,
} from "three";
import { disposeObjectTree as disposeTree, type DisposalCounts } from "../three/dispose";
import { renderQuality } from "../three/rasterizer";
import { sharedTextureSets } from "../three/sharedMedia";
import { collidersNearSegment, sweepAircraftCollision, type Collider } from "./collision";
import { routeHeadingAt, routePointAt, terrainLandmarks, type Landmark } from "./flightLine";
import { powerStationMapSteps, type PowerStationMap } from "./powerStation/map";
import type { FactoryMaterialSet, FactoryTextureSet } from "./powerStation/kit";
import { canyonRockTexturePath, factoryMaterialSetFiles, type FactoryMaterialSetKey } from "./powerStation/media";
import {
  buildFactoryMountainRing,
  distantLandscapeSteps,
  paintedTerrainSurfaceSteps,
  lightGroundLevels,
  registerGroundSurface,
  terrainGridResolution,
  terrainLevelTileSteps,
  terrainTileSteps,
} from "./surfaces";
import { runGroundSteps, type GroundSteps } from "./steps";
import { terrainHeightAt } from "./terrain";
import { createValleyTerrainMaterials } from "./terrainMaterial";
import { flightTerrainCatalogue, type FlightTerrainId } from "./terrains";
import { buildAlpineRiver, createCoastalOcean, createRiverMaterial, shoreDepthFieldSteps } from "./water";
import { buildFirForest } from "./firForest";
import { buildLandmarkVisual, buildProceduralCave, type FactoryTextureSet as RuinTextureSet, type RockTextureSet } from "./formations";
import { addRouteAirstrip, buildValleyMist, lightGrassClumpLevels, scatterGrassClusters, scatterSurfaceDetail, splitInstancedPatches } from "./groundCover";
import { placeFixedDetailScenery, placeLandmarkFormations, placeRockOutcrops, placeScannedCaves, scatterDesertBoulderField } from "./scenery";
import type { LandmarkKind } from "./flightLine";

/** Landmark kinds drawn by scanned formations only. */
const scannedOnlyKinds: ReadonlySet<LandmarkKind> = new Set(["cliffGap", "rockSpire", "seaStack", "erodedButte"]);

// ---------------------------------------------------------------------------
// Textures

/** The renderer facts the world reads (a stub in Node tests). */
export type WorldRenderer = Pick<WebGLRenderer, "capabilities">;

/** Sets a texture up for tiling: repeat both ways, trilinear mip-maps, anisotropy up to 16. */
export function configureTiledTexture<T extends Texture>(texture: T, renderer: WorldRenderer | null, repeat: number, srgb = false): T {
  if (srgb) texture.colorSpace = SRGBColorSpace;
  texture.wrapS = texture.wrapT = RepeatWrapping;
  texture.repeat.set(repeat, repeat);
  texture.minFilter = LinearMipmapLinearFilter;
  texture.magFilter = LinearFilter;
  texture.generateMipmaps = true;
  const maximum = renderer?.capabilities?.getMaxAnisotropy?.() ?? 1;
  texture.anisotropy = Math.max(1, Math.min(16, maximum));
  texture.needsUpdate = true;
  return texture;
}

export interface TextureLoadGate {
  manager: LoadingManager;
  /** Resolves once every texture started on the manager has loaded; rejects on the first failure. */
  ready: Promise<void>;
}

/** The last path segment of a URL (the URL itself when it has none). */
export function textureFileName(url: string): string {
  const path = url.split(/[?#]/)[0] ?? url;
  const last = path.split("/").filter((s) => s.length > 0).at(-1);
  return last ?? url;
}

export function createTextureLoadGate(): TextureLoadGate {
  let resolve!: () => void;
  let reject!: (error: Error) => void;
  const ready = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  let failed = false;
  const manager = new LoadingManager(
    () => {
      if (!failed) resolve();
    },
    undefined,
    (url) => {
      if (failed) return;
      failed = true;
      reject(new Error(`地形贴图载入失败：${textureFileName(url)}`));
    },
  );
  return { manager, ready };
}

/**
 * Starts loading one image: the texture object exists at once (materials
 * can take it before its image arrives) and `loaded` settles with the image.
 * The page's texture loader unless a test supplies its own.
 */
export type WorldTextureSource = (url: string) => { texture: Texture; loaded: Promise<void> };

/** The longest side of a world texture in the light mode (a CPU rasteriser keeps every texel in the page's memory). */
export const lightModeTextureSide = 1024;

/**
 * An image drawn down so that its longest side is at most `side` (a canvas),
 * or the image itself when it is no larger or cannot be drawn.
 */
export function imageAtMost<T extends { width: number; height: number }>(image: T, side: number): T | HTMLCanvasElement {
  const k = side / Math.max(image.width, image.height);
  if (!(k < 1) || typeof document === "undefined") return image;
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(image.width * k));
  canvas.height = Math.max(1, Math.round(image.height * k));
  const context = canvas.getContext("2d");
  if (!context) return image;
  context.drawImage(image as unknown as CanvasImageSource, 0, 0, canvas.width, canvas.height);
  return canvas;
}

const browserTextureSource: WorldTextureSource = (url) => {
  let texture!: Texture;
  const light = renderQuality().software;
  const loaded = new Promise<void>((resolve, reject) => {
    texture = new TextureLoader().load(
      url,
      (done) => {
        const shown = done as unknown as { image: HTMLImageElement | HTMLCanvasElement | null };
        if (light && shown.image) shown.image = imageAtMost(shown.image, lightModeTextureSide);
        resolve();
      },
      undefined,
      (error) => reject(error instanceof Error ? error : new Error(String(url))),
    );
  });
  return { texture, loaded };
};
let textureSource: WorldTextureSource = browserTextureSource;

/** Node tests read the generated media through their own loader (null restores the page's). */
export function setWorldTextureSourceForTests(source: WorldTextureSource | null): void {
  textureSource = source ?? browserTextureSource;
}

/**
 * The light mode's world textures, once uploaded: a CPU rasteriser keeps its
 * own copy of every texel in the page's process, so the page's picture (a
 * canvas of up to 1024² texels) goes. Nothing uploads a world texture again.
 */
function releaseUploadedImage(texture: Texture): void {
  texture.image = null;
  texture.onUpdate = null;
}

interface GatedTexture {
  texture: Texture;
  loaded: Promise<Texture>;
}

/** Loads through the gate: every texture counts toward its `ready`, and each URL is fetched once per world. */
function gatedLoader(gate: TextureLoadGate, renderer: WorldRenderer | null, textures: Texture[]) {
  const seen = new Map<string, GatedTexture>();
  return (url: string, repeat: number, srgb: boolean): GatedTexture => {
    const known = seen.get(url);
    if (known) return known;
    gate.manager.itemStart(url);
    const started = textureSource(url);
    const texture = configureTiledTexture(started.texture, renderer, repeat, srgb);
    texture.name ||= url;
    if (renderQuality().software) texture.onUpdate = releaseUploadedImage;
    textures.push(texture);
    const loaded = started.loaded.then(
      () => {
        texture.needsUpdate = true;
        gate.manager.itemEnd(url);
        return texture;
      },
      (error: unknown) => {
        gate.manager.itemError(url);
        gate.manager.itemEnd(url);
        throw error;
      },
    );
    loaded.catch(() => undefined);
    const entry = { texture, loaded };
    seen.set(url, entry);
    return entry;
  };
}

const surfaceRepeat: Readonly<Record<FlightTerrainId, number>> = { desert: 96, coastal: 48, factory: 72, alpine: 64 };

const photoSetOf = (terrain: FlightTerrainId) =>
  terrain === "desert" ? sharedTextureSets.cliffSide : terrain === "coastal" ? sharedTextureSets.rock3 : sharedTextureSets.rockFace03;

const surfaceSetOf = (terrain: FlightTerrainId): Record<string, string> =>
  terrain === "desert" ? sharedTextureSets.rocksGround05 : terrain === "factory" ? sharedTextureSets.aerialAsphalt01 : sharedTextureSets.aerialGrassRock;

// ---------------------------------------------------------------------------
// The world

export interface AmbientRotor {
  group: Object3D;
  axis: Vector3;
  speed: number;
}

export interface ValleyAtmosphere {
  /** The valley mist's points (absent until the mist is built). */
  mist: Points | null;
  textures: Texture[];
}

export interface ValleyWorld {
  ready: Promise<void>;
  obstacles: Landmark[];
  colliders: Collider[];
  ambientRotors: AmbientRotor[];
  atmosphere: ValleyAtmosphere;
  waterSurfaces: Mesh[];
  renderTargets: WebGLRenderTarget[];
  textures: Texture[];
}

export type SceneIssueReason =
  | "transform-non-finite"
  | "geometry-empty"
  | "geometry-bounds-invalid"
  | "instance-transform-non-finite"
  | "vegetation-root-off-ground";

export interface SceneIssue {
  objectName: string;
  reason: SceneIssueReason;
}

/** The flight mode the race builds for (the world looks the same in both). */
export type ValleyWorldFlightMode = "race" | "free";

const routeClearanceMemo = new Map<FlightTerrainId, string>();

let surfaceResolution = terrainGridResolution;

/**
 * The main ground grid's cells per side (the world's 960 by default).
 * Software WebGL in the browser tests draws a coarser grid; null restores it.
 */
export function setWorldSurfaceResolutionForTests(cells: number | null): void {
  surfaceResolution = cells ?? terrainGridResolution;
}

/**
 * The main grid's cells per side in the light mode (13.3 m cells, the
 * distant landscape with every other ring to match): a CPU rasteriser sets
 * up every triangle in view on the machine's cores each frame, and the full
 * grid puts about a million of them in front of the camera.
 */
export const lightModeGridResolution = 480;

/** The main grid of this build: the tests' own, else the light mode's or the full one. */
function buildGridResolution(): number {
  if (surfaceResolution !== terrainGridResolution) return surfaceResolution;
  return renderQuality().software ? lightModeGridResolution : terrainGridResolution;
}

/** Forgets which worlds passed their route sweep (tests). */
export function clearRouteClearanceMemo(): void {
  routeClearanceMemo.clear();
}

const sortedTexts = (list: readonly unknown[]) => list.map((item) => JSON.stringify(item)).sort();

export function routeClearanceFingerprint(obstacles: readonly Landmark[], colliders: readonly Collider[]): string {
  return JSON.stringify([sortedTexts(obstacles), sortedTexts(colliders)]);
}

/**
 * A digest of `routeClearanceFingerprint`'s text (its length and two 32-bit
 * hashes of its characters), made without putting the text together: a
 * world's fingerprint runs to millions of characters (one text per forest
 * trunk), and the memo keeps it for the page's life.
 */
export function routeClearanceDigest(obstacles: readonly Landmark[], colliders: readonly Collider[]): string {
  let a = 0x811c9dc5;
  let b = 0x9e3779b9;
  let length = 0;
  const feed = (text: string) => {
    for (let i = 0; i < text.length; i += 1) {
      const c = text.charCodeAt(i);
      a = Math.imul(a ^ c, 0x01000193);
      b = Math.imul(b ^ c, 0x5bd1e995);
      b ^= b >>> 15;
    }
    length += text.length;
  };
  feed("[");
  for (const [n, list] of [obstacles, colliders].entries()) {
    feed(n === 0 ? "[" : ",[");
    for (const [i, text] of sortedTexts(list).entries()) feed(i === 0 ? JSON.stringify(text) : `,${JSON.stringify(text)}`);
    feed("]");
  }
  feed("]");
  return `${length}:${(a >>> 0).toString(16)}:${(b >>> 0).toString(16)}`;
}

/**
 * What the memo keeps of a world: its fingerprint, or in the light mode its
 * digest (the machine that draws on its CPU keeps every texel of the world
 * in the page's memory besides).
 */
function routeClearanceKey(obstacles: readonly Landmark[], colliders: readonly Collider[]): string {
  return renderQuality().software ? routeClearanceDigest(obstacles, colliders) : routeClearanceFingerprint(obstacles, colliders);
}

export const routeSweepSteps = 720;

/**
 * The largest aircraft flown along the whole flight line in 720 swept steps;
 * the first hit as a message, or null when the route is clear. Headings are
 * unwrapped so that a step across ±π turns the short way.
 */
export function sweepRouteClearance(terrain: FlightTerrainId, obstacles: readonly Landmark[], colliders: readonly Collider[]): string | null {
  const poseAt = (progress: number, heading: number) => ({ ...routePointAt(progress, terrain), heading, pitch: 0, bank: 0 });
  let heading = routeHeadingAt(0, terrain);
  let previous = poseAt(0, heading);
  for (let k = 1; k <= routeSweepSteps; k += 1) {
    const progress = k / routeSweepSteps;
    const raw = routeHeadingAt(progress, terrain);
    heading += Math.atan2(Math.sin(raw - heading), Math.cos(raw - heading));
    const pose = poseAt(progress, heading);
    const kind = sweepAircraftCollision(pose, terrain, obstacles, "jetliner", previous, collidersNearSegment(colliders, previous, pose));
    if (kind) return `扫描场景航线净空不足：${terrain} ${progress.toFixed(3)} ${kind}`;
    previous = pose;
  }
  return null;
}

const finite = (...values: number[]) => values.every((v) => Number.isFinite(v));

/** Lists objects with invalid transforms or geometry; also stored in the scene's `visualIntegrityIssues`. */
export function auditSceneGeometry(scene: Object3D, terrain: FlightTerrainId): SceneIssue[] {
  scene.updateMatrixWorld(true);
  const issues: SceneIssue[] = [];
  const reported = new Map<Object3D, Set<SceneIssueReason>>();
  const report = (object: Object3D, reason: SceneIssueReason) => {
    let reasons = reported.get(object);
    if (!reasons) reported.set(object, (reasons = new Set()));
    if (reasons.has(reason)) return;
    reasons.add(reason);
    issues.push({ objectName: object.name || object.type, reason });
  };
  const box = new Box3();
  const world = new Vector3();
  scene.traverse((object) => {
    const { position: p, quaternion: q, scale: s } = object;
    if (!finite(p.x, p.y, p.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z)) report(object, "transform-non-finite");
    const mesh = object as Mesh & { isInstancedMesh?: boolean };
    if (mesh.isMesh) {
      const geometry = mesh.geometry as BufferGeometry | undefined;
      const position = geometry?.getAttribute("position");
      if (!geometry || !position || position.count < 3) {
        report(object, "geometry-empty");
      } else {
        // A non-finite vertex is found here rather than by computeBoundingBox,
        // which would log the whole geometry to the console on top of this report.
        let vertices = true;
        for (let i = 0; i < position.count && vertices; i += 1)
          vertices = Number.isFinite(position.getX(i)) && Number.isFinite(position.getY(i)) && Number.isFinite(position.getZ(i));
        if (vertices) geometry.computeBoundingBox();
        const b = geometry.boundingBox ?? box.makeEmpty();
        if (!vertices || !geometry.boundingBox || !finite(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z))
          report(object, "geometry-bounds-invalid");
        if (mesh.isInstancedMesh) {
          const instanced = mesh as unknown as InstancedMesh;
          const values = instanced.instanceMatrix.array;
          const n = Math.min(values.length, instanced.count * 16);
          for (let i = 0; i < n; i += 1)
            if (!Number.isFinite(values[i]!)) {
              report(object, "instance-transform-non-finite");
              break;
            }
        }
      }
    }
    if (object.name.startsWith("commercial-fir-fixed-")) {
      object.getWorldPosition(world);
      if (!(Math.abs(world.y - terrainHeightAt(world.x, world.z, terrain)) <= 1.25)) report(object, "vegetation-root-off-ground");
    }
  });
  scene.userData.visualIntegrityIssues = issues;
  return issues;
}

/**
 * Slicing a world build: `next` resolves when the page has had its turn (a
 * frame drawn, input answered); the build runs one step per slice and
 * reports the steps done.
 */
export interface WorldBuildSlices {
  next(): Promise<void>;
  progress?(done: number, total: number): void;
}

/**
 * Builds a terrain's world into `scene`. Without `slices` everything
 * synchronous is in the scene on return; with them the build runs one step
 * per slice and the scene fills as it goes. `ready` waits for the build, the
 * textures and the asynchronous scenery, then audits the geometry and sweeps
 * the route. Throws (or, sliced, rejects `ready`) when the power station's
 * own route audit fails.
 */
export function buildValleyWorld(
  scene: Object3D,
  renderer: WorldRenderer | null,
  terrain: FlightTerrainId,
  _flightMode: ValleyWorldFlightMode = "race",
  slices?: WorldBuildSlices,
): ValleyWorld {
  const textures: Texture[] = [];
  const waterSurfaces: Mesh[] = [];
  const renderTargets: WebGLRenderTarget[] = [];
  const obstacles = terrainLandmarks(terrain);
  const colliders: Collider[] = [];
  const waits: Promise<unknown>[] = [];
  const atmosphere: ValleyAtmosphere = { mist: null, textures: [] };
  const torn = () => scene.userData.disposed === true;
  const steps = valleyWorldSteps(scene, renderer, terrain, { textures, waterSurfaces, renderTargets, obstacles, colliders, waits, atmosphere });

  let built: Promise<void>;
  if (!slices) {
    for (const step of steps) {
      const more = step();
      if (more) runGroundSteps(more);
    }
    built = Promise.resolve();
  } else {
    built = (async () => {
      const clock = () => (typeof performance === "undefined" ? Date.now() : performance.now());
      for (let i = 0; i < steps.length; i += 1) {
        await slices.next();
        if (torn()) return;
        const more = steps[i]!();
        let sliceStart = clock();
        while (more && !more.next().done) {
          if (clock() - sliceStart < sliceBudgetMs) continue;
          await slices.next();
          if (torn()) return;
          sliceStart = clock();
        }
        slices.progress?.(i + 1, steps.length);
      }
    })();
  }

  const ready = (async () => {
    await built;
    if (torn()) return;
    await Promise.all(waits);
    if (torn()) return;
    const issues = auditSceneGeometry(scene, terrain);
    const first = issues[0];
    if (first) throw new Error(`场景几何检查失败：${first.objectName} ${first.reason}`);
    const fingerprint = routeClearanceKey(obstacles, colliders);
    if (routeClearanceMemo.get(terrain) === fingerprint) {
      scene.userData.routeSweep = "skipped";
      return;
    }
    const failure = sweepRouteClearance(terrain, obstacles, colliders);
    if (failure) throw new Error(failure);
    routeClearanceMemo.set(terrain, fingerprint);
    scene.userData.routeSweep = "passed";
  })();
  ready.catch(() => undefined);

  return { ready, obstacles, colliders, ambientRotors: [], atmosphere, waterSurfaces, renderTargets, textures };
}

interface WorldParts {
  textures: Texture[];
  waterSurfaces: Mesh[];
  renderTargets: WebGLRenderTarget[];
  obstacles: Landmark[];
  colliders: Collider[];
  /** What `ready` waits for besides the steps. */
  waits: Promise<unknown>[];
  atmosphere: ValleyAtmosphere;
}

/**
 * The page's time a sliced build takes before it gives the page its turn: a
 * frame on a CPU rasteriser takes a few hundred milliseconds itself, so a
 * short slice would stretch the build over minutes; this one keeps the
 * loading screen drawing and answering several times a second.
 */
const sliceBudgetMs = 250;

/** The build of a world as steps in order, filling `parts`; the long ones yield between pieces of their work. */
function valleyWorldSteps(scene: Object3D, renderer: WorldRenderer | null, terrain: FlightTerrainId, parts: WorldParts): (() => GroundSteps<unknown> | void)[] {
  const { textures, waterSurfaces, renderTargets, obstacles, colliders, waits } = parts;
  const torn = () => scene.userData.disposed === true;
  let loader: ReturnType<typeof gatedLoader> | null = null;
  // A sliced build starts textures in later steps than the gate's first ones:
  // each texture's own load counts too, so a late failure still fails `ready`.
  const load = (url: string, repeat: number, srgb: boolean) => {
    const entry = loader!(url, repeat, srgb);
    const failure = entry.loaded.catch(() => {
      throw new Error(`地形贴图载入失败：${textureFileName(url)}`);
    });
    failure.catch(() => undefined);
    waits.push(failure);
    return entry;
  };
  let rockSet!: RockTextureSet;
  let factorySet!: FactoryTextureSet;
  let materials!: Promise<Awaited<ReturnType<typeof createValleyTerrainMaterials>>>;
  let surface: BufferGeometry | null = null;
  let placeholder!: MeshStandardMaterial;
  let terrainTiles: Object3D | null = null;
  let distant: Object3D | null = null;
  let ringTiles: Object3D | null = null;
  let map: PowerStationMap = { colliders: [], ready: Promise.resolve(), textures: [] };
  const landmarkColliders: Collider[] = [];
  const cells = buildGridResolution();
  const light = renderQuality().software;
  const distantStep = cells === lightModeGridResolution ? 2 : 1;

  return [
    // 1. Textures, all through one gate.
    () => {
      const gate = createTextureLoadGate();
      loader = gatedLoader(gate, renderer, textures);
      waits.push(gate.ready);
      const surfaceSet = surfaceSetOf(terrain);
      const surfaceFiles = new Set(Object.values(surfaceSet));
      const repeatOf = (url: string) => (surfaceFiles.has(url) ? surfaceRepeat[terrain] : 1);
      const photo = photoSetOf(terrain);
      // The photographic rock set also dresses the caves, formations and desert boulders.
      const photoSet = { diffuse: load(photo.diffuse, 1, true), normal: load(photo.normal, 1, false), arm: load(photo.arm, 1, false) };
      scene.userData.valleyPhotographicRockSet = { diffuse: photoSet.diffuse.texture, normal: photoSet.normal.texture, arm: photoSet.arm.texture };
      rockSet = { albedo: photoSet.diffuse.texture, normal: photoSet.normal.texture, arm: photoSet.arm.texture };
      const building = sharedTextureSets.factoryBuilding;
      factorySet = {
        albedo: load(building.diffuse, 1, true).texture,
        normal: load(building.normal, 1, false).texture,
        roughness: load(building.roughness, 1, false).texture,
        ao: load(building.ao, 1, false).texture,
      };
      materials = createValleyTerrainMaterials(terrain, (url, colour) => load(url, repeatOf(url), colour).loaded);
      materials.catch(() => undefined);
    },
    // 2. Ground geometry.
    function* () {
      surface = yield* paintedTerrainSurfaceSteps(terrain, cells);
      registerGroundSurface(terrain, "main", surface, terrain === "factory" ? undefined : cells);
    },
    // 3–4. The terrain's material arrives with its textures: the mesh tiles are
    // in the scene at once and take the material when it is decoded.
    function* () {
      placeholder = new MeshStandardMaterial({ color: 0xffffff, vertexColors: true, roughness: 1, metalness: 0 });
      // The light mode draws the tiles far from the camera on coarser lines of the grid.
      const tiles = light
        ? yield* terrainLevelTileSteps(surface!, cells, placeholder, "terrain-closed-interior-surface", lightGroundLevels)
        : yield* terrainTileSteps(surface!, placeholder, "terrain-closed-interior-surface");
      tiles.traverse((o) => {
        if ((o as Mesh).isMesh) {
          o.receiveShadow = true;
          o.castShadow = false;
        }
      });
      scene.add(tiles);
      terrainTiles = tiles;
      surface!.dispose();
      surface = null;
    },
    function* () {
      distant = terrain === "factory" ? null : yield* distantLandscapeSteps(scene, terrain, placeholder, distantStep, light ? lightGroundLevels : []);
      if (terrain === "factory") {
        const ring = buildFactoryMountainRing();
        registerGroundSurface(terrain, "mountains", ring);
        yield;
        const tiles = yield* terrainTileSteps(ring, placeholder, "factory-rocky-mountain-ring");
        tiles.traverse((o) => {
          if ((o as Mesh).isMesh) o.receiveShadow = true;
        });
        scene.add(tiles);
        ringTiles = tiles;
        ring.dispose();
      }
      const materialsReady = materials.then((m) => {
        const setMaterial = (root: Object3D | null, material: MeshStandardMaterial) =>
          root?.traverse((o) => {
            if ((o as Mesh).isMesh) (o as Mesh).material = material;
          });
        if (torn()) {
          m.terrain.dispose();
          m.mountains?.dispose();
          return;
        }
        setMaterial(terrainTiles, m.terrain);
        setMaterial(distant, m.terrain);
        if (m.mountains) {
          m.mountains.name = "factory-rocky-mountain-ring";
          setMaterial(ringTiles, m.mountains);
        }
        placeholder.dispose();
      });
      waits.push(materialsReady);
    },
    // 5. Water.
    function* () {
      if (terrain === "coastal") {
        const field = yield* shoreDepthFieldSteps();
        const fieldTexture = new DataTexture(field.data, field.resolution, field.resolution, RGBAFormat, UnsignedByteType);
        fieldTexture.magFilter = fieldTexture.minFilter = LinearFilter;
        fieldTexture.generateMipmaps = false;
        fieldTexture.needsUpdate = true;
        textures.push(fieldTexture);
        const ocean = createCoastalOcean(new PlaneGeometry(2.2 * 6400, 2.2 * 6400), fieldTexture);
        scene.add(ocean);
        waterSurfaces.push(ocean);
        renderTargets.push(ocean.getRenderTarget());
      } else if (terrain === "alpine") {
        const river = new Mesh(buildAlpineRiver(), createRiverMaterial(flightTerrainCatalogue.alpine.water));
        river.name = "alpine-physical-river-surface";
        river.receiveShadow = true;
        river.userData.baseY = river.position.y;
        river.userData.wavePhase = 0.2;
        scene.add(river);
        waterSurfaces.push(river);
      }
    },
    // 6. Ground features: the airstrip, the procedural cave (its colliders go
    // with the landmarks'), the desert boulder field, grass and surface stones.
    () => {
      addRouteAirstrip(scene, terrain);
      if (terrain !== "factory") buildProceduralCave(scene, terrain, rockSet, landmarkColliders);
      if (terrain === "desert") scatterDesertBoulderField(scene, terrain, rockSet);
    },
    () => {
      const grass = scatterGrassClusters(scene, terrain);
      // One draw of the whole valley's grass puts its every clump through the vertex stage each frame.
      if (grass && renderQuality().software) splitInstancedPatches(grass, 400, lightGrassClumpLevels());
    },
    () => {
      scatterSurfaceDetail(scene, terrain);
    },
    // 7. The power station (factory only), with the factory building set, the
    // factory material set (its coal maps repeat 6 times) and the canyon rock.
    function* () {
      if (terrain !== "factory") return;
      const materialSet: FactoryMaterialSet = {};
      for (const [key, url] of Object.entries(factoryMaterialSetFiles) as [FactoryMaterialSetKey, string][])
        materialSet[key] = load(url, key.startsWith("coal") ? 6 : 1, key.endsWith("Albedo")).texture;
      const canyonRock = load(canyonRockTexturePath, 1, true).texture;
      map = yield* powerStationMapSteps(scene, renderer as WebGLRenderer | null, factorySet, materialSet, canyonRock);
      for (const t of map.textures) if (!textures.includes(t)) textures.push(t);
      waits.push(map.ready);
    },
    // 8. Landmarks: procedural visuals of the arch and the factory ruins; the
    // rock kinds look like scanned formations only. 9. The collision list.
    () => {
      const ruinSet: RuinTextureSet = { albedo: factorySet.albedo!, normal: factorySet.normal!, roughness: factorySet.roughness!, ao: factorySet.ao! };
      for (const landmark of obstacles)
        if (!scannedOnlyKinds.has(landmark.kind)) buildLandmarkVisual(scene, landmark, terrain, rockSet, landmarkColliders, ruinSet);
      colliders.push(...map.colliders, ...landmarkColliders);
    },
    // 10. Asynchronous scenery, all at once, appending to `colliders`; the fir
    // forest once the others and the map are in.
    () => {
      const fixed = placeFixedDetailScenery(scene, terrain, colliders);
      for (const t of fixed.textures) textures.push(t);
      const outcrops = placeRockOutcrops(scene, terrain, colliders);
      const formations = placeLandmarkFormations(scene, terrain, obstacles, colliders);
      const caves = placeScannedCaves(scene, terrain, obstacles, rockSet, colliders);
      const forest = Promise.all([fixed.ready, outcrops, formations, caves, map.ready]).then(() => (torn() ? undefined : buildFirForest(scene, terrain, colliders)));
      const scenery: Promise<unknown>[] = [fixed.ready, outcrops, formations, caves, forest];
      for (const p of scenery) p.catch(() => undefined);
      waits.push(...scenery);
    },
    // 11. Atmosphere. 12. First audit: only the scene's marks.
    () => {
      const mist = buildValleyMist(scene, terrain);
      parts.atmosphere.mist = mist.mist;
      parts.atmosphere.textures = mist.textures;
      for (const t of mist.textures) textures.push(t);
      auditSceneGeometry(scene, terrain);
    },
  ];
}

// ---------------------------------------------------------------------------
// Animation and teardown

/** One frame of the water and the mist at frame time `timeMs`. */
export function animateValleyWorld(world: Pick<ValleyWorld, "waterSurfaces" | "atmosphere">, timeMs: number): void {
  for (const surface of world.waterSurfaces) {
    const material = surface.material as ShaderMaterial & { isShaderMaterial?: boolean };
    if (material.isShaderMaterial) {
      const time = material.uniforms?.uTime;
      if (time) time.value = timeMs / 1000;
      continue;
    }
    const riverTime = (material.userData as { flightRiverTime?: { value: number } }).flightRiverTime;
    if (riverTime) riverTime.value = timeMs / 1000;
    const baseY = typeof surface.userData.baseY === "number" ? (surface.userData.baseY as number) : 0;
    const phase = typeof surface.userData.wavePhase === "number" ? (surface.userData.wavePhase as number) : 0;
    surface.position.y = baseY + 0.055 * Math.sin(0.00072 * timeMs + phase);
  }
  const mist = world.atmosphere.mist;
  if (mist) {
    const d = 34 * Math.sin(0.000021 * timeMs);
    mist.position.x = -0.42 * d;
    mist.position.z = 18 * Math.sin(0.000027 * timeMs);
  }
}

/**
 * Frees every geometry, material and texture under `root` (and `extraTextures`),
 * shared cached geometry included: three.js uploads it again when a later
 * world uses it. Render targets stay with their owner.
 */
export function disposeObjectTree(root: Object3D, extraTextures: readonly Texture[] = []): DisposalCounts {
  return disposeTree(root, extraTextures, "all");
}

/** The race's teardown of a world: stops its asynchronous steps, then frees the scene, its targets and the forest's shadow material. */
export function disposeValleyWorld(scene: Object3D, world: Pick<ValleyWorld, "textures" | "renderTargets">): DisposalCounts {
  scene.userData.disposed = true;
  const counts = disposeObjectTree(scene, world.textures);
  for (const target of world.renderTargets) target.dispose();
  const forestDepth = scene.userData.flightForestDepthMaterial as { dispose?: () => void } | undefined;
  forestDepth?.dispose?.();
  return counts;
}
