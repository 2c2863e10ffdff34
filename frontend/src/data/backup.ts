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
  carriedRestoreMark,
  carryRestoreMark,
  enqueueStorage,
  forgetStoreKeys,
  isDirectionRecorded,
  headRaw,
  openStore,
  rawKey,
  readStoreKeys,
  readThoraxRawSession,
  readZuzuRawSession,
  replaceLocalDocument,
  snapshotJournal,
  snapshotStage,
  saveNow,
  thoraxRaw,
  withKeptContent,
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

export function countRawSessions(map: RawSessionMap | undefined): number {
  let count = 0;
  for (const sessions of Object.values(map ?? {})) count += Object.keys(sessions ?? {}).length;
  return count;
}

// ---------------------------------------------------------------------------
// Bulk read of the head samples

/** One piece of the host's read of many sessions, and where the next one begins. */
interface RawSessionsPiece {
  sessions: RawSessionMap;
  next: [string, string] | null;
}

export async function readZuzuRawSessions(data: TrainingData): Promise<RawSessionMap> {
  if (isDesktop()) {
    try {
      const { invoke } = await import("../native/core");
      // The host answers in pieces of a few tens of megabytes, so that no
      // answer costs it more than its files; a participant's sessions may be
      // split between two pieces.
      const accountIds = data.participants.map((p) => p.id);
      const map: RawSessionMap = {};
      let after: [string, string] | null = null;
      do {
        const piece: RawSessionsPiece = await invoke<RawSessionsPiece>("read_zuzu_raw_sessions", { accountIds, after });
        for (const [account, sessions] of Object.entries(piece.sessions)) Object.assign((map[account] ??= {}), sessions);
        after = piece.next;
      } while (after !== null);
      return map;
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
// Consistency, judged on outlines of the raw maps

/** A session entry: whether it is a list, its length, and whether every sample is usable. */
export type SessionOutline = { array: boolean; length: number; usable: boolean };
export type ParticipantOutline = { object: boolean; sessions: Map<string, SessionOutline> };
/** What the checks need of a raw map; the host streams a file's into the same form. */
export interface MapOutline {
  kind: "absent" | "null" | "object" | "other";
  participants: Map<string, ParticipantOutline>;
}

/** The host's outline of a raw map: {kind, participants: [[id, object, [[id, array, length, usable], ...]], ...]}. */
export type HostMapOutline = { kind: MapOutline["kind"]; participants: [string, boolean, [string, boolean, number, boolean][]][] };

export function outlineFromHost(outline: HostMapOutline): MapOutline {
  const participants = new Map<string, ParticipantOutline>();
  for (const [id, object, sessions] of outline.participants) {
    participants.set(id, { object, sessions: new Map(sessions.map(([sid, array, length, usable]) => [sid, { array, length, usable }])) });
  }
  return { kind: outline.kind, participants };
}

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

/** The outline of a raw map value as it stands. */
export function outlineOf(map: unknown): MapOutline {
  const participants = new Map<string, ParticipantOutline>();
  if (map === undefined) return { kind: "absent", participants };
  if (map === null) return { kind: "null", participants };
  if (!isObject(map)) return { kind: "other", participants };
  for (const [id, sessions] of Object.entries(map)) {
    const entry: ParticipantOutline = { object: isObject(sessions), sessions: new Map() };
    participants.set(id, entry);
    if (!isObject(sessions)) continue;
    for (const [sid, samples] of Object.entries(sessions)) {
      const array = Array.isArray(samples);
      entry.sessions.set(sid, { array, length: array ? samples.length : 0, usable: array && samples.every(isUsableSample) });
    }
  }
  return { kind: "object", participants };
}

const emptyOutline = (): MapOutline => ({ kind: "object", participants: new Map() });

function outlineEntry(map: MapOutline, participantId: string, sessionId: string): SessionOutline | undefined {
  if (map.kind !== "object") return undefined;
  const participant = map.participants.get(participantId);
  return participant?.object ? participant.sessions.get(sessionId) : undefined;
}

function countOutline(map: MapOutline): number {
  let count = 0;
  for (const participant of map.participants.values()) count += participant.sessions.size;
  return count;
}

/** Every map an object of objects whose entries are lists. */
function hasListShape(map: MapOutline): boolean {
  if (map.kind !== "object") return false;
  for (const participant of map.participants.values()) {
    if (!participant.object) return false;
    for (const session of participant.sessions.values()) if (!session.array) return false;
  }
  return true;
}

export function checkBackupConsistency(
  data: TrainingData,
  head: unknown,
  chest: unknown,
  operation: "backup" | "restore",
): void {
  checkOutlineConsistency(data, outlineOf(head), outlineOf(chest), operation);
}

function checkOutlineConsistency(data: TrainingData, head: MapOutline, chest: MapOutline, operation: "backup" | "restore"): void {
  for (const map of [head, chest]) {
    if (map.kind !== "object") throw refused(operation, "备份中的原始姿态数据格式无效。");
    for (const participant of map.participants.values()) {
      if (!participant.object) throw refused(operation, "备份中的原始姿态数据格式无效。");
      for (const session of participant.sessions.values()) {
        if (!session.array || !session.usable) throw refused(operation, "备份中的原始姿态样本格式无效。");
      }
    }
  }
  const stop = operation === "backup" ? "备份" : "恢复";
  const matches = (count: unknown, length: number) => Number.isInteger(count) && (count as number) >= 0 && count === length;
  for (const session of data.zuzuSessions) {
    const headEntry = outlineEntry(head, session.participantId, session.id);
    if (headEntry !== undefined && !matches(session.sampleCount, headEntry.length)) {
      throw refused(operation, "记录 " + session.id + " 的头部原始样本数与摘要不一致，已停止" + stop + "。");
    }
    const chestEntry = outlineEntry(chest, session.participantId, session.id);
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

const missingHead = () => new ZuzuStorageError("backup", "部分记录缺少头部原始数据，无法生成完整备份。");

/** The backup's first members, in the file's order. */
function backupHead(doc: TrainingData, appVersion: string): Pick<FullBackup, "schema" | "exportedAt" | "version" | "data"> {
  return { schema: backupSchema, exportedAt: new Date().toISOString(), version: appVersion, data: doc };
}

/**
 * The export's checks, in their order, for the page's own reads and the
 * host's alike: the head samples' read, every referenced head entry there,
 * the chest samples' reads, then both raw maps against the document. Each
 * read answers its outline or throws its own failure.
 */
async function checkExport(
  doc: TrainingData,
  reads: { head: () => Promise<MapOutline> | MapOutline; chest: () => Promise<MapOutline> | MapOutline },
): Promise<void> {
  const head = await reads.head();
  if (doc.zuzuSessions.some((s) => s.rawDataRef !== undefined && outlineEntry(head, s.participantId, s.id) === undefined)) throw missingHead();
  const chest = await reads.chest();
  checkOutlineConsistency(doc, head, chest, "backup");
}

export async function exportFullBackup(data: TrainingData, appVersion: string): Promise<string> {
  // with what a save refused for good kept aside
  const doc = normalizeTrainingData(await withKeptContent(data));
  let head: RawSessionMap = {};
  const chest: RawSessionMap = {};
  await checkExport(doc, {
    head: async () => {
      head = await readZuzuRawSessions(doc);
      return outlineOf(head);
    },
    chest: async () => {
      for (const session of doc.zuzuSessions) {
        if (session.thoraxRawDataRef === undefined) continue;
        const samples = await readThoraxRawSession(session.participantId, session.id);
        (chest[session.participantId] ??= {})[session.id] = samples;
      }
      return outlineOf(chest);
    },
  });
  const backup: FullBackup = {
    ...backupHead(doc, appVersion),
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

/** How far a long export or restore has gone: units done of the total. */
export interface BackupProgress {
  done: number;
  total: number;
}

interface HostExport {
  token: string | null;
  headError?: string;
  thoraxError?: string;
  writeError?: string;
  rawSessions: HostMapOutline;
  thoraxRawSessions: HostMapOutline;
}

async function withProgress<T>(onProgress: ((progress: BackupProgress) => void) | undefined, run: (channel: unknown) => Promise<T>): Promise<T> {
  const { Channel } = await import("../native/core");
  const channel = new Channel<BackupProgress>((message) => onProgress?.(message));
  try {
    return await run(channel);
  } finally {
    channel.close();
  }
}

/**
 * Desktop: the same backup file as exportFullBackup's text, written by the
 * host straight from the raw-session files into `path` (a path the user
 * picked), with the same checks in the same order; the file is in place only
 * when every check passed.
 */
export async function exportFullBackupToFile(
  path: string,
  data: TrainingData,
  appVersion: string,
  onProgress?: (progress: BackupProgress) => void,
): Promise<void> {
  // with what a save refused for good kept aside
  const doc = normalizeTrainingData(await withKeptContent(data));
  const { invoke } = await import("../native/core");
  let written: HostExport;
  try {
    written = await withProgress(onProgress, (channel) =>
      invoke<HostExport>("write_full_backup", {
        path,
        head: JSON.stringify(backupHead(doc, appVersion), null, 2),
        participantCount: doc.participants.length,
        sessionCount: doc.zuzuSessions.length,
        accountIds: doc.participants.map((p) => p.id),
        thoraxSessions: doc.zuzuSessions.filter((s) => s.thoraxRawDataRef !== undefined).map((s) => [s.participantId, s.id]),
        onProgress: channel,
      }),
    );
  } catch (error) {
    throw new ZuzuStorageError("backup", errorText(error), error);
  }
  let keep = false;
  try {
    const { headError, thoraxError } = written;
    await checkExport(doc, {
      head: () => {
        if (headError !== undefined) throw new ZuzuStorageError("backup", "无法读取完整原始姿态数据：" + headError);
        return outlineFromHost(written.rawSessions);
      },
      chest: () => {
        if (thoraxError !== undefined) throw new ZuzuStorageError("raw-read", thoraxRaw.readError + thoraxError);
        return outlineFromHost(written.thoraxRawSessions);
      },
    });
    if (written.writeError !== undefined || written.token === null) throw new ZuzuStorageError("backup", written.writeError ?? "无法写入文件");
    keep = true;
  } finally {
    if (written.token !== null) {
      try {
        await invoke("finish_full_backup", { token: written.token, keep });
      } catch (error) {
        // The kept file could not be moved into place (the export failed), or
        // is in place but not known to be on disk: the host's text says which.
        if (keep) throw new ZuzuStorageError("backup", errorText(error), error);
      }
    }
  }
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

function hasValidKeys(map: MapOutline): boolean {
  if (map.kind !== "object") return true; // its shape is judged by the raw-data checks
  for (const [participantId, participant] of map.participants) {
    if (!isId(participantId)) return false;
    if (participant.object && ![...participant.sessions.keys()].every(isId)) return false;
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
      const putBackStage = await snapshotStage();
      const putBackJournal = await snapshotJournal();
      putBackStore = async () => {
        await putBackJournal();
        await writeStoreKeys(store, keys);
        await store.save();
        await putBackStage();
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

/** The keys of `storage` that `pick` takes. */
function keysWhere(storage: Storage, pick: (key: string) => boolean): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key !== null && pick(key)) keys.push(key);
  }
  return keys;
}

/** Browser mode: the raw keys `old` replaced by the maps' sessions; throws at the first failed write. */
function writeBrowserRaw(storage: Storage, old: string[], head: RawSessionMap, chest: RawSessionMap | undefined): void {
  for (const key of old) storage.removeItem(key);
  const write = (device: typeof headRaw, map: RawSessionMap) => {
    for (const [participantId, sessions] of Object.entries(map)) {
      for (const [sessionId, samples] of Object.entries(sessions)) {
        storage.setItem(rawKey(device, participantId, sessionId), JSON.stringify(samples));
      }
    }
  };
  write(headRaw, head);
  if (chest !== undefined) write(thoraxRaw, chest);
}

// ---------------------------------------------------------------------------
// Restore

const formatError = () => refused("restore", "备份文件格式不正确。");

/** What the restore's checks see of a chosen file. */
interface BackupView {
  json: boolean;
  object: boolean;
  hasData: boolean;
  schema: unknown;
  /** Whether some object of the file has a member __proto__, constructor or prototype. */
  dangerous: () => boolean;
  data: unknown;
  integrity: unknown;
  head: MapOutline;
  chest: MapOutline;
  /**
   * Puts the checked document in place with the file's raw maps (the
   * chest's too when `withChest`): on the desktop through commitRestore, in
   * browser mode through replaceBrowserStores.
   */
  commit: (data: TrainingData, withChest: boolean) => Promise<TrainingData> | TrainingData;
}

export function importFullBackup(text: string): Promise<TrainingData> {
  return enqueueStorage(() => importNow(text));
}

function importNow(text: string): Promise<TrainingData> {
  let file: unknown;
  try {
    file = JSON.parse(text);
  } catch (error) {
    throw refused("restore", "备份文件不是有效的 JSON 文件。", error);
  }
  const members = isObject(file) ? file : {};
  return restoreView({
    json: true,
    object: isObject(file),
    hasData: Object.hasOwn(members, "data"),
    schema: members.schema,
    dangerous: () => (/"(?:__proto__|constructor|prototype)"/.test(text) || text.includes("\\u")) && hasDangerousMember(file),
    data: members.data,
    integrity: members.integrity,
    head: outlineOf(members.rawSessions),
    chest: outlineOf(members.thoraxRawSessions),
    commit: (data, withChest) => {
      const head = (members.rawSessions ?? {}) as RawSessionMap;
      const chest = withChest ? (members.thoraxRawSessions as RawSessionMap) : undefined;
      return isDesktop() ? commitRestore(data, () => stageAndExchange(head, chest)) : replaceBrowserStores(data, head, chest);
    },
  });
}

/** Where the host looks for a restore's mark: the document in the store file. */
const restoreDocument = { store: storageKeys.storeFile, key: storageKeys.primary, member: storageKeys.restoreMark };

/** Desktop: the maps staged by the host and exchanged under its journal, as a read backup file's are. */
async function stageAndExchange(head: RawSessionMap, chest: RawSessionMap | undefined): Promise<string> {
  const { invoke } = await import("../native/core");
  try {
    const token = await invoke<string>("stage_full_backup_raw_sessions", { sessions: head, thoraxSessions: chest ?? null });
    await invoke("restore_full_backup_raw_sessions", { token, withThorax: chest !== undefined, ...restoreDocument });
    return token;
  } catch (error) {
    throw new ZuzuStorageError("restore", "原始姿态数据恢复失败：" + errorText(error), error);
  }
}

interface HostRead {
  token: string | null;
  readError?: string;
  json: boolean;
  /** The text nests deeper than any backup does (and was refused there). */
  tooDeep?: boolean;
  object: boolean;
  hasData: boolean;
  dangerous: boolean;
  schema?: unknown;
  data?: unknown;
  integrity?: unknown;
  rawSessions: HostMapOutline;
  thoraxRawSessions: HostMapOutline;
}

/**
 * Desktop: restores the backup file at `path` (a path the user picked) as
 * importFullBackup restores its text, with the same checks, messages and
 * rollback. The host reads the file as a stream into staged raw trees and
 * hands over only the document and the outline of the raw maps; the staged
 * trees replace the raw stores once every check passed, and go otherwise.
 */
export function importFullBackupFile(path: string, onProgress?: (progress: BackupProgress) => void): Promise<TrainingData> {
  return enqueueStorage(async () => {
    const { invoke } = await import("../native/core");
    let read: HostRead;
    try {
      read = await withProgress(onProgress, (channel) => invoke<HostRead>("read_full_backup", { path, onProgress: channel }));
    } catch (error) {
      throw new ZuzuStorageError("restore", errorText(error), error);
    }
    if (read.readError !== undefined) throw new ZuzuStorageError("restore", read.readError);
    const token = read.token;
    let settled = token === null;
    try {
      if (read.tooDeep) throw refused("restore", "备份文件的嵌套层级过深，不是有效的备份文件。");
      if (!read.json) throw refused("restore", "备份文件不是有效的 JSON 文件。");
      return await restoreView({
        json: true,
        object: read.object,
        hasData: read.hasData,
        schema: read.schema,
        dangerous: () => read.dangerous,
        data: read.data,
        integrity: read.integrity,
        head: outlineFromHost(read.rawSessions),
        chest: outlineFromHost(read.thoraxRawSessions),
        commit: (data, withChest) =>
          commitRestore(data, async () => {
            settled = true;
            try {
              await invoke("restore_full_backup_raw_sessions", { token, withThorax: withChest, ...restoreDocument });
            } catch (error) {
              throw new ZuzuStorageError("restore", "原始姿态数据恢复失败：" + errorText(error), error);
            }
            return token!;
          }),
      });
    } finally {
      if (!settled) await invoke("discard_full_backup", { token }).catch(() => undefined);
    }
  });
}

async function restoreView(file: BackupView): Promise<TrainingData> {
  if (!file.object || !file.hasData) throw formatError();
  if (file.schema !== backupSchema && file.schema !== legacyBackupSchema) throw formatError();
  // The file is judged as a whole before anything is replaced: its ids become
  // folder and file names, and its members become objects of the program.
  if (file.dangerous()) throw formatError();
  if (!isValidDocument(file.data)) throw formatError();
  const data = normalizeTrainingData(file.data);
  if (file.schema === legacyBackupSchema) return importLegacy(data);

  if (!isObject(file.integrity) || !hasValidKeys(file.head) || !hasValidKeys(file.chest)) throw formatError();
  const head = file.head.kind === "absent" || file.head.kind === "null" ? emptyOutline() : file.head;
  if (data.zuzuSessions.some((s) => s.rawDataRef !== undefined && outlineEntry(head, s.participantId, s.id) === undefined)) {
    throw refused("restore", "备份缺少已引用的头部原始数据，已停止恢复。");
  }
  const storedChest = file.chest.kind === "absent" ? undefined : file.chest;
  for (const map of storedChest === undefined ? [head] : [head, storedChest]) {
    if (!hasListShape(map)) throw refused("restore", "备份中的原始姿态数据格式无效。");
  }
  let chest: MapOutline;
  if (storedChest === undefined) {
    const read: RawSessionMap = {};
    for (const session of data.zuzuSessions) {
      if (session.thoraxRawDataRef === undefined) continue;
      try {
        (read[session.participantId] ??= {})[session.id] = await readThoraxRawSession(session.participantId, session.id);
      } catch (error) {
        throw refused("restore", "旧备份包含双设备记录，但缺少胸口原始数据。请在原电脑重新导出完整备份。", error);
      }
    }
    chest = outlineOf(read);
  } else {
    if (data.zuzuSessions.some((s) => s.thoraxRawDataRef !== undefined && outlineEntry(storedChest, s.participantId, s.id) === undefined)) {
      throw refused("restore", "备份缺少已引用的胸口原始数据，已停止恢复。");
    }
    chest = storedChest;
  }
  checkOutlineConsistency(data, head, chest, "restore");
  const integrity = file.integrity;
  const countsMatch =
    integrity.participantCount === data.participants.length &&
    integrity.sessionCount === data.zuzuSessions.length &&
    integrity.rawSessionCount === countOutline(head) &&
    (integrity.thoraxRawSessionCount === undefined || integrity.thoraxRawSessionCount === (storedChest === undefined ? 0 : countOutline(storedChest)));
  if (!countsMatch) throw refused("restore", "备份完整性计数不一致，已停止恢复。");

  return file.commit(data, storedChest !== undefined);
}

/**
 * Desktop: the raw stores are exchanged first under the host's journal (the
 * old ones kept aside), then the document is saved carrying the journal's
 * token, then the host settles the journal by what the store file holds:
 * the token → the new raw stores stay; otherwise they go and the old ones
 * come back. A kill at any step is settled by the same rule at the next
 * start, so the document and the raw stores are old or new together. Until
 * the host has written the direction down, the saves carry the token.
 */
async function commitRestore(data: TrainingData, exchangeRaw: () => Promise<string>): Promise<TrainingData> {
  const { invoke } = await import("../native/core");
  const settle = (token: string) => invoke<string>("settle_full_backup_restore", { token }).catch(() => "unsettled");
  // A new restore's save would drop the mark of one whose direction is not
  // on disk yet, and so turn that one back under this one's raw stores.
  const earlier = carriedRestoreMark();
  if (earlier !== undefined) {
    if (!isDirectionRecorded(await settle(earlier))) {
      throw new ZuzuStorageError("restore", "上一次备份导入的结果尚未能写入磁盘，暂不能再次导入。请确认磁盘有足够空间后重试。");
    }
    carryRestoreMark(undefined);
  }
  // A failed exchange has changed nothing (the host undid its own steps).
  const token = await exchangeRaw();
  let saved: TrainingData;
  try {
    saved = await saveNow(data, true, token);
  } catch (error) {
    // The save put the host's copy of the store back to the old document,
    // while the file may hold either (only its folder's flush may have
    // failed). The host's copy follows the file, so that no later save (the
    // one at exit too) writes the other document over the one that decides.
    const outcome = await settle(token);
    let fileMark: unknown;
    let reloaded = false;
    forgetStoreKeys();
    try {
      const store = await openStore();
      await store.reload();
      const primary = (await readStoreKeys(store)).primary;
      if (typeof primary === "object" && primary !== null) fileMark = (primary as Record<string, unknown>)[storageKeys.restoreMark];
      reloaded = true;
    } catch {
      // an unreadable file is never written over; the next save reads it again
    }
    // Without a direction to go by (none on disk, or the journal settled
    // already by the file as it stands), the file's mark tells.
    const byFile = outcome === "unsettled" || outcome === "none";
    const forward = outcome === "forward" || outcome === "forward-pending" || (byFile && reloaded && fileMark === token);
    if (forward) {
      // The file holds the restore's document: with its raw stores, the
      // restore stands (its mark carried while its direction is not on disk).
      if (outcome === "unsettled") carryRestoreMark(token);
      try {
        return replaceLocalDocument(data);
      } catch {
        return normalizeTrainingData(data);
      }
    }
    const reason = errorText(error);
    if (outcome === "back" || outcome === "back-pending" || (outcome === "none" && reloaded)) {
      throw new ZuzuStorageError("restore", "备份导入失败，恢复前的数据未受影响。原因：" + reason, error);
    }
    throw new ZuzuStorageError("restore", "备份导入未完成：下次启动时将按数据文件中的内容完成或撤销本次恢复。原因：" + reason, error);
  }
  // The file holds the token: the restore stands whatever the settling
  // answers; the saves carry the token until its direction is on disk.
  if (!isDirectionRecorded(await settle(token))) carryRestoreMark(token);
  return saved;
}

/**
 * Browser mode: the document and both raw stores are written in one
 * synchronous turn, with no await between the first write and the last, so
 * that a closed tab (which ends a page only between tasks) sees all of it or
 * none; a failed write (the quota) puts every key back in the same turn. The
 * save writes no stage, so no unfinished save can bring the document back
 * without its raw data.
 */
function replaceBrowserStores(data: TrainingData, head: RawSessionMap, chest: RawSessionMap | undefined): TrainingData {
  const storage = globalThis.localStorage;
  const prefixes = chest === undefined ? [headRaw.keyPrefix] : [headRaw.keyPrefix, thoraxRaw.keyPrefix];
  const raw = (key: string) => prefixes.some((prefix) => key.startsWith(prefix));
  const owned = (key: string) => raw(key) || (localKeys as string[]).includes(key);
  const remembered: [string, string][] = keysWhere(storage, owned).map((key) => [key, storage.getItem(key) ?? ""]);
  let step = "原始姿态数据恢复失败：";
  try {
    writeBrowserRaw(storage, remembered.map(([key]) => key).filter(raw), head, chest);
    step = "训练数据未保存：";
    return replaceLocalDocument(data);
  } catch (error) {
    const undo = keysWhere(storage, owned);
    let undoError: unknown;
    const attempt = (step: () => void) => {
      try {
        step();
      } catch (e) {
        undoError ??= e;
      }
    };
    for (const key of undo) attempt(() => storage.removeItem(key));
    for (const [key, text] of remembered) attempt(() => storage.setItem(key, text));
    const undone = undoError === undefined ? "" : "；换回失败：" + errorText(undoError);
    throw new ZuzuStorageError("restore", step + errorText(error) + undone, error);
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
