// The product family's training-record interchange package: one participant,
// the codes that link trainee and visit across the family's programs, and
// records of a task, its conditions and flat metrics. The validator accepts
// plain JSON data within fixed limits only, and never truncates: a record
// that does not fit is refused as a whole.
import { isDesktop } from "../native/bridge";
import { hasUsableMotion } from "./motionQuality";
import { saveTextFile } from "./files";
import type { ZuzuSession } from "./model";

export const interchangeSchema = "korvane.training-records";

export const interchangeLimits = {
  fileBytes: 5 * 1024 * 1024,
  recordsPerPackage: 2000,
  metricsPerRecord: 100,
  jsonDepth: 12,
  jsonNodes: 150_000,
} as const;

const limits = {
  stringChars: 100_000,
  conditionsBytes: 24_576,
  conditionsDepth: 8,
  conditionsArray: 100,
  conditionsMembers: 80,
  conditionsString: 3000,
  memberName: 100,
} as const;

/** The family's programs, by the code a package names as its source. */
export const interchangeProducts: Readonly<Record<string, string>> = Object.freeze({
  velmora: "Velmora 颈部本体感觉训练",
  "korvane-balance": "平衡功能训练",
  "korvane-hand": "手部精细动作训练",
  "korvane-gait": "步态与下肢训练",
});

/** The code this program writes as its source. */
export const ownProductCode = "velmora";

export type InterchangeDataSource = "measured" | "simulation" | "replay" | "manual" | "unknown";
const dataSources: readonly string[] = ["measured", "simulation", "replay", "manual", "unknown"];

export interface InterchangeMetric {
  key: string;
  label: string;
  value: number | string | boolean | null;
  unit: string | null;
}

export interface InterchangeRecord {
  localId: string;
  startedAt: string | null;
  endedAt: string | null;
  dataSource: InterchangeDataSource;
  task: { id: string | null; name: string };
  conditions: Record<string, unknown>;
  metrics: InterchangeMetric[];
  notes: string | null;
}

export interface InterchangePackage {
  schema: typeof interchangeSchema;
  version: 1;
  exportedAt: string;
  sourceProduct: string;
  sourceVersion: string | null;
  link: { memberCode: string; visitCode: string };
  participant: { localId: string; displayName: string | null };
  records: InterchangeRecord[];
}

const fail = (message: string): never => {
  throw new Error(message);
};

function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);

// ---------------------------------------------------------------------------
// Single checks

export function requireInterchangeObject(value: unknown, label: string): Record<string, unknown> {
  if (!isPlainObject(value)) fail(label + " 必须是对象。");
  return value as Record<string, unknown>;
}

const controls = /[\u0000-\u001f\u007f]/;
const controlsButBreaks = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;

export function checkInterchangeText(value: unknown, label: string, maximum = 160, nullable = false, lineBreaks = false): string | null {
  if (value === null && nullable) return null;
  const message = label + " 应为 1～" + maximum + " 字符的文字，不含异常控制字符。";
  if (typeof value !== "string" || value.length > maximum || (lineBreaks ? controlsButBreaks : controls).test(value)) fail(message);
  const trimmed = (value as string).trim();
  if (trimmed === "") fail(message);
  return trimmed;
}

const timePattern = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d{1,3})?(?:Z|[+-]\d{2}:\d{2})$/;

function daysInMonth(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

export function checkInterchangeTime(value: unknown, label: string, nullable = false): string | null {
  if (value === null && nullable) return null;
  const text = checkInterchangeText(value, label, 40) as string;
  const match = timePattern.exec(text);
  const valid =
    match !== null &&
    (() => {
      const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number);
      return (
        month >= 1 &&
        month <= 12 &&
        day >= 1 &&
        day <= daysInMonth(year, month) &&
        hour < 24 &&
        minute < 60 &&
        second < 60 &&
        Number.isFinite(Date.parse(text))
      );
    })();
  if (!valid) fail(label + " 必须是有效且带时区的 ISO 时间，未知请填 null。");
  return text;
}

export function checkInterchangeLink(link: unknown): { memberCode: string; visitCode: string } {
  const object = requireInterchangeObject(link, "link");
  return {
    memberCode: checkInterchangeText(object.memberCode, "统一学员编号", 80) as string,
    visitCode: checkInterchangeText(object.visitCode, "本次会话编号", 80) as string,
  };
}

export function checkInterchangeConditions(conditions: unknown): Record<string, unknown> {
  const object = requireInterchangeObject(conditions, "conditions");
  if (utf8Bytes(JSON.stringify(object)) > limits.conditionsBytes) fail("单条记录的测量条件超过 24 KiB。");
  const walk = (value: unknown, depth: number): unknown => {
    if (value === null || typeof value === "number" || typeof value === "boolean") return value;
    if (typeof value === "string") {
      if (value.length > limits.conditionsString) fail("测量条件文字超过 3000 字符。");
      return value;
    }
    if (typeof value === "object") {
      if (depth > limits.conditionsDepth) fail("测量条件层级过深。");
      if (Array.isArray(value)) {
        if (value.length > limits.conditionsArray) fail("测量条件数组过长。");
        return value.map((element) => walk(element, depth + 1));
      }
      const entries = Object.entries(value as Record<string, unknown>);
      if (entries.length > limits.conditionsMembers) fail("测量条件字段过多。");
      const copy: Record<string, unknown> = {};
      for (const [name, member] of entries) {
        checkInterchangeText(name, "测量条件字段名", limits.memberName);
        Object.defineProperty(copy, name, { value: walk(member, depth + 1), enumerable: true, writable: true, configurable: true });
      }
      return copy;
    }
    return value;
  };
  return walk(object, 0) as Record<string, unknown>;
}

const dangerous = new Set(["__proto__", "constructor", "prototype"]);

/** Refuses anything in `value` that is not plain JSON data within the package limits. */
export function guardJsonValue(value: unknown): void {
  let count = 0;
  const walk = (item: unknown, depth: number): void => {
    count += 1;
    if (count > interchangeLimits.jsonNodes) fail("JSON 内容过多。");
    if (depth > interchangeLimits.jsonDepth) fail("JSON 层级过深。");
    if (item === null || typeof item === "boolean") return;
    if (typeof item === "string") {
      if (item.length > limits.stringChars) fail("单段文字过长。");
      return;
    }
    if (typeof item === "number") {
      if (!Number.isFinite(item)) fail("数值必须有限，不能是 NaN 或 Infinity。");
      return;
    }
    if (typeof item !== "object") fail("JSON 包含不支持的数据类型。");
    const isArray = Array.isArray(item);
    if (!isArray) {
      const proto = Object.getPrototypeOf(item);
      if (proto !== Object.prototype && proto !== null) fail("仅接受普通 JSON 对象。");
    }
    const names = isArray ? Array.from({ length: (item as unknown[]).length }, (_, i) => String(i)) : Object.keys(item as object);
    for (const name of names) {
      if (!isArray && dangerous.has(name)) fail("拒绝危险字段：" + name + "。");
      const descriptor = Object.getOwnPropertyDescriptor(item, name);
      if (descriptor && (descriptor.get || descriptor.set)) fail("拒绝可执行属性。");
      walk(descriptor ? descriptor.value : undefined, depth + 1);
    }
  };
  walk(value, 0);
}

/** JSON with the members of every object sorted by name. */
export function canonicalJson(value: unknown): string {
  if (value === null || typeof value !== "object") return JSON.stringify(value);
  if (Array.isArray(value)) return "[" + value.map(canonicalJson).join(",") + "]";
  const names = Object.keys(value).sort();
  return "{" + names.map((name) => JSON.stringify(name) + ":" + canonicalJson((value as Record<string, unknown>)[name])).join(",") + "}";
}

// ---------------------------------------------------------------------------
// Records and packages

export function validateInterchangeRecord(record: unknown, index: number): InterchangeRecord {
  const r = requireInterchangeObject(record, "第 " + (index + 1) + " 条记录");
  const task = requireInterchangeObject(r.task, "task");
  if (typeof r.dataSource !== "string" || !dataSources.includes(r.dataSource)) {
    fail("dataSource 必须明确使用 measured/simulation/replay/manual/unknown。");
  }
  if (!Array.isArray(r.metrics) || r.metrics.length > interchangeLimits.metricsPerRecord) fail("每条记录最多 100 项指标。");
  const seen = new Set<string>();
  const metrics = (r.metrics as unknown[]).map((item): InterchangeMetric => {
    const metric = requireInterchangeObject(item, "指标");
    const key = checkInterchangeText(metric.key, "指标 key", 100) as string;
    if (seen.has(key)) fail("同一记录存在重复指标 key：" + key + "。");
    seen.add(key);
    const value = metric.value;
    if (!(value === null || ["boolean", "string", "number"].includes(typeof value))) fail("指标值只能是数字、文字、布尔值或 null。");
    if (typeof value === "string" && value.length > 3000) fail("指标文字过长。");
    const label = checkInterchangeText(metric.label, "指标名称", 160) as string;
    const unit = checkInterchangeText(metric.unit, "指标单位", 80, true);
    return { key, label, value: value as InterchangeMetric["value"], unit };
  });
  const localId = checkInterchangeText(r.localId, "原始场次 ID", 160) as string;
  const startedAt = checkInterchangeTime(r.startedAt, "开始时间", true);
  const endedAt = checkInterchangeTime(r.endedAt, "结束时间", true);
  const taskId = checkInterchangeText(task.id, "任务 ID", 160, true);
  const taskName = checkInterchangeText(task.name, "任务名称", 240) as string;
  const conditions = checkInterchangeConditions(r.conditions);
  const notes = checkInterchangeText(r.notes, "记录备注", 3000, true, true);
  if (startedAt !== null && endedAt !== null && Date.parse(endedAt) < Date.parse(startedAt)) fail("结束时间早于开始时间。");
  return {
    localId,
    startedAt,
    endedAt,
    dataSource: r.dataSource as InterchangeDataSource,
    task: { id: taskId, name: taskName },
    conditions,
    metrics,
    notes,
  };
}

export function validateInterchangePackage(input: unknown): InterchangePackage {
  const pkg = requireInterchangeObject(input, "互通包");
  if (pkg.schema !== interchangeSchema || pkg.version !== 1) fail("不支持的互通格式；需要 korvane.training-records v1。");
  if (typeof pkg.sourceProduct !== "string" || !Object.hasOwn(interchangeProducts, pkg.sourceProduct)) fail("未知来源产品。");
  const participant = requireInterchangeObject(pkg.participant, "participant");
  if (!Array.isArray(pkg.records) || pkg.records.length > interchangeLimits.recordsPerPackage) fail("每包最多 2000 条记录。");
  const exportedAt = checkInterchangeTime(pkg.exportedAt, "导出时间") as string;
  const sourceVersion = checkInterchangeText(pkg.sourceVersion, "来源软件版本", 80, true);
  const link = checkInterchangeLink(pkg.link);
  const localId = checkInterchangeText(participant.localId, "原始成员 ID", 160) as string;
  const displayName = checkInterchangeText(participant.displayName, "显示姓名", 160, true);
  const records = (pkg.records as unknown[]).map((record, index) => validateInterchangeRecord(record, index));
  const byId = new Map<string, string>();
  for (const record of records) {
    const text = canonicalJson(record);
    const earlier = byId.get(record.localId);
    if (earlier !== undefined && earlier !== text) fail("同 ID 异内容冲突：" + record.localId + "。");
    byId.set(record.localId, text);
  }
  return {
    schema: interchangeSchema,
    version: 1,
    exportedAt,
    sourceProduct: pkg.sourceProduct as string,
    sourceVersion,
    link,
    participant: { localId, displayName },
    records,
  };
}

export function buildInterchangePackage(input: unknown): InterchangePackage {
  const object = requireInterchangeObject(input, "互通包");
  guardJsonValue(object);
  const pkg = validateInterchangePackage({ schema: interchangeSchema, version: 1, exportedAt: new Date().toISOString(), ...object });
  if (utf8Bytes(JSON.stringify(pkg)) > interchangeLimits.fileBytes) fail("导出包超过 5 MiB，请减少所选记录。");
  return pkg;
}

// ---------------------------------------------------------------------------
// From a session record

export const interchangeMetricLabels: Readonly<Record<string, readonly [string, string | null]>> = Object.freeze({
  meanAbsoluteError: ["平均绝对误差", "°"],
  meanConstantError: ["平均有符号误差", "°"],
  variability: ["全部试次误差分散", "°"],
  meanReturnTimeMs: ["平均回中时间", "ms"],
  meanTrajectoryLength: ["平均角度轨迹长度", "°"],
  leftRightDifference: ["左右误差差值", "°"],
  overshootCount: ["越过中心次数", "次"],
  score: ["游戏得分", "分"],
  successes: ["成功次数", "次"],
  misses: ["漏失次数", "次"],
  completionRate: ["完成率", "%"],
  meanControlSpeed: ["平均角速度", "°/s"],
  meanSpeed: ["平均角速度", "°/s"],
  targetTimeRatio: ["目标内时间比例", "%"],
  horizontalVerticalDifference: ["横纵向角速度差", "°/s"],
  completionTimeMs: ["完成时间", "ms"],
  followingLagMs: ["跟随滞后", "ms"],
  outOfBoundsTimeMs: ["越界时间", "ms"],
  activeTimeMs: ["有效训练时间", "ms"],
  boundaryExits: ["越界次数", "次"],
  completedRepetitions: ["完成重复数", "次"],
  meanSmoothness: ["平滑程度工程指标", null],
  smoothness: ["平滑程度工程指标", null],
});

const motionOnly = new Set(["meanControlSpeed", "smoothness", "meanSpeed"]);

const taskNames: Record<string, string> = {
  assessment: "颈部本体感觉评估",
  hTrace: "H 型轨迹训练",
  axisTracking: "轴向追踪训练",
  figureEightTrace: "8 字轨迹训练",
};

const recordNotes =
  "真实设备与模拟输入分别标记。嵌套游戏摘要完整保留于 originalSummary，评估逐次记录保留于 assessmentTrials；软件版本为导出时版本。样本不足时相关工程指标置空，originalSummary 仅用于原值追溯。角度、游戏结果及工程指标分别查看，不相加；原始姿态数据保留在原软件。未标注单位的指标保留未知。";

const leftOutOfConditions = new Set(["id", "participantId", "startedAt", "endedAt", "durationSeconds", "summary", "trials"]);

export function sessionToInterchangeRecord(session: ZuzuSession): InterchangeRecord {
  const usable = hasUsableMotion(session);
  const isGame = session.kind === "game";
  const rest: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(session)) if (!leftOutOfConditions.has(name)) rest[name] = value;
  if (session.kind === "assessment") rest.assessmentTrials = session.trials;
  rest.originalSummary = session.summary;
  const conditions = JSON.parse(JSON.stringify(rest)) as Record<string, unknown>;

  const metrics: InterchangeMetric[] = [{ key: "durationSeconds", label: "任务时长", value: session.durationSeconds, unit: "s" }];
  for (const [name, value] of Object.entries((session.summary ?? {}) as Record<string, unknown>)) {
    if (!["number", "string", "boolean"].includes(typeof value)) continue;
    const [label, unit] = Object.hasOwn(interchangeMetricLabels, name) ? interchangeMetricLabels[name] : [name, null];
    metrics.push({ key: name, label, value: !usable && motionOnly.has(name) ? null : (value as InterchangeMetric["value"]), unit });
  }
  const game = String(session.game ?? "");
  return {
    localId: session.id,
    startedAt: session.startedAt,
    endedAt: session.endedAt,
    dataSource: session.inputMode === "device" ? "measured" : "simulation",
    task: { id: isGame ? game : session.kind, name: isGame ? "头控游戏 · " + game : (taskNames[session.kind] ?? session.kind) },
    conditions,
    metrics,
    notes: recordNotes,
  };
}

// ---------------------------------------------------------------------------
// Files

export type InterchangeSaveStatus = "saved" | "requested" | "cancelled";

export async function saveInterchangeFile(name: string, text: string): Promise<{ status: InterchangeSaveStatus }> {
  const written = await saveTextFile(name, text, "Korvane 训练互通记录", ["json"]);
  if (!written) return { status: "cancelled" };
  return { status: isDesktop() ? "saved" : "requested" };
}

export function interchangeFileName(sourceProduct: string, localId: string): string {
  return "Korvane-" + sourceProduct + "-" + localId.replace(/[^A-Za-z0-9_-]/gu, "_").slice(0, 64) + "-互通.json";
}
