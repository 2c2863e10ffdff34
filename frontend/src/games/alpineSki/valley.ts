// The snow valley around the ski course: its height, the terrain and distant
// range meshes, the snow and mountain-rock materials with their shader
// additions, the fallback sky dome, the groomed course ribbon, the boundary
// nets, the platforms, the marker meshes, and the deterministic placement of
// woodland, detailed firs, outcrops, huts and signs. The only noise is a
// fixed sine hash, so the valley is the same on every visit.
import {
  BackSide,
  BoxGeometry,
  BufferAttribute,
  BufferGeometry,
  CanvasTexture,
  Color,
  CylinderGeometry,
  DoubleSide,
  Euler,
  Group,
  IcosahedronGeometry,
  InstancedMesh,
  Matrix4,
  Mesh,
  MeshBasicMaterial,
  MeshLambertMaterial,
  MeshPhysicalMaterial,
  MeshStandardMaterial,
  Object3D,
  PlaneGeometry,
  ShaderMaterial,
  SphereGeometry,
  SRGBColorSpace,
  TorusGeometry,
  Vector3,
  type Material,
  type Texture,
} from "three";
import { isValleyFlightElevationLoaded } from "../world/elevation";
import { expeditionRidgeHeight } from "../world/expeditionTerrain";
import {
  alpineSkiCenterline,
  alpineSkiCourseLength,
  alpineSkiHeadingAt,
  alpineSkiPitchAt,
  alpineSkiSections,
  alpineSkiStartZ,
  alpineSkiSurfaceHeight,
  alpineSkiWidthAt,
  alpineSkiWorldPoint,
  smoothstep,
  type AlpineSkiObstacleKind,
  type AlpineSkiPickupKind,
} from "./course";
import { mergeByMaterial } from "./batching";

const fract = (v: number) => v - Math.floor(v);

/** The valley's placement hash, [0, 1). */
export const alpineSkiHash = (v: number): number => fract(Math.sin(127.1 * v + 311.7) * 43758.5453);
/** The outcrops' hash. */
export const alpineSkiOutcropHash = (v: number): number => fract(Math.sin(127.1 * v + 131.7) * 43758.5453);

/** The sun, as a direction from its target. */
export const alpineSkiSunOffset = Object.freeze([-190, 330, 220] as const);

/** Woodland density along the course: wooded around 180..295 m and 550..660 m. */
export function alpineSkiWoodland(p: number): number {
  return Math.max(smoothstep(105, 180, p) * (1 - smoothstep(295, 365, p)), smoothstep(505, 550, p) * (1 - smoothstep(660, 720, p)));
}

export interface AlpineSkiLandmark {
  kind: "hut" | "sign";
  progress: number;
  lateral: number;
  radius: number;
  label: string;
}

export const alpineSkiLandmarks: readonly AlpineSkiLandmark[] = Object.freeze([
  { kind: "hut", progress: 125, lateral: -42, radius: 5, label: "雪场休息站" },
  { kind: "hut", progress: 1065, lateral: 45, radius: 5, label: "山脚服务站" },
  { kind: "sign", progress: 165, lateral: 24, radius: 1.7, label: "林间雪道" },
  { kind: "sign", progress: 535, lateral: -25, radius: 1.7, label: "开阔雪坡" },
  { kind: "sign", progress: 1050, lateral: -24, radius: 1.7, label: "终点方向" },
]);

/** The smallest distance of an object's disc (radius r) from the course edge, on the object's side. */
export function alpineSkiCourseClearance(p: number, l: number, r: number): number {
  const side = l < 0 ? -1 : 1;
  const x = alpineSkiCenterline(p) + l;
  let best = Infinity;
  for (let i = 0; i < 13; i++) {
    const q = p - r + (2 * r * i) / 12;
    const away = side * (x - alpineSkiCenterline(q));
    best = Math.min(best, away - alpineSkiWidthAt(q) / 2 - r);
  }
  return best;
}

/** The lateral moved outward until the object keeps at least 5 m from the course edge. */
export function alpineSkiClearOfCourse(p: number, l: number, r: number): number {
  const side = l < 0 ? -1 : 1;
  return l + side * Math.max(0, 5 - alpineSkiCourseClearance(p, l, r));
}

/** The valley surface: the course's own snow within half the width + 5 m of the centreline. */
export function alpineSkiTerrainHeight(x: number, p: number): number {
  const c = alpineSkiCenterline(p);
  const d = x - c;
  const a = alpineSkiWidthAt(p) / 2 + 5;
  const ad = Math.abs(d);
  if (ad <= a) return alpineSkiSurfaceHeight(x, p);
  const s = d < 0 ? -1 : 1;
  const e = ad - a;
  const edge = alpineSkiSurfaceHeight(c + s * a, p);
  const u = 0.62 * Math.sin(0.014 * p + 1.3 * s) + 0.28 * Math.sin(0.027 * p + 0.022 * ad);
  const r = 400 + 58 * Math.sin(0.0057 * p + 2.1 * s);
  const f = (42 + 18 * Math.sin(0.0062 * p + 0.8 * s) + 11 * Math.sin(0.0141 * p + 2.6 * s) + 5 * Math.sin(0.0307 * p + 0.3 * s)) * (0.65 + 0.35 * smoothstep(160, 560, p));
  const w = s < 0 ? 94 : 116;
  const ridge = f * Math.exp(-(((ad - r) / w) ** 2));
  const far = smoothstep(180, 430, ad);
  const rise = 0.018 * e + u * smoothstep(0, 35, e) + ridge * smoothstep(180, 280, ad) + (far > 0 && isValleyFlightElevationLoaded() ? expeditionRidgeHeight(x, p) * far : 0);
  const course = alpineSkiSurfaceHeight(x, p);
  return course + (edge + rise - course) * smoothstep(0, 34, e);
}

// ---------------------------------------------------------------- placement

export interface AlpineSkiTreeSpot {
  progress: number;
  lateral: number;
  height: number;
  yaw: number;
}

const landmarkPoint = (m: AlpineSkiLandmark) => ({ x: alpineSkiCenterline(m.progress) + m.lateral, z: alpineSkiStartZ - m.progress });

/** The woodland impostors (before their base height is taken). */
export function alpineSkiWoodlandSpots(): AlpineSkiTreeSpot[] {
  const out: AlpineSkiTreeSpot[] = [];
  const marks = alpineSkiLandmarks.map((m) => ({ ...landmarkPoint(m), radius: m.radius }));
  for (let k = 0; k < 1800; k++) {
    const side = k % 2 === 1 ? 1 : -1;
    const progress = 1520 * alpineSkiHash(3 * k + 1) - 80;
    if (alpineSkiHash(3 * k + 2) > 0.35 + 0.6 * alpineSkiWoodland(progress)) continue;
    const height = 10 + 14 * alpineSkiHash(3 * k + 3);
    const lateral = alpineSkiClearOfCourse(progress, side * (32 + 230 * alpineSkiHash(k + 91) ** 1.8), 0.55 * height);
    const x = alpineSkiCenterline(progress) + lateral;
    const z = alpineSkiStartZ - progress;
    if (marks.some((m) => Math.hypot(m.x - x, m.z - z) < m.radius + 0.6 * height + 3)) continue;
    if (Math.abs(alpineSkiTerrainHeight(x + 1, progress) - alpineSkiTerrainHeight(x - 1, progress)) > 2) continue;
    out.push({ progress, lateral, height, yaw: 2 * Math.PI * alpineSkiHash(k + 77) });
  }
  return out;
}

const firGroups: readonly (readonly [number, number, number, number])[] = [
  [48, -1, 25, 5], [115, 1, 39, 5], [223, -1, 27, 6], [290, 1, 48, 5], [425, -1, 59, 3], [565, 1, 28, 6], [633, -1, 34, 6],
  [743, 1, 85, 3], [840, -1, 91, 4], [918, 1, 88, 4], [1090, -1, 29, 6], [1178, 1, 43, 6], [1310, -1, 67, 4],
];
const detailedGroups = new Set([1, 3, 6, 7, 11]);

export interface AlpineSkiFirPlacement extends AlpineSkiTreeSpot {
  radius: number;
  group: number;
  detailed: boolean;
}

export function alpineSkiFirPlacements(): AlpineSkiFirPlacement[] {
  const out: AlpineSkiFirPlacement[] = [];
  const marks = alpineSkiLandmarks.map((m) => ({ ...landmarkPoint(m), radius: m.radius }));
  firGroups.forEach(([gp, side, distance, count], n) => {
    const members: { x: number; z: number; radius: number }[] = [];
    for (let t = 0; t < count; t++) {
      const o = 97 * n + 13 * t;
      const progress = gp + 73 * (alpineSkiHash(o + 1) - 0.5);
      const height = 6.2 + 5.8 * alpineSkiHash(o + 2);
      const radius = 0.64 * height;
      const lateral = alpineSkiClearOfCourse(progress, side * (distance + 32 * alpineSkiHash(o + 3)), radius);
      const x = alpineSkiCenterline(progress) + lateral;
      const z = alpineSkiStartZ - progress;
      if (members.some((m) => Math.hypot(m.x - x, m.z - z) < 0.57 * (m.radius + radius))) continue;
      if (marks.some((m) => Math.hypot(m.x - x, m.z - z) < radius + m.radius + 4)) continue;
      members.push({ x, z, radius });
      out.push({ progress, lateral, height, radius, yaw: 2 * Math.PI * alpineSkiHash(o + 4), group: n + 1, detailed: t === 1 && detailedGroups.has(n + 1) });
    }
  });
  return out;
}

export interface AlpineSkiOutcropSpot {
  index: number;
  progress: number;
  side: number;
  height: number;
  model: "coastalCliff" | "boulder";
  /** Lateral before it is cleared with the scaled model's footprint. */
  lateral: number;
}

export function alpineSkiOutcropSpots(): AlpineSkiOutcropSpot[] {
  return Array.from({ length: 20 }, (_, k) => {
    const side = k % 2 === 1 ? 1 : -1;
    return {
      index: k,
      progress: 90 + 63 * k,
      side,
      height: 5 + 14 * alpineSkiOutcropHash(k + 91),
      model: k % 3 === 0 ? "coastalCliff" : "boulder",
      lateral: side * (45 + 45 * alpineSkiOutcropHash(k)),
    };
  });
}

// ---------------------------------------------------------------- meshes

const rows = 541;
const columns = 145;
/** The terrain grid's vertex rows (along the course) and columns (across it). */
export const alpineSkiTerrainGrid = Object.freeze({ rows, columns });

/** Lateral offset of terrain column j: dense near the course, out to 580 m. */
export const alpineSkiTerrainLateral = (j: number): number => {
  const q = (2 * j) / (columns - 1) - 1;
  return Math.sign(q) * (26 * Math.abs(q) + 554 * q * q);
};
export const alpineSkiTerrainProgress = (i: number): number => -120 + (i * 1780) / (rows - 1);

const sun = new Vector3(...alpineSkiSunOffset).normalize();

export function alpineSkiTerrainGeometry(): BufferGeometry {
  const n = rows * columns;
  const positions = new Float32Array(n * 3);
  const uvs = new Float32Array(n * 2);
  const colors = new Float32Array(n * 3);
  const heights = new Float32Array(n);
  const xs = new Float32Array(n);
  for (let i = 0; i < rows; i++) {
    const p = alpineSkiTerrainProgress(i);
    const c = alpineSkiCenterline(p);
    for (let j = 0; j < columns; j++) {
      const k = i * columns + j;
      const x = c + alpineSkiTerrainLateral(j);
      const y = alpineSkiTerrainHeight(x, p);
      heights[k] = y;
      xs[k] = x;
      positions.set([x, y, alpineSkiStartZ - p], k * 3);
      uvs.set([x / 9, -p / 9], k * 2);
    }
  }
  const base = new Color(0xdfeaf1);
  const shadeColour = new Color(0xb9d0de);
  const rockColour = new Color(0x81939d);
  const col = new Color();
  const normal = new Vector3();
  for (let i = 0; i < rows; i++) {
    const p = alpineSkiTerrainProgress(i);
    const half = alpineSkiWidthAt(p) / 2;
    const i0 = Math.max(0, i - 1);
    const i1 = Math.min(rows - 1, i + 1);
    for (let j = 0; j < columns; j++) {
      const k = i * columns + j;
      const j0 = Math.max(0, j - 1);
      const j1 = Math.min(columns - 1, j + 1);
      const dx = xs[i * columns + j1]! - xs[i * columns + j0]! || 1;
      const cross = (heights[i * columns + j1]! - heights[i * columns + j0]!) / dx;
      const dz = (alpineSkiTerrainProgress(i1) - alpineSkiTerrainProgress(i0)) || 1;
      const along = (heights[i1 * columns + j]! - heights[i0 * columns + j]!) / dz;
      // Height falls with progress; world z = 170 - progress.
      normal.set(-cross, 1, along).normalize();
      const lateral = Math.abs(alpineSkiTerrainLateral(j));
      const x = xs[k]!;
      const b = 0.5 + 0.5 * Math.sin(0.053 * p + 2.3 * Math.sin(0.079 * x));
      const shade = 1 - smoothstep(0.48, 0.85, normal.dot(sun));
      const off = smoothstep(half + 1, half + 9, lateral);
      const rock = smoothstep(0.48, 1.08, Math.abs(cross)) * smoothstep(92, 185, lateral) * (0.55 + 0.45 * b);
      col.copy(base).lerp(shadeColour, Math.min(1, (0.07 + 0.07 * b + 0.075 * alpineSkiWoodland(p) + 0.18 * shade) * off)).lerp(rockColour, Math.min(1, 0.82 * rock));
      colors.set([col.r, col.g, col.b], k * 3);
    }
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(positions, 3));
  geometry.setAttribute("uv", new BufferAttribute(uvs, 2));
  geometry.setAttribute("color", new BufferAttribute(colors, 3));
  geometry.setIndex(gridIndices(rows, columns));
  geometry.computeVertexNormals();
  return geometry;
}

function gridIndices(r: number, c: number): BufferAttribute {
  const indices = new Uint32Array((r - 1) * (c - 1) * 6);
  let o = 0;
  for (let i = 0; i < r - 1; i++) {
    for (let j = 0; j < c - 1; j++) {
      const a = i * c + j;
      const b = a + 1;
      const d = a + c;
      const e = d + 1;
      // Rows run toward -z, columns toward +x: this winding faces up.
      indices[o++] = a;
      indices[o++] = b;
      indices[o++] = d;
      indices[o++] = b;
      indices[o++] = e;
      indices[o++] = d;
    }
  }
  return new BufferAttribute(indices, 1);
}

/** The distant range's grid: vertex rows (away from the course) and columns (across it). */
export const alpineSkiDistantRangeGrid = Object.freeze({ rows: 101, columns: 193 });

export function alpineSkiDistantRangeGeometry(): BufferGeometry {
  const { rows: r, columns: c } = alpineSkiDistantRangeGrid;
  const positions = new Float32Array(r * c * 3);
  const uvs = new Float32Array(r * c * 2);
  const colors = new Float32Array(r * c * 3);
  const low = new Color(0x829aa9);
  const high = new Color(0xd5e4ed);
  const col = new Color();
  for (let k = 0; k < r; k++) {
    const t = k / 100;
    const g0 = Math.max(0, Math.sin(Math.PI * t));
    const g = g0 ** (t < 0.48 ? 1.4 : 0.78);
    for (let j = 0; j < c; j++) {
      const x = -1200 + (2400 * j) / (c - 1);
      const progress = 2310 + 110 * Math.sin(0.0025 * x) + 850 * (t - 0.48);
      const ridge = isValleyFlightElevationLoaded() ? expeditionRidgeHeight(0.92 * x, 480 + 950 * t) : 0;
    const y = -125 + (220 + 1.8 * ridge) * g + 12 * Math.sin(0.017 * x + 10 * t) * Math.sin(Math.PI * t);
      const v = k * c + j;
      positions.set([x, y, alpineSkiStartZ - progress], v * 3);
      uvs.set([x / 9, -progress / 9], v * 2);
      col.copy(low).lerp(high, Math.min(1, smoothstep(0.68, 0.95, g) * (0.73 + 0.2 * Math.sin(0.021 * x + 7 * t))));
      colors.set([col.r, col.g, col.b], v * 3);
    }
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(positions, 3));
  geometry.setAttribute("uv", new BufferAttribute(uvs, 2));
  geometry.setAttribute("color", new BufferAttribute(colors, 3));
  geometry.setIndex(gridIndices(r, c));
  geometry.computeVertexNormals();
  return geometry;
}

/** The groomed ribbon over the course: 540 rows by 25 columns, with the lateral as `alpineGrooming`. */
export function alpineSkiCourseRibbonGeometry(): BufferGeometry {
  const r = 540;
  const c = 25;
  const positions = new Float32Array(r * c * 3);
  const uvs = new Float32Array(r * c * 2);
  const grooming = new Float32Array(r * c);
  for (let i = 0; i < r; i++) {
    const p = (i * alpineSkiCourseLength) / (r - 1);
    const w = alpineSkiWidthAt(p);
    for (let j = 0; j < c; j++) {
      const lateral = (j / (c - 1) - 0.5) * w;
      const pt = alpineSkiWorldPoint(p, lateral);
      const v = i * c + j;
      positions.set([pt.x, pt.y + 0.025, pt.z], v * 3);
      uvs.set([pt.x / 9, -p / 9], v * 2);
      grooming[v] = lateral;
    }
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(positions, 3));
  geometry.setAttribute("uv", new BufferAttribute(uvs, 2));
  geometry.setAttribute("alpineGrooming", new BufferAttribute(grooming, 1));
  geometry.setIndex(gridIndices(r, c));
  geometry.computeVertexNormals();
  return geometry;
}

// ---------------------------------------------------------------- materials

export interface AlpineSnowMaps {
  map?: Texture;
  normalMap?: Texture;
  roughnessMap?: Texture;
  displacementMap?: Texture;
}

const worldVaryings = (shader: { vertexShader: string; fragmentShader: string }) => {
  shader.vertexShader = shader.vertexShader
    .replace("#include <common>", "#include <common>\nvarying vec3 vAlpineWorld;\nvarying vec3 vAlpineNormal;\nvarying vec2 vAlpineUv;")
    .replace(
      "#include <worldpos_vertex>",
      "#include <worldpos_vertex>\nvAlpineWorld = (modelMatrix * vec4(transformed, 1.0)).xyz;\nvAlpineNormal = normalize(mat3(modelMatrix) * objectNormal);\nvAlpineUv = uv;",
    );
  shader.fragmentShader = shader.fragmentShader.replace("#include <common>", "#include <common>\nvarying vec3 vAlpineWorld;\nvarying vec3 vAlpineNormal;\nvarying vec2 vAlpineUv;");
};

export interface AlpineSnowOptions {
  groomed?: boolean;
  /** The mountain-rock texture blended onto steep faces. */
  rock?: { value: Texture | null };
  /** The light mode's cheaper snow (diffuse only, the sky's light from its harmonics). */
  light?: boolean;
  /** The light mode's sky light: nine harmonic coefficients, irradiance-scaled (see skyLight.ts). */
  skyLight?: { value: Vector3[] };
}

/** The full mode's physical snow, or the light mode's diffuse one. */
export type AlpineSnowMaterial = MeshPhysicalMaterial | MeshLambertMaterial;

/** A sky light of nothing, until the sky's image has arrived. */
export const darkSkyLight = (): { value: Vector3[] } => ({ value: Array.from({ length: 9 }, () => new Vector3()) });

export const lightSnowCacheKey = "alpine-light-diffuse-snow-v1";

/**
 * The light mode's lighting of the snow: the scene's image-based light (a
 * lookup in the sky's prefiltered image per pixel) replaced by the same sky's
 * harmonics, added to the light's irradiance like a light probe.
 */
function skyLightFromHarmonics(shader: { vertexShader: string; fragmentShader: string; uniforms: Record<string, unknown> }, skyLight: { value: Vector3[] }): void {
  shader.uniforms.alpineSkyLight = skyLight;
  const noSkyImage = "#include <common>\n#undef USE_ENVMAP";
  shader.vertexShader = shader.vertexShader.replace("#include <common>", noSkyImage);
  shader.fragmentShader = shader.fragmentShader
    .replace("#include <common>", `${noSkyImage}\nuniform vec3 alpineSkyLight[ 9 ];`)
    .replace("#include <lights_fragment_maps>", "#include <lights_fragment_maps>\n  irradiance += getLightProbeIrradiance( alpineSkyLight, geometryNormal );");
}

export const snowFogCacheKey = "alpine-fog-under-tone-mapping-v1";

/**
 * Mixes the fog in before the tone mapping, as the sky behind it is tone
 * mapped: fully fogged far slopes and the distant range then fade into the
 * sky instead of standing out as flat shapes lighter than it.
 */
export function fogBeforeToneMapping(shader: { fragmentShader: string }): void {
  if (!shader.fragmentShader.includes("#include <tonemapping_fragment>")) return;
  shader.fragmentShader = shader.fragmentShader
    .replace("#include <fog_fragment>", "")
    .replace("#include <tonemapping_fragment>", "#include <fog_fragment>\n#include <tonemapping_fragment>");
}

/**
 * The snow material: softened texture, wind ripples on the open slope, and
 * either the corduroy of the groomed ribbon or the rock blend on steep faces.
 */
export function createAlpineSnowMaterial(maps: AlpineSnowMaps, options: AlpineSnowOptions = {}): AlpineSnowMaterial {
  const groomed = options.groomed === true;
  // The light mode shades the snow diffusely: the rough snow's specular terms
  // (the sun's, the sky's reflection, clear coat and sheen) are a few
  // per cent of its light but most of its per-pixel cost on a CPU, and the
  // sky's light comes from its harmonics instead of a lookup per pixel.
  const light = options.light === true;
  const skyLight = light ? (options.skyLight ?? darkSkyLight()) : null;
  const material: AlpineSnowMaterial = light
    ? new MeshLambertMaterial({ color: 0xf5fbfe, vertexColors: !groomed, displacementScale: 0.025 })
    : new MeshPhysicalMaterial({
        color: 0xf5fbfe,
        vertexColors: !groomed,
        roughness: 0.91,
        metalness: 0,
        clearcoat: 0.025,
        clearcoatRoughness: 0.7,
        envMapIntensity: 0.6,
        sheen: 0.09,
        sheenColor: new Color(0xb9e8f5),
        sheenRoughness: 0.72,
        displacementScale: 0.025,
      });
  material.normalScale.set(0.42, 0.42);
  assignSnowMaps(material, maps);
  const rock = options.rock ?? { value: null };
  material.userData.alpineRock = rock;
  const texelMix = groomed ? "0.35" : "0.55";
  material.onBeforeCompile = (shader) => {
    worldVaryings(shader);
    shader.uniforms.alpineRockMap = rock;
    if (groomed) {
      shader.vertexShader = shader.vertexShader
        .replace("#include <common>", "#include <common>\nattribute float alpineGrooming;\nvarying float vAlpineGrooming;")
        .replace("#include <worldpos_vertex>", "#include <worldpos_vertex>\nvAlpineGrooming = alpineGrooming;");
    }
    const rockOn = !groomed && rock.value !== null;
    shader.fragmentShader = shader.fragmentShader
      .replace(
        "#include <common>",
        `#include <common>\n${groomed ? "varying float vAlpineGrooming;" : ""}\n${rockOn ? "uniform sampler2D alpineRockMap;" : ""}`,
      )
      .replace(
        "#include <map_fragment>",
        `#ifdef USE_MAP
  vec4 alpineTexel = texture2D( map, vMapUv );
  diffuseColor.rgb *= mix( vec3( 0.975, 0.988, 1.0 ), alpineTexel.rgb, ${texelMix} );
#endif
  {
    float ripples = sin( 3.4 * vAlpineUv.x + 6.2 * vAlpineUv.y + 1.8 * sin( 1.9 * vAlpineUv.y ) );
    float along = -9.0 * vAlpineUv.y;
    float open = smoothstep( 700.0, 770.0, along ) * ( 1.0 - smoothstep( 985.0, 1050.0, along ) );
    diffuseColor.rgb *= 0.986 + ripples * ( 0.015 + 0.021 * open );
  }
${
  groomed
    ? `  {
    float g = vAlpineGrooming;
    float fade = 1.0 - smoothstep( 0.12, 0.65, fwidth( g * 91.0 ) );
    diffuseColor.rgb *= 0.99 + 0.014 * sin( 2.094 * g ) + 0.027 * sin( 91.0 * g ) * fade;
  }`
    : ""
}`,
      );
    if (rockOn) {
      shader.fragmentShader = shader.fragmentShader.replace(
        "#include <color_fragment>",
        `#include <color_fragment>
  {
    vec3 n = normalize( vAlpineNormal );
    vec3 w = pow( abs( n ), vec3( 5.0 ) );
    w /= max( 1e-4, w.x + w.y + w.z );
    vec3 p = vAlpineWorld / 13.0;
    vec3 a = texture2D( alpineRockMap, p.zy ).rgb * w.x + texture2D( alpineRockMap, p.xz ).rgb * w.y + texture2D( alpineRockMap, p.xy ).rgb * w.z;
    mat2 turn = mat2( 0.8, -0.6, 0.6, 0.8 );
    vec3 q = vAlpineWorld / 39.0;
    vec3 b = texture2D( alpineRockMap, turn * q.zy + 0.31 ).rgb * w.x + texture2D( alpineRockMap, turn * q.xz + 0.31 ).rgb * w.y + texture2D( alpineRockMap, turn * q.xy + 0.31 ).rgb * w.z;
    vec3 rock = mix( a, b, 0.45 );
    float lum = dot( rock, vec3( 0.2126, 0.7152, 0.0722 ) );
    rock = mix( rock, vec3( lum ), 0.7 ) * vec3( 0.82, 0.91, 1.0 );
    diffuseColor.rgb = mix( diffuseColor.rgb, 0.74 * rock, 0.94 * smoothstep( 0.12, 0.40, 1.0 - abs( n.y ) ) );
  }`,
      );
    }
    if (skyLight) skyLightFromHarmonics(shader, skyLight);
    fogBeforeToneMapping(shader);
  };
  material.customProgramCacheKey = () =>
    `${groomed ? "alpine-groomed-snow-v3" : "alpine-banked-snow-v3"}|${!groomed && rock.value ? "alpine-photo-snow-mountains-v1" : ""}|${snowFogCacheKey}${light ? `|${lightSnowCacheKey}` : ""}`;
  return material;
}

/** Sets whichever snow maps have arrived (and recompiles); the light mode's diffuse snow has no roughness to map. */
export function assignSnowMaps(material: AlpineSnowMaterial, maps: AlpineSnowMaps): void {
  if (maps.map) material.map = maps.map;
  if (maps.normalMap) material.normalMap = maps.normalMap;
  if (maps.roughnessMap && (material as MeshPhysicalMaterial).isMeshStandardMaterial) (material as MeshPhysicalMaterial).roughnessMap = maps.roughnessMap;
  if (maps.displacementMap) material.displacementMap = maps.displacementMap;
  material.needsUpdate = true;
}

/** The ribbon's variant of the terrain material: groomed snow, white, no vertex colours, no rock. */
export function createGroomedSnowMaterial(maps: AlpineSnowMaps, light = false, skyLight?: { value: Vector3[] }): AlpineSnowMaterial {
  const m = createAlpineSnowMaterial(maps, { groomed: true, light, ...(skyLight ? { skyLight } : {}) });
  m.displacementScale = 0.012;
  m.color.setHex(0xffffff);
  if ((m as MeshPhysicalMaterial).isMeshStandardMaterial) (m as MeshPhysicalMaterial).roughness = 0.85;
  m.normalScale.set(0.25, 0.25);
  return m;
}

/** The gradient sky dome with a sun glow and cloud veils, shown until the photographic sky arrives. */
export function createAlpineSkyDome(): Mesh {
  const material = new ShaderMaterial({
    side: BackSide,
    depthWrite: false,
    fog: false,
    uniforms: { sunDirection: { value: sun.clone() } },
    vertexShader: `varying vec3 vDir;
void main() {
  vDir = normalize(position);
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`,
    fragmentShader: `uniform vec3 sunDirection;
varying vec3 vDir;
float h(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float vnoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(h(i), h(i + vec2(1.0, 0.0)), u.x), mix(h(i + vec2(0.0, 1.0)), h(i + vec2(1.0, 1.0)), u.x), u.y);
}
void main() {
  vec3 d = normalize(vDir);
  vec3 col = mix(vec3(0.851, 0.918, 0.949), vec3(0.180, 0.510, 0.741), smoothstep(-0.08, 0.25, d.y));
  col += vec3(0.18, 0.15, 0.09) * pow(max(0.0, dot(d, normalize(sunDirection))), 32.0);
  vec2 p = d.xz / max(0.18, d.y + 0.23);
  float cloud = 0.62 * vnoise(p * 2.0) + 0.25 * vnoise(p * 4.0) + 0.13 * vnoise(p * 8.0);
  float veil = smoothstep(0.57, 0.8, cloud) * smoothstep(0.04, 0.24, d.y) * 0.52;
  col = mix(col, vec3(0.83, 0.91, 0.96), veil);
  gl_FragColor = vec4(col, 1.0);
  #include <colorspace_fragment>
}`,
  });
  const dome = new Mesh(new SphereGeometry(2300, 32, 16), material);
  dome.name = "alpine-ski-altitude-sky";
  dome.renderOrder = -10;
  dome.frustumCulled = false;
  return dome;
}

// ---------------------------------------------------------------- course furniture

/** Placement in the world at a course point, turned to its heading and tilted by its pitch. */
export function placeOnCourse(object: Object3D, progress: number, lateral: number, yawOffset = 0, lift = 0, pitch = true): void {
  const p = alpineSkiWorldPoint(progress, lateral);
  object.position.set(p.x, p.y + lift, p.z);
  const yaw = alpineSkiHeadingAt(progress) + yawOffset;
  // Yaw toward +x is a negative turn about +y; the downhill tilt lowers the front.
  object.rotation.copy(new Euler(pitch ? -alpineSkiPitchAt(progress) : 0, -yaw, 0, "YXZ"));
}

const matrixAt = (progress: number, lateral: number, lift: number, local: Vector3, yawOffset = 0): Matrix4 => {
  const holder = new Object3D();
  placeOnCourse(holder, progress, lateral, yawOffset, lift);
  holder.updateMatrix();
  return holder.matrix.clone().multiply(new Matrix4().makeTranslation(local.x, local.y, local.z));
};

/** Boundary points (4 m apart) in one culled stretch of posts and nets. */
const boundaryStretchPoints = 25;

export function createAlpineBoundary(): Group {
  const group = new Group();
  group.name = "alpine-ski-continuous-boundary";
  const posts = new CylinderGeometry(0.05, 0.05, 1.42, 6);
  posts.translate(0, 0.71, 0);
  const postMaterial = new MeshStandardMaterial({ color: 0xff582e, roughness: 0.6 });
  const net = new PlaneGeometry(4.3, 1.12, 8, 3);
  net.translate(0, 0.7, 0);
  net.rotateY(Math.PI / 2);
  const netMaterial = new MeshStandardMaterial({ color: 0xff6a33, emissive: 0xff6a33, emissiveIntensity: 0.18, wireframe: true, transparent: true, opacity: 0.84, side: DoubleSide });
  const points: number[] = [];
  for (let p = 2; p <= 1254; p += 4) points.push(p);
  // In stretches of about 100 m of the course, each with its own bounds, so
  // that the stretches out of view are culled.
  const stretches: number[][] = [];
  for (let i = 0; i < points.length; i += boundaryStretchPoints) stretches.push(points.slice(i, i + boundaryStretchPoints));
  for (const side of [-1, 1] as const) {
    const name = side < 0 ? "left" : "right";
    for (const stretch of stretches) {
      const postMesh = new InstancedMesh(posts, postMaterial, stretch.length * 2);
      postMesh.name = `alpine-ski-${name}-continuous-boundary-posts`;
      const netMesh = new InstancedMesh(net, netMaterial, stretch.length);
      netMesh.name = `alpine-ski-${name}-continuous-boundary-net`;
      stretch.forEach((p, i) => {
        const lateral = (side * alpineSkiWidthAt(p)) / 2;
        postMesh.setMatrixAt(2 * i, matrixAt(p, lateral, 0.025, new Vector3(0, 0, 2)));
        postMesh.setMatrixAt(2 * i + 1, matrixAt(p, lateral, 0.025, new Vector3(0, 0, -2)));
        netMesh.setMatrixAt(i, matrixAt(p, lateral, 0.025, new Vector3()));
      });
      postMesh.instanceMatrix.needsUpdate = true;
      netMesh.instanceMatrix.needsUpdate = true;
      postMesh.computeBoundingSphere();
      netMesh.computeBoundingSphere();
      group.add(postMesh, netMesh);
    }
  }
  return group;
}

export function createAlpinePlatforms(): Group {
  const group = new Group();
  group.name = "alpine-ski-platforms";
  const slabMaterial = new MeshStandardMaterial({ color: 0x9cc7dd, roughness: 0.8 });
  const left = new MeshStandardMaterial({ color: 0x2a86c7, roughness: 0.5 });
  const right = new MeshStandardMaterial({ color: 0xec614b, roughness: 0.5 });
  for (const s of alpineSkiSections) {
    if (!s.platform) continue;
    const stretch = new Group();
    stretch.name = `alpine-ski-${s.id}-platform`;
    const slabGeometry = new BoxGeometry(s.width + 1.1, 0.58, 8.25);
    const railGeometry = new BoxGeometry(0.26, 0.42, 3.2);
    for (let p = s.start + 4; p < s.end - 3; p += 8) {
      const slab = new Mesh(slabGeometry, slabMaterial);
      slab.name = `alpine-ski-${s.id}-solid-platform-segment`;
      placeOnCourse(slab, p, 0, 0, -0.39);
      slab.receiveShadow = true;
      for (const side of [-1, 1]) {
        const rail = new Mesh(railGeometry, side < 0 ? left : right);
        rail.position.set((side * (s.width + 0.8)) / 2, 0.5, 0);
        slab.add(rail);
      }
      stretch.add(slab);
    }
    group.add(mergeByMaterial(stretch));
  }
  return group;
}

const std = (color: number, extra: Partial<ConstructorParameters<typeof MeshStandardMaterial>[0] & object> = {}) => new MeshStandardMaterial({ color, roughness: 0.6, ...extra });

function shadowed<T extends Object3D>(o: T): T {
  o.traverse((c) => {
    if ((c as Mesh).isMesh) (c as Mesh).castShadow = true;
  });
  return o;
}

export function createAlpineGate(index: number): Group {
  const group = new Group();
  const colour = index % 2 === 0 ? 0xd13538 : 0x176bb2;
  const m = std(colour, { roughness: 0.45 });
  for (const side of [-1, 1]) {
    const pole = new Mesh(new CylinderGeometry(0.045, 0.045, 2.35, 8), m);
    pole.position.set(side * 2.25, 1.175, 0);
    group.add(pole);
  }
  const banner = new Mesh(new BoxGeometry(4.45, 0.58, 0.04), m);
  banner.position.y = 1.78;
  const stripe = new Mesh(new BoxGeometry(4.45, 0.1, 0.05), std(0xffffff));
  stripe.position.y = 1.78;
  const bar = new Mesh(new BoxGeometry(4.6, 0.06, 0.06), m);
  bar.position.y = 2.35;
  group.add(banner, stripe, bar);
  return shadowed(group);
}

/**
 * The coin: a gold disc with a relief and a rim on each face. `segments`
 * (round the disc; 24) and the materials may be given for a coarser copy
 * of the same coin seen from afar.
 */
export function createAlpineCoin(segments = 24, materials?: { gold: MeshStandardMaterial; star: MeshStandardMaterial }): Group {
  const group = new Group();
  group.name = "alpine-ski-brushed-gold-token";
  const gold = materials?.gold ?? std(0xf2b844, { metalness: 0.85, roughness: 0.32, emissive: 0x3a2200, emissiveIntensity: 0.25 });
  const disc = new Mesh(new CylinderGeometry(0.36, 0.36, 0.06, segments), gold);
  disc.rotation.x = Math.PI / 2;
  const star = materials?.star ?? std(0xffd986, { metalness: 0.7, roughness: 0.3 });
  for (const side of [-1, 1]) {
    const relief = new Mesh(new CylinderGeometry(0.22, 0.22, 0.012, segments / 2), star);
    relief.rotation.x = Math.PI / 2;
    relief.position.z = side * 0.034;
    const rim = new Mesh(new TorusGeometry(0.34, 0.014, segments < 24 ? 4 : 6, segments), gold);
    rim.position.z = side * 0.03;
    group.add(relief, rim);
  }
  group.add(disc);
  return shadowed(group);
}

const pickupColours: Readonly<Record<AlpineSkiPickupKind, number>> = { boost: 0x2ac9f5, shield: 0x806cff, magnet: 0x78d44d };

export function createAlpinePickup(kind: AlpineSkiPickupKind): Group {
  const group = new Group();
  const c = pickupColours[kind];
  const core = new Mesh(new IcosahedronGeometry(0.44, 0), std(c, { emissive: c, emissiveIntensity: 0.55, roughness: 0.3 }));
  const hoop = new Mesh(new TorusGeometry(0.62, 0.035, 8, 32), std(0xd8dde2, { metalness: 0.9, roughness: 0.25 }));
  hoop.rotation.x = Math.PI / 2;
  group.add(core, hoop);
  return shadowed(group);
}

export function createAlpineObstacle(kind: AlpineSkiObstacleKind): Group {
  const group = new Group();
  if (kind === "rail" || kind === "safetyNet") {
    const net = kind === "safetyNet";
    const legs = std(0x536f7c, { metalness: 0.6, roughness: 0.4 });
    for (const side of [-1, 1]) {
      const leg = new Mesh(new BoxGeometry(0.08, net ? 0.8 : 0.55, 0.08), legs);
      leg.position.set(side * 1.45, (net ? 0.8 : 0.55) / 2, 0);
      group.add(leg);
    }
    const bar = new Mesh(new CylinderGeometry(0.05, 0.05, net ? 3.8 : 3.2, 8), net ? std(0xe34b3e) : legs);
    bar.rotation.z = Math.PI / 2;
    bar.position.y = net ? 0.8 : 0.55;
    group.add(bar);
    if (net) {
      const mesh = new Mesh(new PlaneGeometry(3.55, 0.7, 10, 3), new MeshBasicMaterial({ color: 0xe34b3e, wireframe: true, side: DoubleSide }));
      mesh.position.y = 0.42;
      group.add(mesh);
    }
  } else if (kind === "kicker") {
    const ramp = new Mesh(new BoxGeometry(2.5, 0.46, 3.4), std(0xeef6fb, { roughness: 0.9 }));
    ramp.rotation.x = 0.12;
    ramp.position.y = 0.2;
    const lip = new Mesh(new BoxGeometry(2.5, 0.08, 0.12), std(0x2c94cf));
    lip.position.set(0, 0.46, -1.7);
    group.add(ramp, lip);
  } else {
    const snow = std(0xeef6fb, { roughness: 0.9 });
    for (let i = -1; i <= 1; i++) {
      const mound = new Mesh(new SphereGeometry(0.9, 12, 8), snow);
      mound.scale.set(1.3, 0.32, 0.9);
      mound.position.z = i * 1.4;
      group.add(mound);
    }
  }
  return shadowed(group);
}

export function createAlpineCheckpoint(): Group {
  const group = new Group();
  const m = std(0x2ec5e8, { emissive: 0x2ec5e8, emissiveIntensity: 0.4 });
  for (const side of [-1, 1]) {
    const post = new Mesh(new CylinderGeometry(0.09, 0.09, 3.2, 8), m);
    post.position.set(side * 3.5, 1.6, 0);
    group.add(post);
  }
  const bar = new Mesh(new BoxGeometry(7.2, 0.14, 0.14), m);
  bar.position.y = 3.15;
  group.add(bar);
  return shadowed(group);
}

function signTexture(label: string): CanvasTexture | null {
  if (typeof document === "undefined") return null;
  const canvas = document.createElement("canvas");
  canvas.width = 512;
  canvas.height = 192;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.fillStyle = "#1d4c64";
  ctx.fillRect(0, 0, 512, 192);
  ctx.strokeStyle = "#cadfe6";
  ctx.lineWidth = 10;
  ctx.strokeRect(8, 8, 496, 176);
  ctx.fillStyle = "#eaf6ff";
  ctx.textAlign = "center";
  ctx.font = "bold 56px sans-serif";
  ctx.fillText(label, 256, 92);
  ctx.font = "28px sans-serif";
  ctx.fillText("ALPINE  /  ↓", 256, 150);
  const texture = new CanvasTexture(canvas);
  texture.colorSpace = SRGBColorSpace;
  return texture;
}

export function createAlpineLandmarks(): Group {
  const group = new Group();
  group.name = "alpine-ski-landmarks";
  for (const m of alpineSkiLandmarks) {
    const x = alpineSkiCenterline(m.progress) + m.lateral;
    const z = alpineSkiStartZ - m.progress;
    const yaw = alpineSkiHeadingAt(m.progress);
    if (m.kind === "sign") {
      const sign = new Group();
      sign.name = "alpine-ski-off-course-wayfinding";
      const post = new Mesh(new BoxGeometry(0.14, 2.6, 0.14), std(0x4b3a2c));
      post.position.y = 1.3;
      const face = signTexture(m.label);
      const board = new Mesh(new BoxGeometry(2.5, 0.94, 0.08), face ? [std(0x1d4c64), std(0x1d4c64), std(0x1d4c64), std(0x1d4c64), new MeshStandardMaterial({ map: face, roughness: 0.7 }), std(0x1d4c64)] : std(0x1d4c64));
      board.position.y = 2.2;
      sign.add(post, board);
      sign.position.set(x, alpineSkiTerrainHeight(x, m.progress) - 0.1, z);
      sign.rotation.y = -yaw;
      group.add(mergeByMaterial(shadowed(sign)));
    } else {
      let lo = Infinity;
      let hi = -Infinity;
      for (let a = -1; a <= 1; a++) {
        for (let b = -1; b <= 1; b++) {
          const y = alpineSkiTerrainHeight(x + 2.7 * a, m.progress - 2.7 * b);
          lo = Math.min(lo, y);
          hi = Math.max(hi, y);
        }
      }
      const foundationHeight = hi + 0.08 - (lo - 0.2);
      const foundation = new Mesh(new BoxGeometry(5.2, foundationHeight, 5.2), std(0x7d848a, { roughness: 0.9 }));
      foundation.name = "alpine-ski-grounded-shelter-foundation";
      foundation.position.set(x, lo - 0.2 + foundationHeight / 2, z);
      group.add(foundation);
      const hut = new Group();
      hut.name = "alpine-ski-snow-field-shelter";
      const logs = std(0x7a4f2e, { roughness: 0.85 });
      const walls = new Mesh(new BoxGeometry(4.4, 2.65, 3.7), logs);
      walls.position.y = 1.325;
      const snow = std(0xf2f8fc, { roughness: 0.9 });
      for (const side of [-1, 1]) {
        const roof = new Mesh(new BoxGeometry(4.9, 0.22, 2.3), snow);
        roof.position.set(0, 3.25, side * 0.95);
        roof.rotation.x = side * 0.55;
        hut.add(roof);
      }
      const gable = new Mesh(new CylinderGeometry(0.001, 1.9, 4.4, 3), logs);
      gable.rotation.z = Math.PI / 2;
      gable.scale.set(1, 1, 0.55);
      gable.position.y = 3.0;
      const glass = std(0xffe2a3, { emissive: 0xffc266, emissiveIntensity: 0.35 });
      for (const side of [-1, 1]) {
        const win = new Mesh(new BoxGeometry(0.8, 0.7, 0.06), glass);
        win.position.set(side * 1.2, 1.6, -1.86);
        hut.add(win);
      }
      const door = new Mesh(new BoxGeometry(0.9, 1.9, 0.08), std(0x4b2f1a));
      door.position.set(0, 0.95, -1.87);
      const step = new Mesh(new BoxGeometry(1.4, 0.2, 0.6), std(0x7d848a));
      step.position.set(0, 0.1, -2.15);
      hut.add(walls, gable, door, step);
      hut.position.set(x, hi + 0.08, z);
      hut.rotation.y = -yaw;
      group.add(mergeByMaterial(shadowed(hut)));
    }
  }
  return group;
}

/** Rock and tree materials keep their texture for the shared natural assets; this fades trees with distance. */
export function addDistanceFade(material: MeshStandardMaterial): void {
  material.alphaHash = true;
  material.onBeforeCompile = (shader) => {
    shader.fragmentShader = shader.fragmentShader.replace(
      "#include <alphatest_fragment>",
      "diffuseColor.a *= 1.0 - smoothstep( 620.0, 820.0, length( vViewPosition ) );\n#include <alphatest_fragment>",
    );
  };
  material.customProgramCacheKey = () => "alpine-scanned-forest-distance-coverage-v2";
}

/** A snow cap on the upward faces of a rock material. */
export function addSnowCap(material: MeshStandardMaterial): void {
  material.onBeforeCompile = (shader) => {
    worldVaryings(shader);
    shader.fragmentShader = shader.fragmentShader.replace(
      "#include <color_fragment>",
      `#include <color_fragment>
  {
    float grain = sin( 1.7 * vAlpineWorld.x + sin( 2.1 * vAlpineWorld.z ) ) * sin( 1.5 * vAlpineWorld.z );
    float cap = smoothstep( 0.28, 0.88, normalize( vAlpineNormal ).y + 0.05 * grain );
    diffuseColor.rgb = mix( diffuseColor.rgb, vec3( 0.86, 0.93, 0.98 ), 0.96 * cap );
  }`,
    );
  };
  material.customProgramCacheKey = () => "alpine-scanned-snow-cap-v1";
}

/** Materials as an array, whatever the mesh holds. */
export const materialsOf = (mesh: Mesh): Material[] => (Array.isArray(mesh.material) ? mesh.material : [mesh.material]);


