// Outdoor terrain of the lake valley the roller coaster runs through, shared
// with the ski game's scenery:
// - the valley surface and a distant ridge profile, both read from the
//   alpine elevation grid (await `loadValleyFlightElevation()` first);
// - a fixed 2-D value noise (every placement here derives from it, never
//   from a random source);
// - the mirrored lake, tinted by a depth texture baked once at creation;
// - the conifer scatter and the one-draw-call forest of screen-facing fir
//   impostors that picks one of 24 atlas views in the vertex stage;
// - the slope rock cover patched into a standard terrain material.
import {
  Box3,
  Color,
  DataTexture,
  DoubleSide,
  InstancedMesh,
  LinearFilter,
  Matrix4,
  MeshBasicMaterial,
  PlaneGeometry,
  Quaternion,
  RGBAFormat,
  SRGBColorSpace,
  UniformsLib,
  UniformsUtils,
  UnsignedByteType,
  Vector3,
  type Curve,
  type MeshStandardMaterial,
  type ShaderMaterial,
  type Texture,
  type WebGLRenderer,
} from "three";
import { Reflector } from "three/examples/jsm/objects/Reflector.js";
import { sampleElevation } from "./elevation";
import { smoothstep } from "./scalar";
import { replaceOnce } from "./terrainMaterial";

/** Height of the lake's water surface (m). */
export const expeditionLakeLevel = -10.15;

/** One tree of the impostor forest: base point, height (m) and turn about +y (rad). */
export interface ExpeditionTree {
  x: number;
  y: number;
  z: number;
  height: number;
  yaw: number;
}

export type HeightAt = (x: number, z: number) => number;

/** The valley floor of the coaster and the mountains around it (m). */
export function expeditionTerrainHeight(x: number, z: number): number {
  const r = Math.hypot(x / 162, (z + 75) / 212);
  const bowl =
    -5.6 -
    4.2 * Math.exp(-((x + 4) ** 2 + (z + 82) ** 2) / 8800) +
    3.2 * Math.sin(0.026 * x + 0.013 * z) +
    2.1 * Math.cos(0.047 * z - 0.021 * x);
  const blend = smoothstep(0.98, 2.35, r);
  // Inside the valley the grid does not count: skip the lookup.
  if (blend === 0) return bowl;
  const e = sampleElevation(10 * x - 1500, 10 * z + 400, "alpine");
  const rise = 18 + 0.07 * Math.max(0, e - 660) + 1.1 * Math.sin(0.079 * x + 2.1 * Math.sin(0.027 * z));
  return bowl + blend * rise;
}

/** A distant mountain-ridge profile (m, never negative). */
export function expeditionRidgeHeight(x: number, z: number): number {
  return 0.14 * Math.max(0, sampleElevation(7 * x + 800, 6 * (z - 650) - 2000, "alpine") - 1050);
}

const fract = (t: number): number => t - Math.floor(t);
/** The lattice hash of the noise, [0, 1). */
export const expeditionCornerHash = (a: number, b: number): number => fract(Math.sin(127.1 * a + 311.7 * b) * 43758.5453);

/** Smooth value noise in [0, 1); at integer arguments it is the corner hash. */
export function expeditionValueNoise(x: number, z: number): number {
  const ix = Math.floor(x);
  const iz = Math.floor(z);
  const fx = x - ix;
  const fz = z - iz;
  const wx = fx * fx * (3 - 2 * fx);
  const wz = fz * fz * (3 - 2 * fz);
  const h = expeditionCornerHash;
  const top = h(ix, iz) + (h(ix + 1, iz) - h(ix, iz)) * wx;
  const bottom = h(ix, iz + 1) + (h(ix + 1, iz + 1) - h(ix, iz + 1)) * wx;
  return top + (bottom - top) * wz;
}

// ---------------------------------------------------------------------------
// Lake

export const lakeSizeMeters = 690;
export const lakeDepthTexels = 192;
/** Water depth at which the tint saturates (m). */
export const lakeDepthRange = 12;

/** The lake's depth field: red = water depth / 12 m (RGBA 8-bit, row 0 at z = −345). */
export function bakeLakeDepth(heightAt: HeightAt): Uint8Array {
  const n = lakeDepthTexels;
  const data = new Uint8Array(n * n * 4);
  for (let r = 0; r < n; r++) {
    const z = (r / (n - 1) - 0.5) * lakeSizeMeters;
    for (let c = 0; c < n; c++) {
      const x = (c / (n - 1) - 0.5) * lakeSizeMeters;
      const depth = Math.max(0, expeditionLakeLevel - heightAt(x, z));
      const i = (r * n + c) * 4;
      data[i] = Math.round(Math.min(1, depth / lakeDepthRange) * 255);
      data[i + 3] = 255;
    }
  }
  return data;
}

const lakeShader = {
  name: "CoasterAlpineLake",
  uniforms: UniformsUtils.merge([
    UniformsLib.fog,
    {
      color: { value: new Color(0xffffff) },
      tDiffuse: { value: null },
      textureMatrix: { value: new Matrix4() },
      depthField: { value: null },
      time: { value: 0 },
      eye: { value: new Vector3() },
      deepColor: { value: new Color(0x164f50) },
      shallowColor: { value: new Color(0x638e76) },
    },
  ]),
  vertexShader: /* glsl */ `
uniform mat4 textureMatrix;
varying vec4 vUv;
varying vec3 vLakeWorld;
#include <common>
#include <fog_pars_vertex>
#include <logdepthbuf_pars_vertex>
void main() {
  vUv = textureMatrix * vec4(position, 1.0);
  vLakeWorld = (modelMatrix * vec4(position, 1.0)).xyz;
  vec4 mvPosition = modelViewMatrix * vec4(position, 1.0);
  gl_Position = projectionMatrix * mvPosition;
  #include <logdepthbuf_vertex>
  #include <fog_vertex>
}`,
  fragmentShader: /* glsl */ `
uniform vec3 color;
uniform sampler2D tDiffuse;
uniform sampler2D depthField;
uniform float time;
uniform vec3 eye;
uniform vec3 deepColor;
uniform vec3 shallowColor;
varying vec4 vUv;
varying vec3 vLakeWorld;
#include <common>
#include <fog_pars_fragment>
#include <logdepthbuf_pars_fragment>
vec2 lakeWave(vec2 p, vec2 d, float f, float s) {
  float phase = dot(p, d) * f;
  return d * cos(phase - time * sqrt(9.81 * f)) * s * (1.0 - smoothstep(0.8, 2.6, fwidth(phase)));
}
void main() {
  #include <logdepthbuf_fragment>
  vec2 p = vLakeWorld.xz;
  vec2 slope = lakeWave(p, vec2(0.94, 0.342), 1.2, 0.032) + lakeWave(p, vec2(-0.6, 0.8), 2.8, 0.019) + lakeWave(p, vec2(0.7, 0.714), 6.4, 0.011);
  vec3 n = normalize(vec3(-slope.x, 1.0, -slope.y));
  vec3 view = normalize(eye - vLakeWorld);
  float fresnel = 0.0204 + 0.9796 * pow(1.0 - max(dot(n, view), 0.0), 5.0);
  vec3 reflected = texture2D(tDiffuse, clamp(vUv.xy / vUv.w + 0.014 * n.xz, 0.001, 0.999)).rgb * color;
  float depth = 12.0 * texture2D(depthField, p / 690.0 + 0.5).r;
  vec3 water = mix(deepColor, shallowColor, exp(-0.65 * depth));
  float glint = 0.7 * pow(max(dot(n, normalize(normalize(vec3(-0.72, 0.62, -0.44)) + view)), 0.0), 220.0);
  gl_FragColor = vec4(mix(water, reflected, clamp(fresnel, 0.07, 0.98)) + vec3(1.0, 0.95, 0.83) * glint, 1.0);
  #include <tonemapping_fragment>
  #include <colorspace_fragment>
  #include <fog_fragment>
}`,
};

export interface ExpeditionLake {
  lake: Reflector;
  depth: DataTexture;
  /** The mirror image is drawn again every this many frames the lake shows (1: every frame). */
  mirrorEvery: number;
  update: (seconds: number) => void;
  dispose: () => void;
}

/** When the lake last drew its mirror: lake frames since, and the renderer's frame number of the lake's last frame. */
export interface MirrorSchedule {
  since: number;
  frame: number;
}

/**
 * Whether the lake draws its mirror in this frame (`frame`: the renderer's
 * frame number, which the mirror's own pass also advances): on every
 * `every`-th frame it shows, and at once when it comes back into view.
 * Updates `schedule`.
 */
export function mirrorDue(schedule: MirrorSchedule, frame: number, every: number): boolean {
  // A mirror pass counts a frame too: the previous frame with the lake is 1 (held) or 2 (drawn) back.
  const consecutive = frame - schedule.frame <= (schedule.since === 0 ? 2 : 1);
  schedule.frame = frame;
  if (consecutive && schedule.since + 1 < every) {
    schedule.since++;
    return false;
  }
  schedule.since = 0;
  return true;
}

/** The valley lake: a 690 m planar mirror at the lake level with the depth-tinted water shader. */
export function createExpeditionLake(heightAt: HeightAt): ExpeditionLake {
  const depth = new DataTexture(bakeLakeDepth(heightAt), lakeDepthTexels, lakeDepthTexels, RGBAFormat, UnsignedByteType);
  depth.minFilter = LinearFilter;
  depth.magFilter = LinearFilter;
  depth.needsUpdate = true;
  const lake = new Reflector(new PlaneGeometry(lakeSizeMeters, lakeSizeMeters), {
    textureWidth: 512,
    textureHeight: 512,
    clipBias: 0.003,
    multisample: 0,
    shader: lakeShader,
    color: 0xffffff,
  });
  lake.name = "roller-coaster-valley-lake";
  lake.rotation.x = -Math.PI / 2;
  lake.position.y = expeditionLakeLevel;
  const material = lake.material as ShaderMaterial;
  material.fog = true;
  material.uniforms.depthField!.value = depth;
  const eye = material.uniforms.eye!.value as Vector3;
  const mirror = lake.onBeforeRender;
  const schedule: MirrorSchedule = { since: 0, frame: -Infinity };
  const result: ExpeditionLake = {
    lake,
    depth,
    mirrorEvery: 1,
    update: (seconds) => {
      material.uniforms.time!.value = seconds;
    },
    dispose: () => {
      lake.getRenderTarget().dispose();
      depth.dispose();
    },
  };
  lake.onBeforeRender = function (renderer: WebGLRenderer, scene, camera, ...rest) {
    eye.setFromMatrixPosition(camera.matrixWorld);
    // A held frame keeps the last image with the view it was drawn for.
    if (!mirrorDue(schedule, renderer.info.render.frame, result.mirrorEvery)) return;
    const target = renderer.getRenderTarget();
    const shadowAutoUpdate = renderer.shadowMap.autoUpdate;
    try {
      mirror.call(this, renderer, scene, camera, ...rest);
    } catch (error) {
      // A failed reflection must not leave the lake hidden or the renderer on the mirror's target.
      lake.visible = true;
      renderer.shadowMap.autoUpdate = shadowAutoUpdate;
      renderer.setRenderTarget(target);
      throw error;
    }
  };
  return result;
}

// ---------------------------------------------------------------------------
// Forest

export const forestCandidates = 9500;
export const forestTreeLimit = 2200;
export const forestTrackClearance = 22;
export const forestRouteSamples = 321;

export interface ForestPoint {
  x: number;
  z: number;
}

/** The trees of the valley, in acceptance order (deterministic). */
export function expeditionForestTrees(routeCurve: Curve<Vector3>, heightAt: HeightAt, obstacles: readonly ForestPoint[] = []): ExpeditionTree[] {
  const route = routeCurve.getSpacedPoints(forestRouteSamples - 1);
  const noise = expeditionValueNoise;
  const nearRoute = (x: number, z: number) => {
    for (const p of route) {
      const dx = p.x - x;
      const dz = p.z - z;
      if (dx * dx + dz * dz < forestTrackClearance * forestTrackClearance) return true;
    }
    return false;
  };
  const trees: ExpeditionTree[] = [];
  for (let i = 0; i < forestCandidates; i++) {
    const x = (noise(1.71 * i, 4) - 0.5) * 700;
    const z = (noise(2.37 * i, 8) - 0.5) * 700;
    const y = heightAt(x, z);
    if (y < expeditionLakeLevel + 0.9 || y > 155) continue;
    if (noise(0.014 * x, 0.014 * z) < 0.28) continue;
    if (nearRoute(x, z)) continue;
    if (Math.hypot(heightAt(x + 2, z) - heightAt(x - 2, z), heightAt(x, z + 2) - heightAt(x, z - 2)) > 3.2) continue;
    if (trees.length >= forestTreeLimit) break;
    const height = 12 + 16 * noise(i, 16);
    const reach = 0.62 * height + 8;
    if (obstacles.some((o) => Math.hypot(o.x - x, o.z - z) < reach)) continue;
    trees.push({ x, y, z, height, yaw: 2 * Math.PI * noise(i, 17) });
  }
  return trees;
}

/** The coaster valley's conifer forest, as one impostor draw call. */
export function scatterExpeditionForest(atlas: Texture, routeCurve: Curve<Vector3>, heightAt: HeightAt, obstacles: readonly ForestPoint[] = []): InstancedMesh {
  const forest = createFirImpostorForest(atlas, expeditionForestTrees(routeCurve, heightAt, obstacles));
  forest.name = "roller-coaster-photographic-forest";
  return forest;
}

export const firImpostorProgramKey = "coaster-24-view-scan-forest-v1";

/** The atlas cell a camera sees a tree from: column by relative azimuth, row by elevation (radians). */
export function firAtlasCell(relativeAzimuth: number, elevation: number): { column: number; row: number } {
  const column = Math.floor(fract(relativeAzimuth / (2 * Math.PI) + 1 / 16) * 8);
  const row = elevation < 0.39269908 ? 0 : elevation < 0.87266463 ? 1 : 2;
  return { column, row };
}

const impostorVertex = /* glsl */ `
  {
    mat4 coasterTree = modelMatrix * instanceMatrix;
    vec3 coasterCentre = (coasterTree * vec4(0.0, 0.5, 0.0, 1.0)).xyz;
    float coasterHeight = length(coasterTree[1].xyz);
    vec3 coasterToCamera = cameraPosition - coasterCentre;
    float coasterAzimuth = atan(coasterToCamera.x, coasterToCamera.z) - atan(coasterTree[2].x, coasterTree[2].z);
    float coasterColumn = floor(fract(coasterAzimuth / 6.283185307 + 0.0625) * 8.0);
    float coasterElevation = atan(coasterToCamera.y, length(coasterToCamera.xz));
    float coasterRow = coasterElevation < 0.39269908 ? 0.0 : (coasterElevation < 0.87266463 ? 1.0 : 2.0);
    #ifdef USE_MAP
    vMapUv = (uv * 0.996 + 0.002 + vec2(coasterColumn, 2.0 - coasterRow)) / vec2(8.0, 3.0);
    #endif
    mvPosition = viewMatrix * vec4(coasterCentre, 1.0);
    mvPosition.xy += position.xy * coasterHeight * 1.18;
    gl_Position = projectionMatrix * mvPosition;
  }
`;

/** An instanced forest of screen-facing fir impostors, one instance per tree; the caller owns the mesh. */
export function createFirImpostorForest(atlas: Texture, trees: readonly ExpeditionTree[]): InstancedMesh {
  atlas.colorSpace = SRGBColorSpace;
  const material = new MeshBasicMaterial({
    map: atlas,
    color: 0xffffff,
    alphaTest: 0.28,
    alphaToCoverage: true,
    side: DoubleSide,
    fog: true,
    toneMapped: false,
  });
  material.onBeforeCompile = (shader) => {
    shader.vertexShader = replaceOnce(shader.vertexShader, "#include <project_vertex>", "vec4 mvPosition;\n" + impostorVertex);
  };
  material.customProgramCacheKey = () => firImpostorProgramKey;
  const geometry = new PlaneGeometry(1, 1);
  const forest = new InstancedMesh(geometry, material, trees.length);
  forest.name = "expedition-full-canopy-firs";
  const matrix = new Matrix4();
  const turn = new Quaternion();
  const up = new Vector3(0, 1, 0);
  const at = new Vector3();
  const scale = new Vector3();
  const tint = new Color();
  trees.forEach((tree, i) => {
    turn.setFromAxisAngle(up, tree.yaw);
    matrix.compose(at.set(tree.x, tree.y, tree.z), turn, scale.setScalar(tree.height));
    forest.setMatrixAt(i, matrix);
    const k = 0.92 + 0.08 * expeditionValueNoise(i, 5);
    forest.setColorAt(i, tint.setRGB(0.95 * k, k, 0.92 * k));
  });
  forest.instanceMatrix.needsUpdate = true;
  if (forest.instanceColor) forest.instanceColor.needsUpdate = true;
  forest.computeBoundingBox();
  const box = forest.boundingBox ?? new Box3();
  if (!box.isEmpty()) box.expandByScalar(30);
  forest.computeBoundingSphere();
  if (!box.isEmpty()) box.getBoundingSphere(forest.boundingSphere!);
  forest.userData.treeCount = trees.length;
  return forest;
}

// ---------------------------------------------------------------------------
// Rock cover

export const rockPatchProgramKey = "coaster-world-space-slope-surface-v1";

/** Shows rock on steep, high ground of a standard terrain material (world-space triplanar). */
export function applyExpeditionRockPatch(material: MeshStandardMaterial, rockTexture: Texture): void {
  const previous = material.onBeforeCompile;
  material.userData.coasterRockTexture = rockTexture;
  material.onBeforeCompile = (shader, renderer) => {
    previous.call(material, shader, renderer);
    shader.uniforms.coasterRock = { value: rockTexture };
    shader.vertexShader = replaceOnce(
      shader.vertexShader,
      "#include <common>",
      "#include <common>\nvarying vec3 vCoasterWorld;\nvarying vec3 vCoasterNormal;",
    );
    shader.vertexShader = replaceOnce(
      shader.vertexShader,
      "#include <project_vertex>",
      "#include <project_vertex>\nvCoasterWorld = (modelMatrix * vec4(transformed, 1.0)).xyz;\nvCoasterNormal = normalize(mat3(modelMatrix) * objectNormal);",
    );
    shader.fragmentShader = replaceOnce(
      shader.fragmentShader,
      "#include <common>",
      /* glsl */ `#include <common>
uniform sampler2D coasterRock;
varying vec3 vCoasterWorld;
varying vec3 vCoasterNormal;
vec2 coasterTurn(vec2 u) { return vec2(0.8 * u.x + 0.6 * u.y, -0.6 * u.x + 0.8 * u.y); }`,
    );
    shader.fragmentShader = replaceOnce(
      shader.fragmentShader,
      "#include <color_fragment>",
      /* glsl */ `{
    vec3 p = vCoasterWorld;
    vec3 w = pow(abs(vCoasterNormal), vec3(4.0));
    w /= max(0.001, w.x + w.y + w.z);
    vec3 fine = texture2D(coasterRock, p.zy / 7.0).rgb * w.x + texture2D(coasterRock, p.xz / 7.0).rgb * w.y + texture2D(coasterRock, p.xy / 7.0).rgb * w.z;
    vec3 broad = texture2D(coasterRock, coasterTurn(p.zy) / 23.0 + 0.31).rgb * w.x
      + texture2D(coasterRock, coasterTurn(p.xz) / 23.0 + 0.31).rgb * w.y
      + texture2D(coasterRock, coasterTurn(p.xy) / 23.0 + 0.31).rgb * w.z;
    vec3 stone = mix(fine, broad, 0.42);
    float slope = 1.0 - abs(normalize(vCoasterNormal).y);
    float cover = smoothstep(0.12, 0.48, slope) * smoothstep(4.0, 23.0, p.y);
    diffuseColor.rgb = mix(diffuseColor.rgb, 0.86 * stone, cover);
  }
  #include <color_fragment>`,
    );
  };
  material.customProgramCacheKey = () => rockPatchProgramKey;
  material.needsUpdate = true;
}
