// Bird canyon: canyon walls with gaps scroll towards a bird that head pitch
// raises and lowers; candy arcs lead from gap to gap. The round is a plain
// state advanced by `stepBird` once per frame.
import { clamp } from "../../../math";
import type { RandomFn } from "../gameRules";

export const birdConstants = Object.freeze({
  birdWidth: 5.8,
  birdHeight: 6.2,
  birdLeft: 47.1,
  birdRight: 52.9,
  wallWidth: 7.4,
  smallestGap: 9.3,
  gapShrinkPerWall: 1.875,
  firstWallX: 110,
  wallSpacing: 44,
  lookAhead: 146,
  headRangeDegrees: 18,
  maxStepSeconds: 0.08,
});

export const birdConfig = Object.freeze({ difficulty: 1, motionRange: 18, timeLimitSeconds: 0 });

export interface CanyonWall {
  id: string;
  /** Course position of the left edge. */
  x: number;
  gapY: number;
  gapSize: number;
  resolved: boolean;
}

export interface Candy {
  id: string;
  x: number;
  y: number;
  tone: 0 | 1 | 2;
  collected: boolean;
}

export function birdScrollSpeed(difficulty: number): number {
  return 8 + 2.2 * difficulty;
}

/** The height of wall `index`'s gap: 35.5 for the first wall at difficulty 1, down to 9.3. */
export function pipeGapSize(index: number, difficulty: number): number {
  return Math.max(9.3, 38 - 2.5 * clamp(difficulty, 1, 3) - 1.875 * Math.max(0, Math.floor(index)));
}

/** Whether the bird at height `birdY` hits a wall whose left edge is at screen x `wall.x`. */
export function isPipeCollision(birdY: number, wall: { x: number; gapY: number; gapSize: number }): boolean {
  const overlaps = wall.x <= birdConstants.birdRight && wall.x + birdConstants.wallWidth >= birdConstants.birdLeft;
  if (!overlaps) return false;
  const half = birdConstants.birdHeight / 2;
  return birdY - half < wall.gapY - wall.gapSize / 2 || birdY + half > wall.gapY + wall.gapSize / 2;
}

export function candyCount(startX: number, endX: number): number {
  return Math.max(2, Math.ceil(Math.abs(endX - startX) / 2.2) + 1);
}

/** `count` candies from start to end, bulging 3 upwards in the middle. */
export function candyArc(
  startX: number,
  endX: number,
  startY: number,
  endY: number,
  count: number,
  nextId: () => string = defaultIds(),
): Candy[] {
  const out: Candy[] = [];
  for (let k = 0; k < count; k += 1) {
    const s = count === 1 ? 0.5 : k / (count - 1);
    out.push({
      id: nextId(),
      x: startX + (endX - startX) * s,
      y: startY + (endY - startY) * s - 3 * Math.sin(Math.PI * s),
      tone: (k % 3) as 0 | 1 | 2,
      collected: false,
    });
  }
  return out;
}

/** A candy at screen x `candy.x` is picked by a bird at height `birdY`. */
export function isCandyPicked(candy: { x: number; y: number }, birdY: number): boolean {
  return Math.abs(candy.x - 50) <= 3.4 && Math.abs(candy.y - birdY) <= 4.4;
}

/** The bird's height for a pitch: head up raises it, from 12 to 88. */
export function birdHeightForPitch(pitch: number): number {
  return 50 - clamp(pitch / birdConstants.headRangeDegrees, -1, 1) * 38;
}

function defaultIds(): () => string {
  let n = 0;
  return () => `c${(n += 1)}`;
}

export interface BirdRound {
  difficulty: number;
  distance: number;
  birdY: number;
  walls: CanyonWall[];
  candies: Candy[];
  nextWallIndex: number;
  /** The most recently added wall: the next candy arc starts at its gap. */
  lastWall: CanyonWall | null;
  passed: number;
  picked: number;
  collided: boolean;
  nextId: number;
}

function makeWall(round: BirdRound, x: number, random: RandomFn): CanyonWall {
  const gapSize = pipeGapSize(round.nextWallIndex, round.difficulty);
  const m = gapSize / 2 + 4;
  round.nextWallIndex += 1;
  round.nextId += 1;
  return { id: `w${round.nextId}`, x, gapY: m + random() * (100 - 2 * m), gapSize, resolved: false };
}

function idsOf(round: BirdRound): () => string {
  return () => `c${(round.nextId += 1)}`;
}

/** Adds walls (and their candy arcs) while the last one is less than 146 ahead. Mutates `round`. */
function extendCourse(round: BirdRound, random: RandomFn): void {
  for (;;) {
    const last = round.walls[round.walls.length - 1];
    if (last && last.x - round.distance >= birdConstants.lookAhead) return;
    const from = round.lastWall;
    const x = last ? last.x + birdConstants.wallSpacing : round.distance + birdConstants.lookAhead;
    const wall = makeWall(round, x, random);
    const half = birdConstants.wallWidth / 2;
    if (from) {
      // Count from the walls' own spacing: the gap centres carry float noise
      // that would give some arcs one candy more.
      const arc = candyArc(from.x + half, wall.x + half, from.gapY, wall.gapY, candyCount(from.x, wall.x), idsOf(round));
      round.candies.push(...arc.slice(1));
    } else {
      const startX = round.distance + 55;
      round.candies.push(...candyArc(startX, wall.x + half, 50, wall.gapY, candyCount(startX, wall.x + half), idsOf(round)));
    }
    round.walls.push(wall);
    round.lastWall = wall;
  }
}

/** A new course: walls 0 and 1 at 110 and 154 with their two candy arcs. */
export function newBirdRound(difficulty: number, random: RandomFn = Math.random): BirdRound {
  const round: BirdRound = {
    difficulty,
    distance: 0,
    birdY: 50,
    walls: [],
    candies: [],
    nextWallIndex: 0,
    lastWall: null,
    passed: 0,
    picked: 0,
    collided: false,
    nextId: 0,
  };
  const half = birdConstants.wallWidth / 2;
  const first = makeWall(round, birdConstants.firstWallX, random);
  round.candies.push(...candyArc(55, first.x + half, 50, first.gapY, candyCount(55, first.x + half), idsOf(round)));
  const second = makeWall(round, birdConstants.firstWallX + birdConstants.wallSpacing, random);
  const arc = candyArc(first.x + half, second.x + half, first.gapY, second.gapY, candyCount(first.x, second.x), idsOf(round));
  round.candies.push(...arc.slice(1));
  round.walls.push(first, second);
  round.lastWall = second;
  return round;
}

export interface BirdStepResult {
  round: BirdRound;
  /** Candies picked in this frame (each plays one chime note). */
  picked: number;
  /** Walls passed in this frame. */
  passed: number;
  collided: boolean;
}

/** One frame of a running round: scroll, move the bird, pass or hit walls, pick candies, extend the course. */
export function stepBird(prev: BirdRound, dtSeconds: number, pitch: number, random: RandomFn = Math.random): BirdStepResult {
  if (prev.collided) return { round: prev, picked: 0, passed: 0, collided: true };
  const dt = clamp(Number.isFinite(dtSeconds) ? dtSeconds : 0, 0, birdConstants.maxStepSeconds);
  const round: BirdRound = { ...prev, walls: [], candies: [] };
  round.distance = prev.distance + birdScrollSpeed(prev.difficulty) * dt;
  round.birdY = birdHeightForPitch(Number.isFinite(pitch) ? pitch : 0);
  let collided = false;
  let passed = 0;
  for (const w of prev.walls) {
    const screenX = w.x - round.distance;
    if (isPipeCollision(round.birdY, { x: screenX, gapY: w.gapY, gapSize: w.gapSize })) collided = true;
    let wall = w;
    if (!w.resolved && screenX + birdConstants.wallWidth < 47) {
      wall = { ...w, resolved: true };
      passed += 1;
    }
    if (screenX > -10) round.walls.push(wall);
  }
  let picked = 0;
  for (const c of prev.candies) {
    const screenX = c.x - round.distance;
    if (c.collected || screenX <= -5) continue;
    if (isCandyPicked({ x: screenX, y: c.y }, round.birdY)) {
      picked += 1;
      continue;
    }
    round.candies.push(c);
  }
  round.passed = prev.passed + passed;
  round.picked = prev.picked + picked;
  round.collided = collided;
  extendCourse(round, random);
  return { round, picked, passed, collided };
}

/** 10 points a passed wall, 1 a candy. */
export function birdScore(round: Pick<BirdRound, "passed" | "picked">): number {
  return 10 * round.passed + round.picked;
}
