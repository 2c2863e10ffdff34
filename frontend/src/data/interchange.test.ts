import { describe, expect, it } from "vitest";
import {
  buildInterchangePackage,
  canonicalJson,
  checkInterchangeConditions,
  checkInterchangeText,
  checkInterchangeTime,
  guardJsonValue,
  interchangeFileName,
  sessionToInterchangeRecord,
  validateInterchangePackage,
  validateInterchangeRecord,
  type InterchangeRecord,
} from "./interchange";
import { session } from "./testing/fakes";

const record = (extra: Partial<InterchangeRecord> = {}): InterchangeRecord => ({
  localId: "s1",
  startedAt: "2026-10-19T01:30:05.123Z",
  endedAt: "2026-10-19T01:31:05.123Z",
  dataSource: "measured",
  task: { id: "hTrace", name: "H 型轨迹训练" },
  conditions: { a: 1 },
  metrics: [{ key: "durationSeconds", label: "任务时长", value: 60, unit: "s" }],
  notes: null,
  ...extra,
});

const input = (extra: Record<string, unknown> = {}) => ({
  sourceProduct: "velmora",
  sourceVersion: "0.3.211",
  link: { memberCode: " JV-001 ", visitCode: "2026-10-19-AM-01" },
  participant: { localId: "p1", displayName: "张三" },
  records: [record()],
  ...extra,
});

/** The error's message, or "passed". */
const message = (run: () => unknown): string => {
  try {
    run();
  } catch (error) {
    return (error as Error).message;
  }
  return "passed";
};

/** The returned value, or the error's message. */
const outcome = (run: () => unknown): unknown => {
  try {
    return run();
  } catch (error) {
    return (error as Error).message;
  }
};

describe("text and time checks", () => {
  const bad = (label: string, max: number) => label + " 应为 1～" + max + " 字符的文字，不含异常控制字符。";
  it.each<[unknown, number, boolean, string]>([
    ["  ok  ", 160, false, "ok"],
    ["   ", 160, false, bad("x", 160)],
    ["a".repeat(161), 160, false, bad("x", 160)],
    [" " + "a".repeat(159) + " ", 160, false, bad("x", 160)],
    ["😀".repeat(80), 160, false, "😀".repeat(80)],
    ["😀".repeat(81), 160, false, bad("x", 160)],
    ["a\u0007b", 160, false, bad("x", 160)],
    ["a\u007fb", 160, false, bad("x", 160)],
    ["line\nbreak\ttab", 160, false, bad("x", 160)],
    ["line\r\nbreak\ttab", 160, true, "line\r\nbreak\ttab"],
    ["a\u0000b", 160, true, bad("x", 160)],
    [42, 160, false, bad("x", 160)],
  ])("checkInterchangeText(%j, max %i, breaks %s)", (value, max, breaks, expected) => {
    expect(outcome(() => checkInterchangeText(value, "x", max, false, breaks))).toBe(expected);
  });

  it("accepts null only where the field is nullable", () => {
    expect(checkInterchangeText(null, "x", 80, true)).toBeNull();
    expect(message(() => checkInterchangeText(null, "x", 80))).toBe(bad("x", 80));
  });

  const timeError = "开始时间 必须是有效且带时区的 ISO 时间，未知请填 null。";
  it.each([
    ["2026-10-19T01:30:05.123Z", "ok"],
    ["2024-02-29T10:00:00+08:00", "ok"],
    ["2000-02-29T10:00:00Z", "ok"],
    ["2026-02-29T10:00:00Z", timeError],
    ["1900-02-29T10:00:00Z", timeError],
    ["2026-04-31T10:00:00Z", timeError],
    ["2026-10-19T10:00:00", timeError],
    ["2026-10-19T24:00:00Z", timeError],
    ["2026-10-19T10:60:00Z", timeError],
    ["2026-13-01T10:00:00Z", timeError],
    ["2026-10-19T10:00:00.1234Z", timeError],
    ["2026-10-19 10:00:00Z", timeError],
    ["2026-10-19T10:00:00.000000000000000000000000000000Z", "开始时间 应为 1～40 字符的文字，不含异常控制字符。"],
  ])("checkInterchangeTime(%s)", (value, expected) => {
    expect(message(() => checkInterchangeTime(value, "开始时间", true)).replace("passed", "ok")).toBe(expected);
  });
});

describe("conditions", () => {
  const nest = (depth: number): Record<string, unknown> => (depth === 0 ? {} : { n: nest(depth - 1) });

  it.each<[string, unknown, string]>([
    ["one byte over 24 KiB (counted in UTF-8)", { t: "汉".repeat(8192) }, "单条记录的测量条件超过 24 KiB。"],
    ["a string of 3001 characters", { t: "a".repeat(3001) }, "测量条件文字超过 3000 字符。"],
    ["depth 8 below the conditions", nest(8), "passed"],
    ["depth 9", nest(9), "测量条件层级过深。"],
    ["101 elements", { list: Array(101).fill(0) }, "测量条件数组过长。"],
    ["81 members", Object.fromEntries(Array.from({ length: 81 }, (_, i) => ["k" + i, i])), "测量条件字段过多。"],
    ["an empty member name", { "": 1 }, "测量条件字段名 应为 1～100 字符的文字，不含异常控制字符。"],
    ["a list", [], "conditions 必须是对象。"],
  ])("%s", (_name, value, expected) => {
    expect(message(() => checkInterchangeConditions(value))).toBe(expected);
  });

  it("passes 24,576 bytes and refuses 24,577", () => {
    const exact = { t: "a".repeat(24_576 - 8) };
    expect(JSON.stringify(exact).length).toBe(24_576);
    expect(message(() => checkInterchangeConditions({ t: "a".repeat(3000), u: exact }))).toBe("单条记录的测量条件超过 24 KiB。");
    const wide = Object.fromEntries(Array.from({ length: 8 }, (_, i) => ["k" + i, "a".repeat(2900)]));
    const padded = { ...wide, p: "a".repeat(24_576 - JSON.stringify({ ...wide, p: "" }).length) };
    expect(JSON.stringify(padded).length).toBe(24_576);
    expect(message(() => checkInterchangeConditions(padded))).toBe("passed");
    expect(message(() => checkInterchangeConditions({ ...padded, p: padded.p + "a" }))).toBe("单条记录的测量条件超过 24 KiB。");
  });
});

describe("guardJsonValue refuses what is not plain JSON data", () => {
  const deep = (n: number): unknown => (n === 0 ? 1 : [deep(n - 1)]);
  const withGetter = Object.defineProperty({}, "x", { get: () => 1, enumerable: true });
  it.each<[string, unknown, string]>([
    ["a __proto__ member from JSON", JSON.parse('{"a":{"__proto__":{"x":1}}}'), "拒绝危险字段：__proto__。"],
    ["a constructor member", { constructor: 1 }, "拒绝危险字段：constructor。"],
    ["a getter", withGetter, "拒绝可执行属性。"],
    ["a Date", { when: new Date(0) }, "仅接受普通 JSON 对象。"],
    ["a function", { f: () => 1 }, "JSON 包含不支持的数据类型。"],
    ["undefined", { u: undefined }, "JSON 包含不支持的数据类型。"],
    ["NaN", { n: Number.NaN }, "数值必须有限，不能是 NaN 或 Infinity。"],
    ["Infinity", [Infinity], "数值必须有限，不能是 NaN 或 Infinity。"],
    ["depth 12", deep(12), "passed"],
    ["depth 13", deep(13), "JSON 层级过深。"],
    ["150,000 values", Array(149_999).fill(0), "passed"],
    ["150,001 values", Array(150_000).fill(0), "JSON 内容过多。"],
    ["a string of 100,001 characters", ["a".repeat(100_001)], "单段文字过长。"],
    ["a sparse array", [1, , 3], "JSON 包含不支持的数据类型。"],
  ])("%s", (_name, value, expected) => {
    expect(message(() => guardJsonValue(value))).toBe(expected);
  });
});

describe("records and packages", () => {
  it.each<[string, unknown, string]>([
    ["not an object", null, "第 1 条记录 必须是对象。"],
    ["no task", { ...record(), task: [] }, "task 必须是对象。"],
    ["an unknown data source", record({ dataSource: "guess" as never }), "dataSource 必须明确使用 measured/simulation/replay/manual/unknown。"],
    ["101 metrics", record({ metrics: Array.from({ length: 101 }, (_, i) => ({ key: "k" + i, label: "l", value: 1, unit: null })) }), "每条记录最多 100 项指标。"],
    ["a repeated metric key", record({ metrics: [{ key: "a", label: "l", value: 1, unit: null }, { key: " a ", label: "l", value: 2, unit: null }] }), "同一记录存在重复指标 key：a。"],
    ["an object metric value", record({ metrics: [{ key: "a", label: "l", value: {} as never, unit: null }] }), "指标值只能是数字、文字、布尔值或 null。"],
    ["a long metric text", record({ metrics: [{ key: "a", label: "l", value: "x".repeat(3001), unit: null }] }), "指标文字过长。"],
    ["an end before the start", record({ endedAt: "2026-10-19T09:00:00+08:00" }), "结束时间早于开始时间。"],
    ["an empty notes text", record({ notes: "" }), "记录备注 应为 1～3000 字符的文字，不含异常控制字符。"],
  ])("record: %s", (_name, value, expected) => {
    expect(message(() => validateInterchangeRecord(value, 0))).toBe(expected);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["another schema", { schema: "korvane.training-records", version: 2 }, "不支持的互通格式；需要 korvane.training-records v1。"],
    ["an unknown product", { sourceProduct: "other" }, "未知来源产品。"],
    ["a prototype member name as product", { sourceProduct: "toString" }, "未知来源产品。"],
    ["no participant", { participant: "p1" }, "participant 必须是对象。"],
    ["2001 records", { records: Array(2001).fill(record()) }, "每包最多 2000 条记录。"],
    ["a blank member code", { link: { memberCode: "  ", visitCode: "v" } }, "统一学员编号 应为 1～80 字符的文字，不含异常控制字符。"],
    ["a missing display name", { participant: { localId: "p1" } }, "显示姓名 应为 1～160 字符的文字，不含异常控制字符。"],
    ["two records of one id with other content", { records: [record(), record({ notes: "另一条" })] }, "同 ID 异内容冲突：s1。"],
    ["two equal records of one id", { records: [record(), { ...record(), task: { name: "H 型轨迹训练", id: "hTrace" } }] }, "passed"],
  ])("package: %s", (_name, extra, expected) => {
    expect(message(() => buildInterchangePackage(input(extra)))).toBe(expected);
  });

  it("builds the package in field order with trimmed codes", () => {
    const pkg = buildInterchangePackage(input());
    expect(Object.keys(pkg)).toEqual(["schema", "version", "exportedAt", "sourceProduct", "sourceVersion", "link", "participant", "records"]);
    expect(Object.keys(pkg.records[0])).toEqual(["localId", "startedAt", "endedAt", "dataSource", "task", "conditions", "metrics", "notes"]);
    expect(pkg.link.memberCode).toBe("JV-001");
    expect(validateInterchangePackage(JSON.parse(JSON.stringify(pkg)))).toEqual(pkg);
  });

  it("measures the 5 MiB limit on the compact text", () => {
    const big = { ...record(), conditions: Object.fromEntries(Array.from({ length: 7 }, (_, i) => ["k" + i, "a".repeat(3000)])) };
    const records = Array.from({ length: 250 }, (_, i) => ({ ...big, localId: "s" + i }));
    expect(message(() => buildInterchangePackage(input({ records })))).toBe("导出包超过 5 MiB，请减少所选记录。");
    expect(message(() => buildInterchangePackage(input({ records: records.slice(0, 240) })))).toBe("passed");
  });

  it("canonicalJson sorts members at every level", () => {
    expect(canonicalJson({ b: [{ d: 1, c: null }], a: "x" })).toBe('{"a":"x","b":[{"c":null,"d":1}]}');
  });

  it.each([
    ["a/b c", "Korvane-velmora-a_b_c-互通.json"],
    ["ID😀", "Korvane-velmora-ID_-互通.json"],
    ["x".repeat(70), "Korvane-velmora-" + "x".repeat(64) + "-互通.json"],
  ])("file name for %s", (localId, expected) => {
    expect(interchangeFileName("velmora", localId)).toBe(expected);
  });
});

describe("a session as an interchange record", () => {
  it("keeps nested game blocks out of the metrics and nulls motion metrics of insufficient data", () => {
    const game = session("g1", "2026-10-19T01:30:05.123Z", {
      kind: "game",
      game: "depthRolling3d",
      inputMode: "device",
      sampleCount: 500,
      deviceName: undefined,
      summary: { score: 10, successes: 2, misses: 1, completionRate: 50, meanControlSpeed: 12, smoothness: 80, motionDataQuality: "insufficient", depthRolling: { level: 3 } },
    });
    const r = sessionToInterchangeRecord(game);
    expect(r).toMatchObject({ localId: "g1", dataSource: "measured", task: { id: "depthRolling3d", name: "头控游戏 · depthRolling3d" } });
    expect(r.metrics.map((m) => [m.key, m.value, m.unit])).toEqual([
      ["durationSeconds", 10, "s"],
      ["score", 10, "分"],
      ["successes", 2, "次"],
      ["misses", 1, "次"],
      ["completionRate", 50, "%"],
      ["meanControlSpeed", null, "°/s"],
      ["smoothness", null, null],
      ["motionDataQuality", "insufficient", null],
    ]);
    expect(r.metrics.find((m) => m.key === "motionDataQuality")?.label).toBe("motionDataQuality");
    expect(r.conditions.originalSummary).toEqual(game.summary);
    expect(Object.keys(r.conditions)).not.toContain("deviceName");
    expect(Object.keys(r.conditions)).not.toContain("summary");
    expect(message(() => buildInterchangePackage(input({ records: [r] })))).toBe("passed");
  });

  it("puts an assessment's trials after the other conditions, and uses its own task name", () => {
    const assessment = session("a1", "2026-10-19T01:30:05.123Z", {
      kind: "assessment",
      sampleCount: 2,
      config: undefined,
      assessmentRuleVersion: "r1",
      trials: [{ direction: "flexion", error: 2.5 }],
      summary: { meanAbsoluteError: 2.5, meanSpeed: 9 },
    });
    const r = sessionToInterchangeRecord(assessment);
    expect(r.task).toEqual({ id: "assessment", name: "颈部本体感觉评估" });
    expect(r.dataSource).toBe("simulation");
    expect(Object.keys(r.conditions).slice(-3)).toEqual(["assessmentRuleVersion", "assessmentTrials", "originalSummary"]);
    expect(r.conditions.trials).toBeUndefined();
    expect(r.metrics.find((m) => m.key === "meanSpeed")?.value).toBeNull();
    expect(r.metrics.find((m) => m.key === "meanAbsoluteError")).toEqual({ key: "meanAbsoluteError", label: "平均绝对误差", value: 2.5, unit: "°" });
  });
});
