// Hazards of the course: spikes hurt, swinging hammers and walls push. The
// contact queries are pure; the sweep and the resolution read and move the
// ball of a run.
import { DEPTH_BALL_RADIUS, DEPTH_DECK_Y, type DepthRollingLevel, type DepthRollingPendulum, type DepthRollingPoint } from "./levels";
import { clamp } from "./numbers";
import { emitBurst, emitCue, type DepthRollingRun } from "./state";

export type DepthRollingHazardKind = "spike" | "pendulum" | "barrier";

export interface DepthRollingSolidContact {
  kind: "pendulum" | "barrier";
  obstacleId: string;
  normal: DepthRollingPoint;
  penetration: number;
  lateralVelocity: number;
}

export interface DepthRollingPendulumState {
  head: DepthRollingPoint;
  angle: number;
  lateralVelocity: number;
}

/** Ball centre below this height can be hurt by a spike. */
export const DEPTH_SPIKE_REACH_Y = 6.7;
export const DEPTH_SLOW_TIME_RATE = 0.45;

export function depthRollingPendulumAngle(pendulum: DepthRollingPendulum, hazardMs: number): number {
  return pendulum.swingAngle * Math.sin((hazardMs / 1000) * pendulum.frequency * Math.PI + pendulum.phase);
}

/** Head centre, swing angle and sideways head speed at a hazard time. */
export function depthRollingPendulumState(pendulum: DepthRollingPendulum, hazardMs: number): DepthRollingPendulumState {
  const theta = (hazardMs / 1000) * pendulum.frequency * Math.PI + pendulum.phase;
  const angle = pendulum.swingAngle * Math.sin(theta);
  const omega = Math.cos(theta) * pendulum.frequency * Math.PI * pendulum.swingAngle;
  const pivotY = DEPTH_DECK_Y + pendulum.length + pendulum.headRadius + 0.55;
  return {
    head: {
      x: pendulum.x + Math.sin(angle) * pendulum.length,
      y: pivotY - Math.cos(angle) * pendulum.length,
      z: pendulum.z,
    },
    angle,
    lateralVelocity: Math.cos(angle) * pendulum.length * omega,
  };
}

function pendulumContact(
  pendulum: DepthRollingPendulum,
  p: DepthRollingPoint,
  hazardMs: number,
): DepthRollingSolidContact | null {
  const state = depthRollingPendulumState(pendulum, hazardMs);
  const ax = Math.cos(state.angle);
  const ay = Math.sin(state.angle);
  const half = 0.29 * pendulum.headRadius;
  const along = clamp((p.x - state.head.x) * ax + (p.y - state.head.y) * ay, -half, half);
  const qx = state.head.x + ax * along;
  const qy = state.head.y + ay * along;
  const qz = state.head.z;
  const dx = p.x - qx;
  const dy = p.y - qy;
  const dz = p.z - qz;
  const h = Math.hypot(dx, dy, dz);
  const reach = DEPTH_BALL_RADIUS + 0.72 * pendulum.headRadius;
  if (!(h < reach)) return null;
  const normal = h <= 0.0001 ? { x: 1, y: 0, z: 0 } : { x: dx / h, y: dy / h, z: dz / h };
  return {
    kind: "pendulum",
    obstacleId: pendulum.id,
    normal,
    penetration: reach - h,
    lateralVelocity: state.lateralVelocity,
  };
}

/** The first hammer or wall (list order) touching the ball centred at `p`. */
export function depthRollingSolidContact(
  level: DepthRollingLevel,
  p: DepthRollingPoint,
  hazardMs: number,
): DepthRollingSolidContact | null {
  for (const obstacle of level.obstacles) {
    if (obstacle.kind === "pendulum") {
      const contact = pendulumContact(obstacle, p, hazardMs);
      if (contact) return contact;
    } else if (obstacle.kind === "barrier") {
      const min = { x: obstacle.x - obstacle.width / 2, y: DEPTH_DECK_Y, z: obstacle.z - obstacle.depth / 2 };
      const max = { x: obstacle.x + obstacle.width / 2, y: DEPTH_DECK_Y + obstacle.height, z: obstacle.z + obstacle.depth / 2 };
      const q = {
        x: clamp(p.x, min.x, max.x),
        y: clamp(p.y, min.y, max.y),
        z: clamp(p.z, min.z, max.z),
      };
      const d = Math.hypot(p.x - q.x, p.y - q.y, p.z - q.z);
      if (d >= DEPTH_BALL_RADIUS) continue;
      if (d > 0.0001) {
        return {
          kind: "barrier",
          obstacleId: obstacle.id,
          normal: { x: (p.x - q.x) / d, y: (p.y - q.y) / d, z: (p.z - q.z) / d },
          penetration: DEPTH_BALL_RADIUS - d,
          lateralVelocity: 0,
        };
      }
      // Centre inside the box: push out through the nearest face.
      const faces: [number, DepthRollingPoint][] = [
        [p.x - min.x, { x: -1, y: 0, z: 0 }],
        [max.x - p.x, { x: 1, y: 0, z: 0 }],
        [p.y - min.y, { x: 0, y: -1, z: 0 }],
        [max.y - p.y, { x: 0, y: 1, z: 0 }],
        [p.z - min.z, { x: 0, y: 0, z: -1 }],
        [max.z - p.z, { x: 0, y: 0, z: 1 }],
      ];
      let best = faces[0]!;
      for (const face of faces) if (face[0] < best[0]) best = face;
      return {
        kind: "barrier",
        obstacleId: obstacle.id,
        normal: best[1],
        penetration: DEPTH_BALL_RADIUS + best[0],
        lateralVelocity: 0,
      };
    }
  }
  return null;
}

function spikeAt(level: DepthRollingLevel, p: DepthRollingPoint): boolean {
  if (!(p.y < DEPTH_SPIKE_REACH_Y)) return false;
  for (const obstacle of level.obstacles) {
    if (obstacle.kind !== "spike") continue;
    if (Math.hypot(p.x - obstacle.x, p.z - obstacle.z) < DEPTH_BALL_RADIUS + 0.72 * obstacle.radius) return true;
  }
  return false;
}

export function depthRollingHazardAt(
  level: DepthRollingLevel,
  p: DepthRollingPoint,
  hazardMs: number,
): DepthRollingHazardKind | null {
  if (spikeAt(level, p)) return "spike";
  return depthRollingSolidContact(level, p, hazardMs)?.kind ?? null;
}

function hazardStepMs(run: DepthRollingRun, dtSeconds: number): number {
  return dtSeconds * 1000 * (run.ball.activePowerUps.has("slowTime") ? DEPTH_SLOW_TIME_RATE : 1);
}

function pathSamples(from: DepthRollingPoint, to: DepthRollingPoint): number {
  const length = Math.hypot(to.x - from.x, to.y - from.y, to.z - from.z);
  return clamp(Math.ceil(length / (0.16 * DEPTH_BALL_RADIUS)), 2, 18);
}

function lerpPoint(from: DepthRollingPoint, to: DepthRollingPoint, f: number): DepthRollingPoint {
  return { x: from.x + (to.x - from.x) * f, y: from.y + (to.y - from.y) * f, z: from.z + (to.z - from.z) * f };
}

/**
 * The hazard met along this step's path: the end point fully, the sub-steps
 * for spikes only (spikes stand still, so the sub-step times do not matter).
 */
export function depthRollingHazardSweep(run: DepthRollingRun, _dtSeconds?: number): DepthRollingHazardKind | null {
  const { ball, level } = run;
  const here = { x: ball.x, y: ball.y, z: ball.z };
  const now = depthRollingHazardAt(level, here, ball.hazardElapsedMs);
  if (now) return now;
  const n = pathSamples(ball.previous, here);
  for (let k = 1; k < n; k += 1) {
    if (spikeAt(level, lerpPoint(ball.previous, here, k / n))) return "spike";
  }
  return null;
}

/** Sideways knock-back from a hammer, m/s: 8.8 … 11.5 in the head's swing direction. */
export function depthRollingImpactPush(lateralVelocity: number, normalX: number): number {
  const sign = lateralVelocity > 0 ? 1 : lateralVelocity < 0 ? -1 : normalX > 0 ? 1 : normalX < 0 ? -1 : 1;
  return sign * clamp(0.7 * Math.abs(lateralVelocity) + 8.8, 8.8, 11.5);
}

/** Pushes the ball out of a hammer or wall it met during this step; true when one was met. */
export function depthRollingResolveSolidContact(run: DepthRollingRun, clockMs: number, dtSeconds: number): boolean {
  const { ball, level } = run;
  const stepMs = hazardStepMs(run, dtSeconds);
  const startMs = ball.hazardElapsedMs - stepMs;
  const from = { ...ball.previous };
  const to = { x: ball.x, y: ball.y, z: ball.z };
  let contact = depthRollingSolidContact(level, to, ball.hazardElapsedMs);
  if (!depthRollingSolidContact(level, from, startMs)) {
    const n = pathSamples(from, to);
    let free = 0;
    for (let k = 1; k <= n; k += 1) {
      const f = k / n;
      const found = depthRollingSolidContact(level, lerpPoint(from, to, f), startMs + stepMs * f);
      if (!found) {
        free = f;
        continue;
      }
      let low = free;
      let high = f;
      let best = found;
      for (let i = 0; i < 8; i += 1) {
        const mid = (low + high) / 2;
        const atMid = depthRollingSolidContact(level, lerpPoint(from, to, mid), startMs + stepMs * mid);
        if (atMid) {
          high = mid;
          best = atMid;
        } else {
          low = mid;
        }
      }
      const point = lerpPoint(from, to, high);
      ball.x = point.x;
      ball.y = point.y;
      ball.z = point.z;
      contact = best;
      break;
    }
  }
  if (!contact) return false;

  const push = contact.penetration + 0.035;
  ball.x += contact.normal.x * push;
  ball.y += contact.normal.y * push;
  ball.z += contact.normal.z * push;
  if (contact.normal.y > 0.45) {
    ball.vy = Math.max(0, ball.vy);
    ball.grounded = true;
  }
  if (contact.normal.y < -0.45) ball.vy = Math.min(0, ball.vy);
  if (contact.normal.z < -0.18) ball.speed = Math.max(0.42 * level.baseSpeed, 0.5 * ball.speed);

  const fresh = contact.obstacleId !== ball.lastSolidContactId || clockMs >= ball.solidImpulseCooldownUntil;
  if (contact.kind === "pendulum") {
    run.stats.impactedPendulums.add(contact.obstacleId);
    if (fresh) {
      ball.impactVx = depthRollingImpactPush(contact.lateralVelocity, contact.normal.x);
      ball.impactEndsAt = clockMs + 620;
      ball.vx *= 0.35;
      ball.speed = Math.max(0.72 * level.baseSpeed, 0.82 * ball.speed);
      ball.solidImpulseCooldownUntil = clockMs + 520;
      emitCue(run, "impact");
      emitBurst(run, "impact", ball);
    }
  } else {
    ball.vx *= contact.normal.x === 0 ? 0.82 : -0.12;
    if (fresh) {
      ball.solidImpulseCooldownUntil = clockMs + 700;
      emitCue(run, "impact");
      emitBurst(run, "impact", ball);
    }
  }
  ball.lastSolidContactId = contact.obstacleId;
  return true;
}
