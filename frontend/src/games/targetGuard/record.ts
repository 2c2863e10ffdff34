// Target guard's record: the game's own summary block, with the head-trunk
// separation measured on the way, and the finished session.
import type { ZuzuSession } from "../../data/model";
import { roundTo } from "../../math";
import type { MotionSummary } from "../../frame/motionSummary";
import { gameRecordHead, screenHeadParts, type GameScreenHead } from "../../data/gameRecord";
import {
  protocolTag,
  targetGuardHoldMs,
  targetGuardTargetCount,
  type InputStrategy,
  type TargetGuardMode,
  type TargetGuardRun,
} from "./rules";

/** The game's own block of its records (`summary.targetGuard`). */
export interface TargetGuardBlock {
  inputStrategy: InputStrategy;
  mode: TargetGuardMode;
  targetTurns: number;
  completedTurns: number;
  targetAngleDegrees: number;
  verticalTargetAngleDegrees?: number;
  meanHeadDeviationDegrees?: number;
  maximumHeadDeviationDegrees?: number;
  meanSeparationRatio?: number;
  holdSeconds: number;
  ringScoreTotal?: number;
  meanRingScore?: number;
  ringHits?: Record<"6" | "7" | "8" | "10", number>;
}

export function targetGuardBlock(run: TargetGuardRun): TargetGuardBlock {
  const s = run.settings;
  const multi = s.mode === "multiAxis";
  const dual = s.strategy === "dualImu";
  const targets = targetGuardTargetCount(s.mode);
  const block = {
    inputStrategy: s.strategy,
    mode: s.mode,
    targetTurns: targets,
    completedTurns: run.completed,
    targetAngleDegrees: s.horizontal,
  } as TargetGuardBlock;
  if (multi) block.verticalTargetAngleDegrees = s.vertical;
  // With the chest sensor the deviation is a measurement: none sampled means
  // none stored (a 0 would read as a perfect head-trunk separation).
  if (!dual) {
    block.meanHeadDeviationDegrees = 0;
    block.maximumHeadDeviationDegrees = 0;
  } else if (run.deviations.length > 0) {
    block.meanHeadDeviationDegrees = roundTo(run.deviations.reduce((a, b) => a + b, 0) / run.deviations.length, 1);
    block.maximumHeadDeviationDegrees = roundTo(Math.max(...run.deviations), 1);
  }
  if (run.ratios.length > 0) block.meanSeparationRatio = roundTo(run.ratios.reduce((a, b) => a + b, 0) / run.ratios.length, 2);
  block.holdSeconds = roundTo((run.completed * targetGuardHoldMs(s.strategy)) / 1000, 1);
  if (multi) {
    const total = run.rings.reduce((a, b) => a + b, 0);
    block.ringScoreTotal = total;
    if (run.completed > 0) block.meanRingScore = roundTo(total / run.completed, 1);
    block.ringHits = { "6": 0, "7": 0, "8": 0, "10": 0 };
    for (const r of run.rings) {
      const key = String(r) as "6" | "7" | "8" | "10";
      if (key in block.ringHits) block.ringHits[key] += 1;
    }
  }
  return block;
}

export interface TargetGuardSessionParts extends GameScreenHead {
  id?: string;
  startedAt: string;
  endedAt: string;
  sampleCount: number;
  run: TargetGuardRun;
  motion: MotionSummary;
}

export function buildTargetGuardSession(parts: TargetGuardSessionParts): ZuzuSession {
  const { run } = parts;
  const s = run.settings;
  const targets = targetGuardTargetCount(s.mode);
  const config: Record<string, unknown> = {
    difficulty: s.horizontal >= 45 ? 3 : s.horizontal >= 30 ? 2 : 1,
    motionRange: s.horizontal,
    timeLimitSeconds: 0,
    inputStrategy: s.strategy,
    targetGuardMode: s.mode,
  };
  if (s.mode === "multiAxis") config.targetGuardVerticalRange = s.vertical;
  const score = s.mode === "multiAxis" ? run.rings.reduce((a, b) => a + b, 0) * 10 : run.completed * 100;
  return {
    ...gameRecordHead({
      ...screenHeadParts(parts),
      id: parts.id ?? crypto.randomUUID(),
      startedAt: parts.startedAt || parts.endedAt,
      endedAt: parts.endedAt,
      activeMs: run.activeMs,
      protocolVersion: protocolTag,
      sampleCount: parts.sampleCount,
      game: "targetGuard",
    }),
    config,
    summary: {
      score,
      successes: run.completed,
      misses: Math.max(0, targets - run.completed),
      completionRate: (run.completed / targets) * 100,
      meanControlSpeed: parts.motion.meanControlSpeed,
      smoothness: parts.motion.smoothness,
      motionDataQuality: parts.motion.motionDataQuality,
      targetGuard: targetGuardBlock(run),
    },
  };
}
