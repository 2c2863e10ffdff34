// Air combat: the endless landscape behind the battle — sea with swell, foam
// and glints, islands with shallows, rock, vegetation and settlement lights,
// drifting clouds with their shadows — computed per pixel by a fragment
// shader from the camera, so it never repeats or shows a seam. Sea, land and
// clouds follow the camera at different rates (parallax). It draws into an
// off-screen canvas that the 2-D battlefield copies each frame; without
// WebGL a plain gradient stands in.
//
// On a CPU rasteriser the driver compiles a program at its first draw, and
// the one landscape program took it seconds, in one task, with the page
// standing still. There the same picture is drawn in seven passes instead
// (the broad warp; the sea; foam and glints; the coast and its lights; rock
// and vegetation; the clouds; the finish, which mixes the colours), none with
// more than eighteen octaves of noise, each pass's values handed on in
// textures of the buffer's size. The programs are built a piece per call
// (`prepare`: a program linked, or drawn once where it will draw), so each
// compile falls in a task of its own while the setup shows its progress, and
// nothing is left to compile in play.
import { renderQuality, type RenderQuality } from "../three/rasterizer";
import type { Point } from "./rules";

/** The pieces of the landscape's programs built so far, and in all. */
export interface BackgroundProgress {
  done: number;
  total: number;
}

export interface BackgroundRenderer {
  canvas: HTMLCanvasElement;
  /** The pieces built so far (a renderer without it is ready at once). */
  progress?(): BackgroundProgress;
  /**
   * Builds the next piece for a canvas of that CSS size: a program linked, or
   * drawn once into its target. False when it failed: the renderer draws
   * nothing from then on and the caller's fallback stands in.
   */
  prepare?(width: number, height: number): boolean;
  /** Draws the landscape (nothing before every piece is built). */
  render(camera: Point, width: number, height: number, timeMs: number): void;
  dispose(): void;
}

/** Whether the renderer has all it needs to draw. */
export function backgroundReady(renderer: BackgroundRenderer): boolean {
  const progress = renderer.progress?.();
  return !progress || progress.done >= progress.total;
}

const vertexSource = `
attribute vec2 a_position;
void main() { gl_Position = vec4(a_position, 0.0, 1.0); }
`;

const uniforms = `
precision highp float;
uniform vec2 u_resolution;
uniform vec2 u_camera;
uniform float u_time;

`;

const noiseLibrary = `float hash21(vec2 p) {
  vec3 v = fract(vec3(p.x, p.y, p.x) * vec3(0.1031, 0.1030, 0.0973));
  v += dot(v, v.yzx + 33.33);
  return fract((v.x + v.y) * v.z);
}

float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 l = fract(p);
  vec2 w = l * l * (3.0 - 2.0 * l);
  float a = hash21(i);
  float b = hash21(i + vec2(1.0, 0.0));
  float c = hash21(i + vec2(0.0, 1.0));
  float d = hash21(i + vec2(1.0, 1.0));
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float fbm(vec2 p) {
  float sum = 0.0;
  float amplitude = 0.52;
  for (int i = 0; i < 6; i++) {
    sum += amplitude * noise(p);
    amplitude *= 0.49;
    p = vec2(0.80 * p.x - 0.60 * p.y, 0.60 * p.x + 0.80 * p.y) * 2.03 + vec2(17.17, 9.31);
  }
  return sum;
}

float ridged(vec2 p) {
  float sum = 0.0;
  float amplitude = 0.56;
  for (int i = 0; i < 5; i++) {
    float n = 1.0 - abs(2.0 * noise(p) - 1.0);
    sum += amplitude * n * n;
    amplitude *= 0.47;
    p = vec2(0.86 * p.x + 0.51 * p.y, -0.51 * p.x + 0.86 * p.y) * 2.11 + vec2(5.73, 12.41);
  }
  return sum;
}
`;

export const landscapeFragmentSource = uniforms + noiseLibrary + `
void main() {
  vec2 screen = vec2(gl_FragCoord.x, u_resolution.y - gl_FragCoord.y);
  float scale = max(1.0, min(u_resolution.x, u_resolution.y));
  vec2 view = (screen - u_resolution * 0.5) / scale * 4.25;
  vec2 water = view + u_camera / scale * 0.11 * 4.25;
  vec2 terrain = view + u_camera / scale * 0.22 * 4.25;
  vec2 cloud = view + u_camera / scale * 0.36 * 4.25;

  vec2 broadWarp = vec2(fbm(water * 0.44 + vec2(3.2, 9.8)), fbm(water * 0.44 + vec2(12.4, 1.7))) - 0.5;
  vec2 warped = water + 0.72 * broadWarp;
  vec2 terrainWarped = terrain + 0.46 * broadWarp;

  float oceanDepth = fbm(warped * 0.78 + vec2(31.0, 7.0));
  vec3 colour = mix(vec3(0.035, 0.235, 0.385), vec3(0.095, 0.445, 0.585), smoothstep(0.26, 0.82, oceanDepth));

  float longSwell = fbm(vec2(0.72 * warped.x + 0.16 * warped.y, 4.8 * warped.y));
  float crossSwell = fbm(vec2(4.2 * warped.x - 0.13 * warped.y, 0.86 * warped.y));
  float surface = 0.68 * longSwell + 0.32 * crossSwell;
  colour += vec3(0.075, 0.145, 0.175) * (surface - 0.48);

  float softFoam = smoothstep(0.79, 0.96, ridged(warped * 7.2)) * smoothstep(0.61, 0.86, oceanDepth);
  colour += vec3(0.24, 0.39, 0.43) * softFoam * 0.34;

  float landField = 0.74 * fbm(terrainWarped * 0.67 + vec2(18.0, -11.0)) + 0.26 * fbm(terrainWarped * 2.15 + vec2(-7.0, 21.0));
  float land = smoothstep(0.705, 0.765, landField);
  float shallows = smoothstep(0.625, 0.705, landField) - land;
  float shore = smoothstep(0.675, 0.725, landField) - land;
  colour = mix(colour, vec3(0.13, 0.58, 0.64), 0.64 * shallows);
  colour = mix(colour, vec3(0.54, 0.63, 0.47), 0.68 * shore);

  float rock = ridged(terrainWarped * 5.6 + 1.8 * broadWarp);
  vec3 landColour = mix(vec3(0.09, 0.15, 0.13), vec3(0.31, 0.38, 0.30), smoothstep(0.28, 0.88, rock));
  float vegetation = smoothstep(0.49, 0.76, fbm(terrainWarped * 3.1 + vec2(41.0, 3.0)));
  landColour = mix(landColour, vec3(0.075, 0.23, 0.15), 0.68 * vegetation);
  colour = mix(colour, landColour, land);

  float settlement = smoothstep(0.78, 0.93, fbm(terrainWarped * 6.4 + vec2(4.0, 37.0)));
  float pointLight = step(0.984, hash21(floor(terrainWarped * 105.0)));
  colour += vec3(0.62, 0.38, 0.18) * settlement * pointLight * land * 0.48;

  vec2 drift = vec2(0.0052 * u_time, -0.0028 * u_time);
  float cloudField = 0.76 * fbm(cloud * 0.88 + drift + vec2(6.0, 14.0)) + 0.24 * fbm(cloud * 2.35 + 1.35 * drift + vec2(11.0, 2.0));
  float cover = smoothstep(0.715, 0.855, cloudField);
  float core = smoothstep(0.79, 0.91, cloudField);
  float cloudShadow = smoothstep(0.70, 0.85, fbm(cloud * 0.88 + drift + vec2(6.10, 14.08)));
  colour *= 1.0 - 0.075 * cloudShadow;
  colour = mix(colour, vec3(0.78, 0.89, 0.92), 0.24 * cover + 0.16 * core);

  float glint = smoothstep(0.89, 0.99, ridged(warped * 10.8 + vec2(-0.018 * u_time, 0.0)));
  colour += vec3(0.18, 0.26, 0.28) * glint * (1.0 - land) * 0.22;

  float v = 1.0 - smoothstep(0.28, 0.78, length((screen / u_resolution - 0.5) * vec2(u_resolution.x / u_resolution.y, 1.0)));
  colour *= 0.88 + 0.12 * v;
  colour += (hash21(screen) - 0.5) * 0.009;
  gl_FragColor = vec4(pow(max(colour, vec3(0.0)), vec3(0.88)), 1.0);
}
`;

// The light mode's passes. Each computes some of the landscape program's
// noise sums, with its arithmetic, and stores what it found in RGBA8 texels
// of the buffer's size: the broad warp's two sums and the coast's field at 16
// bits (scaled by the largest sum six octaves reach), the smooth weights at 8
// bits (each scales a colour difference below 0.7, so its rounding stays far
// below one step of the picture). The last pass reads them and mixes the
// colours as the landscape program does.
const passLibrary = uniforms + noiseLibrary + `
const float fbmRange = 1.0055;

vec2 packUnit(float value) {
  float q = floor(clamp(value, 0.0, 1.0) * 65535.0 + 0.5);
  float high = floor(q / 256.0);
  return vec2(high, q - high * 256.0) / 255.0;
}

float unpackUnit(vec2 bytes) {
  vec2 b = floor(bytes * 255.0 + 0.5);
  return (b.x * 256.0 + b.y) / 65535.0;
}
`;

const coordinates = `
  vec2 screen = vec2(gl_FragCoord.x, u_resolution.y - gl_FragCoord.y);
  float scale = max(1.0, min(u_resolution.x, u_resolution.y));
  vec2 view = (screen - u_resolution * 0.5) / scale * 4.25;
  vec2 water = view + u_camera / scale * 0.11 * 4.25;
  vec2 terrain = view + u_camera / scale * 0.22 * 4.25;
  vec2 cloud = view + u_camera / scale * 0.36 * 4.25;
  vec2 texel = gl_FragCoord.xy / u_resolution;
`;

const readWarp = `
  vec4 packedWarp = texture2D(u_warp, texel);
  vec2 broadWarp = vec2(unpackUnit(packedWarp.xy), unpackUnit(packedWarp.zw)) * fbmRange - 0.5;
  vec2 warped = water + 0.72 * broadWarp;
  vec2 terrainWarped = terrain + 0.46 * broadWarp;
`;

export interface LandscapePass {
  name: string;
  source: string;
  /** The textures it samples, by sampler name: their target's index. */
  samples: Readonly<Record<string, number>>;
  /** The texture it draws into; none: the canvas. */
  target?: number;
}

/** The number of textures the light mode's passes hand their values on in. */
export const landscapeTargets = 6;

/** The light mode's passes, in drawing order. */
export const landscapePasses: readonly LandscapePass[] = Object.freeze<LandscapePass[]>([
  {
    name: "warp",
    samples: {},
    target: 0,
    source: passLibrary + `
void main() {${coordinates}
  float warpX = fbm(water * 0.44 + vec2(3.2, 9.8));
  float warpY = fbm(water * 0.44 + vec2(12.4, 1.7));
  gl_FragColor = vec4(packUnit(warpX / fbmRange), packUnit(warpY / fbmRange));
}
`,
  },
  {
    name: "sea",
    samples: { u_warp: 0 },
    target: 1,
    source: passLibrary + `
uniform sampler2D u_warp;

void main() {${coordinates}${readWarp}
  float oceanDepth = fbm(warped * 0.78 + vec2(31.0, 7.0));
  float longSwell = fbm(vec2(0.72 * warped.x + 0.16 * warped.y, 4.8 * warped.y));
  float crossSwell = fbm(vec2(4.2 * warped.x - 0.13 * warped.y, 0.86 * warped.y));
  float surface = 0.68 * longSwell + 0.32 * crossSwell;
  gl_FragColor = vec4(smoothstep(0.26, 0.82, oceanDepth), surface / fbmRange, smoothstep(0.61, 0.86, oceanDepth), 0.0);
}
`,
  },
  {
    name: "foam",
    samples: { u_warp: 0, u_sea: 1 },
    target: 2,
    source: passLibrary + `
uniform sampler2D u_warp;
uniform sampler2D u_sea;

void main() {${coordinates}${readWarp}
  vec4 sea = texture2D(u_sea, texel);
  float softFoam = smoothstep(0.79, 0.96, ridged(warped * 7.2)) * sea.b;
  float glint = smoothstep(0.89, 0.99, ridged(warped * 10.8 + vec2(-0.018 * u_time, 0.0)));
  gl_FragColor = vec4(sea.rg, softFoam, glint);
}
`,
  },
  {
    name: "coast",
    samples: { u_warp: 0 },
    target: 3,
    source: passLibrary + `
uniform sampler2D u_warp;

void main() {${coordinates}${readWarp}
  float landField = 0.74 * fbm(terrainWarped * 0.67 + vec2(18.0, -11.0)) + 0.26 * fbm(terrainWarped * 2.15 + vec2(-7.0, 21.0));
  float settlement = smoothstep(0.78, 0.93, fbm(terrainWarped * 6.4 + vec2(4.0, 37.0)));
  float pointLight = step(0.984, hash21(floor(terrainWarped * 105.0)));
  gl_FragColor = vec4(packUnit(landField / fbmRange), settlement * pointLight, 0.0);
}
`,
  },
  {
    name: "land",
    samples: { u_warp: 0 },
    target: 4,
    source: passLibrary + `
uniform sampler2D u_warp;

void main() {${coordinates}${readWarp}
  float rock = ridged(terrainWarped * 5.6 + 1.8 * broadWarp);
  float vegetation = smoothstep(0.49, 0.76, fbm(terrainWarped * 3.1 + vec2(41.0, 3.0)));
  gl_FragColor = vec4(smoothstep(0.28, 0.88, rock), vegetation, 0.0, 0.0);
}
`,
  },
  {
    name: "clouds",
    samples: {},
    target: 5,
    source: passLibrary + `
void main() {${coordinates}
  vec2 drift = vec2(0.0052 * u_time, -0.0028 * u_time);
  float cloudField = 0.76 * fbm(cloud * 0.88 + drift + vec2(6.0, 14.0)) + 0.24 * fbm(cloud * 2.35 + 1.35 * drift + vec2(11.0, 2.0));
  float cover = smoothstep(0.715, 0.855, cloudField);
  float core = smoothstep(0.79, 0.91, cloudField);
  float cloudShadow = smoothstep(0.70, 0.85, fbm(cloud * 0.88 + drift + vec2(6.10, 14.08)));
  gl_FragColor = vec4(cloudShadow, 0.6 * cover + 0.4 * core, 0.0, 0.0);
}
`,
  },
  {
    name: "finish",
    samples: { u_foam: 2, u_coast: 3, u_land: 4, u_clouds: 5 },
    source: passLibrary + `
uniform sampler2D u_foam;
uniform sampler2D u_coast;
uniform sampler2D u_land;
uniform sampler2D u_clouds;

void main() {${coordinates}
  vec4 sea = texture2D(u_foam, texel);
  vec4 coast = texture2D(u_coast, texel);
  vec4 ground = texture2D(u_land, texel);
  vec4 clouds = texture2D(u_clouds, texel);

  vec3 colour = mix(vec3(0.035, 0.235, 0.385), vec3(0.095, 0.445, 0.585), sea.r);
  float surface = sea.g * fbmRange;
  colour += vec3(0.075, 0.145, 0.175) * (surface - 0.48);
  colour += vec3(0.24, 0.39, 0.43) * sea.b * 0.34;

  float landField = unpackUnit(coast.rg) * fbmRange;
  float land = smoothstep(0.705, 0.765, landField);
  float shallows = smoothstep(0.625, 0.705, landField) - land;
  float shore = smoothstep(0.675, 0.725, landField) - land;
  colour = mix(colour, vec3(0.13, 0.58, 0.64), 0.64 * shallows);
  colour = mix(colour, vec3(0.54, 0.63, 0.47), 0.68 * shore);

  vec3 landColour = mix(vec3(0.09, 0.15, 0.13), vec3(0.31, 0.38, 0.30), ground.r);
  landColour = mix(landColour, vec3(0.075, 0.23, 0.15), 0.68 * ground.g);
  colour = mix(colour, landColour, land);
  colour += vec3(0.62, 0.38, 0.18) * coast.b * land * 0.48;

  colour *= 1.0 - 0.075 * clouds.r;
  colour = mix(colour, vec3(0.78, 0.89, 0.92), 0.4 * clouds.g);

  colour += vec3(0.18, 0.26, 0.28) * sea.a * (1.0 - land) * 0.22;

  float v = 1.0 - smoothstep(0.28, 0.78, length((screen / u_resolution - 0.5) * vec2(u_resolution.x / u_resolution.y, 1.0)));
  colour *= 0.88 + 0.12 * v;
  colour += (hash21(screen) - 0.5) * 0.009;
  gl_FragColor = vec4(pow(max(colour, vec3(0.0)), vec3(0.88)), 1.0);
}
`,
  },
]);

/**
 * The landscape's buffer size for a canvas of that CSS size: at most one
 * pixel per CSS pixel and 1280 x 720, times `passScale` (the render
 * quality's, below 1 on a CPU rasteriser, which computes every pixel itself).
 */
export function landscapeBufferSize(
  width: number,
  height: number,
  devicePixelRatio: number | undefined,
  passScale = 1,
): { width: number; height: number; scale: number } {
  const f = Math.min(devicePixelRatio || 1, 1, 1280 / Math.max(1, width), 720 / Math.max(1, height)) * passScale;
  return { width: Math.max(1, Math.round(width * f)), height: Math.max(1, Math.round(height * f)), scale: f };
}

function compile(gl: WebGLRenderingContext, type: number, source: string): WebGLShader | null {
  const shader = gl.createShader(type);
  if (!shader) return null;
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    gl.deleteShader(shader);
    return null;
  }
  return shader;
}

/** Compiles and links a program of the pass-through vertex shader and `fragmentSource` (its position at attribute 0); null on any failure. */
function linkProgram(gl: WebGLRenderingContext, fragmentSource: string): WebGLProgram | null {
  const vertex = compile(gl, gl.VERTEX_SHADER, vertexSource);
  if (!vertex) return null;
  const fragment = compile(gl, gl.FRAGMENT_SHADER, fragmentSource);
  if (!fragment) {
    gl.deleteShader(vertex);
    return null;
  }
  const program = gl.createProgram();
  if (!program) {
    gl.deleteShader(vertex);
    gl.deleteShader(fragment);
    return null;
  }
  gl.attachShader(program, vertex);
  gl.attachShader(program, fragment);
  gl.bindAttribLocation(program, 0, "a_position");
  gl.linkProgram(program);
  gl.deleteShader(vertex);
  gl.deleteShader(fragment);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    gl.deleteProgram(program);
    return null;
  }
  return program;
}

/** The two triangles over the clip space, at attribute 0; null without a buffer. */
function quadBuffer(gl: WebGLRenderingContext): WebGLBuffer | null {
  const buffer = gl.createBuffer();
  if (!buffer) return null;
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  return buffer;
}

const pixelRatio = () => (typeof window !== "undefined" ? window.devicePixelRatio : 1);

export function createBackgroundRenderer(doc: Document = document, quality: RenderQuality = renderQuality()): BackgroundRenderer | undefined {
  const canvas = doc.createElement("canvas");
  let gl: WebGLRenderingContext | null = null;
  try {
    gl = canvas.getContext("webgl", {
      alpha: false,
      antialias: false,
      depth: false,
      powerPreference: "high-performance",
      preserveDrawingBuffer: false,
    });
  } catch {
    gl = null;
  }
  if (!gl) return undefined;
  return quality.software ? createPassRenderer(canvas, gl, quality.fullScreenPassScale) : createProgramRenderer(canvas, gl, quality.fullScreenPassScale);
}

/** The landscape in one program, linked at once. */
function createProgramRenderer(canvas: HTMLCanvasElement, gl: WebGLRenderingContext, passScale: number): BackgroundRenderer | undefined {
  const program = linkProgram(gl, landscapeFragmentSource);
  if (!program) return undefined;
  const buffer = quadBuffer(gl);
  if (!buffer) {
    gl.deleteProgram(program);
    return undefined;
  }
  const resolution = gl.getUniformLocation(program, "u_resolution");
  const cameraUniform = gl.getUniformLocation(program, "u_camera");
  const time = gl.getUniformLocation(program, "u_time");
  const context = gl;
  let disposed = false;
  return {
    canvas,
    render(camera, width, height, timeMs) {
      if (disposed) return;
      const size = landscapeBufferSize(width, height, pixelRatio(), passScale);
      if (canvas.width !== size.width || canvas.height !== size.height) {
        canvas.width = size.width;
        canvas.height = size.height;
      }
      context.viewport(0, 0, size.width, size.height);
      context.useProgram(program);
      context.bindBuffer(context.ARRAY_BUFFER, buffer);
      context.enableVertexAttribArray(0);
      context.vertexAttribPointer(0, 2, context.FLOAT, false, 0, 0);
      context.uniform2f(resolution, size.width, size.height);
      context.uniform2f(cameraUniform, camera.x * size.scale, camera.y * size.scale);
      context.uniform1f(time, timeMs / 1000);
      context.drawArrays(context.TRIANGLES, 0, 6);
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      context.deleteBuffer(buffer);
      context.deleteProgram(program);
      // Give the context back at once rather than when the canvas is collected.
      context.getExtension("WEBGL_lose_context")?.loseContext();
    },
  };
}

interface BuiltPass {
  program: WebGLProgram;
  resolution: WebGLUniformLocation | null;
  camera: WebGLUniformLocation | null;
  time: WebGLUniformLocation | null;
}

/**
 * The landscape in the light mode's passes, built a piece per `prepare`:
 * first the targets, then for each pass its program linked and, in the next
 * call, drawn once into one texel of its target at the size it will draw
 * (the driver's compiled code depends on the targets' and textures' formats
 * and sizes), read back so the compile is done within that call.
 */
function createPassRenderer(canvas: HTMLCanvasElement, gl: WebGLRenderingContext, passScale: number): BackgroundRenderer {
  const total = 1 + 2 * landscapePasses.length;
  const built: BuiltPass[] = [];
  const textures: WebGLTexture[] = [];
  const framebuffers: WebGLFramebuffer[] = [];
  let buffer: WebGLBuffer | null = null;
  let done = 0;
  let failed = false;
  let disposed = false;
  let targetSize = { width: 0, height: 0 };
  const texel = new Uint8Array(4);

  const fail = (): false => {
    failed = true;
    return false;
  };

  /** The canvas and the targets at the buffer size of that CSS size; false when a target cannot be drawn into. */
  const fit = (width: number, height: number) => {
    const size = landscapeBufferSize(width, height, pixelRatio(), passScale);
    if (canvas.width !== size.width || canvas.height !== size.height) {
      canvas.width = size.width;
      canvas.height = size.height;
    }
    if (size.width !== targetSize.width || size.height !== targetSize.height) {
      textures.forEach((texture, unit) => {
        gl.activeTexture(gl.TEXTURE0 + unit);
        gl.bindTexture(gl.TEXTURE_2D, texture);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, size.width, size.height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      });
      targetSize = { width: size.width, height: size.height };
    }
    return size;
  };

  const makeTargets = (): boolean => {
    buffer = quadBuffer(gl);
    if (!buffer) return false;
    // Texture i stays bound to unit i; a pass samples a texture through its unit.
    for (let unit = 0; unit < landscapeTargets; unit += 1) {
      const texture = gl.createTexture();
      const framebuffer = gl.createFramebuffer();
      if (!texture || !framebuffer) return false;
      textures.push(texture);
      framebuffers.push(framebuffer);
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
      if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) return false;
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    return true;
  };

  const link = (index: number): boolean => {
    const pass = landscapePasses[index]!;
    const program = linkProgram(gl, pass.source);
    if (!program) return false;
    gl.useProgram(program);
    for (const [name, unit] of Object.entries(pass.samples)) gl.uniform1i(gl.getUniformLocation(program, name), unit);
    built.push({
      program,
      resolution: gl.getUniformLocation(program, "u_resolution"),
      camera: gl.getUniformLocation(program, "u_camera"),
      time: gl.getUniformLocation(program, "u_time"),
    });
    return true;
  };

  const draw = (index: number, size: { width: number; height: number; scale: number }, camera: Point, timeMs: number, texels: { width: number; height: number }) => {
    const pass = built[index]!;
    const target = landscapePasses[index]!.target;
    gl.bindFramebuffer(gl.FRAMEBUFFER, target === undefined ? null : framebuffers[target]!);
    gl.viewport(0, 0, texels.width, texels.height);
    gl.useProgram(pass.program);
    gl.uniform2f(pass.resolution, size.width, size.height);
    gl.uniform2f(pass.camera, camera.x * size.scale, camera.y * size.scale);
    gl.uniform1f(pass.time, timeMs / 1000);
    gl.drawArrays(gl.TRIANGLES, 0, 6);
  };

  return {
    canvas,
    progress: () => ({ done, total }),
    prepare(width, height) {
      if (disposed || failed) return false;
      if (done >= total) return true;
      if (done === 0) {
        if (!makeTargets()) return fail();
      } else {
        const index = (done - 1) >> 1;
        if ((done - 1) % 2 === 0) {
          if (!link(index)) return fail();
        } else {
          draw(index, fit(width, height), { x: 0, y: 0 }, 0, { width: 1, height: 1 });
          gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, texel);
          if (gl.getError() !== gl.NO_ERROR) return fail();
        }
      }
      done += 1;
      return true;
    },
    render(camera, width, height, timeMs) {
      if (disposed || failed || done < total) return;
      const size = fit(width, height);
      for (let index = 0; index < built.length; index += 1) draw(index, size, camera, timeMs, size);
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      for (const pass of built) gl.deleteProgram(pass.program);
      for (const framebuffer of framebuffers) gl.deleteFramebuffer(framebuffer);
      for (const texture of textures) gl.deleteTexture(texture);
      if (buffer) gl.deleteBuffer(buffer);
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    },
  };
}

export function drawFallbackBackground(context: CanvasRenderingContext2D, camera: Point, width: number, height: number): void {
  const gradient = context.createLinearGradient(0, 0, width, height);
  gradient.addColorStop(0, "#16749e");
  gradient.addColorStop(0.48, "#2999b7");
  gradient.addColorStop(1, "#0c557f");
  context.fillStyle = gradient;
  context.fillRect(0, 0, width, height);
  for (let i = 0; i < 9; i += 1) {
    const a = 1.73 * i;
    const cx = width * (0.5 + 0.72 * Math.sin(0.00017 * camera.x + a));
    const cy = height * (0.5 + 0.72 * Math.cos(0.00015 * camera.y + 1.31 * a));
    const radius = Math.max(width, height) * (0.2 + 0.018 * i);
    const glow = context.createRadialGradient(cx, cy, 0, cx, cy, radius);
    glow.addColorStop(0, "rgba(226, 244, 245, .16)");
    glow.addColorStop(1, "rgba(28, 101, 131, 0)");
    context.fillStyle = glow;
    context.fillRect(0, 0, width, height);
  }
}

export function drawBackground(
  context: CanvasRenderingContext2D,
  renderer: BackgroundRenderer | undefined,
  camera: Point,
  width: number,
  height: number,
  timeMs: number,
): void {
  if (renderer && backgroundReady(renderer)) {
    renderer.render(camera, width, height, timeMs);
    context.drawImage(renderer.canvas, 0, 0, width, height);
  } else {
    drawFallbackBackground(context, camera, width, height);
  }
}
