// Pure maths of the sea-track scene: the placement hash, rock shaping, the
// hammer danger outline, deck decal clipping, procedural texture pixels,
// the follow camera and the near fade. No three.js here, so Node tests can
// check every formula.
import { depthRollingTrackProfileAt } from "./geometry";
import { DEPTH_BALL_RADIUS, DEPTH_BALL_Y, type DepthRollingLedge, type DepthRollingLevel, type DepthRollingPendulum } from "./levels";
import { depthRollingPendulumState } from "./hazards";
import { clamp } from "./numbers";

/** fract(sin(12.9898a + 78.233b + 37.719c) × 43758.5453). */
export function depthRollingHash(a: number, b: number, c: number): number {
  const s = Math.sin(12.9898 * a + 78.233 * b + 37.719 * c) * 43758.5453;
  return s - Math.floor(s);
}

export interface DepthRollingRockPlacement {
  position: [number, number, number];
  scale: [number, number, number];
  yaw: number;
  large: boolean;
  side: 1 | -1;
  distance: number;
}

/** The 22 rock islands of a level. */
export function depthRollingRockPlacements(level: DepthRollingLevel): DepthRollingRockPlacement[] {
  const n = level.number;
  return Array.from({ length: 22 }, (_, i) => {
    const side = i % 2 === 1 ? 1 : -1;
    const z = (i / 22) * (level.length + 300) - 120;
    const distance = 78 + 96 * depthRollingHash(i, n, 33);
    const large = i % 4 === 0;
    return {
      position: [side * distance, -2.4, z],
      scale: [
        (large ? 22 : 12) + 26 * depthRollingHash(i, n, 41),
        (large ? 5 : 10) + depthRollingHash(i, n, 43) * (large ? 10 : 22),
        14 + 28 * depthRollingHash(i, n, 47),
      ],
      yaw: Math.PI * depthRollingHash(i, n, 53),
      large,
      side,
      distance,
    };
  });
}

/**
 * Reshapes one vertex of the unit cone of a rock (y from −0.5 to 0.5):
 * the radius narrows with height and wobbles with the angle; v is the vertex
 * index, s the rock's seed.
 */
export function depthRollingRockVertex(
  x: number,
  y: number,
  z: number,
  v: number,
  s: number,
): [number, number, number] {
  const p = clamp(y + 0.5, 0, 1);
  const f = Math.atan2(z, x);
  const radius =
    Math.max(0.001, (1 - p) ** 0.63) *
    (0.78 +
      0.13 * Math.sin(3 * f + 0.37 * s) +
      0.07 * Math.sin(7 * f - 0.21 * s) +
      0.035 * Math.sin(13 * f + 8 * p + s) +
      0.14 * (depthRollingHash(v, s, 91) - 0.5)) *
    (1 + 0.035 * Math.sin(3 * Math.PI * p + 2 * f));
  const apex = p >= 1 - 1e-9;
  const height = apex ? p : p + 0.035 * (depthRollingHash(v, s, 97) - 0.5) * (1 - p);
  return [Math.cos(f) * radius, height - 0.5, Math.sin(f) * radius];
}

/**
 * Deck outline (x, z) a resting ball would be touched on during a full swing
 * of the hammer: front points left to right, then the back points reversed.
 */
export function depthRollingPendulumDangerOutline(pendulum: DepthRollingPendulum): [number, number][] {
  const contact = DEPTH_BALL_RADIUS + 0.72 * pendulum.headRadius;
  const reach = Math.sin(pendulum.swingAngle) * pendulum.length + 0.29 * pendulum.headRadius + contact;
  const columns = Math.ceil((2 * reach) / 0.16);
  const step = (reach * 2) / columns;
  // Head states from −swingAngle to +swingAngle: times where θ runs from −π/2 to π/2.
  const states = Array.from({ length: 129 }, (_, k) => {
    const theta = -Math.PI / 2 + (Math.PI * k) / 128;
    const t = ((theta - pendulum.phase) / (pendulum.frequency * Math.PI)) * 1000;
    return depthRollingPendulumState(pendulum, t);
  });
  const front: [number, number][] = [];
  const back: [number, number][] = [];
  for (let c = 0; c <= columns; c += 1) {
    const x = pendulum.x - reach + c * step;
    let best = 0;
    for (const state of states) {
      const ax = Math.cos(state.angle);
      const ay = Math.sin(state.angle);
      const half = 0.29 * pendulum.headRadius;
      const along = clamp((x - state.head.x) * ax + (DEPTH_BALL_Y - state.head.y) * ay, -half, half);
      const dx = x - (state.head.x + ax * along);
      const dy = DEPTH_BALL_Y - (state.head.y + ay * along);
      const depth2 = contact * contact - (dx * dx + dy * dy);
      if (depth2 > best) best = depth2;
    }
    if (best > 0) {
      const half = Math.sqrt(best);
      front.push([x, pendulum.z - half]);
      back.push([x, pendulum.z + half]);
    }
  }
  return [...front, ...back.reverse()];
}

/** Clips a polygon (x, z) to the half-plane where `inside` holds (Sutherland–Hodgman). */
function clipEdge(
  polygon: [number, number][],
  value: (p: [number, number]) => number,
): [number, number][] {
  const out: [number, number][] = [];
  for (let i = 0; i < polygon.length; i += 1) {
    const a = polygon[i]!;
    const b = polygon[(i + 1) % polygon.length]!;
    const va = value(a);
    const vb = value(b);
    if (va >= 0) out.push(a);
    if ((va >= 0) !== (vb >= 0)) {
      const t = va / (va - vb);
      out.push([a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t]);
    }
  }
  return out;
}

/**
 * A decal polygon (x, z) clipped to the deck of one straight stretch
 * [startZ, endZ] of constant centre and width, inset from the deck's edges.
 */
export function depthRollingClipDecal(
  polygon: readonly [number, number][],
  deck: { centerX: number; width: number; startZ: number; endZ: number },
  inset = 0.1,
): [number, number][] {
  const left = deck.centerX - deck.width / 2 + inset;
  const right = deck.centerX + deck.width / 2 - inset;
  let out = polygon.map((p) => [p[0], p[1]] as [number, number]);
  out = clipEdge(out, (p) => p[0] - left);
  out = clipEdge(out, (p) => right - p[0]);
  out = clipEdge(out, (p) => p[1] - deck.startZ);
  out = clipEdge(out, (p) => deck.endZ - p[1]);
  return out.length >= 3 ? out : [];
}

/** One pixel of the procedural surface texture: colour RGB and surface grey. */
export function depthRollingSurfacePixel(
  a: number,
  r: number,
  base: readonly [number, number, number],
  seed: number,
  smooth: boolean,
): { color: [number, number, number]; surface: number } {
  const u = depthRollingHash(a, r, seed) - 0.5;
  const v = depthRollingHash(Math.floor(a / 31), Math.floor(r / 31), seed + 11) - 0.5;
  const w = 0.5 + 0.5 * Math.sin(0.015 * a + 2.4 * Math.sin(0.008 * r + seed));
  const streak = !smooth && w > 0.992 ? -30 : 0;
  const p = smooth ? 6 * u + 5 * v : 19 * u + 24 * v + streak;
  const channel = (value: number) => clamp(value, 0, 255);
  return {
    color: [channel(base[0] + p), channel(base[1] + p), channel(base[2] + 0.92 * p)],
    surface: smooth ? clamp(164 + 34 * u + 14 * v, 92, 218) : clamp(155 + 76 * u + 35 * v - streak, 18, 245),
  };
}

/** Fill colour of the finish pylons' chequer: 4 columns × 12 rows. */
export function depthRollingChequerColor(column: number, row: number): string {
  return (row + column) % 2 === 0 ? "#111416" : "#f2f1e9";
}

export interface DepthRollingCameraPose {
  position: [number, number, number];
  lookAt: [number, number, number];
}

/** The follow camera behind and above the ball. */
export function depthRollingFollowCamera(ball: { x: number; y: number; z: number }): DepthRollingCameraPose {
  return {
    position: [ball.x, Math.max(5.8, ball.y + 7.2), ball.z - 15.8],
    lookAt: [ball.x, ball.y + 0.65, ball.z + 8.5],
  };
}

/** How far a frozen camera eases towards its kept position in a step of dt seconds. */
export const depthRollingCameraEase = (dt: number): number => 1 - Math.exp(-2.7 * Math.max(0, dt));

const smoothstep = (t: number) => t * t * (3 - 2 * t);

/** Opacity factor of a near item r metres in front of the camera: 0 within 2 m, 1 from 16 m. */
export function depthRollingNearFade(r: number): number {
  return smoothstep(clamp((r - 2) / 14, 0, 1));
}

/** The contact shadow under a ball, or null when it is not drawn. */
export function depthRollingContactShadow(
  ballY: number,
  supportBallY: number | null,
  recovering: boolean,
): { scale: number; opacity: number } | null {
  if (supportBallY === null || recovering) return null;
  const a = Math.max(0, ballY - supportBallY);
  if (!(a < 4.2)) return null;
  return { scale: 1 + 0.2 * a, opacity: 0.44 * (1 - a / 4.2) };
}

/** The number after the last "-" of an id, 0 when that part is not a number. */
export function depthRollingIdNumber(id: string): number {
  const tail = id.slice(id.lastIndexOf("-") + 1);
  const value = Number(tail);
  return tail !== "" && Number.isFinite(value) ? value : 0;
}

/** The aura colour's kind: the first active one in the order shield, multiplier, magnet, slowTime, airStabilizer. */
export function depthRollingAuraKind<K extends string>(active: ReadonlySet<K> | readonly K[]): K | null {
  const has = (kind: string) => (Array.isArray(active) ? active.includes(kind as K) : (active as ReadonlySet<K>).has(kind as K));
  for (const kind of ["shield", "multiplier", "magnet", "slowTime", "airStabilizer"]) if (has(kind)) return kind as K;
  return null;
}

/** A strip mesh on the deck: world positions (x, y, z), one alpha per vertex, triangle indices. */
export interface DepthRollingShadeMesh {
  positions: number[];
  alphas: number[];
  indices: number[];
}

const SHADE_OFFSETS = [0, 0.18, 0.55, 1] as const;
const SHADE_ALPHAS = [0.5, 0.28, 0.08, 0] as const;

/**
 * The soft dark bands a ledge casts on the deck along both long sides: in
 * ceil(length/2) steps along z, four columns at 0, 0.18, 0.55 and 1 × 1.1·g
 * outwards from the ledge's side, alpha 0.5, 0.28, 0.08, 0 × g, where g grows
 * from 0 at either end to 1 one ramp length in. Columns stay on the deck.
 */
export function depthRollingLedgeShadeBands(level: DepthRollingLevel, ledge: DepthRollingLedge): DepthRollingShadeMesh {
  const length = ledge.endZ - ledge.startZ;
  const ramp = Math.min(ledge.rampLength, length / 2);
  const steps = Math.max(1, Math.ceil(length / 2));
  const out: DepthRollingShadeMesh = { positions: [], alphas: [], indices: [] };
  for (const side of [-1, 1] as const) {
    const edge = ledge.centerX + side * (ledge.width / 2);
    const first = out.alphas.length;
    for (let j = 0; j <= steps; j += 1) {
      const z = ledge.startZ + (length * j) / steps;
      const g = ramp > 0 ? Math.min(1, Math.min(z - ledge.startZ, ledge.endZ - z) / ramp) : 1;
      const deck = depthRollingTrackProfileAt(level, z);
      const low = deck ? deck.centerX - deck.width / 2 : edge;
      const high = deck ? deck.centerX + deck.width / 2 : edge;
      for (let k = 0; k < 4; k += 1) {
        const x = clamp(edge + side * SHADE_OFFSETS[k]! * 1.1 * g, Math.min(low, edge), Math.max(high, edge));
        out.positions.push(x, 4.024, z);
        out.alphas.push(SHADE_ALPHAS[k]! * g);
      }
    }
    for (let j = 0; j < steps; j += 1) {
      for (let k = 0; k < 3; k += 1) {
        const a = first + j * 4 + k;
        const b = a + 4;
        // Upward-facing triangles whichever side the band lies on.
        if (side > 0) out.indices.push(a, b, a + 1, a + 1, b, b + 1);
        else out.indices.push(a, a + 1, b, a + 1, b + 1, b);
      }
    }
  }
  return out;
}
