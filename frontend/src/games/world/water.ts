// Open water of the flight world: the coastal ocean (a planar mirror whose
// shader reads a baked field of sea depth and shore direction for shoaling
// colour, breaking waves and foam along the real shoreline, seven dispersive
// wave trains and sun glint) and the alpine river ribbon with its flowing
// physical-water material. Neither takes part in collision.
import {
  BufferAttribute,
  BufferGeometry,
  Color,
  MeshPhysicalMaterial,
  UniformsLib,
  UniformsUtils,
  Vector3,
  type BufferGeometry as Geometry,
  type ColorRepresentation,
  type Object3D,
  type Texture,
  type WebGLRenderer,
} from "three";
import { Reflector } from "three/examples/jsm/objects/Reflector.js";
import { clamp } from "./scalar";
import { runGroundSteps, type GroundSteps } from "./steps";
import { alpineRiverCentre, surfaceNoise, valleySunDirection } from "./surfaces";
import { replaceOnce } from "./terrainMaterial";
import { terrainHeightAt } from "./terrain";

// ---------------------------------------------------------------------------
// Shore depth field

export const shoreFieldResolution = 1024;
export const shoreFieldExtent = 12800;
export const shoreHeightMinimum = -96;
export const shoreHeightRange = 416;
export const shoreGradientRange = 8;

export interface ShoreDepthField {
  data: Uint8Array;
  resolution: number;
  extent: number;
}

/** Encodes heights (row 0 at z = −extent/2) as RGBA: 16-bit height in R and G, gradients in B and A. */
export function encodeShoreField(heights: Float64Array | Float32Array, resolution: number, spacing: number): Uint8Array {
  const data = new Uint8Array(resolution * resolution * 4);
  const at = (i: number, j: number) => heights[i * resolution + j]!;
  for (let i = 0; i < resolution; i++)
    for (let j = 0; j < resolution; j++) {
      const h = at(i, j);
      const m = Math.round(clamp((h - shoreHeightMinimum) / shoreHeightRange, 0, 1) * 65535);
      const j0 = Math.max(0, j - 1);
      const j1 = Math.min(resolution - 1, j + 1);
      const i0 = Math.max(0, i - 1);
      const i1 = Math.min(resolution - 1, i + 1);
      const gx = clamp((at(i, j1) - at(i, j0)) / ((j1 - j0) * spacing), -4, 4);
      const gz = clamp((at(i1, j) - at(i0, j)) / ((i1 - i0) * spacing), -4, 4);
      const k = (i * resolution + j) * 4;
      data[k] = m >> 8;
      data[k + 1] = m & 255;
      data[k + 2] = Math.round(clamp(gx / shoreGradientRange + 0.5, 0, 1) * 255);
      data[k + 3] = Math.round(clamp(gz / shoreGradientRange + 0.5, 0, 1) * 255);
    }
  return data;
}

/** Decoded ground height of one field sample, as the ocean shader reads it. */
export function decodeShoreHeight(data: Uint8Array, index: number): number {
  return shoreHeightMinimum + ((data[index * 4]! * 256 + data[index * 4 + 1]!) / 65535) * shoreHeightRange;
}

let shoreField: ShoreDepthField | null = null;

/** The coastal sea depth and shore-direction field, computed once per page. */
export function buildShoreDepthField(): ShoreDepthField {
  return runGroundSteps(shoreDepthFieldSteps());
}

/** `buildShoreDepthField` as steps (a few rows a step). */
export function* shoreDepthFieldSteps(): GroundSteps<ShoreDepthField> {
  if (shoreField) return shoreField;
  const n = shoreFieldResolution;
  const spacing = shoreFieldExtent / (n - 1);
  const heights = new Float32Array(n * n);
  for (let i = 0; i < n; i++) {
    for (let j = 0; j < n; j++) heights[i * n + j] = terrainHeightAt(j * spacing - shoreFieldExtent / 2, i * spacing - shoreFieldExtent / 2, "coastal");
    if (i % 16 === 15) yield;
  }
  shoreField = { data: encodeShoreField(heights, n, spacing), resolution: n, extent: shoreFieldExtent };
  return shoreField;
}

// ---------------------------------------------------------------------------
// Coastal ocean

/** Direction, wavelength (m), slope amplitude, phase, and whether the train runs on the warped position. */
export const oceanWaveTrains: readonly { dir: [number, number]; wavelength: number; amplitude: number; phase: number; warped: boolean }[] = [
  { dir: [0.94, 0.342], wavelength: 34, amplitude: 0.065, phase: 0.4, warped: true },
  { dir: [0.8, -0.6], wavelength: 19, amplitude: 0.045, phase: 1.7, warped: true },
  { dir: [0.53, 0.848], wavelength: 10.3, amplitude: 0.038, phase: 2.1, warped: true },
  { dir: [-0.24, 0.971], wavelength: 5.7, amplitude: 0.028, phase: 3.2, warped: false },
  { dir: [0.902, -0.432], wavelength: 2.8, amplitude: 0.025, phase: 1.1, warped: false },
  { dir: [0.351, 0.936], wavelength: 1.4, amplitude: 0.019, phase: 4.7, warped: false },
  { dir: [0.99, 0.141], wavelength: 0.65, amplitude: 0.014, phase: 2.9, warped: false },
];

const f = (v: number) => (Number.isInteger(v) ? `${v}.0` : `${v}`);

const waveCode = oceanWaveTrains
  .map((w) => {
    const k = (2 * Math.PI) / w.wavelength;
    const p = w.warped ? "warped" : "p";
    return `  slope += oceanTrain(${p}, vec2(${f(w.dir[0])}, ${f(w.dir[1])}), ${f(k)}, ${f(Math.sqrt(9.81 * k))}, ${f(w.amplitude)}, ${f(w.phase)});`;
  })
  .join("\n");

export const coastalOceanShader = {
  name: "FlightCoastalOcean",
  uniforms: UniformsUtils.merge([
    UniformsLib.fog,
    {
      color: { value: null },
      tDiffuse: { value: null },
      textureMatrix: { value: null },
      uTime: { value: 0 },
      coastField: { value: null },
      coastExtent: { value: shoreFieldExtent },
      coastResolution: { value: shoreFieldResolution },
      heightMinimum: { value: shoreHeightMinimum },
      heightRange: { value: shoreHeightRange },
      gradientRange: { value: shoreGradientRange },
      deepColor: { value: new Color(0x164451) },
      shallowColor: { value: new Color(0x528e80) },
      foamColor: { value: new Color(0xdce5dc) },
      sunDirection: { value: new Vector3() },
      eye: { value: new Vector3() },
    },
  ]),
  vertexShader: /* glsl */ `
uniform mat4 textureMatrix;
varying vec4 vUv;
varying vec3 vOceanWorld;
#include <common>
#include <fog_pars_vertex>
#include <logdepthbuf_pars_vertex>
void main() {
  vUv = textureMatrix * vec4(position, 1.0);
  vec4 world = modelMatrix * vec4(position, 1.0);
  vOceanWorld = world.xyz;
  vec4 mvPosition = viewMatrix * world;
  gl_Position = projectionMatrix * mvPosition;
  #include <logdepthbuf_vertex>
  #include <fog_vertex>
}`,
  fragmentShader: /* glsl */ `
uniform vec3 color;
uniform sampler2D tDiffuse;
uniform float uTime;
uniform sampler2D coastField;
uniform float coastExtent;
uniform float coastResolution;
uniform float heightMinimum;
uniform float heightRange;
uniform float gradientRange;
uniform vec3 deepColor;
uniform vec3 shallowColor;
uniform vec3 foamColor;
uniform vec3 sunDirection;
uniform vec3 eye;
varying vec4 vUv;
varying vec3 vOceanWorld;
#include <common>
#include <fog_pars_fragment>
#include <logdepthbuf_pars_fragment>
float oceanHash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float oceanNoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(oceanHash(i), oceanHash(i + vec2(1.0, 0.0)), u.x), mix(oceanHash(i + vec2(0.0, 1.0)), oceanHash(i + vec2(1.0, 1.0)), u.x), u.y);
}
// One deep-water train: its slope, faded where its phase changes faster than a pixel can show.
vec2 oceanTrain(vec2 position, vec2 dir, float k, float omega, float amplitude, float phase) {
  float ph = k * dot(position, dir) - uTime * omega + phase;
  float resolved = 1.0 - smoothstep(0.8, 2.8, fwidth(ph));
  return dir * cos(ph) * amplitude * resolved;
}
void main() {
  #include <logdepthbuf_fragment>
  vec2 p = vOceanWorld.xz;
  float t = uTime;
  vec2 f = p / coastExtent + 0.5;
  float inField = (f.x >= 0.0 && f.x <= 1.0 && f.y >= 0.0 && f.y <= 1.0) ? 1.0 : 0.0;
  vec4 field = texture2D(coastField, (clamp(f, 0.0, 1.0) * (coastResolution - 1.0) + 0.5) / coastResolution);
  float ground = heightMinimum + (field.r * 65280.0 + field.g * 255.0) / 65535.0 * heightRange;
  float depth = mix(90.0, max(0.0, -ground), inField);
  vec2 gradient = (field.ba - 0.5) * gradientRange;
  float coastDistance = depth / max(length(gradient), 0.065);
  vec2 coastNormal = gradient / max(length(gradient), 0.001);
  float shoreMask = (1.0 - smoothstep(0.8, 3.0, depth)) * (1.0 - smoothstep(5.0, 16.0, coastDistance)) * inField;

  float along = 0.61 * p.x + 0.79 * p.y;
  float breakup = 2.4 * oceanNoise(0.072 * p) + 0.8 * oceanNoise(0.21 * p);
  float wave = sin(0.64 * coastDistance + 1.28 * t + 0.18 * sin(0.015 * along) + breakup);
  float ff = max(0.035, fwidth(wave));
  float foam = smoothstep(0.72 - ff, 0.94 + ff, wave) * shoreMask;
  float cells = smoothstep(0.32, 0.7, oceanNoise(0.42 * p + t * vec2(0.09, -0.07)));
  foam *= cells * smoothstep(0.24, 0.62, oceanNoise(0.042 * p));
  float wash = (1.0 - smoothstep(0.0, 2.4, coastDistance)) * shoreMask * cells * 0.24;

  vec2 warped = p + vec2(oceanNoise(0.035 * p), oceanNoise(0.029 * p + 19.0)) * 9.0;
  vec2 slope = vec2(0.0);
${waveCode}
  slope += coastNormal * cos(0.64 * coastDistance + 1.28 * t) * shoreMask * 0.08;

  vec3 normal = normalize(vec3(-slope.x, 1.0, -slope.y));
  vec3 view = normalize(eye - vOceanWorld);
  vec2 distortion = normal.xz * (0.009 + 0.28 / max(distance(eye, vOceanWorld), 2.0));
  vec2 ruv = clamp(vUv.xy / vUv.w + distortion, 0.001, 0.999);
  vec3 reflection = texture2D(tDiffuse, ruv).rgb * color;
  float fresnel = 0.0204 + 0.9796 * pow(1.0 - max(dot(normal, view), 0.0), 5.0);
  vec3 water = mix(deepColor, shallowColor, exp(-0.1 * depth));
  float glint = pow(max(dot(normal, normalize(sunDirection + view)), 0.0), 180.0) * 2.4;
  vec3 colour = mix(water * (0.85 + 0.15 * normal.y), reflection, fresnel) + vec3(1.0, 0.95, 0.85) * glint;
  colour = mix(colour, 0.8 * foamColor, clamp(0.58 * foam + wash, 0.0, 0.86));
  gl_FragColor = vec4(colour, 1.0);
  #include <tonemapping_fragment>
  #include <colorspace_fragment>
  #include <fog_fragment>
}`,
};

/** Marks objects (the cockpit) that only the pilot's eye sees: hidden from the sea's reflection. */
export const pilotEyeOnlyFlag = "pilotEyeOnly";

/** The coastal ocean: a horizontal planar mirror at sea level with the ocean shader. */
export function createCoastalOcean(planeGeometry: Geometry, fieldTexture: Texture, extent = shoreFieldExtent): Reflector {
  const ocean = new Reflector(planeGeometry, { textureWidth: 512, textureHeight: 512, clipBias: 0.002, multisample: 0, shader: coastalOceanShader, color: 0xffffff });
  ocean.name = "coastal-physical-water-surface";
  ocean.rotation.x = -Math.PI / 2;
  const material = ocean.material as import("three").ShaderMaterial;
  material.fog = true;
  material.uniforms.coastField!.value = fieldTexture;
  material.uniforms.coastExtent!.value = extent;
  material.uniforms.sunDirection!.value = valleySunDirection("coastal");
  const eye = material.uniforms.eye!.value as Vector3;
  const mirror = ocean.onBeforeRender;
  ocean.onBeforeRender = function (renderer: WebGLRenderer, scene, camera, ...rest) {
    eye.setFromMatrixPosition(camera.matrixWorld);
    const hidden: Object3D[] = [];
    for (const child of scene.children)
      if (child.visible && child.userData[pilotEyeOnlyFlag]) {
        child.visible = false;
        hidden.push(child);
      }
    const target = renderer.getRenderTarget();
    const shadowAutoUpdate = renderer.shadowMap.autoUpdate;
    try {
      mirror.call(this, renderer, scene, camera, ...rest);
    } catch (error) {
      // A failed reflection must not leave the sea, the renderer or the cockpit in the mirror's state.
      ocean.visible = true;
      renderer.shadowMap.autoUpdate = shadowAutoUpdate;
      renderer.setRenderTarget(target);
      throw error;
    } finally {
      for (const child of hidden) child.visible = true;
    }
  };
  return ocean;
}

// ---------------------------------------------------------------------------
// Alpine river

export const riverSections = 321;

/** Half-widths of the river at z (18 to 24.5 m each side). */
export function riverHalfWidths(z: number): { left: number; right: number } {
  return { left: 18 + 6.5 * surfaceNoise(0.004 * z, 19), right: 18 + 6.5 * surfaceNoise(0.0036 * z + 17, 3) };
}

/** The river ribbon from z = +3160 to −3160 at the water level; uv = (across, metres along z). */
export function buildAlpineRiver(): BufferGeometry {
  const positions = new Float32Array(riverSections * 2 * 3);
  const uvs = new Float32Array(riverSections * 2 * 2);
  for (let r = 0; r < riverSections; r++) {
    const z = (0.5 - r / (riverSections - 1)) * 6320;
    const c = alpineRiverCentre(z);
    const w = riverHalfWidths(z);
    positions.set([c.x - w.left, c.y, z, c.x + w.right, c.y, z], r * 6);
    uvs.set([0, z, 1, z], r * 4);
  }
  const indices: number[] = [];
  for (let r = 0; r < riverSections - 1; r++) indices.push(2 * r, 2 * r + 1, 2 * r + 2, 2 * r + 2, 2 * r + 1, 2 * r + 3);
  const g = new BufferGeometry();
  g.setAttribute("position", new BufferAttribute(positions, 3));
  g.setAttribute("uv", new BufferAttribute(uvs, 2));
  g.setIndex(indices);
  g.computeVertexNormals();
  g.computeBoundingBox();
  g.computeBoundingSphere();
  return g;
}

/** The river's flowing physical-water material; `userData.flightRiverTime` is its time uniform (seconds). */
export function createRiverMaterial(colour: ColorRepresentation): MeshPhysicalMaterial {
  const material = new MeshPhysicalMaterial({
    color: colour,
    roughness: 0.25,
    metalness: 0.08,
    ior: 1.333,
    thickness: 1.8,
    transparent: true,
    opacity: 0.93,
    clearcoat: 0.75,
    clearcoatRoughness: 0.2,
    envMapIntensity: 0.85,
  });
  const time = { value: 0 };
  const shallows = { value: new Color(0x648f87) };
  material.userData.flightRiverTime = time;
  material.userData.flightRiverShallows = shallows;
  material.onBeforeCompile = (shader) => {
    shader.uniforms.flightRiverTime = time;
    shader.uniforms.flightRiverShallows = shallows;
    shader.vertexShader = replaceOnce(shader.vertexShader, "#include <common>", "#include <common>\nvarying vec2 vFlightRiverUv;");
    shader.vertexShader = replaceOnce(shader.vertexShader, "#include <uv_vertex>", "#include <uv_vertex>\nvFlightRiverUv = uv;");
    let f = shader.fragmentShader;
    f = replaceOnce(f, "#include <common>", "#include <common>\nuniform float flightRiverTime;\nuniform vec3 flightRiverShallows;\nvarying vec2 vFlightRiverUv;");
    f = replaceOnce(
      f,
      "#include <map_fragment>",
      /* glsl */ `#include <map_fragment>
float flightRiverU = vFlightRiverUv.x;
float flightRiverV = vFlightRiverUv.y;
float flightRiverEdge = smoothstep(0.56, 1.0, abs(2.0 * flightRiverU - 1.0));
{
  float flow = sin(0.17 * flightRiverV - 1.7 * flightRiverTime + sin(17.0 * flightRiverU)) * sin(0.039 * flightRiverV - 0.5 * flightRiverTime + 31.0 * flightRiverU);
  diffuseColor.rgb *= 0.94 + 0.065 * flow;
  diffuseColor.rgb = mix(diffuseColor.rgb, flightRiverShallows, 0.52 * flightRiverEdge);
}`,
    );
    f = replaceOnce(f, "#include <roughnessmap_fragment>", "#include <roughnessmap_fragment>\nroughnessFactor = mix(roughnessFactor, 0.43, flightRiverEdge);");
    f = replaceOnce(
      f,
      "#include <normal_fragment_maps>",
      /* glsl */ `#include <normal_fragment_maps>
normal = normalize(normal + mat3(viewMatrix) * vec3(
  0.018 * cos(31.0 * flightRiverU + 0.055 * flightRiverV - 0.8 * flightRiverTime),
  0.0,
  0.033 * cos(0.34 * flightRiverV - 2.4 * flightRiverTime + sin(19.0 * flightRiverU))));`,
    );
    shader.fragmentShader = f;
  };
  material.customProgramCacheKey = () => "flight-river-current-shallows-v1";
  return material;
}
