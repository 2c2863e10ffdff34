// The record every arcade game stores: the session envelope in its stored
// field order, then `kind`, `game`, `config` and `summary`. The full-screen
// games store their fixed settings and an unrounded completion rate; the
// framed games their chosen settings and a rate to one decimal.
import type { ZuzuSession } from "../../data/model";
import { roundTo } from "../../math";
import type { DifficultyProgression } from "../../scoring/motionMetrics";
import { newSessionId } from "../../tasks/board/taskSession";
import type { MotionSummary } from "../../frame/motionSummary";
import { gameRecordHead, screenHeadParts, type GameScreenHead } from "../../data/gameRecord";

/** The `game` id of an arcade programme (its descriptor in the registry names it). */
export type ArcadeGameId = string;

/** The settings of a framed game, chosen while no round runs. */
export interface ArcadeGameConfig {
  difficulty: 1 | 2 | 3;
  rangePercent: 60 | 80 | 100;
  timeLimitSeconds: 60 | 90 | 120;
  difficultyProgression?: DifficultyProgression;
  fireflyMode?: string;
}

/** The fixed settings of a full-screen game. */
export interface FullScreenGameConfig {
  difficulty: number;
  motionRange: number;
  timeLimitSeconds: number;
}

export interface ArcadeCounts {
  score: number;
  successes: number;
  misses: number;
}

export interface ArcadeGameSummary extends ArcadeCounts, MotionSummary {
  completionRate: number;
  finalDifficulty?: number;
  [field: string]: unknown;
}

export type ArcadeGameSession = ZuzuSession<ArcadeGameSummary, Record<string, unknown>>;

export interface ArcadeSessionParts extends GameScreenHead {
  id?: string;
  startedAt: string;
  endedAt: string;
  /** Active milliseconds of the session clock, pauses excluded. */
  activeMs: number;
  sampleCount: number;
  game: ArcadeGameId;
  config: Record<string, unknown>;
  summary: ArcadeGameSummary;
}

export function buildArcadeSession(parts: ArcadeSessionParts): ArcadeGameSession {
  return {
    ...gameRecordHead({
      ...screenHeadParts(parts),
      id: parts.id ?? newSessionId(),
      startedAt: parts.startedAt,
      endedAt: parts.endedAt,
      activeMs: parts.activeMs,
      sampleCount: parts.sampleCount,
      game: parts.game,
    }),
    config: parts.config,
    summary: parts.summary,
  };
}

/** Successes over all outcomes in percent, unrounded; 0 without outcomes. */
export function fullScreenSummary(counts: ArcadeCounts, motion: MotionSummary): ArcadeGameSummary {
  const total = counts.successes + counts.misses;
  return {
    score: counts.score,
    successes: counts.successes,
    misses: counts.misses,
    completionRate: total > 0 ? (counts.successes / total) * 100 : 0,
    meanControlSpeed: motion.meanControlSpeed,
    smoothness: motion.smoothness,
    motionDataQuality: motion.motionDataQuality,
  };
}

const ownLevelGames: ReadonlySet<ArcadeGameId> = new Set(["fireflyCatch", "memoryQuest"]);

export function framedConfig(game: ArcadeGameId, config: ArcadeGameConfig): Record<string, unknown> {
  const out: Record<string, unknown> = {
    difficulty: config.difficulty,
    motionRange: config.rangePercent,
    timeLimitSeconds: config.timeLimitSeconds,
  };
  if (!ownLevelGames.has(game)) out.difficultyProgression = config.difficultyProgression ?? "time";
  if (game === "fireflyCatch") {
    out.fireflyMode = config.fireflyMode;
    out.adaptiveDifficulty = true;
  }
  return out;
}

/** Successes over opportunities in percent to one decimal, then the game's own fields last. */
export function framedSummary(
  game: ArcadeGameId,
  counts: ArcadeCounts & { opportunities: number },
  motion: MotionSummary,
  level: number,
  extra: Record<string, unknown> = {},
): ArcadeGameSummary {
  const out: ArcadeGameSummary = {
    score: counts.score,
    successes: counts.successes,
    misses: counts.misses,
    completionRate: counts.opportunities > 0 ? roundTo((counts.successes / counts.opportunities) * 100, 1) : 0,
    meanControlSpeed: motion.meanControlSpeed,
    smoothness: motion.smoothness,
    motionDataQuality: motion.motionDataQuality,
  };
  if (!ownLevelGames.has(game)) out.finalDifficulty = level;
  return { ...out, ...extra };
}
