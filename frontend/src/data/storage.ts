// Persistence of the training data document and of the raw samples.
//
// Places: on the desktop the host's store file "velmora-data.json" (keys
// primary, backupPrevious, lastSavedAt, saveGeneration; written to disk only
// by an explicit store save); the crash copies: a mirror of the last saved document, the
// mirror before it, and a write-ahead stage (on the desktop store files of
// their own in the data folder, in browser mode localStorage keys). A save
// writes the stage first and removes it last, so a stage found at start-up
// means the last save did not finish. A finished session's stage is written
// before its raw samples, so that a save cut short anywhere is either still
// the old document or offered again at the next start. Raw samples go to
// files through the native commands (desktop) or to localStorage keys
// (browser mode).
//
// Every public operation runs through one queue: two storage operations never
// interleave, whoever calls them.
import { getBridge, isDesktop, type VelmoraBridge } from "../native/bridge";
import { HostRefusal, refusalKind } from "../native/core";
import { isStoreFullRefusal, type Store } from "../native/store";
import {
  emptyTrainingData,
  errorText,
  isWellFormedTrainingData,
  normalizeTrainingData,
  storageKeys,
  ZuzuStorageError,
  type CompletedSession,
  type Participant,
  type PendingSave,
  type RawSession,
  type StageRefusal,
  type StorageLoadResult,
  type TrainingData,
  type ZuzuProfile,
  type ZuzuSession,
} from "./model";

// ---------------------------------------------------------------------------
// The queue

let tail: Promise<unknown> = Promise.resolve();

/** Runs `task` after every storage operation queued before it has ended. */
export function enqueueStorage<T>(task: () => Promise<T>): Promise<T> {
  const run = tail.then(task, task);
  tail = run.catch(() => undefined);
  return run;
}

// ---------------------------------------------------------------------------
// localStorage

function local(): Storage {
  return globalThis.localStorage;
}

/** The text under `key`, or null when absent or unreadable. */
export function readLocalText(key: string): string | null {
  try {
    return local().getItem(key);
  } catch {
    return null;
  }
}

function asDocument(value: unknown): TrainingData | null {
  return value !== undefined && isWellFormedTrainingData(value) ? normalizeTrainingData(value) : null;
}

function asStage(value: unknown): PendingSave | null {
  const stage = value as Partial<PendingSave> | null | undefined;
  if (!stage || typeof stage !== "object" || stage.schema !== "velmora-pending-v1") return null;
  if (stage.data === undefined || stage.stagedAt === undefined || !isWellFormedTrainingData(stage.data)) return null;
  const out: PendingSave = { schema: "velmora-pending-v1", stagedAt: String(stage.stagedAt), data: normalizeTrainingData(stage.data) };
  if (isGeneration(stage.generation)) out.generation = stage.generation;
  return out;
}

function isGeneration(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

/** The stage's first members. */
type StageHead = Omit<PendingSave, "data">;

function newStageHead(generation: number | undefined): StageHead {
  const head: StageHead = { schema: "velmora-pending-v1", stagedAt: new Date().toISOString() };
  if (generation !== undefined) head.generation = generation;
  return head;
}

/** The stage's text, built around the document's text (serialised once). */
function stageText(docText: string, head: StageHead): string {
  return JSON.stringify(head).slice(0, -1) + ',"data":' + docText + "}";
}

/** Browser mode's mirror rotation (also the restore's, in one turn); throws on the first failure. */
function updateLocalMirrors(documentText: string, skipPrevious: boolean): void {
  const storage = local();
  const current = storage.getItem(storageKeys.mirror);
  if (skipPrevious) storage.removeItem(storageKeys.previousMirror);
  else if (current !== null) storage.setItem(storageKeys.previousMirror, current);
  storage.setItem(storageKeys.mirror, documentText);
  storage.removeItem(storageKeys.stage);
}

// ---------------------------------------------------------------------------
// The crash copies
//
// On the desktop the stage is the store file "velmora-pending.json" and the
// two mirrors are "velmora-mirror.json", written to disk as the store file
// is (staged, flushed, renamed): their size is bound by what the store can
// hold, not by the web view's storage quota, and the mirror rotation is a
// copy inside the host. Builds before kept them in localStorage there too:
// such a copy is read where the data folder has none, is moved into the
// data folder at start, and goes whenever the same copy is written or
// removed here.

type CopyKey = typeof storageKeys.stage | typeof storageKeys.mirror | typeof storageKeys.previousMirror;

const copyKeys: readonly CopyKey[] = [storageKeys.stage, storageKeys.mirror, storageKeys.previousMirror];

async function copyStore(key: CopyKey): Promise<Store> {
  const { Store } = await import("../native/store");
  // A copy that cannot be read is kept beside under another name: a save
  // never stands without its stage for it.
  return Store.load(key === storageKeys.stage ? storageKeys.stageFile : storageKeys.mirrorFile, {
    autoSave: false,
    defaults: {},
    setAsideUnreadable: true,
  });
}

function hasKey(store: Store, key: string): Promise<boolean> {
  return invokeNative<boolean>("plugin:store|has", { rid: store.rid, key });
}

function dropLocal(key: CopyKey): void {
  try {
    local().removeItem(key);
  } catch {
    // read only where the data folder has none of its own
  }
}

function localValue(key: CopyKey): unknown {
  const text = readLocalText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** A crash copy's value; undefined when there is none or it cannot be read. */
async function readCopy(key: CopyKey): Promise<unknown> {
  if (isDesktop()) {
    try {
      const value = await (await copyStore(key)).get<unknown>(key);
      if (value !== undefined) return value;
    } catch {
      // an older build's copy, if any, is what there is
    }
  }
  return localValue(key);
}

/** Writes a crash copy (on the desktop to disk); throws when it is not written. */
async function writeCopy(key: CopyKey, text: string): Promise<void> {
  if (!isDesktop()) return local().setItem(key, text);
  const store = await copyStore(key);
  await store.setJson(key, text);
  await store.save();
  dropLocal(key);
}

// Whether the stage's file may hold a refusal (until a removal of the stage
// has removed it; from then on only keepStageRefusal writes one).
let stageMayHoldRefusal = true;

async function removeCopy(key: CopyKey): Promise<void> {
  // A stage's refusal goes with it.
  const refusal = key === storageKeys.stage && stageMayHoldRefusal;
  if (!isDesktop()) {
    local().removeItem(key);
    if (refusal) local().removeItem(storageKeys.stageRefusal);
    return;
  }
  const store = await copyStore(key);
  await store.delete(key);
  if (refusal) await store.delete(storageKeys.stageRefusal);
  await store.save();
  if (refusal) stageMayHoldRefusal = false;
  dropLocal(key);
}

/** The refusal kept beside the stage (of whichever stage it was), or null. */
async function readAnyStageRefusal(): Promise<StageRefusal | null> {
  let value: unknown;
  try {
    if (isDesktop()) value = await (await copyStore(storageKeys.stage)).get<unknown>(storageKeys.stageRefusal);
    else {
      const text = readLocalText(storageKeys.stageRefusal);
      value = text === null ? undefined : (JSON.parse(text) as unknown);
    }
  } catch {
    return null;
  }
  const r = value as Partial<StageRefusal> | null | undefined;
  if (!r || typeof r !== "object" || typeof r.stagedAt !== "string" || typeof r.kind !== "string" || typeof r.message !== "string") return null;
  const out: StageRefusal = { stagedAt: r.stagedAt, kind: r.kind, message: r.message };
  if (isGeneration(r.generation)) out.generation = r.generation;
  return out;
}

/** The refusal known to be final that the save of `stage` met, or null. */
export async function readStageRefusal(stage: Pick<PendingSave, "stagedAt" | "generation">): Promise<StageRefusal | null> {
  const refusal = await readAnyStageRefusal();
  if (!refusal || refusal.stagedAt !== stage.stagedAt || refusal.generation !== stage.generation) return null;
  return refusal;
}

/**
 * Keeps `error`, a refusal known to be final, beside the stage `head` (only
 * its text crosses the bridge); the first such refusal's text stays the one
 * shown while a stage stands. Answers the text to show.
 */
async function keepStageRefusal(head: StageHead, error: unknown): Promise<string> {
  const earlier = await readAnyStageRefusal();
  const refusal: StageRefusal = {
    stagedAt: head.stagedAt,
    kind: earlier?.kind ?? refusalKind(error) ?? "full",
    message: earlier?.message ?? errorText(error),
  };
  if (head.generation !== undefined) refusal.generation = head.generation;
  const text = JSON.stringify(refusal);
  stageMayHoldRefusal = true;
  try {
    if (!isDesktop()) local().setItem(storageKeys.stageRefusal, text);
    else {
      const store = await copyStore(storageKeys.stage);
      await store.setJson(storageKeys.stageRefusal, text);
      await store.save();
    }
  } catch {
    // not kept: the next start offers the stage as any unfinished save
  }
  return refusal.message;
}

export async function readStage(): Promise<PendingSave | null> {
  return asStage(await readCopy(storageKeys.stage));
}

/**
 * Desktop: remembers the stage in the data folder; the returned operation
 * puts it back (for a change undone as a whole, whose failed save left its
 * own stage). Its mirrors are changed only by a save that succeeded.
 */
export async function snapshotStage(): Promise<() => Promise<void>> {
  if (!isDesktop()) return async () => undefined;
  const value = await readCopy(storageKeys.stage);
  return () => (value === undefined ? removeCopy(storageKeys.stage) : writeCopy(storageKeys.stage, JSON.stringify(value)));
}

/**
 * Desktop: sets the mirror to the document, copied inside the host from the
 * store file's primary where that holds the document (`primary`: the store
 * file, its primary saved just before), else sent as `documentText` (a
 * primary that carries a restore's mark is not the mirror's text).
 */
function setMirror(store: Store, documentText: string, primary: Store | null): Promise<void> {
  return primary
    ? store.copyFrom(storageKeys.mirror, primary, storageKeys.primary)
    : store.setJson(storageKeys.mirror, documentText);
}

/** The mirror rotation of a save, ending with the stage's removal; throws on the first failure. */
async function updateMirrors(documentText: string, skipPrevious: boolean, primary: Store | null): Promise<void> {
  if (!isDesktop()) return updateLocalMirrors(documentText, skipPrevious);
  const store = await copyStore(storageKeys.mirror);
  if (skipPrevious) await store.delete(storageKeys.previousMirror);
  else if (await hasKey(store, storageKeys.mirror)) await store.copy(storageKeys.previousMirror, storageKeys.mirror);
  else {
    const older = readLocalText(storageKeys.mirror);
    if (older !== null && localValue(storageKeys.mirror) !== undefined) await store.setJson(storageKeys.previousMirror, older);
  }
  await setMirror(store, documentText, primary);
  await store.save();
  dropLocal(storageKeys.mirror);
  dropLocal(storageKeys.previousMirror);
  await removeCopy(storageKeys.stage);
}

/**
 * Desktop, at start: the mirror catches up with the saved document (its
 * file is written only where it differs, so that a start after a finished
 * save writes nothing, and one after a save cut short at its mirror
 * completes it); `dropPrevious`: the mirror before it goes as well. The
 * document is copied from `primary` where it holds it (see setMirror).
 */
async function refreshMirror(documentText: string, dropPrevious: boolean, primary: Store | null): Promise<void> {
  const store = await copyStore(storageKeys.mirror);
  if (dropPrevious) await store.delete(storageKeys.previousMirror);
  await setMirror(store, documentText, primary);
  await store.save();
  dropLocal(storageKeys.mirror);
  if (dropPrevious) dropLocal(storageKeys.previousMirror);
  await removeCopy(storageKeys.stage);
}

/**
 * Desktop: moves the crash copies an older build left in localStorage into
 * the data folder (a stage there already stays unless the older one is the
 * later). A copy that cannot be moved stays where it is and is read there.
 */
async function moveLocalCopies(): Promise<void> {
  for (const key of copyKeys) {
    const text = readLocalText(key);
    if (text === null) continue;
    try {
      const value = localValue(key);
      if (value === undefined) {
        dropLocal(key); // unreadable: nothing in it to recover
        continue;
      }
      const store = await copyStore(key);
      let take = !(await hasKey(store, key));
      if (!take && key === storageKeys.stage) {
        const here = asStage(await store.get<unknown>(key));
        const older = asStage(value);
        take = older !== null && (here === null || older.stagedAt > here.stagedAt);
      }
      if (take) {
        await store.setJson(key, text);
        await store.save();
      }
      dropLocal(key);
    } catch {
      // read from localStorage until a later start moves it
    }
  }
}

// ---------------------------------------------------------------------------
// The store file

let storeUnreadable = false;

/** The store file, loaded without auto-save. */
export async function openStore(options: { setAsideUnreadable?: boolean } = {}): Promise<Store> {
  const { Store } = await import("../native/store");
  return Store.load(storageKeys.storeFile, { autoSave: false, defaults: {}, ...options });
}

interface StoreKeys {
  primary: unknown;
  backupPrevious: unknown;
  lastSavedAt: unknown;
  /** Absent in store files of older builds (and before the first save). */
  saveGeneration?: unknown;
}

// The store is changed only by this module (and through writeStoreKeys), one
// operation at a time through the queue, and the host keeps one store per
// file for its whole life. So what was last read from or written to the three
// keys is what the host holds, and a save need not read two full documents
// back over the bridge. The copy belongs to one store of one bridge (another
// resource id means the host opened the file anew) and is dropped whenever
// the host's content is in doubt: a failed read or write, a rebuild, a
// degraded start. The documents in it are shared with the caller's in-memory
// document, which is never changed in place. Where this module has it, the
// JSON text of the normalised primary comes along, so that the next save
// need not serialise that document again for the previous copy; when the
// store's primary is that very text (this module wrote it), the host copies
// it over and nothing large crosses the bridge for it.
interface KnownStore {
  bridge: VelmoraBridge | null;
  rid: number;
  keys: StoreKeys;
  primaryText?: string;
  primaryIsText?: boolean;
}

let known: KnownStore | null = null;

function remember(store: Store, keys: StoreKeys, written?: string, primaryIsText = true): void {
  known = { bridge: getBridge(), rid: store.rid, keys };
  if (written !== undefined) Object.assign(known, { primaryText: written, primaryIsText });
}

/** Drops the remembered store keys: the next save reads them from the store. */
export function forgetStoreKeys(): void {
  known = null;
}

function remembered(store: Store): KnownStore | null {
  if (known === null || known.bridge !== getBridge() || known.rid !== store.rid) return null;
  return known;
}

/** The document's keys in the store, read from the host. */
export async function readStoreKeys(store: Store): Promise<StoreKeys> {
  try {
    const [primary, backupPrevious, lastSavedAt, saveGeneration] = await Promise.all([
      store.get<unknown>(storageKeys.primary),
      store.get<unknown>(storageKeys.backupPrevious),
      store.get<unknown>(storageKeys.lastSavedAt),
      store.get<unknown>(storageKeys.saveGeneration),
    ]);
    const keys = { primary, backupPrevious, lastSavedAt, saveGeneration };
    remember(store, keys);
    return keys;
  } catch (error) {
    forgetStoreKeys();
    throw error;
  }
}

/** Puts the document's keys back as they were (in memory only; the caller decides about saving). */
export async function writeStoreKeys(store: Store, keys: StoreKeys): Promise<void> {
  try {
    for (const key of [storageKeys.primary, storageKeys.backupPrevious, storageKeys.lastSavedAt, storageKeys.saveGeneration] as const) {
      const value = keys[key];
      // As text: a document of years of sessions sent as a tree would cost
      // the bridge many times its size, past what one call may.
      if (value === undefined) await store.delete(key);
      else await store.setJson(key, JSON.stringify(value));
    }
  } catch (error) {
    // some keys may have changed: only a read can tell what the host holds now
    forgetStoreKeys();
    throw error;
  }
  remember(store, keys);
}

/** True after a start at which the store file could not be read: saves are refused until it is rebuilt. */
export function isStoreUnreadable(): boolean {
  return storeUnreadable;
}

const unreadableRefusal =
  "主数据文件无法读取，为避免覆盖其中的数据，暂不保存。请重新启动软件，或确认后用当前显示的恢复缓存重建数据文件。";

function formatStagedAt(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return new Intl.DateTimeFormat("zh-CN", { dateStyle: "short", timeStyle: "medium" }).format(date);
}

// ---------------------------------------------------------------------------
// Load

function isEmptyDocument(data: TrainingData): boolean {
  return data.participants.length === 0 && data.zuzuProfiles.length === 0 && data.zuzuSessions.length === 0;
}

export function loadTrainingData(): Promise<StorageLoadResult> {
  return enqueueStorage(loadNow);
}

async function loadNow(): Promise<StorageLoadResult> {
  // The mirrors are read only where the outcome depends on them.
  let mirrorRead: Promise<TrainingData | null> | undefined;
  let previousRead: Promise<TrainingData | null> | undefined;
  const mirrorDoc = () => (mirrorRead ??= readCopy(storageKeys.mirror).then(asDocument));
  const previousDoc = () => (previousRead ??= readCopy(storageKeys.previousMirror).then(asDocument));

  if (!isDesktop()) {
    storeUnreadable = false;
    const stage = await finishableStage(await readStage(), await mirrorDoc());
    const canRestorePrevious = (await previousDoc()) !== null;
    if (stage) {
      const refusal = await readStageRefusal(stage);
      const result: StorageLoadResult = {
        data: stage.data,
        state: "recovery-required",
        message: refusal?.message ?? "检测到上次未完成的保存，请重试保存。",
        canRestorePrevious,
        unsavedSessionIds: stage.unsaved,
      };
      if (refusal) result.finalRefusal = refusal;
      if (stage.unreadable.length > 0) {
        result.unreadableSessionIds = stage.unreadable.map((u) => u.id);
        result.message += " " + unreadableRawNote(stage.unreadable);
      }
      return result;
    }
    return { data: (await mirrorDoc()) ?? emptyTrainingData(), state: "browser-only", canRestorePrevious };
  }

  await moveLocalCopies();
  let stage = await readStage();
  let keys: StoreKeys;
  let settled: Record<string, string> | null = null;
  let store: Store;
  carriedMark = undefined;
  try {
    store = await openStore();
    // A restore that an earlier page or run left between its raw exchange
    // and its commit is settled first, by what the store file holds; one
    // that went back leaves the host's copy of the store as the file is.
    settled = await settleRestores();
    if (settled !== null && Object.values(settled).some((outcome) => outcome === "back" || outcome === "back-pending")) {
      forgetStoreKeys();
      await store.reload();
    }
    keys = await readStoreKeys(store);
  } catch (error) {
    forgetStoreKeys();
    storeUnreadable = true;
    return {
      data: stage?.data ?? (await mirrorDoc()) ?? (await previousDoc()) ?? emptyTrainingData(),
      state: "degraded",
      message: "主数据文件暂时无法读取，当前显示恢复缓存。原因：" + errorText(error),
      canRestorePrevious: (await previousDoc()) !== null,
    };
  }
  storeUnreadable = false;
  const lastSavedAt = typeof keys.lastSavedAt === "string" ? keys.lastSavedAt : undefined;
  // A document a restore saved (it carries the restore's mark until the next
  // save) replaced the raw stores with its own: the local copies of the
  // documents before it (whose raw data is gone) are no previous save to go
  // back to. The restore drops them itself when it ends; a kill can leave them.
  const primary = keys.primary;
  const restored = typeof primary === "object" && primary !== null && typeof (primary as Record<string, unknown>)[storageKeys.restoreMark] === "string";
  // A restore whose direction is still not on disk: its mark is carried on.
  const mark = restored ? ((primary as Record<string, unknown>)[storageKeys.restoreMark] as string) : undefined;
  if (mark !== undefined && (settled === null || settled[mark] === "unsettled")) carriedMark = mark;
  if (restored) {
    try {
      await removeCopy(storageKeys.previousMirror);
    } catch {
      // the next load tries again
    }
    previousRead = Promise.resolve(null);
  }
  const canRestorePrevious = keys.backupPrevious !== undefined || (await previousDoc()) !== null;
  const withSavedAt = (result: StorageLoadResult): StorageLoadResult => {
    if (lastSavedAt !== undefined) result.lastSavedAt = lastSavedAt;
    result.canRestorePrevious = canRestorePrevious;
    return result;
  };

  // A stage older than the last successful save is a left-over of a save
  // that did finish (for example its mirror step failed).
  const saved = keys.primary !== undefined && isWellFormedTrainingData(keys.primary) ? normalizeTrainingData(keys.primary) : null;
  const stale = stage !== null && keys.primary !== undefined && isStaleStage(stage, keys.saveGeneration, lastSavedAt);
  const finishable = stale ? null : await finishableStage(stage, saved);
  if (stage && !finishable) {
    try {
      await removeCopy(storageKeys.stage);
    } catch {
      // it is recognised again next time
    }
    stage = null;
  }
  if (finishable) {
    const refusal = await readStageRefusal(finishable);
    const result: StorageLoadResult = {
      data: finishable.data,
      state: "recovery-required",
      // A refusal known to be final is shown as it was first given: no retry can save this stage.
      message: refusal?.message ?? "检测到 " + formatStagedAt(finishable.stagedAt) + " 未完成的保存，请重试。",
      canRestorePrevious,
      unsavedSessionIds: finishable.unsaved,
    };
    if (refusal) result.finalRefusal = refusal;
    if (finishable.unreadable.length > 0) {
      result.unreadableSessionIds = finishable.unreadable.map((u) => u.id);
      result.message += " " + unreadableRawNote(finishable.unreadable);
    }
    return withSavedAt(result);
  }
  const mirror = saved === null ? await mirrorDoc() : null;
  // A first start writes the empty document to the mirror without ever
  // writing the store; such a mirror holds nothing to recover.
  if (keys.primary === undefined && mirror && !isEmptyDocument(mirror)) {
    return withSavedAt({
      data: mirror,
      state: "recovery-required",
      message: "主数据文件为空，已载入本机恢复缓存。请确认后重新保存。",
      canRestorePrevious,
    });
  }
  if (keys.primary !== undefined && saved === null) {
    // Not rotated: the mirrors may hold the last good copy.
    const copy = mirror ?? (await previousDoc());
    return withSavedAt({
      data: copy ?? emptyTrainingData(),
      state: "recovery-required",
      message: copy
        ? "主数据文件内容格式异常，已载入本机恢复缓存。请确认后重新保存。"
        : "主数据文件内容格式异常，本机也没有可用的恢复缓存。",
      canRestorePrevious,
    });
  }
  const data = saved ?? emptyTrainingData();
  const dataText = JSON.stringify(data);
  // just read: the remembered keys are these
  if (known !== null && known.keys === keys) known.primaryText = dataText;
  try {
    // A restore's document carries its mark in the store file: sent as it is shown.
    await refreshMirror(dataText, restored, keys.primary !== undefined && !restored ? store : null);
  } catch {
    // the store holds the data; the mirror catches up at the next save
  }
  return withSavedAt({ data, state: "healthy", canRestorePrevious });
}

/** Whether `stage` is the left-over of a save that finished: by the save generation where both have one, else by time. */
function isStaleStage(stage: PendingSave, saveGeneration: unknown, lastSavedAt: string | undefined): boolean {
  if (stage.generation !== undefined && isGeneration(saveGeneration)) return saveGeneration > stage.generation;
  return lastSavedAt !== undefined && stage.stagedAt < lastSavedAt;
}

/** A session of a stage whose raw file is there but cannot be read, with why. */
interface UnreadableRaw {
  id: string;
  reason: string;
}

/** A stage to offer again, with the ids of its sessions that the saved document lacks. */
interface FinishableStage extends PendingSave {
  unsaved: string[];
  /** Of those, the ones whose raw files are there but cannot be read: kept, with their files. */
  unreadable: UnreadableRaw[];
}

/** What the start says of staged sessions whose raw files are there but cannot be read. */
function unreadableRawNote(unreadable: readonly UnreadableRaw[]): string {
  return (
    `其中 ${unreadable.length} 次训练的原始数据文件存在但无法读取，已原样保留，未删除（原因：${unreadable[0]!.reason}）。` +
    "请勿删除数据文件夹中的文件；如重试后仍无法读取，请在「数据管理」中导出完整备份并联系技术支持。"
  );
}

/**
 * How the raw files of a staged session the saved document lacks stand:
 * "saved" (all read back), "cut" (the save was cut short before they were
 * all written: the head file missing, or the chest file missing after a
 * head file that reads) or the first failure to read one that is there
 * (or whose presence the host could not tell).
 */
async function stagedRawState(s: ZuzuSession): Promise<"saved" | "cut" | { reason: string }> {
  // Written head first, then chest, each staged and renamed into place.
  const devices = [s.rawDataRef !== undefined ? headRaw : null, s.thoraxRawDataRef !== undefined ? thoraxRaw : null];
  let missing = false;
  for (const device of devices) {
    if (device === null) continue;
    try {
      await readRaw(device, s.participantId, s.id);
      // a file after a missing one: no save cut short leaves that
      if (missing) return { reason: device.readError + "前一个原始数据文件缺失" };
    } catch (error) {
      if (refusalKind(error) !== "not-found") return { reason: errorText(error) };
      missing = true;
    }
  }
  return missing ? "cut" : "saved";
}

/**
 * What of `stage` can still be saved over `saved` (the saved document, null
 * without one). A session the saved document lacks is dropped only when the
 * host says a raw file of it is missing (a save cut short before its raw
 * files were all written has nothing to finish with; raw files are written
 * staged and renamed, so a cut leaves no damaged file). One whose file is
 * there but cannot be read (damaged, no right, a failing disk, the program
 * ending) is kept with its files, and the start says so. The stage is
 * rewritten without the dropped sessions (removed when nothing else is left
 * in it to save), and only then are the raw files they did write removed,
 * as nothing names them any more.
 */
async function finishableStage(stage: PendingSave | null, saved: TrainingData | null): Promise<FinishableStage | null> {
  if (!stage) return null;
  // Without a saved document every session is unsaved: offered as it is, not read back one by one.
  if (saved === null) return { ...stage, unsaved: stage.data.zuzuSessions.map((s) => s.id), unreadable: [] };
  const savedIds = new Set(saved.zuzuSessions.map((s) => s.id));
  const lost: ZuzuSession[] = [];
  const unsaved: string[] = [];
  const unreadable: UnreadableRaw[] = [];
  for (const s of stage.data.zuzuSessions) {
    if (savedIds.has(s.id)) continue;
    const state = await stagedRawState(s);
    if (state === "cut") {
      lost.push(s);
      continue;
    }
    unsaved.push(s.id);
    if (state !== "saved") unreadable.push({ id: s.id, reason: state.reason });
  }
  if (lost.length === 0) return { ...stage, unsaved, unreadable };
  const data = { ...stage.data, zuzuSessions: stage.data.zuzuSessions.filter((s) => !lost.includes(s)) };
  const dataText = JSON.stringify(data);
  const { data: _data, ...head } = stage;
  void _data;
  const kept = dataText === JSON.stringify(saved) ? null : { ...stage, data, unsaved, unreadable };
  try {
    if (kept) await writeCopy(storageKeys.stage, stageText(dataText, head));
    else await removeCopy(storageKeys.stage);
  } catch {
    return { ...stage, unsaved, unreadable }; // still named by the stage: offered as it is
  }
  for (const s of lost) await discardRaw(s.participantId, s.id);
  return kept;
}

/** Removes a session's raw samples of both devices (best effort: what stays is named by nothing). */
async function discardRaw(participantId: string, sessionId: string): Promise<void> {
  try {
    if (isDesktop()) await invokeNative<number>("discard_raw_session", { accountId: participantId, sessionId });
    else for (const device of [headRaw, thoraxRaw]) local().removeItem(rawKey(device, participantId, sessionId));
  } catch {
    // left as it is
  }
}

/**
 * `data` with what a stage refused for good keeps beside it (the stage's
 * participants and sessions that `data` lacks): a full backup carries them
 * with their raw data, so that they reach the records where support
 * restores it. The stage is read only when such a refusal stands.
 */
export function withKeptContent(data: TrainingData): Promise<TrainingData> {
  return enqueueStorage(() => withKeptNow(data));
}

/**
 * withKeptContent outside the queue. The document edits save through it
 * too: a later save's stage then still holds what an earlier one refused
 * for good kept, and a save that goes through stores it.
 */
async function withKeptNow(data: TrainingData): Promise<TrainingData> {
  if (!stageMayHoldRefusal || (await readAnyStageRefusal()) === null) return data;
  const stage = await readStage();
  if (!stage || !(await readStageRefusal(stage))) return data;
  const sessionIds = new Set(data.zuzuSessions.map((s) => s.id));
  const participantIds = new Set(data.participants.map((p) => p.id));
  const sessions = stage.data.zuzuSessions.filter((s) => !sessionIds.has(s.id));
  const participants = stage.data.participants.filter((p) => !participantIds.has(p.id));
  if (sessions.length === 0 && participants.length === 0) return data;
  return normalizeTrainingData({
    ...data,
    participants: [...data.participants, ...participants],
    zuzuSessions: [...data.zuzuSessions, ...sessions],
  });
}

/**
 * Settles every restore the data folder holds a journal of (and drops what an
 * earlier page left under way): each one's answer by its token, or null when
 * the host could not be asked.
 */
async function settleRestores(): Promise<Record<string, string> | null> {
  try {
    return await invokeNative<Record<string, string>>("settle_backup_restores", {});
  } catch {
    return null; // the host settles them at its next start
  }
}

// A restore is decided by the store file's mark until the host has written
// its direction down (settle_full_backup_restore). Should that write fail
// (the disk full), every save carries the mark of the restore whose document
// the file holds, and asks again after it, so that no save can turn the
// restore back under the sessions recorded since.
let carriedMark: string | undefined;

/**
 * Whether a settle's answer says the restore's direction is on disk (all
 * moved or not), or its journal is gone ("none": settled before).
 */
export function isDirectionRecorded(outcome: string): boolean {
  return ["forward", "back", "none", "forward-pending", "back-pending"].includes(outcome);
}

/** Desktop: the saves from now on carry the mark `token` (undefined: none) until its direction is on disk. */
export function carryRestoreMark(token: string | undefined): void {
  carriedMark = token;
}

/** The mark the saves carry, if any. */
export function carriedRestoreMark(): string | undefined {
  return carriedMark;
}

/** Asks the host to settle the carried restore; the mark is dropped once its direction is on disk. */
async function settleCarried(token: string): Promise<void> {
  try {
    if (isDirectionRecorded(await invokeNative<string>("settle_full_backup_restore", { token }))) carriedMark = undefined;
  } catch {
    // carried on; the next save asks again
  }
}

// ---------------------------------------------------------------------------
// Save

export function saveTrainingData(data: TrainingData, skipPrevious = false): Promise<TrainingData> {
  return enqueueStorage(async () => saveNow(await withKeptNow(data), skipPrevious));
}

/**
 * The save itself, outside the queue (for callers already inside it).
 * `restoreMark` (desktop): the token of a restore's raw exchange, saved as a
 * member of the document's own value in the same store save, so that the
 * store file holds the restore's document exactly when it holds the mark.
 * Such a save writes no stage: a restore's document comes back only with its
 * raw data, through the host's journal, never as an unfinished save.
 */
export async function saveNow(data: TrainingData, skipPrevious = false, restoreMark?: string): Promise<TrainingData> {
  const doc = normalizeTrainingData(data);
  const docText = JSON.stringify(doc);
  if (isDesktop() && storeUnreadable) throw new ZuzuStorageError("save", unreadableRefusal, undefined, false);
  if (restoreMark !== undefined) return saveStaged(doc, docText, skipPrevious, restoreMark);
  const head = newStageHead(await storeGeneration());
  await writeStage(docText, head);
  return saveStagedKeepingRefusal(doc, docText, skipPrevious, head);
}

/**
 * Desktop: the store file's save generation as the host holds it (0 for a
 * store of an older build, or before the first save); undefined in browser
 * mode or when it cannot be read (the stage is then ordered by its time).
 */
async function storeGeneration(): Promise<number | undefined> {
  if (!isDesktop()) return undefined;
  try {
    const store = await openStore();
    const knownStore = remembered(store);
    const value = knownStore ? knownStore.keys.saveGeneration : await store.get<unknown>(storageKeys.saveGeneration);
    if (value === undefined) return 0;
    return isGeneration(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

/**
 * saveStaged for the stage `head`; a refusal known to be final is kept
 * beside the stage, and the first one's text is the one thrown.
 */
async function saveStagedKeepingRefusal(doc: TrainingData, docText: string, skipPrevious: boolean, head: StageHead): Promise<TrainingData> {
  try {
    return await saveStaged(doc, docText, skipPrevious);
  } catch (error) {
    if (!isStoreFullRefusal(error)) throw error;
    const message = await keepStageRefusal(head, error);
    if (message === errorText(error)) throw error;
    throw new ZuzuStorageError("save", message, error, false);
  }
}

/** The text of a save refused because its stage could not be written. */
export const stageRefusal = "训练数据未保存：恢复缓存未能写入，为免中断时丢失本次内容，本次未执行保存。请保持软件开启并重试；如仍失败，请导出完整备份。";

/** Writes the stage `head` of a save of `docText`; refuses the save when it cannot. */
async function writeStage(docText: string, head: StageHead): Promise<void> {
  try {
    await writeCopy(storageKeys.stage, stageText(docText, head));
  } catch (error) {
    throw new ZuzuStorageError("save", stageRefusal + " 原因：" + errorText(error), error);
  }
}

/** The save once its stage is written (none for a restore's document). */
async function saveStaged(doc: TrainingData, docText: string, skipPrevious: boolean, restoreMark?: string): Promise<TrainingData> {
  const desktop = isDesktop();
  const mark = restoreMark ?? (desktop ? carriedMark : undefined);
  if (desktop && storeUnreadable) throw new ZuzuStorageError("save", unreadableRefusal, undefined, false);

  if (!desktop) {
    try {
      updateLocalMirrors(docText, skipPrevious);
    } catch (error) {
      throw new ZuzuStorageError("save", "训练数据未保存：" + errorText(error), error);
    }
    return doc;
  }

  let store: Store | null = null;
  let before: StoreKeys | null = null;
  try {
    store = await openStore();
    const knownStore = remembered(store);
    before = knownStore?.keys ?? (await readStoreKeys(store));
    let backupPrevious = before.backupPrevious;
    if (skipPrevious) {
      await store.delete(storageKeys.backupPrevious);
      backupPrevious = undefined;
    } else if (before.primary !== undefined && isWellFormedTrainingData(before.primary)) {
      backupPrevious = normalizeTrainingData(before.primary);
      const previousText = knownStore?.primaryText;
      if (knownStore?.primaryIsText) await store.copy(storageKeys.backupPrevious, storageKeys.primary);
      else if (previousText !== undefined) await store.setJson(storageKeys.backupPrevious, previousText);
      else await store.set(storageKeys.backupPrevious, backupPrevious);
    }
    const lastSavedAt = new Date().toISOString();
    const saveGeneration = (isGeneration(before.saveGeneration) ? before.saveGeneration : 0) + 1;
    const storedText = mark === undefined ? docText : docText.slice(0, -1) + "," + JSON.stringify(storageKeys.restoreMark) + ":" + JSON.stringify(mark) + "}";
    await store.setJson(storageKeys.primary, storedText);
    await store.set(storageKeys.lastSavedAt, lastSavedAt);
    await store.set(storageKeys.saveGeneration, saveGeneration);
    await store.save();
    if (mark === undefined) remember(store, { primary: doc, backupPrevious, lastSavedAt, saveGeneration }, docText);
    // With the mark, as the host holds it: a failed save puts back no document without it.
    else remember(store, { primary: { ...doc, [storageKeys.restoreMark]: mark }, backupPrevious, lastSavedAt, saveGeneration }, docText, false);
  } catch (error) {
    if (store && before) {
      try {
        await writeStoreKeys(store, before);
      } catch {
        // the host refuses even the reset; its memory then differs from disk
        // until the next successful save, which rereads it
      }
    }
    const reason = errorText(error);
    if (restoreMark !== undefined) throw new ZuzuStorageError("save", "训练数据未保存。原因：" + reason, error);
    // The host refuses a store file past its size bound and keeps the file
    // as it was: trying again cannot help. (The stage holds the document:
    // no save gets this far without it.)
    if (isStoreFullRefusal(error)) {
      throw new ZuzuStorageError("save", "训练数据未保存：数据文件已达到大小上限，已保存的数据未受影响。本次内容已保留在本机恢复缓存中。 原因：" + reason, error, false);
    }
    throw new ZuzuStorageError("save", "训练数据未保存。待保存内容已保留，可直接重试。 原因：" + reason, error);
  }
  if (restoreMark === undefined && mark !== undefined) await settleCarried(mark);
  try {
    // The primary holds the document's text, unless a restore's mark went with it.
    await updateMirrors(docText, skipPrevious, restoreMark === undefined ? store : null);
  } catch {
    // the store file holds the document; a stage left behind is recognised as stale
  }
  return doc;
}

/**
 * Browser mode: the document as saveNow(data, true) saves it there (the
 * mirrors), in the calling turn and without a stage; throws on failure, with
 * the mirrors then possibly half rotated (the caller puts them back).
 */
export function replaceLocalDocument(data: TrainingData): TrainingData {
  const doc = normalizeTrainingData(data);
  updateLocalMirrors(JSON.stringify(doc), true);
  return doc;
}

/**
 * After a start at which the store file could not be read: opens it again,
 * setting an unparsable file aside (it is kept beside, never deleted), and
 * saves `data` (the local copy that was shown) as the new primary.
 */
export function rebuildTrainingStore(data: TrainingData): Promise<TrainingData> {
  return enqueueStorage(async () => {
    if (!isDesktop()) return saveNow(data);
    forgetStoreKeys();
    try {
      await openStore({ setAsideUnreadable: true });
    } catch (error) {
      throw new ZuzuStorageError("save", "数据文件重建失败：" + errorText(error), error);
    }
    storeUnreadable = false;
    return saveNow(data);
  });
}

export function retryPendingSave(): Promise<TrainingData> {
  return enqueueStorage(async () => {
    const stage = await readStage();
    if (!stage) throw new ZuzuStorageError("save", "没有需要重试的数据。", undefined, false);
    // A refusal known to be final is not asked again.
    const refusal = await readStageRefusal(stage);
    if (refusal) throw new ZuzuStorageError("save", refusal.message, undefined, false, refusal.kind);
    return saveNow(stage.data);
  });
}

export function restorePreviousSave(): Promise<TrainingData> {
  return enqueueStorage(async () => {
    if (isDesktop()) {
      let previous: unknown;
      try {
        const store = await openStore();
        previous = await store.get<unknown>(storageKeys.backupPrevious);
      } catch (error) {
        throw new ZuzuStorageError("restore", "无法读取上一次保存的数据：" + errorText(error), error);
      }
      if (previous !== undefined) return saveNow(normalizeTrainingData(previous));
    }
    const previousMirror = asDocument(await readCopy(storageKeys.previousMirror));
    if (!previousMirror) throw new ZuzuStorageError("restore", "没有可恢复的上一次保存。", undefined, false);
    return saveNow(previousMirror);
  });
}

// ---------------------------------------------------------------------------
// Document edits

export function addParticipant(data: TrainingData, participant: Participant): Promise<TrainingData> {
  return saveTrainingData({ ...data, participants: [...data.participants, participant] });
}

export function upsertZuzuProfile(data: TrainingData, profile: ZuzuProfile): Promise<TrainingData> {
  return saveTrainingData({
    ...data,
    zuzuProfiles: [profile, ...data.zuzuProfiles.filter((p) => p.participantId !== profile.participantId)],
  });
}

function withSession(data: TrainingData, session: ZuzuSession): TrainingData {
  return { ...data, zuzuSessions: [session, ...data.zuzuSessions.filter((s) => s.id !== session.id)] };
}

export function upsertZuzuSession(data: TrainingData, session: ZuzuSession): Promise<TrainingData> {
  return saveTrainingData(withSession(data, session));
}

// ---------------------------------------------------------------------------
// Raw samples: one implementation, two devices

interface RawDevice {
  /** The data folder's folder of the device's raw files. */
  root: string;
  saveCommand: string;
  readCommand: string;
  keyPrefix: string;
  refPrefix: string;
  saveError: string;
  readError: string;
  notFound: string;
  invalid: string;
}

export const headRaw: RawDevice = {
  root: "zuzu-raw",
  saveCommand: "save_zuzu_raw_session",
  readCommand: "read_zuzu_raw_session",
  keyPrefix: storageKeys.headRawPrefix,
  refPrefix: "browser:",
  saveError: "原始姿态数据未保存：",
  readError: "原始姿态数据读取失败：",
  notFound: "未找到对应的原始姿态数据",
  invalid: "原始姿态数据格式无效",
};

export const thoraxRaw: RawDevice = {
  root: "thorax-raw",
  saveCommand: "save_thorax_raw_session",
  readCommand: "read_thorax_raw_session",
  keyPrefix: storageKeys.thoraxRawPrefix,
  refPrefix: "browser:thorax:",
  saveError: "胸口原始姿态数据未保存：",
  readError: "胸口原始姿态数据读取失败：",
  notFound: "未找到对应的胸口原始姿态数据",
  invalid: "胸口原始姿态数据格式无效",
};

export function rawKey(device: RawDevice, participantId: string, sessionId: string): string {
  return device.keyPrefix + participantId + ":" + sessionId;
}

async function invokeNative<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  const { invoke } = await import("../native/core");
  return invoke<T>(cmd, args);
}

async function saveRaw(device: RawDevice, participantId: string, sessionId: string, samples: unknown[]): Promise<string> {
  try {
    if (isDesktop()) {
      return await invokeNative<string>(device.saveCommand, { accountId: participantId, sessionId, samples });
    }
    local().setItem(rawKey(device, participantId, sessionId), JSON.stringify(samples));
    return device.refPrefix + sessionId;
  } catch (error) {
    throw new ZuzuStorageError("raw-save", device.saveError + errorText(error), error);
  }
}

async function readRaw(device: RawDevice, participantId: string, sessionId: string): Promise<RawSession> {
  try {
    if (isDesktop()) {
      return await invokeNative<RawSession>(device.readCommand, { accountId: participantId, sessionId });
    }
    const text = local().getItem(rawKey(device, participantId, sessionId));
    if (text === null) throw new HostRefusal(device.notFound, "not-found");
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) throw new HostRefusal(device.invalid, "unreadable");
    return value;
  } catch (error) {
    throw new ZuzuStorageError("raw-read", device.readError + errorText(error), error);
  }
}

export function saveZuzuRawSession(participantId: string, sessionId: string, samples: unknown[]): Promise<string> {
  return enqueueStorage(() => saveRaw(headRaw, participantId, sessionId, samples));
}

export function saveThoraxRawSession(participantId: string, sessionId: string, samples: unknown[]): Promise<string> {
  return enqueueStorage(() => saveRaw(thoraxRaw, participantId, sessionId, samples));
}

export function readZuzuRawSession(participantId: string, sessionId: string): Promise<RawSession> {
  return readRaw(headRaw, participantId, sessionId);
}

export function readThoraxRawSession(participantId: string, sessionId: string): Promise<RawSession> {
  return readRaw(thoraxRaw, participantId, sessionId);
}

// ---------------------------------------------------------------------------
// Session completion

/** The reference a raw save of the session is expected to answer (the stage names the session by it before the save). */
function expectedRawRef(device: RawDevice, participantId: string, sessionId: string): string {
  return isDesktop() ? device.root + "/" + participantId + "/" + sessionId + ".json" : device.refPrefix + sessionId;
}

/** The record as stored, with the references of its raw samples. */
function storedRecord(session: ZuzuSession, headCount: number, ref: string, chestCount: number, thoraxRef: string | undefined): ZuzuSession {
  const { rawDataRef: _r, thoraxRawDataRef: _t, thoraxSampleCount: _c, ...fields } = session;
  void _r;
  void _t;
  void _c;
  // The count of what was stored, whatever the producer wrote.
  const stored = { ...fields, sampleCount: headCount, rawDataRef: ref } as ZuzuSession;
  if (thoraxRef !== undefined) {
    stored.thoraxRawDataRef = thoraxRef;
    stored.thoraxSampleCount = chestCount;
  }
  return stored;
}

/**
 * Stores a finished session: the stage of the document with its record
 * first (so that a save cut short anywhere after it is offered again at the
 * next start, and none before it has written anything), then the head
 * samples (always, also when empty), the chest samples (when there are
 * any), and the document. A retry with the same session overwrites the same
 * files and replaces the record.
 */
export function completeSession(
  data: TrainingData,
  session: ZuzuSession,
  samples: readonly unknown[],
  thoraxSamples?: readonly unknown[],
): Promise<CompletedSession> {
  return enqueueStorage(async () => {
    if (isDesktop() && storeUnreadable) throw new ZuzuStorageError("save", unreadableRefusal, undefined, false);
    data = await withKeptNow(data);
    const head = [...samples];
    const chest = thoraxSamples ? [...thoraxSamples] : [];
    const { participantId, id } = session;
    const expected = storedRecord(session, head.length, expectedRawRef(headRaw, participantId, id), chest.length, chest.length > 0 ? expectedRawRef(thoraxRaw, participantId, id) : undefined);
    const stagedText = JSON.stringify(normalizeTrainingData(withSession(data, expected)));
    const stageHead = newStageHead(await storeGeneration());
    await writeStage(stagedText, stageHead);

    const ref = await saveRaw(headRaw, participantId, id, head);
    let thoraxRef: string | undefined;
    if (chest.length > 0) thoraxRef = await saveRaw(thoraxRaw, participantId, id, chest);
    const stored = storedRecord(session, head.length, ref, chest.length, thoraxRef);
    const doc = normalizeTrainingData(withSession(data, stored));
    const docText = JSON.stringify(doc);
    // Staged again only where the answers differ from what the stage names.
    if (docText !== stagedText) await writeStage(docText, stageHead);
    const saved = await saveStagedKeepingRefusal(doc, docText, false, stageHead);
    return { data: saved, session: stored };
  });
}
