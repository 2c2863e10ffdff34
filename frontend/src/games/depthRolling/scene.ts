// The sea-track scene of one level: sky, sea, harbour and rock islands, the
// decks with their pillars, rails, seams and gap decals, ledges, pads,
// hazards, collectables, gates, the ball and a burst particle pool. Every
// mesh is procedural; the only images are three tiling texture sets.
//
// `buildDepthRollingWorld` makes the scene graph without a renderer (Node
// tests build it with a stub canvas); `createDepthRollingScene` adds the
// WebGL renderer, the environment map and the canvas sizing.
import * as THREE from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { sharedTextureSets } from "../three/sharedMedia";
import { nextTask, preparationText, prepareInSlices } from "../three/compile";
import { renderQuality, type RenderQuality } from "../three/rasterizer";
import { warmUpDraws, warmUpText } from "../three/warmUp";
import { depthRollingSupportAt, depthRollingTrackProfileAt } from "./geometry";
import { depthRollingPendulumAngle } from "./hazards";
import {
  DEPTH_ABUT_TOLERANCE,
  DEPTH_BALL_RADIUS,
  DEPTH_COIN_Y,
  DEPTH_ITEM_Y,
  type DepthRollingLedge,
  type DepthRollingLevel,
  type DepthRollingPoint,
  type DepthRollingPowerUpKind,
  type DepthRollingTrackSegment,
} from "./levels";
import {
  depthRollingAuraKind,
  depthRollingCameraEase,
  depthRollingChequerColor,
  depthRollingClipDecal,
  depthRollingContactShadow,
  depthRollingFollowCamera,
  depthRollingHash,
  depthRollingIdNumber,
  depthRollingLedgeShadeBands,
  depthRollingNearFade,
  depthRollingPendulumDangerOutline,
  depthRollingRockPlacements,
  depthRollingRockVertex,
  depthRollingSurfacePixel,
} from "./sceneMath";
import type { DepthRollingBallSkin } from "./record";
import type { DepthRollingBall, DepthRollingBurstKind } from "./state";

export const depthRollingScenePalette = Object.freeze({
  background: "#73bce8",
  fog: { color: "#98bdc3", density: 0.00152 },
  hemisphere: { sky: "#e6f6ff", ground: "#61764e", intensity: 1.08 },
  ambient: { color: "#f3f8fb", intensity: 0.2 },
  sun: { color: "#fff1d2", intensity: 4.1, elevationDeg: 43, azimuthDeg: 132 },
  shadow: { mapSize: 2048, left: -65, right: 65, top: 85, bottom: -35, near: 5, far: 330, bias: -0.00016, normalBias: 0.035 },
  sky: { horizon: "#9dcced", middle: "#4d9fd8", zenith: "#176fb4", glow: "#ffe8b3" },
  sea: { deep: "#063f61", surface: "#0c7290", horizon: "#79b9c4" },
});

export const depthRollingBallSkins: readonly { id: DepthRollingBallSkin; name: string; detail: string }[] = Object.freeze([
  { id: "abyss", name: "深海玻璃", detail: "青蓝玻璃与金色轨道" },
  { id: "brass", name: "黄铜机械", detail: "暖金属与青色能量环" },
  { id: "aurora", name: "极光能量", detail: "紫青渐变与玫红核心" },
  { id: "ceramic", name: "陶瓷星图", detail: "白色陶瓷与珊瑚标记" },
]);

export interface DepthRollingSkinPalette {
  base: [number, number, number];
  body: string;
  emissive: string;
  ring: string;
  accent: string;
  sheen: string;
}

export const depthRollingSkinPalettes: Readonly<Record<DepthRollingBallSkin, DepthRollingSkinPalette>> = Object.freeze({
  abyss: { base: [8, 47, 61], body: "#ffffff", emissive: "#062b38", ring: "#9cfbf3", accent: "#f7d98b", sheen: "#60e5e0" },
  brass: { base: [84, 51, 24], body: "#ffd28a", emissive: "#412006", ring: "#ffe29b", accent: "#56e1dc", sheen: "#ffd889" },
  aurora: { base: [34, 23, 78], body: "#d9c8ff", emissive: "#281451", ring: "#78f4df", accent: "#ff72bd", sheen: "#a67dff" },
  ceramic: { base: [180, 194, 198], body: "#f8ffff", emissive: "#1a5665", ring: "#2bbbc5", accent: "#ff775f", sheen: "#c5fbff" },
});

export const depthRollingPowerUpColors: Readonly<Record<DepthRollingPowerUpKind, string>> = Object.freeze({
  shield: "#74f0bb",
  magnet: "#59ddf0",
  slowTime: "#b391ff",
  airStabilizer: "#8de7ff",
  multiplier: "#ffca58",
});

export const depthRollingBursts: Readonly<Record<DepthRollingBurstKind, { particles: number; color: string; lift: number; spread: number }>> =
  Object.freeze({
    coin: { particles: 14, color: "#ffd33d", lift: 2.8, spread: 2.6 },
    bounce: { particles: 18, color: "#ffbf32", lift: 4.8, spread: 2.2 },
    impact: { particles: 20, color: "#ff765e", lift: 2.4, spread: 3.4 },
    checkpoint: { particles: 18, color: "#70e4f4", lift: 3.6, spread: 3 },
    water: { particles: 26, color: "#8bd9f4", lift: 2.2, spread: 4.8 },
    finish: { particles: 32, color: "#ffd75a", lift: 5.2, spread: 5 },
    powerup: { particles: 26, color: "#74f0d1", lift: 4.6, spread: 3.8 },
  });

interface TextureSet {
  map: string;
  normal: string;
  roughness: string;
  ao: string;
  metalness?: string;
  repeat: readonly [number, number];
}

const textureSets: Record<"concrete" | "steel" | "rock", TextureSet> = {
  concrete: { ...mapsOf(sharedTextureSets.concreteFloor), repeat: [1.2, 8] },
  steel: { ...mapsOf(sharedTextureSets.metalPlate), metalness: sharedTextureSets.metalPlate.metalness, repeat: [1.4, 9] },
  rock: { ...mapsOf(sharedTextureSets.rockyTerrain), repeat: [2.4, 2.4] },
};

function mapsOf(set: { diffuse: string; normal: string; roughness: string; ao: string }) {
  return { map: set.diffuse, normal: set.normal, roughness: set.roughness, ao: set.ao };
}

export const depthRollingTextureUrls: readonly string[] = Object.values(textureSets).flatMap((set) =>
  [set.map, set.normal, set.roughness, set.ao, set.metalness].filter((url): url is string => typeof url === "string"),
);

export interface DepthRollingRenderState {
  ball: Pick<DepthRollingBall, "x" | "y" | "z">;
  speed: number;
  elapsedMs: number;
  hazardElapsedMs: number;
  deltaSeconds: number;
  recovering: boolean;
  heartCollected: boolean;
  collectedCoinIds: ReadonlySet<string>;
  passedCheckpointIds: ReadonlySet<string>;
  collectedPowerUpIds: ReadonlySet<string>;
  activePowerUps: ReadonlySet<DepthRollingPowerUpKind>;
}

/** What the scene needs of the page: 2D canvases and texture loading. */
export interface DepthRollingSceneDeps {
  createCanvas(width: number, height: number): HTMLCanvasElement;
  /** Loads an image texture; `onLoad` runs once it is ready. Failures leave the material untextured. */
  loadTexture(url: string, onLoad: (texture: THREE.Texture) => void): void;
  maxAnisotropy?: number;
}

export interface DepthRollingWorld {
  scene: THREE.Scene;
  camera: THREE.PerspectiveCamera;
  /** Advances the animation to a render state (everything but drawing); true when a shadow caster moved or appeared. */
  update(state: DepthRollingRenderState): boolean;
  effect(kind: DepthRollingBurstKind, position: DepthRollingPoint): void;
  /** Particles alive right now. */
  liveParticles(): number;
  /** Calls `listener` whenever the picture changes without a render state (an image texture arrived). */
  onChange(listener: () => void): void;
  /** Every geometry, material and texture the scene owns. */
  resources(): { geometries: number; materials: number; textures: number };
  /** Computes the generated textures' pixels left by `deferTextureFills`, for about `sliceMs` after each `nextSlice`. */
  fillTextures(nextSlice: () => Promise<void>, sliceMs: number): Promise<void>;
  dispose(): void;
}

const PARTICLES = 112;
const color = (value: string) => new THREE.Color(value);

function sunDirection(): THREE.Vector3 {
  const { elevationDeg, azimuthDeg } = depthRollingScenePalette.sun;
  return new THREE.Vector3()
    .setFromSphericalCoords(1, THREE.MathUtils.degToRad(90 - elevationDeg), THREE.MathUtils.degToRad(azimuthDeg))
    .normalize();
}

function context2d(canvas: HTMLCanvasElement, message: string): CanvasRenderingContext2D {
  const context = canvas.getContext("2d");
  if (!context) throw new Error(message);
  return context;
}

/**
 * A ledge's body in its own frame (x across from −width/2, y up from the
 * deck, z along from its start): the side profile (0, 0) → (ramp, height) →
 * (length − ramp, height) → (length, 0) carried across the width. Group 0 is
 * the top (the two ramps and the flat, u across/width, v z/30), group 1 the
 * two side walls (u z/12, v height fraction/8, vertex colour 0.5 at the
 * foot to 1 at the top). The bottom lies on the deck and is left out.
 */
export function createDepthRollingLedgeGeometry(ledge: DepthRollingLedge): THREE.BufferGeometry {
  const length = ledge.endZ - ledge.startZ;
  const ramp = Math.min(ledge.rampLength, length / 2);
  const h = ledge.height;
  const half = ledge.width / 2;
  const profile: [number, number][] = [[0, 0], [ramp, h], [length - ramp, h], [length, 0]];
  const positions: number[] = [];
  const normals: number[] = [];
  const uvs: number[] = [];
  const colours: number[] = [];
  const vertex = (x: number, y: number, z: number, normal: THREE.Vector3, uv: [number, number], shade: number) => {
    positions.push(x, y, z);
    normals.push(normal.x, normal.y, normal.z);
    uvs.push(...uv);
    colours.push(shade, shade, shade);
  };
  // Top: one quad per profile edge, with its own flat normal.
  for (let k = 0; k < 3; k += 1) {
    const [z0, y0] = profile[k]!;
    const [z1, y1] = profile[k + 1]!;
    if (z1 - z0 < 1e-9) continue;
    const normal = new THREE.Vector3(0, z1 - z0, -(y1 - y0)).normalize();
    const corners: [number, number, number][] = [[-half, y0, z0], [half, y0, z0], [half, y1, z1], [-half, y1, z1]];
    for (const c of [0, 2, 1, 0, 3, 2]) {
      const [x, y, z] = corners[c]!;
      vertex(x, y, z, normal, [(x + half) / ledge.width, z / 30], 1);
    }
  }
  const topCount = positions.length / 3;
  // Side walls: the profile as two triangles, wound to face outwards.
  for (const side of [-1, 1]) {
    const normal = new THREE.Vector3(side, 0, 0);
    const triangles = side > 0 ? [0, 1, 2, 0, 2, 3] : [0, 2, 1, 0, 3, 2];
    for (const c of triangles) {
      const [z, y] = profile[c]!;
      const fraction = h > 0 ? y / h : 0;
      vertex(side * half, y, z, normal, [z / 12, fraction / 8], 0.5 + 0.5 * fraction);
    }
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", new THREE.Float32BufferAttribute(positions, 3));
  g.setAttribute("normal", new THREE.Float32BufferAttribute(normals, 3));
  g.setAttribute("uv", new THREE.Float32BufferAttribute(uvs, 2));
  g.setAttribute("color", new THREE.Float32BufferAttribute(colours, 3));
  g.addGroup(0, topCount, 0);
  g.addGroup(topCount, positions.length / 3 - topCount, 1);
  return g;
}

/** The shade bands of a ledge on the deck, in world coordinates, with RGBA vertex colours (white, the band's alpha). */
export function createDepthRollingLedgeShade(level: DepthRollingLevel, ledge: DepthRollingLedge): THREE.BufferGeometry {
  const bands = depthRollingLedgeShadeBands(level, ledge);
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", new THREE.Float32BufferAttribute(bands.positions, 3));
  g.setAttribute("color", new THREE.Float32BufferAttribute(bands.alphas.flatMap((a) => [1, 1, 1, a]), 4));
  g.setAttribute("normal", new THREE.Float32BufferAttribute(bands.alphas.flatMap(() => [0, 1, 0]), 3));
  g.setIndex(bands.indices);
  return g;
}

/** Builds the scene graph of `level`; throws the scene's own messages when a 2D canvas is missing. */
type TextureSlot = [key: "map" | "normal" | "roughness" | "ao" | "metalness", slot: "map" | "normalMap" | "roughnessMap" | "aoMap" | "metalnessMap"];

/** What every section builder shares: the level, the page's canvases and loads, the resources owned, the deck materials and the makers. */
interface DepthRollingBuildKit {
  level: DepthRollingLevel;
  deps: DepthRollingSceneDeps;
  scene: THREE.Scene;
  camera: THREE.PerspectiveCamera;
  palette: typeof depthRollingScenePalette;
  sun: THREE.Vector3;
  skin: DepthRollingSkinPalette;
  surfaceSize: number;
  refracting: boolean;
  /** Upper bound of the sun's shadow map side. */
  maxShadowMapSize: number;
  geometries: Set<THREE.BufferGeometry>;
  geo<G extends THREE.BufferGeometry>(g: G): G;
  mat<M extends THREE.Material>(m: M): M;
  tex<T extends THREE.Texture>(t: T): T;
  canvasTexture(canvas: HTMLCanvasElement, srgb?: boolean): THREE.CanvasTexture;
  surfaceTexture(base: readonly [number, number, number], seed: number, size: number, smooth: boolean): { color: THREE.CanvasTexture; surface: THREE.CanvasTexture };
  loadInto(material: THREE.MeshStandardMaterial, set: TextureSet, slots: TextureSlot[]): void;
  deckSlots: TextureSlot[];
  steel: THREE.MeshPhysicalMaterial;
  concrete: THREE.MeshPhysicalMaterial;
  deckMaterial(segment: DepthRollingTrackSegment): THREE.MeshPhysicalMaterial;
  /** Materials made from a textured one before its images arrived get them too. */
  mapSharers: Map<THREE.Material, THREE.MeshStandardMaterial[]>;
  standard(params: THREE.MeshPhysicalMaterialParameters): THREE.MeshPhysicalMaterial;
  box(w: number, h: number, d: number): THREE.BoxGeometry;
  /** A mesh at (x, y, z): it receives shadows when `shadows`, and casts them too while `casting`. */
  mesh(g: THREE.BufferGeometry, m: THREE.Material | THREE.Material[], x?: number, y?: number, z?: number, shadows?: boolean): THREE.Mesh;
  /** Only the course pieces cast shadows (decks, pillars, pads, hazards, gates, the ball); small trim and scenery only receive them. */
  casting: boolean;
  changed(): void;
}

/** A section's part of a frame: it only reads the render state and moves its own objects; true when a shadow caster moved or appeared. */
type SectionUpdate = (state: Readonly<DepthRollingRenderState>) => boolean | void;

export interface DepthRollingWorldOptions {
  ballSkin?: DepthRollingBallSkin | string;
  surfaceTextureSize?: number;
  /** Refracting glass (harbour windows, the ball's shell); off: the same glass as plain transparency. */
  transmission?: boolean;
  /** Upper bound of the sun's shadow map side. */
  maxShadowMapSize?: number;
  /**
   * The generated surface textures' pixels left to `fillTextures` (a band
   * of rows a slice) instead of computed while the world is built: a
   * million and a half pixels in one go held the page for seconds.
   */
  deferTextureFills?: boolean;
}

/** One generated texture's fill: computes the next rows until `until` (a clock reading) and says whether it is done. */
type TextureFill = (until: number) => boolean;

const fillClock = () => (typeof performance === "undefined" ? Date.now() : performance.now());

function createBuildKit(level: DepthRollingLevel, options: DepthRollingWorldOptions, deps: DepthRollingSceneDeps) {
  const geometries = new Set<THREE.BufferGeometry>();
  const materials = new Set<THREE.Material>();
  const textures = new Set<THREE.Texture>();
  const geo = <G extends THREE.BufferGeometry>(g: G): G => (geometries.add(g), g);
  const mat = <M extends THREE.Material>(m: M): M => (materials.add(m), m);
  const tex = <T extends THREE.Texture>(t: T): T => (textures.add(t), t);
  const skinId = (options.ballSkin && options.ballSkin in depthRollingSkinPalettes ? options.ballSkin : "abyss") as DepthRollingBallSkin;
  const skin = depthRollingSkinPalettes[skinId];
  const surfaceSize = options.surfaceTextureSize ?? 1024;
  const refracting = options.transmission !== false;
  const sun = sunDirection();
  const palette = depthRollingScenePalette;

  const scene = new THREE.Scene();
  scene.background = color(palette.background);
  scene.fog = new THREE.FogExp2(palette.fog.color, palette.fog.density);
  scene.environmentIntensity = 0.72;
  const camera = new THREE.PerspectiveCamera(56, 16 / 10, 0.1, 1100);
  camera.position.set(0, 12, -16);

  // ---- canvas textures ----
  const canvasTexture = (canvas: HTMLCanvasElement, srgb = true) => {
    const t = tex(new THREE.CanvasTexture(canvas));
    if (srgb) t.colorSpace = THREE.SRGBColorSpace;
    return t;
  };

  const fills: TextureFill[] = [];
  const surfaceTexture = (base: readonly [number, number, number], seed: number, size: number, smooth: boolean) => {
    const colourCanvas = deps.createCanvas(size, size);
    const surfaceCanvas = deps.createCanvas(size, size);
    const c = context2d(colourCanvas, "无法创建高分辨率材质纹理");
    const s = context2d(surfaceCanvas, "无法创建高分辨率材质纹理");
    const colourImage = c.createImageData(size, size);
    const surfaceImage = s.createImageData(size, size);
    const colourTexture = canvasTexture(colourCanvas);
    const surface = canvasTexture(surfaceCanvas, false);
    for (const t of [colourTexture, surface]) t.wrapS = t.wrapT = THREE.RepeatWrapping;
    let row = 0;
    // Rows in bands of 16, each band put into the canvases as it is done;
    // the scratches go on once every row is.
    const fill: TextureFill = (until) => {
      while (row < size) {
        const from = row;
        const to = Math.min(size, row + 16);
        for (let r = from; r < to; r += 1) {
          for (let a = 0; a < size; a += 1) {
            const pixel = depthRollingSurfacePixel(a, r, base, seed, smooth);
            const i = (r * size + a) * 4;
            colourImage.data[i] = pixel.color[0];
            colourImage.data[i + 1] = pixel.color[1];
            colourImage.data[i + 2] = pixel.color[2];
            colourImage.data[i + 3] = 255;
            surfaceImage.data[i] = surfaceImage.data[i + 1] = surfaceImage.data[i + 2] = pixel.surface;
            surfaceImage.data[i + 3] = 255;
          }
        }
        c.putImageData(colourImage, 0, 0, 0, from, size, to - from);
        s.putImageData(surfaceImage, 0, 0, 0, from, size, to - from);
        row = to;
        if (row < size && fillClock() >= until) return false;
      }
      if (!smooth) {
        for (let i = 0; i < 34; i += 1) {
          c.globalAlpha = 0.13;
          c.fillStyle = i % 3 === 0 ? "#a7b0ab" : "#172126";
          c.beginPath();
          c.arc(depthRollingHash(i, seed, 5) * size, depthRollingHash(i, seed, 9) * size, 18 + 96 * depthRollingHash(i, seed, 13), 0, Math.PI * 2);
          c.fill();
        }
        c.globalAlpha = 1;
      }
      colourTexture.needsUpdate = true;
      surface.needsUpdate = true;
      return true;
    };
    if (options.deferTextureFills) fills.push(fill);
    else fill(Infinity);
    return { color: colourTexture, surface };
  };

  // ---- image-textured materials ----
  // Materials made from a textured one before its images arrived get them too.
  const mapSharers = new Map<THREE.Material, THREE.MeshStandardMaterial[]>();
  const anisotropy = Math.min(8, deps.maxAnisotropy ?? 8);
  const loadInto = (
    material: THREE.MeshStandardMaterial,
    set: TextureSet,
    slots: TextureSlot[],
  ) => {
    for (const [key, slot] of slots) {
      const url = set[key];
      if (typeof url !== "string") continue;
      deps.loadTexture(url, (texture) => {
        if (disposed) {
          texture.dispose();
          return;
        }
        tex(texture);
        texture.wrapS = texture.wrapT = THREE.RepeatWrapping;
        texture.repeat.set(set.repeat[0], set.repeat[1]);
        texture.anisotropy = anisotropy;
        texture.generateMipmaps = true;
        texture.minFilter = THREE.LinearMipmapLinearFilter;
        if (slot === "map") texture.colorSpace = THREE.SRGBColorSpace;
        for (const target of [material, ...(mapSharers.get(material) ?? [])]) {
          target[slot] = texture;
          target.needsUpdate = true;
        }
        changed();
      });
    }
  };
  const deckSlots: TextureSlot[] = [
    ["map", "map"],
    ["normal", "normalMap"],
    ["roughness", "roughnessMap"],
    ["ao", "aoMap"],
    ["metalness", "metalnessMap"],
  ];
  const steel = mat(
    new THREE.MeshPhysicalMaterial({
      name: "deck-steel",
      color: "#ffffff",
      metalness: 0.78,
      roughness: 0.48,
      clearcoat: 0.16,
      clearcoatRoughness: 0.42,
      aoMapIntensity: 0.54,
      normalScale: new THREE.Vector2(0.18, 0.18),
    }),
  );
  const concrete = mat(
    new THREE.MeshPhysicalMaterial({
      name: "deck-concrete",
      color: "#ffffff",
      metalness: 0,
      roughness: 0.78,
      clearcoat: 0.025,
      clearcoatRoughness: 0.76,
      aoMapIntensity: 0.68,
      normalScale: new THREE.Vector2(0.28, 0.28),
    }),
  );
  let disposed = false;
  let changeListener: (() => void) | null = null;
  const changed = () => changeListener?.();
  loadInto(steel, textureSets.steel, deckSlots);
  loadInto(concrete, textureSets.concrete, deckSlots);
  const deckMaterial = (segment: DepthRollingTrackSegment) => (segment.surface === "steel" ? steel : concrete);

  const standard = (params: THREE.MeshPhysicalMaterialParameters) => mat(new THREE.MeshPhysicalMaterial(params));
  const box = (w: number, h: number, d: number) => geo(new THREE.BoxGeometry(w, h, d));
  const mesh = (g: THREE.BufferGeometry, m: THREE.Material | THREE.Material[], x = 0, y = 0, z = 0, shadows = true) => {
    const item = new THREE.Mesh(g, m);
    item.position.set(x, y, z);
    item.castShadow = shadows && kit.casting;
    item.receiveShadow = shadows;
    return item;
  };
  const kit: DepthRollingBuildKit = {
    level,
    deps,
    scene,
    camera,
    palette,
    sun,
    skin,
    surfaceSize,
    refracting,
    maxShadowMapSize: options.maxShadowMapSize ?? Infinity,
    geometries,
    geo,
    mat,
    tex,
    canvasTexture,
    surfaceTexture,
    loadInto,
    deckSlots,
    steel,
    concrete,
    deckMaterial,
    mapSharers,
    standard,
    box,
    mesh,
    casting: false,
    changed,
  };
  return {
    kit,
    async fillTextures(nextSlice: () => Promise<void>, sliceMs: number) {
      while (fills.length > 0) {
        await nextSlice();
        if (disposed) return;
        if (fills[0]!(fillClock() + sliceMs)) fills.shift();
      }
    },
    onChange: (listener: () => void) => void (changeListener = listener),
    resources: () => ({ geometries: geometries.size, materials: materials.size, textures: textures.size }),
    dispose() {
      disposed = true;
      for (const g of geometries) g.dispose();
      for (const m of materials) m.dispose();
      for (const t of textures) t.dispose();
      geometries.clear();
      materials.clear();
      textures.clear();
      scene.clear();
    },
  };
}

/** The sky dome with the sun's glow and the sun disc; it stands round the camera. */
function buildSky(kit: DepthRollingBuildKit) {
  const { deps, scene, palette, sun, geo, mat, canvasTexture } = kit;
  const skyMaterial = mat(
    new THREE.ShaderMaterial({
      name: "sky",
      side: THREE.BackSide,
      depthWrite: false,
      fog: false,
      toneMapped: false,
      uniforms: {
        horizon: { value: color(palette.sky.horizon) },
        middle: { value: color(palette.sky.middle) },
        zenith: { value: color(palette.sky.zenith) },
        glow: { value: color(palette.sky.glow) },
        sunDirection: { value: sun.clone() },
      },
      vertexShader: `varying vec3 vDirection;
void main() { vDirection = normalize(position); gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }`,
      fragmentShader: `uniform vec3 horizon; uniform vec3 middle; uniform vec3 zenith; uniform vec3 glow; uniform vec3 sunDirection;
varying vec3 vDirection;
void main() {
  vec3 d = normalize(vDirection);
  float e = clamp(1.55 * d.y + 0.08, 0.0, 1.0);
  vec3 lower = mix(horizon, middle, smoothstep(0.0, 0.48, e));
  vec3 sky = mix(lower, zenith, smoothstep(0.16, 0.92, e));
  float a = max(dot(d, normalize(sunDirection)), 0.0);
  gl_FragColor = vec4(sky + glow * (0.2 * pow(a, 18.0) + 0.72 * pow(a, 360.0)), 1.0);
}`,
    }),
  );
  const sky = new THREE.Mesh(geo(new THREE.SphereGeometry(900, 48, 24)), skyMaterial);
  sky.name = "sky";
  sky.renderOrder = -10;
  sky.frustumCulled = false;
  scene.add(sky);

  {
    const canvas = deps.createCanvas(512, 512);
    const c = context2d(canvas, "无法创建太阳纹理");
    const gradient = c.createRadialGradient(256, 256, 8, 256, 256, 250);
    gradient.addColorStop(0, "rgba(255,255,242,1)");
    gradient.addColorStop(0.16, "rgba(255,244,176,1)");
    gradient.addColorStop(0.34, "rgba(255,224,112,0.68)");
    gradient.addColorStop(0.62, "rgba(255,209,91,0.18)");
    gradient.addColorStop(1, "rgba(255,205,82,0)");
    c.fillStyle = gradient;
    c.fillRect(0, 0, 512, 512);
    const sprite = new THREE.Sprite(
      mat(new THREE.SpriteMaterial({ map: canvasTexture(canvas), blending: THREE.AdditiveBlending, fog: false, depthWrite: false, transparent: true })),
    );
    sprite.name = "sun-disc";
    sprite.position.copy(sun).multiplyScalar(430);
    sprite.scale.setScalar(72);
    sky.add(sprite);
  }
  return { sky, update: () => void sky.position.copy(kit.camera.position) };
}

/** The sky and ground light, the ambient fill and the sun with its shadow, which follows the ball. */
function buildLights(kit: DepthRollingBuildKit) {
  const { scene, palette, sun } = kit;
  scene.add(new THREE.HemisphereLight(palette.hemisphere.sky, palette.hemisphere.ground, palette.hemisphere.intensity));
  scene.add(new THREE.AmbientLight(palette.ambient.color, palette.ambient.intensity));
  const sunLight = new THREE.DirectionalLight(palette.sun.color, palette.sun.intensity);
  sunLight.name = "sun";
  sunLight.castShadow = true;
  const shadowSize = Math.min(palette.shadow.mapSize, kit.maxShadowMapSize);
  sunLight.shadow.mapSize.set(shadowSize, shadowSize);
  Object.assign(sunLight.shadow.camera, {
    left: palette.shadow.left,
    right: palette.shadow.right,
    top: palette.shadow.top,
    bottom: palette.shadow.bottom,
    near: palette.shadow.near,
    far: palette.shadow.far,
  });
  sunLight.shadow.camera.updateProjectionMatrix();
  sunLight.shadow.bias = palette.shadow.bias;
  sunLight.shadow.normalBias = palette.shadow.normalBias;
  scene.add(sunLight, sunLight.target);
  const update: SectionUpdate = (state) => {
    const b = state.ball;
    sunLight.target.position.set(b.x, 4, b.z + 30);
    sunLight.position.copy(sunLight.target.position).addScaledVector(sun, 225);
    sunLight.target.updateMatrixWorld();
  };
  return { update };
}

/** The sea, its swell moved by the frames' time. */
function buildSea(kit: DepthRollingBuildKit) {
  const { level, scene, palette, sun, geo, mat } = kit;
  const seaUniforms = THREE.UniformsUtils.merge([
    THREE.UniformsLib.fog,
    {
      time: { value: 0 },
      deep: { value: color(palette.sea.deep) },
      surface: { value: color(palette.sea.surface) },
      horizonColor: { value: color(palette.sea.horizon) },
      sunDirection: { value: sun.clone() },
    },
  ]);
  const seaMaterial = mat(
    new THREE.ShaderMaterial({
      name: "sea",
      side: THREE.DoubleSide,
      fog: true,
      uniforms: seaUniforms,
      vertexShader: `#include <fog_pars_vertex>
uniform float time;
varying float vHeight; varying vec3 vWorld; varying vec3 vNormal;
void main() {
  float x = position.x; float y = position.y; float t = time;
  float h = 0.16*sin(0.031*x + 0.58*t) + 0.11*sin(0.018*(x + y) - 0.43*t) + 0.065*sin(0.046*y + 0.71*t) + 0.035*sin(0.083*(0.72*x - y) + 0.9*t);
  float dx = 0.00496*cos(0.031*x + 0.58*t) + 0.00198*cos(0.018*(x + y) - 0.43*t) + 0.00209*cos(0.083*(0.72*x - y) + 0.9*t);
  float dy = 0.00198*cos(0.018*(x + y) - 0.43*t) + 0.00299*cos(0.046*y + 0.71*t) - 0.00291*cos(0.083*(0.72*x - y) + 0.9*t);
  vNormal = normalize(mat3(modelMatrix) * vec3(-22.0*dx, -22.0*dy, 1.0));
  vHeight = h;
  vec4 world = modelMatrix * vec4(x, y, h, 1.0);
  vWorld = world.xyz;
  vec4 mvPosition = viewMatrix * world;
  gl_Position = projectionMatrix * mvPosition;
  #include <fog_vertex>
}`,
      fragmentShader: `#include <common>
#include <fog_pars_fragment>
uniform float time; uniform vec3 deep; uniform vec3 surface; uniform vec3 horizonColor; uniform vec3 sunDirection;
varying float vHeight; varying vec3 vWorld; varying vec3 vNormal;
void main() {
  float A = sin(0.38*vWorld.x + 0.24*vWorld.z + 1.25*time);
  float B = sin(-0.27*vWorld.x + 0.44*vWorld.z - 1.08*time);
  vec3 n = normalize(vNormal + vec3(0.028*A, 0.0, 0.028*B));
  vec3 view = normalize(cameraPosition - vWorld);
  float facing = clamp(dot(view, n), 0.0, 1.0);
  float fresnel = pow(1.0 - facing, 3.4);
  float fade = smoothstep(20.0, 500.0, distance(cameraPosition, vWorld));
  float crest = smoothstep(0.08, 0.33, vHeight);
  vec3 r = reflect(-normalize(sunDirection), n);
  vec3 c = mix(deep, surface, 0.34 + 0.3*facing + 0.08*crest);
  c = mix(c, horizonColor, 0.48*fresnel + 0.14*fade);
  float s = max(dot(r, view), 0.0);
  c += vec3(1.0, 0.92, 0.72) * 1.25 * pow(s, 110.0) + vec3(0.35, 0.62, 0.78) * 0.17 * pow(s, 18.0);
  gl_FragColor = vec4(c, 1.0);
  #include <tonemapping_fragment>
  #include <colorspace_fragment>
  #include <fog_fragment>
}`,
    }),
  );
  const sea = new THREE.Mesh(geo(new THREE.PlaneGeometry(1200, 1600, 84, 116)), seaMaterial);
  sea.name = "sea";
  sea.rotation.x = -Math.PI / 2;
  sea.position.set(0, 0, level.length / 2);
  sea.receiveShadow = true;
  scene.add(sea);
  let seaTime = 0;
  const update: SectionUpdate = (state) => {
    seaTime += Math.max(0, state.deltaSeconds);
    (seaMaterial.uniforms.time as { value: number }).value = seaTime;
  };
  return { update };
}

/** The harbour and the rock islands with their shrubs: scenery that only receives shadows. */
function buildScenery(kit: DepthRollingBuildKit) {
  const { level, scene, refracting, geo, loadInto, deckSlots, standard, box, mesh } = kit;
  const harbour = new THREE.Group();
  {
    harbour.name = "harbour";
    harbour.position.set(-78, -0.8, THREE.MathUtils.clamp(0.32 * level.length, 58, 104));
    harbour.rotation.y = 0.08;
    const stone = standard({ color: "#aeb8b8", roughness: 0.86 });
    const wall = standard({ color: "#dde1dc", roughness: 0.7 });
    const glass = standard({ color: "#79b8cb", transmission: refracting ? 0.32 : 0, opacity: 0.9, transparent: true, roughness: 0.12 });
    const roof = standard({ color: "#4e6269", metalness: 0.6, roughness: 0.45 });
    const shrub = standard({ color: "#55784f", roughness: 0.9 });
    harbour.add(mesh(box(42, 2.2, 30), stone, 0, 1.1, 0));
    harbour.add(mesh(box(28, 8.8, 17), wall, -2, 2.2 + 4.4, 2));
    harbour.add(mesh(box(29.2, 4.2, 0.38), glass, -2, 5.2, 2 - 8.5 - 0.19));
    harbour.add(mesh(box(30, 0.45, 18), roof, -2, 2.2 + 8.8 + 0.225, 2));
    harbour.add(mesh(geo(new THREE.CylinderGeometry(2.35, 2.9, 15, 24)), wall, 14, 2.2 + 7.5, -8));
    harbour.add(mesh(geo(new THREE.CylinderGeometry(5.2, 4.4, 2.9, 24)), glass, 14, 2.2 + 15 + 1.45, -8));
    harbour.add(mesh(geo(new THREE.CylinderGeometry(5.45, 5.45, 0.48, 24)), roof, 14, 2.2 + 15 + 2.9 + 0.24, -8));
    harbour.add(mesh(box(3.2, 0.6, 36), stone, 19, 1.6, 20));
    const shrubGeometry = geo(new THREE.SphereGeometry(1.4, 12, 8));
    for (let k = 0; k < 7; k += 1) harbour.add(mesh(shrubGeometry, shrub, -16 + k * 4.6, 3.0, -13.5));
    scene.add(harbour);

    const rockMaterial = standard({
      name: "rock",
      color: "#c2c9c4",
      emissive: "#0d1615",
      emissiveIntensity: 0.04,
      roughness: 0.92,
      metalness: 0,
      vertexColors: true,
      aoMapIntensity: 0.6,
      normalScale: new THREE.Vector2(0.34, 0.34),
    });
    loadInto(rockMaterial, textureSets.rock, deckSlots);
    const rockShrub = standard({ color: "#536e48", roughness: 0.9 });
    const rockShrubGeometry = geo(new THREE.SphereGeometry(1, 10, 8));
    const low = color("#69716c");
    const mid = color("#858983");
    const high = color("#aaa9a2");
    const hsl = { h: 0, s: 0, l: 0 };
    for (const [i, rock] of depthRollingRockPlacements(level).entries()) {
      const seed = 100 * level.number + i;
      const g = geo(new THREE.CylinderGeometry(0.015, 1, 1, 56, 22, false));
      const position = g.getAttribute("position") as THREE.BufferAttribute;
      const colours = new Float32Array(position.count * 3);
      const c = new THREE.Color();
      for (let v = 0; v < position.count; v += 1) {
        const [x, y, z] = depthRollingRockVertex(position.getX(v), position.getY(v), position.getZ(v), v, seed);
        position.setXYZ(v, x, y, z);
        const p = y + 0.5;
        if (p < 0.42) c.copy(low).lerp(mid, p / 0.42);
        else c.copy(mid).lerp(high, (p - 0.42) / 0.58);
        c.getHSL(hsl);
        c.setHSL(hsl.h, Math.max(0, hsl.s - 0.04), THREE.MathUtils.clamp(hsl.l + 0.11 * depthRollingHash(v, seed, 103) - 0.045, 0, 1));
        colours.set([c.r, c.g, c.b], v * 3);
      }
      g.setAttribute("color", new THREE.BufferAttribute(colours, 3));
      g.computeVertexNormals();
      const item = mesh(g, rockMaterial, ...rock.position, false);
      item.name = `rock-${i}`;
      item.receiveShadow = true;
      item.scale.set(...rock.scale);
      item.rotation.y = rock.yaw;
      scene.add(item);
      if (rock.large && rock.distance < 94) {
        for (let k = 0; k < 3; k += 1) {
          const bush = mesh(
            rockShrubGeometry,
            rockShrub,
            rock.side * (rock.distance + 4 * (k - 1)),
            3.2 + 1.8 * depthRollingHash(i, k, 74),
            rock.position[2] + 3.5 * (k - 1),
            false,
          );
          bush.scale.set(2.6, 1.2, 2.1);
          scene.add(bush);
        }
      }
    }
  }
  return { harbour };
}

/** The decks with their pillars, rails, lines and stripes, the seams between abutting segments, and the gap and landing decals. */
function buildTrack(kit: DepthRollingBuildKit) {
  const { level, scene, geo, mat, deckMaterial, standard, box, mesh } = kit;
  const railMaterial = standard({ name: "rail", color: "#272f32", metalness: 0.7, roughness: 0.4 });
  const edgeMaterial = standard({ name: "edge-line", color: "#e2a72d", emissive: "#e2a72d", emissiveIntensity: 0.18 });
  const stripeMaterial = standard({ name: "stripe", color: "#596267", roughness: 0.7 });
  const pillarMaterials = [standard({ color: "#40474a", metalness: 0.5, roughness: 0.5 }), standard({ color: "#343d41", metalness: 0.5, roughness: 0.5 })];
  const columnGeometry = geo(new THREE.CylinderGeometry(0.22, 0.32, 5.5, 12));
  const decalMaterial = (hex: string, opacity: number) =>
    mat(
      new THREE.MeshBasicMaterial({
        color: hex,
        transparent: true,
        opacity,
        toneMapped: false,
        depthWrite: false,
        polygonOffset: true,
        polygonOffsetFactor: -2,
        polygonOffsetUnits: -2,
      }),
    );
  const track = new THREE.Group();
  track.name = "track";
  scene.add(track);
  const tracks = level.tracks;
  const abuts = (i: number) => i > 0 && Math.abs(tracks[i - 1]!.endZ - tracks[i]!.startZ) < DEPTH_ABUT_TOLERANCE;
  const stretches: { centerX: number; width: number; startZ: number; endZ: number }[] = [];
  tracks.forEach((segment, i) => {
    const l = segment.startZ + (abuts(i) ? 3 : 0);
    const u = segment.endZ - (i + 1 < tracks.length && abuts(i + 1) ? 3 : 0);
    const length = u - l;
    const cx = segment.centerX;
    const w = segment.width;
    stretches.push({ centerX: cx, width: w, startZ: l, endZ: u });
    kit.casting = true;
    const deck = mesh(box(w, 1.15, length), deckMaterial(segment), cx, 3.425, (l + u) / 2);
    deck.name = `deck-${segment.id}`;
    track.add(deck);
    const beam = box(w + 0.8, 0.42, 0.58);
    for (let z = l + 10; z < u - 4; z += 28) {
      const frame = pillarMaterials[i % 2]!;
      track.add(mesh(beam, frame, cx, 2.85, z));
      track.add(mesh(columnGeometry, frame, cx - (w / 2 - 0.65), 1.25, z));
      track.add(mesh(columnGeometry, frame, cx + (w / 2 - 0.65), 1.25, z));
    }
    kit.casting = false;
    const rail = box(0.22, 0.72, length);
    track.add(mesh(rail, railMaterial, cx - (w / 2 + 0.05), 3.64, (l + u) / 2));
    track.add(mesh(rail, railMaterial, cx + (w / 2 + 0.05), 3.64, (l + u) / 2));
    const line = box(0.13, 0.012, Math.max(0.1, length - 0.8));
    track.add(mesh(line, edgeMaterial, cx - (w / 2 - 0.19), 4.004, (l + u) / 2, false));
    track.add(mesh(line, edgeMaterial, cx + (w / 2 - 0.19), 4.004, (l + u) / 2, false));
    const stripe = box(Math.max(0.1, w - 0.9), 0.025, 0.075);
    for (let z = l + 16; z < u - 3; z += 18) track.add(mesh(stripe, stripeMaterial, cx, 4.016, z, false));
  });

  const prism = (
    z0: number,
    z1: number,
    a: { centerX: number; width: number },
    b: { centerX: number; width: number },
  ): THREE.BufferGeometry => {
    // Eight corners: top at y 4, bottom at y 2.85; faces wound outwards.
    const corners = [
      [a.centerX - a.width / 2, 4, z0], [a.centerX + a.width / 2, 4, z0], [b.centerX + b.width / 2, 4, z1], [b.centerX - b.width / 2, 4, z1],
      [a.centerX - a.width / 2, 2.85, z0], [a.centerX + a.width / 2, 2.85, z0], [b.centerX + b.width / 2, 2.85, z1], [b.centerX - b.width / 2, 2.85, z1],
    ];
    const faces = [
      [0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [2, 3, 7, 6], [1, 2, 6, 5], [3, 0, 4, 7],
    ];
    const positions: number[] = [];
    for (const [p, q, r, s] of faces) for (const k of [p, q, r, p, r, s]) positions.push(...corners[k!]!);
    const g = geo(new THREE.BufferGeometry());
    g.setAttribute("position", new THREE.Float32BufferAttribute(positions, 3));
    g.computeVertexNormals();
    return g;
  };
  const stretchedBox = (from: THREE.Vector3, to: THREE.Vector3, width: number, height: number, material: THREE.Material) => {
    const length = from.distanceTo(to);
    const item = mesh(box(width, height, length), material, (from.x + to.x) / 2, (from.y + to.y) / 2, (from.z + to.z) / 2, false);
    item.rotation.y = Math.atan2(to.x - from.x, to.z - from.z);
    return item;
  };
  tracks.forEach((next, i) => {
    if (!abuts(i)) return;
    const previous = tracks[i - 1]!;
    const z0 = previous.endZ;
    const mean = { centerX: (previous.centerX + next.centerX) / 2, width: (previous.width + next.width) / 2 };
    track.add(mesh(prism(z0 - 3, z0, previous, mean), deckMaterial(previous)));
    track.add(mesh(prism(z0, z0 + 3, mean, next), deckMaterial(next)));
    for (const side of [-1, 1]) {
      const from = (s: { centerX: number; width: number }, offset: number, y: number, z: number) =>
        new THREE.Vector3(s.centerX + side * (s.width / 2 + offset), y, z);
      track.add(stretchedBox(from(previous, 0.05, 3.64, z0 - 3), from(next, 0.05, 3.64, z0 + 3), 0.22, 0.72, railMaterial));
      track.add(stretchedBox(from(previous, -0.19, 4.004, z0 - 3), from(next, -0.19, 4.004, z0 + 3), 0.04, 0.008, edgeMaterial));
    }
    track.add(mesh(box(Math.max(0.1, mean.width - 0.9), 0.025, 0.075), stripeMaterial, mean.centerX, 4.016, z0, false));
  });

  // Flat decals on the deck, clipped to the straight stretches.
  const decal = (polygon: [number, number][], material: THREE.Material, name: string) => {
    for (const stretch of stretches) {
      const clipped = depthRollingClipDecal(polygon, stretch, 0.1);
      if (clipped.length < 3) continue;
      const shape = new THREE.Shape(clipped.map(([x, z]) => new THREE.Vector2(x, -z)));
      const g = geo(new THREE.ShapeGeometry(shape));
      g.rotateX(-Math.PI / 2);
      g.translate(0, 4.034, 0);
      const item = new THREE.Mesh(g, material);
      item.name = name;
      item.renderOrder = 1;
      track.add(item);
    }
  };
  const rect = (x0: number, z0: number, x1: number, z1: number): [number, number][] => [
    [x0, z0], [x1, z0], [x1, z1], [x0, z1],
  ];
  const outlineStrips = (points: [number, number][], width: number, material: THREE.Material, name: string) => {
    for (let i = 0; i < points.length; i += 1) {
      const a = points[i]!;
      const b = points[(i + 1) % points.length]!;
      const dx = b[0] - a[0];
      const dz = b[1] - a[1];
      const length = Math.hypot(dx, dz);
      if (length < 1e-6) continue;
      const nx = (-dz / length) * (width / 2);
      const nz = (dx / length) * (width / 2);
      decal([[a[0] - nx, a[1] - nz], [b[0] - nx, b[1] - nz], [b[0] + nx, b[1] + nz], [a[0] + nx, a[1] + nz]], material, name);
    }
  };
  const warning = decalMaterial("#ffba62", 0.85);
  const landingFill = decalMaterial("#72ddd5", 0.18);
  const landingLine = decalMaterial("#9ff6e6", 0.85);
  tracks.forEach((next, i) => {
    if (i === 0 || abuts(i)) return;
    const before = tracks[i - 1]!;
    const left = before.centerX - before.width / 2;
    const right = before.centerX + before.width / 2;
    decal(rect(left, before.endZ - 0.38, right, before.endZ - 0.12), warning, "gap-band");
    for (let x = left + 0.5; right - x > 0.4; x += 1.3) {
      decal(rect(x, before.endZ - 1.05, Math.min(x + 0.6, right - 0.25), before.endZ - 0.7), warning, "gap-dash");
    }
    const half = THREE.MathUtils.clamp(next.width / 2 - 1.25, 0.5, 3.4);
    const zoneEnd = Math.min(next.startZ + 8, next.endZ - 1);
    const zone = rect(next.centerX - half, next.startZ + 0.85, next.centerX + half, zoneEnd);
    decal(zone, landingFill, "landing-zone");
    outlineStrips(zone, 0.15, landingLine, "landing-outline");
    decal(rect(next.centerX - next.width / 2, next.startZ + 0.12, next.centerX + next.width / 2, next.startZ + 0.38), landingLine, "landing-band");
    const arrow: [number, number][] = [[-0.18, -1.1], [0.18, -1.1], [0.18, 0], [0.68, 0], [0, 1], [-0.68, 0], [-0.18, 0]];
    decal(arrow.map(([x, z]) => [next.centerX + 0.8 * x, next.startZ + 3.5 + 0.8 * z]), landingLine, "landing-arrow");
  });
  return { track, decalMaterial, decal, outlineStrips, edgeMaterial, landingFill };
}

/** Course items that fade out as they pass under the camera: each gets its own transparent copies of its materials. */
function createNearFade(kit: DepthRollingBuildKit) {
  const { mat } = kit;
  const fading: { group: THREE.Object3D; materials: { material: THREE.Material; opacity: number; depthWrite: boolean }[] }[] = [];
  const fadeGroup = (group: THREE.Object3D) => {
    const copies = new Map<THREE.Material, THREE.Material>();
    const entry: (typeof fading)[number] = { group, materials: [] };
    group.traverse((object) => {
      const item = object as THREE.Mesh;
      if (!item.material) return;
      const swap = (m: THREE.Material) => {
        let copy = copies.get(m);
        if (!copy) {
          copy = mat(m.clone());
          copy.transparent = true;
          copies.set(m, copy);
          entry.materials.push({ material: copy, opacity: m.opacity, depthWrite: m.depthWrite });
        }
        return copy;
      };
      item.material = Array.isArray(item.material) ? item.material.map(swap) : swap(item.material);
    });
    fading.push(entry);
  };
  const world = new THREE.Vector3();
  /** Fades every item by its distance ahead of the camera (placed for this frame); true when one appeared or went. */
  const update = () => {
    let moved = false;
    for (const item of fading) {
      item.group.getWorldPosition(world);
      const f = depthRollingNearFade(world.z - kit.camera.position.z);
      if (item.group.visible !== f > 0) moved = true;
      item.group.visible = f > 0;
      for (const entry of item.materials) {
        entry.material.opacity = entry.opacity * f;
        entry.material.depthWrite = entry.depthWrite && f > 0.72;
      }
    }
    return moved;
  };
  return { fadeGroup, update };
}

/** The raised ledges: steel tops, shaded side walls, their shade on the deck and an edge line. */
function buildLedges(kit: DepthRollingBuildKit, course: ReturnType<typeof buildTrack>) {
  const { level, geo, mat, steel, mapSharers, standard, box, mesh } = kit;
  const { track, edgeMaterial } = course;
  const ledgeTop = mat(steel.clone());
  mapSharers.set(steel, [...(mapSharers.get(steel) ?? []), ledgeTop]);
  Object.assign(ledgeTop, { color: color("#cbd3d7"), metalness: 0.26, roughness: 0.76, clearcoat: 0.04, envMapIntensity: 0.55 });
  const ledgeSide = standard({ color: "#354757", emissive: "#263440", emissiveIntensity: 0.3, roughness: 0.94, vertexColors: true });
  const shade = mat(
    new THREE.MeshBasicMaterial({
      color: "#07121d",
      vertexColors: true,
      transparent: true,
      toneMapped: false,
      depthWrite: false,
      polygonOffset: true,
      polygonOffsetFactor: -2,
      polygonOffsetUnits: -2,
    }),
  );
  for (const ledge of level.elevatedLedges) {
    const length = ledge.endZ - ledge.startZ;
    const ramp = Math.min(ledge.rampLength, length / 2);
    const body = mesh(geo(createDepthRollingLedgeGeometry(ledge)), [ledgeTop, ledgeSide], ledge.centerX, 4, ledge.startZ);
    body.name = `ledge-${ledge.id}`;
    track.add(body);
    const bands = new THREE.Mesh(geo(createDepthRollingLedgeShade(level, ledge)), shade);
    bands.name = "ledge-shade";
    bands.renderOrder = 1;
    track.add(bands);
    const outward = Math.sign(ledge.centerX - (depthRollingTrackProfileAt(level, (ledge.startZ + ledge.endZ) / 2)?.centerX ?? 0)) || 1;
    track.add(
      mesh(box(0.04, 0.008, Math.max(0.1, length - 2 * ramp - 0.5)), edgeMaterial, ledge.centerX + outward * (ledge.width / 2 - 0.12), 4 + ledge.height + 0.004, (ledge.startZ + ledge.endZ) / 2, false),
    );
  }

}

/** The bounce pads. */
function buildPads(kit: DepthRollingBuildKit, course: ReturnType<typeof buildTrack>, fadeGroup: (group: THREE.Object3D) => void) {
  const { level, geo, standard, mesh } = kit;
  const { track } = course;
  const padRing = standard({ color: "#f1b52f", emissive: "#5e3400", emissiveIntensity: 0.42, metalness: 0.58, roughness: 0.35 });
  const padBase = standard({ color: "#465257", metalness: 0.82, roughness: 0.35 });
  for (const pad of level.bouncePads) {
    const group = new THREE.Group();
    group.name = `pad-${pad.id}`;
    group.position.set(pad.x, 4, pad.z);
    const ring = mesh(geo(new THREE.TorusGeometry(pad.radius - 0.045, 0.045, 8, 48)), padRing, 0, 0.035, 0);
    ring.rotation.x = Math.PI / 2;
    group.add(ring);
    group.add(mesh(geo(new THREE.CylinderGeometry(0.38 * pad.radius, 0.42 * pad.radius, 0.08, 32)), padBase, 0, 0.04, 0));
    const helix = new THREE.CatmullRomCurve3(
      Array.from({ length: 81 }, (_, k) => {
        const f = k / 80;
        const angle = f * 5 * Math.PI * 2;
        return new THREE.Vector3(Math.cos(angle) * 0.2 * pad.radius, 0.08 + 0.34 * f, Math.sin(angle) * 0.2 * pad.radius);
      }),
    );
    group.add(mesh(geo(new THREE.TubeGeometry(helix, 144, Math.max(0.052, 0.035 * pad.radius), 6)), padBase));
    group.add(mesh(geo(new THREE.CylinderGeometry(0.34 * pad.radius, 0.32 * pad.radius, 0.1, 32)), padRing, 0, 0.47, 0));
    track.add(group);
    fadeGroup(group);
  }
}

/** The spikes with their deck rings, the swinging hammers over their danger zones, and the barriers. */
function buildObstacles(kit: DepthRollingBuildKit, course: ReturnType<typeof buildTrack>, fadeGroup: (group: THREE.Object3D) => void) {
  const { level, geo, mat, standard, box, mesh } = kit;
  const { track, decalMaterial, decal, outlineStrips } = course;
  const spikeMaterial = standard({ color: "#dce5e9", emissive: "#29363b", emissiveIntensity: 0.34, metalness: 0.92, roughness: 0.16, clearcoat: 0.72 });
  const spikeBase = standard({ color: "#c44b33", roughness: 0.5 });
  const spikeDecal = decalMaterial("#ffa276", 0.82);
  const dangerFill = decalMaterial("#e47858", 0.15);
  const dangerLine = decalMaterial("#f09b6c", 0.75);
  const gold = standard({ color: "#ffc62e", metalness: 0.7, roughness: 0.3 });
  const hammerHead = standard({ color: "#ef3340", sheen: 1, sheenColor: color("#ff8a8f"), roughness: 0.35 });
  const hub = standard({ color: "#252b30", metalness: 0.7, roughness: 0.4 });
  const hammers: { pivot: THREE.Group; obstacle: (typeof level.obstacles)[number] & { kind: "pendulum" } }[] = [];
  for (const obstacle of level.obstacles) {
    if (obstacle.kind === "spike") {
      const group = new THREE.Group();
      group.name = `spike-${obstacle.id}`;
      group.position.set(obstacle.x, 4, obstacle.z);
      group.add(mesh(geo(new THREE.ConeGeometry(0.72 * obstacle.radius, 2.8, 24)), spikeMaterial, 0, 1.4, 0));
      const base = mesh(geo(new THREE.TorusGeometry(0.72 * obstacle.radius, 0.06, 8, 32)), spikeBase, 0, 0.025, 0);
      base.rotation.x = Math.PI / 2;
      group.add(base);
      track.add(group);
      fadeGroup(group);
      const r = obstacle.radius + 0.16;
      const ring: [number, number][] = Array.from({ length: 32 }, (_, k) => [obstacle.x + Math.cos((k / 32) * Math.PI * 2) * r, obstacle.z + Math.sin((k / 32) * Math.PI * 2) * r]);
      outlineStrips(ring, 0.13, spikeDecal, "spike-ring");
    } else if (obstacle.kind === "pendulum") {
      const outline = depthRollingPendulumDangerOutline(obstacle);
      if (outline.length >= 3) {
        decal(outline, dangerFill, "danger-zone");
        outlineStrips(outline, 0.09, dangerLine, "danger-outline");
      }
      const pivot = new THREE.Group();
      pivot.name = `hammer-${obstacle.id}`;
      pivot.position.set(obstacle.x, 4 + obstacle.length + obstacle.headRadius + 0.55, obstacle.z);
      const hr = obstacle.headRadius;
      pivot.add(mesh(geo(new THREE.CylinderGeometry(0.16 * hr, 0.2 * hr, obstacle.length, 12)), gold, 0, -obstacle.length / 2, 0));
      const head = mesh(geo(new THREE.CapsuleGeometry(0.72 * hr, 0.58 * hr, 8, 20)), hammerHead, 0, -obstacle.length, 0);
      head.rotation.z = Math.PI / 2;
      pivot.add(head);
      for (const side of [-1, 1]) {
        const band = mesh(geo(new THREE.TorusGeometry(0.74 * hr, 0.06 * hr, 8, 32)), gold, side * 0.3 * hr, -obstacle.length, 0);
        band.rotation.y = Math.PI / 2;
        pivot.add(band);
      }
      const collar = mesh(geo(new THREE.TorusGeometry(0.24 * hr, 0.06 * hr, 8, 24)), gold, 0, -obstacle.length + 0.8 * hr, 0);
      collar.rotation.x = Math.PI / 2;
      pivot.add(collar);
      const axle = mesh(geo(new THREE.CylinderGeometry(0.42, 0.42, 1.15, 16)), hub);
      axle.rotation.x = Math.PI / 2;
      pivot.add(axle);
      if (obstacle.boss) {
        pivot.add(mesh(geo(new THREE.TorusGeometry(1.28, 0.16, 10, 40)), hammerHead));
        const core = mesh(geo(new THREE.CylinderGeometry(0.72, 0.72, 1.7, 20)), hub);
        core.rotation.x = Math.PI / 2;
        pivot.add(core);
      }
      track.add(pivot);
      fadeGroup(pivot);
      hammers.push({ pivot, obstacle });
    } else {
      const group = new THREE.Group();
      group.name = `barrier-${obstacle.id}`;
      group.position.set(obstacle.x, 4 + obstacle.height / 2, obstacle.z);
      const g = box(obstacle.width, obstacle.height, obstacle.depth);
      group.add(mesh(g, standard({ color: "#c44b33", roughness: 0.55 })));
      group.add(new THREE.LineSegments(geo(new THREE.EdgesGeometry(g)), mat(new THREE.LineBasicMaterial({ color: "#ffcf92" }))));
      track.add(group);
      fadeGroup(group);
    }
  }

  const update: SectionUpdate = (state) => {
    let moved = false;
    for (const { pivot, obstacle } of hammers) {
      const angle = depthRollingPendulumAngle(obstacle, state.hazardElapsedMs);
      if (angle !== pivot.rotation.z) moved = true;
      pivot.rotation.z = angle;
    }
    return moved;
  };
  return { hub, dangerFill, update };
}

/** The coins: one instanced mesh per part, filled each frame with the coins still there and in view. */
function buildCoins(kit: DepthRollingBuildKit) {
  const { level, scene, surfaceSize, geo, surfaceTexture, standard } = kit;
  const coinTexture = surfaceTexture([255, 193, 38], 461, surfaceSize, false);
  const coinMaterial = standard({
    color: "#ffd239",
    map: coinTexture.color,
    roughnessMap: coinTexture.surface,
    bumpMap: coinTexture.surface,
    bumpScale: 0.035,
    emissive: "#704000",
    emissiveIntensity: 0.34,
    metalness: 0.78,
    roughness: 0.22,
  });
  const paleGold = standard({ color: "#ffe37a", metalness: 0.7, roughness: 0.3 });
  const coinDisc = geo(new THREE.CylinderGeometry(0.68, 0.68, 0.18, 40));
  coinDisc.rotateX(Math.PI / 2);
  const coinRim = geo(new THREE.TorusGeometry(0.51, 0.035, 8, 40));
  const coinInner = geo(new THREE.RingGeometry(0.18, 0.3, 32));
  // Every coin is the same five meshes: one instanced mesh per part, filled
  // each frame with the coins still there and in view only.
  const coinCount = level.coins.length;
  const coinPart = (name: string, g: THREE.BufferGeometry, m: THREE.Material, perCoin: number, receiveShadow: boolean) => {
    const part = new THREE.InstancedMesh(g, m, Math.max(1, coinCount * perCoin));
    part.name = name;
    part.count = 0;
    part.receiveShadow = receiveShadow;
    part.frustumCulled = false;
    part.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
    scene.add(part);
    return part;
  };
  const coinDiscs = coinPart("coin-discs", coinDisc, coinMaterial, 1, true);
  const coinRims = coinPart("coin-rims", coinRim, paleGold, 2, false);
  const coinInners = coinPart("coin-inner-rings", coinInner, paleGold, 2, false);
  // The parts in a coin's own frame: rims at z ±0.102, inner rings at ±0.108 (the back one turned round).
  const rimOffsets = [-1, 1].map((side) => new THREE.Matrix4().makeTranslation(0, 0, side * 0.102));
  const innerOffsets = [-1, 1].map((side) => {
    const m = new THREE.Matrix4().makeTranslation(0, 0, side * 0.108);
    return side < 0 ? m.multiply(new THREE.Matrix4().makeRotationY(Math.PI)) : m;
  });
  const coins = level.coins.map((coin) => {
    const y = coin.y ?? DEPTH_COIN_Y;
    return { id: coin.id, x: coin.x, baseY: y, z: coin.z, offset: depthRollingIdNumber(coin.id) };
  });
  // A coin with its rims reaches 0.7 m from its centre; its bob adds 0.16.
  const coinBounds = new THREE.Sphere(new THREE.Vector3(), 0.9);
  const coinMatrix = new THREE.Matrix4();
  const partMatrix = new THREE.Matrix4();
  const coinSpin = new THREE.Quaternion();
  const coinPosition = new THREE.Vector3();
  const unitScale = new THREE.Vector3(1, 1, 1);
  const upAxis = new THREE.Vector3(0, 1, 0);
  const view = new THREE.Frustum();
  const viewProjection = new THREE.Matrix4();
  /** Fills the parts with the coins still there and in the camera's view (placed for this frame). */
  const update: SectionUpdate = (state) => {
    const ms = state.elapsedMs;
    viewProjection.multiplyMatrices(kit.camera.projectionMatrix, kit.camera.matrixWorldInverse);
    view.setFromProjectionMatrix(viewProjection);
    let drawn = 0;
    for (const coin of coins) {
      if (state.collectedCoinIds.has(coin.id)) continue;
      coinPosition.set(coin.x, coin.baseY + 0.16 * Math.sin(0.004 * ms + coin.z), coin.z);
      coinBounds.center.copy(coinPosition);
      if (!view.intersectsSphere(coinBounds)) continue;
      coinSpin.setFromAxisAngle(upAxis, 0.0025 * ms + coin.offset);
      coinMatrix.compose(coinPosition, coinSpin, unitScale);
      coinDiscs.setMatrixAt(drawn, coinMatrix);
      for (let k = 0; k < 2; k += 1) {
        coinRims.setMatrixAt(2 * drawn + k, partMatrix.multiplyMatrices(coinMatrix, rimOffsets[k]!));
        coinInners.setMatrixAt(2 * drawn + k, partMatrix.multiplyMatrices(coinMatrix, innerOffsets[k]!));
      }
      drawn += 1;
    }
    coinDiscs.count = drawn;
    coinRims.count = coinInners.count = 2 * drawn;
    coinDiscs.instanceMatrix.needsUpdate = true;
    coinRims.instanceMatrix.needsUpdate = true;
    coinInners.instanceMatrix.needsUpdate = true;
  };
  return { update };
}

/** The power-ups, bobbing and turning until taken. */
function buildPowerUps(kit: DepthRollingBuildKit) {
  const { level, scene, geo, mat, standard, box, mesh } = kit;
  const extrude = (shape: THREE.Shape, depth = 0.24) =>
    geo(new THREE.ExtrudeGeometry(shape, { depth, bevelEnabled: true, bevelSize: 0.045, bevelThickness: 0.045, bevelSegments: 2 })).center();
  const powerUpModel = (kind: DepthRollingPowerUpKind): THREE.Group => {
    const group = new THREE.Group();
    const hue = depthRollingPowerUpColors[kind];
    const body = standard({ color: hue, emissive: hue, emissiveIntensity: 0.38, metalness: 0.3, roughness: 0.25, clearcoat: 0.8 });
    const detail = standard({ color: "#f7ffff", emissive: hue, emissiveIntensity: 0.52, roughness: 0.3 });
    if (kind === "shield") {
      const outline = new THREE.Shape();
      outline.moveTo(-0.66, 0.68);
      outline.quadraticCurveTo(0, 0.9, 0.66, 0.68);
      outline.lineTo(0.62, -0.02);
      outline.quadraticCurveTo(0.45, -0.55, 0, -0.87);
      outline.quadraticCurveTo(-0.45, -0.55, -0.62, -0.02);
      outline.closePath();
      group.add(mesh(extrude(outline), body));
      const inner = mesh(extrude(outline, 0.4), detail);
      inner.scale.set(0.62, 0.67, 1);
      group.add(inner);
    } else if (kind === "magnet") {
      const u = new THREE.Shape();
      u.moveTo(-0.72, 0.67);
      u.lineTo(-0.72, -0.2);
      u.absarc(0, -0.2, 0.72, Math.PI, 0, false);
      u.lineTo(0.72, 0.67);
      u.lineTo(0.35, 0.67);
      u.lineTo(0.35, -0.2);
      u.absarc(0, -0.2, 0.35, 0, Math.PI, true);
      u.lineTo(-0.35, 0.67);
      u.closePath();
      group.add(mesh(extrude(u, 0.3), body));
      const cap = box(0.39, 0.26, 0.4);
      group.add(mesh(cap, detail, -0.535, 0.63, 0), mesh(cap, detail, 0.535, 0.63, 0));
    } else if (kind === "slowTime") {
      const dial = mesh(geo(new THREE.CylinderGeometry(0.61, 0.61, 0.2, 40)), standard({ color: "#243043", roughness: 0.4 }));
      dial.rotation.x = Math.PI / 2;
      group.add(dial, mesh(geo(new THREE.TorusGeometry(0.66, 0.11, 10, 40)), body), mesh(box(0.3, 0.2, 0.2), body, 0, 0.86, 0));
      for (let k = 0; k < 4; k += 1) {
        const a = (k * Math.PI) / 2;
        group.add(mesh(box(0.06, 0.14, 0.06), detail, Math.cos(a) * 0.49, Math.sin(a) * 0.49, 0.12));
      }
      const long = mesh(box(0.06, 0.38, 0.05), detail, 0, 0.17, 0.14);
      const short = mesh(box(0.06, 0.26, 0.05), detail, 0.1, -0.06, 0.14);
      short.rotation.z = -1.1;
      group.add(long, short, mesh(geo(new THREE.SphereGeometry(0.07, 12, 8)), detail, 0, 0, 0.16));
    } else if (kind === "airStabilizer") {
      const wing = new THREE.Shape();
      wing.moveTo(0.27, 0.12);
      wing.quadraticCurveTo(0.7, 0.45, 1.1, 0.56);
      wing.lineTo(0.86, 0.12);
      wing.lineTo(0.95, -0.02);
      wing.lineTo(0.22, -0.19);
      wing.closePath();
      const right = mesh(extrude(wing, 0.18), body, 0.66, 0.19, 0);
      const left = mesh(extrude(wing, 0.18), body, -0.66, 0.19, 0);
      left.scale.x = -1;
      group.add(right, left, mesh(geo(new THREE.TorusGeometry(0.32, 0.11, 10, 32)), detail), mesh(geo(new THREE.SphereGeometry(0.16, 14, 10)), detail));
    } else {
      const core = mesh(geo(new THREE.OctahedronGeometry(0.65)), body);
      core.scale.y = 1.25;
      group.add(core);
      for (const tilt of [0.5, -0.5]) {
        const orbit = mesh(geo(new THREE.TorusGeometry(0.85, 0.03, 8, 48)), detail);
        orbit.rotation.set(Math.PI / 2 + tilt, tilt, 0);
        group.add(orbit);
      }
      const dot = geo(new THREE.SphereGeometry(0.09, 10, 8));
      group.add(mesh(dot, detail, 0.87, 0, 0), mesh(dot, detail, -0.87, 0, 0));
    }
    const halo = new THREE.Mesh(
      geo(new THREE.TorusGeometry(1.04, 0.025, 8, 48)),
      mat(new THREE.MeshBasicMaterial({ color: hue, transparent: true, opacity: 0.48 })),
    );
    halo.rotation.x = Math.PI / 2;
    halo.position.y = -1.04;
    group.add(halo);
    return group;
  };
  const powerUps = level.powerUps.map((spot) => {
    const group = powerUpModel(spot.kind);
    group.name = `powerup-${spot.id}`;
    const y = spot.y ?? DEPTH_ITEM_Y;
    group.position.set(spot.x, y, spot.z);
    scene.add(group);
    return { group, id: spot.id, baseY: y, z: spot.z };
  });
  const update: SectionUpdate = (state) => {
    const ms = state.elapsedMs;
    for (const item of powerUps) {
      item.group.visible = !state.collectedPowerUpIds.has(item.id);
      if (!item.group.visible) continue;
      item.group.rotation.set(0, 0.22 * Math.sin(0.0012 * ms + item.z), 0.045 * Math.sin(0.0018 * ms + item.z));
      item.group.position.y = item.baseY + 0.2 * Math.sin(0.0045 * ms + item.z);
    }
  };
  return { update };
}

/** The level's heart, when it has one. */
function buildHeart(kit: DepthRollingBuildKit) {
  const { level, scene, geo, standard, mesh } = kit;
  let heart: { group: THREE.Group; baseY: number } | null = null;
  if (level.heart) {
    const shape = new THREE.Shape();
    shape.moveTo(0, -0.75);
    shape.bezierCurveTo(-0.2, -0.55, -0.95, -0.1, -0.95, 0.3);
    shape.bezierCurveTo(-0.95, 0.75, -0.35, 0.9, 0, 0.45);
    shape.bezierCurveTo(0.35, 0.9, 0.95, 0.75, 0.95, 0.3);
    shape.bezierCurveTo(0.95, -0.1, 0.2, -0.55, 0, -0.75);
    const g = geo(new THREE.ExtrudeGeometry(shape, { depth: 0.34, bevelEnabled: true, bevelSize: 0.08, bevelThickness: 0.08, bevelSegments: 4 })).center();
    const group = new THREE.Group();
    group.name = "heart";
    group.add(mesh(g, standard({ color: "#f23d55", emissive: "#7c0e20", emissiveIntensity: 1.15, roughness: 0.3 })));
    group.scale.setScalar(0.82);
    const baseY = level.heart.y ?? DEPTH_ITEM_Y;
    group.position.set(level.heart.x, baseY, level.heart.z);
    scene.add(group);
    heart = { group, baseY };
  }

  const update: SectionUpdate = (state) => {
    if (!heart) return;
    const ms = state.elapsedMs;
    heart.group.visible = !state.heartCollected;
    heart.group.rotation.y = Math.PI + 0.0018 * ms;
    heart.group.position.y = heart.baseY + 0.18 * Math.sin(0.0038 * ms);
  };
  return { update };
}

/** The checkpoint gates with their light bars, and the finish gate with its sign. */
function buildGates(kit: DepthRollingBuildKit, course: ReturnType<typeof buildTrack>, fadeGroup: (group: THREE.Object3D) => void, hub: THREE.Material) {
  const { level, deps, geo, mat, canvasTexture, standard, box, mesh } = kit;
  const { track } = course;
  const gateSteel = standard({ color: "#4b5960", metalness: 0.7, roughness: 0.35 });
  const checkpoints = level.checkpoints.map((checkpoint) => {
    const w = depthRollingTrackProfileAt(level, checkpoint.z)?.width ?? 8;
    const group = new THREE.Group();
    group.name = `checkpoint-${checkpoint.id}`;
    group.position.set(checkpoint.x, 4, checkpoint.z);
    const post = box(0.42, 6.4, 0.42);
    group.add(mesh(post, gateSteel, -(w / 2 + 0.65), 3.2, 0), mesh(post, gateSteel, w / 2 + 0.65, 3.2, 0));
    group.add(mesh(box(w + 1.7, 0.42, 0.42), gateSteel, 0, 6.2, 0));
    const lightMaterial = standard({ color: "#6fe1ff", emissive: "#1aa6d0", emissiveIntensity: 3.8 });
    const light = mesh(box(0.72 * w, 0.13, 0.18), lightMaterial, 0, 5.72, -0.24, false);
    light.name = "light-bar";
    group.add(light);
    track.add(group);
    fadeGroup(group);
    return { group, id: checkpoint.id, light };
  });

  {
    const profile = depthRollingTrackProfileAt(level, level.length) ?? { centerX: 0, width: 8 };
    const w = profile.width;
    const group = new THREE.Group();
    group.name = "finish-gate";
    group.position.set(profile.centerX, 4, level.length);
    const chequer = deps.createCanvas(512, 1024);
    const cc = context2d(chequer, "无法创建终点格纹");
    for (let row = 0; row < 12; row += 1) {
      for (let column = 0; column < 4; column += 1) {
        cc.fillStyle = depthRollingChequerColor(column, row);
        cc.fillRect((column * 512) / 4, (row * 1024) / 12, 512 / 4 + 1, 1024 / 12 + 1);
      }
    }
    const pylonMaterial = standard({ map: canvasTexture(chequer), roughness: 0.5 });
    const pylon = box(1.05, 10.5, 1.5);
    const foot = box(1.5, 0.5, 2);
    for (const side of [-1, 1]) {
      group.add(mesh(pylon, pylonMaterial, side * (w / 2 + 0.6), 4.75, 0));
      group.add(mesh(foot, hub, side * (w / 2 + 0.6), 0.25, 0));
    }
    group.add(mesh(box(w + 3.4, 1.7, 2.1), standard({ color: "#b71920", roughness: 0.2, clearcoat: 0.8 }), 0, 9.15, 0));
    const signCanvas = deps.createCanvas(1024, 256);
    const sc = context2d(signCanvas, "无法创建终点标牌");
    const gradient = sc.createLinearGradient(0, 0, 0, 256);
    gradient.addColorStop(0, "#d83a36");
    gradient.addColorStop(0.52, "#a8161b");
    gradient.addColorStop(1, "#6f0b10");
    sc.fillStyle = gradient;
    sc.fillRect(0, 0, 1024, 256);
    sc.strokeStyle = "rgba(255,255,255,0.22)";
    sc.lineWidth = 10;
    sc.strokeRect(12, 12, 1000, 232);
    sc.font = "900 112px Arial Black, Arial, sans-serif";
    sc.textAlign = "center";
    sc.textBaseline = "middle";
    sc.shadowColor = "rgba(0,0,0,0.45)";
    sc.shadowBlur = 12;
    sc.shadowOffsetY = 4;
    sc.fillStyle = "#fff8e8";
    sc.fillText("FINISH", 512, 132);
    const sign = new THREE.Mesh(geo(new THREE.PlaneGeometry(w + 1.7, 1.22)), mat(new THREE.MeshBasicMaterial({ map: canvasTexture(signCanvas), toneMapped: false })));
    sign.name = "finish-sign";
    // The ball approaches from −z: the sign faces it.
    sign.rotation.y = Math.PI;
    sign.position.set(0, 9.15, -1.06);
    group.add(sign);
    group.add(mesh(box(w + 3.8, 0.22, 2.38), hub, 0, 10.08, 0));
    track.add(group);
    fadeGroup(group);
  }
  const passedColor = color("#78f2ac");
  const passedEmissive = color("#168a4e");
  const openColor = color("#6fe1ff");
  const openEmissive = color("#1aa6d0");
  const update: SectionUpdate = (state) => {
    const ms = state.elapsedMs;
    for (const gate of checkpoints) {
      const passed = state.passedCheckpointIds.has(gate.id);
      const light = gate.light.material as THREE.MeshPhysicalMaterial;
      light.color.copy(passed ? passedColor : openColor);
      light.emissive.copy(passed ? passedEmissive : openEmissive);
      light.emissiveIntensity = 3.8 + 0.8 * Math.sin(0.006 * ms);
      gate.light.scale.x = passed ? 1 : 0.82 + 0.08 * Math.sin(0.005 * ms);
    }
  };
  return { update };
}

/** The ball in its skin with its shell, rings, poles and power-up aura, and its contact shadow. */
function buildBall(kit: DepthRollingBuildKit) {
  const { level, deps, scene, skin, surfaceSize, refracting, geo, mat, canvasTexture, surfaceTexture, standard, mesh } = kit;
  const ballTexture = surfaceTexture(skin.base, 807, Math.min(768, surfaceSize), true);
  const ballMaterial = standard({
    name: "ball",
    map: ballTexture.color,
    bumpMap: ballTexture.surface,
    bumpScale: 0.075,
    color: skin.body,
    emissive: skin.emissive,
    emissiveIntensity: 0.32,
    metalness: 0.38,
    roughness: 0.24,
    clearcoat: 0.95,
    sheen: 0.72,
    sheenColor: color(skin.sheen),
  });
  const ball = mesh(geo(new THREE.SphereGeometry(DEPTH_BALL_RADIUS, 64, 48)), ballMaterial);
  ball.name = "ball";
  const roller = new THREE.Group();
  roller.name = "ball-root";
  roller.add(ball);
  scene.add(roller);
  const shellMaterial = standard({ color: skin.ring, transmission: refracting ? 0.22 : 0, transparent: true, opacity: 0.11, roughness: 0.1 });
  ball.add(new THREE.Mesh(geo(new THREE.SphereGeometry(DEPTH_BALL_RADIUS * 1.018, 48, 32)), shellMaterial));
  const ringMaterial = standard({ color: skin.ring, emissive: skin.ring, emissiveIntensity: 1.65 });
  const accentMaterial = standard({ color: skin.accent, emissive: skin.accent, emissiveIntensity: 1.05 });
  const ringA = new THREE.Mesh(geo(new THREE.TorusGeometry(DEPTH_BALL_RADIUS * 1.046, 0.027, 8, 96)), ringMaterial);
  const ringB = new THREE.Mesh(geo(new THREE.TorusGeometry(DEPTH_BALL_RADIUS * 1.046, 0.024, 8, 96)), accentMaterial);
  roller.add(ringA, ringB);
  const pole = geo(new THREE.SphereGeometry(0.11, 12, 8));
  ball.add(mesh(pole, accentMaterial, 0, DEPTH_BALL_RADIUS, 0, false), mesh(pole, accentMaterial, 0, -DEPTH_BALL_RADIUS, 0, false));
  const auraMaterial = mat(new THREE.MeshBasicMaterial({ color: "#ffffff", wireframe: true, transparent: true, opacity: 0.16, depthWrite: false }));
  const aura = new THREE.Mesh(geo(new THREE.IcosahedronGeometry(1.5, 2)), auraMaterial);
  aura.name = "aura";
  aura.visible = false;
  aura.renderOrder = 3;
  roller.add(aura);

  const shadowCanvas = deps.createCanvas(256, 256);
  {
    const c = context2d(shadowCanvas, "无法创建球体接触阴影");
    const gradient = c.createRadialGradient(128, 128, 0, 128, 128, 128);
    gradient.addColorStop(0, "rgba(0,0,0,0.78)");
    gradient.addColorStop(0.34, "rgba(0,0,0,0.48)");
    gradient.addColorStop(0.7, "rgba(0,0,0,0.15)");
    gradient.addColorStop(1, "rgba(0,0,0,0)");
    c.fillStyle = gradient;
    c.fillRect(0, 0, 256, 256);
  }
  const contactMaterial = mat(
    new THREE.MeshBasicMaterial({ color: "#0b1013", alphaMap: canvasTexture(shadowCanvas, false), transparent: true, opacity: 0.44, depthWrite: false }),
  );
  const contact = new THREE.Mesh(geo(new THREE.PlaneGeometry(3.8, 3.8)), contactMaterial);
  contact.name = "contact-shadow";
  contact.rotation.x = -Math.PI / 2;
  contact.renderOrder = 2;
  scene.add(contact);
  let roll = 0;
  const lastBall = new THREE.Vector3();
  let rendered = false;
  /** Rolls the ball to the state's place with its rings, aura and contact shadow; true when it moved (or was never drawn). */
  const update: SectionUpdate = (state) => {
    const dt = Math.max(0, state.deltaSeconds);
    const b = state.ball;
    const moved = !roller.position.equals(lastBall.set(b.x, b.y, b.z)) || !rendered;
    rendered = true;
    roller.position.set(b.x, b.y, b.z);
    roller.visible = true;
    roll += (state.speed / DEPTH_BALL_RADIUS) * dt;
    ball.rotation.set(roll, -0.08 * b.x, 0.18 * roll);
    const t = state.elapsedMs / 1000;
    ringA.rotation.set(Math.PI / 2 + 0.08 * Math.sin(0.9 * t), 0.32 * t, 0);
    ringB.rotation.set(Math.PI / 2, Math.PI / 3 + 0.12 * Math.sin(0.72 * t), -0.22 * t);

    const auraKind = depthRollingAuraKind(state.activePowerUps);
    aura.visible = auraKind !== null;
    if (auraKind) {
      auraMaterial.color.set(depthRollingPowerUpColors[auraKind]);
      aura.rotation.set(0.35 * t, -0.48 * t, 0.24 * t);
      aura.scale.setScalar(1 + 0.035 * Math.sin(4.2 * t));
    }
    shellMaterial.opacity = state.activePowerUps.has("shield") ? 0.28 : 0.11;
    ringMaterial.emissiveIntensity = state.activePowerUps.has("magnet") ? 2.8 : 1.65;
    accentMaterial.emissiveIntensity = state.activePowerUps.has("multiplier") ? 2.35 : 1.05;

    const support = depthRollingSupportAt(level, b.x, b.z);
    const shadow = depthRollingContactShadow(b.y, support?.ballY ?? null, state.recovering);
    contact.visible = shadow !== null;
    if (shadow && support) {
      contact.position.set(b.x, support.surfaceY + 0.018, b.z);
      contact.scale.setScalar(shadow.scale);
      contactMaterial.opacity = shadow.opacity;
    }
    return moved;
  };
  return { update };
}

/** The burst particle pool. */
function buildParticles(kit: DepthRollingBuildKit) {
  const { scene, geo, mat } = kit;
  const particlePositions = new Float32Array(PARTICLES * 3).fill(-1000);
  const particleColors = new Float32Array(PARTICLES * 3);
  const velocities = new Float32Array(PARTICLES * 3);
  const life = new Float32Array(PARTICLES);
  const particleGeometry = geo(new THREE.BufferGeometry());
  const positionAttribute = new THREE.BufferAttribute(particlePositions, 3).setUsage(THREE.DynamicDrawUsage);
  const colorAttribute = new THREE.BufferAttribute(particleColors, 3).setUsage(THREE.DynamicDrawUsage);
  particleGeometry.setAttribute("position", positionAttribute);
  particleGeometry.setAttribute("color", colorAttribute);
  const particles = new THREE.Points(
    particleGeometry,
    mat(new THREE.PointsMaterial({ size: 0.22, sizeAttenuation: true, vertexColors: true, transparent: true, opacity: 0.9, depthWrite: false })),
  );
  particles.name = "particles";
  particles.frustumCulled = false;
  particles.renderOrder = 4;
  scene.add(particles);
  let nextParticle = 0;
  const burstColor = new THREE.Color();
  const update: SectionUpdate = (state) => {
    const dt = Math.max(0, state.deltaSeconds);
    for (let i = 0; i < PARTICLES; i += 1) {
      if (life[i]! <= 0) continue;
      life[i] = Math.max(0, life[i]! - dt);
      if (life[i] === 0) {
        particlePositions[i * 3] = 0;
        particlePositions[i * 3 + 1] = -1000;
        particlePositions[i * 3 + 2] = 0;
        continue;
      }
      velocities[i * 3 + 1] = velocities[i * 3 + 1]! - 8.5 * dt;
      for (let k = 0; k < 3; k += 1) particlePositions[i * 3 + k] = particlePositions[i * 3 + k]! + velocities[i * 3 + k]! * dt;
      const fade = Math.min(1, 2.6 * life[i]!);
      for (let k = 0; k < 3; k += 1) particleColors[i * 3 + k] = particleColors[i * 3 + k]! * fade;
    }
    positionAttribute.needsUpdate = true;
    colorAttribute.needsUpdate = true;
  };
  const effect = (kind: DepthRollingBurstKind, p: DepthRollingPoint) => {
    const burst = depthRollingBursts[kind] ?? depthRollingBursts.coin;
    burstColor.set(burst.color);
    for (let k = 0; k < burst.particles; k += 1) {
      const i = nextParticle % PARTICLES;
      nextParticle += 1;
      const theta = Math.random() * Math.PI * 2;
      const a = burst.spread * (0.35 + 0.65 * Math.random());
      particlePositions[i * 3] = p.x;
      particlePositions[i * 3 + 1] = p.y;
      particlePositions[i * 3 + 2] = p.z;
      velocities[i * 3] = Math.cos(theta) * a;
      velocities[i * 3 + 1] = burst.lift * (0.65 + 0.7 * Math.random());
      velocities[i * 3 + 2] = Math.sin(theta) * a;
      particleColors[i * 3] = burstColor.r;
      particleColors[i * 3 + 1] = burstColor.g;
      particleColors[i * 3 + 2] = burstColor.b;
      life[i] = 0.48 + 0.42 * Math.random();
    }
    positionAttribute.needsUpdate = true;
    colorAttribute.needsUpdate = true;
  };
  return { update, effect, live: () => life.reduce((count, value) => count + (value > 0 ? 1 : 0), 0) };
}

/** The static pieces of the course and the harbour merged, one mesh per material, shadow set-up and name; geometries left unused freed. */
function mergeStaticPieces(kit: DepthRollingBuildKit, track: THREE.Group, harbour: THREE.Group, fills: Set<THREE.Material>) {
  const { scene, geo, geometries } = kit;
  // ---- static pieces merged ----
  // Pillars, rails, lines, stripes, seams and the deck decals never move,
  // nor do the harbour's opaque parts: the pieces of one parent, material,
  // shadow set-up and name are one mesh, drawn at once. The decks and ledges
  // stay their own meshes, and so do transparent scenery pieces (drawn in
  // their distance order).
  const mergeStatic = (parent: THREE.Object3D, keep: (item: THREE.Mesh) => boolean) => {
    const buckets = new Map<string, THREE.Mesh[]>();
    for (const child of parent.children) {
      const item = child as THREE.Mesh;
      if (!item.isMesh || Array.isArray(item.material) || keep(item)) continue;
      const g = item.geometry;
      const key = [
        item.material.uuid,
        item.name,
        item.castShadow,
        item.receiveShadow,
        item.renderOrder,
        Object.keys(g.attributes).sort().join(","),
      ].join("|");
      const bucket = buckets.get(key);
      if (bucket) bucket.push(item);
      else buckets.set(key, [item]);
    }
    for (const items of buckets.values()) {
      if (items.length < 2) continue;
      const indexed = items.every((item) => item.geometry.index !== null);
      const parts = items.map((item) => {
        item.updateMatrix();
        const part = indexed ? item.geometry.clone() : item.geometry.index ? item.geometry.toNonIndexed() : item.geometry.clone();
        return part.applyMatrix4(item.matrix);
      });
      const merged = mergeGeometries(parts, false);
      for (const part of parts) part.dispose();
      if (!merged) continue;
      const first = items[0]!;
      const piece = new THREE.Mesh(geo(merged), first.material);
      piece.name = first.name;
      piece.castShadow = first.castShadow;
      piece.receiveShadow = first.receiveShadow;
      // One merged fill spans the whole course like the lines drawn over it:
      // the fills go first, as each small piece did when sorted by distance.
      piece.renderOrder = fills.has(first.material as THREE.Material) ? first.renderOrder - 0.01 : first.renderOrder;
      for (const item of items) parent.remove(item);
      parent.add(piece);
    }
  };
  mergeStatic(track, (item) => item.name.startsWith("deck-") || item.name.startsWith("ledge-"));
  mergeStatic(harbour, (item) => (item.material as THREE.Material).transparent);
  {
    // Geometries no mesh draws any more are freed now.
    const used = new Set<THREE.BufferGeometry>();
    scene.traverse((object) => {
      const g = (object as THREE.Mesh).geometry;
      if (g) used.add(g);
    });
    for (const g of geometries) {
      if (used.has(g)) continue;
      g.dispose();
      geometries.delete(g);
    }
  }
}

/** The camera behind the ball, or held where it was while the ball is put back after a fall. */
function createFollowCamera(camera: THREE.PerspectiveCamera) {
  let frozen: { position: THREE.Vector3; lookAt: THREE.Vector3 } | null = null;
  const lastLookAt = new THREE.Vector3(0, 5.9, 10.5);
  const update: SectionUpdate = (state) => {
    if (state.recovering) {
      if (!frozen) frozen = { position: camera.position.clone(), lookAt: lastLookAt.clone() };
      camera.position.lerp(frozen.position, depthRollingCameraEase(Math.max(0, state.deltaSeconds)));
      camera.lookAt(frozen.lookAt);
    } else {
      frozen = null;
      const pose = depthRollingFollowCamera(state.ball);
      camera.position.set(...pose.position);
      lastLookAt.set(...pose.lookAt);
      camera.lookAt(lastLookAt);
    }
    camera.updateMatrixWorld();
  };
  return { update };
}

/** Builds the scene graph of `level` from its sections; throws the scene's own messages when a 2D canvas is missing. */
export function buildDepthRollingWorld(level: DepthRollingLevel, options: DepthRollingWorldOptions, deps: DepthRollingSceneDeps): DepthRollingWorld {
  const owned = createBuildKit(level, options, deps);
  const { kit } = owned;
  const sky = buildSky(kit);
  const lights = buildLights(kit);
  const sea = buildSea(kit);
  const { harbour } = buildScenery(kit);
  const course = buildTrack(kit);
  const nearFade = createNearFade(kit);
  buildLedges(kit, course);
  kit.casting = true;
  buildPads(kit, course, nearFade.fadeGroup);
  const obstacles = buildObstacles(kit, course, nearFade.fadeGroup);
  kit.casting = false;
  const coins = buildCoins(kit);
  const powerUps = buildPowerUps(kit);
  const heart = buildHeart(kit);
  kit.casting = true;
  const gates = buildGates(kit, course, nearFade.fadeGroup, obstacles.hub);
  const ball = buildBall(kit);
  const particles = buildParticles(kit);
  mergeStaticPieces(kit, course.track, harbour, new Set<THREE.Material>([course.landingFill, obstacles.dangerFill]));
  const camera = createFollowCamera(kit.camera);

  return {
    scene: kit.scene,
    camera: kit.camera,
    update(state) {
      sea.update(state);
      particles.update(state);
      // The shadow map is drawn again only when a caster moved, appeared or went.
      let castersMoved = ball.update(state) === true;
      if (obstacles.update(state)) castersMoved = true;
      powerUps.update(state);
      heart.update(state);
      gates.update(state);
      camera.update(state);
      coins.update(state);
      lights.update(state);
      sky.update();
      if (nearFade.update()) castersMoved = true;
      return castersMoved;
    },
    effect: particles.effect,
    onChange: owned.onChange,
    liveParticles: particles.live,
    resources: owned.resources,
    fillTextures: owned.fillTextures,
    dispose: owned.dispose,
  };
}

/** How far the scene's preparation is: the text to show, and whether play may begin. */
export interface DepthRollingPreparation {
  ready: boolean;
  text: string;
}

export interface DepthRollingScene {
  /** Draws a frame; false while the scene cannot draw yet (still being prepared). */
  render(state: DepthRollingRenderState): boolean | void;
  effect(kind: DepthRollingBurstKind, position: DepthRollingPoint): void;
  resize(): void;
  dispose(): void;
  /** Settles once the scene is prepared (every image, program and texture ready); absent: ready at once. */
  prepared?: Promise<void>;
  /** The render quality in force. */
  quality?: RenderQuality;
}

export const depthRollingPreparationTexts = Object.freeze({
  images: (done: number, total: number) => `正在载入材质图像 ${done}/${total}`,
  environment: "正在生成环境光照",
  warmUp: warmUpText,
  ready: "场景已就绪",
});


/**
 * The scene on a page canvas: renderer, environment light and sizing around
 * the world. Construction is synchronous; the scene then prepares itself in
 * slices that leave the page drawing and answering between them: the image
 * textures load, the environment is prefiltered, every shader program the
 * level uses is compiled and every texture uploaded, so that play never
 * waits for a program or an upload. `onProgress` hears each step.
 */
export function createDepthRollingScene(
  canvas: HTMLCanvasElement,
  level: DepthRollingLevel,
  options: { ballSkin?: DepthRollingBallSkin | string; onProgress?: (preparation: DepthRollingPreparation) => void },
): DepthRollingScene {
  const quality = renderQuality();
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: quality.antialias, alpha: false, powerPreference: "high-performance" });
  try {
    renderer.outputColorSpace = THREE.SRGBColorSpace;
    renderer.toneMapping = THREE.ACESFilmicToneMapping;
    renderer.toneMappingExposure = 0.84;
    renderer.shadowMap.enabled = true;
    renderer.shadowMap.type = THREE.PCFShadowMap;
    renderer.shadowMap.autoUpdate = false;
    renderer.setPixelRatio(Math.min(globalThis.devicePixelRatio || 1, 2, quality.maxPixelRatio));
    const report = (text: string, ready = false) => options.onProgress?.({ ready, text });
    const loader = new THREE.TextureLoader();
    const images = { total: 0, done: 0 };
    let imagesSettled: () => void = () => undefined;
    const imagesDone = new Promise<void>((resolve) => (imagesSettled = resolve));
    const imageSettled = () => {
      images.done += 1;
      if (!disposed) report(depthRollingPreparationTexts.images(images.done, images.total));
      if (images.done === images.total) imagesSettled();
    };
    let disposed = false;
    const abort = new AbortController();
    const world = buildDepthRollingWorld(
      level,
      { ballSkin: options.ballSkin, transmission: quality.transmission, maxShadowMapSize: quality.maxShadowMapSize, deferTextureFills: quality.software },
      {
        createCanvas: (width, height) => {
          const item = document.createElement("canvas");
          item.width = width;
          item.height = height;
          return item;
        },
        loadTexture: (url, onLoad) => {
          images.total += 1;
          loader.load(
            url.replace(/^\//, "./"),
            (texture) => {
              onLoad(texture);
              imageSettled();
            },
            undefined,
            imageSettled,
          );
        },
        maxAnisotropy: Math.min(renderer.capabilities.getMaxAnisotropy(), quality.maxAnisotropy),
      },
    );
    if (images.total === 0) imagesSettled();
    report(depthRollingPreparationTexts.images(0, images.total));

    let environment: THREE.WebGLRenderTarget | null = null;
    const resize = () => {
      const rect = canvas.getBoundingClientRect();
      const width = Math.max(1, Math.round(rect.width));
      const height = Math.max(1, Math.round(rect.height));
      renderer.setSize(width, height, false);
      world.camera.aspect = width / height;
      world.camera.updateProjectionMatrix();
    };
    let compiled = false;
    // A frame that moves nothing (the ready panel, a pause) draws the same
    // picture again: it is skipped, so a stopped game leaves the page idle.
    let dirty = true;
    const last = { x: NaN, y: NaN, z: NaN, recovering: false, coins: -1, checkpoints: -1, powerUps: -1, active: -1 };
    world.onChange(() => (dirty = true));
    resize();

    const prepare = async () => {
      // The light mode computes the generated textures here, a slice a task.
      await world.fillTextures(nextTask, 100);
      await imagesDone;
      if (disposed) return;
      if (!quality.software) {
        report(depthRollingPreparationTexts.environment);
        await nextTask();
        if (disposed) return;
        // Environment lighting from the sky alone.
        const pmrem = new THREE.PMREMGenerator(renderer);
        const skyOnly = new THREE.Scene();
        const sky = world.scene.getObjectByName("sky") as THREE.Mesh | undefined;
        if (sky) skyOnly.add(new THREE.Mesh(sky.geometry, sky.material));
        environment = pmrem.fromScene(skyOnly, 0.04);
        world.scene.environment = environment.texture;
        pmrem.dispose();
      }
      // The light mode leaves the prefilter out: on a CPU rasteriser it was
      // one call of 1 to 5 seconds (building the pipelines of its blur and
      // sampling programs), and the light it gives is black, the dome (900
      // m) standing beyond the prefilter camera's far plane (100 m), so the
      // scene lights the same without it.
      await prepareInSlices(renderer, world.scene, world.camera, { onProgress: (progress) => report(preparationText(progress)), signal: abort.signal });
      if (disposed) return;
      // Each kind of drawable drawn once alone into an 8 × 8 corner of the
      // canvas, and into the shadow map, a task apart: the first frame of
      // play builds no pipeline.
      await warmUpDraws(renderer, world.scene, world.camera, { onProgress: (done, total) => report(depthRollingPreparationTexts.warmUp(done, total)), cancelled: () => disposed });
      if (disposed) return;
      compiled = true;
      dirty = true;
      report(depthRollingPreparationTexts.ready, true);
    };
    const prepared = prepare().catch(() => {
      // A step that failed leaves the rest to the first frames, as before.
      compiled = true;
      dirty = true;
      if (!disposed) report(depthRollingPreparationTexts.ready, true);
    });

    return {
      quality,
      prepared,
      render(state) {
        const b = state.ball;
        const still =
          state.deltaSeconds === 0 &&
          world.liveParticles() === 0 &&
          b.x === last.x &&
          b.y === last.y &&
          b.z === last.z &&
          state.recovering === last.recovering &&
          state.collectedCoinIds.size === last.coins &&
          state.passedCheckpointIds.size === last.checkpoints &&
          state.collectedPowerUpIds.size === last.powerUps &&
          state.activePowerUps.size === last.active;
        if (!compiled) {
          world.update(state);
          return false;
        }
        if (still && !dirty) return true;
        Object.assign(last, {
          x: b.x,
          y: b.y,
          z: b.z,
          recovering: state.recovering,
          coins: state.collectedCoinIds.size,
          checkpoints: state.passedCheckpointIds.size,
          powerUps: state.collectedPowerUpIds.size,
          active: state.activePowerUps.size,
        });
        const shadowsMoved = world.update(state);
        if (shadowsMoved || dirty) renderer.shadowMap.needsUpdate = true;
        dirty = false;
        renderer.render(world.scene, world.camera);
        return true;
      },
      effect(kind, position) {
        dirty = true;
        world.effect(kind, position);
      },
      resize() {
        dirty = true;
        resize();
      },
      dispose() {
        disposed = true;
        abort.abort();
        world.dispose();
        environment?.dispose();
        renderer.dispose();
      },
    };
  } catch (error) {
    renderer.dispose();
    throw error;
  }
}
