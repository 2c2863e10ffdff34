// The three objectives of each level, their progress from the run
// statistics, and the run's score.
import type { DepthRollingLevel } from "./levels";
import type { DepthRollingRunStats } from "./state";

export type DepthRollingObjectiveId = "alignment" | "checkpoint-streak" | "bonus-route";

export interface DepthRollingObjective {
  id: DepthRollingObjectiveId;
  label: string;
  description: string;
  target: number;
  ledgeIds?: string[];
  coinIds?: string[];
}

export interface DepthRollingObjectiveState extends DepthRollingObjective {
  current: number;
  complete: boolean;
}

export interface DepthRollingObjectiveInput {
  centeredTargetIds: ReadonlySet<string>;
  maximumCheckpointStreak: number;
  collectedCoinIds: ReadonlySet<string>;
  visitedLedgeIds: ReadonlySet<string>;
}

export function depthRollingObjectives(level: DepthRollingLevel): DepthRollingObjective[] {
  const ledges = level.elevatedLedges;
  const bonus: DepthRollingObjective =
    ledges.length > 0
      ? {
          id: "bonus-route",
          label: "探索奖励支路",
          description: `进入本关 ${ledges.length} 处奖励高台。`,
          target: ledges.length,
          ledgeIds: ledges.map((ledge) => ledge.id),
        }
      : (() => {
          const target = Math.min(10, Math.ceil(0.4 * level.coins.length));
          return {
            id: "bonus-route",
            label: "金币路线",
            description: `沿金币路线收集 ${target} 枚金币。`,
            target,
            coinIds: level.coins.map((coin) => coin.id),
          };
        })();
  return [
    {
      id: "alignment",
      label: "目标对中",
      description: "对准检查点中央或弹簧中心线，累计完成 2 次。",
      target: Math.min(2, level.checkpoints.length + level.bouncePads.length),
    },
    {
      id: "checkpoint-streak",
      label: "连续通过",
      description: "连续通过 3 个检查点，期间避开碰撞和坠落。",
      target: Math.min(3, level.checkpoints.length),
    },
    bonus,
  ];
}

function countIn(ids: readonly string[], set: ReadonlySet<string>): number {
  let count = 0;
  for (const id of ids) if (set.has(id)) count += 1;
  return count;
}

export function depthRollingObjectiveProgress(
  level: DepthRollingLevel,
  input: DepthRollingObjectiveInput,
): DepthRollingObjectiveState[] {
  return depthRollingObjectives(level).map((objective) => {
    let current: number;
    if (objective.id === "alignment") {
      const targets = [...level.checkpoints.map((item) => item.id), ...level.bouncePads.map((item) => item.id)];
      current = countIn(targets, input.centeredTargetIds);
    } else if (objective.id === "checkpoint-streak") {
      current = Math.max(0, Math.floor(Number.isFinite(input.maximumCheckpointStreak) ? input.maximumCheckpointStreak : 0));
    } else if (objective.ledgeIds) {
      current = countIn(objective.ledgeIds, input.visitedLedgeIds);
    } else {
      current = countIn(objective.coinIds ?? [], input.collectedCoinIds);
    }
    current = Math.min(current, objective.target);
    return { ...objective, current, complete: current >= objective.target };
  });
}

export function depthRollingRunObjectives(
  level: DepthRollingLevel,
  stats: DepthRollingRunStats,
): DepthRollingObjectiveState[] {
  return depthRollingObjectiveProgress(level, {
    centeredTargetIds: stats.centeredTargetIds,
    maximumCheckpointStreak: stats.maximumCheckpointStreaks.get(level.number) ?? 0,
    collectedCoinIds: stats.coins,
    visitedLedgeIds: stats.visitedLedgeIds,
  });
}

/** 100 per coin, 250 per checkpoint, 1200 per level, plus bonus, minus 120 per death; never below 0. */
export function depthRollingScore(input: {
  coins: number;
  checkpoints: number;
  levelsCompleted: number;
  deaths: number;
  bonusScore?: number;
}): number {
  const raw =
    100 * input.coins + 250 * input.checkpoints + 1200 * input.levelsCompleted + (input.bonusScore ?? 0) - 120 * input.deaths;
  return Math.max(0, raw);
}
