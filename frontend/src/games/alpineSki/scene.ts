// The ski game's three.js world in its container: the valley, course and
// markers, trees, rocks and the skier, loaded in the background while the
// status names what has settled; one frame drawn per `render` from the run's
// state (skier on the snow, markers reacting, tracks, spray, snowfall, the
// chase or first-person camera, distance culling of the detailed firs).
import {
  AgXToneMapping,
  BufferAttribute,
  BufferGeometry,
  CanvasTexture,
  Color,
  DirectionalLight,
  EquirectangularReflectionMapping,
  FogExp2,
  Group,
  HemisphereLight,
  InstancedMesh,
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
  Sphere,
  SpotLight,
  SRGBColorSpace,
  Vector3,
  WebGLRenderer,
  type Light,
  type Texture,
} from "three";
import { loadHdrSky, loadTilingTexture } from "../three/assets";
import { disposeObjectTree } from "../three/dispose";
import { sharedSkies, sharedTextureSets } from "../three/sharedMedia";
import { loadValleyFlightElevation } from "../world/elevation";
import { createFirImpostorForest } from "../world/expeditionTerrain";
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
import { alpineSkiResourceNames, type AlpineSkiAssetStatus, type AlpineSkiRenderState, type AlpineSkiSceneHandle } from "./sceneTypes";
import { renderQuality } from "../three/rasterizer";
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
  alpineSkiFirPlacements,
  alpineSkiOutcropSpots,
  alpineSkiSunOffset,
  alpineSkiTerrainGeometry,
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
  placeOnCourse,
} from "./valley";

export type { AlpineSkiAssetStatus, AlpineSkiRenderState, AlpineSkiSceneHandle } from "./sceneTypes";

/** The fir impostor atlas (8 views around by 3 heights). */
export const alpineSkiFirAtlasUrl = "/valley-flight/vegetation/fir-tree-atlas.png";

const trackSections = 900;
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

interface FirBatch {
  group: Group;
  sphere: Sphere;
  shown: boolean;
}

export function createAlpineSkiScene(container: HTMLElement, onStatus: (status: AlpineSkiAssetStatus) => void): AlpineSkiSceneHandle {
  let disposed = false;
  const pending = new Set<string>(alpineSkiResourceNames);
  const failures: string[] = [];
  const report = () => {
    if (!disposed) onStatus({ ready: pending.size === 0, failures: [...failures] });
  };
  const settle = (name: string, error?: unknown) => {
    if (disposed || !pending.has(name)) return;
    pending.delete(name);
    if (error !== undefined) {
      failures.push(name);
      console.warn(`[高山滑雪] ${name}加载失败`, error);
    }
    report();
  };

  const scene = new Scene();
  scene.background = new Color(0x94c3df);
  scene.fog = new FogExp2(0xc5dce9, 0.00095);
  scene.environmentIntensity = 0.68;

  // A software rasteriser pays for every anisotropic tap and every shadow-map
  // texel on the CPU: there the textures are filtered without it, the drawing
  // buffer is not multisampled and the sun's shadow map is smaller.
  const quality = renderQuality();
  const software = quality.software;
  const renderer = new WebGLRenderer({ antialias: quality.antialias, alpha: false, powerPreference: "high-performance" });
  renderer.outputColorSpace = SRGBColorSpace;
  renderer.toneMapping = AgXToneMapping;
  renderer.toneMappingExposure = 1.04;
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = PCFShadowMap;
  container.appendChild(renderer.domElement);
  const maxAnisotropy = software ? 1 : renderer.capabilities.getMaxAnisotropy();

  const camera = new PerspectiveCamera(58, 1, 0.1, 2400);
  const dome = createAlpineSkyDome();
  scene.add(dome);

  scene.add(new HemisphereLight(0xecf8ff, 0xa7bfd0, 1.4));
  const sun = new DirectionalLight(0xfff4dc, 2.8);
  sun.castShadow = true;
  sun.shadow.mapSize.setScalar(software ? 512 : Math.min(2048, quality.maxShadowMapSize));
  sun.shadow.camera.left = -70;
  sun.shadow.camera.right = 70;
  sun.shadow.camera.top = 70;
  sun.shadow.camera.bottom = -70;
  sun.shadow.camera.far = 700;
  sun.shadow.normalBias = 0.035;
  scene.add(sun, sun.target);
  const fill = new DirectionalLight(0xbdeaff, 0.38);
  fill.position.set(170, 120, -160);
  scene.add(fill);

  // Sky.
  let environment: Texture | null = null;
  loadHdrSky(sharedSkies.skiPartlyCloudy.path).then(
    (sky) => {
      if (disposed) {
        sky.dispose();
        return;
      }
      sky.mapping = EquirectangularReflectionMapping;
      environment = sky;
      scene.environment = sky;
      scene.background = sky;
      scene.backgroundBlurriness = 0.035;
      scene.backgroundIntensity = 1;
      dome.visible = false;
      settle("天空");
    },
    (error) => settle("天空", error),
  );

  // Terrain, ribbon and the course furniture.
  const rock = { value: null as Texture | null };
  const terrainMaterial = createAlpineSnowMaterial({}, { rock });
  const ribbonMaterial = createGroomedSnowMaterial({});
  const ribbon = new Mesh(alpineSkiCourseRibbonGeometry(), ribbonMaterial);
  ribbon.name = "alpine-ski-continuous-course-ribbon";
  ribbon.receiveShadow = true;
  scene.add(ribbon);
  const snowSet = sharedTextureSets.snow02;
  const snowMaps: [string, string, "map" | "normalMap" | "roughnessMap" | "displacementMap", boolean][] = [
    ["雪面颜色", snowSet.diffuse, "map", true],
    ["雪面纹理", snowSet.normal, "normalMap", false],
    ["雪面反光", snowSet.roughness, "roughnessMap", false],
    ["雪面起伏", snowSet.displacement, "displacementMap", false],
  ];
  const ownTextures: Texture[] = [];
  for (const [name, url, slot, color] of snowMaps) {
    loadTilingTexture(url, { color, anisotropy: Math.min(12, maxAnisotropy) }).then(
      (texture) => {
        if (disposed) {
          texture.dispose();
          return;
        }
        ownTextures.push(texture);
        assignSnowMaps(terrainMaterial, { [slot]: texture });
        assignSnowMaps(ribbonMaterial, { [slot]: texture });
        settle(name);
      },
      (error) => settle(name, error),
    );
  }
  loadTilingTexture(naturalAssetCatalogue.terrain.rockDiffuse, { color: true, anisotropy: Math.min(8, maxAnisotropy) }).then(
    (texture) => {
      if (disposed) {
        texture.dispose();
        return;
      }
      ownTextures.push(texture);
      rock.value = texture;
      terrainMaterial.needsUpdate = true;
      settle("山壁");
    },
    (error) => settle("山壁", error),
  );
  scene.add(createAlpineBoundary(), createAlpinePlatforms());

  // Markers.
  const gates = new Map<string, Group>();
  alpineSkiGates.forEach((g, i) => {
    const gate = createAlpineGate(i);
    placeOnCourse(gate, g.progress, g.lateral, 0, 0, false);
    gates.set(g.id, gate);
    scene.add(gate);
  });
  const coins = new Map<string, Group>();
  const coinTemplate = createAlpineCoin();
  alpineSkiCoins.forEach((c) => {
    const coin = coinTemplate.clone();
    const p = alpineSkiWorldPoint(c.progress, c.lateral);
    coin.position.set(p.x, p.y + 1.05, p.z);
    coins.set(c.id, coin);
    scene.add(coin);
  });
  const pickups = new Map<string, Group>();
  for (const k of alpineSkiPickups) {
    const pickup = createAlpinePickup(k.kind);
    const p = alpineSkiWorldPoint(k.progress, k.lateral);
    pickup.position.set(p.x, p.y + 1.2, p.z);
    pickups.set(k.id, pickup);
    scene.add(pickup);
  }
  for (const o of alpineSkiObstacles) {
    const obstacle = createAlpineObstacle(o.kind);
    placeOnCourse(obstacle, o.progress, o.lateral, o.kind === "rail" ? Math.PI / 2 + 0.12 : o.kind === "safetyNet" ? Math.PI / 2 : 0);
    scene.add(obstacle);
  }
  for (const c of alpineSkiCheckpoints) {
    const arch = createAlpineCheckpoint();
    placeOnCourse(arch, c.progress, c.lateral, 0, 0, false);
    scene.add(arch);
  }

  // The valley needs the elevation grids (its far ridges); a failed load leaves them flat.
  const firBatches: FirBatch[] = [];
  loadValleyFlightElevation()
    .catch((error: unknown) => console.warn("[高山滑雪] 山脊高程加载失败", error))
    .then(() => {
      if (!disposed) buildValley();
    });

  function buildValley(): void {
    const terrain = new Mesh(alpineSkiTerrainGeometry(), terrainMaterial);
    terrain.name = "alpine-ski-pbr-snow-terrain";
    terrain.receiveShadow = true;
    scene.add(terrain);
    const range = new Mesh(alpineSkiDistantRangeGeometry(), terrainMaterial);
    range.name = "alpine-ski-continuous-distant-range";
    scene.add(range, createAlpineLandmarks());
    loadTrees();
    loadRocks();
  }

  function loadTrees(): void {
  Promise.all([
    loadNaturalVegetationSet(["firLod0", "firSapling"]),
    loadTilingTexture(alpineSkiFirAtlasUrl, { color: true }),
  ]).then(
    ([set, atlas]) => {
      if (disposed) {
        atlas.dispose();
        return;
      }
      addDetailedFirs(set.firSapling ?? null);
      const spots = alpineSkiWoodlandSpots().map((s) => {
        const x = alpineSkiWorldPoint(s.progress, s.lateral).x;
        return { x, y: alpineSkiTerrainHeight(x, s.progress) - 0.12, z: alpineSkiStartZ - s.progress, height: s.height, yaw: s.yaw };
      });
      const woodland = createFirImpostorForest(atlas, spots);
      woodland.name = "alpine-complete-needle-canopy-woodland";
      (woodland.material as unknown as { color: Color }).color.setHex(0xe2edf0);
      scene.add(woodland);
      settle("林木");
    },
    (error) => settle("林木", error),
  );
  }

  function addDetailedFirs(template: Object3D | null): void {
    if (!template) return;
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
      firBatches.push({ group: batch, sphere, shown: true });
    }
  }

  function loadRocks(): void {
  loadScannedRockAssets(["coastalCliff", "boulder"]).then(
    (rocks) => {
      if (disposed) return;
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
      settle("山石");
    },
    (error) => settle("山石", error),
  );
  }

  // Skier.
  let skier: AlpineSkier = createProceduralSkier();
  scene.add(skier.object);
  const equipment = loadAlpineSkiEquipment().then(
    (models) => {
      settle("雪具");
      return models as AlpineSkiEquipmentModels | null;
    },
    (error) => {
      settle("雪具", error);
      return null;
    },
  );
  Promise.all([loadRiderModel(), equipment]).then(
    ([rider, models]) => {
      if (disposed) return;
      const rigged = buildRiggedSkier(rider, models);
      rigged.object.position.copy(skier.object.position);
      rigged.object.quaternion.copy(skier.object.quaternion);
      scene.remove(skier.object);
      disposeObjectTree(skier.object);
      skier = rigged;
      scene.add(skier.object);
      settle("人物");
    },
    (error) => settle("人物", error),
  );

  // Effects: tracks, spray and snowfall.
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
  for (const s of strips) scene.add(s.mesh);
  let trackCount = 0;
  let lastTrack: { progress: number; x: number; z: number } | null = null;

  const sprayPositions = new Float32Array(sprayCount * 3);
  const sprayVelocity = new Float32Array(sprayCount * 3);
  const sprayAge = new Float32Array(sprayCount).fill(100);
  const sprayGeometry = new BufferGeometry();
  sprayGeometry.setAttribute("position", new BufferAttribute(sprayPositions, 3));
  const spray = new Points(sprayGeometry, new PointsMaterial({ color: 0xf5fcff, size: 0.09, transparent: true, opacity: 0.82, depthWrite: false }));
  spray.name = "alpine-ski-board-edge-snow-spray";
  spray.frustumCulled = false;
  scene.add(spray);

  const flakes = new Float32Array(flakeCount * 3);
  for (let i = 0; i < flakeCount; i++) {
    const p = Math.random() * 220;
    const base = alpineSkiWorldPoint(p, 0);
    flakes.set([(Math.random() - 0.5) * 110 + base.x, base.y + Math.random() * 28, alpineSkiStartZ - p], i * 3);
  }
  const flakeGeometry = new BufferGeometry();
  flakeGeometry.setAttribute("position", new BufferAttribute(flakes, 3));
  const flakeTexture = snowflakeTexture();
  const snowfall = new Points(
    flakeGeometry,
    new PointsMaterial({ color: 0xf8fdff, size: 0.18, sizeAttenuation: true, transparent: true, opacity: 0.66, alphaTest: 0.015, depthWrite: false, ...(flakeTexture ? { map: flakeTexture } : {}) }),
  );
  snowfall.name = "alpine-ski-layered-snowfall";
  snowfall.frustumCulled = false;
  scene.add(snowfall);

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
  const up = new Vector3(0, 1, 0);
  const tmp = new Vector3();
  const target = new Vector3();

  function updateTracks(state: AlpineSkiRenderState, point: Vector3, travel: number): void {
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
    if (lastTrack && Math.hypot(point.x - lastTrack.x, point.z - lastTrack.z) < 0.42) return;
    lastTrack = { progress: r.progress, x: point.x, z: point.z };
    // Across the direction of travel (toward the skier's right).
    const across = new Vector3(Math.cos(travel), 0, Math.sin(travel));
    if (trackCount === trackSections) {
      for (const s of strips) s.positions.copyWithin(0, 6);
      trackCount -= 1;
    }
    const offsets = [-0.23, 0.23, r.edgeAngle > 0 ? 0.22 : r.edgeAngle < 0 ? -0.22 : 0];
    strips.forEach((s, i) => {
      const c = tmp.copy(point).addScaledVector(across, offsets[i]!);
      s.positions.set([c.x - across.x * s.halfWidth, c.y, c.z - across.z * s.halfWidth, c.x + across.x * s.halfWidth, c.y, c.z + across.z * s.halfWidth], trackCount * 6);
      const attr = s.mesh.geometry.getAttribute("position") as BufferAttribute;
      attr.needsUpdate = true;
    });
    trackCount += 1;
    for (const s of strips) s.mesh.geometry.setDrawRange(0, Math.max(0, (trackCount - 1) * 6));
  }

  function updateSpray(state: AlpineSkiRenderState, point: Vector3, travel: number, step: number): void {
    if (step <= 0) return;
    const r = state.runtime;
    const forward = new Vector3(Math.sin(travel), 0, -Math.cos(travel));
    const across = new Vector3(Math.cos(travel), 0, Math.sin(travel));
    const slot = Math.floor(state.now / 16) % 3;
    for (let i = 0; i < sprayCount; i++) {
      sprayAge[i] = sprayAge[i]! + step;
      const o = i * 3;
      if (sprayAge[i]! > 0.48) {
        if (Math.abs(r.edgeAngle) > 0.16 && i % 3 === slot && !state.falling) {
          sprayAge[i] = 0;
          const behind = 0.8 + Math.random() * 0.45;
          const side = (Math.random() - 0.5) * 0.45;
          sprayPositions[o] = point.x + across.x * side - forward.x * behind;
          sprayPositions[o + 1] = point.y + 0.08;
          sprayPositions[o + 2] = point.z + across.z * side - forward.z * behind;
          const vx = (Math.random() - 0.5) * 0.55 - 0.9 * r.edgeAngle;
          sprayVelocity[o] = across.x * vx;
          sprayVelocity[o + 1] = 0.24 + Math.random() * 0.35;
          sprayVelocity[o + 2] = across.z * vx + 0.18 + Math.random() * 0.35;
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
  }

  function updateSnowfall(state: AlpineSkiRenderState, point: Vector3, step: number): void {
    if (step <= 0) return;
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
  }

  const render = (state: AlpineSkiRenderState) => {
    if (disposed) return;
    const r = state.runtime;
    const base = alpineSkiWorldPoint(r.progress, r.lateral);
    const lift = alpineSkiTerrainLift(r.progress, r.lateral);
    const point = new Vector3(base.x, base.y + lift, base.z);
    const g = alpineSkiHeadingAt(r.progress);
    const h = r.heading;
    const skis = state.equipment === "skis";
    skier.boards.visible = skis && !state.falling;
    skier.board.visible = !skis && !state.falling;
    for (const pole of skier.poles) pole.visible = skis && !state.falling;
    applySkierSuit(skier, state.suit);
    const pose = alpineSkiSkierPose(r.edgeAngle, h, state.equipment);
    // Placement first, so that the pose works in the skier's current frame.
    const o = skier.object;
    o.position.set(point.x, point.y + 0.095 + skier.skierBaseLift, point.z);
    const yaw = g + h + (state.falling ? 0.18 : 0);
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
      if (!skier.procedural) skier.poseRoot.rotation.z = 0;
      else skier.poseRoot.rotation.z = 0;
    }
    const boardYaw = state.falling ? 0 : pose.equipmentYaw;
    for (const b of [skier.boards, skier.board]) {
      b.rotation.set(0, -boardYaw, 0);
      b.position.set(state.falling ? -0.42 : 0, 0, state.falling ? 0.12 : 0);
    }

    updateTracks(state, point.clone().setY(point.y + 0.095), g + h);
    const step = previousNow === null ? 0 : Math.max(0, Math.min(0.05, (state.now - previousNow) / 1000));
    updateSpray(state, point, g + h, step);

    alpineSkiCoins.forEach((c, index) => {
      const coin = coins.get(c.id);
      if (!coin) return;
      coin.visible = !state.collectedCoins.has(c.id);
      const p = alpineSkiWorldPoint(c.progress, c.lateral);
      coin.rotation.y = 0.0024 * state.now + 0.31 * index;
      coin.position.y = p.y + 1.05 + 0.12 * Math.sin(0.004 * state.now + index);
    });
    alpineSkiPickups.forEach((k, index) => {
      const pickup = pickups.get(k.id);
      if (!pickup) return;
      pickup.visible = !state.collectedPickups.has(k.id);
      pickup.rotation.y = 0.0018 * state.now + index;
    });
    for (const [id, gate] of gates) {
      const glow = state.passedGates.has(id) ? 0x0f5a2e : state.missedGates.has(id) ? 0x6d1218 : 0;
      gate.traverse((obj) => {
        const m = (obj as Mesh).material as MeshStandardMaterial | undefined;
        if (!(obj as Mesh).isMesh || !m?.isMeshStandardMaterial) return;
        m.emissive.setHex(glow);
        m.emissiveIntensity = glow ? 0.34 : 0;
      });
    }
    updateSnowfall(state, point, step);

    if (state.camera === "firstPerson") {
      skier.object.visible = false;
      const view = g + h + (state.viewYawDegrees * Math.PI) / 180;
      const dir = new Vector3(Math.sin(view), 0, -Math.cos(view));
      camera.position.set(point.x, point.y + 2.72, point.z).addScaledVector(dir, 0.34);
      const ahead = alpineSkiWorldPoint(r.progress + 36, r.lateral);
      const near = tmp.set(point.x, 0, point.z).addScaledVector(dir, 24);
      target.set(near.x + (ahead.x - near.x) * 0.36, ahead.y + 1.55, near.z + (ahead.z - near.z) * 0.36);
      camera.up.set(0, 1, 0);
      camera.lookAt(target);
      camera.rotateZ(-0.035 * r.edgeAngle);
    } else {
      skier.object.visible = true;
      const dirAngle = g + 0.32 * h;
      const dir = new Vector3(Math.sin(dirAngle), 0, -Math.cos(dirAngle));
      camera.position.set(point.x, point.y + 3.65, point.z).addScaledVector(dir, -8.8);
      const ahead = alpineSkiWorldPoint(r.progress + 28, r.lateral);
      const near = tmp.set(point.x, 0, point.z).addScaledVector(dir, 9);
      target.set(near.x + (ahead.x - near.x) * 0.56, ahead.y + 1.2, near.z + (ahead.z - near.z) * 0.56);
      camera.up.set(0, 1, 0);
      camera.lookAt(target);
    }
    sun.target.position.copy(point);
    sun.position.set(point.x + alpineSkiSunOffset[0], point.y + alpineSkiSunOffset[1], point.z + alpineSkiSunOffset[2]);
    sun.target.updateMatrixWorld();
    dome.position.copy(camera.position);

    for (const batch of firBatches) {
      const d = Math.max(0, camera.position.distanceTo(batch.sphere.center) - batch.sphere.radius);
      batch.shown = batch.shown ? d < 880 : d < 850;
      batch.group.visible = batch.shown;
      const cast = batch.shown && d < 135;
      batch.group.traverse((obj) => {
        if ((obj as Mesh).isMesh) obj.castShadow = cast;
      });
    }
    previousNow = state.now;
    renderer.render(scene, camera);
  };

  const dispose = () => {
    if (disposed) return;
    disposed = true;
    renderer.domElement.remove();
    scene.traverse((obj) => {
      const skinned = obj as SkinnedMesh;
      if (skinned.isSkinnedMesh) skinned.skeleton.dispose();
      const instanced = obj as InstancedMesh;
      if (instanced.isInstancedMesh) instanced.dispose();
    });
    const rockTextures = rock.value ? [rock.value] : [];
    disposeObjectTree(scene, [...ownTextures, ...rockTextures, ...(flakeTexture ? [flakeTexture] : [])]);
    environment?.dispose();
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
