// The rules of the games' own summary blocks: how a block feeds the score,
// its result and detail rows, its key figures and its records rows. Pure;
// the descriptors in `registry.ts` point at these. Each reads its game's
// block type as a stored record holds it: any field may be missing.
import { isFiniteNumber } from "../math";
import type { DetailRow, PrecisionSource, RecordRow, ResultFigure, ResultHeading } from "./types";
import type { ScorableSession, StoredBlock } from "../scoring/summaryTypes";
import type { AirCombatBlock } from "../games/airCombat/record";
import type { AlpineSkiBlock } from "../games/alpineSki/record";
import type { DepthRollingBlock } from "../games/depthRolling/record";
import type { ValleyFlightSummary as ValleyFlightBlock } from "../games/flightRace/record";
import type { RollerCoasterBlock } from "../games/rollerCoaster/record";
import type { TargetGuardBlock } from "../games/targetGuard/record";
import type { TrafficRacerBlock } from "../games/trafficRacer/record";


const rec = (value: unknown): Record<string, unknown> | null =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

const text = (value: unknown): string => (value === undefined || value === null ? "" : String(value));
const orZero = (value: unknown): string => (value === undefined || value === null ? "0" : String(value));
const orDash = (value: unknown): string => (value === undefined || value === null ? "—" : String(value));

const inputStrategyText = (strategy: unknown): string => (strategy === "dualImu" ? "头部＋胸口" : "单头部");

/** Reference errors of the games' precision, degrees. */
export const gameErrorTolerances = Object.freeze({ targetGuard: 15, trafficRacer: 12 });

// ---------------------------------------------------------------------------
// Score

/** With the chest sensor, the mean head deviation from the chest. */
export function targetGuardPrecision(block: StoredBlock<TargetGuardBlock>): PrecisionSource | undefined {
  if (block.inputStrategy === "dualImu" && isFiniteNumber(block.meanHeadDeviationDegrees)) {
    return { error: block.meanHeadDeviationDegrees, tolerance: gameErrorTolerances.targetGuard };
  }
  return undefined;
}

/** With the control guide on, the mean centre error of its holds. */
export function trafficRacerPrecision(block: StoredBlock<TrafficRacerBlock>): PrecisionSource | undefined {
  const guide = block.controlGuide;
  const error = guide !== null && typeof guide === "object" ? guide.meanCenterErrorDegrees : undefined;
  return isFiniteNumber(error) ? { error, tolerance: gameErrorTolerances.trafficRacer } : undefined;
}

// ---------------------------------------------------------------------------
// Detail rows

export function alpineSkiRows(ski: StoredBlock<AlpineSkiBlock>): DetailRow[] {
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

const rollerCoasterModes: Record<string, string> = {
  sightseeing: "观景寻宝",
  adventure: "探险寻宝",
  extreme: "极限过山车",
};

export function rollerCoasterRows(coaster: StoredBlock<RollerCoasterBlock>): DetailRow[] {
  return [
    ["寻宝路线", rollerCoasterModes[text(coaster.mode)] ?? text(coaster.mode)],
    ["收集宝物", `${text(coaster.treasuresCollected)}／${text(coaster.totalTreasures)}`],
    ["金色宝物", `${orZero(coaster.goldenTreasuresCollected)} 个`],
    ["路线完成", `${text(coaster.routeCompletion)}%`],
  ];
}

/** A stored angle with its degree sign, or "—" when none was measured. */
const degreesOrDash = (value: unknown): string => (value === undefined || value === null ? "—" : `${String(value)}°`);

export function targetGuardRows(guard: StoredBlock<TargetGuardBlock>, session: ScorableSession): DetailRow[] {
  const rows: DetailRow[] = [
    ["控制方式", inputStrategyText(guard.inputStrategy)],
    ["完成目标", `${text(guard.completedTurns)}／${text(guard.targetTurns)}`],
    ["目标幅度", `${text(guard.targetAngleDegrees)}°`],
    ["有效保持", `${text(guard.holdSeconds)} 秒`],
  ];
  // Head deviation is measured against the chest, so it is shown only
  // when the chest samples were stored with the record.
  if (guard.inputStrategy === "dualImu" && session.thoraxRawDataRef) {
    rows.push(["平均头部偏离", degreesOrDash(guard.meanHeadDeviationDegrees)]);
    rows.push(["最大头部偏离", degreesOrDash(guard.maximumHeadDeviationDegrees)]);
  }
  if (guard.meanRingScore !== undefined && guard.meanRingScore !== null) {
    rows.push(["平均环数", `${text(guard.meanRingScore)} 环`]);
  }
  return rows;
}

export function valleyFlightRows(flight: StoredBlock<ValleyFlightBlock>): DetailRow[] {
  const meters = Number(flight.distanceMeters);
  return [
    ["飞行模式", flight.mode === "race" ? "航线竞速" : "自由飞行"],
    ["名次", text(flight.rank)],
    ["完成圈数", text(flight.laps)],
    ["碰撞", `${text(flight.crashes)} 次`],
    ["飞行距离", `${Number.isFinite(meters) ? (meters / 1000).toFixed(2) : "0.00"} km`],
  ];
}

// ---------------------------------------------------------------------------
// Result figures

export function airCombatFigures(block: StoredBlock<AirCombatBlock>): ResultFigure[] {
  return [
    ["存活时间", orDash(block.survivalSeconds) + " 秒"],
    ["击毁敌机", orDash(block.kills) + " 架"],
    ["最高威胁", "第 " + orDash(block.maximumThreatLevel) + " 级"],
  ];
}

export function airCombatHeading(block: StoredBlock<AirCombatBlock>): ResultHeading {
  const destroyed = block.endedBy === "death";
  return {
    title: destroyed ? "机体损毁 · 训练结束" : "空战生存训练结束",
    className: "air-combat-result-screen",
    alert: destroyed,
  };
}

export function depthRollingFigures(block: StoredBlock<DepthRollingBlock>): ResultFigure[] {
  let first: ResultFigure;
  if (block.rollingMode === "free") {
    const levelsCompleted = typeof block.levelsCompleted === "number" ? block.levelsCompleted : 0;
    const status =
      block.endedBy === "finished" || levelsCompleted > 0 ? "已完成" : block.endedBy === "manual" ? "提前结束" : "未完成";
    first = ["训练关卡", `第 ${orDash(block.selectedLevel ?? 1)} 关 · ${status}`];
  } else {
    first = ["完成关卡", `${orDash(block.levelsCompleted)}/8`];
  }
  const figures: ResultFigure[] = [
    first,
    ["收集金币", `${orDash(block.coins)}/${orDash(block.totalCoins)}`],
    ["最高 Combo", orDash(block.maximumCombo ?? 0)],
  ];
  if (Array.isArray(block.objectives)) {
    const done = block.objectives.filter((objective) => rec(objective)?.complete === true).length;
    figures.push(["关卡目标", `${done}/${block.objectives.length}`]);
  }
  return figures;
}

// ---------------------------------------------------------------------------
// Records rows

export function depthRollingRecordRows(block: StoredBlock<DepthRollingBlock>, session: ScorableSession): RecordRow[] {
  const config = rec(session.config) ?? {};
  const free = (block.rollingMode ?? config.rollingMode) === "free";
  const levels = typeof block.levelsCompleted === "number" ? block.levelsCompleted : 0;
  const status =
    block.endedBy === "finished" || levels >= (free ? 1 : 8) ? "已完成" : block.endedBy === "manual" ? "提前结束" : "未完成";
  const rows: RecordRow[] = [
    ["rollingMode", free ? "自由模式" : "闯关模式"],
    [
      "rollingResult",
      free
        ? `第 ${String(block.selectedLevel ?? config.selectedLevel ?? 1)} 关 · ${status}`
        : `${String(block.levelsCompleted ?? 0)}/8 关 · ${status}`,
    ],
    [
      "rollingCruiseSpeedPercent",
      config.rollingCruiseSpeedPercent === undefined ? "旧记录未保存" : `${String(config.rollingCruiseSpeedPercent)}%`,
    ],
    [
      "rollingAssistance",
      config.rollingAssistance === undefined ? "旧记录未保存" : config.rollingAssistance === "assisted" ? "辅助" : "标准",
    ],
  ];
  if (Array.isArray(block.objectives)) {
    const objectives = block.objectives.map((o) => rec(o) ?? {});
    rows.push(["rollingObjectiveCount", `${objectives.filter((o) => o.complete === true).length}/${objectives.length}`]);
    for (const o of objectives) {
      rows.push([
        `第 ${String(o.level)} 关 · ${String(o.label)}`,
        `${o.complete === true ? "已完成" : "未完成"} · ${String(o.current)}/${String(o.target)}`,
      ]);
    }
  }
  return rows;
}
