import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../native/fakeBridge";
import { setBridgeForTests } from "../native/bridge";
import { Store } from "../native/store";
import { exportFullBackup, exportFullBackupToFile, importFullBackup } from "./backup";
import { normalizeTrainingData, storageKeys, type TrainingData } from "./model";
import { completeSession, loadTrainingData, restorePreviousSave, saveTrainingData } from "./storage";
import { FakeRawFiles, installDesktopBridge, participant, QuotaStorage, samples, session } from "./testing/fakes";

let ls: QuotaStorage;

beforeEach(() => {
  ls = new QuotaStorage(64 * 1024 * 1024);
  vi.stubGlobal("localStorage", ls);
});

afterEach(() => {
  setBridgeForTests(undefined);
  vi.unstubAllGlobals();
});

const text = (value: unknown) => JSON.stringify(value);

function desktop() {
  return installDesktopBridge();
}

/** A document with a head-only session and a session with chest samples, stored through the app. */
async function seed(): Promise<TrainingData> {
  let data = await saveTrainingData(normalizeTrainingData({ participants: [participant] }));
  data = (await completeSession(data, session("s1", "2026-01-01T08:00:00.000Z"), samples(4))).data;
  data = (await completeSession(data, session("s2", "2026-01-02T08:00:00.000Z", { kind: "game", game: "targetGuard" }), samples(5), samples(3))).data;
  return data;
}

/** Everything a restore may touch: store file on disk and in memory, localStorage, raw files. */
async function everything(bridge: FakeBridge | null, raw: FakeRawFiles | null) {
  const out: Record<string, unknown> = { local: ls.snapshot() };
  if (bridge) {
    out.disk = Object.fromEntries(bridge.storeDisk);
    const store = await Store.load(storageKeys.storeFile);
    out.memory = await Promise.all(["primary", "backupPrevious", "lastSavedAt"].map((k) => store.get(k)));
  }
  if (raw) out.raw = raw.snapshot();
  return out;
}

type Backup = Record<string, any>;

describe("restore refuses tampered and malformed files and changes nothing", () => {
  const format = "备份文件格式不正确。";
  const edit = (change: (b: Backup) => void) => (t: string) => {
    const b = JSON.parse(t);
    change(b);
    return JSON.stringify(b, null, 2);
  };
  const s = (b: Backup, id: string) => b.data.zuzuSessions.find((x: { id: string }) => x.id === id);

  it.each<[string, (t: string) => string, string]>([
    ["truncated JSON", (t) => t.slice(0, t.length / 2), "备份文件不是有效的 JSON 文件。"],
    ["a JSON array", () => "[]", format],
    ["a number", () => "42", format],
    ["null", () => "null", format],
    ["another schema", edit((b) => (b.schema = "velmora-backup-v3")), format],
    ["no data", edit((b) => delete b.data), format],
    ["a v2 file without integrity", edit((b) => delete b.integrity), format],
    ["participants that are not a list", edit((b) => (b.data.participants = { p1: participant })), format],
    ["a session without startedAt", edit((b) => delete s(b, "s1").startedAt), format],
    ["a sample count of the wrong type", edit((b) => (s(b, "s1").sampleCount = "4")), format],
    ["a session id that is not a path identifier", edit((b) => (s(b, "s1").id = "../s1")), format],
    ["a participant id that is not a path identifier", edit((b) => (b.data.participants[0].id = "p 1")), format],
    ["a session of an unknown participant", edit((b) => (s(b, "s1").participantId = "p9")), format],
    ["a raw map key that is not a path identifier", edit((b) => (b.rawSessions["../../x"] = {})), format],
    ["a __proto__ member", (t) => t.replace('"schemaVersion": 1,', '"schemaVersion": 1, "__proto__": {"polluted": true},'), format],
    ["an escaped __proto__ member", (t) => t.replace('"schemaVersion": 1,', '"schemaVersion": 1, "\\u005f_proto__": {},'), format],
    ["a constructor member in a sample", (t) => t.replace('"valid": true', '"valid": true, "constructor": 1'), format],
    ["a prototype member in a summary", edit((b) => (s(b, "s1").summary.prototype = {})), format],
    ["a referenced head entry missing", edit((b) => delete b.rawSessions.p1.s1), "备份缺少已引用的头部原始数据，已停止恢复。"],
    ["a head entry that is not a list", edit((b) => (b.rawSessions.p1.s1 = { 0: {} })), "备份中的原始姿态数据格式无效。"],
    ["a sample without a boolean valid", edit((b) => (b.rawSessions.p1.s1[0].valid = "yes")), "备份中的原始姿态样本格式无效。"],
    ["a head count that does not match", edit((b) => b.rawSessions.p1.s1.pop()), "记录 s1 的头部原始样本数与摘要不一致，已停止恢复。"],
    ["a raw entry longer than its session says", edit((b) => (b.rawSessions.p1.s1 = [...b.rawSessions.p1.s1, b.rawSessions.p1.s1[0]])), "记录 s1 的头部原始样本数与摘要不一致，已停止恢复。"],
    ["a referenced chest entry missing", edit((b) => delete b.thoraxRawSessions.p1.s2), "备份缺少已引用的胸口原始数据，已停止恢复。"],
    ["a chest count that does not match", edit((b) => (s(b, "s2").thoraxSampleCount = 4)), "记录 s2 的胸口原始样本数与摘要不一致，已停止恢复。"],
    ["integrity counts off by one", edit((b) => (b.integrity.rawSessionCount += 1)), "备份完整性计数不一致，已停止恢复。"],
    ["an extra raw entry not counted", edit((b) => (b.rawSessions.p1.s9 = [])), "备份完整性计数不一致，已停止恢复。"],
    [
      "an old v2 file whose chest samples this machine lacks",
      edit((b) => {
        delete b.thoraxRawSessions;
        delete b.integrity.thoraxRawSessionCount;
        s(b, "s2").id = "s3";
        b.rawSessions.p1.s3 = b.rawSessions.p1.s2;
        delete b.rawSessions.p1.s2;
      }),
      "旧备份包含双设备记录，但缺少胸口原始数据。请在原电脑重新导出完整备份。",
    ],
    [
      "a v1 file whose raw files this machine lacks",
      edit((b) => {
        b.schema = "velmora-backup-v1";
        s(b, "s1").id = "s7";
      }),
      "旧版备份未包含原始样本，且本机缺少对应数据。请在原电脑重新导出完整备份。",
    ],
  ])("%s", async (_name, tamper, message) => {
    const { bridge, raw } = desktop();
    const data = await seed();
    const good = await exportFullBackup(data, "0.3.211");
    const before = await everything(bridge, raw);
    await expect(importFullBackup(tamper(good))).rejects.toMatchObject({ name: "ZuzuStorageError", operation: "restore", message, retryable: false });
    expect(await everything(bridge, raw)).toEqual(before);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe("round trip", () => {
  it("desktop: export, wipe, restore gives back every participant, session and raw sample, with no previous save", async () => {
    const first = desktop();
    const data = await seed();
    const file = await exportFullBackup(data, "0.3.211");
    const backup = JSON.parse(file);
    expect(Object.keys(backup)).toEqual(["schema", "exportedAt", "version", "data", "rawSessions", "thoraxRawSessions", "integrity"]);
    expect(backup.integrity).toEqual({ participantCount: 1, sessionCount: 2, rawSessionCount: 2, thoraxRawSessionCount: 1 });
    expect(file).toContain('\n  "schema": "velmora-backup-v2"');

    ls.clear();
    const second = desktop();
    const restored = await importFullBackup(file);
    expect(text(restored)).toBe(text(data));
    expect(second.raw.snapshot()).toEqual(first.raw.snapshot());
    await expect(restorePreviousSave()).rejects.toThrow("没有可恢复的上一次保存。");
    second.bridge.restart();
    const loaded = await loadTrainingData();
    expect(loaded).toMatchObject({ state: "healthy", canRestorePrevious: false });
    expect(text(loaded.data)).toBe(text(data));
  });

  it("desktop: the head samples read in pieces make the same file, a participant's sessions split between pieces", async () => {
    const { raw } = desktop();
    let data = await seed();
    data = await saveTrainingData({ ...data, participants: [...data.participants, { ...participant, id: "p2" } as never] });
    data = (await completeSession(data, { ...session("s3", "2026-01-03T08:00:00.000Z"), participantId: "p2" }, samples(2))).data;
    const strip = (file: string) => ({ ...JSON.parse(file), exportedAt: "" });
    const whole = strip(await exportFullBackup(data, "0.3.211"));
    expect(whole.integrity.rawSessionCount).toBe(3);
    for (const pieceSessions of [1, 2]) {
      raw.readPieceSessions = pieceSessions;
      expect(strip(await exportFullBackup(data, "0.3.211"))).toEqual(whole);
    }
  });

  it("browser mode: the same round trip through localStorage", async () => {
    setBridgeForTests(null);
    const data = await seed();
    const rawKeys = () => Object.entries(ls.snapshot()).filter(([k]) => k.includes("raw-v1:")).sort();
    const raws = rawKeys();
    const file = await exportFullBackup(data, "0.3.211");
    ls.clear();
    ls.setItem("velmora-raw-v1:p1:orphan", "[]");
    const restored = await importFullBackup(file);
    expect(text(restored)).toBe(text(data));
    expect(rawKeys()).toEqual(raws);
    expect(await loadTrainingData()).toMatchObject({ state: "browser-only", canRestorePrevious: false });
  });

  it("a backup of an empty document has an empty entry per participant and zero counts", async () => {
    desktop();
    const backup = JSON.parse(await exportFullBackup(normalizeTrainingData({ participants: [participant] }), "0.3.211"));
    expect(backup).toMatchObject({ rawSessions: { p1: {} }, thoraxRawSessions: {}, integrity: { participantCount: 1, sessionCount: 0, rawSessionCount: 0, thoraxRawSessionCount: 0 } });
  });

  it("an old v2 file without chest samples restores the head store and keeps this machine's chest files", async () => {
    const { raw } = desktop();
    const data = await seed();
    const b = JSON.parse(await exportFullBackup(data, "0.3.211"));
    delete b.thoraxRawSessions;
    delete b.integrity.thoraxRawSessionCount;
    const chestBefore = raw.read("thorax-raw", "p1", "s2");
    await importFullBackup(JSON.stringify(b));
    expect(raw.read("thorax-raw", "p1", "s2")).toEqual(chestBefore);
  });

  it("a v1 file restores only the document, and the document before becomes the previous save", async () => {
    desktop();
    const data = await seed();
    const other = await saveTrainingData({ ...data, participants: [...data.participants, { ...participant, id: "p2" } as never] });
    const v1 = JSON.stringify({ schema: "velmora-backup-v1", data });
    expect(text(await importFullBackup(v1))).toBe(text(data));
    expect(text(await restorePreviousSave())).toBe(text(other));
  });
});

describe("export failures change nothing and name the problem", () => {
  const missingHead = "部分记录缺少头部原始数据，无法生成完整备份。";
  const brokenSample = "备份中的原始姿态样本格式无效。";
  const missingChest = "胸口原始姿态数据读取失败：无法读取胸口原始数据：系统找不到指定的文件。";
  // Where two things are wrong, the first check in the export's order names it.
  it.each<[string, (env: ReturnType<typeof desktop>) => void, string]>([
    ["a missing head file", ({ raw }) => raw.files.delete("zuzu-raw/p1/s1.json"), missingHead],
    ["a head file of another length", ({ raw }) => raw.files.set("zuzu-raw/p1/s1.json", JSON.stringify(samples(3))), "记录 s1 的头部原始样本数与摘要不一致，已停止备份。"],
    ["a broken sample", ({ raw }) => raw.files.set("zuzu-raw/p1/s1.json", "[1,2,3,4]"), brokenSample],
    ["an unreadable head folder", ({ raw }) => (raw.failures.read = "拒绝访问"), "无法读取完整原始姿态数据：无法读取颈部训练数据：拒绝访问"],
    ["a missing chest file", ({ raw }) => raw.files.delete("thorax-raw/p1/s2.json"), missingChest],
    [
      "a missing head file and a missing chest file",
      ({ raw }) => {
        raw.files.delete("zuzu-raw/p1/s1.json");
        raw.files.delete("thorax-raw/p1/s2.json");
      },
      missingHead,
    ],
    [
      "a broken sample and a missing chest file",
      ({ raw }) => {
        raw.files.set("zuzu-raw/p1/s1.json", "[1,2,3,4]");
        raw.files.delete("thorax-raw/p1/s2.json");
      },
      missingChest,
    ],
  ])("%s", async (_name, breakIt, message) => {
    const env = desktop();
    const data = await seed();
    breakIt(env);
    await expect(exportFullBackup(data, "0.3.211")).rejects.toMatchObject({ name: "ZuzuStorageError", message });
    // The host's streamed export into a file is checked alike and keeps nothing.
    const before = [...env.bridge.files.keys()];
    await expect(exportFullBackupToFile("/backups/full.json", data, "0.3.211")).rejects.toMatchObject({ name: "ZuzuStorageError", message });
    expect([...env.bridge.files.keys()]).toEqual(before);
  });

  it.each<[string, () => void, string]>([
    ["a missing head key", () => ls.removeItem("velmora-raw-v1:p1:s1"), missingHead],
    ["a head key of another length", () => ls.setItem("velmora-raw-v1:p1:s1", JSON.stringify(samples(3))), "记录 s1 的头部原始样本数与摘要不一致，已停止备份。"],
    ["a broken sample", () => ls.setItem("velmora-raw-v1:p1:s1", "[1,2,3,4]"), brokenSample],
    ["a raw key that is not a list names its session", () => ls.setItem("velmora-raw-v1:p1:s1", "{}"), "记录 s1 的原始姿态数据已损坏。"],
    ["a missing chest key", () => ls.removeItem("thorax-velmora-raw-v1:p1:s2"), "胸口原始姿态数据读取失败：未找到对应的胸口原始姿态数据"],
    [
      "a missing head key and a missing chest key",
      () => {
        ls.removeItem("velmora-raw-v1:p1:s1");
        ls.removeItem("thorax-velmora-raw-v1:p1:s2");
      },
      missingHead,
    ],
  ])("browser mode: %s", async (_name, breakIt, message) => {
    setBridgeForTests(null);
    const data = await seed();
    breakIt();
    await expect(exportFullBackup(data, "0.3.211")).rejects.toMatchObject({ name: "ZuzuStorageError", message });
  });
});

describe("a restore that fails half-way is rolled back", () => {
  async function prepared() {
    const env = desktop();
    const data = await seed();
    const file = await exportFullBackup(
      { ...data, participants: [...data.participants, { ...participant, id: "p2", name: "备份中的档案" } as never] },
      "0.3.211",
    );
    // Something changes after the backup, so that a restore would replace it.
    await saveTrainingData({ ...data, zuzuSessions: data.zuzuSessions.slice(1) });
    env.raw.files.set("zuzu-raw/p1/extra.json", JSON.stringify(samples(1)));
    return { ...env, file, before: await everything(env.bridge, env.raw) };
  }

  it("desktop: the raw replacement fails", async () => {
    const { bridge, raw, file, before } = await prepared();
    raw.failures.restoreMove = "拒绝访问";
    await expect(importFullBackup(file)).rejects.toMatchObject({
      message: "原始姿态数据恢复失败：双设备原始数据恢复失败：无法启用恢复后的原始数据：拒绝访问",
    });
    expect(await everything(bridge, raw)).toEqual(before);
  });

  it("desktop: the document save fails, and the raw stores go back with the store file's document", async () => {
    const { bridge, raw, file, before } = await prepared();
    bridge.failures.storeSave = "磁盘已满";
    await expect(importFullBackup(file)).rejects.toThrow("备份导入失败，恢复前的数据未受影响。原因：训练数据未保存。原因：磁盘已满");
    bridge.failures.storeSave = undefined;
    expect(await everything(bridge, raw)).toEqual(before);
  });

  it("desktop: a save whose file is in place (only the folder flush failed) keeps the restore with its raw stores", async () => {
    const { bridge, raw, file } = await prepared();
    const original = bridge.invoke.bind(bridge);
    bridge.invoke = async (cmd, args) => {
      const answer = await original(cmd, args);
      if (cmd === "plugin:store|save") throw "无法同步数据文件夹";
      return answer;
    };
    const restored = await importFullBackup(file);
    bridge.invoke = original;
    expect(restored.participants.map((p) => p.id)).toEqual(["p1", "p2"]);
    // The host's copy is the file's, so a later save keeps the restore's document.
    const stored = JSON.parse(bridge.storeDisk.get(storageKeys.storeFile)!);
    expect(normalizeTrainingData(stored.primary)).toEqual(restored);
    expect(raw.files.has("zuzu-raw/p1/extra.json")).toBe(false);
    // a restore's save writes no stage
    expect(JSON.parse(bridge.storeDisk.get(storageKeys.stageFile) ?? "{}")[storageKeys.stage]).toBeUndefined();
  });

  it("desktop: local copies of the documents before a restore, left by a page that went away, are no previous save", async () => {
    const { bridge, file } = await prepared();
    const first = await saveTrainingData(normalizeTrainingData({ participants: [participant] }));
    // The mirror before the last, as an older build kept it.
    const held = JSON.parse(bridge.storeDisk.get(storageKeys.mirrorFile)!);
    bridge.storeDisk.set(storageKeys.mirrorFile, JSON.stringify({ ...held, [storageKeys.previousMirror]: first }));
    bridge.restart();
    await loadTrainingData();
    // The store file gets the restore's document; the page's own copies are not updated.
    bridge.storeFailures.set(storageKeys.mirrorFile, { storeSave: "页面已关闭" });
    const restored = await importFullBackup(file);
    bridge.storeFailures.clear();
    const mirrors = JSON.parse(bridge.storeDisk.get(storageKeys.mirrorFile)!);
    expect(mirrors[storageKeys.mirror]).not.toEqual(restored);
    expect(mirrors[storageKeys.previousMirror]).toBeDefined();
    bridge.restart();
    expect(await loadTrainingData()).toMatchObject({ state: "healthy", data: restored, canRestorePrevious: false });
    await expect(restorePreviousSave()).rejects.toMatchObject({ message: "没有可恢复的上一次保存。" });
  });

  it("desktop: a failed raw exchange changes nothing and saves no document", async () => {
    const { bridge, raw, file, before } = await prepared();
    raw.failures.restoreMove = "拒绝访问";
    const saves = bridge.callsOf("plugin:store|save").length;
    await expect(importFullBackup(file)).rejects.toThrow("原始姿态数据恢复失败：双设备原始数据恢复失败：无法启用恢复后的原始数据：拒绝访问");
    expect(bridge.callsOf("plugin:store|save").length).toBe(saves);
    expect(await everything(bridge, raw)).toEqual(before);
  });

  // The raw keys and the document are written in one turn: a failure of any
  // write, the raw keys' or the document's, puts all of them back.
  it.each([
    ["a chest raw key", "thorax-velmora-raw-v1:*", "原始姿态数据恢复失败：存储空间不足"],
    ["the document", storageKeys.mirror, "训练数据未保存：存储空间不足"],
  ])("browser mode: a write of %s over quota puts every raw key and the document back", async (_name, key, message) => {
    setBridgeForTests(null);
    const data = await seed();
    const file = await exportFullBackup(data, "0.3.211");
    await saveTrainingData({ ...data, zuzuSessions: [] });
    ls.setItem("velmora-raw-v1:p1:extra", "[]");
    const before = await everything(null, null);
    ls.failWriteOnce.set(key, "存储空间不足");
    await expect(importFullBackup(file)).rejects.toThrow(message);
    expect(await everything(null, null)).toEqual(before);
  });

  it("browser mode: a restore writes no stage, so a reload offers no unfinished save", async () => {
    setBridgeForTests(null);
    const data = await seed();
    const file = await exportFullBackup(data, "0.3.211");
    await saveTrainingData({ ...data, zuzuSessions: [] });
    const writes: string[] = [];
    const setItem = ls.setItem.bind(ls);
    ls.setItem = (k: string, v: string) => {
      writes.push(k);
      setItem(k, v);
    };
    const restored = await importFullBackup(file);
    ls.setItem = setItem;
    expect(writes).not.toContain(storageKeys.stage);
    expect(await loadTrainingData()).toMatchObject({ state: "browser-only", data: restored, canRestorePrevious: false });
  });
});

describe("large backups", () => {
  // Short in CI; the benchmark runs hundreds of megabytes.
  const megabytes = Number(process.env.VELMORA_LARGE_BACKUP_MB ?? 8);

  it(`restores about ${megabytes} MB of raw samples through the native commands`, async () => {
    const { raw } = desktop();
    let data = await saveTrainingData(normalizeTrainingData({ participants: [participant] }));
    const perSession = 20_000;
    const sessionCount = Math.max(1, Math.round((megabytes * 1024 * 1024) / (perSession * 60)));
    for (let i = 0; i < sessionCount; i += 1) {
      const id = `big${i}`;
      data = (await completeSession(data, session(id, `2026-03-01T00:${String(i % 60).padStart(2, "0")}:00.000Z`), samples(perSession))).data;
    }
    const file = await exportFullBackup(data, "0.3.211");
    expect(file.length).toBeGreaterThan(megabytes * 1024 * 1024);
    const filesBefore = raw.snapshot();
    raw.files.clear();
    const restored = await importFullBackup(file);
    expect(restored.zuzuSessions).toHaveLength(sessionCount);
    expect(raw.snapshot()).toEqual(filesBefore);
  });
});
