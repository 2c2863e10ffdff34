// Support geometry of a level: the blended deck profile, ledge heights, the
// surface under a point, bounce pads and the swept landing test. Pure
// functions over the immutable level records; linear scans are enough for a
// handful of segments, ledges and pads.
import {
  DEPTH_ABUT_TOLERANCE,
  DEPTH_BALL_RADIUS,
  DEPTH_BALL_Y,
  DEPTH_DECK_Y,
  DEPTH_SEAM_BLEND,
  type DepthRollingBouncePad,
  type DepthRollingLedge,
  type DepthRollingLevel,
  type DepthRollingPoint,
} from "./levels";
import { clamp } from "./numbers";

export interface DepthRollingTrackProfile {
  centerX: number;
  width: number;
}

export interface DepthRollingSupport {
  id: string;
  kind: "track" | "ledge";
  centerX: number;
  width: number;
  startZ: number;
  endZ: number;
  surfaceY: number;
  ballY: number;
}

export interface DepthRollingSurfaceContact {
  currentSupport: DepthRollingSupport | null;
  pathSupported: boolean;
  landing?: { point: DepthRollingPoint; progress: number; support: DepthRollingSupport };
}

/** Deck centre and width at z, blended over 6 m across each seam; null over a gap or off the course. */
export function depthRollingTrackProfileAt(level: DepthRollingLevel, z: number): DepthRollingTrackProfile | null {
  const tracks = level.tracks;
  for (let i = 1; i < tracks.length; i += 1) {
    const previous = tracks[i - 1]!;
    const next = tracks[i]!;
    if (Math.abs(previous.endZ - next.startZ) >= DEPTH_ABUT_TOLERANCE) continue;
    const from = previous.endZ - DEPTH_SEAM_BLEND;
    if (z < from || z > next.startZ + DEPTH_SEAM_BLEND) continue;
    const s = clamp((z - from) / (2 * DEPTH_SEAM_BLEND), 0, 1);
    return {
      centerX: previous.centerX + (next.centerX - previous.centerX) * s,
      width: previous.width + (next.width - previous.width) * s,
    };
  }
  for (const track of tracks) {
    if (track.startZ <= z && z <= track.endZ) return { centerX: track.centerX, width: track.width };
  }
  return null;
}

/** Height of the ledge top above the deck at z (ramps at both ends), or null outside the ledge. */
export function depthRollingLedgeHeightAt(ledge: DepthRollingLedge, z: number): number | null {
  if (z < ledge.startZ || z > ledge.endZ) return null;
  const ramp = Math.min(ledge.rampLength, (ledge.endZ - ledge.startZ) / 2);
  if (ramp > 0 && z < ledge.startZ + ramp) return (ledge.height * (z - ledge.startZ)) / ramp;
  if (ramp > 0 && z > ledge.endZ - ramp) return (ledge.height * (ledge.endZ - z)) / ramp;
  return ledge.height;
}

/**
 * The surface under the ball's centre at (x, z): the deck, or a ledge where it
 * stands higher. `margin` narrows every half-width.
 */
export function depthRollingSupportAt(
  level: DepthRollingLevel,
  x: number,
  z: number,
  margin = 0,
): DepthRollingSupport | null {
  const inset = Math.max(0, margin);
  let support: DepthRollingSupport | null = null;
  const profile = depthRollingTrackProfileAt(level, z);
  if (profile && Math.abs(x - profile.centerX) <= profile.width / 2 - inset) {
    const segment = level.tracks.find((track) => track.startZ <= z && z <= track.endZ);
    if (segment) {
      support = {
        id: segment.id,
        kind: "track",
        centerX: profile.centerX,
        width: profile.width,
        startZ: segment.startZ,
        endZ: segment.endZ,
        surfaceY: DEPTH_DECK_Y,
        ballY: DEPTH_BALL_Y,
      };
    }
  }
  for (const ledge of level.elevatedLedges) {
    const height = depthRollingLedgeHeightAt(ledge, z);
    if (height === null || Math.abs(x - ledge.centerX) > ledge.width / 2 - inset) continue;
    const surfaceY = DEPTH_DECK_Y + height;
    if (support && surfaceY <= support.surfaceY + 0.001) continue;
    support = {
      id: ledge.id,
      kind: "ledge",
      centerX: ledge.centerX,
      width: ledge.width,
      startZ: ledge.startZ,
      endZ: ledge.endZ,
      surfaceY,
      ballY: surfaceY + DEPTH_BALL_RADIUS,
    };
  }
  return support;
}

/** The first pad (list order) whose centre lies within its radius of (x, z). */
export function depthRollingBouncePadAt(level: DepthRollingLevel, x: number, z: number): DepthRollingBouncePad | null {
  for (const pad of level.bouncePads) {
    if (Math.hypot(x - pad.x, z - pad.z) <= pad.radius) return pad;
  }
  return null;
}

export function depthRollingIsPerfectTakeoff(pad: DepthRollingBouncePad, x: number): boolean {
  return Math.abs(x - pad.x) <= 0.42 * pad.radius;
}

/** A falling path that reaches the resting height from at most 0.02 m below it. */
export function depthRollingCrossesSurface(
  previousY: number,
  currentY: number,
  verticalVelocity: number,
  ballY = DEPTH_BALL_Y,
): boolean {
  return verticalVelocity <= 0 && previousY >= ballY - 0.02 && currentY <= ballY;
}

function pointAt(from: DepthRollingPoint, to: DepthRollingPoint, f: number): DepthRollingPoint {
  return { x: from.x + (to.x - from.x) * f, y: from.y + (to.y - from.y) * f, z: from.z + (to.z - from.z) * f };
}

/**
 * Swept support test along a step: whether every sample of the path has a
 * surface under it, and the first point where a falling ball meets one.
 */
export function depthRollingContinuousSurfaceContact(
  level: DepthRollingLevel,
  from: DepthRollingPoint,
  to: DepthRollingPoint,
  verticalVelocity: number,
): DepthRollingSurfaceContact {
  const distance = Math.hypot(to.x - from.x, to.z - from.z);
  const samples = clamp(Math.ceil(distance / (0.28 * DEPTH_BALL_RADIUS)), 1, 48);
  let pathSupported = depthRollingSupportAt(level, from.x, from.z) !== null;
  let previousY = from.y;
  let landing: DepthRollingSurfaceContact["landing"];
  for (let i = 1; i <= samples; i += 1) {
    const f = i / samples;
    const sample = pointAt(from, to, f);
    const support = depthRollingSupportAt(level, sample.x, sample.z);
    if (!support) pathSupported = false;
    if (!landing && support && depthRollingCrossesSurface(previousY, sample.y, verticalVelocity, support.ballY)) {
      let low = (i - 1) / samples;
      let high = f;
      let best = support;
      for (let k = 0; k < 10; k += 1) {
        const mid = (low + high) / 2;
        const point = pointAt(from, to, mid);
        const found = depthRollingSupportAt(level, point.x, point.z);
        if (!found || point.y >= found.ballY - 0.025) {
          low = mid;
        } else {
          high = mid;
          best = found;
        }
      }
      const point = pointAt(from, to, high);
      const there = depthRollingSupportAt(level, point.x, point.z) ?? best;
      landing = { point: { x: point.x, y: there.ballY, z: point.z }, progress: high, support: there };
    }
    previousY = sample.y;
  }
  const currentSupport = depthRollingSupportAt(level, to.x, to.z);
  return landing ? { currentSupport, pathSupported, landing } : { currentSupport, pathSupported };
}
