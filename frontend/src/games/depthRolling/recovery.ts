// Losing and regaining a life: the spike hit, the fall into the sea, the
// three seconds of recovery and the respawn at the level start (campaign) or
// near the last checkpoint passed (free mode).
import { depthRollingCruiseFactor, depthRollingNeutralControl } from "./control";
import { depthRollingSupportAt, depthRollingTrackProfileAt } from "./geometry";
import { depthRollingHazardAt } from "./hazards";
import {
  DEPTH_BALL_RADIUS,
  DEPTH_BALL_Y,
  depthRollingStartPoint,
  type DepthRollingLevel,
  type DepthRollingPoint,
} from "./levels";
import { clamp } from "./numbers";
import {
  emit,
  emitBurst,
  emitCue,
  emitToast,
  type DepthRollingFailureKind,
  type DepthRollingRun,
} from "./state";
import { depthRollingToasts } from "./texts";

export const DEPTH_RECOVERY_MS = 3000;
export const DEPTH_INVULNERABLE_MS = 1200;
export const DEPTH_RESPAWN_GRACE_MS = 650;
const SEA_Y = DEPTH_BALL_RADIUS;

/** What the respawn needs of the head input. */
export interface DepthRollingCalibrationInput {
  streamReady: boolean;
  calibrate?: () => boolean;
}

function resetJump(run: DepthRollingRun): void {
  run.ball.jumpSpeedScale = 1;
  run.ball.jumpForwardSpeed = null;
}

/** A spike hit (the caller has checked the invulnerability time): the shield absorbs it, else a heart is lost. */
export function depthRollingSpikeHit(run: DepthRollingRun, clockMs: number): void {
  const { ball, stats } = run;
  ball.checkpointStreak = 0;
  ball.segmentHit = true;
  resetJump(run);
  stats.currentCombo = 0;
  stats.comboExpiresAt = 0;
  if (ball.shieldCharges > 0) {
    ball.shieldCharges = 0;
    ball.activePowerUps.delete("shield");
    ball.invulnerableUntil = clockMs + DEPTH_INVULNERABLE_MS;
    ball.x = ball.previous.x;
    ball.z = ball.previous.z - 1.1;
    ball.vx *= -0.25;
    ball.vy = 3.4;
    ball.grounded = false;
    emitCue(run, "powerup");
    emitBurst(run, "powerup", ball);
    emitToast(run, depthRollingToasts.shieldAbsorbed);
    return;
  }
  stats.spikeHits += 1;
  stats.failureBreakdown.spike += 1;
  stats.health = Math.max(0, stats.health - 1);
  emitCue(run, "spike");
  emitBurst(run, "impact", ball);
  if (stats.health === 0) {
    depthRollingFail(run, "spike", clockMs, { ...ball.previous }, false);
    return;
  }
  ball.x = ball.previous.x;
  ball.z = ball.previous.z - 2.2;
  ball.y = Math.max(ball.previous.y, 5.65);
  ball.vx *= -0.45;
  ball.vy = 5.2;
  ball.speed *= 0.62;
  ball.grounded = false;
  ball.invulnerableUntil = clockMs + DEPTH_INVULNERABLE_MS;
}

/** The sea test of a playing frame; true when the ball fell and the life failed. */
export function depthRollingSeaTest(run: DepthRollingRun, clockMs: number): boolean {
  const { ball, level } = run;
  const support = depthRollingSupportAt(level, ball.x, ball.z);
  const below = !ball.grounded && support !== null && ball.y < support.ballY - 0.025;
  if (!ball.supportPenetration && !below && !(ball.y <= SEA_Y)) return false;
  const origin = ball.supportPenetration || below ? { x: ball.x, y: ball.y, z: ball.z } : { ...ball.previous };
  ball.y = SEA_Y;
  emitCue(run, "water");
  emitBurst(run, "water", ball);
  depthRollingFail(run, "water", clockMs, origin, true);
  return true;
}

/** Ends the life: the ball rests at the origin (moved back off hazards) and recovery starts. */
export function depthRollingFail(
  run: DepthRollingRun,
  kind: DepthRollingFailureKind,
  clockMs: number,
  origin: DepthRollingPoint,
  count = true,
): void {
  const { ball, stats, level } = run;
  const at = { ...origin };
  if (kind !== "water") {
    for (let i = 0; i < 10 && depthRollingHazardAt(level, at, ball.hazardElapsedMs); i += 1) at.z -= 0.5;
  }
  const support = depthRollingSupportAt(level, at.x, at.z);
  ball.x = at.x;
  ball.z = at.z;
  ball.y = Math.max(support ? support.ballY : SEA_Y, SEA_Y, ball.y, at.y);
  ball.speed = 0;
  ball.vx = 0;
  ball.impactVx = 0;
  ball.impactEndsAt = 0;
  ball.vy = 0;
  ball.grounded = support !== null;
  ball.lastSupport = support;
  ball.fallingOffTrack = false;
  ball.fallEdge = null;
  ball.supportPenetration = false;
  ball.recoveryFailure = kind;
  ball.recoveryStartedAt = clockMs;
  ball.recoveryEndsAt = clockMs + DEPTH_RECOVERY_MS;
  ball.recoveryOrigin = { x: ball.x, y: ball.y, z: ball.z };
  ball.invulnerableUntil = 0;

  ball.checkpointStreak = 0;
  ball.segmentHit = false;
  resetJump(run);
  ball.recoveryCheckpointId =
    run.settings.mode === "free"
      ? depthRollingRespawnPoint(level, stats.checkpoints, ball.furthestZ).checkpointId ?? null
      : null;

  stats.deaths += 1;
  stats.deathsAtCheckpoint += 1;
  stats.health = 0;
  stats.currentCombo = 0;
  stats.comboExpiresAt = 0;
  ball.activePowerUps.clear();
  ball.shieldCharges = 0;
  if (count) stats.failureBreakdown[kind] += 1;

  run.recoveryCountdown = 3;
  run.state = "recovering";
  emit(run, { type: "failed", kind });
}

/** One recovering frame: the ball sinks (sea) or bobs (spike); respawns after three seconds of game clock. */
export function depthRollingRecover(run: DepthRollingRun, clockMs: number, input: DepthRollingCalibrationInput): void {
  const { ball, level } = run;
  const e = clamp((clockMs - ball.recoveryStartedAt) / DEPTH_RECOVERY_MS, 0, 1);
  const origin = ball.recoveryOrigin;
  const floor = Math.max(SEA_Y, depthRollingSupportAt(level, origin.x, origin.z)?.ballY ?? SEA_Y);
  if (ball.recoveryFailure === "water") ball.y = Math.max(floor, origin.y - 7 * e);
  else ball.y = Math.max(floor, DEPTH_BALL_Y + 1.6 * Math.sin(Math.PI * e));
  run.recoveryCountdown = Math.max(0, Math.ceil((ball.recoveryEndsAt - clockMs) / 1000));
  if (clockMs >= ball.recoveryEndsAt) depthRollingRespawn(run, clockMs, input);
}

/** Puts the ball back and resumes play; after a sea fall a live head stream is recalibrated. */
export function depthRollingRespawn(run: DepthRollingRun, clockMs: number, input: DepthRollingCalibrationInput): void {
  const { ball, stats, level } = run;
  let recalibrated = false;
  if (ball.recoveryFailure === "water" && input.streamReady && input.calibrate) recalibrated = Boolean(input.calibrate());

  let point: DepthRollingPoint;
  let restore: readonly string[];
  if (run.settings.mode === "free") {
    const spot = depthRollingRespawnPoint(level, stats.checkpoints, ball.furthestZ);
    point = spot.point;
    restore = spot.restorePowerUpIds;
  } else {
    point = depthRollingStartPoint(level);
    restore = level.powerUps.map((spot) => spot.id);
  }
  const support = depthRollingSupportAt(level, point.x, point.z);
  point = { ...point, y: Math.max(point.y, support?.ballY ?? point.y) };
  for (const id of restore) ball.collectedPowerUpIds.delete(id);

  ball.x = point.x;
  ball.y = point.y;
  ball.z = point.z;
  ball.previous = { ...point };
  ball.vx = 0;
  ball.impactVx = 0;
  ball.impactEndsAt = 0;
  ball.vy = 0;
  ball.speed = level.baseSpeed * depthRollingCruiseFactor(run.settings.cruisePercent);
  ball.grounded = true;
  ball.command = depthRollingNeutralControl();
  ball.controlQueue = [];
  ball.recoveryFailure = null;
  ball.recoveryCheckpointId = null;
  ball.lastBouncePadId = null;
  ball.lastSolidContactId = null;
  ball.fallEdge = null;
  ball.fallingOffTrack = false;
  ball.lastSupport = support;
  ball.supportPenetration = false;
  ball.invulnerableUntil = clockMs + DEPTH_RESPAWN_GRACE_MS;
  ball.solidImpulseCooldownUntil = 0;
  ball.activePowerUps.clear();
  ball.shieldCharges = 0;
  resetJump(run);
  ball.checkpointStreak = 0;
  ball.streakCheckpointIds.clear();
  ball.segmentHit = false;

  stats.health = 3;
  stats.currentCombo = 0;
  stats.comboExpiresAt = 0;
  run.recoveryCountdown = 0;
  run.state = "playing";
  emit(run, { type: "respawned", recalibrated });
}

export interface DepthRollingRespawnPoint {
  point: DepthRollingPoint;
  checkpointId?: string;
  restorePowerUpIds: string[];
}

/** Free mode: a clear spot at or up to 12 m before the last checkpoint passed, and the power-ups of its stretch. */
export function depthRollingRespawnPoint(
  level: DepthRollingLevel,
  passed: ReadonlySet<string>,
  furthestZ: number,
): DepthRollingRespawnPoint {
  const start = depthRollingStartPoint(level);
  const sorted = [...level.checkpoints].sort((a, b) => a.z - b.z);
  let point = start;
  let checkpointId: string | undefined;
  let stretchEnd = sorted[0]?.z ?? level.length;
  search: for (let i = sorted.length - 1; i >= 0; i -= 1) {
    const checkpoint = sorted[i]!;
    if (!passed.has(checkpoint.id) || !(checkpoint.z <= furthestZ)) continue;
    const floorZ = i > 0 ? sorted[i - 1]!.z : start.z;
    for (let d = 0; d <= 12; d += 2) {
      const z = checkpoint.z - d;
      if (z < start.z || z < floorZ) continue;
      const spot = depthRollingClearSpotAt(level, z);
      if (!spot) continue;
      point = spot;
      checkpointId = checkpoint.id;
      stretchEnd = sorted[i + 1]?.z ?? level.length;
      break search;
    }
  }
  const restorePowerUpIds = level.powerUps
    .filter((spot) => point.z <= spot.z && spot.z < stretchEnd)
    .map((spot) => spot.id);
  return checkpointId ? { point, checkpointId, restorePowerUpIds } : { point, restorePowerUpIds };
}

const CLEARANCE = 1.75;

/** A point on the deck's centre line at z with 9 m ahead free of ledges, pads and hazards, or null. */
export function depthRollingClearSpotAt(level: DepthRollingLevel, z: number): DepthRollingPoint | null {
  const profile = depthRollingTrackProfileAt(level, z);
  if (!profile) return null;
  const x = profile.centerX;
  for (let step = 0; step <= 8; step += 1) {
    const at = z + step;
    const support = depthRollingSupportAt(level, x, at, CLEARANCE);
    if (!support || support.kind !== "track") return null;
    for (const ledge of level.elevatedLedges) {
      if (at >= ledge.startZ - CLEARANCE && at <= ledge.endZ + CLEARANCE && Math.abs(x - ledge.centerX) <= ledge.width / 2 + CLEARANCE) {
        return null;
      }
    }
    for (const pad of level.bouncePads) {
      if (Math.hypot(x - pad.x, at - pad.z) <= pad.radius + CLEARANCE) return null;
    }
    for (const obstacle of level.obstacles) {
      const dx = Math.abs(x - obstacle.x);
      const dz = Math.abs(at - obstacle.z);
      if (obstacle.kind === "spike") {
        if (Math.hypot(dx, dz) <= obstacle.radius + CLEARANCE) return null;
      } else if (obstacle.kind === "barrier") {
        if (dx <= obstacle.width / 2 + CLEARANCE && dz <= obstacle.depth / 2 + CLEARANCE) return null;
      } else {
        const reach = Math.sin(Math.abs(obstacle.swingAngle)) * obstacle.length + obstacle.headRadius + CLEARANCE;
        if (dx <= reach && dz <= obstacle.headRadius + CLEARANCE) return null;
      }
    }
  }
  return { x, y: DEPTH_BALL_Y, z };
}
