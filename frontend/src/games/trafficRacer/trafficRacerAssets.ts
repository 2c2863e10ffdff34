// What the racer's 3D presentation loads and builds its look from: model
// loaders (one shared promise per model; a failed load leaves its cache so a
// later request loads again), the orientation tables that turn each model into
// the game's frame (front to -z), the material library, and the roadside
// ground beside the road with the macro tint of its grass.
import {
  CanvasTexture,
  DoubleSide,
  LinearMipmapLinearFilter,
  Mesh,
  MeshPhysicalMaterial,
  MeshStandardMaterial,
  RepeatWrapping,
  SRGBColorSpace,
  TextureLoader,
  Vector2,
  type BufferGeometry,
  type Material,
  type Object3D,
  type Texture,
} from "three";
import { browserAssetIO, loadGltf, type AssetIO } from "../three/assets";
import { createCachedLoader } from "../three/cachedLoader";
import { racerOwnedFlag } from "../three/dispose";
import { sharedTextureSets } from "../three/sharedMedia";
import { loadRiderModel, riderModelUrl } from "../world/riderModel";
import { racerHash, type MotorcycleId, type TrafficType } from "./catalogue";
import { motorcycleModelUrls, riderSuitUrl, roadsideModelUrls, trafficModelUrls } from "./modelMedia";
import { racerPineAssets } from "./pineLookup";

export { loadRiderModel, riderModelUrl };

let assetIO: AssetIO = browserAssetIO;
/** Where models are read from (Node tests read the generated media folder). */
export function setRacerAssetIO(io: AssetIO): void {
  assetIO = io;
}

const sceneOf = async (url: string) => (await loadGltf(url, assetIO)).scene;
const motorcycles = createCachedLoader<Object3D>((id) => sceneOf(motorcycleModelUrls[id as MotorcycleId]), { retryAfterFailure: true });
const traffic = createCachedLoader<Object3D>((type) => sceneOf(trafficModelUrls[type as TrafficType]), { retryAfterFailure: true });
const scenery = createCachedLoader<RoadsideScenery>(async () => {
  const [guardrail, shrub, firLod0, firLod1, firLod2, factoryFacade] = await Promise.all([
    sceneOf(roadsideModelUrls.guardrail),
    sceneOf(roadsideModelUrls.shrub),
    sceneOf(racerPineAssets.pineLod0),
    sceneOf(racerPineAssets.pineLod1),
    sceneOf(racerPineAssets.pineLod2),
    sceneOf(roadsideModelUrls.factoryFacade),
  ]);
  return { guardrail, shrub, firLod0, firLod1, firLod2, factoryFacade };
}, { retryAfterFailure: true });

export interface RoadsideScenery {
  guardrail: Object3D;
  shrub: Object3D;
  firLod0: Object3D;
  firLod1: Object3D;
  firLod2: Object3D;
  factoryFacade: Object3D;
}

/** The loaded scene of a motorcycle: a shared template, cloned by every user. */
export function loadMotorcycleModel(vehicleId: MotorcycleId): Promise<Object3D> {
  if (!(vehicleId in motorcycleModelUrls)) return Promise.reject(new Error(`未知车型：${String(vehicleId)}`));
  return motorcycles.get(vehicleId);
}

export function loadTrafficModel(type: TrafficType): Promise<Object3D> {
  if (!(type in trafficModelUrls)) return Promise.reject(new Error(`未知车辆类型：${String(type)}`));
  return traffic.get(type);
}

/** All six roadside models; one failure rejects the whole set (and is retried on the next call). */
export function loadRoadsideScenery(): Promise<RoadsideScenery> {
  return scenery.get("roadside");
}

export const motorcycleModelYaw: Readonly<Record<MotorcycleId, number>> = Object.freeze({
  roadRacer: Math.PI,
  supersport: Math.PI,
  underbone: 0,
  streetNaked: 0,
  retroClassic: Math.PI / 2,
  grandTourer: 0,
});
export const motorcycleModelRoll: Readonly<Record<MotorcycleId, number>> = Object.freeze({
  roadRacer: 0, supersport: 0, underbone: 0, streetNaked: 0, retroClassic: 0, grandTourer: 0,
});
export const motorcycleModelLift: Readonly<Record<MotorcycleId, number>> = Object.freeze({
  roadRacer: 0, supersport: 0, underbone: 0, streetNaked: 0, retroClassic: 0, grandTourer: 0,
});
export const trafficModelYaw: Readonly<Record<TrafficType, number>> = Object.freeze({
  sedan: -Math.PI / 2,
  suv: -Math.PI / 2,
  van: Math.PI,
  bus: Math.PI / 2,
  truck: Math.PI,
});

// ---------------------------------------------------------------- materials

export interface AnisotropySource {
  capabilities: { getMaxAnisotropy(): number };
}

export function configureRepeatTexture<T extends Texture>(texture: T, renderer: AnisotropySource, repeatU: number, repeatV: number, isColour = false): T {
  texture.wrapS = RepeatWrapping;
  texture.wrapT = RepeatWrapping;
  texture.repeat.set(repeatU, repeatV);
  texture.anisotropy = Math.min(8, renderer.capabilities.getMaxAnisotropy());
  texture.minFilter = LinearMipmapLinearFilter;
  if (isColour) texture.colorSpace = SRGBColorSpace;
  texture.needsUpdate = true;
  return texture;
}

interface Canvas2D {
  fillStyle: string | CanvasGradient | CanvasPattern;
  fillRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  ellipse(x: number, y: number, rx: number, ry: number, rotation: number, start: number, end: number): void;
  fill(): void;
}

/** Draws the gravel pattern; separate from the canvas so that tests can record the calls. */
export function drawGravel(ctx: Canvas2D): void {
  ctx.fillStyle = "#777b6b";
  ctx.fillRect(0, 0, 256, 256);
  for (let i = 0; i < 2600; i++) {
    const g = 72 + Math.floor(racerHash(i + 633) * 75);
    ctx.fillStyle = `rgb(${g + 8}, ${g + 6}, ${g - 4})`;
    ctx.beginPath();
    ctx.ellipse(racerHash(i + 611) * 256, racerHash(i + 617) * 256, 0.7 + racerHash(i + 619) * 2, 0.5 + racerHash(i + 631) * 1.7, 0, 0, Math.PI * 2);
    ctx.fill();
  }
}

export function createGravelTexture(renderer: AnisotropySource): CanvasTexture {
  const canvas = document.createElement("canvas");
  canvas.width = 256;
  canvas.height = 256;
  const ctx = canvas.getContext("2d");
  if (ctx) drawGravel(ctx);
  const texture = configureRepeatTexture(new CanvasTexture(canvas), renderer, 1.4, 680, true);
  texture.userData[racerOwnedFlag] = true;
  return texture;
}

export type RacerMaterialName =
  | "asphalt" | "grass" | "field" | "hill" | "gravel" | "drainage" | "shoulder" | "whitePaint" | "yellowPaint"
  | "concrete" | "metal" | "darkMetal" | "highwayBlue" | "glass" | "guardrail" | "pineFoliage";

export interface RacerMaterialLibrary {
  materials: Record<RacerMaterialName, MeshStandardMaterial>;
  textures: Texture[];
  asphaltTextures: Texture[];
  grassTextures: Texture[];
  motorcyclePbr: { advPaintBase: Texture; paintNormal: Texture; paintOrm: Texture; riderSuitBase: Texture };
}

export const naturalSurfaceKey = "trafficRacerNaturalSurface";

export interface TextureSource {
  load(url: string): Texture;
}

export function createRacerMaterials(renderer: AnisotropySource, source: TextureSource = new TextureLoader()): RacerMaterialLibrary {
  const textures: Texture[] = [];
  const load = (url: string, u: number, v: number, colour = false) => {
    const t = configureRepeatTexture(source.load(url), renderer, u, v, colour);
    textures.push(t);
    return t;
  };
  const a = sharedTextureSets.aerialAsphalt01;
  const asphalt = {
    map: load(a.diffuse, 2.4, 196, true),
    normal: load(a.normal, 2.4, 196),
    rough: load(a.roughness, 2.4, 196),
    ao: load(a.ao, 2.4, 196),
    disp: load(a.displacement, 2.4, 196),
  };
  const g = sharedTextureSets.grass004;
  const grass = {
    map: load(g.diffuse, 25, 154, true),
    normal: load(g.normal, 25, 154),
    rough: load(g.roughness, 25, 154),
    ao: load(g.ao, 25, 154),
    disp: load(g.displacement, 25, 154),
  };
  const m = sharedTextureSets.metalPlate;
  const metalPlate = {
    map: load(m.diffuse, 1.15, 1.15, true),
    normal: load(m.normal, 1.15, 1.15),
    rough: load(m.roughness, 1.15, 1.15),
    metal: load(m.metalness, 1.15, 1.15),
    ao: load(m.ao, 1.15, 1.15),
  };
  const pine = {
    map: load(racerPineAssets.pineDiffuse, 1, 1, true),
    alpha: load(racerPineAssets.pineAlpha, 1, 1),
    normal: load(racerPineAssets.pineNormal, 1, 1),
    arm: load(racerPineAssets.pineArm, 1, 1),
  };
  const p = sharedTextureSets.motorcyclePaint;
  const paint = { base: load(p.diffuse, 2, 2, true), normal: load(p.normal, 2, 2), orm: load(p.orm, 2, 2) };
  const suit = source.load(riderSuitUrl);
  suit.colorSpace = SRGBColorSpace;
  suit.flipY = false;
  suit.anisotropy = Math.min(8, renderer.capabilities.getMaxAnisotropy());
  suit.needsUpdate = true;
  textures.push(suit);
  const gravelTexture = createGravelTexture(renderer);
  textures.push(gravelTexture);

  const std = (name: string, params: ConstructorParameters<typeof MeshStandardMaterial>[0], surface?: "asphalt" | "grass") => {
    const material = new MeshStandardMaterial(params);
    material.name = `traffic-racer-${name}`;
    if (surface) material.userData[naturalSurfaceKey] = surface;
    return material;
  };
  const n = (s: number) => new Vector2(s, s);
  const glass = new MeshPhysicalMaterial({ color: 0x9fc7d2, roughness: 0.16, metalness: 0.05, transmission: 0, transparent: true, opacity: 0.82 });
  glass.name = "traffic-racer-glass";
  const materials: RacerMaterialLibrary["materials"] = {
    asphalt: std("asphalt", {
      color: 0x3b403f, map: asphalt.map, normalMap: asphalt.normal, normalScale: n(0.2), roughnessMap: asphalt.rough,
      aoMap: asphalt.ao, aoMapIntensity: 0.52, bumpMap: asphalt.disp, bumpScale: 0.009, roughness: 0.97, metalness: 0, envMapIntensity: 0.06,
    }, "asphalt"),
    grass: std("grass", {
      color: 0x809666, map: grass.map, normalMap: grass.normal, normalScale: n(0.52), roughnessMap: grass.rough,
      aoMap: grass.ao, aoMapIntensity: 0.92, bumpMap: grass.disp, bumpScale: 0.026, roughness: 1,
    }, "grass"),
    field: std("field", {
      color: 0x78a75c, map: grass.map, normalMap: grass.normal, normalScale: n(0.42), roughnessMap: grass.rough,
      aoMap: grass.ao, aoMapIntensity: 0.84, bumpMap: grass.disp, bumpScale: 0.02, roughness: 1,
    }, "grass"),
    hill: std("hill", { color: 0x9bbd7f, map: grass.map, normalMap: grass.normal, roughnessMap: grass.rough, roughness: 0.98 }, "grass"),
    gravel: std("gravel", { color: 0xc5bda3, map: gravelTexture, roughness: 1 }),
    drainage: std("drainage", { color: 0x747870, roughness: 0.96 }),
    shoulder: std("shoulder", { color: 0x55584f, map: asphalt.map, normalMap: asphalt.normal, normalScale: n(0.09), roughness: 0.98 }, "asphalt"),
    whitePaint: std("whitePaint", { color: 0xd9dbd5, roughness: 0.78 }),
    yellowPaint: std("yellowPaint", { color: 0xc99f29, roughness: 0.8 }),
    concrete: std("concrete", { color: 0x9a9a94, roughness: 0.95 }),
    metal: std("metal", { color: 0xaab2b2, metalness: 0.66, roughness: 0.46 }),
    darkMetal: std("darkMetal", { color: 0x394244, metalness: 0.62, roughness: 0.52 }),
    highwayBlue: std("highwayBlue", { color: 0x1d5f7b, roughness: 0.5, metalness: 0.08 }),
    glass,
    guardrail: std("guardrail", {
      color: 0xe1e3df, map: metalPlate.map, normalMap: metalPlate.normal, normalScale: n(0.18), roughnessMap: metalPlate.rough,
      metalnessMap: metalPlate.metal, aoMap: metalPlate.ao, aoMapIntensity: 0.62, roughness: 0.64, metalness: 0.72, envMapIntensity: 0.42,
    }),
    pineFoliage: std("pineFoliage", {
      color: 0x729064, map: pine.map, alphaMap: pine.alpha, alphaTest: 0.46, transparent: false, depthWrite: true,
      normalMap: pine.normal, normalScale: n(0.34), roughnessMap: pine.arm, aoMap: pine.arm, aoMapIntensity: 0.72,
      roughness: 0.92, metalness: 0, envMapIntensity: 0.28, side: DoubleSide,
    }, "grass"),
  };
  keepCutoutCoverage(materials.pineFoliage);
  return {
    materials,
    textures,
    asphaltTextures: Object.values(asphalt),
    grassTextures: [...Object.values(grass), gravelTexture],
    motorcyclePbr: { advPaintBase: paint.base, paintNormal: paint.normal, paintOrm: paint.orm, riderSuitBase: suit },
  };
}

/**
 * How much a cut-out's alpha is raised per mip level. Twig cards are mostly
 * gaps between thin needles: their averaged mips sink below the cut-out
 * threshold, and a tree a few hundred metres away would keep only its trunk.
 */
export const cutoutMipAlphaGain = 0.25;
export const cutoutCoverageCacheKey = "traffic-racer-cutout-coverage-v1";

/** The factor the cut-out's alpha is multiplied by where its texture is sampled at mip level `lod`. */
export function cutoutAlphaScale(lod: number): number {
  return 1 + cutoutMipAlphaGain * Math.max(0, lod);
}

/** Keeps an alpha-tested material's silhouette at a distance (see `cutoutAlphaScale`). */
export function keepCutoutCoverage(material: Material): void {
  material.onBeforeCompile = (shader) => {
    shader.fragmentShader = shader.fragmentShader.replace(
      "#include <alphamap_fragment>",
      `#include <alphamap_fragment>
{
#if defined( USE_ALPHAMAP )
  vec2 coverageTexel = vAlphaMapUv * vec2( textureSize( alphaMap, 0 ) );
#elif defined( USE_MAP )
  vec2 coverageTexel = vMapUv * vec2( textureSize( map, 0 ) );
#else
  vec2 coverageTexel = vec2( 0.0 );
#endif
  vec2 coverageDx = dFdx( coverageTexel );
  vec2 coverageDy = dFdy( coverageTexel );
  float coverageLod = 0.5 * log2( max( max( dot( coverageDx, coverageDx ), dot( coverageDy, coverageDy ) ), 1e-8 ) );
  diffuseColor.a = min( 1.0, diffuseColor.a * ( 1.0 + ${cutoutMipAlphaGain.toFixed(4)} * max( coverageLod, 0.0 ) ) );
}`,
    );
  };
  material.customProgramCacheKey = () => cutoutCoverageCacheKey;
}

export function addMesh(
  parent: Object3D,
  geometry: BufferGeometry,
  material: Material | Material[],
  position: readonly [number, number, number],
  rotation: readonly [number, number, number] = [0, 0, 0],
  shadows = true,
): Mesh {
  const mesh = new Mesh(geometry, material);
  mesh.position.set(position[0], position[1], position[2]);
  mesh.rotation.set(rotation[0], rotation[1], rotation[2]);
  mesh.castShadow = shadows;
  mesh.receiveShadow = shadows;
  parent.add(mesh);
  return mesh;
}

// ----------------------------------------------------------- roadside ground

const smoothstep = (d: number, a: number, b: number) => {
  if (d <= a) return 0;
  if (d >= b) return 1;
  const t = (d - a) / (b - a);
  return t * t * (3 - 2 * t);
};

/** Ground height beside the road at lateral x and absolute road distance; `edge` is the guardrail line. */
export function roadsideProfile(x: number, distance: number, edge: number): number {
  const d = Math.abs(x) - edge;
  if (d <= 0) return -0.025;
  if (d < 0.7) return -0.025 + (-0.3 + 0.025) * (d / 0.7);
  if (d < 1.4) return -0.3 + (-0.035 + 0.3) * ((d - 0.7) / 0.7);
  const bank = 1.75 + 0.28 * Math.sin(0.0053 * distance) + 0.18 * Math.sin(0.012 * distance + 0.019 * d);
  return -0.035 + smoothstep(d, 2.3, 17) * bank + smoothstep(d, 65, 180) * 4.2;
}

/** Columns of the terrain strips, metres beyond the edge (both sides). */
export const roadsideBreakpoints: readonly number[] = Object.freeze([0, 0.25, 0.7, 1.4, 2.3, 6, 15, 30, 65, 115, 190, 345]);
export const roadsideRowMeters = 24;

/** The height of the drawn, triangulated strips at (x, distance): what objects on the ground stand on. */
export function roadsideMeshHeight(x: number, distance: number, edge: number): number {
  const d = Math.abs(x) - edge;
  let i = 1;
  while (i < roadsideBreakpoints.length && roadsideBreakpoints[i] < d) i++;
  if (i >= roadsideBreakpoints.length) return roadsideProfile(x, distance, edge);
  const left = x >= 0 ? edge + roadsideBreakpoints[i - 1] : -(edge + roadsideBreakpoints[i]);
  const right = x >= 0 ? edge + roadsideBreakpoints[i] : -(edge + roadsideBreakpoints[i - 1]);
  const r = Math.floor(distance / roadsideRowMeters) * roadsideRowMeters;
  const u = Math.min(1, Math.max(0, (x - left) / (right - left)));
  const v = (distance - r) / roadsideRowMeters;
  const a = roadsideProfile(left, r, edge);
  const b = roadsideProfile(right, r, edge);
  const c = roadsideProfile(left, r + roadsideRowMeters, edge);
  const e = roadsideProfile(right, r + roadsideRowMeters, edge);
  return u + v <= 1 ? a * (1 - u - v) + b * u + c * v : b * (1 - v) + c * (1 - u) + e * (u + v - 1);
}

export const terrainMacroCacheKey = "traffic-racer-terrain-macro-v1";

/** Large damp and dry patches on the ground, fixed to (lateral position, road distance) fed as `terrainCoordinate`. */
export function applyTerrainMacroTint(material: Material): void {
  material.onBeforeCompile = (shader) => {
    shader.vertexShader = shader.vertexShader
      .replace("#include <common>", "#include <common>\nattribute vec2 terrainCoordinate;\nvarying vec2 vTerrainCoordinate;")
      .replace("#include <begin_vertex>", "#include <begin_vertex>\nvTerrainCoordinate = terrainCoordinate;");
    shader.fragmentShader = shader.fragmentShader
      .replace(
        "#include <common>",
        `#include <common>
varying vec2 vTerrainCoordinate;
float terrainHash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float terrainNoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 w = f * f * (3.0 - 2.0 * f);
  float a = terrainHash(i);
  float b = terrainHash(i + vec2(1.0, 0.0));
  float c = terrainHash(i + vec2(0.0, 1.0));
  float d = terrainHash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}`,
      )
      .replace(
        "#include <map_fragment>",
        `#include <map_fragment>
{
  float macroPatch = terrainNoise(vTerrainCoordinate * 0.075) * 0.7 + terrainNoise(vTerrainCoordinate * 0.21) * 0.3;
  diffuseColor.rgb *= mix(vec3(0.59, 0.72, 0.57), vec3(1.24, 1.10, 0.77), smoothstep(0.24, 0.74, macroPatch));
}`,
      );
  };
  material.customProgramCacheKey = () => terrainMacroCacheKey;
  material.needsUpdate = true;
}

