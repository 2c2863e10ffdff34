// Shader patches of the flight world's standard materials: the terrain
// (world-projected, tiling-free texturing with a cliff layer, macro
// variation, alpine rock tints, desert sand, edge-faded shadows and
// distance-faded detail normals), the factory apron, the coastal wet shore,
// masonry weathering and the micro detail of scanned rock. Each distinct
// configuration has its own program-cache key so it compiles once.
import { Color, DoubleSide, MeshStandardMaterial, ShaderChunk, type ColorRepresentation, type Texture, type WebGLProgramParametersWithUniforms, type WebGLRenderer } from "three";

import { renderQuality } from "../three/rasterizer";
import { sharedTextureSets } from "../three/sharedMedia";
import type { FlightTerrainId } from "./terrains";

type Shader = WebGLProgramParametersWithUniforms;
type Patch = (shader: Shader, renderer: WebGLRenderer) => void;

/** Replaces the one occurrence of an anchor; a missing anchor means the shader library changed. */
export function replaceOnce(source: string, anchor: string | RegExp, replacement: string): string {
  const found = typeof anchor === "string" ? source.includes(anchor) : anchor.test(source);
  if (!found) throw new Error(`shader patch anchor not found: ${String(anchor)}`);
  return source.replace(anchor, () => replacement);
}

function chainPatch(material: MeshStandardMaterial, patch: Patch, key: string): void {
  const previous = material.onBeforeCompile;
  material.onBeforeCompile = (shader, renderer) => {
    previous.call(material, shader, renderer);
    patch(shader, renderer);
  };
  material.customProgramCacheKey = () => key;
  material.needsUpdate = true;
}

/** The noise every patch defines under its own prefix. */
const noiseFunctions = (prefix: string) => /* glsl */ `
float ${prefix}Hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float ${prefix}Noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = ${prefix}Hash(i);
  float b = ${prefix}Hash(i + vec2(1.0, 0.0));
  float c = ${prefix}Hash(i + vec2(0.0, 1.0));
  float d = ${prefix}Hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
vec3 ${prefix}Weights(vec3 n) {
  vec3 w = pow(abs(n), vec3(4.0));
  return w / max(w.x + w.y + w.z, 0.0001);
}
`;

/** World position and normal varyings (instancing applied). */
function worldVaryings(shader: Shader, prefix: string): void {
  shader.vertexShader = replaceOnce(shader.vertexShader, "#include <common>", `#include <common>\nvarying vec3 v${prefix}Position;\nvarying vec3 v${prefix}Normal;`);
  shader.vertexShader = replaceOnce(
    shader.vertexShader,
    "#include <worldpos_vertex>",
    /* glsl */ `#include <worldpos_vertex>
{
  vec4 flightWorldPoint = vec4(transformed, 1.0);
  vec3 flightWorldNormal = objectNormal;
#ifdef USE_INSTANCING
  flightWorldPoint = instanceMatrix * flightWorldPoint;
  flightWorldNormal = mat3(instanceMatrix) * flightWorldNormal;
#endif
  v${prefix}Position = (modelMatrix * flightWorldPoint).xyz;
  v${prefix}Normal = normalize(mat3(modelMatrix) * flightWorldNormal);
}`,
  );
  shader.fragmentShader = replaceOnce(shader.fragmentShader, "#include <common>", `#include <common>\nvarying vec3 v${prefix}Position;\nvarying vec3 v${prefix}Normal;`);
}

const bool = (v: unknown) => (v ? "true" : "false");

export interface TerrainMaterialOptions {
  tileMeters: number;
  cliffTileMeters: number;
  cliffMap: boolean;
  varied: boolean;
  cliffNormalMap: boolean;
  normalMap: boolean;
  sandTint: boolean;
  alpineRock: boolean;
  roughnessMap: boolean;
  aoMap: boolean;
  cliffArm: boolean;
}

/** Program-cache key of a terrain configuration. */
export function terrainProgramKey(o: TerrainMaterialOptions): string {
  return (
    `flight-world-terrain-v16-${o.tileMeters}-${o.cliffTileMeters}-` +
    [o.cliffMap, o.varied, o.cliffNormalMap, o.normalMap, o.sandTint, o.alpineRock, o.roughnessMap, o.aoMap, o.cliffArm].map(bool).join("-")
  );
}

const terrainFunctions = /* glsl */ `
${noiseFunctions("flightTerrain")}
mat2 flightTerrainTurn(vec2 cell) {
  float a = floor(flightTerrainHash(cell + 41.73) * 4.0) * 1.5707963;
  float c = cos(a);
  float s = sin(a);
  return mat2(c, s, -s, c);
}
// One texture read, tiling-free when FLIGHT_VARIED: three turned and shifted
// reads on a skewed lattice, blended by squared weights. Gradients come from
// the unturned uv so the read stays filtered across the lattice.
vec4 flightTerrainRead(sampler2D tex, vec2 uv, vec2 dx, vec2 dy, bool normalMap) {
#ifdef FLIGHT_VARIED
  vec2 g = vec2(uv.x - 0.57735027 * uv.y, 1.15470054 * uv.y);
  vec2 cell = floor(g);
  vec2 f = fract(g);
  vec2 c0; vec2 c1; vec2 c2; vec3 w;
  if (f.x + f.y < 1.0) {
    c0 = cell; c1 = cell + vec2(1.0, 0.0); c2 = cell + vec2(0.0, 1.0);
    w = vec3(1.0 - f.x - f.y, f.x, f.y);
  } else {
    c0 = cell + vec2(1.0, 1.0); c1 = cell + vec2(0.0, 1.0); c2 = cell + vec2(1.0, 0.0);
    w = vec3(f.x + f.y - 1.0, 1.0 - f.x, 1.0 - f.y);
  }
  w *= w;
  w /= max(w.x + w.y + w.z, 0.00001);
  vec4 result = vec4(0.0);
  for (int k = 0; k < 3; k++) {
    vec2 corner = k == 0 ? c0 : (k == 1 ? c1 : c2);
    float weight = k == 0 ? w.x : (k == 1 ? w.y : w.z);
    mat2 r = flightTerrainTurn(corner);
    vec2 shift = vec2(flightTerrainHash(corner), flightTerrainHash(corner + 19.31)) * 7.0;
    vec4 s = textureGrad(tex, r * uv + shift, r * dx, r * dy);
    if (normalMap) s.xy = (transpose(r) * (s.xy * 2.0 - 1.0)) * 0.5 + 0.5;
    result += s * weight;
  }
  return result;
#else
  return textureGrad(tex, uv, dx, dy);
#endif
}
vec4 flightTerrainPlain(sampler2D tex, vec2 uv, vec2 dx, vec2 dy) { return textureGrad(tex, uv, dx, dy); }
// Sum over the three planes (x: zy, y: xz, z: xy) weighted; planes at 0.01 or less are skipped.
vec4 flightTerrainProject(sampler2D tex, vec3 p, vec3 w, bool varied) {
  vec2 ux = p.zy; vec2 uy = p.xz; vec2 uz = p.xy;
  vec2 dxx = dFdx(ux); vec2 dxy = dFdy(ux);
  vec2 dyx = dFdx(uy); vec2 dyy = dFdy(uy);
  vec2 dzx = dFdx(uz); vec2 dzy = dFdy(uz);
  vec4 s = vec4(0.0);
  if (w.x > 0.01) s += (varied ? flightTerrainRead(tex, ux, dxx, dxy, false) : flightTerrainPlain(tex, ux, dxx, dxy)) * w.x;
  if (w.y > 0.01) s += (varied ? flightTerrainRead(tex, uy, dyx, dyy, false) : flightTerrainPlain(tex, uy, dyx, dyy)) * w.y;
  if (w.z > 0.01) s += (varied ? flightTerrainRead(tex, uz, dzx, dzy, false) : flightTerrainPlain(tex, uz, dzx, dzy)) * w.z;
  return s;
}
// Tangent-space x-y (-1..1) of a normal map on one plane.
vec2 flightTerrainNormalXY(sampler2D tex, vec2 uv, vec2 dx, vec2 dy) {
  return flightTerrainRead(tex, uv, dx, dy, true).xy * 2.0 - 1.0;
}
float flightEdgeShadow(float shadow, vec4 coord) {
  vec2 uv = coord.xy / coord.w;
  float e = min(min(uv.x, uv.y), min(1.0 - uv.x, 1.0 - uv.y));
  return mix(1.0, shadow, smoothstep(0.025, 0.16, e));
}
`;

/** The ground's roughness where no roughness map gives it. */
const plainGroundRoughness = 0.92;

const directionalShadow = /getShadow\( directionalShadowMap\[ i \],[^;]*?vDirectionalShadowCoord\[ i \] \)/;

/** Patches a standard material into the terrain material (the same material is returned). */
export function createTerrainMaterial(
  material: MeshStandardMaterial,
  tileMeters: number,
  cliffMap?: Texture | null,
  varied = false,
  cliffNormalMap?: Texture | null,
  sandTint?: ColorRepresentation | null,
  alpineRock = false,
  cliffArm?: Texture | null,
  cliffTileMeters = 2.7,
): MeshStandardMaterial {
  if (!material.map) throw new Error("terrain material needs a colour map");
  const normalMap = material.normalMap;
  const roughnessMap = material.roughnessMap;
  const aoMap = material.aoMap;
  const options: TerrainMaterialOptions = {
    tileMeters,
    cliffTileMeters,
    cliffMap: !!cliffMap,
    varied,
    cliffNormalMap: !!cliffNormalMap,
    normalMap: !!normalMap,
    sandTint: sandTint !== undefined && sandTint !== null,
    alpineRock,
    roughnessMap: !!roughnessMap,
    aoMap: !!aoMap,
    cliffArm: !!cliffArm,
  };
  material.normalMap = null;
  material.bumpMap = null;
  material.aoMap = null;
  material.roughnessMap = null;
  material.emissiveMap = null;
  material.emissiveIntensity = 0;

  const uniforms: Record<string, { value: unknown }> = {
    flightTerrainTileSize: { value: tileMeters },
    flightTerrainCliffBlend: { value: cliffMap ? 1 : 0 },
    flightTerrainCliffTileSize: { value: cliffTileMeters },
  };
  if (normalMap) uniforms.flightTerrainNormalMap = { value: normalMap };
  if (roughnessMap) uniforms.flightSurfaceRoughness = { value: roughnessMap };
  if (aoMap) uniforms.flightSurfaceAo = { value: aoMap };
  if (cliffMap) uniforms.flightTerrainCliffMap = { value: cliffMap };
  if (cliffNormalMap) uniforms.flightTerrainCliffNormalMap = { value: cliffNormalMap };
  if (cliffArm) uniforms.flightCliffArm = { value: cliffArm };
  if (options.sandTint) uniforms.flightTerrainSandTint = { value: new Color(sandTint!) };
  material.userData.flightTerrainUniforms = uniforms;
  material.userData.flightTerrainOptions = options;

  const defines = [
    varied && "FLIGHT_VARIED",
    cliffMap && "FLIGHT_CLIFF_MAP",
    cliffNormalMap && "FLIGHT_CLIFF_NORMAL",
    normalMap && "FLIGHT_NORMAL_MAP",
    options.sandTint && "FLIGHT_SAND",
    alpineRock && "FLIGHT_ALPINE_ROCK",
    roughnessMap && "FLIGHT_ROUGHNESS_MAP",
    aoMap && "FLIGHT_AO_MAP",
    cliffArm && "FLIGHT_CLIFF_ARM",
  ].filter(Boolean);

  const declarations = /* glsl */ `
uniform float flightTerrainTileSize;
uniform float flightTerrainCliffBlend;
uniform float flightTerrainCliffTileSize;
#ifdef FLIGHT_NORMAL_MAP
uniform sampler2D flightTerrainNormalMap;
#endif
#ifdef FLIGHT_ROUGHNESS_MAP
uniform sampler2D flightSurfaceRoughness;
#endif
#ifdef FLIGHT_AO_MAP
uniform sampler2D flightSurfaceAo;
#endif
#ifdef FLIGHT_CLIFF_MAP
uniform sampler2D flightTerrainCliffMap;
#endif
#ifdef FLIGHT_CLIFF_NORMAL
uniform sampler2D flightTerrainCliffNormalMap;
#endif
#ifdef FLIGHT_CLIFF_ARM
uniform sampler2D flightCliffArm;
#endif
#ifdef FLIGHT_SAND
uniform vec3 flightTerrainSandTint;
#endif
${terrainFunctions}`;

  const albedo = /* glsl */ `
vec3 flightP = vFlightTerrainPosition;
vec3 flightN = normalize(vFlightTerrainNormal);
vec3 flightW = flightTerrainWeights(flightN);
float flightSlope = 1.0 - abs(flightN.y);
bool flightVaried = ${varied ? "true" : "false"};
float flightBlend = flightTerrainCliffBlend * max(
  smoothstep(0.11, 0.42, flightSlope + (flightTerrainNoise(0.007 * flightP.xz) - 0.5) * 0.05),
  smoothstep(240.0, 690.0, flightP.y));
// flight:blend
vec3 flightGroundP = flightP / flightTerrainTileSize;
vec3 flightCliffP = flightP / flightTerrainCliffTileSize;
vec3 flightAlbedo = vec3(1.0);
if (flightBlend < 0.99) flightAlbedo = flightTerrainProject(map, flightGroundP, flightW, flightVaried).rgb;
#ifdef FLIGHT_CLIFF_MAP
if (flightBlend > 0.01) {
  vec3 flightCliff = flightTerrainProject(flightTerrainCliffMap, flightCliffP, flightW, flightVaried).rgb;
  vec3 flightCliffMacro = flightTerrainProject(flightTerrainCliffMap, flightCliffP * 0.16, flightW, false).rgb;
  vec3 flightCliffMean = textureLod(flightTerrainCliffMap, vec2(0.5), 12.0).rgb;
  flightCliff *= mix(vec3(1.0), clamp(flightCliffMacro / max(flightCliffMean, vec3(0.01)), 0.55, 1.65), 0.55);
  flightAlbedo = flightBlend >= 0.99 ? flightCliff : mix(flightAlbedo, flightCliff, flightBlend);
}
#endif
float flightMacro = flightTerrainNoise(0.0008 * flightP.xz);
float flightMeso = flightTerrainNoise(0.0071 * flightP.xz + 0.003 * flightP.yy);
flightAlbedo *= 0.91 + (flightMacro - 0.5) * 0.22 + flightMeso * 0.16;
#ifdef FLIGHT_ALPINE_ROCK
flightAlbedo *= mix(vec3(0.81, 1.12, 0.73), vec3(1.0), max(flightBlend, 1.0 - flightTerrainCliffBlend));
{
  float exposed = smoothstep(0.12, 0.4, flightSlope);
  if (exposed > 0.01) {
    float tilted = flightP.y + 0.065 * flightP.x + 0.023 * flightP.z + (flightTerrainNoise(0.0018 * flightP.xz + vec2(-16.0, 29.0)) - 0.5) * 25.0;
    float mineral = flightTerrainNoise(vec2(0.0114 * tilted, 0.0013 * flightP.x + 0.0019 * flightP.z));
    float luma = dot(flightAlbedo, vec3(0.2126, 0.7152, 0.0722));
    flightAlbedo = mix(flightAlbedo, vec3(luma) * vec3(1.01, 1.025, 1.035), 0.5 * exposed);
    flightAlbedo *= 1.0 + (mineral - 0.5) * 0.32 * exposed;
    flightAlbedo *= mix(vec3(1.0), mix(vec3(0.94, 0.975, 1.035), vec3(1.06, 1.015, 0.94), flightMacro), exposed);
  }
  float sheltered = (1.0 - smoothstep(210.0, 470.0, flightP.y)) * (1.0 - smoothstep(0.3, 0.62, flightSlope));
  float moss = smoothstep(0.52, 0.78, flightTerrainNoise(0.0041 * flightP.xz + vec2(41.0, -18.0))) * sheltered;
  flightAlbedo = mix(flightAlbedo, flightAlbedo * vec3(0.76, 0.98, 0.66), 0.42 * moss);
}
#endif
#ifdef FLIGHT_SAND
{
  float cover = (1.0 - smoothstep(0.035, 0.18, flightSlope)) * (0.72 + 0.19 * flightMacro);
  flightAlbedo = mix(flightAlbedo, flightTerrainSandTint * (0.93 + 0.12 * flightMacro), cover);
}
#endif
float flightRough = ${plainGroundRoughness.toFixed(2)};
float flightAo = 1.0;
if (flightBlend < 0.99) {
#ifdef FLIGHT_ROUGHNESS_MAP
  flightRough = flightTerrainProject(flightSurfaceRoughness, flightGroundP, flightW, flightVaried).g;
#endif
#ifdef FLIGHT_AO_MAP
  flightAo = flightTerrainProject(flightSurfaceAo, flightGroundP, flightW, flightVaried).r;
#endif
}
#ifdef FLIGHT_CLIFF_ARM
if (flightBlend > 0.01) {
  vec4 arm = flightTerrainProject(flightCliffArm, flightCliffP, flightW, flightVaried);
  flightRough = mix(flightRough, arm.g, flightBlend);
  flightAo = mix(flightAo, arm.r, flightBlend);
}
#endif
// flight:surface
// flight:albedo
diffuseColor.rgb *= flightAlbedo;
`;

  const detail = /* glsl */ `
#ifdef FLIGHT_NORMAL_MAP
{
  float strength = mix(0.88, 0.28, smoothstep(90.0, 1450.0, distance(flightP, cameraPosition)));
#if defined(FLIGHT_CLIFF_MAP) && !defined(FLIGHT_CLIFF_NORMAL)
  strength *= 1.0 - flightBlend;
#endif
#ifdef FLIGHT_SAND
  strength *= mix(0.35, 1.0, smoothstep(0.035, 0.18, flightSlope));
#endif
  if (strength > 0.01) {
    vec2 uvs[3];
    uvs[0] = flightGroundP.zy; uvs[1] = flightGroundP.xz; uvs[2] = flightGroundP.xy;
    vec2 cuvs[3];
    cuvs[0] = flightCliffP.zy; cuvs[1] = flightCliffP.xz; cuvs[2] = flightCliffP.xy;
    vec2 planes[3];
    for (int k = 0; k < 3; k++) {
      float w = k == 0 ? flightW.x : (k == 1 ? flightW.y : flightW.z);
      vec2 dx = dFdx(uvs[k]);
      vec2 dy = dFdy(uvs[k]);
      vec2 xy = vec2(0.0);
      if (w > 0.01) xy = flightVaried ? flightTerrainNormalXY(flightTerrainNormalMap, uvs[k], dx, dy) : flightTerrainPlain(flightTerrainNormalMap, uvs[k], dx, dy).xy * 2.0 - 1.0;
#ifdef FLIGHT_CLIFF_NORMAL
      vec2 cdx = dFdx(cuvs[k]);
      vec2 cdy = dFdy(cuvs[k]);
      if (w > 0.01 && flightBlend > 0.01) {
        vec2 joint = flightTerrainPlain(flightTerrainCliffNormalMap, cuvs[k] * 0.16, cdx * 0.16, cdy * 0.16).xy * 2.0 - 1.0;
        vec2 cliffXY = 0.35 * (flightVaried ? flightTerrainNormalXY(flightTerrainCliffNormalMap, cuvs[k], cdx, cdy) : flightTerrainPlain(flightTerrainCliffNormalMap, cuvs[k], cdx, cdy).xy * 2.0 - 1.0) + 1.15 * joint;
        xy = mix(xy, cliffXY, flightBlend);
      }
#endif
      planes[k] = xy;
    }
    vec3 d = vec3(0.0, planes[0].y, planes[0].x) * flightW.x + vec3(planes[1].x, 0.0, planes[1].y) * flightW.y + vec3(planes[2].x, planes[2].y, 0.0) * flightW.z;
    d -= flightN * dot(d, flightN);
    normal = normalize(normal + mat3(viewMatrix) * d * strength);
  }
}
#endif
`;

  chainPatch(
    material,
    (shader) => {
      Object.assign(shader.uniforms, uniforms);
      worldVaryings(shader, "FlightTerrain");
      let f = shader.fragmentShader;
      f = defines.map((d) => `#define ${d}\n`).join("") + f;
      f = replaceOnce(f, "#include <clipping_planes_pars_fragment>", `#include <clipping_planes_pars_fragment>\n${declarations}`);
      f = replaceOnce(f, "#include <map_fragment>", albedo);
      f = replaceOnce(f, "#include <roughnessmap_fragment>", "float roughnessFactor = roughness * clamp(flightRough, 0.42, 1.0);\n// flight:roughness");
      f = replaceOnce(f, "#include <normal_fragment_maps>", `#include <normal_fragment_maps>\n${detail}`);
      f = replaceOnce(f, "#include <aomap_fragment>", "reflectedLight.indirectDiffuse *= mix(1.0, flightAo, 0.72);\nreflectedLight.indirectSpecular *= mix(1.0, flightAo, 0.45);");
      const lights = ShaderChunk.lights_fragment_begin;
      const shadowCall = lights.match(directionalShadow);
      if (!shadowCall) throw new Error("shader patch anchor not found: directional shadow lookup");
      f = replaceOnce(f, "#include <lights_fragment_begin>", lights.replace(directionalShadow, () => `flightEdgeShadow( ${shadowCall[0]}, vDirectionalShadowCoord[ i ] )`));
      shader.fragmentShader = f;
    },
    terrainProgramKey(options),
  );
  return material;
}

const keyOf = (material: MeshStandardMaterial) => material.customProgramCacheKey();

/** The defines three.js gives a fragment shader for a prefiltered environment of this height (its atlas layout). */
export function cubeUvDefines(imageHeight: number): string {
  const maxMip = Math.log2(imageHeight) - 2;
  const texelWidth = 1 / (3 * Math.max(Math.pow(2, maxMip), 7 * 16));
  return `#define ENVMAP_TYPE_CUBE_UV\n#define CUBEUV_TEXEL_WIDTH ${texelWidth}\n#define CUBEUV_TEXEL_HEIGHT ${1 / imageHeight}\n#define CUBEUV_MAX_MIP ${maxMip}.0\n`;
}

/**
 * The environment's light on the ground read per vertex: without detail
 * normals the ground's shading normal is its interpolated vertex normal, and
 * the environment's diffuse light (its most blurred level, a function of
 * that normal only) and its reflection at the ground's roughness vary so
 * little across a cell that the vertex's value interpolated is the same
 * light. A CPU rasteriser otherwise reads the environment twice in every
 * pixel of the ground. `surfaceRoughness` is the ground's roughness
 * factor; with `perPixelReflection` (a roughness that varies per pixel) only
 * the diffuse light moves to the vertices.
 */
export function applyVertexEnvironment(material: MeshStandardMaterial, surfaceRoughness: number, perPixelReflection = false): MeshStandardMaterial {
  const key = `${keyOf(material)}-vertex-environment-v1-${surfaceRoughness}-${bool(perPixelReflection)}`;
  chainPatch(
    material,
    (shader) => {
      const height = (shader as { envMapCubeUVHeight?: number | null }).envMapCubeUVHeight;
      if (!shader.envMap || !height) return;
      shader.vertexShader = replaceOnce(
        shader.vertexShader,
        "#include <common>",
        /* glsl */ `#include <common>
${cubeUvDefines(height)}uniform sampler2D envMap;
uniform float envMapIntensity;
uniform mat3 envMapRotation;
uniform float roughness;
#include <cube_uv_reflection_fragment>
varying vec3 vFlightEnvIrradiance;
#ifndef FLIGHT_PIXEL_REFLECTION
varying vec3 vFlightEnvRadiance;
#endif`,
      );
      shader.vertexShader = (perPixelReflection ? "#define FLIGHT_PIXEL_REFLECTION\n" : "") + shader.vertexShader;
      shader.vertexShader = replaceOnce(
        shader.vertexShader,
        "#include <fog_vertex>",
        /* glsl */ `#include <fog_vertex>
{
  vec3 n = normalize(vFlightTerrainNormal);
  vFlightEnvIrradiance = PI * textureCubeUV(envMap, envMapRotation * n, 1.0).rgb * envMapIntensity;
#ifndef FLIGHT_PIXEL_REFLECTION
  float r = min(max(roughness * ${surfaceRoughness.toFixed(4)}, 0.0525), 1.0);
  vec3 toEye = normalize(cameraPosition - vFlightTerrainPosition);
  vec3 reflected = normalize(mix(reflect(-toEye, n), n, pow4(r)));
  vFlightEnvRadiance = textureCubeUV(envMap, envMapRotation * reflected, r).rgb * envMapIntensity;
#endif
}`,
      );
      let f = shader.fragmentShader;
      f = (perPixelReflection ? "#define FLIGHT_PIXEL_REFLECTION\n" : "") + f;
      f = replaceOnce(f, "#include <clipping_planes_pars_fragment>", "#include <clipping_planes_pars_fragment>\nvarying vec3 vFlightEnvIrradiance;\n#ifndef FLIGHT_PIXEL_REFLECTION\nvarying vec3 vFlightEnvRadiance;\n#endif");
      f = replaceOnce(
        f,
        "#include <lights_fragment_maps>",
        /* glsl */ `#if defined( RE_IndirectDiffuse )
iblIrradiance += vFlightEnvIrradiance;
#endif
#ifdef FLIGHT_PIXEL_REFLECTION
radiance += getIBLRadiance( geometryViewDir, geometryNormal, material.roughness );
#else
radiance += vFlightEnvRadiance;
#endif`,
      );
      shader.fragmentShader = f;
    },
    key,
  );
  return material;
}

/** The factory basin: a radial mountain layer from 1390 to 1575 m, and the apron's own roughness and AO toward it. */
export function applyFactoryApron(material: MeshStandardMaterial, roughnessMap: Texture, aoMap: Texture): MeshStandardMaterial {
  const key = `${keyOf(material)}-factory-apron-v1`;
  const uniforms = { flightApronRoughness: { value: roughnessMap }, flightApronAo: { value: aoMap } };
  chainPatch(
    material,
    (shader) => {
      Object.assign(shader.uniforms, uniforms);
      let f = shader.fragmentShader;
      f = replaceOnce(f, "#include <clipping_planes_pars_fragment>", "#include <clipping_planes_pars_fragment>\nuniform sampler2D flightApronRoughness;\nuniform sampler2D flightApronAo;");
      f = replaceOnce(
        f,
        "// flight:blend",
        /* glsl */ `{
  float wear = flightTerrainNoise(0.011 * flightP.xz) * 34.0 + flightTerrainNoise(0.045 * flightP.xz + 17.0) * 8.0;
  flightBlend = smoothstep(1390.0 + wear, 1575.0 + wear, length(flightP.xz));
}
// flight:blend`,
      );
      f = replaceOnce(
        f,
        "// flight:surface",
        /* glsl */ `if (flightBlend > 0.01) {
  flightRough = mix(flightRough, flightTerrainProject(flightApronRoughness, flightCliffP, flightW, flightVaried).g, flightBlend);
  flightAo = mix(flightAo, flightTerrainProject(flightApronAo, flightCliffP, flightW, flightVaried).r, flightBlend);
}
// flight:surface`,
      );
      shader.fragmentShader = f;
    },
    key,
  );
  return material;
}

/** The coastal wet band, from 7 m below to about 6 m above sea level. */
export function applyWetShore(material: MeshStandardMaterial): MeshStandardMaterial {
  chainPatch(
    material,
    (shader) => {
      let f = shader.fragmentShader;
      f = replaceOnce(
        f,
        "// flight:albedo",
        /* glsl */ `float flightWet = (1.0 - smoothstep(1.7, 5.8, flightP.y + 0.55 * sin(0.16 * flightP.x + 2.0 * sin(0.071 * flightP.z)))) * smoothstep(-7.0, -0.4, flightP.y);
flightAlbedo *= mix(1.0, 0.76, flightWet);
// flight:albedo`,
      );
      f = replaceOnce(f, "// flight:roughness", "roughnessFactor = mix(roughnessFactor, 0.48, flightWet);\n// flight:roughness");
      shader.fragmentShader = f;
    },
    "flight-coastal-terrain-wet-shore-v1",
  );
  return material;
}

/** Patchy, streaked and damp-footed weathering of brick and masonry. */
export function applyMasonryWeathering(material: MeshStandardMaterial): MeshStandardMaterial {
  chainPatch(
    material,
    (shader) => {
      worldVaryings(shader, "FlightMasonry");
      let f = shader.fragmentShader;
      f = replaceOnce(f, "#include <clipping_planes_pars_fragment>", `#include <clipping_planes_pars_fragment>\n${noiseFunctions("flightMasonry")}`);
      f = replaceOnce(
        f,
        "#include <map_fragment>",
        /* glsl */ `#include <map_fragment>
{
  vec3 p = vFlightMasonryPosition;
  float patchiness = flightMasonryNoise(0.028 * p.xz + 0.019 * p.y);
  float runoff = smoothstep(0.42, 0.8, flightMasonryNoise(vec2(0.21 * (p.x + 0.61 * p.z), 0.012 * p.y)));
  float damp = (1.0 - smoothstep(13.0, 43.0, p.y)) * (0.5 + 0.5 * patchiness);
  diffuseColor.rgb *= (0.9 + 0.2 * patchiness) * (1.0 - 0.16 * runoff - 0.19 * damp);
  float chalk = smoothstep(0.58, 0.83, patchiness) * (1.0 - damp) * 0.14;
  diffuseColor.rgb = mix(diffuseColor.rgb, vec3(0.61, 0.58, 0.51), chalk);
}`,
      );
      shader.fragmentShader = f;
    },
    "flight-masonry-weathering-v1",
  );
  return material;
}

/** Fine triplanar detail of scanned rock exteriors. */
export function applyScanDetail(material: MeshStandardMaterial, colourMap: Texture, normalMap?: Texture | null, tileMeters = 2.7): MeshStandardMaterial {
  const uniforms: Record<string, { value: unknown }> = { flightScanColour: { value: colourMap }, flightScanTile: { value: tileMeters } };
  if (normalMap) uniforms.flightScanNormal = { value: normalMap };
  chainPatch(
    material,
    (shader) => {
      Object.assign(shader.uniforms, uniforms);
      worldVaryings(shader, "FlightScan");
      let f = shader.fragmentShader;
      f = (normalMap ? "#define FLIGHT_SCAN_NORMAL\n" : "") + f;
      f = replaceOnce(
        f,
        "#include <clipping_planes_pars_fragment>",
        `#include <clipping_planes_pars_fragment>\nuniform sampler2D flightScanColour;\nuniform float flightScanTile;\n#ifdef FLIGHT_SCAN_NORMAL\nuniform sampler2D flightScanNormal;\n#endif\n${noiseFunctions("flightScan")}`,
      );
      f = replaceOnce(
        f,
        "#include <map_fragment>",
        /* glsl */ `#include <map_fragment>
vec3 flightScanP = vFlightScanPosition / flightScanTile;
vec3 flightScanW = flightScanWeights(normalize(vFlightScanNormal));
{
  vec3 c = texture2D(flightScanColour, flightScanP.zy).rgb * flightScanW.x + texture2D(flightScanColour, flightScanP.xz).rgb * flightScanW.y + texture2D(flightScanColour, flightScanP.xy).rgb * flightScanW.z;
  float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
  diffuseColor.rgb *= mix(0.72, 1.28, smoothstep(0.01, 0.22, luma));
}`,
      );
      f = replaceOnce(
        f,
        "#include <normal_fragment_maps>",
        /* glsl */ `#include <normal_fragment_maps>
#ifdef FLIGHT_SCAN_NORMAL
{
  vec3 n = normalize(vFlightScanNormal);
  vec2 a = texture2D(flightScanNormal, flightScanP.zy).xy * 2.0 - 1.0;
  vec2 b = texture2D(flightScanNormal, flightScanP.xz).xy * 2.0 - 1.0;
  vec2 c = texture2D(flightScanNormal, flightScanP.xy).xy * 2.0 - 1.0;
  vec3 d = vec3(0.0, a.y, a.x) * flightScanW.x + vec3(b.x, 0.0, b.y) * flightScanW.y + vec3(c.x, c.y, 0.0) * flightScanW.z;
  d -= n * dot(d, n);
  float strength = mix(0.55, 0.1, smoothstep(120.0, 650.0, distance(vFlightScanPosition, cameraPosition)));
  normal = normalize(normal + mat3(viewMatrix) * d * strength);
}
#endif`,
      );
      shader.fragmentShader = f;
    },
    `flight-scanned-detail-v2-${bool(normalMap)}`,
  );
  return material;
}

// ---------------------------------------------------------------------------
// The world's terrain materials

/** Loads one texture: colour maps in sRGB, data maps linear; tiling is set up by the loader. */
export type TerrainTextureLoader = (path: string, colour: boolean) => Promise<Texture>;

/** Metres per repeat of each terrain's photographic rock textures. */
export const rockDetailScale = (terrain: FlightTerrainId): number => (terrain === "desert" ? 1.83 : terrain === "coastal" ? 1.5 : 2.7);

interface TerrainMaterialSetup {
  surface: keyof typeof sharedTextureSets;
  tileMeters: number;
  cliff: keyof typeof sharedTextureSets;
  cliffArm: boolean;
  envMapIntensity: number;
  colour: number;
  sandTint?: number;
  alpineRock: boolean;
}

export const terrainMaterialSetups: Readonly<Record<FlightTerrainId, TerrainMaterialSetup>> = {
  alpine: { surface: "aerialGrassRock", tileMeters: 15, cliff: "rockFace03", cliffArm: true, envMapIntensity: 0.34, colour: 0xffffff, alpineRock: true },
  coastal: { surface: "aerialGrassRock", tileMeters: 15, cliff: "rock3", cliffArm: true, envMapIntensity: 0.34, colour: 0xffffff, alpineRock: false },
  desert: { surface: "rocksGround05", tileMeters: 3, cliff: "cliffSide", cliffArm: true, envMapIntensity: 0.34, colour: 0xffffff, sandTint: 0xc2a181, alpineRock: false },
  factory: { surface: "aerialAsphalt01", tileMeters: 38, cliff: "aerialGrassRock", cliffArm: false, envMapIntensity: 0.26, colour: 0xc5c2b9, alpineRock: false },
};

export interface ValleyTerrainMaterials {
  terrain: MeshStandardMaterial;
  /** The factory's mountain ring. */
  mountains: MeshStandardMaterial | null;
  textures: Texture[];
}

/** The terrain material of a terrain (and the factory's mountain-ring material), configured as the world draws them. */
export async function createValleyTerrainMaterials(
  terrain: FlightTerrainId,
  load: TerrainTextureLoader,
  /** The light mode's environment read per pixel, as the full picture reads it (a reference for comparisons). */
  { pixelEnvironment = false }: { pixelEnvironment?: boolean } = {},
): Promise<ValleyTerrainMaterials> {
  const setup = terrainMaterialSetups[terrain];
  const surface = sharedTextureSets[setup.surface] as Record<string, string>;
  const cliff = sharedTextureSets[setup.cliff] as Record<string, string>;
  const grass = sharedTextureSets.aerialGrassRock;
  const rock = sharedTextureSets.rockFace03;
  // A CPU rasteriser shades most of the screen's pixels with this material,
  // every texture read of every projected plane on the machine's cores: the
  // light mode's ground keeps its colour layers (the surface and the cliffs,
  // their blend, tints and variation) and the same lights, without the
  // relief and surface maps (detail normals, roughness, occlusion).
  const light = renderQuality().software;
  const relief = !light;
  const wanted: [string, boolean][] = [[surface.diffuse!, true], [cliff.diffuse!, true]];
  if (relief) wanted.push([surface.normal!, false], [surface.roughness!, false], [surface.ao!, false], [cliff.normal!, false]);
  if (relief && setup.cliffArm) wanted.push([cliff.arm!, false]);
  if (terrain === "factory") wanted.push([grass.roughness, false], [grass.ao, false], [grass.diffuse, true], [rock.diffuse, true]);
  if (terrain === "factory" && relief) wanted.push([grass.normal, false], [rock.normal, false], [rock.arm, false]);
  const unique = new Map<string, Promise<Texture>>();
  for (const [path, colour] of wanted) if (!unique.has(path)) unique.set(path, load(path, colour));
  const byPath = new Map<string, Texture>();
  await Promise.all([...unique].map(async ([path, p]) => byPath.set(path, await p)));
  const t = (path: string) => byPath.get(path)!;
  const reliefMap = (path: string | undefined) => (relief && path ? t(path) : null);
  // The tiling-free reads triple every texture read of the terrain: a CPU
  // rasteriser draws the plain, repeating ones (same layers, same light).
  const varied = !light;
  const base = (colour: number, envMapIntensity: number, metalness: number, set: Record<string, string>) =>
    new MeshStandardMaterial({
      map: t(set.diffuse!),
      normalMap: reliefMap(set.normal),
      roughnessMap: reliefMap(set.roughness),
      aoMap: reliefMap(set.ao),
      vertexColors: true,
      roughness: 1,
      metalness,
      color: colour,
      envMapIntensity,
      side: DoubleSide,
    });
  const material = createTerrainMaterial(
    base(setup.colour, setup.envMapIntensity, 0.01, surface),
    setup.tileMeters,
    t(cliff.diffuse!),
    varied,
    reliefMap(cliff.normal),
    setup.sandTint,
    setup.alpineRock,
    setup.cliffArm ? reliefMap(cliff.arm) : null,
    terrain === "factory" ? 15 : rockDetailScale(terrain),
  );
  let mountains: MeshStandardMaterial | null = null;
  if (terrain === "factory") {
    applyFactoryApron(material, t(grass.roughness), t(grass.ao));
    mountains = createTerrainMaterial(base(0xc5c2b9, 0.26, 0, grass), 15, t(rock.diffuse), varied, reliefMap(rock.normal), null, false, reliefMap(rock.arm), 2.7);
  }
  if (terrain === "coastal") applyWetShore(material);
  if (light && !pixelEnvironment) {
    // Without surface maps the ground's roughness factor is the terrain
    // shader's constant; the factory apron's and the wet shore's vary per pixel.
    applyVertexEnvironment(material, plainGroundRoughness, terrain === "factory" || terrain === "coastal");
    if (mountains) applyVertexEnvironment(mountains, plainGroundRoughness);
  }
  return { terrain: material, mountains, textures: [...byPath.values()] };
}
