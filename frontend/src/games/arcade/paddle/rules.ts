// Paddle ball: head yaw moves a paddle that keeps balls in play against a
// wall of fifty bricks, eight of which release power-ups. The round is a
// plain state advanced by `stepPaddle` once per frame; its deadlines are
// absolute times of the page clock (0 when unset).
import { clamp } from "../../../math";

export const paddleConstants = Object.freeze({
  headRangeDegrees: 25,
  serveMs: 1500,
  effectMs: 10000,
  toastMs: 2200,
  ballRadius: 1.45,
  maxBalls: 6,
  maxStepSeconds: 0.05,
});

export const paddleConfig = Object.freeze({ difficulty: 1, motionRange: 25, timeLimitSeconds: 0 });

export type PowerUpType = "multiball" | "speed" | "widePaddle" | "shrinkPaddle" | "halveBalls";

export const powerUpGlyphs: Readonly<Record<PowerUpType, { glyph: string; label: string }>> = Object.freeze({
  multiball: { glyph: "×2", label: "多球" },
  speed: { glyph: "»", label: "加速" },
  widePaddle: { glyph: "↔", label: "加宽" },
  shrinkPaddle: { glyph: "−", label: "缩小" },
  halveBalls: { glyph: "½", label: "减球" },
});

export const powerUpToastLabels: Readonly<Record<PowerUpType, string>> = Object.freeze({
  multiball: "多球分裂",
  speed: "弹球加速",
  widePaddle: "弹板加宽",
  shrinkPaddle: "弹板缩小",
  halveBalls: "弹球减半",
});

/** Brick slots of the first wall that carry a power-up. */
export const paddlePowerUpSlots: Readonly<Record<number, PowerUpType>> = Object.freeze({
  3: "widePaddle",
  9: "multiball",
  15: "shrinkPaddle",
  21: "speed",
  28: "halveBalls",
  34: "multiball",
  41: "shrinkPaddle",
  47: "widePaddle",
});

export interface Ball {
  id: string;
  x: number;
  y: number;
  vx: number;
  vy: number;
  fast: boolean;
}

export interface Brick {
  id: string;
  row: number;
  column: number;
  x: number;
  y: number;
  width: number;
  height: number;
  broken: boolean;
  powerUp?: PowerUpType;
}

export interface FallingPowerUp {
  id: string;
  x: number;
  y: number;
  type: PowerUpType;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Circle {
  x: number;
  y: number;
  radius: number;
}

export function circleHitsRect(circle: Circle, rect: Rect): boolean {
  const nx = clamp(circle.x, rect.x, rect.x + rect.width);
  const ny = clamp(circle.y, rect.y, rect.y + rect.height);
  return Math.hypot(circle.x - nx, circle.y - ny) <= circle.radius;
}

/** Fifty bricks in five rows; each new wall moves the power-ups five bricks on. */
export function buildBrickWall(wallNumber: number): Brick[] {
  const bricks: Brick[] = [];
  const shift = 5 * (wallNumber - 1);
  for (let n = 0; n < 50; n += 1) {
    const row = Math.floor(n / 10);
    const column = n % 10;
    const slot = (((n + shift) % 50) + 50) % 50;
    const powerUp = paddlePowerUpSlots[slot];
    bricks.push({
      id: `b${wallNumber}-${n}`,
      row,
      column,
      x: 6 + 8.885 * column,
      y: 11.5 + 6.2 * row,
      width: 8.035,
      height: 4.8,
      broken: false,
      ...(powerUp ? { powerUp } : {}),
    });
  }
  return bricks;
}

/**
 * A copy after each ball in order while there are fewer than `limit` balls,
 * so that no ball in play is lost: 1 gives 2, 4 give 6, 5 give 6.
 */
export function splitBalls(balls: readonly Ball[], limit = paddleConstants.maxBalls, nextId: () => string = copyIds()): Ball[] {
  const out: Ball[] = [];
  let total = balls.length;
  for (const ball of balls) {
    out.push(ball);
    if (total < limit) {
      out.push({ ...ball, id: nextId(), vx: ball.vx === 0 ? 18 : -ball.vx, vy: ball.vy * 0.96 });
      total += 1;
    }
  }
  return out;
}

/** A single ball stays; otherwise the first, third, … remain. */
export function keepHalfBalls(balls: readonly Ball[]): Ball[] {
  if (balls.length <= 1) return [...balls];
  return balls.filter((_, i) => i % 2 === 0);
}

function copyIds(): () => string {
  let n = 0;
  return () => `copy${(n += 1)}`;
}

export function paddleCenter(yaw: number, range: number, paddleWidth: number): number {
  return 50 + clamp(yaw / Math.max(1, range), -1, 1) * (50 - clamp(paddleWidth / 2 + 1, 1, 49));
}

export function paddleWidths(difficulty: number): { base: number; narrow: number; wide: number } {
  const base = 22 - 3 * difficulty;
  return { base, narrow: Math.max(8, 0.58 * base), wide: Math.min(28, 1.55 * base) };
}

export function newBall(difficulty: number, id: string): Ball {
  return { id, x: 50, y: 78, vx: 18 + 3 * difficulty, vy: -(24 + 3 * difficulty), fast: false };
}

export interface PaddleRound {
  difficulty: number;
  balls: Ball[];
  bricks: Brick[];
  wallNumber: number;
  powerUps: FallingPowerUp[];
  wideUntil: number;
  narrowUntil: number;
  serveUntil: number;
  toastUntil: number;
  toast: string;
  broken: number;
  paddleX: number;
  paddleWidth: number;
  lost: boolean;
  nextId: number;
}

export function newPaddleRound(difficulty: number, nowMs: number): PaddleRound {
  const { base } = paddleWidths(difficulty);
  return {
    difficulty,
    balls: [newBall(difficulty, "ball1")],
    bricks: buildBrickWall(1),
    wallNumber: 1,
    powerUps: [],
    wideUntil: 0,
    narrowUntil: 0,
    serveUntil: nowMs + paddleConstants.serveMs,
    toastUntil: 0,
    toast: "",
    broken: 0,
    paddleX: 50,
    paddleWidth: base,
    lost: false,
    nextId: 1,
  };
}

/** The round with every pending deadline moved later by a pause. */
export function shiftPaddleDeadlines(round: PaddleRound, pausedMs: number): PaddleRound {
  const shift = (d: number) => (d > 0 ? d + Math.max(0, pausedMs) : d);
  return {
    ...round,
    wideUntil: shift(round.wideUntil),
    narrowUntil: shift(round.narrowUntil),
    serveUntil: shift(round.serveUntil),
    toastUntil: shift(round.toastUntil),
  };
}

export function currentPaddleWidth(round: Pick<PaddleRound, "difficulty" | "wideUntil" | "narrowUntil">, nowMs: number): number {
  const w = paddleWidths(round.difficulty);
  if (round.narrowUntil > nowMs) return w.narrow;
  if (round.wideUntil > nowMs) return w.wide;
  return w.base;
}

function applyPowerUp(round: PaddleRound, type: PowerUpType, nowMs: number): void {
  const ids = () => `ball${(round.nextId += 1)}`;
  switch (type) {
    case "multiball":
      round.balls = splitBalls(round.balls, paddleConstants.maxBalls, ids);
      break;
    case "speed":
      round.balls = round.balls.map((b) => ({
        ...b,
        vx: clamp(b.vx * 1.2, -58, 58),
        vy: clamp(b.vy * 1.2, -58, 58),
        fast: true,
      }));
      break;
    case "widePaddle":
      round.wideUntil = nowMs + paddleConstants.effectMs;
      round.narrowUntil = 0;
      break;
    case "shrinkPaddle":
      round.narrowUntil = nowMs + paddleConstants.effectMs;
      round.wideUntil = 0;
      break;
    case "halveBalls":
      round.balls = keepHalfBalls(round.balls);
      break;
  }
  round.toast = powerUpToastLabels[type];
  round.toastUntil = nowMs + paddleConstants.toastMs;
}

export interface PaddleStepResult {
  round: PaddleRound;
  /** Bricks broken in this frame. */
  broken: number;
  lost: boolean;
}

/** One frame of a running round at page time `nowMs`, with the paddle steered by `yaw`. */
export function stepPaddle(prev: PaddleRound, dtSeconds: number, yaw: number, nowMs: number): PaddleStepResult {
  if (prev.lost) return { round: prev, broken: 0, lost: true };
  const dt = clamp(Number.isFinite(dtSeconds) ? dtSeconds : 0, 0, paddleConstants.maxStepSeconds);
  const round: PaddleRound = { ...prev };
  const w = currentPaddleWidth(prev, nowMs);
  const c = paddleCenter(Number.isFinite(yaw) ? yaw : 0, paddleConstants.headRangeDegrees, w);
  round.paddleWidth = w;
  round.paddleX = c;
  if (prev.serveUntil > 0 && nowMs < prev.serveUntil) {
    round.balls = prev.balls.map((b) => ({ ...b, x: c, y: 84 }));
    return { round, broken: 0, lost: false };
  }
  round.serveUntil = 0;
  if (round.wideUntil > 0 && round.wideUntil <= nowMs) round.wideUntil = 0;
  if (round.narrowUntil > 0 && round.narrowUntil <= nowMs) round.narrowUntil = 0;
  if (round.toastUntil > 0 && round.toastUntil <= nowMs) {
    round.toastUntil = 0;
    round.toast = "";
  }

  const falling = prev.powerUps.map((p) => ({ ...p, y: p.y + 18 * dt }));
  let bricks = prev.bricks;
  let broken = 0;
  const balls: Ball[] = [];
  for (const b of prev.balls) {
    const ball = { ...b, x: b.x + b.vx * dt, y: b.y + b.vy * dt };
    if (ball.x < 2) {
      ball.x = 2;
      ball.vx = Math.abs(ball.vx);
    } else if (ball.x > 98) {
      ball.x = 98;
      ball.vx = -Math.abs(ball.vx);
    }
    if (ball.y < 2) {
      ball.y = 2;
      ball.vy = Math.abs(ball.vy);
    }
    if (ball.vy > 0 && ball.y >= 88.5 && ball.y <= 94 && Math.abs(ball.x - c) <= w / 2 + 1.4) {
      const e = (ball.x - c) / (w / 2);
      ball.y = 88.4;
      ball.vy = -Math.abs(ball.vy);
      ball.vx = clamp(ball.vx + 10 * e, -50, 50);
    }
    const hit = bricks.findIndex(
      (brick) => !brick.broken && circleHitsRect({ x: ball.x, y: ball.y, radius: paddleConstants.ballRadius }, brick),
    );
    if (hit >= 0) {
      const brick = bricks[hit]!;
      if (bricks === prev.bricks) bricks = [...prev.bricks];
      bricks[hit] = { ...brick, broken: true };
      ball.vy = -ball.vy;
      broken += 1;
      if (brick.powerUp) {
        round.nextId += 1;
        falling.push({ id: `p${round.nextId}`, x: brick.x + brick.width / 2, y: brick.y + brick.height / 2, type: brick.powerUp });
      }
    }
    if (ball.y <= 101) balls.push(ball);
  }
  round.balls = balls;
  round.bricks = bricks;
  round.broken = prev.broken + broken;

  const caught: PowerUpType[] = [];
  round.powerUps = [];
  for (const p of falling) {
    if (p.y >= 87 && p.y <= 95 && Math.abs(p.x - c) <= w / 2 + 2) caught.push(p.type);
    else if (p.y < 101) round.powerUps.push(p);
  }
  for (const type of caught) applyPowerUp(round, type, nowMs);

  if (round.bricks.every((b) => b.broken)) {
    round.wallNumber += 1;
    round.bricks = buildBrickWall(round.wallNumber);
  }
  round.lost = round.balls.length === 0;
  return { round, broken, lost: round.lost };
}
