// What the records list and the session detail show of a stored session:
// labels and display text of its summary figures, the detail rows, the check
// of its raw samples and the raw export file.
import { programByGame, type RecordRow } from "../programs";
import { gameDetailRows, hasUsableMotion } from "../scoring/motionMetrics";
import type { ScorableSession } from "../scoring/summaryTypes";
import type { Participant, RawSession, SessionKind, ZuzuSession } from "../data/model";

export const summaryLabels: Readonly<Record<string, string>> = Object.freeze({
  coins: "收集金币",
  totalCoins: "金币总数",
  checkpoints: "通过检查点",
  falls: "坠落次数",
  levelsCompleted: "完成关卡",
  healthRemaining: "剩余生命",
  spikeHits: "尖刺碰撞",
  heartCollected: "已收集红心",
  powerUpsCollected: "收集道具",
  maximumCombo: "最高连续通过",
  perfectJumps: "精准起跳",
  nearMisses: "近距离通过",
  bonusScore: "额外得分",
  finalDifficulty: "结束难度",
  peakDifficulty: "最高难度",
  difficultyAdjustments: "难度调整次数",
  wrongTargets: "错误目标次数",
  score: "得分",
  successes: "成功次数",
  misses: "漏失次数",
  completionRate: "完成率",
  meanControlSpeed: "平均角速度",
  smoothness: "平滑程度（工程指标）",
  meanSmoothness: "平滑程度（工程指标）",
  meanAbsoluteError: "平均绝对误差",
  meanConstantError: "平均恒定误差",
  variability: "全部试次误差分散",
  meanReturnTimeMs: "平均回中时间",
  overshootCount: "超调次数",
  meanTrajectoryLength: "平均轨迹长度",
  leftRightDifference: "左右差异",
  targetTimeRatio: "目标区域时间",
  boundaryExits: "越界次数",
  meanDeviation: "平均偏离",
  completionTimeMs: "完成时间",
  meanSpeed: "平均速度",
  horizontalVerticalDifference: "横纵向角速度差",
  completedRepetitions: "完成重复次数",
  meanTargetDistance: "平均目标距离",
  maxTargetDistance: "最大目标距离",
  followingLagMs: "跟随延迟",
  outOfBoundsTimeMs: "越界时间",
  activeTimeMs: "有效训练时间",
  sampleCount: "原始样本数",
  durationSeconds: "任务时长",
  rollingMode: "滚球模式",
  rollingResult: "关卡结果",
  rollingCruiseSpeedPercent: "前进速度",
  rollingAssistance: "辅助程度",
  rollingObjectiveCount: "关卡目标",
});

export const kindGlyphs: Readonly<Record<SessionKind, string>> = Object.freeze({
  assessment: "评",
  hTrace: "H",
  axisTracking: "追",
  figureEightTrace: "8",
  game: "游",
});

export const detailTitles: Readonly<Record<SessionKind, string>> = Object.freeze({
  assessment: "颈部本体感觉评估",
  hTrace: "H 型轨迹训练",
  axisTracking: "轴向追踪训练",
  figureEightTrace: "8 字轨迹训练",
  game: "头控游戏",
});

export const inputModeText = (mode: unknown): string => (mode === "device" ? "真实设备" : "模拟输入");

export function formatSummaryValue(key: string, value: unknown): string {
  if (typeof value === "number") {
    const lower = key.toLowerCase();
    if (lower.endsWith("ms")) return (value / 1000).toFixed(2) + " 秒";
    if (lower.includes("ratio") || key === "completionRate") return value.toFixed(1) + "%";
    return Number.isInteger(value) ? String(value) : value.toFixed(2);
  }
  if (typeof value === "string") return value;
  if (typeof value === "boolean") return value ? "是" : "否";
  return JSON.stringify(value) ?? String(value);
}

export const summaryLabel = (key: string): string => (Object.hasOwn(summaryLabels, key) ? summaryLabels[key]! : key);

const rec = (value: unknown): Record<string, unknown> | null =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

/** One detail row: the key (a summary key, or a Chinese label) and its display text. */
export type SummaryRow = RecordRow;

const motionKeys = new Set(["meanControlSpeed", "smoothness", "meanSpeed"]);

/** The detail's result rows: plain summary figures, then the game's own rows. */
export function summaryRows(session: ZuzuSession): SummaryRow[] {
  const summary = rec(session.summary) ?? {};
  const usable = hasUsableMotion(session as ScorableSession);
  const rows: SummaryRow[] = [];
  for (const [key, value] of Object.entries(summary)) {
    if (value === null || typeof value === "object" || key === "motionDataQuality") continue;
    rows.push([key, !usable && motionKeys.has(key) ? "数据不足" : formatSummaryValue(key, value)]);
  }
  if (session.kind === "game") {
    rows.push(...gameDetailRows(session as ScorableSession));
    const program = programByGame(session.game);
    const block = program?.recordRows && program.summaryBlock ? rec(summary[program.summaryBlock]) : null;
    if (program?.recordRows && block) rows.push(...program.recordRows(block, session as ScorableSession));
  }
  return rows;
}

interface AngleSample {
  valid?: unknown;
  filteredAngles?: Record<string, unknown>;
}

export const validSamples = (samples: RawSession): AngleSample[] =>
  samples.filter((s): s is AngleSample => rec(s) !== null && (s as AngleSample).valid === true);

export function angleRangeText(samples: RawSession, axis: "yaw" | "pitch" | "roll"): string {
  let min = Infinity;
  let max = -Infinity;
  for (const sample of validSamples(samples)) {
    const value = sample.filteredAngles?.[axis];
    if (typeof value !== "number" || !Number.isFinite(value)) continue;
    min = Math.min(min, value);
    max = Math.max(max, value);
  }
  if (min > max) return "--";
  return `${min.toFixed(1)}° ～ ${max.toFixed(1)}°`;
}

/** A participant's name made safe for a file name. */
export const safeFileStem = (name: string): string => name.replace(/[\\/:*?"<>|]/g, "_");

export const rawExportFilter = { name: "原始姿态数据", extensions: ["json"] } as const;

export const rawExportFileName = (participant: Participant, session: ZuzuSession): string =>
  `${safeFileStem(participant.name)}-${session.id}-原始姿态数据.json`;

export interface RawSessionExport {
  participantId: string;
  session: ZuzuSession;
  samples: RawSession;
  thoraxSamples?: RawSession;
}

export function buildRawSessionExport(
  participant: Participant,
  session: ZuzuSession,
  samples: RawSession,
  thoraxSamples?: RawSession | null,
): RawSessionExport {
  const out: RawSessionExport = { participantId: participant.id, session, samples };
  if (session.thoraxRawDataRef && thoraxSamples) out.thoraxSamples = thoraxSamples;
  return out;
}
