// What the ball collects and what it earns: coins, the heart, power-ups,
// checkpoints, the combo chain, perfect take-offs, near misses, and the
// spike hit that costs a heart.
import { depthRollingIsPerfectTakeoff, depthRollingSupportAt } from "./geometry";
import { depthRollingPendulumState } from "./hazards";
import {
  DEPTH_BALL_RADIUS,
  DEPTH_COIN_Y,
  DEPTH_ITEM_Y,
  type DepthRollingBouncePad,
  type DepthRollingCheckpoint,
} from "./levels";
import { emitBurst, emitCue, emitToast, type DepthRollingRun } from "./state";
import { depthRollingPickupRadii, depthRollingPowerUpDurations, depthRollingPowerUps, depthRollingToasts } from "./texts";

export const DEPTH_COMBO_WINDOW_MS = 2800;

/** 1 for combos 1–2, 2 for 3–5, 3 for 6–8, 4 for 9–11, 5 from 12 on. */
export function depthRollingComboMultiplier(combo: number): number {
  return Math.min(5, 1 + Math.floor(Math.max(0, combo) / 3));
}

/** Advances the combo chain and adds bonus points; a coin's own 100 is counted by the score. */
export function depthRollingAwardCombo(run: DepthRollingRun, points: number, isCoin: boolean): number {
  const stats = run.stats;
  stats.currentCombo = stats.activeElapsedMs <= stats.comboExpiresAt ? stats.currentCombo + 1 : 1;
  stats.maximumCombo = Math.max(stats.maximumCombo, stats.currentCombo);
  stats.comboExpiresAt = stats.activeElapsedMs + DEPTH_COMBO_WINDOW_MS;
  const multiplier = depthRollingComboMultiplier(stats.currentCombo) * (run.ball.activePowerUps.has("multiplier") ? 2 : 1);
  stats.bonusScore += isCoin ? points * (multiplier - 1) : points * multiplier;
  return multiplier;
}

/** Ends lapsed power-ups and a lapsed combo, on the active time before this step. */
export function depthRollingExpire(run: DepthRollingRun): void {
  const { ball, stats } = run;
  for (const [kind, expiry] of [...ball.activePowerUps]) {
    if (Number.isFinite(expiry) && expiry <= stats.activeElapsedMs) {
      ball.activePowerUps.delete(kind);
      emitToast(run, depthRollingToasts.powerUpEnded(depthRollingPowerUps[kind].label));
    }
  }
  if (stats.activeElapsedMs > stats.comboExpiresAt) stats.currentCombo = 0;
}

export function depthRollingCheckpointGrade(input: { deathsSinceCheckpoint: number; combo: number }): "S" | "A" | "B" {
  if (input.deathsSinceCheckpoint > 0) return "B";
  return input.combo >= 5 ? "S" : "A";
}

export function depthRollingIsCentered(checkpoint: DepthRollingCheckpoint, x: number): boolean {
  return Math.abs(x - checkpoint.x) <= 0.9 * DEPTH_BALL_RADIUS;
}

const checkpointBonus = { S: 300, A: 180, B: 80 } as const;

/** Coins, the heart, power-ups and checkpoints of this step. */
export function depthRollingCollect(run: DepthRollingRun): void {
  const { ball, stats, level } = run;
  const radii = depthRollingPickupRadii(run.settings.assistance);

  const coinRadius = ball.activePowerUps.has("magnet") ? radii.magnetCoin : radii.coin;
  for (const coin of level.coins) {
    if (stats.coins.has(coin.id)) continue;
    const y = coin.y ?? DEPTH_COIN_Y;
    if (!(Math.hypot(ball.x - coin.x, ball.z - coin.z) < coinRadius && Math.abs(ball.y - y) < radii.coinVertical)) continue;
    stats.coins.add(coin.id);
    const multiplier = depthRollingAwardCombo(run, 100, true);
    emitCue(run, "coin");
    emitBurst(run, "coin", { x: coin.x, y, z: coin.z });
    if (multiplier > 1) emitToast(run, depthRollingToasts.combo(stats.currentCombo, multiplier));
  }

  const heart = level.heart;
  if (heart && !stats.heartCollected && stats.health < 3) {
    const y = heart.y ?? DEPTH_ITEM_Y;
    if (Math.hypot(ball.x - heart.x, ball.z - heart.z) < radii.heart && Math.abs(ball.y - y) < radii.coinVertical) {
      stats.heartCollected = true;
      stats.health = Math.min(3, stats.health + 1);
      emitCue(run, "heart");
    }
  }

  for (const spot of level.powerUps) {
    if (ball.collectedPowerUpIds.has(spot.id)) continue;
    const y = spot.y ?? DEPTH_ITEM_Y;
    if (!(Math.hypot(ball.x - spot.x, ball.z - spot.z) <= radii.powerUp && Math.abs(ball.y - y) <= radii.powerUpVertical)) continue;
    if (!stats.powerUps.has(spot.id)) stats.bonusScore += 250;
    stats.powerUps.add(spot.id);
    ball.collectedPowerUpIds.add(spot.id);
    ball.activePowerUps.set(spot.kind, stats.activeElapsedMs + depthRollingPowerUpDurations[spot.kind]);
    if (spot.kind === "shield") ball.shieldCharges = 1;
    emitCue(run, "powerup");
    emitBurst(run, "powerup", { x: spot.x, y, z: spot.z });
    emitToast(run, depthRollingToasts.powerUpActivated(depthRollingPowerUps[spot.kind].label));
  }

  if (ball.fallingOffTrack) return;
  for (const checkpoint of level.checkpoints) {
    if (!(ball.previous.z < checkpoint.z && checkpoint.z <= ball.z)) continue;
    const f = (checkpoint.z - ball.previous.z) / Math.max(0.001, ball.z - ball.previous.z);
    const x = ball.previous.x + (ball.x - ball.previous.x) * f;
    const y = ball.previous.y + (ball.y - ball.previous.y) * f;
    const support = depthRollingSupportAt(level, x, checkpoint.z, 0);
    if (!support || y < support.ballY - 0.15) continue;
    if (depthRollingIsCentered(checkpoint, x)) stats.centeredTargetIds.add(checkpoint.id);
    if (!ball.streakCheckpointIds.has(checkpoint.id)) {
      ball.checkpointStreak = ball.segmentHit ? 0 : ball.checkpointStreak + 1;
      ball.streakCheckpointIds.add(checkpoint.id);
      const best = stats.maximumCheckpointStreaks.get(level.number) ?? 0;
      stats.maximumCheckpointStreaks.set(level.number, Math.max(best, ball.checkpointStreak));
      ball.segmentHit = false;
    }
    if (stats.checkpoints.has(checkpoint.id)) continue;
    stats.checkpoints.add(checkpoint.id);
    const grade = depthRollingCheckpointGrade({
      deathsSinceCheckpoint: stats.deathsAtCheckpoint,
      combo: stats.currentCombo,
    });
    stats.deathsAtCheckpoint = 0;
    const bonus = checkpointBonus[grade];
    stats.bonusScore += bonus;
    emitCue(run, "checkpoint");
    emitBurst(run, "checkpoint", { x: checkpoint.x, y: 6.4, z: checkpoint.z });
    emitToast(run, depthRollingToasts.checkpoint(grade, bonus));
  }
}

/** A take-off close to the pad's centre line earns a combo award once per pad and run. */
export function depthRollingPerfectTakeoff(run: DepthRollingRun, pad: DepthRollingBouncePad): void {
  const stats = run.stats;
  if (stats.perfectJumps.has(pad.id) || !depthRollingIsPerfectTakeoff(pad, run.ball.x)) return;
  stats.perfectJumps.add(pad.id);
  stats.centeredTargetIds.add(pad.id);
  const multiplier = depthRollingAwardCombo(run, 180, false);
  emitToast(run, depthRollingToasts.perfectTakeoff(multiplier));
}

/** A hammer passed closely without a hit, once per hammer and run. */
export function depthRollingNearMisses(run: DepthRollingRun): void {
  const { ball, stats, level } = run;
  for (const obstacle of level.obstacles) {
    if (obstacle.kind !== "pendulum") continue;
    if (stats.nearMisses.has(obstacle.id) || stats.impactedPendulums.has(obstacle.id)) continue;
    if (!(ball.z > obstacle.z + 3.2)) continue;
    const head = depthRollingPendulumState(obstacle, ball.hazardElapsedMs).head;
    const distance = Math.hypot(ball.x - head.x, ball.y - head.y, ball.z - head.z);
    const clear = DEPTH_BALL_RADIUS + obstacle.headRadius;
    if (!(distance > clear && distance <= clear + 1.35)) continue;
    stats.nearMisses.add(obstacle.id);
    const multiplier = depthRollingAwardCombo(run, 160, false);
    emitToast(run, depthRollingToasts.nearMiss(multiplier));
  }
}
