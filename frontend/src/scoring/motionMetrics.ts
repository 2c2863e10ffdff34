// Shared game motion rules: whether a session's motion data may be shown and
// scored, the performance-based difficulty progression, the texts naming the
// progression modes, and the labelled rows of four games' own summary blocks.
import type { ScorableSession } from "./summaryTypes";

/** Fewer samples than this never describe a movement. */
export const minimumMotionSamples = 4;

/**
 * True when the session holds enough samples to describe the movement and,
 * for a game, its summariser did not call the data insufficient.
 */
export function hasUsableMotion(session: ScorableSession | null | undefined): boolean {
  if (!session) return false;
  const count = session.sampleCount;
  if (typeof count !== "number" || !(count >= minimumMotionSamples)) return false;
  if (session.kind === "game") {
    const summary = session.summary as { motionDataQuality?: unknown } | null | undefined;
    if (summary?.motionDataQuality === "insufficient") return false;
  }
  return true;
}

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
export type DetailRow = readonly [label: string, text: string];

const rec = (value: unknown): Record<string, unknown> | null =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

const text = (value: unknown): string => (value === undefined || value === null ? "" : String(value));
const orZero = (value: unknown): string => (value === undefined || value === null ? "0" : String(value));

const inputStrategyText = (strategy: unknown): string => (strategy === "dualImu" ? "头部＋胸口" : "单头部");

const rollerCoasterModes: Record<string, string> = {
  sightseeing: "观景寻宝",
  adventure: "探险寻宝",
  extreme: "极限过山车",
};

/**
 * Result rows of the first own block present, looked for in the order ski,
 * roller coaster, target guard, flight; values as stored except the flight
 * distance.
 */
export function gameDetailRows(session: ScorableSession): DetailRow[] {
  const summary = rec(session?.summary);
  if (!summary) return [];

  const ski = rec(summary.alpineSki);
  if (ski) {
    return [
      ["控制方式", inputStrategyText(ski.inputStrategy)],
      ["雪具", ski.equipment === "skis" ? "双板" : "单板"],
      ["通过／错过旗门", `${text(ski.gatesPassed)}／${text(ski.gatesMissed)}`],
      ["滑行距离", `${text(ski.distanceMeters)} m`],
      ["收集金币", `${orZero(ski.coinsCollected)} 枚`],
      ["摔倒次数", `${orZero(ski.falls)} 次`],
      ["最高速度", `${orZero(ski.maximumSpeedKmh)} km/h`],
    ];
  }

  const coaster = rec(summary.rollerCoaster);
  if (coaster) {
    return [
      ["寻宝路线", rollerCoasterModes[text(coaster.mode)] ?? text(coaster.mode)],
      ["收集宝物", `${text(coaster.treasuresCollected)}／${text(coaster.totalTreasures)}`],
      ["金色宝物", `${orZero(coaster.goldenTreasuresCollected)} 个`],
      ["路线完成", `${text(coaster.routeCompletion)}%`],
    ];
  }

  const guard = rec(summary.targetGuard);
  if (guard) {
    const rows: DetailRow[] = [
      ["控制方式", inputStrategyText(guard.inputStrategy)],
      ["完成目标", `${text(guard.completedTurns)}／${text(guard.targetTurns)}`],
      ["目标幅度", `${text(guard.targetAngleDegrees)}°`],
      ["有效保持", `${text(guard.holdSeconds)} 秒`],
    ];
    // Head deviation is measured against the chest, so it is shown only
    // when the chest samples were stored with the record.
    if (guard.inputStrategy === "dualImu" && session.thoraxRawDataRef) {
      rows.push(["平均头部偏离", `${text(guard.meanHeadDeviationDegrees)}°`]);
      rows.push(["最大头部偏离", `${text(guard.maximumHeadDeviationDegrees)}°`]);
    }
    if (guard.meanRingScore !== undefined && guard.meanRingScore !== null) {
      rows.push(["平均环数", `${text(guard.meanRingScore)} 环`]);
    }
    return rows;
  }

  const flight = rec(summary.valleyFlight);
  if (flight) {
    const meters = Number(flight.distanceMeters);
    return [
      ["飞行模式", flight.mode === "race" ? "航线竞速" : "自由飞行"],
      ["名次", text(flight.rank)],
      ["完成圈数", text(flight.laps)],
      ["碰撞", `${text(flight.crashes)} 次`],
      ["飞行距离", `${Number.isFinite(meters) ? (meters / 1000).toFixed(2) : "0.00"} km`],
    ];
  }
  return [];
}
