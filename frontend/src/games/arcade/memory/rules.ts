// Memory quest: four to eight blocks light up one after the other; the player
// then holds the cursor on each, in the shown order, for 2 seconds.
import { clamp } from "../../../math";
import type { ArcadeDirection, BoardPoint, RandomFn } from "../gameRules";
import { directionPoints } from "../directionPoints";

export const memoryDwellMs = 2000;
export const memoryShowMs = Object.freeze({ step: 1050, lit: 800 });

export function memoryShowStep(elapsedMs: number, count: number): { index: number; complete: boolean } {
  const e = Math.max(0, elapsedMs);
  const k = Math.floor(e / memoryShowMs.step);
  if (k >= count) return { index: -1, complete: true };
  return { index: e % memoryShowMs.step < memoryShowMs.lit ? k : -1, complete: false };
}

export function nextMemoryBlockCount(count: number, success: boolean): number {
  return clamp(Math.round(count) + (success ? 1 : -1), 4, 8);
}

/** The badge colour's level: 1 for 4 blocks, 2 for 5 or 6, 3 for 7 or 8. */
export const memoryLevel = (count: number): number => (count <= 4 ? 1 : count <= 6 ? 2 : 3);

export const memoryReward = (count: number) => ({ points: 20 + 5 * count, bonus: 2 * count });

export function isUnderCursor(cursor: BoardPoint, block: BoardPoint): boolean {
  return ((cursor.x - block.x) / 5.5) ** 2 + ((cursor.y - block.y) / 8) ** 2 <= 1;
}

function shuffle<T>(items: readonly T[], random: RandomFn): T[] {
  const list = [...items];
  for (let i = list.length - 1; i >= 1; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [list[i], list[j]] = [list[j]!, list[i]!];
  }
  return list;
}

export interface MemoryRound {
  count: number;
  active: ArcadeDirection[];
  sequence: ArcadeDirection[];
  phase: "show" | "recall";
  lit: ArcadeDirection | null;
  recalled: number;
  showStart: number;
  held: ArcadeDirection | null;
  holdStart: number;
  progress: number;
  warning: ArcadeDirection | null;
}

export function newMemorySequence(count: number, now: number, random: RandomFn): MemoryRound {
  const n = clamp(Math.round(count), 4, 8);
  const diagonals = shuffle(["upLeft", "upRight", "downRight", "downLeft"] as ArcadeDirection[], random).slice(0, n - 4);
  const active: ArcadeDirection[] = ["up", "right", "down", "left", ...diagonals];
  return {
    count: n,
    active,
    sequence: shuffle(active, random),
    phase: "show",
    lit: null,
    recalled: 0,
    showStart: now,
    held: null,
    holdStart: 0,
    progress: 0,
    warning: null,
  };
}

export function shiftMemoryRound(round: MemoryRound, pausedMs: number): MemoryRound {
  const d = Math.max(0, pausedMs);
  return { ...round, showStart: round.showStart + d, holdStart: round.holdStart > 0 ? round.holdStart + d : 0 };
}

export type MemoryEvent = { kind: "complete"; points: number; bonus: number } | { kind: "fail" };

export function stepMemory(prev: MemoryRound, now: number, cursor: BoardPoint, random: RandomFn): { round: MemoryRound; event: MemoryEvent | null } {
  if (prev.phase === "show") {
    const step = memoryShowStep(now - prev.showStart, prev.sequence.length);
    if (step.complete) return { round: { ...prev, phase: "recall", lit: null, held: null, holdStart: 0, progress: 0, warning: null }, event: null };
    const lit = step.index >= 0 ? prev.sequence[step.index]! : null;
    return { round: lit === prev.lit ? prev : { ...prev, lit }, event: null };
  }
  const under = prev.active.find((d) => isUnderCursor(cursor, directionPoints[d])) ?? null;
  const expected = prev.sequence[prev.recalled] ?? null;
  if (under !== prev.held) {
    return {
      round: { ...prev, held: under, holdStart: under ? now : 0, progress: 0, warning: under && under !== expected ? under : null },
      event: null,
    };
  }
  if (!under) return { round: prev, event: null };
  const progress = Math.min(1, (now - prev.holdStart) / memoryDwellMs);
  if (progress < 1) return { round: { ...prev, progress }, event: null };
  if (under === expected) {
    const recalled = prev.recalled + 1;
    if (recalled >= prev.sequence.length) {
      return { round: newMemorySequence(nextMemoryBlockCount(prev.count, true), now, random), event: { kind: "complete", ...memoryReward(prev.count) } };
    }
    return { round: { ...prev, recalled, held: null, holdStart: 0, progress: 0, warning: null }, event: null };
  }
  return { round: newMemorySequence(nextMemoryBlockCount(prev.count, false), now, random), event: { kind: "fail" } };
}
