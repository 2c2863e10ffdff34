// Full backup and restore: the whole document with every stored head and
// chest raw session in one file, counts that prove nothing is missing, and a
// restore that replaces the document and both raw stores, or nothing.
import { isDesktop } from "../native/bridge";
import {
  errorText,
  normalizeTrainingData,
  storageKeys,
  ZuzuStorageError,
  type RawSession,
  type RawSessionMap,
  type StorageOperation,
  type TrainingData,
} from "./model";
import {
  enqueueStorage,
  headRaw,
  openStore,
  rawKey,
  readStoreKeys,
  readThoraxRawSession,
  readZuzuRawSession,
  saveNow,
  thoraxRaw,
  writeStoreKeys,
} from "./storage";

export const backupSchema = "velmora-backup-v2";
export const legacyBackupSchema = "velmora-backup-v1";

export interface BackupIntegrity {
  participantCount: number;
  sessionCount: number;
  rawSessionCount: number;
  thoraxRawSessionCount: number;
}

export interface FullBackup {
  schema: typeof backupSchema;
  exportedAt: string;
  version: string;
  data: TrainingData;
  rawSessions: RawSessionMap;
  thoraxRawSessions: RawSessionMap;
  integrity: BackupIntegrity;
}

const refused = (operation: StorageOperation, message: string, cause?: unknown) =>
  new ZuzuStorageError(operation, message, cause, false);

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);

function entryOf(map: unknown, participantId: string, sessionId: string): unknown {
  if (!isObject(map) || !Object.hasOwn(map, participantId)) return undefined;
  const sessions = map[participantId];
  if (!isObject(sessions) || !Object.hasOwn(sessions, sessionId)) return undefined;
  return sessions[sessionId];
}

export function countRawSessions(map: RawSessionMap | undefined): number {
  let count = 0;
  for (const sessions of Object.values(map ?? {})) count += Object.keys(sessions ?? {}).length;
  return count;
}

// ---------------------------------------------------------------------------
// Bulk read of the head samples

export async function readZuzuRawSessions(data: TrainingData): Promise<RawSessionMap> {
  if (isDesktop()) {
    try {
      const { invoke } = await import("../native/core");
      return await invoke<RawSessionMap>("read_zuzu_raw_sessions", { accountIds: data.participants.map((p) => p.id) });
    } catch (error) {
      throw new ZuzuStorageError("backup", "无法读取完整原始姿态数据：" + errorText(error), error);
    }
  }
  const map: RawSessionMap = {};
  for (const participant of data.participants) {
    const entry: Record<string, RawSession> = {};
    map[participant.id] = entry;
    for (const session of data.zuzuSessions) {
      if (session.participantId !== participant.id) continue;
      let text: string | null;
      try {
        text = globalThis.localStorage.getItem(rawKey(headRaw, participant.id, session.id));
      } catch (error) {
        throw new ZuzuStorageError("backup", errorText(error), error);
      }
      if (text === null) continue;
      let value: unknown;
      try {
        value = JSON.parse(text);
      } catch (error) {
        throw new ZuzuStorageError("backup", errorText(error), error);
      }
      if (!Array.isArray(value)) throw new ZuzuStorageError("backup", "记录 " + session.id + " 的原始姿态数据已损坏。");
      entry[session.id] = value;
    }
  }
  return map;
}

// ---------------------------------------------------------------------------
// Consistency

function isUsableSample(sample: unknown): boolean {
  if (!isObject(sample)) return false;
  const angles = sample.filteredAngles;
  return (
    Number.isFinite(sample.timestampMs) &&
    typeof sample.valid === "boolean" &&
    isObject(angles) &&
    Number.isFinite(angles.yaw) &&
    Number.isFinite(angles.pitch) &&
    Number.isFinite(angles.roll)
  );
}

export function checkBackupConsistency(
  data: TrainingData,
  head: unknown,
  chest: unknown,
  operation: "backup" | "restore",
): void {
  for (const map of [head, chest]) {
    if (!isObject(map)) throw refused(operation, "备份中的原始姿态数据格式无效。");
    for (const sessions of Object.values(map)) {
      if (!isObject(sessions)) throw refused(operation, "备份中的原始姿态数据格式无效。");
      for (const samples of Object.values(sessions)) {
        if (!Array.isArray(samples) || !samples.every(isUsableSample)) {
          throw refused(operation, "备份中的原始姿态样本格式无效。");
        }
      }
    }
  }
  const stop = operation === "backup" ? "备份" : "恢复";
  const matches = (count: unknown, length: number) => Number.isInteger(count) && (count as number) >= 0 && count === length;
  for (const session of data.zuzuSessions) {
    const headEntry = entryOf(head, session.participantId, session.id) as unknown[] | undefined;
    if (headEntry !== undefined && !matches(session.sampleCount, headEntry.length)) {
      throw refused(operation, "记录 " + session.id + " 的头部原始样本数与摘要不一致，已停止" + stop + "。");
    }
    const chestEntry = entryOf(chest, session.participantId, session.id) as unknown[] | undefined;
    if (session.thoraxRawDataRef !== undefined && (chestEntry === undefined || chestEntry.length === 0)) {
      throw refused(operation, "备份缺少已引用的胸口原始数据，已停止操作。");
    }
    if (chestEntry !== undefined && session.thoraxSampleCount !== undefined && !matches(session.thoraxSampleCount, chestEntry.length)) {
      throw refused(operation, "记录 " + session.id + " 的胸口原始样本数与摘要不一致，已停止" + stop + "。");
    }
  }
}

// ---------------------------------------------------------------------------
// Export

export async function exportFullBackup(data: TrainingData, appVersion: string): Promise<string> {
  const doc = normalizeTrainingData(data);
  const head = await readZuzuRawSessions(doc);
  if (doc.zuzuSessions.some((s) => s.rawDataRef !== undefined && entryOf(head, s.participantId, s.id) === undefined)) {
    throw new ZuzuStorageError("backup", "部分记录缺少头部原始数据，无法生成完整备份。");
  }
  const chest: RawSessionMap = {};
  for (const session of doc.zuzuSessions) {
    if (session.thoraxRawDataRef === undefined) continue;
    const samples = await readThoraxRawSession(session.participantId, session.id);
    (chest[session.participantId] ??= {})[session.id] = samples;
  }
  checkBackupConsistency(doc, head, chest, "backup");
  const backup: FullBackup = {
    schema: backupSchema,
    exportedAt: new Date().toISOString(),
    version: appVersion,
    data: doc,
    rawSessions: head,
    thoraxRawSessions: chest,
    integrity: {
      participantCount: doc.participants.length,
      sessionCount: doc.zuzuSessions.length,
      rawSessionCount: countRawSessions(head),
      thoraxRawSessionCount: countRawSessions(chest),
    },
  };
  return JSON.stringify(backup, null, 2);
}

// ---------------------------------------------------------------------------
// Validation of a file before anything is replaced

const idPattern = /^[A-Za-z0-9_-]+$/;
const isId = (value: unknown): value is string => typeof value === "string" && idPattern.test(value);
const isText = (value: unknown): value is string => typeof value === "string";
const optionalText = (value: unknown) => value === undefined || typeof value === "string";
const comfortKeys = ["yawLeft", "yawRight", "pitchUp", "pitchDown", "rollLeft", "rollRight"];
const dangerousNames = new Set(["__proto__", "constructor", "prototype"]);

/** Whether any object in `value` has a member named __proto__, constructor or prototype. */
function hasDangerousMember(value: unknown): boolean {
  const pending: unknown[] = [value];
  while (pending.length > 0) {
    const item = pending.pop();
    if (item === null || typeof item !== "object") continue;
    if (Array.isArray(item)) {
      for (const element of item) if (element !== null && typeof element === "object") pending.push(element);
      continue;
    }
    for (const key of Object.keys(item)) {
      if (dangerousNames.has(key)) return true;
      const member = (item as Record<string, unknown>)[key];
      if (member !== null && typeof member === "object") pending.push(member);
    }
  }
  return false;
}

function isValidDocument(data: unknown): boolean {
  if (!isObject(data)) return false;
  for (const key of ["participants", "zuzuProfiles", "zuzuSessions"]) {
    if (data[key] !== undefined && !Array.isArray(data[key])) return false;
  }
  const participantIds = new Set<string>();
  for (const p of (data.participants ?? []) as unknown[]) {
    if (!isObject(p) || !isId(p.id) || !isText(p.name) || !isText(p.gender)) return false;
    if (!isText(p.createdAt) || !isText(p.updatedAt) || !optionalText(p.birthDate)) return false;
    participantIds.add(p.id);
  }
  for (const profile of (data.zuzuProfiles ?? []) as unknown[]) {
    if (!isObject(profile) || !isText(profile.participantId) || !isText(profile.productMode)) return false;
    if (typeof profile.sideBendEnabled !== "boolean" || !isText(profile.updatedAt) || !isObject(profile.mapping)) return false;
    const range = profile.comfortRange;
    if (!isObject(range) || !comfortKeys.every((k) => Number.isFinite(range[k]))) return false;
  }
  for (const s of (data.zuzuSessions ?? []) as unknown[]) {
    if (!isObject(s) || !isId(s.id) || !isId(s.participantId) || !participantIds.has(s.participantId)) return false;
    if (!isText(s.startedAt) || !isText(s.endedAt) || !isText(s.kind) || !isText(s.protocolVersion) || !isText(s.inputMode)) return false;
    if (!Number.isFinite(s.durationSeconds) || !Number.isFinite(s.sampleCount) || !isObject(s.summary)) return false;
    if (!isObject(s.mapping) || !isObject(s.comfortRange)) return false;
    if (!optionalText(s.rawDataRef) || !optionalText(s.thoraxRawDataRef)) return false;
    if (s.thoraxSampleCount !== undefined && !Number.isFinite(s.thoraxSampleCount)) return false;
    if (s.deviceName !== undefined && s.deviceName !== null && !isText(s.deviceName)) return false;
  }
  return true;
}

function hasValidKeys(map: unknown): boolean {
  if (!isObject(map)) return true; // its shape is judged by the raw-data checks
  for (const [participantId, sessions] of Object.entries(map)) {
    if (!isId(participantId)) return false;
    if (isObject(sessions) && !Object.keys(sessions).every(isId)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Snapshot and rollback

const localKeys = [storageKeys.mirror, storageKeys.previousMirror, storageKeys.stage];

/** Remembers the document's storage; the returned operation puts it back. */
export async function snapshotStorage(): Promise<() => Promise<void>> {
  const texts = localKeys.map((key) => [key, globalThis.localStorage.getItem(key)] as const);
  let putBackStore: (() => Promise<void>) | undefined;
  if (isDesktop()) {
    try {
      const store = await openStore();
      const keys = await readStoreKeys(store);
      putBackStore = async () => {
        await writeStoreKeys(store, keys);
        await store.save();
      };
    } catch (error) {
      throw new ZuzuStorageError("restore", errorText(error), error);
    }
  }
  return async () => {
    let storeError: unknown;
    if (putBackStore) {
      try {
        await putBackStore();
      } catch (error) {
        storeError = error;
      }
    }
    for (const [key, text] of texts) {
      if (text === null) globalThis.localStorage.removeItem(key);
      else globalThis.localStorage.setItem(key, text);
    }
    if (storeError !== undefined) throw storeError;
  };
}

// ---------------------------------------------------------------------------
// Raw store replacement

export async function restoreRawSessions(head: RawSessionMap, chest?: RawSessionMap): Promise<void> {
  for (const map of chest === undefined ? [head] : [head, chest]) {
    for (const sessions of Object.values(map)) {
      for (const samples of Object.values(sessions)) {
        if (!Array.isArray(samples)) throw refused("restore", "备份中的原始姿态数据格式无效。");
      }
    }
  }
  if (isDesktop()) {
    try {
      const { invoke } = await import("../native/core");
      if (chest === undefined) await invoke("restore_zuzu_raw_sessions", { sessions: head });
      else await invoke("restore_zuzu_training_raw_sessions", { sessions: head, thoraxSessions: chest });
    } catch (error) {
      throw new ZuzuStorageError("restore", "原始姿态数据恢复失败：" + errorText(error), error);
    }
    return;
  }
  const storage = globalThis.localStorage;
  const prefixes = chest === undefined ? [headRaw.keyPrefix] : [headRaw.keyPrefix, thoraxRaw.keyPrefix];
  const remembered: [string, string][] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key !== null && prefixes.some((prefix) => key.startsWith(prefix))) remembered.push([key, storage.getItem(key) ?? ""]);
  }
  try {
    for (const [key] of remembered) storage.removeItem(key);
    const write = (device: typeof headRaw, map: RawSessionMap) => {
      for (const [participantId, sessions] of Object.entries(map)) {
        for (const [sessionId, samples] of Object.entries(sessions)) {
          storage.setItem(rawKey(device, participantId, sessionId), JSON.stringify(samples));
        }
      }
    };
    write(headRaw, head);
    if (chest !== undefined) write(thoraxRaw, chest);
  } catch (error) {
    const rollbackKeys: string[] = [];
    for (let i = 0; i < storage.length; i += 1) {
      const key = storage.key(i);
      if (key !== null && prefixes.some((prefix) => key.startsWith(prefix))) rollbackKeys.push(key);
    }
    let undoError: unknown;
    const attempt = (step: () => void) => {
      try {
        step();
      } catch (e) {
        undoError ??= e;
      }
    };
    for (const key of rollbackKeys) attempt(() => storage.removeItem(key));
    for (const [key, text] of remembered) attempt(() => storage.setItem(key, text));
    const undo = undoError === undefined ? "" : "；换回失败：" + errorText(undoError);
    throw new ZuzuStorageError("restore", "原始姿态数据恢复失败：" + errorText(error) + undo, error);
  }
}

// ---------------------------------------------------------------------------
// Restore

const formatError = () => refused("restore", "备份文件格式不正确。");

export function importFullBackup(text: string): Promise<TrainingData> {
  return enqueueStorage(() => importNow(text));
}

async function importNow(text: string): Promise<TrainingData> {
  let file: unknown;
  try {
    file = JSON.parse(text);
  } catch (error) {
    throw refused("restore", "备份文件不是有效的 JSON 文件。", error);
  }
  if (!isObject(file) || !Object.hasOwn(file, "data")) throw formatError();
  if (file.schema !== backupSchema && file.schema !== legacyBackupSchema) throw formatError();
  // The file is judged as a whole before anything is replaced: its ids become
  // folder and file names, and its members become objects of the program.
  const mayHide = /"(?:__proto__|constructor|prototype)"/.test(text) || text.includes("\\u");
  if (mayHide && hasDangerousMember(file)) throw formatError();
  if (!isValidDocument(file.data)) throw formatError();
  const data = normalizeTrainingData(file.data);
  if (file.schema === legacyBackupSchema) return importLegacy(data);

  if (!isObject(file.integrity) || !hasValidKeys(file.rawSessions) || !hasValidKeys(file.thoraxRawSessions)) throw formatError();
  const head = (file.rawSessions ?? {}) as RawSessionMap;
  if (data.zuzuSessions.some((s) => s.rawDataRef !== undefined && entryOf(head, s.participantId, s.id) === undefined)) {
    throw refused("restore", "备份缺少已引用的头部原始数据，已停止恢复。");
  }
  const storedChest = file.thoraxRawSessions as RawSessionMap | undefined;
  for (const map of storedChest === undefined ? [head] : [head, storedChest]) {
    if (!isObject(map) || !Object.values(map).every((sessions) => isObject(sessions) && Object.values(sessions).every(Array.isArray))) {
      throw refused("restore", "备份中的原始姿态数据格式无效。");
    }
  }
  let chest: RawSessionMap;
  if (storedChest === undefined) {
    chest = {};
    for (const session of data.zuzuSessions) {
      if (session.thoraxRawDataRef === undefined) continue;
      try {
        (chest[session.participantId] ??= {})[session.id] = await readThoraxRawSession(session.participantId, session.id);
      } catch (error) {
        throw refused("restore", "旧备份包含双设备记录，但缺少胸口原始数据。请在原电脑重新导出完整备份。", error);
      }
    }
  } else {
    if (data.zuzuSessions.some((s) => s.thoraxRawDataRef !== undefined && entryOf(storedChest, s.participantId, s.id) === undefined)) {
      throw refused("restore", "备份缺少已引用的胸口原始数据，已停止恢复。");
    }
    chest = storedChest;
  }
  checkBackupConsistency(data, head, chest, "restore");
  const integrity = file.integrity;
  const countsMatch =
    integrity.participantCount === data.participants.length &&
    integrity.sessionCount === data.zuzuSessions.length &&
    integrity.rawSessionCount === countRawSessions(head) &&
    (integrity.thoraxRawSessionCount === undefined || integrity.thoraxRawSessionCount === countRawSessions(storedChest));
  if (!countsMatch) throw refused("restore", "备份完整性计数不一致，已停止恢复。");

  const rollback = await snapshotStorage();
  try {
    const saved = await saveNow(data, true);
    await restoreRawSessions(head, storedChest);
    return saved;
  } catch (error) {
    try {
      await rollback();
    } catch (rollbackError) {
      throw new ZuzuStorageError(
        "restore",
        "备份导入失败，训练摘要也未能自动换回恢复前版本：" + errorText(error) + "；换回失败：" + errorText(rollbackError),
        error,
      );
    }
    throw error;
  }
}

async function importLegacy(data: TrainingData): Promise<TrainingData> {
  const head: RawSessionMap = {};
  const chest: RawSessionMap = {};
  try {
    for (const session of data.zuzuSessions) {
      if (session.rawDataRef !== undefined) {
        (head[session.participantId] ??= {})[session.id] = await readZuzuRawSession(session.participantId, session.id);
      }
      if (session.thoraxRawDataRef !== undefined) {
        (chest[session.participantId] ??= {})[session.id] = await readThoraxRawSession(session.participantId, session.id);
      }
    }
  } catch (error) {
    throw refused("restore", "旧版备份未包含原始样本，且本机缺少对应数据。请在原电脑重新导出完整备份。", error);
  }
  checkBackupConsistency(data, head, chest, "restore");
  const rollback = await snapshotStorage();
  try {
    return await saveNow(data);
  } catch (error) {
    try {
      await rollback();
    } catch (rollbackError) {
      throw new ZuzuStorageError("restore", "旧版备份导入失败，原摘要未能恢复：" + errorText(error) + "；" + errorText(rollbackError), error);
    }
    throw error;
  }
}
