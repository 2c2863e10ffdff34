// Harbour pilot: head yaw steers a pilot boat near the bottom of the board
// while reefs approach out of the distance. Every reef that passes counts as
// avoided; the first that strikes the boat ends the round.
import { clamp } from "../../../math";
import type { RandomFn } from "../gameRules";

type Level = 1 | 2 | 3;
const at = <T>(table: readonly [T, T, T], level: number): T => table[clamp(Math.round(level), 1, 3) - 1]!;

export const harborLevels = Object.freeze({
  speed: [17, 22, 28] as const,
  spawnMs: [1450, 1120, 880] as const,
  margin: [16, 13, 11] as const,
});

export const harborConstants = Object.freeze({ boatY: 82, horizonY: 42, firstReefY: 48, passY: 91, dropY: 114, maxStepSeconds: 0.05 });

export const harborReward = (level: number): number => 8 + 2 * clamp(Math.round(level), 1, 3);
export const harborSpawnInterval = (level: number): number => at(harborLevels.spawnMs, level);

export interface Reef {
  id: string;
  x: number;
  y: number;
  sizeFactor: number;
  rotation: number;
  variant: "jagged" | "granite";
  resolved: boolean;
  hit: boolean;
}

export function advanceReef(y: number, level: number, seconds: number): number {
  return y + at(harborLevels.speed, level) * Math.max(0, seconds);
}

/** 0.16 of the reef's size at the horizon (y 42), 1.2 at y 100, times its size factor. */
export function reefScale(y: number, sizeFactor: number): number {
  return (0.16 + clamp((y - 42) / 58, 0, 1) ** 1.3 * 1.04) * clamp(sizeFactor, 0.75, 1.25);
}

export function isReefHit(reefX: number, reefY: number, sizeFactor: number, boatX: number, boatY = harborConstants.boatY): boolean {
  const s = reefScale(reefY, sizeFactor);
  return Math.abs(reefX - boatX) <= 2.8 + 4.2 * s && Math.abs(reefY - boatY) <= 2.4 + 2.2 * s;
}

export function newReef(id: string, level: number, y: number, random: RandomFn): Reef {
  const m = at(harborLevels.margin, level);
  const x = m + random() * (100 - 2 * m);
  const sizeFactor = 0.82 + random() * 0.34;
  const rotation = -7 + random() * 14;
  const variant = random() > 0.48 ? "jagged" : "granite";
  return { id, x, y, sizeFactor, rotation, variant, resolved: false, hit: false };
}

export interface HarborRound {
  reefs: Reef[];
  lastSpawnAt: number;
  crashed: boolean;
  nextId: number;
}

export function newHarborRound(startLevel: Level | number, nowMs: number, random: RandomFn = Math.random): HarborRound {
  return {
    reefs: [newReef("reef1", startLevel, harborConstants.firstReefY, random)],
    lastSpawnAt: nowMs,
    crashed: false,
    nextId: 1,
  };
}

export interface HarborStepResult {
  round: HarborRound;
  /** Points of each reef avoided in this frame, in order. */
  rewards: number[];
  crashed: boolean;
}

/** One frame at level `level` with the boat at `boatX`. */
export function stepHarbor(
  prev: HarborRound,
  dtSeconds: number,
  level: number,
  boatX: number,
  nowMs: number,
  random: RandomFn = Math.random,
): HarborStepResult {
  if (prev.crashed) return { round: prev, rewards: [], crashed: true };
  const dt = clamp(Number.isFinite(dtSeconds) ? dtSeconds : 0, 0, harborConstants.maxStepSeconds);
  const reefs = prev.reefs.map((r) => ({ ...r, y: advanceReef(r.y, level, dt) }));
  const rewards: number[] = [];
  let crashed = false;
  for (const reef of reefs) {
    if (reef.resolved) continue;
    if (isReefHit(reef.x, reef.y, reef.sizeFactor, boatX)) {
      reef.resolved = true;
      reef.hit = true;
      crashed = true;
      break;
    }
    if (reef.y >= harborConstants.passY) {
      reef.resolved = true;
      rewards.push(harborReward(level));
    }
  }
  const round: HarborRound = { ...prev, reefs: reefs.filter((r) => r.y < harborConstants.dropY), crashed };
  if (!crashed && nowMs - prev.lastSpawnAt >= harborSpawnInterval(level)) {
    round.nextId += 1;
    round.reefs.push(newReef(`reef${round.nextId}`, level, harborConstants.horizonY, random));
    round.lastSpawnAt = nowMs;
  }
  return { round, rewards, crashed };
}
