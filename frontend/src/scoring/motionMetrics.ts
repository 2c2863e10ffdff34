// Shared game motion rules: whether a session's motion data may be shown and
// scored, the performance-based difficulty progression, the texts naming the
// progression modes, and the labelled rows of the games' own summary blocks.
import { blockDetailRules, type DetailRow } from "../programs";
import type { ScorableSession } from "./summaryTypes";

export { hasUsableMotion, minimumMotionSamples } from "../data/motionQuality";

export type DifficultyProgression = "time" | "fixed" | "performance";

export const difficultyProgressionLabels: Readonly<Record<DifficultyProgression, string>> = Object.freeze({
  time: "按时间进阶",
  fixed: "固定难度",
  performance: "按任务表现调整",
});

export const difficultyProgressionNotes: Readonly<Record<DifficultyProgression, string>> = Object.freeze({
  time: "每 20 秒提升 1 级，最高第 3 级，沿用原规则。",
  fixed: "整场保持起始难度，时间和得分均不触发升级。",
  performance:
    "每 6 次机会检查一次：成功至少 5 次升一级，最多 2 次降一级，其余保持；范围 1～3 级。这是游戏规则。",
});

const blockSize = 6;

/**
 * The level after the outcomes so far (true = success), from `start`.
 * Only complete blocks of six are judged, so the level changes exactly when
 * the 6th, 12th, … outcome arrives.
 */
export function performanceLevel(start: number, outcomes: readonly boolean[]): number {
  let level = Math.min(3, Math.max(1, Math.round(Number.isFinite(start) ? start : 1)));
  for (let end = blockSize; end <= outcomes.length; end += blockSize) {
    let successes = 0;
    for (let i = end - blockSize; i < end; i += 1) if (outcomes[i]) successes += 1;
    if (successes >= 5) level = Math.min(3, level + 1);
    else if (successes <= 2) level = Math.max(1, level - 1);
  }
  return level;
}

/** A labelled result row: [label, text]. */
export type { DetailRow };

const rec = (value: unknown): Record<string, unknown> | null =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

/**
 * Result rows of the first own block present, looked for in the order the
 * programmes' detail rules give (ski, roller coaster, target guard, flight).
 */
export function gameDetailRows(session: ScorableSession): DetailRow[] {
  const summary = rec(session?.summary);
  if (!summary) return [];
  for (const { block, rule } of blockDetailRules()) {
    const value = rec(summary[block]);
    if (value) return rule.rows(value, session);
  }
  return [];
}
