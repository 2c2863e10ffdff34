// Air combat: the endless landscape behind the battle — sea with swell, foam
// and glints, islands with shallows, rock, vegetation and settlement lights,
// drifting clouds with their shadows — computed per pixel by a fragment
// shader from the camera, so it never repeats or shows a seam. Sea, land and
// clouds follow the camera at different rates (parallax). It draws into an
// off-screen canvas that the 2-D battlefield copies each frame; without
// WebGL a plain gradient stands in.
import { renderQuality } from "../three/rasterizer";
import type { Point } from "./rules";

export interface BackgroundRenderer {
  canvas: HTMLCanvasElement;
  render(camera: Point, width: number, height: number, timeMs: number): void;
  dispose(): void;
}

const vertexSource = `
attribute vec2 a_position;
void main() { gl_Position = vec4(a_position, 0.0, 1.0); }
`;

export const landscapeFragmentSource = `
precision highp float;
uniform vec2 u_resolution;
uniform vec2 u_camera;
uniform float u_time;

float hash21(vec2 p) {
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

export function createBackgroundRenderer(doc: Document = document): BackgroundRenderer | undefined {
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
  const vertex = compile(gl, gl.VERTEX_SHADER, vertexSource);
  if (!vertex) return undefined;
  const fragment = compile(gl, gl.FRAGMENT_SHADER, landscapeFragmentSource);
  if (!fragment) {
    gl.deleteShader(vertex);
    return undefined;
  }
  const program = gl.createProgram();
  if (!program) {
    gl.deleteShader(vertex);
    gl.deleteShader(fragment);
    return undefined;
  }
  gl.attachShader(program, vertex);
  gl.attachShader(program, fragment);
  gl.linkProgram(program);
  gl.deleteShader(vertex);
  gl.deleteShader(fragment);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    gl.deleteProgram(program);
    return undefined;
  }
  const buffer = gl.createBuffer();
  if (!buffer) {
    gl.deleteProgram(program);
    return undefined;
  }
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1]), gl.STATIC_DRAW);
  const position = gl.getAttribLocation(program, "a_position");
  const resolution = gl.getUniformLocation(program, "u_resolution");
  const cameraUniform = gl.getUniformLocation(program, "u_camera");
  const time = gl.getUniformLocation(program, "u_time");
  const context = gl;
  const passScale = renderQuality().fullScreenPassScale;
  let disposed = false;
  return {
    canvas,
    render(camera, width, height, timeMs) {
      if (disposed) return;
      const size = landscapeBufferSize(width, height, typeof window !== "undefined" ? window.devicePixelRatio : 1, passScale);
      if (canvas.width !== size.width || canvas.height !== size.height) {
        canvas.width = size.width;
        canvas.height = size.height;
      }
      context.viewport(0, 0, size.width, size.height);
      context.useProgram(program);
      context.bindBuffer(context.ARRAY_BUFFER, buffer);
      context.enableVertexAttribArray(position);
      context.vertexAttribPointer(position, 2, context.FLOAT, false, 0, 0);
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
  if (renderer) {
    renderer.render(camera, width, height, timeMs);
    context.drawImage(renderer.canvas, 0, 0, width, height);
  } else {
    drawFallbackBackground(context, camera, width, height);
  }
}
