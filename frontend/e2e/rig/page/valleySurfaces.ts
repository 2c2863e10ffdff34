// The valley world's surfaces in the browser: every patched shader
// compiled at once, and each terrain's ground, distant landscape and water
// seen from high above the flight square.
import {
  ACESFilmicToneMapping,
  BoxGeometry,
  DataTexture,
  DirectionalLight,
  HemisphereLight,
  InstancedMesh,
  LinearFilter,
  Matrix4,
  Mesh,
  MeshStandardMaterial,
  PCFShadowMap,
  PerspectiveCamera,
  PlaneGeometry,
  PMREMGenerator,
  RGBAFormat,
  Scene,
  SRGBColorSpace,
  Texture,
  UnsignedByteType,
  Vector3,
  WebGLRenderer,
} from "three";
import { loadTilingTexture } from "../../../src/games/three/assets";
import { disposeObjectTree } from "../../../src/games/three/dispose";
import { setRenderModeOverride } from "../../../src/games/three/rasterizer";
import {
  addDistantLandscape,
  applyMasonryWeathering,
  applyScanDetail,
  bakeSunExposure,
  buildAlpineRiver,
  buildFactoryMountainRing,
  buildShoreDepthField,
  buildTerrainSurface,
  createCoastalOcean,
  createRiverMaterial,
  createValleyTerrainMaterials,
  flightTerrainCatalogue,
  followSunShadow,
  loadValleyFlightElevation,
  registerGroundSurface,
  splitTerrainTiles,
  terrainHeightAt,
  valleySunDirection,
  type FlightTerrainId,
} from "../../../src/games/world";
import { gradientSky, pictureReader } from "./pictures";

function renderer(): WebGLRenderer {
  document.getElementById("root")!.replaceChildren();
  const r = new WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
  r.setPixelRatio(1);
  r.setSize(window.innerWidth, window.innerHeight);
  r.outputColorSpace = SRGBColorSpace;
  r.toneMapping = ACESFilmicToneMapping;
  r.shadowMap.enabled = true;
  r.shadowMap.type = PCFShadowMap;
  document.getElementById("root")!.appendChild(r.domElement);
  return r;
}

const load = (path: string, colour: boolean) => loadTilingTexture(path, { color: colour });

function sunLight(terrain: FlightTerrainId, focus: Vector3): DirectionalLight {
  const light = new DirectionalLight(0xffffff, 2.4);
  light.castShadow = true;
  light.shadow.mapSize.set(1024, 1024);
  const cam = light.shadow.camera;
  cam.left = cam.bottom = -400;
  cam.right = cam.top = 400;
  cam.near = 1;
  followSunShadow(light, valleySunDirection(terrain), focus, terrainHeightAt(focus.x, focus.z, terrain));
  return light;
}

function fieldTexture(): DataTexture {
  const field = buildShoreDepthField();
  const texture = new DataTexture(field.data, field.resolution, field.resolution, RGBAFormat, UnsignedByteType);
  texture.magFilter = texture.minFilter = LinearFilter;
  texture.generateMipmaps = false;
  texture.needsUpdate = true;
  return texture;
}

export interface ShaderCompileResult {
  programs: string[];
  errors: string[];
}

/** Every patched material on small meshes (one instanced) under a shadow-casting sun, compiled and drawn once. */
export async function compileValleyShaders(): Promise<ShaderCompileResult> {
  await loadValleyFlightElevation();
  const r = renderer();
  const errors: string[] = [];
  r.debug.onShaderError = (gl, program, vs, fs) => {
    errors.push(`${gl.getProgramInfoLog(program)} ${gl.getShaderInfoLog(vs)} ${gl.getShaderInfoLog(fs)}`);
  };
  const scene = new Scene();
  const textures: Texture[] = [];
  const box = new BoxGeometry(20, 20, 20, 4, 4, 4);
  let x = -200;
  const place = (mesh: Mesh) => {
    mesh.position.set(x, 10, 0);
    mesh.castShadow = mesh.receiveShadow = true;
    x += 40;
    scene.add(mesh);
  };
  for (const terrain of ["alpine", "coastal", "desert", "factory"] as const) {
    const m = await createValleyTerrainMaterials(terrain, load);
    textures.push(...m.textures);
    place(new Mesh(box, m.terrain));
    if (m.mountains) place(new Mesh(box, m.mountains));
    if (terrain === "alpine") {
      const instanced = new InstancedMesh(box, m.terrain.clone(), 2);
      instanced.material.onBeforeCompile = m.terrain.onBeforeCompile;
      instanced.material.customProgramCacheKey = m.terrain.customProgramCacheKey;
      instanced.setMatrixAt(0, new Matrix4().makeTranslation(0, 0, 40));
      instanced.setMatrixAt(1, new Matrix4().makeTranslation(0, 0, 80));
      place(instanced);
    }
  }
  const rock = await load("/valley-flight/materials/photogrammetry/rock_3_diff_2k.jpg", true);
  const rockNormal = await load("/valley-flight/materials/photogrammetry/rock_3_nor_gl_2k.jpg", false);
  textures.push(rock, rockNormal);
  place(new Mesh(box, applyScanDetail(new MeshStandardMaterial({ map: rock }), rock, rockNormal)));
  place(new Mesh(box, applyScanDetail(new MeshStandardMaterial({ color: 0x888888 }), rock)));
  place(new Mesh(box, applyMasonryWeathering(new MeshStandardMaterial({ map: rock }))));
  const river = new Mesh(new PlaneGeometry(30, 30).rotateX(-Math.PI / 2), createRiverMaterial(flightTerrainCatalogue.alpine.water));
  place(river);
  const field = fieldTexture();
  const ocean = createCoastalOcean(new PlaneGeometry(800, 800), field, 12800);
  scene.add(ocean);
  const ground = new Mesh(new PlaneGeometry(900, 900).rotateX(-Math.PI / 2), new MeshStandardMaterial({ color: 0x777777 }));
  ground.position.y = -1;
  ground.receiveShadow = true;
  scene.add(ground, new HemisphereLight(0xdde8f0, 0x6b6355, 0.8));
  const light = sunLight("alpine", new Vector3(0, 10, 0));
  scene.add(light, light.target);
  const camera = new PerspectiveCamera(60, window.innerWidth / window.innerHeight, 1, 3000);
  camera.position.set(0, 160, 260);
  camera.lookAt(0, 0, 0);
  r.compile(scene, camera);
  r.render(scene, camera);
  const programs = (r.info.programs ?? []).map((p) => p.cacheKey);
  disposeObjectTree(scene, [...textures, field]);
  ocean.dispose();
  return { programs, errors };
}

export interface SurfaceProbe {
  /** Pixel position (0..1 across and down). */
  u: number;
  v: number;
  height: number;
}

/** One terrain's surfaces (a coarser main grid than the world's) seen from 9 km above the centre. */
export async function renderValleySurfaces(terrain: FlightTerrainId, resolution = 240): Promise<{ triangles: number; probes: SurfaceProbe[] }> {
  await loadValleyFlightElevation();
  const r = renderer();
  const scene = new Scene();
  scene.background = null;
  const materials = await createValleyTerrainMaterials(terrain, load);
  const surface = buildTerrainSurface(terrain, resolution);
  if (terrain !== "factory") bakeSunExposure(surface, terrain);
  registerGroundSurface(terrain, "main", surface, terrain === "factory" ? undefined : resolution);
  scene.add(splitTerrainTiles(surface, materials.terrain, `${terrain}-terrain`));
  surface.dispose();
  if (materials.mountains) {
    const ring = buildFactoryMountainRing();
    registerGroundSurface(terrain, "mountains", ring);
    scene.add(splitTerrainTiles(ring, materials.mountains, `${terrain}-mountains`));
    ring.dispose();
  }
  addDistantLandscape(scene, terrain, materials.terrain);
  const extra: Texture[] = [...materials.textures];
  let ocean: ReturnType<typeof createCoastalOcean> | null = null;
  if (terrain === "coastal") {
    const field = fieldTexture();
    extra.push(field);
    ocean = createCoastalOcean(new PlaneGeometry(14080, 14080), field, 12800);
    scene.add(ocean);
  }
  if (terrain === "alpine") {
    const river = new Mesh(buildAlpineRiver(), createRiverMaterial(flightTerrainCatalogue.alpine.water));
    river.name = "alpine-physical-river-surface";
    river.receiveShadow = true;
    scene.add(river);
  }
  scene.add(new HemisphereLight(0xdde8f0, 0x6b6355, 0.9));
  const light = sunLight(terrain, new Vector3(0, 300, 0));
  scene.add(light, light.target);
  const camera = new PerspectiveCamera(40, window.innerWidth / window.innerHeight, 100, 20000);
  camera.position.set(0, 9000, 0);
  camera.up.set(0, 0, -1);
  camera.lookAt(0, 0, 0);
  camera.updateMatrixWorld();
  r.render(scene, camera);
  const triangles = r.info.render.triangles;
  const probes: SurfaceProbe[] = [];
  for (let i = 0; i < 24; i++)
    for (let j = 0; j < 24; j++) {
      const x = ((j + 0.5) / 24 - 0.5) * 6000;
      const z = ((i + 0.5) / 24 - 0.5) * 6000;
      const height = terrainHeightAt(x, z, terrain);
      const p = new Vector3(x, Math.max(0, height), z).project(camera);
      if (Math.abs(p.x) < 0.98 && Math.abs(p.y) < 0.98) probes.push({ u: (p.x + 1) / 2, v: (1 - p.y) / 2, height });
    }
  disposeObjectTree(scene, extra);
  ocean?.dispose();
  return { triangles, probes };
}

export interface EnvironmentLightComparison {
  /** Mean difference of the two pictures over all pixels and channels, of 255. */
  mean: number;
  /** The largest mean difference in a cell of a 32 × 20 grid. */
  worst: number;
  /** How much of the picture the ground covers (0..1). */
  ground: number;
  programs: string[];
  errors: string[];
}

/**
 * The light mode's alpine ground under a prefiltered sky, low over the valley,
 * drawn with the environment read per vertex and again read per pixel; the
 * light-mode terrain programs of the other terrains compiled with it.
 */
export async function compareEnvironmentLight(): Promise<EnvironmentLightComparison> {
  await loadValleyFlightElevation();
  setRenderModeOverride("software");
  try {
    const r = renderer();
    const errors: string[] = [];
    r.debug.onShaderError = (gl, program, vs, fs) => {
      errors.push(`${gl.getProgramInfoLog(program)} ${gl.getShaderInfoLog(vs)} ${gl.getShaderInfoLog(fs)}`);
    };
    const sky = gradientSky();
    const pmrem = new PMREMGenerator(r);
    const environment = pmrem.fromEquirectangular(sky);
    pmrem.dispose();
    const scene = new Scene();
    scene.environment = environment.texture;
    scene.environmentIntensity = 0.46;
    const vertex = await createValleyTerrainMaterials("alpine", load);
    const pixel = await createValleyTerrainMaterials("alpine", load, { pixelEnvironment: true });
    const surface = buildTerrainSurface("alpine", 240);
    bakeSunExposure(surface, "alpine");
    const tiles = splitTerrainTiles(surface, vertex.terrain, "alpine-terrain");
    surface.dispose();
    tiles.traverse((o) => (o.receiveShadow = true));
    scene.add(tiles);
    scene.add(new HemisphereLight(0xd9edff, 0x43503e, 0.7));
    const sun = sunLight("alpine", new Vector3(0, 300, 0));
    scene.add(sun, sun.target);
    const extra: Texture[] = [...vertex.textures, ...pixel.textures, sky];
    const others: Mesh[] = [];
    for (const terrain of ["coastal", "desert", "factory"] as const) {
      const m = await createValleyTerrainMaterials(terrain, load);
      extra.push(...m.textures);
      for (const material of [m.terrain, m.mountains]) {
        if (!material) continue;
        const box = new Mesh(new BoxGeometry(20, 20, 20), material);
        box.position.set(60 * others.length, -500, 0);
        others.push(box);
        scene.add(box);
      }
    }
    const ground = terrainHeightAt(0, 900, "alpine");
    const camera = new PerspectiveCamera(61, window.innerWidth / window.innerHeight, 1, 14000);
    camera.position.set(0, ground + 160, 900);
    camera.lookAt(0, ground - 40, -1200);
    camera.updateMatrixWorld();
    const { w, h, draw } = pictureReader(r, scene, camera, 0x000000);
    r.compile(scene, camera);
    const a = draw();
    tiles.traverse((o) => {
      if ((o as Mesh).isMesh) (o as Mesh).material = pixel.terrain;
    });
    const b = draw();
    const programs = (r.info.programs ?? []).map((p) => p.cacheKey);
    let sum = 0;
    let covered = 0;
    const cells = new Float64Array(32 * 20);
    const counts = new Float64Array(32 * 20);
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) {
        const i = 4 * (y * w + x);
        if (a[i]! + a[i + 1]! + a[i + 2]! > 0) covered++;
        const d = (Math.abs(a[i]! - b[i]!) + Math.abs(a[i + 1]! - b[i + 1]!) + Math.abs(a[i + 2]! - b[i + 2]!)) / 3;
        sum += d;
        const c = Math.floor((y / h) * 20) * 32 + Math.floor((x / w) * 32);
        cells[c] += d;
        counts[c] += 1;
      }
    let worst = 0;
    for (let c = 0; c < cells.length; c++) if (counts[c]! > 0) worst = Math.max(worst, cells[c]! / counts[c]!);
    disposeObjectTree(scene, extra);
    pixel.terrain.dispose();
    environment.dispose();
    return { mean: sum / (w * h), worst, ground: covered / (w * h), programs, errors };
  } finally {
    setRenderModeOverride(null);
  }
}
