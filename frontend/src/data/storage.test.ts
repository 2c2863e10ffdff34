import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hostRefusal, type FakeBridge } from "../native/fakeBridge";
import { setBridgeForTests } from "../native/bridge";
import {
  createParticipant,
  createZuzuProfile,
  emptyTrainingData,
  normalizeTrainingData,
  storageKeys,
  ZuzuStorageError,
  type TrainingData,
  type ZuzuProfile,
} from "./model";
import {
  addParticipant,
  canRebuildStore,
  completeSession,
  foldJournal,
  isStoreUnreadable,
  journalTuning,
  loadTrainingData,
  readThoraxRawSession,
  readZuzuRawSession,
  rebuildTrainingStore,
  restorePreviousSave,
  retryPendingSave,
  saveTrainingData,
  stageRefusal,
} from "./storage";
import { exportFullBackup, importFullBackup } from "./backup";
import { applyChange, type JournalEntry } from "./documentChange";
import { installDesktopBridge, participantId, QuotaStorage, samples, session } from "./testing/fakes";

let ls: QuotaStorage;

beforeEach(() => {
  ls = new QuotaStorage();
  vi.stubGlobal("localStorage", ls);
});

afterEach(() => {
  setBridgeForTests(undefined);
  vi.unstubAllGlobals();
});

const text = (value: unknown) => JSON.stringify(value);
/** A document's text whatever the order of its records' members (the host keeps them in name order). */
const same = (value: unknown) =>
  JSON.stringify(value, (_key, v: unknown) =>
    v !== null && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) : v,
  );

function desktop() {
  const { bridge, raw } = installDesktopBridge();
  const reload = async () => {
    bridge.restart();
    return loadTrainingData();
  };
  return { bridge, raw, reload };
}

const participant = { ...createParticipant("  张三 ", ""), id: participantId };

const copyKeys = [storageKeys.stage, storageKeys.mirror, storageKeys.previousMirror] as const;
const copyFile = (key: string) => (key === storageKeys.stage ? storageKeys.stageFile : storageKeys.mirrorFile);

/** The crash copies by key, read as the data folder's files and an older build's localStorage hold them. */
function copies(bridge: FakeBridge): { folder: Record<string, unknown>; local: Record<string, unknown> } {
  const folder: Record<string, unknown> = {};
  for (const file of [storageKeys.stageFile, storageKeys.mirrorFile]) {
    const disk = bridge.storeDisk.get(file);
    if (disk !== undefined) Object.assign(folder, JSON.parse(disk));
  }
  const local: Record<string, unknown> = {};
  for (const key of copyKeys) {
    const t = ls.getItem(key);
    if (t !== null) local[key] = JSON.parse(t);
  }
  return { folder, local };
}

/** Puts crash copies (texts by key) into the data folder, or where an older build kept them. */
function putCopies(bridge: FakeBridge, texts: Partial<Record<string, string>>, olderBuild: boolean) {
  for (const [key, value] of Object.entries(texts)) {
    if (value === undefined) continue;
    if (olderBuild || !(copyKeys as readonly string[]).includes(key)) {
      ls.setItem(key, value);
      continue;
    }
    const file = copyFile(key);
    const held = JSON.parse(bridge.storeDisk.get(file) ?? "{}") as Record<string, unknown>;
    bridge.storeDisk.set(file, JSON.stringify({ ...held, [key]: JSON.parse(value) }));
  }
}

/** The saved document as the data folder holds it: the store file's, with the journal's lines past its generation. */
function savedDocument(bridge: FakeBridge): TrainingData {
  const store = JSON.parse(bridge.storeDisk.get(storageKeys.storeFile) ?? "{}") as Record<string, unknown>;
  const generation = typeof store.saveGeneration === "number" ? store.saveGeneration : 0;
  const lines = (bridge.journalFiles.get(storageKeys.journalFile) ?? "").split("\n").filter((line) => line !== "");
  return lines
    .map((line) => JSON.parse(line) as JournalEntry)
    .filter((entry) => entry.generation > generation)
    .reduce((doc, entry) => applyChange(doc, entry.change), normalizeTrainingData(store.primary));
}

function baseDoc(): TrainingData {
  return normalizeTrainingData({ participants: [participant] });
}

/** Every session with a head reference has a readable raw session of `sampleCount` samples. */
async function expectRawComplete(data: TrainingData) {
  for (const s of data.zuzuSessions) {
    if (s.rawDataRef) expect((await readZuzuRawSession(s.participantId, s.id)).length).toBe(s.sampleCount);
    if (s.thoraxRawDataRef) expect((await readThoraxRawSession(s.participantId, s.id)).length).toBe(s.thoraxSampleCount);
  }
}

describe("normalisation and records", () => {
  it.each([
    ["nothing", undefined, emptyTrainingData()],
    ["a document without profiles", { participants: [participant], extra: 1 }, { ...emptyTrainingData(), participants: [participant] }],
    ["lists that are not lists", { schemaVersion: 7, participants: "x", zuzuSessions: {} }, emptyTrainingData()],
  ])("normalises %s", (_name, input, expected) => {
    expect(text(normalizeTrainingData(input))).toBe(text(expected));
  });

  it("rewrites profiles whose mapping differs in version, values or key order, keeping other fields in place", () => {
    const good = createZuzuProfile("a", "2026-01-01T00:00:00.000Z");
    const reordered = { ...good, participantId: "b", mapping: { deadZone: 0, smoothing: 0.34, sensitivity: 1, invertYaw: false, invertPitch: false, invertRoll: false } };
    const otherVersion = { ...good, participantId: "c", mappingBehaviorVersion: "adaptive-v0" };
    const out = normalizeTrainingData({ zuzuProfiles: [good, reordered, otherVersion] }).zuzuProfiles;
    expect(out[0]).toBe(good);
    for (const p of out.slice(1)) expect(text(p)).toBe(text({ ...good, participantId: p.participantId }));
  });

  it("sorts sessions newest first, stable for equal start times, never dropping one", () => {
    const a = session("a", "2026-01-02T00:00:00.000Z");
    const b = session("b", "2026-01-03T00:00:00.000Z");
    const c = session("c", "2026-01-02T00:00:00.000Z");
    expect(normalizeTrainingData({ zuzuSessions: [a, b, c] }).zuzuSessions.map((s) => s.id)).toEqual(["b", "a", "c"]);
  });

  it("creates a participant with a trimmed name and no empty birth date", () => {
    const p = createParticipant("  李四  ", "");
    expect(Object.keys(p)).toEqual(["id", "name", "gender", "createdAt", "updatedAt"]);
    expect(p).toMatchObject({ name: "李四", gender: "unspecified" });
    expect(p.updatedAt).toBe(p.createdAt);
    expect(Object.keys(createParticipant("王五", "1990-05-01", "female"))).toContain("birthDate");
  });

  it("builds the storage error with its defaults", () => {
    const error = new ZuzuStorageError("save", "训练数据未保存。", "x");
    expect(error).toMatchObject({ name: "ZuzuStorageError", operation: "save", retryable: true, cause: "x" });
    expect(new ZuzuStorageError("restore", "m", undefined, false).retryable).toBe(false);
  });
});

describe("desktop load decisions", () => {
  const doc = baseDoc();
  const mirrorDoc = normalizeTrainingData({ participants: [{ ...participant, name: "镜像" }] });
  const put = (bridge: FakeBridge, store: Record<string, unknown> | string) =>
  bridge.storeDisk.set(storageKeys.storeFile, typeof store === "string" ? store : JSON.stringify(store));

  it.each([
    { name: "first start", store: undefined, local: {}, state: "healthy", data: emptyTrainingData(), prev: false },
    {
      name: "a stage left by an unfinished save",
      store: { primary: doc, lastSavedAt: "2026-01-01T00:00:00.000Z" },
      local: { [storageKeys.stage]: text({ schema: "velmora-pending-v1", stagedAt: "2026-01-02T00:00:00.000Z", data: mirrorDoc }) },
      state: "recovery-required",
      data: mirrorDoc,
      message: /^检测到 .* 未完成的保存，请重试。$/,
      prev: false,
    },
    {
      name: "a stage older than the last save",
      store: { primary: doc, lastSavedAt: "2026-01-02T00:00:00.000Z" },
      local: { [storageKeys.stage]: text({ schema: "velmora-pending-v1", stagedAt: "2026-01-01T00:00:00.000Z", data: mirrorDoc }) },
      state: "healthy",
      data: doc,
      prev: false,
    },
    {
      name: "a stage of another schema",
      store: { primary: doc },
      // With a document in the store, its previous save is the store's own: the mirror before the last is not offered.
      local: { [storageKeys.stage]: text({ schema: "other", stagedAt: "x", data: mirrorDoc }), [storageKeys.previousMirror]: text(doc) },
      state: "healthy",
      data: doc,
      prev: false,
      // kept as it is: a later build's, say, is not this one's to remove
      keepsStage: true,
    },
    {
      name: "no primary but a mirror",
      store: { backupPrevious: doc },
      local: { [storageKeys.mirror]: text(mirrorDoc) },
      state: "recovery-required",
      data: mirrorDoc,
      message: "主数据文件为空，已载入本机恢复缓存。请确认后重新保存。",
      prev: true,
    },
    {
      name: "no primary and only the empty mirror of a first start",
      store: {},
      local: { [storageKeys.mirror]: text(emptyTrainingData()) },
      state: "healthy",
      data: emptyTrainingData(),
      prev: false,
    },
    ...[
      ["a primary that is not an object", "oops"],
      ["a primary whose sessions are not a list", { participants: [], zuzuSessions: {} }],
      ["a primary with a session without startedAt", { zuzuSessions: [{ id: "s" }] }],
    ].map(([name, primary]) => ({
      name: name as string,
      store: { primary },
      local: { [storageKeys.mirror]: text(mirrorDoc) },
      state: "recovery-required",
      data: mirrorDoc,
      message: "主数据文件内容格式异常，已载入本机恢复缓存。请确认后重新保存。",
      prev: false,
      mirrorsUntouched: true,
    })),
    {
      name: "an unreadable store file",
      store: "{broken",
      local: { [storageKeys.mirror]: text(mirrorDoc), [storageKeys.previousMirror]: text(doc) },
      state: "degraded",
      data: mirrorDoc,
      message: "主数据文件暂时无法读取，当前显示恢复缓存。原因：无法读取存储文件：velmora-data.json",
      prev: true,
    },
  ])("$name", async (c) => {
    for (const olderBuild of [false, true]) {
      ls.clear();
      const { bridge } = desktop();
      if (c.store !== undefined) put(bridge, c.store);
      putCopies(bridge, c.local, olderBuild);
      const before = copies(bridge);
      const result = await loadTrainingData();
      const where = olderBuild ? "copies in an older build's localStorage" : "copies in the data folder";
      expect(result.state, where).toBe(c.state);
      expect(same(result.data), where).toBe(same(c.data));
      expect(result.canRestorePrevious, where).toBe(c.prev);
      if (c.message instanceof RegExp) expect(result.message, where).toMatch(c.message);
      else expect(result.message, where).toBe(c.message);
      const after = copies(bridge);
      // What an older build left is moved into the data folder (an unreadable store keeps the folder's files untouched too).
      if (c.state !== "degraded") expect(after.local, where).toEqual({});
      if ("mirrorsUntouched" in c) expect({ ...after.local, ...after.folder }, where).toEqual({ ...before.local, ...before.folder });
      if (c.state === "healthy") {
        if (!("keepsStage" in c)) expect(after.folder[storageKeys.stage], where).toBeUndefined();
        // A start writes no copy of the document: the mirror is as it was.
        expect(after.folder[storageKeys.mirror], where).toEqual({ ...before.local, ...before.folder }[storageKeys.mirror]);
      }
    }
  });

  it("after a malformed primary, the next save keeps the last good copies", async () => {
    const { bridge } = desktop();
    const good = baseDoc();
    const older = normalizeTrainingData({ participants: [{ ...participant, name: "旧" }] });
    put(bridge, { primary: { zuzuSessions: "broken" }, backupPrevious: older });
    ls.setItem(storageKeys.mirror, text(good));
    const start = await loadTrainingData();
    expect(start.state).toBe("recovery-required");
    const saved = await addParticipant(start.data, { ...participant, id: "p2" });
    const disk = JSON.parse(bridge.storeDisk.get(storageKeys.storeFile)!);
    // Saved whole over the malformed one, which no change can be read over; the mirror takes it.
    expect(same(disk.primary)).toBe(same(saved));
    expect(same(disk.backupPrevious)).toBe(same(older));
    expect(same(copies(bridge).folder[storageKeys.mirror])).toBe(same(saved));
  });

  it("browser mode: a stage asks for a retry, otherwise the mirror is browser-only", async () => {
    setBridgeForTests(null);
    expect(await loadTrainingData()).toEqual({ data: emptyTrainingData(), state: "browser-only", canRestorePrevious: false });
    ls.setItem(storageKeys.stage, text({ schema: "velmora-pending-v1", stagedAt: "2026-01-01T00:00:00.000Z", data: baseDoc() }));
    expect(await loadTrainingData()).toMatchObject({ state: "recovery-required", message: "检测到上次未完成的保存，请重试保存。" });
  });
});

describe("failure paths: after each, a reload loses nothing that finished", () => {
  type Step = (env: ReturnType<typeof desktop>) => void;
  const failStoreSave: Step = ({ bridge }) => (bridge.failures.storeSave = "磁盘已满");
  const failStoreSet: Step = ({ bridge }) => (bridge.failures.storeSet = "磁盘已满");
  const failJournal: Step = ({ bridge }) => (bridge.failures.journalAppend = "磁盘已满");
  const journalPastBound = "日志文件 velmora-journal.jsonl 将超过大小上限（64 MiB），未作更改";
  const failJournalFull: Step = ({ bridge }) => (bridge.failures.journalAppend = hostRefusal("full", journalPastBound));
  const failStage: Step = ({ bridge }) => bridge.storeFailures.set(storageKeys.stageFile, { storeSave: "写入被拒绝" });
  const failMirror: Step = ({ bridge }) => bridge.storeFailures.set(storageKeys.mirrorFile, { storeSave: "写入被拒绝" });
  const failHeadRaw: Step = ({ raw }) => (raw.failures.write = "磁盘已满");
  const failChestRaw: Step = ({ bridge }) =>
    bridge.handle("save_thorax_raw_session", () => {
      throw "无法写入颈部训练原始数据：磁盘已满";
    });
  // The host's refusals of a store file past its size bound.
  const setPastBound = "存储文件 velmora-data.json 将超过大小上限（256 MiB），未作更改";
  const savePastBound = "无法保存存储文件 velmora-data.json：将超过大小上限（256 MiB），原文件保持不变";
  const failStoreFull: Step = ({ bridge }) => (bridge.failures.storeSet = hostRefusal("full", setPastBound));
  // Its memory bound, and the bridge's bound of one call: as final.
  const setPastMemory = "存储 velmora-data.json 在内存中将超过上限（640 MiB），未作更改";
  const setPastCall = "存储的值过大（超过 640 MiB），未执行";
  const failStoreMemory: Step = ({ bridge }) => (bridge.failures.storeSet = hostRefusal("full", setPastMemory));
  const failStoreCall: Step = ({ bridge }) => (bridge.failures.storeSet = hostRefusal("message-too-large", setPastCall));
  const failStoreFullSave: Step = ({ bridge }) => (bridge.failures.storeSave = hostRefusal("full", savePastBound));
  const full = (reason: string) =>
    "训练数据未保存：数据文件已达到大小上限，已保存的数据未受影响。本次内容已保留在本机恢复缓存中。 原因：" + reason;
  const stored = "训练数据未保存。待保存内容已保留，可直接重试。 原因：磁盘已满";
  // A save whose stage cannot be written is not made at all: it says so, and nothing changes.
  const unstaged = stageRefusal + " 原因：写入被拒绝";

  const newSession = session("s2", "2026-02-01T00:00:00.000Z", { sampleCount: 99 });
  type Op = (data: TrainingData) => Promise<TrainingData>;
  const save: Op = (data) => addParticipant(data, { ...participant, id: "p2", name: "新档案" });
  const complete: Op = async (data) => (await completeSession(data, newSession, samples(5), samples(3))).data;
  // The same change saved as the whole document (as one without its previous save is).
  const whole: Op = (data) => saveTrainingData({ ...data, participants: [...data.participants, { ...participant, id: "p2", name: "新档案" }] }, true);

  it.each([
    // An ordinary save and a session's save write a journal line.
    { op: "save", run: save, fail: [failStage], error: unstaged, after: "old", state: "healthy" },
    { op: "save", run: save, fail: [failJournal], error: stored, after: "new", state: "recovery-required" },
    { op: "save", run: save, fail: [failJournal, failStage], error: unstaged, after: "old", state: "healthy" },
    { op: "save", run: save, fail: [failMirror, failStoreSave], error: undefined, after: "new" },
    { op: "complete", run: complete, fail: [failHeadRaw], error: "原始姿态数据未保存：无法写入颈部训练原始数据：磁盘已满", after: "old" },
    { op: "complete", run: complete, fail: [failChestRaw], error: "胸口原始姿态数据未保存：无法写入颈部训练原始数据：磁盘已满", after: "old" },
    { op: "complete", run: complete, fail: [failJournal], error: stored, after: "new", state: "recovery-required" },
    { op: "complete", run: complete, fail: [failStage], error: unstaged, after: "old", state: "healthy" },
    { op: "save", run: save, fail: [failJournalFull], error: full(journalPastBound), after: "new", state: "recovery-required", final: true },
    { op: "complete", run: complete, fail: [failJournalFull], error: full(journalPastBound), after: "new", state: "recovery-required", final: true },
    { op: "save", run: save, fail: [failJournalFull, failStage], error: unstaged, after: "old", state: "healthy" },
    // A save of the whole document writes the store file and the mirror.
    { op: "whole", run: whole, fail: [failStage], error: unstaged, after: "old", state: "healthy" },
    { op: "whole", run: whole, fail: [failStoreSave], error: stored, after: "new", state: "recovery-required" },
    { op: "whole", run: whole, fail: [failStoreSet], error: stored, after: "new", state: "recovery-required" },
    { op: "whole", run: whole, fail: [failStoreSave, failStage], error: unstaged, after: "old", state: "healthy" },
    { op: "whole", run: whole, fail: [failMirror], error: undefined, after: "new" },
    { op: "whole", run: whole, fail: [failStoreFull], error: full(setPastBound), after: "new", state: "recovery-required", final: true },
    { op: "whole", run: whole, fail: [failStoreFullSave], error: full(savePastBound), after: "new", state: "recovery-required", final: true },
    { op: "whole", run: whole, fail: [failStoreMemory], error: full(setPastMemory), after: "new", state: "recovery-required", final: true },
    { op: "whole", run: whole, fail: [failStoreCall], error: full(setPastCall), after: "new", state: "recovery-required", final: true },
  ])("$op with $fail.length failing step(s) → $after data", async (c) => {
    const env = desktop();
    const old = await saveTrainingData(baseDoc()).then((d) => completeSession(d, session("s1", "2026-01-01T00:00:00.000Z"), samples(4)));
    const oldDoc = old.data;
    const storeBefore = env.bridge.storeDisk.get(storageKeys.storeFile);
    for (const f of c.fail) f(env);

    let attempted: TrainingData | undefined;
    let error: unknown;
    try {
      attempted = await c.run(oldDoc);
    } catch (e) {
      error = e;
    }
    if (c.error === undefined) expect(error).toBeUndefined();
    else expect(error).toMatchObject({ name: "ZuzuStorageError", message: c.error, retryable: !c.final });

    // A failed store write leaves the store's memory as it was before the save.
    if (error && (c.fail.includes(failStoreSave) || c.fail.includes(failStoreFullSave))) {
      env.bridge.failures.storeSave = undefined;
      expect(env.bridge.storeDisk.get(storageKeys.storeFile)).toBe(storeBefore);
    }
    Object.assign(env.bridge.failures, { storeSave: undefined, storeSet: undefined, storeLoad: undefined, journalAppend: undefined });
    env.bridge.storeFailures.clear();
    env.raw.failures.write = undefined;

    const result = await env.reload();
    const expected = c.after === "old" ? oldDoc : (attempted ?? (await expectedAfter(c.op, oldDoc)));
    expect(same(result.data)).toBe(same(expected));
    if (c.state) expect(result.state).toBe(c.state);
    else expect(["healthy", "recovery-required"]).toContain(result.state);
    await expectRawComplete(result.data);
    // Nothing of a session that did not come back is left: no raw file names it once the start settled.
    if (c.op === "complete" && c.after === "old") expect([...env.raw.files.keys()].filter((path) => path.includes("/s2."))).toEqual([]);
    // A start that offers the unfinished save says which sessions no saved document holds yet.
    if (result.state === "recovery-required") expect(result.unsavedSessionIds).toEqual(c.op === "complete" ? ["s2"] : []);
    if (c.op === "complete" && c.after === "new") {
      expect(result.data.zuzuSessions.filter((s) => s.id === "s2")).toHaveLength(1);
      expect(result.data.zuzuSessions[0]).toMatchObject({ id: "s2", sampleCount: 5, thoraxSampleCount: 3 });
    }
    if (c.final) {
      // The start shows the first refusal again, and a retry is refused at once without sending the document.
      expect(result).toMatchObject({ message: c.error, finalRefusal: { message: c.error } });
      const sent = env.bridge.calls.length;
      await expect(retryPendingSave()).rejects.toMatchObject({ message: c.error, retryable: false });
      expect(env.bridge.calls.slice(sent).filter((call) => ["plugin:store|set", "plugin:journal|append", "plugin:journal|replace"].includes(call.cmd))).toEqual([]);
      expect((await env.reload()).message).toBe(c.error);
      return;
    }
    // The data on screen is saved by a retry (or a plain save of it) and a second reload is healthy with it.
    if (result.state === "recovery-required") await retryPendingSave();
    else await saveTrainingData(result.data);
    const again = await env.reload();
    expect(again.state).toBe("healthy");
    expect(same(again.data)).toBe(same(result.data));
  });

  async function expectedAfter(op: string, oldDoc: TrainingData): Promise<TrainingData> {
    if (op !== "complete") return normalizeTrainingData({ ...oldDoc, participants: [...oldDoc.participants, { ...participant, id: "p2", name: "新档案" }] });
    const stored = { ...newSession, sampleCount: 5, rawDataRef: `zuzu-raw/${participantId}/s2.json`, thoraxRawDataRef: `thorax-raw/${participantId}/s2.json`, thoraxSampleCount: 3 };
    return normalizeTrainingData({ ...oldDoc, zuzuSessions: [stored, ...oldDoc.zuzuSessions] });
  }

  it("browser mode: a failed mirror write fails the save and the staged document comes back", async () => {
    setBridgeForTests(null);
    const first = await saveTrainingData(baseDoc());
    ls.failWrite.set(storageKeys.mirror, "存储空间不足");
    const next = { ...first, participants: [...first.participants, { ...participant, id: "p2" }] };
    await expect(saveTrainingData(next)).rejects.toMatchObject({ operation: "save", message: "训练数据未保存：存储空间不足" });
    ls.failWrite.clear();
    const result = await loadTrainingData();
    expect(result.state).toBe("recovery-required");
    expect(same(result.data)).toBe(same(normalizeTrainingData(next)));
  });

  it("browser mode: over quota the stage and mirror both fail and the old data stays", async () => {
    setBridgeForTests(null);
    const first = await saveTrainingData(baseDoc());
    ls.quotaBytes = ls.usedBytes() + 200;
    const big = { ...first, participants: [...first.participants, { ...participant, id: "p2", name: "长".repeat(500) }] };
    await expect(saveTrainingData(big)).rejects.toThrow(/^训练数据未保存：/);
    const result = await loadTrainingData();
    expect(result.state).toBe("browser-only");
    expect(same(result.data)).toBe(same(first));
  });
});

describe("the crash copies past the web view's storage quota", () => {
  // A document far larger than the page's storage may hold.
  const big = () => normalizeTrainingData({ ...baseDoc(), zuzuSessions: Array.from({ length: 400 }, (_, i) => session(`b${i}`, "2026-01-01T00:00:00.000Z")) });

  it("desktop: the stage and the mirrors are in the data folder; localStorage holds nothing of the document", async () => {
    const { bridge, reload } = desktop();
    ls.quotaBytes = 16 * 1024;
    expect(text(big()).length * 2).toBeGreaterThan(8 * ls.quotaBytes);
    const first = await saveTrainingData(big());
    const second = await addParticipant(first, { ...participant, id: "p2" });
    expect(ls.length).toBe(0);
    const held = copies(bridge).folder;
    expect(held[storageKeys.stage]).toBeUndefined();
    // The mirror holds the store file's document (the journal's line over it is the second save).
    expect(same(held[storageKeys.mirror])).toBe(same(first));
    expect(held[storageKeys.previousMirror]).toBeUndefined();

    // A save cut short after its stage: the next start offers it, and the retry stores it.
    bridge.failures.journalAppend = "磁盘已满";
    const third = normalizeTrainingData({ ...second, participants: [...second.participants, { ...participant, id: "p3" }] });
    await expect(saveTrainingData(third)).rejects.toMatchObject({ retryable: true });
    bridge.failures.journalAppend = undefined;
    const start = await reload();
    expect(start).toMatchObject({ state: "recovery-required", unsavedSessionIds: [] });
    expect(same(start.data)).toBe(same(third));
    await retryPendingSave();
    expect(same((await reload()).data)).toBe(same(third));
    expect(ls.length).toBe(0);
  });

  it("browser mode: a save whose stage does not fit is refused in words and changes nothing", async () => {
    setBridgeForTests(null);
    // A large document saved, then a small one: the mirror before it is large.
    await saveTrainingData(big());
    const first = await saveTrainingData(baseDoc());
    // The rotation (which drops the large mirror) would fit; the stage beside the mirrors does not.
    const next = big();
    ls.quotaBytes = ls.usedBytes() + text(next).length * 2 - 1024;
    await expect(saveTrainingData(next)).rejects.toMatchObject({ message: expect.stringContaining(stageRefusal) });
    const start = await loadTrainingData();
    expect(start.state).toBe("browser-only");
    expect(same(start.data)).toBe(same(first));
  });

  it.each([
    { name: "an older build's later stage is taken", localAt: "2026-01-03T00:00:00.000Z", shown: "local" },
    { name: "the data folder's later stage is kept", localAt: "2026-01-01T00:00:00.000Z", shown: "folder" },
  ])("a stage in both places: $name, and localStorage is emptied", async ({ localAt, shown }) => {
    const { bridge } = desktop();
    bridge.storeDisk.set(storageKeys.storeFile, text({ primary: baseDoc(), lastSavedAt: "2025-12-31T00:00:00.000Z" }));
    const local = normalizeTrainingData({ participants: [{ ...participant, name: "本机" }] });
    const folder = normalizeTrainingData({ participants: [{ ...participant, name: "数据文件夹" }] });
    putCopies(bridge, { [storageKeys.stage]: text({ schema: "velmora-pending-v1", stagedAt: "2026-01-02T00:00:00.000Z", data: folder }) }, false);
    putCopies(bridge, { [storageKeys.stage]: text({ schema: "velmora-pending-v1", stagedAt: localAt, data: local }) }, true);
    const start = await loadTrainingData();
    expect(start.state).toBe("recovery-required");
    expect(same(start.data)).toBe(same(shown === "local" ? local : folder));
    expect(ls.length).toBe(0);
  });
});

describe("retry, restore previous and the unreadable store", () => {
  it("retry with nothing staged is not retryable; a staged document is saved", async () => {
    const { bridge } = desktop();
    await expect(retryPendingSave()).rejects.toMatchObject({ message: "没有需要重试的数据。", retryable: false, operation: "save" });
    bridge.failures.storeSave = "忙";
    await expect(saveTrainingData(baseDoc())).rejects.toThrow();
    bridge.failures.storeSave = undefined;
    expect(same(await retryPendingSave())).toBe(same(baseDoc()));
    expect(copies(bridge).folder[storageKeys.stage]).toBeUndefined();
  });

  it.each([true, false])("restore previous twice swaps back (desktop %s)", async (isDesk) => {
    if (isDesk) desktop();
    else setBridgeForTests(null);
    await expect(restorePreviousSave()).rejects.toMatchObject({ message: "没有可恢复的上一次保存。", retryable: false });
    const a = await saveTrainingData(baseDoc());
    const b = await addParticipant(a, { ...participant, id: "p2" });
    expect(same(await restorePreviousSave())).toBe(same(a));
    expect(same(await restorePreviousSave())).toBe(same(b));
  });

  it("restore previous reports an unreadable store", async () => {
    const { bridge } = desktop();
    bridge.failures.storeGet = "拒绝访问";
    await expect(restorePreviousSave()).rejects.toMatchObject({ operation: "restore", message: "无法读取上一次保存的数据：拒绝访问" });
  });

  it("after a degraded start no save overwrites the unread file until it is rebuilt, which keeps it aside", async () => {
    const { bridge, reload } = desktop();
    const local = baseDoc();
    ls.setItem(storageKeys.mirror, text(local));
    bridge.storeDisk.set(storageKeys.storeFile, "{\"primary\": {\"participants\": [");
    const start = await loadTrainingData();
    expect(start.state).toBe("degraded");
    expect(isStoreUnreadable()).toBe(true);
    await expect(addParticipant(start.data, { ...participant, id: "p2" })).rejects.toMatchObject({ operation: "save", retryable: false });
    await expect(retryPendingSave()).rejects.toThrow();
    expect(bridge.storeDisk.get(storageKeys.storeFile)).toBe("{\"primary\": {\"participants\": [");

    await rebuildTrainingStore(start.data);
    const aside = [...bridge.storeDisk].find(([path]) => path.startsWith("velmora-data.json.unreadable-"));
    expect(aside?.[1]).toBe("{\"primary\": {\"participants\": [");
    const after = await reload();
    expect(after.state).toBe("healthy");
    expect(same(after.data)).toBe(same(local));
  });
});

describe("session completion and raw samples", () => {
  it("stores the count of the samples it wrote, no chest fields without chest samples, and one record per id", async () => {
    const { raw } = desktop();
    const data = await saveTrainingData(baseDoc());
    const s = session("s1", "2026-01-01T00:00:00.000Z", { sampleCount: 42 });
    const first = await completeSession(data, s, [], []);
    expect(first.session).toMatchObject({ sampleCount: 0, rawDataRef: "zuzu-raw/p1/s1.json" });
    expect(Object.keys(first.session).slice(-2)).toEqual(["summary", "rawDataRef"]);
    expect(raw.read("zuzu-raw", "p1", "s1")).toEqual([]);
    const second = await completeSession(first.data, s, samples(6), samples(2));
    expect(second.data.zuzuSessions).toHaveLength(1);
    expect(Object.keys(second.session).slice(-4)).toEqual(["summary", "rawDataRef", "thoraxRawDataRef", "thoraxSampleCount"]);
    expect(second.session).toMatchObject({ sampleCount: 6, thoraxSampleCount: 2, thoraxRawDataRef: "thorax-raw/p1/s1.json" });
  });

  it("browser mode writes raw keys and reads them back with the texts of a missing or invalid entry", async () => {
    setBridgeForTests(null);
    const out = await completeSession(baseDoc(), session("s1", "2026-01-01T00:00:00.000Z"), samples(3), samples(1));
    expect(out.session).toMatchObject({ rawDataRef: "browser:s1", thoraxRawDataRef: "browser:thorax:s1" });
    expect(await readZuzuRawSession("p1", "s1")).toEqual(samples(3));
    await expect(readZuzuRawSession("p1", "nope")).rejects.toMatchObject({ operation: "raw-read", message: "原始姿态数据读取失败：未找到对应的原始姿态数据" });
    ls.setItem("velmora-raw-v1:p1:obj", "{}");
    await expect(readZuzuRawSession("p1", "obj")).rejects.toThrow("原始姿态数据读取失败：原始姿态数据格式无效");
    ls.setItem("thorax-velmora-raw-v1:p1:obj", "{}");
    await expect(readThoraxRawSession("p1", "obj")).rejects.toThrow("胸口原始姿态数据读取失败：胸口原始姿态数据格式无效");
  });

  it("desktop raw reads embed the native text", async () => {
    desktop();
    await expect(readZuzuRawSession("p1", "none")).rejects.toThrow("原始姿态数据读取失败：无法读取颈部训练原始数据：系统找不到指定的文件。");
    await expect(readZuzuRawSession("p/1", "none")).rejects.toThrow("原始姿态数据读取失败：颈部训练原始数据标识无效");
  });

  it("two saves started together run one after the other", async () => {
    const { bridge } = desktop();
    const a = baseDoc();
    const profile: ZuzuProfile = createZuzuProfile(participantId);
    const [first, second] = await Promise.all([saveTrainingData(a), saveTrainingData({ ...a, zuzuProfiles: [profile] })]);
    expect(same(savedDocument(bridge))).toBe(same(second));
    expect(same(await restorePreviousSave())).toBe(same(first));
  });
});

describe("what a save knows of the store without reading it back", () => {
  const disk = (bridge: FakeBridge) => JSON.parse(bridge.storeDisk.get(storageKeys.storeFile)!) as Record<string, unknown>;
  const documentReads = (bridge: FakeBridge) =>
    bridge.callsOf("plugin:store|get").filter((c) => c.args.key !== storageKeys.lastSavedAt).length;
  const stored = "训练数据未保存。待保存内容已保留，可直接重试。 原因：磁盘已满";
  const withName = (data: TrainingData, id: string) => ({ ...data, participants: [...data.participants, { ...participant, id, name: id }] });

  it("an ordinary save sends and writes the change it makes, whatever the size of the history", async () => {
    const sent: number[] = [];
    const written: number[] = [];
    for (const count of [50, 1000]) {
      ls.clear();
      const { bridge, reload } = desktop();
      // A primary as an older version may have left it: sessions out of order, a member of its own, a previous copy.
      const sessions = Array.from({ length: count }, (_, i) => session(`h${i}`, new Date(Date.UTC(2025, 0, 1) + i * 60_000).toISOString()));
      const primary = { extra: 1, participants: [participant], zuzuSessions: sessions };
      bridge.storeDisk.set(storageKeys.storeFile, text({ primary, backupPrevious: primary, lastSavedAt: "2026-01-01T00:00:00.000Z", saveGeneration: 4 }));
      const storeBefore = bridge.storeDisk.get(storageKeys.storeFile);
      const start = await loadTrainingData();
      const callsAtLoad = bridge.calls.length;
      const readsAtLoad = documentReads(bridge);
      const second = await addParticipant(start.data, { ...participant, id: "p2" });
      const sentBefore = text(bridge.calls).length;
      const journalBefore = bridge.journalFiles.get(storageKeys.journalFile)?.length ?? 0;
      const third = (await completeSession(second, session("n", "2026-06-01T00:00:00.000Z"), samples(3))).data;
      sent.push(text(bridge.calls.filter((c) => !c.cmd.includes("raw_session"))).length - sentBefore);
      written.push((bridge.journalFiles.get(storageKeys.journalFile)?.length ?? 0) - journalBefore);
      // Nothing of the document is read back or written whole: the store file is as it was.
      expect(documentReads(bridge)).toBe(readsAtLoad);
      expect(bridge.calls.slice(callsAtLoad).filter((c) => c.cmd === "plugin:store|copy_from" || (c.cmd === "plugin:store|set" && c.args.key === storageKeys.primary))).toEqual([]);
      expect(bridge.storeDisk.get(storageKeys.storeFile)).toBe(storeBefore);
      expect(savedDocument(bridge)).toEqual(third);
      // The next start shows it, and the save before it is the previous save.
      expect((await reload()).data).toEqual(third);
      expect(await restorePreviousSave()).toEqual(second);
    }
    expect(Math.abs(sent[1]! - sent[0]!)).toBeLessThan(100);
    expect(sent[1]).toBeLessThan(4000);
    expect(Math.abs(written[1]! - written[0]!)).toBeLessThan(20);
  });

  it("a store opened anew by the host (another resource) is read again, not taken from memory", async () => {
    const { bridge } = desktop();
    await saveTrainingData(baseDoc());
    // The host restarts and its file holds a document this page never wrote.
    bridge.restart();
    const onDisk = normalizeTrainingData({ participants: [{ ...participant, name: "磁盘上的" }] });
    bridge.storeDisk.set(storageKeys.storeFile, text({ primary: onDisk, lastSavedAt: "2026-01-02T00:00:00.000Z", saveGeneration: 9 }));
    const next = await saveTrainingData(withName(baseDoc(), "p2"));
    expect(savedDocument(bridge)).toEqual(next);
    expect(same(await restorePreviousSave())).toBe(same(onDisk));
  });

  it("a journal line the host refused is followed by a save that reads the journal again", async () => {
    const { bridge } = desktop();
    const first = await saveTrainingData(baseDoc());
    const second = await addParticipant(first, { ...participant, id: "p2" });
    bridge.failures.journalAppend = "磁盘已满";
    await expect(addParticipant(second, { ...participant, id: "p3" })).rejects.toThrow(stored);
    bridge.failures.journalAppend = undefined;
    const reads = bridge.callsOf("plugin:journal|read").length;
    const fourth = await addParticipant(second, { ...participant, id: "p4" });
    expect(bridge.callsOf("plugin:journal|read").length).toBe(reads + 1);
    expect(savedDocument(bridge)).toEqual(fourth);
  });

  it("a failed store write puts the host's copy back from the file, and the next save keeps the real previous copy", async () => {
    const { bridge } = desktop();
    const first = await saveTrainingData(baseDoc());
    bridge.failures.storeSave = "磁盘已满";
    await expect(saveTrainingData(withName(first, "p2"), true)).rejects.toThrow(stored);
    bridge.failures.storeSave = undefined;
    const third = await addParticipant(first, { ...participant, id: "p3" });
    expect(savedDocument(bridge)).toEqual(third);
    expect(same(disk(bridge).primary)).toBe(same(first));
    expect(same(await restorePreviousSave())).toBe(same(first));
  });

  it.each([
    { name: "a restore of a full backup", fail: false },
    { name: "a restore of a full backup that is rolled back", fail: true },
  ])("$name: the next save keeps the real previous copy", async ({ fail }) => {
    const { bridge, raw } = desktop();
    const data = await saveTrainingData(baseDoc());
    const file = await exportFullBackup(withName(data, "p-backup"), "0.3.211");
    const current = await saveTrainingData(withName(data, "p-current"));
    if (fail) raw.failures.restoreMove = "拒绝访问";
    const restored = await importFullBackup(file).catch(() => undefined);
    raw.failures.restoreMove = undefined;
    expect(same(savedDocument(bridge))).toBe(same(fail ? current : restored));
    const onScreen = fail ? current : restored!;
    const next = await saveTrainingData(withName(onScreen, "p-next"));
    expect(savedDocument(bridge)).toEqual(next);
    expect(same(await restorePreviousSave())).toBe(same(onScreen));
  });

  it("after a restore of a full backup, which keeps no previous copy, a failed save leaves none to restore", async () => {
    const { bridge } = desktop();
    const data = await saveTrainingData(baseDoc());
    const file = await exportFullBackup(withName(data, "p-backup"), "0.3.211");
    await saveTrainingData(withName(data, "p-current"));
    const restored = await importFullBackup(file);
    bridge.failures.journalAppend = "磁盘已满";
    bridge.failures.journalReplace = "磁盘已满";
    await expect(saveTrainingData(withName(restored, "p-next"))).rejects.toThrow(stored);
    bridge.failures.journalAppend = undefined;
    bridge.failures.journalReplace = undefined;
    await expect(restorePreviousSave()).rejects.toMatchObject({ message: "没有可恢复的上一次保存。" });
  });

  it("the mirror is the host's copy of the store file's document, but a restore's document goes without its mark", async () => {
    const { bridge, reload } = desktop();
    const mirror = () => copies(bridge).folder[storageKeys.mirror] as Record<string, unknown>;
    const copied = () => bridge.callsOf("plugin:store|copy_from").length;
    const data = await saveTrainingData(baseDoc());
    expect(copied()).toBe(1);
    expect(mirror()).toEqual(disk(bridge).primary);
    expect(copies(bridge).folder[storageKeys.mirrorGeneration]).toBe(disk(bridge).saveGeneration);
    const file = await exportFullBackup(withName(data, "p-backup"), "0.3.211");
    const restored = await importFullBackup(file);
    // The primary carries the mark, the mirror (sent as text) does not.
    expect(typeof (disk(bridge).primary as Record<string, unknown>)[storageKeys.restoreMark]).toBe("string");
    expect(copied()).toBe(1);
    expect(mirror()).toEqual(restored);
    // A start writes no copy; an ordinary save goes to the journal and leaves the mirror.
    const start = await reload();
    expect(start.data).toEqual(restored);
    const next = await saveTrainingData(withName(restored, "p-next"));
    expect(copied()).toBe(1);
    expect(mirror()).toEqual(restored);
    // A save of the whole document copies the primary.
    const whole = await saveTrainingData(withName(next, "p-whole"), true);
    expect(copied()).toBe(2);
    expect(mirror()).toEqual(whole);
    expect(mirror()).toEqual(disk(bridge).primary);
  });

  it("a rebuilt store file starts from the rebuilt document", async () => {
    const { bridge } = desktop();
    await saveTrainingData(baseDoc());
    bridge.restart();
    bridge.storeDisk.set(storageKeys.storeFile, "{broken");
    const start = await loadTrainingData();
    expect(start.state).toBe("degraded");
    const rebuilt = await rebuildTrainingStore(start.data);
    expect(disk(bridge).backupPrevious).toBeUndefined();
    const next = await saveTrainingData(withName(rebuilt, "p2"));
    expect(savedDocument(bridge)).toEqual(next);
    expect(same(await restorePreviousSave())).toBe(same(rebuilt));
  });
});

describe("a stage's unsaved sessions at the next start", () => {
  const s2 = session("s2", "2026-02-01T00:00:00.000Z");
  const headFile = `zuzu-raw/${participantId}/s2.json`;
  const chestFile = `thorax-raw/${participantId}/s2.json`;

  /** A completion of s2 (head and chest samples) whose store save failed: the stage names it, its raw files are written. */
  async function stagedUnsaved() {
    const env = desktop();
    const first = await saveTrainingData(baseDoc());
    env.bridge.failures.journalReplace = "磁盘已满";
    await expect(completeSession(first, s2, samples(5), samples(3))).rejects.toThrow("磁盘已满");
    env.bridge.failures.journalReplace = undefined;
    return env;
  }
  const cut = (env: ReturnType<typeof desktop>, path: string) => env.raw.files.set(path, env.raw.files.get(path)!.slice(0, -3));
  const readRefused = (env: ReturnType<typeof desktop>, refusal: unknown) =>
    env.bridge.handle("read_zuzu_raw_session", () => {
      throw refusal;
    });

  it.each([
    { what: "no raw file (cut before the head file was written)", make: (env: ReturnType<typeof desktop>) => [headFile, chestFile].forEach((f) => env.raw.files.delete(f)), kept: false },
    { what: "the chest file missing after a head file that reads", make: (env: ReturnType<typeof desktop>) => env.raw.files.delete(chestFile), kept: false },
    { what: "the head file there but damaged (its last 3 bytes cut)", make: (env: ReturnType<typeof desktop>) => cut(env, headFile), kept: true, unreadable: true },
    { what: "the chest file there but damaged", make: (env: ReturnType<typeof desktop>) => cut(env, chestFile), kept: true, unreadable: true },
    { what: "the head read refused as the program ends", make: (env: ReturnType<typeof desktop>) => readRefused(env, hostRefusal("exiting", "程序正在退出")), kept: true, unreadable: true },
    { what: "the head read refused with no kind (no right, a failing disk)", make: (env: ReturnType<typeof desktop>) => readRefused(env, "无法读取颈部训练原始数据：没有访问权限"), kept: true, unreadable: true },
    { what: "the head file missing but the chest file there", make: (env: ReturnType<typeof desktop>) => env.raw.files.delete(headFile), also: (env: ReturnType<typeof desktop>) => env.raw.files.set(chestFile, "[]"), kept: true, unreadable: true },
  ])("$what", async (c) => {
    const env = await stagedUnsaved();
    c.make(env);
    c.also?.(env);
    const files = new Map(env.raw.files);
    const result = await env.reload();
    const stage = copies(env.bridge).folder[storageKeys.stage];
    if (c.kept) {
      // Kept with its files and its stage, and the start says so.
      expect(result).toMatchObject({ state: "recovery-required", unsavedSessionIds: ["s2"] });
      expect(result.data.zuzuSessions.map((s) => s.id)).toContain("s2");
      expect(stage).toBeDefined();
      expect(env.raw.files).toEqual(files);
      expect(result.unreadableSessionIds).toEqual(c.unreadable ? ["s2"] : undefined);
      expect(result.message).toContain("未完成的保存");
      expect(result.message).toContain("原始数据文件存在但无法读取，已原样保留，未删除");
    } else {
      expect(result.state).toBe("healthy");
      expect(result.data.zuzuSessions.map((s) => s.id)).not.toContain("s2");
      expect(stage).toBeUndefined();
      expect([...env.raw.files.keys()].filter((path) => path.includes("/s2."))).toEqual([]);
    }
  });

  it("browser mode: a missing raw key drops the session, a damaged one keeps it", async () => {
    for (const [what, make, kept] of [
      ["missing", (key: string) => ls.removeItem(key), false],
      ["damaged", (key: string) => ls.setItem(key, "[{"), true],
    ] as const) {
      ls.clear();
      setBridgeForTests(null);
      const first = await saveTrainingData(baseDoc());
      ls.failWrite.set(storageKeys.mirror, "存储空间不足");
      await expect(completeSession(first, s2, samples(2))).rejects.toThrow();
      ls.failWrite.clear();
      make(storageKeys.headRawPrefix + participantId + ":s2");
      const result = await loadTrainingData();
      expect(result.data.zuzuSessions.some((s) => s.id === "s2"), what).toBe(kept);
      expect(result.unreadableSessionIds, what).toEqual(kept ? ["s2"] : undefined);
    }
  });
});

describe("a stage's order against the last save", () => {
  const stageOf = (bridge: FakeBridge) => JSON.parse(bridge.storeDisk.get(storageKeys.stageFile)!) as Record<string, Record<string, unknown>>;
  const rewriteStage = (bridge: FakeBridge, change: (stage: Record<string, unknown>) => Record<string, unknown>) => {
    const file = stageOf(bridge);
    file[storageKeys.stage] = change(file[storageKeys.stage]!);
    bridge.storeDisk.set(storageKeys.stageFile, JSON.stringify(file));
  };

  it("is told by the save generation, which a clock set back cannot turn; a stage of an older build by its time", async () => {
    // A finished save whose stage stayed (its removal failed), staged before the clock was set back.
    const env = desktop();
    const first = await saveTrainingData(baseDoc());
    env.bridge.storeFailures.set(storageKeys.stageFile, { storeDelete: "写入被拒绝" });
    const second = await addParticipant(first, { ...participant, id: "p2" });
    env.bridge.storeFailures.clear();
    expect(stageOf(env.bridge)[storageKeys.stage]).toMatchObject({ generation: 1 });
    rewriteStage(env.bridge, (stage) => ({ ...stage, stagedAt: "2099-01-01T00:00:00.000Z" }));
    const finished = await env.reload();
    expect(finished.state).toBe("healthy");
    expect(same(finished.data)).toBe(same(second));

    // An unfinished save staged after the clock was set back (older than the last save): still offered.
    env.bridge.failures.journalAppend = "磁盘已满";
    await expect(addParticipant(second, { ...participant, id: "p3" })).rejects.toThrow("磁盘已满");
    env.bridge.failures.journalAppend = undefined;
    rewriteStage(env.bridge, (stage) => ({ ...stage, stagedAt: "2000-01-01T00:00:00.000Z" }));
    const unfinished = await env.reload();
    expect(unfinished.state).toBe("recovery-required");
    expect(unfinished.data.participants.map((p) => p.id)).toContain("p3");

    // A stage of an older build (no generation) is ordered by its time, as it was.
    rewriteStage(env.bridge, ({ generation: _g, ...stage }) => ({ ...stage, stagedAt: "2000-01-01T00:00:00.000Z" }));
    expect((await env.reload()).state).toBe("healthy");
  });
});

describe("at the store file's limit", () => {
  const s2 = session("s2", "2026-02-01T00:00:00.000Z");
  const s3 = session("s3", "2026-02-02T00:00:00.000Z");
  const full = "日志文件 velmora-journal.jsonl 将超过大小上限（64 MiB），未作更改";
  const tooLarge = "桥接消息展开后过大（超过 160 MiB），未执行";

  it("one refusal's text each time, the kept sessions carried on by later saves and in the full backup", async () => {
    const env = desktop();
    const first = await saveTrainingData(baseDoc());
    const refuse = (refusal: unknown) => Object.assign(env.bridge.failures, { journalAppend: refusal, journalReplace: refusal });
    refuse(hostRefusal("full", full));
    const refused = await completeSession(first, s2, samples(5), samples(3)).then(() => null, (e: unknown) => e as ZuzuStorageError);
    expect(refused).toMatchObject({ retryable: false, kind: "full" });
    expect(refused!.message).toContain(full);

    // A later session, refused for another bound: the first refusal's text, and the stage still holds s2.
    refuse(hostRefusal("message-too-large", tooLarge));
    await expect(completeSession(first, s3, samples(2))).rejects.toMatchObject({ message: refused!.message, retryable: false });
    refuse(undefined);

    // The full backup of what the page shows (without the kept sessions) carries them with their raw data.
    const backup = JSON.parse(await exportFullBackup(first, "0.3.211"));
    expect(backup.data.zuzuSessions.map((s: { id: string }) => s.id).sort()).toEqual(["s2", "s3"]);
    expect(backup.rawSessions[participantId].s2).toHaveLength(5);
    expect(backup.thoraxRawSessions[participantId].s2).toHaveLength(3);

    const start = await env.reload();
    expect(start).toMatchObject({ state: "recovery-required", message: refused!.message, finalRefusal: { kind: "full" } });
    expect(start.unsavedSessionIds?.sort()).toEqual(["s2", "s3"]);

    // Once the store takes it again (the file trimmed by support), the next save stores the kept sessions too.
    const saved = await addParticipant(first, { ...participant, id: "p2" });
    expect(saved.zuzuSessions.map((s) => s.id).sort()).toEqual(["s2", "s3"]);
    const after = await env.reload();
    expect(after.state).toBe("healthy");
    expect(after.finalRefusal).toBeUndefined();
    await expectRawComplete(after.data);
  });
});

describe("the change journal beside the store file", () => {
  const withName = (data: TrainingData, id: string) => ({ ...data, participants: [...data.participants, { ...participant, id, name: id }] });
  const disk = (bridge: FakeBridge) => JSON.parse(bridge.storeDisk.get(storageKeys.storeFile)!) as Record<string, unknown>;
  const journalLines = (bridge: FakeBridge) => (bridge.journalFiles.get(storageKeys.journalFile) ?? "").split("\n").filter((line) => line !== "");
  const tuning = { ...journalTuning };
  afterEach(() => Object.assign(journalTuning, tuning));

  /** A store file's document and `count` journal lines over it, each a participant more. */
  async function withLines(count: number) {
    const env = desktop();
    await loadTrainingData();
    const docs = [await saveTrainingData(baseDoc())];
    for (let i = 0; i < count; i++) docs.push(await saveTrainingData(withName(docs.at(-1)!, `j${i}`)));
    return { ...env, docs };
  }

  it.each([
    ["a damaged line before the last", (lines: string[]) => [lines[0], "{oops", lines[1]].join("\n") + "\n"],
    ["a line that is no change", (lines: string[]) => [lines[0], JSON.stringify({ generation: 3, savedAt: "t", change: { zuzuSessions: [] } })].join("\n") + "\n"],
    ["a line missing in the order", (lines: string[]) => [lines[1]].join("\n") + "\n"],
  ])("%s: the start shows the store file's document, keeps the journal and saves nothing over it", async (_name, damage) => {
    const { bridge, reload, docs } = await withLines(2);
    const damaged = damage(journalLines(bridge));
    bridge.journalFiles.set(storageKeys.journalFile, damaged);
    const start = await reload();
    expect(start.state).toBe("degraded");
    expect(start.message).toMatch(/^数据变更日志暂时无法读取/);
    expect(start.data).toEqual(docs[0]);
    await expect(saveTrainingData(withName(start.data, "x"))).rejects.toMatchObject({ message: expect.stringMatching(/^数据变更日志无法读取/), retryable: false });
    // no rebuild is offered: it would leave the journal's records out
    expect(canRebuildStore()).toBe(false);
    await expect(rebuildTrainingStore(start.data)).rejects.toMatchObject({ message: expect.stringMatching(/^数据变更日志无法读取/) });
    expect(bridge.journalFiles.get(storageKeys.journalFile)).toBe(damaged);
    expect(disk(bridge).primary).toEqual(docs[0]);
  });

  it("a line cut short by a kill is no save: the start shows the saves before it", async () => {
    const { bridge, reload, docs } = await withLines(2);
    bridge.journalFiles.set(storageKeys.journalFile, bridge.journalFiles.get(storageKeys.journalFile)!.slice(0, -7));
    const start = await reload();
    expect(start).toMatchObject({ state: "healthy", data: docs[1] });
    const next = await saveTrainingData(withName(start.data, "x"));
    expect((await reload()).data).toEqual(next);
  });

  it("where the store file cannot be read, the start shows the mirror with the journal's lines past it", async () => {
    const { bridge, reload, docs } = await withLines(3);
    bridge.storeDisk.set(storageKeys.storeFile, "{broken");
    const start = await reload();
    expect(start.state).toBe("degraded");
    expect(start.data).toEqual(docs[3]);
    expect(canRebuildStore()).toBe(true);
    // Rebuilt from it, the store file's document goes past every line: none is replayed twice.
    const rebuilt = await rebuildTrainingStore(start.data);
    const next = await saveTrainingData(withName(rebuilt, "after"));
    expect((await reload()).data).toEqual(next);
  });

  it("a start folds a grown journal into the store file, and every step cut short leaves the same saved document", async () => {
    for (const fail of [null, "store", "mirror", "journal"] as const) {
      ls.clear();
      const { bridge, reload, docs } = await withLines(4);
      Object.assign(journalTuning, { foldAtStart: 10, foldDelayMs: -1 });
      const start = await reload();
      expect(start.data).toEqual(docs[4]);
      if (fail === "store") bridge.storeFailures.set(storageKeys.storeFile, { storeSave: "磁盘已满" });
      if (fail === "mirror") bridge.storeFailures.set(storageKeys.mirrorFile, { storeSave: "磁盘已满" });
      if (fail === "journal") bridge.failures.journalReplace = "磁盘已满";
      await foldJournal();
      bridge.storeFailures.clear();
      bridge.failures.journalReplace = undefined;
      if (fail !== "store") {
        // The store file holds every save but the last, which the journal keeps; the previous copy went.
        expect(disk(bridge).primary, String(fail)).toEqual(docs[3]);
        expect(disk(bridge).backupPrevious).toBeUndefined();
        if (fail !== "journal") expect(journalLines(bridge)).toHaveLength(1);
      }
      if (fail === null) expect(copies(bridge).folder[storageKeys.mirror]).toEqual(docs[3]);
      expect(savedDocument(bridge), String(fail)).toEqual(docs[4]);
      // The saves go on from it, and the previous save is still the one before the last.
      const after = await reload();
      expect(after.data).toEqual(docs[4]);
      expect(await restorePreviousSave()).toEqual(docs[3]);
      expect((await reload()).data).toEqual(docs[3]);
    }
  });

  it("a start folds, once home shows, an older build's store file with its previous copy after two lines", async () => {
    const { bridge, reload } = desktop();
    const older = normalizeTrainingData({ participants: [{ ...participant, name: "旧" }] });
    bridge.storeDisk.set(storageKeys.storeFile, text({ primary: baseDoc(), backupPrevious: older, lastSavedAt: "2026-01-01T00:00:00.000Z", saveGeneration: 3 }));
    const one = await saveTrainingData(withName((await loadTrainingData()).data, "a"));
    const two = await saveTrainingData(withName(one, "b"));
    journalTuning.foldDelayMs = 0;
    expect((await reload()).data).toEqual(two);
    await vi.waitFor(() => expect(disk(bridge).backupPrevious).toBeUndefined());
    expect(disk(bridge)).toMatchObject({ primary: one, saveGeneration: 4 });
    expect(journalLines(bridge)).toHaveLength(1);
    journalTuning.foldDelayMs = -1;
    expect((await reload()).data).toEqual(two);
    expect(await restorePreviousSave()).toEqual(one);
  });

  it("lines a save of the whole document reached go with the next line", async () => {
    const { bridge, reload, docs } = await withLines(2);
    const whole = await saveTrainingData(withName(docs[2]!, "whole"), true);
    expect(journalLines(bridge)).toHaveLength(2);
    expect((await reload()).data).toEqual(whole);
    const next = await saveTrainingData(withName(whole, "next"));
    expect(journalLines(bridge)).toHaveLength(1);
    expect((await reload()).data).toEqual(next);
    expect(await restorePreviousSave()).toEqual(whole);
  });

  it("a change too large for one line, or a journal past its size, is saved as the whole document", async () => {
    const { bridge, reload, docs } = await withLines(1);
    journalTuning.lineMax = 50;
    const large = await saveTrainingData(withName(docs[1]!, "large"));
    expect(journalLines(bridge)).toHaveLength(1);
    expect(disk(bridge).primary).toEqual(large);
    journalTuning.lineMax = tuning.lineMax;
    journalTuning.foldAtSave = 1;
    const next = await saveTrainingData(withName(large, "past"));
    expect(disk(bridge).primary).toEqual(next);
    expect((await reload()).data).toEqual(next);
  });
});
