// Rhythm lights: a target shows a direction and a halo closes on it once per
// beat; turning the head into that direction in the late part of the beat
// lights it.
import { clamp } from "../../../math";
import { isDirectionReached, type ArcadeDirection, type BoardPoint, type RandomFn } from "../gameRules";

const level = (l: number) => clamp(Math.round(l), 1, 3) - 1;

export const rhythmLevels = Object.freeze({
  directions: [
    ["left", "right"],
    ["left", "right", "up", "down"],
    ["left", "right", "up", "down", "upLeft", "upRight", "downLeft", "downRight"],
  ] as readonly (readonly ArcadeDirection[])[],
  beatMs: [2400, 1800, 1350] as const,
  threshold: [24, 24, 20] as const,
});

export const rhythmBeatMs = (l: number): number => rhythmLevels.beatMs[level(l)]!;
export const rhythmThreshold = (l: number): number => rhythmLevels.threshold[level(l)]!;
export const rhythmReward = (l: number): number => 10 + 5 * (level(l) + 1);
export const rhythmWindow = Object.freeze({ from: 0.48, to: 0.9 });

/** A direction of the level other than `current`, at random. */
export function nextRhythmDirection(current: ArcadeDirection | null, l: number, random: RandomFn): ArcadeDirection {
  const choices = rhythmLevels.directions[level(l)]!.filter((d) => d !== current);
  return choices[Math.min(choices.length - 1, Math.floor(random() * choices.length))]!;
}

export interface RhythmRound {
  direction: ArcadeDirection;
  beatStart: number;
  lit: boolean;
}

export function newRhythmRound(startLevel: number, now: number, random: RandomFn): RhythmRound {
  return { direction: nextRhythmDirection(null, startLevel, random), beatStart: now, lit: false };
}

export interface RhythmStepResult {
  round: RhythmRound;
  event: "hit" | "miss" | null;
  /** How far the beat has run, 0–1. */
  phase: number;
}

export function stepRhythm(prev: RhythmRound, l: number, now: number, cursor: BoardPoint, random: RandomFn): RhythmStepResult {
  const beat = rhythmBeatMs(l);
  let round = prev;
  let event: RhythmStepResult["event"] = null;
  if (now - prev.beatStart >= beat) {
    if (!prev.lit) event = "miss";
    round = { direction: nextRhythmDirection(prev.direction, l, random), beatStart: now, lit: false };
  }
  const a = Math.min(1, Math.max(0, now - round.beatStart) / beat);
  if (a >= rhythmWindow.from && a <= rhythmWindow.to && !round.lit && isDirectionReached(round.direction, cursor, rhythmThreshold(l))) {
    round = { ...round, lit: true };
    event = "hit";
  }
  return { round, event, phase: a };
}

/** Whether the cursor lies within 37 px of the target (false while the board has no size). */
export function isNearTarget(cursor: BoardPoint, target: BoardPoint, board: { width: number; height: number }): boolean {
  if (!(board.width > 0) || !(board.height > 0)) return false;
  return Math.hypot(((cursor.x - target.x) / 100) * board.width, ((cursor.y - target.y) / 100) * board.height) <= 37;
}
