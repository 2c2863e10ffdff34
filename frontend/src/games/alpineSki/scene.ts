// The ski game's three.js world in its container: the valley, course and
// markers, trees, rocks and the skier, loaded in the background while the
// status names what has settled; one frame drawn per `render` from the run's
// state. The world is put together by section builders (sky and lights, snow
// surfaces, course markers, valley, skier, tracks, snow effects), each of
// which only reads the render state and the frame derived from it (skier on
// the snow, markers reacting, tracks, spray, snowfall, the chase or
// first-person camera, distance culling of the detailed firs, the coins in
// view and, in the light mode, the ground's far levels).
import {
  AgXToneMapping,
  BackSide,
  BoxGeometry,
  BasicShadowMap,
  BufferAttribute,
  BufferGeometry,
  CanvasTexture,
  Color,
  DirectionalLight,
  EquirectangularReflectionMapping,
  FogExp2,
  Frustum,
  Group,
  HemisphereLight,
  InstancedMesh,
  Matrix4,
  SkinnedMesh,
  Mesh,
  MeshStandardMaterial,
  Object3D,
  PCFShadowMap,
  PerspectiveCamera,
  PointLight,
  Points,
  PointsMaterial,
  Box3,
  DoubleSide,
  Scene,
  ShaderLib,
  ShaderMaterial,
  Sphere,
  SpotLight,
  SRGBColorSpace,
  UniformsUtils,
  Vector3,
  WebGLRenderer,
  type Light,
  type Texture,
  type WebGLRenderTarget,
} from "three";
import { loadHdrSky, loadTilingTexture } from "../three/assets";
import { disposeObjectTree } from "../three/dispose";
import { sharedSkies, sharedTextureSets } from "../three/sharedMedia";
import { loadValleyFlightElevation } from "../world/elevation";
import { createFirImpostorForest } from "../world/expeditionTerrain";
import { firImpostorGeometry } from "../world/firForest";
import { cloneSharedNaturalModel, loadNaturalVegetationSet, naturalAssetCatalogue } from "../world/naturalAssets";
import { loadRiderModel } from "../world/riderModel";
import { loadScannedRockAssets } from "../world/valleyFlightScannedAssets";
import {
  alpineSkiCheckpoints,
  alpineSkiCoins,
  alpineSkiGates,
  alpineSkiHeadingAt,
  alpineSkiObstacles,
  alpineSkiPickups,
  alpineSkiPitchAt,
  alpineSkiStartZ,
  alpineSkiTerrainLift,
  alpineSkiWorldPoint,
} from "./course";
import { alpineSkiResourceNames, type AlpineSkiAssetStatus, type AlpineSkiRenderState, type AlpineSkiResourceName, type AlpineSkiSceneHandle } from "./sceneTypes";
import { nextTask, preparationText, prepareInSlices } from "../three/compile";
import { steppedPrefilter } from "../three/steppedPrefilter";
import { renderQuality, type RenderQuality } from "../three/rasterizer";
import { drawAlone, drawableKinds, warmUpText } from "../three/warmUp";
import { coarseGridRowChunks, gridRowChunks, instancedCopies, mergeByMaterial, sortCopies, type CopyLists } from "./batching";
import {
  alpineSkiSkierPose,
  applySkierPose,
  applySkierSuit,
  buildRiggedSkier,
  createProceduralSkier,
  followHands,
  loadAlpineSkiEquipment,
  type AlpineSkier,
  type AlpineSkiEquipmentModels,
} from "./skier";
import {
  addDistanceFade,
  addSnowCap,
  alpineSkiClearOfCourse,
  alpineSkiCourseRibbonGeometry,
  alpineSkiDistantRangeGeometry,
  alpineSkiDistantRangeGrid,
  alpineSkiFirPlacements,
  alpineSkiOutcropSpots,
  alpineSkiSunOffset,
  alpineSkiTerrainGeometry,
  alpineSkiTerrainGrid,
  alpineSkiTerrainHeight,
  alpineSkiWoodlandSpots,
  assignSnowMaps,
  createAlpineBoundary,
  createAlpineCheckpoint,
  createAlpineCoin,
  createAlpineGate,
  createAlpineLandmarks,
  createAlpineObstacle,
  createAlpinePickup,
  createAlpinePlatforms,
  createAlpineSkyDome,
  createAlpineSnowMaterial,
  createGroomedSnowMaterial,
  darkSkyLight,
  placeOnCourse,
  type AlpineSnowMaterial,
} from "./valley";
import { skyTextureLightProbe } from "./skyLight";

export type { AlpineSkiAssetStatus, AlpineSkiRenderState, AlpineSkiSceneHandle } from "./sceneTypes";

/** The fir impostor atlas (8 views around by 3 heights). */
export const alpineSkiFirAtlasUrl = "/valley-flight/vegetation/fir-tree-atlas.png";

const trackSections = 900;
/** The scene's background colour, shown by the light mode while it loads. */
const loadingSky = new Color(0x94c3df);
const sprayCount = 140;
const flakeCount = 1100;

interface Strip {
  mesh: Mesh;
  positions: Float32Array;
  halfWidth: number;
}

function createStrip(name: string, halfWidth: number, material: MeshStandardMaterial): Strip {
  const positions = new Float32Array(trackSections * 2 * 3);
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(positions, 3));
  const indices = new Uint32Array((trackSections - 1) * 6);
  for (let i = 0; i < trackSections - 1; i++) indices.set([2 * i, 2 * i + 1, 2 * i + 2, 2 * i + 1, 2 * i + 3, 2 * i + 2], i * 6);
  geometry.setIndex(new BufferAttribute(indices, 1));
  geometry.setDrawRange(0, 0);
  const mesh = new Mesh(geometry, material);
  mesh.name = name;
  mesh.renderOrder = 2;
  mesh.frustumCulled = false;
  return { mesh, positions, halfWidth };
}

function snowflakeTexture(): Texture | null {
  if (typeof document === "undefined") return null;
  const canvas = document.createElement("canvas");
  canvas.width = 32;
  canvas.height = 32;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  const g = ctx.createRadialGradient(16, 16, 0, 16, 16, 16);
  g.addColorStop(0, "rgba(255,255,255,1)");
  g.addColorStop(1, "rgba(220,236,255,0)");
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, 32, 32);
  const t = new CanvasTexture(canvas);
  t.colorSpace = SRGBColorSpace;
  return t;
}

/** What every section of the scene shares while it is built. */
interface SkiBuildKit {
  scene: Scene;
  quality: RenderQuality;
  maxAnisotropy: number;
  /** Textures the scene loaded itself (freed with it). */
  ownTextures: Texture[];
  /** The light mode's sky light for the snow (harmonics of the photographed sky, dark until it arrives). */
  skyLight: { value: Vector3[] };
  isDisposed(): boolean;
  settle(name: AlpineSkiResourceName, error?: unknown): void;
}

/** This frame's view of the run, derived once from the render state. */
interface SkiFrame {
  /** The skier's point on the snow. */
  point: Vector3;
  /** Course heading plus the skier's own heading (rad). */
  travel: number;
  /** Seconds since the last frame (0 on the first), capped at 0.05. */
  step: number;
}

/** A part of the world: built once, then updated each frame by only reading the state. */
interface SkiSection {
  update?(state: AlpineSkiRenderState, frame: SkiFrame): void;
  dispose?(): void;
}

function buildRenderer(container: HTMLElement, quality: RenderQuality): { renderer: WebGLRenderer; camera: PerspectiveCamera } {
  const renderer = new WebGLRenderer({ antialias: quality.antialias, alpha: false, powerPreference: "high-performance" });
  renderer.outputColorSpace = SRGBColorSpace;
  renderer.toneMapping = AgXToneMapping;
  renderer.toneMappingExposure = 1.04;
  renderer.shadowMap.enabled = true;
  // The light mode reads the sun's shadow map once per pixel: the filtered
  // map takes five taps per pixel of the snow, each with its own
  // trigonometry (about a tenth of the frame there, measured frame against
  // frame).
  renderer.shadowMap.type = quality.software ? BasicShadowMap : PCFShadowMap;
  container.appendChild(renderer.domElement);
  return { renderer, camera: new PerspectiveCamera(58, 1, 0.1, 2400) };
}

/** The photographed sky (the gradient dome until it arrives), the hemisphere, the sun that follows the skier, the fill light. */
function buildSkyAndLights(kit: SkiBuildKit, renderer: WebGLRenderer, camera: PerspectiveCamera): SkiSection {
  const { scene, quality } = kit;
  scene.background = new Color(0x94c3df);
  scene.fog = new FogExp2(0xc5dce9, 0.00095);
  scene.environmentIntensity = 0.68;
  const dome = createAlpineSkyDome();
  scene.add(dome);
  scene.add(new HemisphereLight(0xecf8ff, 0xa7bfd0, 1.4));
  const sun = new DirectionalLight(0xfff4dc, 2.8);
  sun.castShadow = true;
  sun.shadow.mapSize.setScalar(quality.software ? 512 : Math.min(2048, quality.maxShadowMapSize));
  sun.shadow.camera.left = -70;
  sun.shadow.camera.right = 70;
  sun.shadow.camera.top = 70;
  sun.shadow.camera.bottom = -70;
  sun.shadow.camera.far = 700;
  sun.shadow.normalBias = 0.035;
  sun.shadow.camera.layers.enable(shadowOnlyLayer);
  scene.add(sun, sun.target);
  const fill = new DirectionalLight(0xbdeaff, 0.38);
  fill.position.set(170, 120, -160);
  scene.add(fill);

  let environment: Texture | null = null;
  let lateSky: WebGLRenderTarget | null = null;
  loadHdrSky(sharedSkies.skiPartlyCloudy.path).then(
    (sky) => {
      if (kit.isDisposed()) {
        sky.dispose();
        return;
      }
      sky.mapping = EquirectangularReflectionMapping;
      if (quality.software) {
        // The light snow's share of the sky's light, at the strength the
        // image-based light gives the other materials.
        const probe = skyTextureLightProbe(sky, scene.environmentIntensity);
        if (probe) probe.coefficients.forEach((c, i) => kit.skyLight.value[i]!.copy(c));
      }
      environment = sky;
      if (quality.software) {
        // The light mode draws the sky after the opaque scene, where nothing
        // covers it (the background is otherwise shaded under the whole
        // frame first): the same blurred sky from the same prefiltered image,
        // which lights the other materials too, prefiltered a band a task.
        steppedPrefilter(renderer, { kind: "equirect", texture: sky }, { yieldStep: nextTask, cancelled: () => kit.isDisposed() }).then(
          (target) => {
            if (!target) return;
            if (kit.isDisposed()) {
              target.dispose();
              return;
            }
            lateSky = target;
            scene.environment = target.texture;
            scene.background = null;
            scene.add(createLateSky(target.texture, skyBlurriness));
            dome.visible = false;
            kit.settle("天空");
          },
          (error) => kit.settle("天空", error),
        );
        return;
      }
      scene.environment = sky;
      scene.background = sky;
      scene.backgroundBlurriness = skyBlurriness;
      scene.backgroundIntensity = 1;
      dome.visible = false;
      kit.settle("天空");
    },
    (error) => kit.settle("天空", error),
  );
  return {
    update(_state, frame) {
      const p = frame.point;
      sun.target.position.copy(p);
      sun.position.set(p.x + alpineSkiSunOffset[0], p.y + alpineSkiSunOffset[1], p.z + alpineSkiSunOffset[2]);
      sun.target.updateMatrixWorld();
      dome.position.copy(camera.position);
    },
    dispose() {
      environment?.dispose();
      lateSky?.dispose();
    },
  };
}

/** How blurred the photographed sky is drawn. */
const skyBlurriness = 0.035;

/**
 * The sky as the renderer draws a blurred background (its own shaders, a
 * box round the camera at the far plane), but drawn after the opaque scene
 * with the depth test, so that only the pixels nothing covers are shaded.
 */
export function createLateSky(prefiltered: Texture, blurriness: number): Mesh {
  const material = new ShaderMaterial({
    name: "AlpineSkiLateSky",
    uniforms: UniformsUtils.clone(ShaderLib.backgroundCube.uniforms),
    vertexShader: ShaderLib.backgroundCube.vertexShader,
    fragmentShader: ShaderLib.backgroundCube.fragmentShader,
    side: BackSide,
    depthTest: true,
    depthWrite: false,
    fog: false,
  });
  material.uniforms.envMap!.value = prefiltered;
  material.uniforms.backgroundBlurriness!.value = blurriness;
  material.uniforms.backgroundIntensity!.value = 1;
  // The renderer picks the prefiltered image's program variant from the material's map.
  Object.defineProperty(material, "envMap", { get: () => material.uniforms.envMap!.value as Texture });
  const geometry = new BoxGeometry(1, 1, 1);
  geometry.deleteAttribute("normal");
  geometry.deleteAttribute("uv");
  const box = new Mesh(geometry, material);
  box.name = "alpine-ski-late-sky";
  box.frustumCulled = false;
  box.renderOrder = lateSkyOrder;
  box.onBeforeRender = (_renderer, _scene, camera) => {
    box.matrixWorld.copyPosition(camera.matrixWorld);
  };
  return box;
}

/** After every opaque drawable (the transparent ones come after it). */
const lateSkyOrder = 1e6;

/** The snow materials of the terrain and the course ribbon, with their photographed maps and the mountain rock. */
function buildSnowSurfaces(kit: SkiBuildKit): { terrainMaterial: AlpineSnowMaterial; rangeMaterial: AlpineSnowMaterial } {
  const { scene, maxAnisotropy, skyLight } = kit;
  const rock = { value: null as Texture | null };
  const light = kit.quality.software;
  const terrainMaterial = createAlpineSnowMaterial({}, { rock, light, skyLight });
  // The distant range, kilometres out: the light mode draws it without the
  // relief maps (finer than a pixel there).
  const rangeMaterial = light ? createAlpineSnowMaterial({}, { rock, light, skyLight }) : terrainMaterial;
  const ribbonMaterial = createGroomedSnowMaterial({}, light, skyLight);
  const ribbon = new Mesh(alpineSkiCourseRibbonGeometry(), ribbonMaterial);
  ribbon.name = "alpine-ski-continuous-course-ribbon";
  ribbon.receiveShadow = true;
  if (light) {
    // The light mode draws the ribbon before the snow it lies on, pulled a
    // little toward the camera: the snow under it then fails the depth test
    // before it is shaded (the ribbon still wins where the two meet far off).
    ribbon.renderOrder = -1;
    ribbonMaterial.polygonOffset = true;
    ribbonMaterial.polygonOffsetFactor = -1;
    ribbonMaterial.polygonOffsetUnits = -2;
  }
  scene.add(ribbon);
  const snowSet = sharedTextureSets.snow02;
  const snowMaps: [AlpineSkiResourceName, string, "map" | "normalMap" | "roughnessMap" | "displacementMap", boolean][] = [
    ["雪面颜色", snowSet.diffuse, "map", true],
    ["雪面纹理", snowSet.normal, "normalMap", false],
    ["雪面反光", snowSet.roughness, "roughnessMap", false],
    ["雪面起伏", snowSet.displacement, "displacementMap", false],
  ];
  for (const [name, url, slot, color] of snowMaps) {
    loadTilingTexture(url, { color, anisotropy: Math.min(12, maxAnisotropy) }).then(
      (texture) => {
        if (kit.isDisposed()) {
          texture.dispose();
          return;
        }
        kit.ownTextures.push(texture);
        assignSnowMaps(terrainMaterial, { [slot]: texture });
        assignSnowMaps(ribbonMaterial, { [slot]: texture });
        if (rangeMaterial !== terrainMaterial && (slot === "map" || slot === "roughnessMap")) assignSnowMaps(rangeMaterial, { [slot]: texture });
        kit.settle(name);
      },
      (error) => kit.settle(name, error),
    );
  }
  loadTilingTexture(naturalAssetCatalogue.terrain.rockDiffuse, { color: true, anisotropy: Math.min(8, maxAnisotropy) }).then(
    (texture) => {
      if (kit.isDisposed()) {
        texture.dispose();
        return;
      }
      kit.ownTextures.push(texture);
      rock.value = texture;
      terrainMaterial.needsUpdate = true;
      rangeMaterial.needsUpdate = true;
      kit.settle("山壁");
    },
    (error) => kit.settle("山壁", error),
  );
  return { terrainMaterial, rangeMaterial };
}

/** How far round a coin's centre it may be drawn: its bob and its shadow (m). */
const coinViewRadius = 2.5;
/**
 * How far from the skier a coin may fall within the sun's shadow map (its
 * ±70 m square, stretched over the snow by the sun's height, and then some).
 */
const coinShadowReach = 150;
/** Where the light mode's coins take their coarser copy (m from the camera). */
const farCoinFrom = 60;
/** The layer of what only the sun's shadow camera draws. */
const shadowOnlyLayer = 1;

/** The gates, coins, pickups, obstacles, checkpoint arches, boundary nets and platforms; the markers react to the run (`camera`: the view the coins are culled by, placed for this frame). */
function buildCourseMarkers(kit: SkiBuildKit, camera: PerspectiveCamera): SkiSection {
  const { scene } = kit;
  scene.add(createAlpineBoundary(), createAlpinePlatforms());
  const gates: { id: string; materials: MeshStandardMaterial[]; glow: number }[] = [];
  alpineSkiGates.forEach((g, i) => {
    const gate = mergeByMaterial(createAlpineGate(i));
    placeOnCourse(gate, g.progress, g.lateral, 0, 0, false);
    const materials: MeshStandardMaterial[] = [];
    gate.traverse((obj) => {
      const m = (obj as Mesh).material as MeshStandardMaterial | undefined;
      if ((obj as Mesh).isMesh && m?.isMeshStandardMaterial) materials.push(m);
    });
    gates.push({ id: g.id, materials, glow: -1 });
    scene.add(gate);
  });
  // The coins are all alike: one instanced mesh per material, each coin in
  // view placed every frame, the others (collected, or out of view) not
  // drawn at all: the instances in view come first and the count stops
  // after them (the meshes' own culling is off: they cull by coin). Their
  // shadows come from copies on a layer only the sun's shadow camera sees,
  // holding the coins near the skier (where the shadow map reaches). The
  // light mode draws the coins far from the camera with fewer segments.
  const coin = mergeByMaterial(createAlpineCoin());
  const coinParts = instancedCopies(coin, alpineSkiCoins.length);
  const coinCasters = instancedCopies(coin, alpineSkiCoins.length);
  const coinMaterials = coin.children.map((c) => (c as Mesh).material as MeshStandardMaterial);
  const gold = coinMaterials.find((m) => m.metalness === 0.85)!;
  const star = coinMaterials.find((m) => m !== gold)!;
  const farCoinParts = kit.quality.software ? instancedCopies(mergeByMaterial(createAlpineCoin(12, { gold, star })), alpineSkiCoins.length) : [];
  for (const part of [...coinParts, ...farCoinParts]) part.castShadow = false;
  for (const part of coinCasters) {
    part.layers.set(shadowOnlyLayer);
    part.name = `${part.name}-shadow`;
  }
  for (const part of [...coinParts, ...farCoinParts, ...coinCasters]) {
    part.frustumCulled = false;
    scene.add(part);
  }
  const coinCentres = alpineSkiCoins.map((c) => {
    const p = alpineSkiWorldPoint(c.progress, c.lateral);
    return new Vector3(p.x, p.y + 1.05, p.z);
  });
  const coinAt = new Object3D();
  const view = new Frustum();
  const viewMatrix = new Matrix4();
  const coinLists: CopyLists = { near: [], far: [], casting: [] };
  const coinOptions = { radius: coinViewRadius, shadowReach: coinShadowReach, ...(farCoinParts.length > 0 ? { farFrom: farCoinFrom } : {}) };
  /** Places the listed coins, in order, as the first copies of `parts`, and draws no more. */
  const placeCoins = (parts: InstancedMesh[], list: readonly number[], now: number) => {
    list.forEach((index, n) => {
      const p = coinCentres[index]!;
      coinAt.position.set(p.x, p.y + 0.12 * Math.sin(0.004 * now + index), p.z);
      coinAt.rotation.set(0, 0.0024 * now + 0.31 * index, 0);
      coinAt.updateMatrix();
      for (const part of parts) part.setMatrixAt(n, coinAt.matrix);
    });
    for (const part of parts) {
      part.count = list.length;
      part.instanceMatrix.needsUpdate = true;
    }
  };
  const pickups = alpineSkiPickups.map((k) => {
    const pickup = createAlpinePickup(k.kind);
    const p = alpineSkiWorldPoint(k.progress, k.lateral);
    pickup.position.set(p.x, p.y + 1.2, p.z);
    scene.add(pickup);
    return pickup;
  });
  for (const o of alpineSkiObstacles) {
    const obstacle = mergeByMaterial(createAlpineObstacle(o.kind));
    placeOnCourse(obstacle, o.progress, o.lateral, o.kind === "rail" ? Math.PI / 2 + 0.12 : o.kind === "safetyNet" ? Math.PI / 2 : 0);
    scene.add(obstacle);
  }
  for (const c of alpineSkiCheckpoints) {
    const arch = mergeByMaterial(createAlpineCheckpoint());
    placeOnCourse(arch, c.progress, c.lateral, 0, 0, false);
    scene.add(arch);
  }
  return {
    update(state, frame) {
      camera.updateMatrixWorld();
      view.setFromProjectionMatrix(viewMatrix.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse));
      sortCopies(coinCentres, (index) => state.collectedCoins.has(alpineSkiCoins[index]!.id), view, camera.position, frame.point, coinOptions, coinLists);
      placeCoins(coinParts, coinLists.near, state.now);
      placeCoins(farCoinParts, coinLists.far, state.now);
      placeCoins(coinCasters, coinLists.casting, state.now);
      alpineSkiPickups.forEach((k, index) => {
        const pickup = pickups[index]!;
        pickup.visible = !state.collectedPickups.has(k.id);
        pickup.rotation.y = 0.0018 * state.now + index;
      });
      for (const gate of gates) {
        const glow = state.passedGates.has(gate.id) ? 0x0f5a2e : state.missedGates.has(gate.id) ? 0x6d1218 : 0;
        if (glow === gate.glow) continue;
        gate.glow = glow;
        for (const m of gate.materials) {
          m.emissive.setHex(glow);
          m.emissiveIntensity = glow ? 0.34 : 0;
        }
      }
    },
  };
}

/** A stretch of ground drawn with its far level (every other row and column) beyond `distance` from the camera. */
interface DistanceLevel {
  mesh: Mesh;
  near: BufferGeometry;
  far: BufferGeometry;
  distance: number;
  isFar: boolean;
}

/** Where the light mode's terrain stretches take their far level (m from the camera to the stretch's bounds). */
const terrainFarFrom = 160;
/** Where the distant range's stretches do. */
const rangeFarFrom = 900;

interface FirBatch {
  group: Group;
  sphere: Sphere;
  shown: boolean;
  /** Whether its trees cast shadows (null until the first frame sets it). */
  cast: boolean | null;
}

function addDetailedFirs(scene: Scene, template: Object3D, firBatches: FirBatch[]): void {
  const byBatch = new Map<number, Group>();
  const size = new Box3().setFromObject(template).getSize(new Vector3());
  for (const fir of alpineSkiFirPlacements()) {
    if (!fir.detailed) continue;
    const key = Math.floor(fir.progress / 100);
    let batch = byBatch.get(key);
    if (!batch) {
      batch = new Group();
      batch.name = "alpine-ski-grounded-forest-batch";
      byBatch.set(key, batch);
    }
    const tree = cloneSharedNaturalModel(template);
    tree.traverse((o) => {
      const m = o as Mesh;
      if (!m.isMesh) return;
      m.name = `alpine-ski-forest-${m.name}`;
      for (const mat of (Array.isArray(m.material) ? m.material : [m.material]) as MeshStandardMaterial[]) {
        if (!mat.isMeshStandardMaterial) continue;
        mat.roughness = 0.92;
        mat.envMapIntensity = 0.5;
        addDistanceFade(mat);
      }
    });
    const k = fir.height / Math.max(1e-3, size.y);
    tree.scale.setScalar(k);
    const box = new Box3().setFromObject(tree);
    const centre = box.getCenter(new Vector3());
    const radius = Math.max(box.max.x - box.min.x, box.max.z - box.min.z) / 2;
    const lateral = alpineSkiClearOfCourse(fir.progress, fir.lateral, radius);
    const x = alpineSkiWorldPoint(fir.progress, lateral).x;
    const z = alpineSkiStartZ - fir.progress;
    tree.position.set(x - centre.x, alpineSkiTerrainHeight(x, fir.progress) - 0.08 - box.min.y, z - centre.z);
    tree.rotation.y = fir.yaw;
    batch.add(tree);
  }
  for (const batch of byBatch.values()) {
    scene.add(batch);
    batch.updateMatrixWorld(true);
    const sphere = new Box3().setFromObject(batch).getBoundingSphere(new Sphere());
    batch.userData.boundingSphere = sphere;
    firBatches.push({ group: batch, sphere, shown: true, cast: null });
  }
}

function addOutcrops(scene: Scene, rocks: Awaited<ReturnType<typeof loadScannedRockAssets>>): void {
  const outcrops = new Group();
  outcrops.name = "alpine-snow-capped-scan-outcrops";
  for (const spot of alpineSkiOutcropSpots()) {
    const asset = rocks[spot.model];
    if (!asset) continue;
    const rockModel = cloneSharedNaturalModel(asset.levels[1]);
    rockModel.traverse((o) => {
      const m = o as Mesh;
      if (!m.isMesh) return;
      for (const mat of (Array.isArray(m.material) ? m.material : [m.material]) as MeshStandardMaterial[]) if (mat.isMeshStandardMaterial) addSnowCap(mat);
    });
    const box = new Box3().setFromObject(rockModel);
    const size = box.getSize(new Vector3());
    const k = spot.height / Math.max(1e-3, size.y);
    rockModel.scale.setScalar(k);
    const radius = (Math.max(size.x, size.z) * k) / 2;
    const lateral = alpineSkiClearOfCourse(spot.progress, spot.lateral, radius);
    const holder = new Group();
    const centre = box.getCenter(new Vector3()).multiplyScalar(k);
    rockModel.position.set(-centre.x, -box.min.y * k - 0.28 * spot.height, -centre.z);
    holder.add(rockModel);
    const x = alpineSkiWorldPoint(spot.progress, lateral).x;
    holder.position.set(x, alpineSkiTerrainHeight(x, spot.progress), alpineSkiStartZ - spot.progress);
    holder.rotation.y = 2.399 * spot.index;
    outcrops.add(holder);
  }
  scene.add(outcrops);
}

/**
 * The valley (it needs the elevation grids for its far ridges; a failed load
 * leaves them flat): terrain, distant range, huts and signs, the woodland
 * impostors, the detailed firs shown by distance from the camera, the rocks.
 */
function buildValley(kit: SkiBuildKit, surfaces: { terrainMaterial: AlpineSnowMaterial; rangeMaterial: AlpineSnowMaterial }, camera: PerspectiveCamera): SkiSection {
  const { terrainMaterial, rangeMaterial } = surfaces;
  const { scene } = kit;
  const firBatches: FirBatch[] = [];
  const levels: DistanceLevel[] = [];
  const loadTrees = () =>
    Promise.all([loadNaturalVegetationSet(["firLod0", "firSapling"]), loadTilingTexture(alpineSkiFirAtlasUrl, { color: true })]).then(
      ([set, atlas]) => {
        if (kit.isDisposed()) {
          atlas.dispose();
          return;
        }
        if (set.firSapling) addDetailedFirs(scene, set.firSapling, firBatches);
        const spots = alpineSkiWoodlandSpots().map((s) => {
          const x = alpineSkiWorldPoint(s.progress, s.lateral).x;
          return { x, y: alpineSkiTerrainHeight(x, s.progress) - 0.12, z: alpineSkiStartZ - s.progress, height: s.height, yaw: s.yaw };
        });
        const woodland = createFirImpostorForest(atlas, spots);
        woodland.name = "alpine-complete-needle-canopy-woodland";
        if (kit.quality.software) {
          // A CPU rasteriser shades every pixel of the quad, the alpha
          // test's too: the light mode's quads are cut to the fir's outline
          // (the same trees, fewer pixels thrown away).
          woodland.geometry.dispose();
          woodland.geometry = firImpostorGeometry();
        }
        (woodland.material as unknown as { color: Color }).color.setHex(0xe2edf0);
        scene.add(woodland);
        kit.settle("林木");
      },
      (error) => kit.settle("林木", error),
    );
  const loadRocks = () =>
    loadScannedRockAssets(["coastalCliff", "boulder"]).then(
      (rocks) => {
        if (kit.isDisposed()) return;
        addOutcrops(scene, rocks);
        kit.settle("山石");
      },
      (error) => kit.settle("山石", error),
    );
  loadValleyFlightElevation()
    .catch((error: unknown) => console.warn("[高山滑雪] 山脊高程加载失败", error))
    .then(() => {
      if (kit.isDisposed()) return;
      // The terrain in stretches of 30 rows (about 100 m of the course): those behind the camera are culled.
      const { rows, columns } = alpineSkiTerrainGrid;
      const terrainGeometry = alpineSkiTerrainGeometry();
      const terrainStretches = gridRowChunks(terrainGeometry, rows, columns, 30);
      const terrainMeshes = terrainStretches.map((stretch) => {
        const terrain = new Mesh(stretch, terrainMaterial);
        terrain.name = "alpine-ski-pbr-snow-terrain";
        terrain.receiveShadow = true;
        scene.add(terrain);
        return terrain;
      });
      const rangeGeometry = alpineSkiDistantRangeGeometry();
      if (kit.quality.software) {
        // The light mode draws the stretches far from the camera with every
        // other row and column (their first and last rows whole, so that
        // they meet their neighbours without cracks), the distant range
        // likewise in stretches of its own.
        const far = coarseGridRowChunks(terrainGeometry, rows, columns, 30, terrainStretches);
        terrainMeshes.forEach((mesh, n) => levels.push({ mesh, near: mesh.geometry, far: far[n]!, distance: terrainFarFrom, isFar: false }));
        const { rows: rangeRows, columns: rangeColumns } = alpineSkiDistantRangeGrid;
        const rangeStretches = gridRowChunks(rangeGeometry, rangeRows, rangeColumns, 20);
        const rangeFar = coarseGridRowChunks(rangeGeometry, rangeRows, rangeColumns, 20, rangeStretches);
        rangeStretches.forEach((stretch, n) => {
          const range = new Mesh(stretch, rangeMaterial);
          range.name = "alpine-ski-continuous-distant-range";
          scene.add(range);
          levels.push({ mesh: range, near: stretch, far: rangeFar[n]!, distance: rangeFarFrom, isFar: false });
        });
      } else {
        const range = new Mesh(rangeGeometry, rangeMaterial);
        range.name = "alpine-ski-continuous-distant-range";
        scene.add(range);
      }
      scene.add(createAlpineLandmarks());
      void loadTrees();
      void loadRocks();
    });
  return {
    update() {
      for (const level of levels) {
        const d = level.mesh.geometry.boundingBox!.distanceToPoint(camera.position);
        const isFar = level.isFar ? d > level.distance - 15 : d > level.distance + 15;
        if (isFar === level.isFar) continue;
        level.isFar = isFar;
        level.mesh.geometry = isFar ? level.far : level.near;
      }
      for (const batch of firBatches) {
        const d = Math.max(0, camera.position.distanceTo(batch.sphere.center) - batch.sphere.radius);
        batch.shown = batch.shown ? d < 880 : d < 850;
        batch.group.visible = batch.shown;
        const cast = batch.shown && d < 135;
        if (cast === batch.cast) continue;
        batch.cast = cast;
        batch.group.traverse((obj) => {
          if ((obj as Mesh).isMesh) obj.castShadow = cast;
        });
      }
    },
  };
}

/** The skier: a procedural figure until the rider and the equipment have loaded, posed and placed from the run. */
function buildSkier(kit: SkiBuildKit): SkiSection & { current(): AlpineSkier } {
  const { scene } = kit;
  let skier: AlpineSkier = createProceduralSkier();
  scene.add(skier.object);
  const equipment = loadAlpineSkiEquipment().then(
    (models) => {
      kit.settle("雪具");
      return models as AlpineSkiEquipmentModels | null;
    },
    (error) => {
      kit.settle("雪具", error);
      return null;
    },
  );
  Promise.all([loadRiderModel(), equipment]).then(
    ([rider, models]) => {
      if (kit.isDisposed()) return;
      const rigged = buildRiggedSkier(rider, models);
      rigged.object.position.copy(skier.object.position);
      rigged.object.quaternion.copy(skier.object.quaternion);
      scene.remove(skier.object);
      disposeObjectTree(skier.object);
      skier = rigged;
      scene.add(skier.object);
      kit.settle("人物");
    },
    (error) => kit.settle("人物", error),
  );
  const up = new Vector3(0, 1, 0);
  return {
    current: () => skier,
    update(state, frame) {
      const r = state.runtime;
      const point = frame.point;
      const skis = state.equipment === "skis";
      skier.boards.visible = skis && !state.falling;
      skier.board.visible = !skis && !state.falling;
      for (const pole of skier.poles) pole.visible = skis && !state.falling;
      applySkierSuit(skier, state.suit);
      const pose = alpineSkiSkierPose(r.edgeAngle, r.heading, state.equipment);
      // Placement first, so that the pose works in the skier's current frame.
      const o = skier.object;
      o.position.set(point.x, point.y + 0.095 + skier.skierBaseLift, point.z);
      const yaw = frame.travel + (state.falling ? 0.18 : 0);
      o.rotation.set(0, 0, 0);
      o.rotateOnAxis(up, -yaw);
      o.rotateX(-alpineSkiPitchAt(r.progress));
      if (!state.falling) o.rotateZ(-Math.max(-0.48, Math.min(0.48, 0.46 * r.edgeAngle)));
      o.updateMatrixWorld(true);
      if (skier.procedural) {
        skier.poseRoot.rotation.set(-0.12, state.equipment === "snowboard" ? Math.PI / 2 : 0, 0);
      }
      applySkierPose(skier, state.equipment, pose, state.falling);
      followHands(skier);
      if (state.falling) {
        skier.poseRoot.position.set(0.28, 0.42, 0.08);
        skier.poseRoot.rotation.z = 0.96;
      } else {
        skier.poseRoot.position.set(0, 0, 0);
        skier.poseRoot.rotation.z = 0;
      }
      const boardYaw = state.falling ? 0 : pose.equipmentYaw;
      for (const b of [skier.boards, skier.board]) {
        b.rotation.set(0, -boardYaw, 0);
        b.position.set(state.falling ? -0.42 : 0, 0, state.falling ? 0.12 : 0);
      }
    },
  };
}

/** The ski (or board) tracks left in the snow. */
function buildTracks(kit: SkiBuildKit): SkiSection {
  const trackMaterial = new MeshStandardMaterial({
    color: 0x6b93ae,
    transparent: true,
    opacity: 0.44,
    roughness: 0.95,
    depthWrite: false,
    side: DoubleSide,
    polygonOffset: true,
    polygonOffsetFactor: -2,
    polygonOffsetUnits: -2,
  });
  const strips = [
    createStrip("alpine-ski-live-left-ski-track", 0.078, trackMaterial),
    createStrip("alpine-ski-live-right-ski-track", 0.078, trackMaterial),
    createStrip("alpine-ski-live-snowboard-track", 0.055, trackMaterial),
  ];
  for (const s of strips) kit.scene.add(s.mesh);
  let trackCount = 0;
  let lastTrack: { progress: number; x: number; z: number } | null = null;
  const across = new Vector3();
  const centre = new Vector3();
  const offsets = [-0.23, 0.23, 0];
  return {
    update(state, frame) {
      const r = state.runtime;
      if (lastTrack && r.progress < lastTrack.progress - 0.5) {
        trackCount = 0;
        lastTrack = null;
        for (const s of strips) s.mesh.geometry.setDrawRange(0, 0);
      }
      const skisShown = state.equipment === "skis";
      strips[0]!.mesh.visible = skisShown;
      strips[1]!.mesh.visible = skisShown;
      strips[2]!.mesh.visible = !skisShown;
      if (state.falling) return;
      const x = frame.point.x;
      const y = frame.point.y + 0.095;
      const z = frame.point.z;
      if (lastTrack && Math.hypot(x - lastTrack.x, z - lastTrack.z) < 0.42) return;
      lastTrack = { progress: r.progress, x, z };
      // Across the direction of travel (toward the skier's right).
      across.set(Math.cos(frame.travel), 0, Math.sin(frame.travel));
      if (trackCount === trackSections) {
        for (const s of strips) s.positions.copyWithin(0, 6);
        trackCount -= 1;
      }
      offsets[2] = r.edgeAngle > 0 ? 0.22 : r.edgeAngle < 0 ? -0.22 : 0;
      strips.forEach((s, i) => {
        const c = centre.set(x, y, z).addScaledVector(across, offsets[i]!);
        s.positions.set([c.x - across.x * s.halfWidth, c.y, c.z - across.z * s.halfWidth, c.x + across.x * s.halfWidth, c.y, c.z + across.z * s.halfWidth], trackCount * 6);
        const attr = s.mesh.geometry.getAttribute("position") as BufferAttribute;
        attr.needsUpdate = true;
      });
      trackCount += 1;
      for (const s of strips) s.mesh.geometry.setDrawRange(0, Math.max(0, (trackCount - 1) * 6));
    },
  };
}

/** The snow spray off the edges and the falling snow around the skier. */
function buildSnowEffects(kit: SkiBuildKit): SkiSection {
  const sprayPositions = new Float32Array(sprayCount * 3);
  const sprayVelocity = new Float32Array(sprayCount * 3);
  const sprayAge = new Float32Array(sprayCount).fill(100);
  const sprayGeometry = new BufferGeometry();
  sprayGeometry.setAttribute("position", new BufferAttribute(sprayPositions, 3));
  const spray = new Points(sprayGeometry, new PointsMaterial({ color: 0xf5fcff, size: 0.09, transparent: true, opacity: 0.82, depthWrite: false }));
  spray.name = "alpine-ski-board-edge-snow-spray";
  spray.frustumCulled = false;
  kit.scene.add(spray);

  const flakes = new Float32Array(flakeCount * 3);
  for (let i = 0; i < flakeCount; i++) {
    const p = Math.random() * 220;
    const base = alpineSkiWorldPoint(p, 0);
    flakes.set([(Math.random() - 0.5) * 110 + base.x, base.y + Math.random() * 28, alpineSkiStartZ - p], i * 3);
  }
  const flakeGeometry = new BufferGeometry();
  flakeGeometry.setAttribute("position", new BufferAttribute(flakes, 3));
  const flakeTexture = snowflakeTexture();
  if (flakeTexture) kit.ownTextures.push(flakeTexture);
  const snowfall = new Points(
    flakeGeometry,
    new PointsMaterial({ color: 0xf8fdff, size: 0.18, sizeAttenuation: true, transparent: true, opacity: 0.66, alphaTest: 0.015, depthWrite: false, ...(flakeTexture ? { map: flakeTexture } : {}) }),
  );
  snowfall.name = "alpine-ski-layered-snowfall";
  snowfall.frustumCulled = false;
  kit.scene.add(snowfall);

  const updateSpray = (state: AlpineSkiRenderState, frame: SkiFrame) => {
    const r = state.runtime;
    const { point, travel, step } = frame;
    const fx = Math.sin(travel);
    const fz = -Math.cos(travel);
    const ax = Math.cos(travel);
    const az = Math.sin(travel);
    const slot = Math.floor(state.now / 16) % 3;
    for (let i = 0; i < sprayCount; i++) {
      sprayAge[i] = sprayAge[i]! + step;
      const o = i * 3;
      if (sprayAge[i]! > 0.48) {
        if (Math.abs(r.edgeAngle) > 0.16 && i % 3 === slot && !state.falling) {
          sprayAge[i] = 0;
          const behind = 0.8 + Math.random() * 0.45;
          const side = (Math.random() - 0.5) * 0.45;
          sprayPositions[o] = point.x + ax * side - fx * behind;
          sprayPositions[o + 1] = point.y + 0.08;
          sprayPositions[o + 2] = point.z + az * side - fz * behind;
          const vx = (Math.random() - 0.5) * 0.55 - 0.9 * r.edgeAngle;
          sprayVelocity[o] = ax * vx;
          sprayVelocity[o + 1] = 0.24 + Math.random() * 0.35;
          sprayVelocity[o + 2] = az * vx + 0.18 + Math.random() * 0.35;
        } else {
          sprayPositions[o + 1] = -1e4;
        }
      } else {
        sprayVelocity[o + 1] = sprayVelocity[o + 1]! - 0.7 * step;
        sprayPositions[o] = sprayPositions[o]! + sprayVelocity[o]! * step;
        sprayPositions[o + 1] = sprayPositions[o + 1]! + sprayVelocity[o + 1]! * step;
        sprayPositions[o + 2] = sprayPositions[o + 2]! + sprayVelocity[o + 2]! * step;
      }
    }
    (sprayGeometry.getAttribute("position") as BufferAttribute).needsUpdate = true;
  };

  const updateSnowfall = (state: AlpineSkiRenderState, frame: SkiFrame) => {
    const { point, step } = frame;
    const speed = state.runtime.speed;
    for (let i = 0; i < flakeCount; i++) {
      const o = i * 3;
      flakes[o] = flakes[o]! + 0.27 * step * Math.sin(0.0007 * state.now + 0.37 * o);
      flakes[o + 1] = flakes[o + 1]! - 1.68 * step;
      flakes[o + 2] = flakes[o + 2]! + 0.72 * speed * step;
      if (flakes[o + 1]! < point.y - 1 || flakes[o + 2]! > point.z + 18) {
        flakes[o] = point.x + (Math.random() * 2 - 1) * 52.5;
        flakes[o + 1] = point.y + 4 + Math.random() * 24;
        flakes[o + 2] = point.z - (30 + Math.random() * 175);
      }
    }
    (flakeGeometry.getAttribute("position") as BufferAttribute).needsUpdate = true;
  };

  return {
    update(state, frame) {
      if (frame.step <= 0) return;
      updateSpray(state, frame);
      updateSnowfall(state, frame);
    },
  };
}

/** The chase camera behind the skier, or the first-person view (the skier hidden). */
function updateCamera(camera: PerspectiveCamera, skier: AlpineSkier, state: AlpineSkiRenderState, frame: SkiFrame, look: { dir: Vector3; near: Vector3; target: Vector3 }): void {
  const r = state.runtime;
  const { point } = frame;
  const g = alpineSkiHeadingAt(r.progress);
  const { dir, near, target } = look;
  if (state.camera === "firstPerson") {
    skier.object.visible = false;
    const view = frame.travel + (state.viewYawDegrees * Math.PI) / 180;
    dir.set(Math.sin(view), 0, -Math.cos(view));
    camera.position.set(point.x, point.y + 2.72, point.z).addScaledVector(dir, 0.34);
    const ahead = alpineSkiWorldPoint(r.progress + 36, r.lateral);
    near.set(point.x, 0, point.z).addScaledVector(dir, 24);
    target.set(near.x + (ahead.x - near.x) * 0.36, ahead.y + 1.55, near.z + (ahead.z - near.z) * 0.36);
    camera.up.set(0, 1, 0);
    camera.lookAt(target);
    camera.rotateZ(-0.035 * r.edgeAngle);
  } else {
    skier.object.visible = true;
    const dirAngle = g + 0.32 * r.heading;
    dir.set(Math.sin(dirAngle), 0, -Math.cos(dirAngle));
    camera.position.set(point.x, point.y + 3.65, point.z).addScaledVector(dir, -8.8);
    const ahead = alpineSkiWorldPoint(r.progress + 28, r.lateral);
    near.set(point.x, 0, point.z).addScaledVector(dir, 9);
    target.set(near.x + (ahead.x - near.x) * 0.56, ahead.y + 1.2, near.z + (ahead.z - near.z) * 0.56);
    camera.up.set(0, 1, 0);
    camera.lookAt(target);
  }
}

export function createAlpineSkiScene(container: HTMLElement, onStatus: (status: AlpineSkiAssetStatus) => void): AlpineSkiSceneHandle {
  let disposed = false;
  const pending = new Set<string>(alpineSkiResourceNames);
  const failures: string[] = [];
  // A software rasteriser pays for every anisotropic tap and every shadow-map
  // texel on the CPU: there the textures are filtered without it, the drawing
  // buffer is not multisampled and the sun's shadow map is smaller.
  const quality = renderQuality();
  const { renderer, camera } = buildRenderer(container, quality);
  // On a CPU rasteriser the scene is not drawn until it is ready (the canvas
  // shows the sky's colour): once everything has loaded, every program is
  // linked, then each kind of drawable is drawn once alone, one before each
  // frame (or, when no frame comes, one a moment), before the scene reports
  // ready, so that neither loading nor play stops to build them.
  let preparation: "none" | "linking" | "drawing" | "done" = quality.software ? "none" : "done";
  let firstDraws: { samples: Object3D[]; drawables: Object3D[]; done: number } | null = null;
  const report = () => {
    if (disposed) return;
    const loaded = pending.size === 0;
    if (loaded && preparation === "none") {
      preparation = "linking";
      void link();
    }
    if (!loaded || preparation === "done") onStatus({ ready: loaded, failures: [...failures] });
  };
  const preparing = (text: string) => {
    if (!disposed) onStatus({ ready: false, failures: [...failures], preparing: text });
  };
  const link = async () => {
    let linked = false;
    try {
      linked = await prepareInSlices(renderer, scene, camera, { onProgress: (p) => preparing(preparationText(p)), cancelled: () => disposed });
    } catch (error) {
      // What fails here fails again, and is reported, in its first frame.
      console.warn("[高山滑雪] 着色器准备失败", error);
    }
    if (disposed) return;
    if (linked) {
      firstDraws = { ...drawableKinds(renderer, scene), done: 0 };
      preparation = "drawing";
      preparing(warmUpText(0, firstDraws.samples.length));
      armFirstDrawTimer();
    } else {
      preparation = "done";
      report();
    }
  };
  let firstDrawTimer: ReturnType<typeof setTimeout> | null = null;
  /** The canvas until the scene is ready: the sky's colour over any first draw. */
  const showLoadingSky = () => {
    renderer.setClearColor(loadingSky);
    renderer.clear();
  };
  /** Without frames (a page that draws them only on demand), the next kind 0.3 s after the last one. */
  const armFirstDrawTimer = () => {
    if (firstDrawTimer) clearTimeout(firstDrawTimer);
    firstDrawTimer = setTimeout(() => {
      firstDrawTimer = null;
      if (disposed || preparation !== "drawing") return;
      drawNextKind();
      if (preparation === "drawing") {
        showLoadingSky();
        armFirstDrawTimer();
      }
    }, 300);
  };
  /** The next kind's first draw, before a frame; the last one reports ready. */
  const drawNextKind = () => {
    const plan = firstDraws!;
    const sample = plan.samples[plan.done];
    try {
      if (sample) drawAlone(renderer, scene, camera, sample, plan.drawables);
    } catch (error) {
      console.warn("[高山滑雪] 场景预绘失败", error);
      plan.done = plan.samples.length;
    }
    plan.done += 1;
    if (plan.done < plan.samples.length) {
      preparing(warmUpText(plan.done, plan.samples.length));
      return;
    }
    firstDraws = null;
    preparation = "done";
    report();
  };
  const kit: SkiBuildKit = {
    scene: new Scene(),
    quality,
    maxAnisotropy: quality.software ? 1 : renderer.capabilities.getMaxAnisotropy(),
    ownTextures: [],
    skyLight: darkSkyLight(),
    isDisposed: () => disposed,
    settle(name, error) {
      if (disposed || !pending.has(name)) return;
      pending.delete(name);
      if (error !== undefined) {
        failures.push(name);
        console.warn(`[高山滑雪] ${name}加载失败`, error);
      }
      report();
    },
  };
  const scene = kit.scene;
  const sky = buildSkyAndLights(kit, renderer, camera);
  const surfaces = buildSnowSurfaces(kit);
  const markers = buildCourseMarkers(kit, camera);
  const valley = buildValley(kit, surfaces, camera);
  const skier = buildSkier(kit);
  const tracks = buildTracks(kit);
  const effects = buildSnowEffects(kit);

  const resize = () => {
    if (disposed) return;
    const width = Math.max(1, container.clientWidth);
    const height = Math.max(1, container.clientHeight);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    const ratio = typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1;
    renderer.setPixelRatio(Math.min(ratio, 1.75, quality.maxPixelRatio, Math.sqrt(3600000 / (width * height))));
    renderer.setSize(width, height, false);
  };

  let previousNow: number | null = null;
  const frame: SkiFrame = { point: new Vector3(), travel: 0, step: 0 };
  const look = { dir: new Vector3(), near: new Vector3(), target: new Vector3() };

  const render = (state: AlpineSkiRenderState) => {
    if (disposed || preparation === "linking") return;
    const r = state.runtime;
    const base = alpineSkiWorldPoint(r.progress, r.lateral);
    frame.point.set(base.x, base.y + alpineSkiTerrainLift(r.progress, r.lateral), base.z);
    frame.travel = alpineSkiHeadingAt(r.progress) + r.heading;
    frame.step = previousNow === null ? 0 : Math.max(0, Math.min(0.05, (state.now - previousNow) / 1000));
    skier.update!(state, frame);
    tracks.update!(state, frame);
    effects.update!(state, frame);
    updateCamera(camera, skier.current(), state, frame, look);
    markers.update!(state, frame);
    sky.update!(state, frame);
    valley.update!(state, frame);
    previousNow = state.now;
    if (preparation === "drawing") {
      drawNextKind();
      if (preparation === "drawing") armFirstDrawTimer();
    }
    if (preparation !== "done") {
      // The light mode draws no scene until every kind has been drawn once
      // alone: a kind drawn first in a whole frame builds its pipeline
      // there, and a frame with all of them held the page for seconds. The
      // canvas shows the sky's colour meanwhile.
      showLoadingSky();
      return;
    }
    renderer.render(scene, camera);
  };

  const dispose = () => {
    if (disposed) return;
    disposed = true;
    if (firstDrawTimer) clearTimeout(firstDrawTimer);
    renderer.domElement.remove();
    scene.traverse((obj) => {
      const skinned = obj as SkinnedMesh;
      if (skinned.isSkinnedMesh) skinned.skeleton.dispose();
      const instanced = obj as InstancedMesh;
      if (instanced.isInstancedMesh) instanced.dispose();
    });
    disposeObjectTree(scene, kit.ownTextures);
    sky.dispose!();
    scene.traverse((obj) => {
      const light = obj as Light & { shadow?: { map?: { dispose(): void } | null } };
      if ((light as DirectionalLight).isDirectionalLight || (light as SpotLight).isSpotLight || (light as PointLight).isPointLight) light.shadow?.map?.dispose();
    });
    renderer.dispose();
  };

  onStatus({ ready: false, failures: [] });
  resize();
  return { resize, render, dispose };
}
