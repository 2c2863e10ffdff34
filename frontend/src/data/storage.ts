// Persistence of the training data document and of the raw samples.
//
// Places: on the desktop the host's store file "velmora-data.json" (keys
// primary, backupPrevious, lastSavedAt, saveGeneration; written to disk only
// by an explicit store save) and beside it the change journal
// "velmora-journal.jsonl": one line per ordinary save since the store file's
// document, the change that save made (documentChange.ts), so that a save
// sends and writes what changed, not the clinic's whole history. The journal
// is folded into the store file now and then (at a start, after home shows,
// once it has grown; see foldJournal). Lines whose generation the store file
// has reached are done with; a start replays the others in order.
// The crash copies: a mirror of the store file's document (written when the
// store file's document is), and a write-ahead stage (on the desktop store
// files of their own in the data folder, in browser mode localStorage keys,
// where the mirror before the last one is kept too and every save writes the
// whole document). A save writes the stage first and removes it last, so a
// stage found at start-up means the last save did not finish. A finished
// session's stage (on the desktop the change it carries) is written before
// its raw samples, so that a save cut short anywhere is either still the old
// document or offered again at the next start. Raw samples go to files
// through the native commands (desktop) or to localStorage keys (browser
// mode).
//
// Every public operation runs through one queue: two storage operations never
// interleave, whoever calls them.
import { getBridge, isDesktop, type VelmoraBridge } from "../native/bridge";
import { HostRefusal, refusalKind } from "../native/core";
import type { JournalContent } from "../native/journal";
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
import {
  applyChange,
  diffDocuments,
  isDocumentChange,
  isEmptyChange,
  isJournalEntry,
  type DocumentChange,
  type JournalEntry,
} from "./documentChange";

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

/**
 * A stage as its save left it: the whole document (v1, also older builds'
 * stages), or the change of its save (v2), read over `base`, the document
 * the page holds as saved (null: none known, and such a stage cannot be read).
 */
function asStage(value: unknown, base: TrainingData | null): PendingSave | null {
  const stage = value as (Partial<PendingSave> & { change?: unknown }) | null | undefined;
  if (!stage || typeof stage !== "object" || stage.stagedAt === undefined) return null;
  let data: TrainingData;
  if (stage.schema === "velmora-pending-v1") {
    if (stage.data === undefined || !isWellFormedTrainingData(stage.data)) return null;
    data = normalizeTrainingData(stage.data);
  } else if (stage.schema === "velmora-pending-v2") {
    if (base === null || !isDocumentChange(stage.change)) return null;
    try {
      data = applyChange(base, stage.change);
    } catch {
      return null;
    }
  } else {
    return null;
  }
  const out: PendingSave = { schema: stage.schema, stagedAt: String(stage.stagedAt), data };
  if (isGeneration(stage.generation)) out.generation = stage.generation;
  return out;
}

/** Whether a stage's value is one only a known saved document can read (a change). */
function isChangeStage(value: unknown): boolean {
  return (value as { schema?: unknown } | null | undefined)?.schema === "velmora-pending-v2";
}

function isGeneration(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

/** The stage's first members. */
type StageHead = Omit<PendingSave, "data" | "schema">;

function newStageHead(generation: number | undefined): StageHead {
  const head: StageHead = { stagedAt: new Date().toISOString() };
  if (generation !== undefined) head.generation = generation;
  return head;
}

/** The text of a stage of the whole document, built around the document's text (serialised once). */
function stageText(docText: string, head: StageHead): string {
  return JSON.stringify({ schema: "velmora-pending-v1", ...head }).slice(0, -1) + ',"data":' + docText + "}";
}

/** The text of a stage of a save's change. */
function changeStageText(change: DocumentChange, head: StageHead): string {
  return JSON.stringify({ schema: "velmora-pending-v2", ...head, change });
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

/** The stage, a change read over the saved document (read from the host where the page does not hold it). */
export async function readStage(): Promise<PendingSave | null> {
  const value = await readCopy(storageKeys.stage);
  return asStage(value, isChangeStage(value) ? await savedDocument() : null);
}

/** Desktop: the saved document (the store file's with its journal), or null where there is none or it cannot be read. */
async function savedDocument(): Promise<TrainingData | null> {
  if (!isDesktop()) return null;
  try {
    return (await journalFor(await openStore()))?.current ?? null;
  } catch {
    return heldDocument();
  }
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

/**
 * Desktop: the mirror takes the store file's document of save `generation`
 * (written just before); the mirror before it, kept by older builds, goes:
 * the store's previous save is the store's own. Then the stage goes, where
 * `dropStage` (the save is done). Throws on the first failure.
 */
async function updateMirrors(documentText: string, generation: number, primary: Store | null, dropStage = true): Promise<void> {
  const store = await copyStore(storageKeys.mirror);
  await store.delete(storageKeys.previousMirror);
  await setMirror(store, documentText, primary);
  await store.set(storageKeys.mirrorGeneration, generation);
  await store.save();
  dropLocal(storageKeys.mirror);
  dropLocal(storageKeys.previousMirror);
  if (dropStage) await removeCopy(storageKeys.stage);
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
        // Compared by the time they were written (a stage of this build may
        // hold a change, read only over the saved document).
        const hereValue = await store.get<unknown>(key);
        const here = isChangeStage(hereValue) ? (hereValue as { stagedAt: unknown }) : asStage(hereValue, null);
        const older = asStage(value, null);
        take = older !== null && (here === null || older.stagedAt > String(here.stagedAt));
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
  /** The store holds a previous copy that was not read (backupPrevious then says nothing of it). */
  previousUnread?: boolean;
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

/** Drops the remembered store keys and journal: the next save reads them from the host. */
export function forgetStoreKeys(): void {
  known = null;
  journal = null;
}

function remembered(store: Store): KnownStore | null {
  if (known === null || known.bridge !== getBridge() || known.rid !== store.rid) return null;
  return known;
}

// ---------------------------------------------------------------------------
// The change journal (desktop)
//
// What the page knows of the saved document: the store file's document (the
// base), the journal's lines past the store file's save generation, and the
// document they make. Tied to one store of one bridge like the remembered
// keys, and dropped with them: a save that finds none reads the journal again.

interface JournalState {
  bridge: VelmoraBridge | null;
  rid: number;
  base: TrainingData;
  baseGeneration: number;
  live: JournalEntry[];
  /** The journal file holds lines the store file has reached: the next line rewrites it without them. */
  obsolete: boolean;
  /** The journal file's size, as last known. */
  bytes: number;
  current: TrainingData;
}

let journal: JournalState | null = null;

/**
 * When the journal is folded into the store file, and how large a line may
 * be (tests set them small):
 * - foldAtSave: a save whose journal would pass this many bytes saves the
 *   whole document instead (the journal then starts anew);
 * - foldAtStart: a start folds a journal past this many bytes, `foldDelayMs`
 *   after it (the home page first; below 0: not at all);
 * - lineMax: a change whose line would pass this many characters is saved as
 *   the whole document.
 */
export const journalTuning = { foldAtSave: 32 << 20, foldAtStart: 4 << 20, lineMax: 4 << 20, foldDelayMs: 5000 };

function heldJournal(store: Store): JournalState | null {
  if (journal === null || journal.bridge !== getBridge() || journal.rid !== store.rid) return null;
  return journal;
}

/** The document the page holds as saved (desktop, once read), or null. */
function heldDocument(): TrainingData | null {
  return journal !== null && journal.bridge === getBridge() ? journal.current : null;
}

/** The document before the last of the journal's lines (the store file's own without any). */
function previousDocument(state: JournalState): TrainingData {
  return state.live.slice(0, -1).reduce((doc, entry) => applyChange(doc, entry.change), state.base);
}

/** A document's text with a restore's mark as a member of its own (none: the text as it is). */
function withRestoreMark(text: string, mark: string | undefined): string {
  return mark === undefined ? text : text.slice(0, -1) + "," + JSON.stringify(storageKeys.restoreMark) + ":" + JSON.stringify(mark) + "}";
}

function effectiveGeneration(state: JournalState): number {
  return state.baseGeneration + state.live.length;
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

async function readJournalFile(): Promise<JournalContent> {
  const { readJournal } = await import("../native/journal");
  return readJournal(storageKeys.journalFile);
}

/** Rewrites the journal as the lines of `text` (the JSON text of a list of them). */
async function replaceJournalFile(text: string): Promise<void> {
  const { replaceJournal } = await import("../native/journal");
  return replaceJournal(storageKeys.journalFile, text);
}

/**
 * Reads the journal over the store file's document `base` (of the store's
 * keys `keys`) and remembers what it makes. Throws (kind unreadable) where
 * a line past the store's generation cannot be replayed: the journal is then
 * kept as it is and nothing is saved over it.
 */
async function loadJournal(store: Store, keys: StoreKeys, base: TrainingData): Promise<JournalState> {
  journal = null;
  const read = await readJournalFile();
  const baseGeneration = isGeneration(keys.saveGeneration) ? keys.saveGeneration : 0;
  const live: JournalEntry[] = [];
  let obsolete = false;
  let current = base;
  for (const [i, value] of read.entries.entries()) {
    const line = i + 1;
    if (!isJournalEntry(value)) throw new HostRefusal(`数据变更日志第 ${line} 行格式无效`, "unreadable");
    if (value.generation <= baseGeneration) {
      obsolete = true;
      continue;
    }
    if (value.generation !== baseGeneration + live.length + 1) {
      throw new HostRefusal(`数据变更日志第 ${line} 行的保存次序不连续（应为第 ${baseGeneration + live.length + 1} 次保存）`, "unreadable");
    }
    try {
      current = applyChange(current, value.change);
    } catch (error) {
      throw new HostRefusal(`数据变更日志第 ${line} 行无法应用：${errorText(error)}`, "unreadable");
    }
    live.push(value);
  }
  journal = { bridge: getBridge(), rid: store.rid, base, baseGeneration, live, obsolete, bytes: read.bytes, current };
  return journal;
}

/** The store's document with its journal: remembered, else read from the host; null when the store holds no document. */
async function journalFor(store: Store): Promise<JournalState | null> {
  const held = heldJournal(store);
  if (held) return held;
  const keys = remembered(store)?.keys ?? (await readStoreHeads(store));
  if (keys.primary === undefined || !isWellFormedTrainingData(keys.primary)) return null;
  return loadJournal(store, keys, normalizeTrainingData(keys.primary));
}

/**
 * `data` normalised, its lists that are the saved document's own taken as
 * they are (a stored document is normal): a save of one more record does
 * not sort years of sessions again.
 */
function normalizeOver(data: TrainingData, saved: TrainingData): TrainingData {
  const sameProfiles = data.zuzuProfiles === saved.zuzuProfiles;
  const sameSessions = data.zuzuSessions === saved.zuzuSessions;
  if (data.participants === saved.participants && sameProfiles && sameSessions) return saved;
  const doc = normalizeTrainingData({
    participants: data.participants,
    zuzuProfiles: sameProfiles ? [] : data.zuzuProfiles,
    zuzuSessions: sameSessions ? [] : data.zuzuSessions,
  });
  return {
    schemaVersion: 1,
    participants: doc.participants,
    zuzuProfiles: sameProfiles ? saved.zuzuProfiles : doc.zuzuProfiles,
    zuzuSessions: sameSessions ? saved.zuzuSessions : doc.zuzuSessions,
  };
}

/** A journal line of `change` as the next save of `state`, or null where the document is to be saved whole. */
function journalLine(state: JournalState, change: DocumentChange | null): { entry: JournalEntry; text: string } | null {
  if (change === null || state.bytes > journalTuning.foldAtSave) return null;
  const entry: JournalEntry = { generation: effectiveGeneration(state) + 1, savedAt: new Date().toISOString(), change };
  const text = JSON.stringify(entry);
  if (text.length > journalTuning.lineMax || state.bytes + text.length > journalTuning.foldAtSave) return null;
  return { entry, text };
}

/**
 * Writes the journal line (appended; the journal rewritten without the
 * lines the store file has reached where it holds any) and, once it is on
 * disk, takes `doc` as the saved document. A failure leaves the page's
 * knowledge of the journal dropped: the next save reads it again.
 */
async function writeJournalLine(state: JournalState, line: { entry: JournalEntry; text: string }, doc: TrainingData): Promise<void> {
  try {
    if (state.obsolete) {
      const lines = [...state.live.map((entry) => JSON.stringify(entry)), line.text];
      await replaceJournalFile("[" + lines.join(",") + "]");
      state.bytes = lines.reduce((sum, text) => sum + utf8Length(text) + 1, 0);
    } else {
      const { appendJournal } = await import("../native/journal");
      await appendJournal(storageKeys.journalFile, line.text);
      state.bytes += utf8Length(line.text) + 1;
    }
  } catch (error) {
    journal = null;
    throw error;
  }
  state.obsolete = false;
  state.live.push(line.entry);
  state.current = doc;
}

/**
 * The highest generation the journal's lines name (0 without any): a save of
 * the whole document over no document (a rebuilt store file) goes past
 * them, so that none is replayed over it.
 */
async function lastJournalGeneration(): Promise<number> {
  try {
    const read = await readJournalFile();
    return read.entries.reduce<number>((top, value) => (isJournalEntry(value) ? Math.max(top, value.generation) : top), 0);
  } catch {
    return 0; // such a journal is never written over; the host refuses that
  }
}

/**
 * Desktop, where the store file cannot be read: the mirror with the
 * journal's lines past its document (as far as they follow each other),
 * or the mirror as it is where its generation is not known.
 */
async function mirrorWithJournal(mirror: TrainingData | null): Promise<TrainingData | null> {
  if (mirror === null) return null;
  try {
    const generation = await (await copyStore(storageKeys.mirror)).get<unknown>(storageKeys.mirrorGeneration);
    if (!isGeneration(generation)) return mirror;
    const read = await readJournalFile();
    let doc = mirror;
    let next = generation + 1;
    for (const value of read.entries) {
      if (!isJournalEntry(value) || value.generation < next) continue;
      if (value.generation !== next) break;
      doc = applyChange(doc, value.change);
      next++;
    }
    return doc;
  } catch {
    return mirror;
  }
}

/**
 * Desktop: remembers the journal's lines; the returned operation puts them
 * back (for a change undone as a whole, with the store file's keys) and
 * drops what the page knows of them.
 */
export async function snapshotJournal(): Promise<() => Promise<void>> {
  if (!isDesktop()) return async () => undefined;
  const read = await readJournalFile();
  const text = JSON.stringify(read.entries);
  return async () => {
    journal = null;
    await replaceJournalFile(text);
  };
}

/** The document's keys in the store, read from the host (the previous copy's too). */
export async function readStoreKeys(store: Store): Promise<StoreKeys> {
  const heads = await readStoreHeads(store);
  if (!heads.previousUnread) return heads;
  try {
    const keys: StoreKeys = { primary: heads.primary, backupPrevious: await store.get<unknown>(storageKeys.backupPrevious), lastSavedAt: heads.lastSavedAt, saveGeneration: heads.saveGeneration };
    remember(store, keys);
    return keys;
  } catch (error) {
    forgetStoreKeys();
    throw error;
  }
}

/**
 * The document's keys but the previous copy, whose presence alone is read (a
 * start need not fetch a second copy of years of records).
 */
async function readStoreHeads(store: Store): Promise<StoreKeys> {
  try {
    const [primary, previous, lastSavedAt, saveGeneration] = await Promise.all([
      store.get<unknown>(storageKeys.primary),
      hasKey(store, storageKeys.backupPrevious),
      store.get<unknown>(storageKeys.lastSavedAt),
      store.get<unknown>(storageKeys.saveGeneration),
    ]);
    const keys: StoreKeys = { primary, backupPrevious: undefined, lastSavedAt, saveGeneration };
    if (previous) keys.previousUnread = true;
    remember(store, keys);
    return keys;
  } catch (error) {
    forgetStoreKeys();
    throw error;
  }
}

/** Puts the document's keys back as they were (in memory only; the caller decides about saving). */
export async function writeStoreKeys(store: Store, keys: StoreKeys): Promise<void> {
  if (keys.previousUnread) throw new Error("上一次保存的副本未读取，无法写回");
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
  journal = null; // read again over the document put back
}

/** True after a start at which the store file could not be read: saves are refused until it is rebuilt. */
export function isStoreUnreadable(): boolean {
  return storeUnreadable;
}

/**
 * Whether a rebuild of the store file from the document shown can help:
 * after a start at which the store file could not be read, not one at which
 * its journal could not (a rebuild would leave the journal's records out).
 */
export function canRebuildStore(): boolean {
  return storeUnreadable && unreadableFile === "store";
}

const unreadableRefusal =
  "主数据文件无法读取，为避免覆盖其中的数据，暂不保存。请重新启动软件，或确认后用当前显示的恢复缓存重建数据文件。";

const journalUnreadableRefusal =
  "数据变更日志无法读取，为免覆盖其中的训练记录，暂不保存。请重新启动软件；如仍无法读取，请联系技术支持（日志文件已原样保留）。";

// Which file a degraded start could not read: what a save refused after it says.
let unreadableFile: "store" | "journal" = "store";

function unreadableText(): string {
  return unreadableFile === "store" ? unreadableRefusal : journalUnreadableRefusal;
}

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
  // Read over the saved document once that is known (a stage of a change).
  const stageValue = await readCopy(storageKeys.stage);
  let keys: StoreKeys;
  let settled: Record<string, string> | null = null;
  let store: Store;
  carriedMark = undefined;
  const degraded = async (message: string, shown: TrainingData | null): Promise<StorageLoadResult> => {
    storeUnreadable = true;
    unreadableFile = shown === null ? "store" : "journal";
    const copy = shown ?? (await mirrorWithJournal(await mirrorDoc()));
    const stage = asStage(stageValue, copy);
    return {
      data: stage?.data ?? copy ?? (await previousDoc()) ?? emptyTrainingData(),
      state: "degraded",
      message,
      canRestorePrevious: (await previousDoc()) !== null,
    };
  };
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
    keys = await readStoreHeads(store);
  } catch (error) {
    forgetStoreKeys();
    return degraded("主数据文件暂时无法读取，当前显示恢复缓存。原因：" + errorText(error), null);
  }
  storeUnreadable = false;
  unreadableFile = "store";
  // A document a restore saved (it carries the restore's mark until the
  // store file's document is next written) replaced the raw stores with its
  // own: the local copies of the documents before it (whose raw data is
  // gone) are no previous save to go back to. The restore drops them itself
  // when it ends; a kill can leave them.
  const primary = keys.primary;
  const restored = typeof primary === "object" && primary !== null && typeof (primary as Record<string, unknown>)[storageKeys.restoreMark] === "string";
  // A restore whose direction is still not on disk: its mark is carried on.
  const mark = restored ? ((primary as Record<string, unknown>)[storageKeys.restoreMark] as string) : undefined;
  if (mark !== undefined && (settled === null || settled[mark] === "unsettled")) carriedMark = mark;
  if (restored) {
    // Removed where this start found the restore under way (a kill); a
    // restore that ended removed them itself.
    if (settled === null || (mark! in settled && settled[mark!] !== "none")) {
      try {
        await removeCopy(storageKeys.previousMirror);
      } catch {
        // the next load tries again
      }
    }
    previousRead = Promise.resolve(null);
  }

  // The saved document: the store file's, with the journal's lines past it.
  const base = keys.primary !== undefined && isWellFormedTrainingData(keys.primary) ? normalizeTrainingData(keys.primary) : null;
  let state: JournalState | null = null;
  if (base !== null) {
    try {
      state = await loadJournal(store, keys, base);
    } catch (error) {
      return degraded(
        "数据变更日志暂时无法读取，当前显示最近一次整理时的数据，之后的训练记录未显示（日志文件已原样保留）。请重新启动软件；如仍无法读取，请联系技术支持。原因：" +
          errorText(error),
        base,
      );
    }
  }
  const saved = state?.current ?? base;
  const lastSavedAt = state?.live.at(-1)?.savedAt ?? (typeof keys.lastSavedAt === "string" ? keys.lastSavedAt : undefined);
  const generation = state ? effectiveGeneration(state) : keys.saveGeneration;
  // With a document in the store, its previous save is the store's (the
  // journal's line before the last, or the store file's previous copy);
  // without one, the mirror before the last, as an older build kept it.
  const canRestorePrevious =
    (state !== null && state.live.length > 0) ||
    keys.previousUnread === true ||
    keys.backupPrevious !== undefined ||
    (base === null && (await previousDoc()) !== null);
  const withSavedAt = (result: StorageLoadResult): StorageLoadResult => {
    if (lastSavedAt !== undefined) result.lastSavedAt = lastSavedAt;
    result.canRestorePrevious = canRestorePrevious;
    return result;
  };

  // A stage older than the last successful save is a left-over of a save
  // that did finish (for example its stage's removal failed). A stage of a
  // change that cannot be read over the saved document is left as it is.
  let stage = asStage(stageValue, saved);
  const stale = stage !== null && keys.primary !== undefined && isStaleStage(stage, generation, lastSavedAt);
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
  // A first start of an older build wrote the empty document to the mirror
  // without ever writing the store; such a mirror holds nothing to recover.
  if (keys.primary === undefined && mirror && !isEmptyDocument(mirror)) {
    return withSavedAt({
      data: mirror,
      state: "recovery-required",
      message: "主数据文件为空，已载入本机恢复缓存。请确认后重新保存。",
      canRestorePrevious,
    });
  }
  if (keys.primary !== undefined && saved === null) {
    // Not written over: the mirrors may hold the last good copy.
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
  // Folded once grown, and once there is a previous save besides the store
  // file's copy of one (an older build's): that copy then goes, and with it
  // a second document in every start's read.
  const foldDue = state !== null && (state.bytes > journalTuning.foldAtStart || (keys.previousUnread === true && state.live.length >= 2));
  if (foldDue && journalTuning.foldDelayMs >= 0) {
    setTimeout(() => void foldJournal().catch(() => undefined), journalTuning.foldDelayMs);
  }
  return withSavedAt({ data: saved ?? emptyTrainingData(), state: "healthy", canRestorePrevious });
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
  const { data: _data, schema: _schema, ...head } = stage;
  void _data;
  void _schema;
  // A stage of a change (its records the saved document's own where they
  // did not change) is written again as the change it still carries; an
  // older build's stage as the whole document.
  const change = stage.schema === "velmora-pending-v2" ? diffDocuments(saved, data) : null;
  const text = change ? changeStageText(change, head) : stageText(JSON.stringify(data), head);
  const nothingLeft = change ? isEmptyChange(change) : JSON.stringify(data) === JSON.stringify(saved);
  const kept = nothingLeft ? null : { ...stage, data, unsaved, unreadable };
  try {
    if (kept) await writeCopy(storageKeys.stage, text);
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
 * The save itself, outside the queue (for callers already inside it). On the
 * desktop an ordinary save writes the change it makes as a journal line
 * (saveChange); the document is written whole where it is asked to be
 * without its previous save (`skipPrevious`), for a restore, before the
 * store holds a document, and where the change cannot be said briefly.
 * `restoreMark` (desktop): the token of a restore's raw exchange, saved as a
 * member of the document's own value in the same store save, so that the
 * store file holds the restore's document exactly when it holds the mark.
 * Such a save writes no stage: a restore's document comes back only with its
 * raw data, through the host's journal, never as an unfinished save.
 */
export async function saveNow(data: TrainingData, skipPrevious = false, restoreMark?: string): Promise<TrainingData> {
  if (isDesktop() && storeUnreadable) throw new ZuzuStorageError("save", unreadableText(), undefined, false);
  if (isDesktop() && !skipPrevious && restoreMark === undefined) {
    const plan = await planChange(data);
    if (plan) return saveChange(plan);
  }
  const doc = normalizeTrainingData(data);
  const docText = JSON.stringify(doc);
  if (restoreMark !== undefined) return saveStaged(doc, docText, skipPrevious, restoreMark);
  const head = newStageHead(await storeGeneration());
  await writeStage(docText, head);
  return keepingRefusal(head, () => saveStaged(doc, docText, skipPrevious));
}

/** A save as the change it makes: the document, the journal it goes to, its line and its stage. */
interface ChangePlan {
  state: JournalState;
  doc: TrainingData;
  change: DocumentChange;
  line: { entry: JournalEntry; text: string };
  head: StageHead;
}

/**
 * The save of `data` as a journal line over the saved document, or null
 * where the document is to be written whole. Refuses the save when the
 * journal cannot be read (nothing is then written over it).
 */
async function planChange(
  data: TrainingData,
  known?: (state: JournalState) => { doc: TrainingData; change: DocumentChange } | null,
): Promise<ChangePlan | null> {
  let state: JournalState | null;
  try {
    state = await journalFor(await openStore());
  } catch (error) {
    if (refusalKind(error) !== "unreadable") throw new ZuzuStorageError("save", "训练数据未保存。原因：" + errorText(error), error);
    throw new ZuzuStorageError("save", "训练数据未保存：数据变更日志无法读取，为免覆盖其中的记录，暂不保存。原因：" + errorText(error), error, false);
  }
  if (state === null) return null;
  const given = known?.(state) ?? null;
  const doc = given?.doc ?? normalizeOver(data, state.current);
  const change = given ? given.change : diffDocuments(state.current, doc);
  const line = journalLine(state, change);
  if (change === null || line === null) return null;
  return { state, doc, change, line, head: newStageHead(effectiveGeneration(state)) };
}

/** Saves a planned change: its stage, its journal line, the stage's removal. */
async function saveChange(plan: ChangePlan): Promise<TrainingData> {
  await writeStageText(changeStageText(plan.change, plan.head));
  return keepingRefusal(plan.head, () => saveChangeStaged(plan));
}

/** The journal line of a planned change, once its stage is written. */
async function saveChangeStaged(plan: ChangePlan): Promise<TrainingData> {
  try {
    await writeJournalLine(plan.state, plan.line, plan.doc);
  } catch (error) {
    const reason = errorText(error);
    if (isStoreFullRefusal(error)) {
      throw new ZuzuStorageError("save", "训练数据未保存：数据文件已达到大小上限，已保存的数据未受影响。本次内容已保留在本机恢复缓存中。 原因：" + reason, error, false);
    }
    throw new ZuzuStorageError("save", "训练数据未保存。待保存内容已保留，可直接重试。 原因：" + reason, error);
  }
  if (carriedMark !== undefined) await settleCarried(carriedMark);
  try {
    await removeCopy(storageKeys.stage);
  } catch {
    // a stage left behind is recognised as stale
  }
  return plan.doc;
}

/**
 * Desktop: the saved document's generation (the store file's, with the
 * journal's lines past it; 0 for a store of an older build, or before the
 * first save); undefined in browser mode or when it cannot be read (the
 * stage is then ordered by its time).
 */
async function storeGeneration(): Promise<number | undefined> {
  if (!isDesktop()) return undefined;
  try {
    const store = await openStore();
    const state = heldJournal(store);
    if (state) return effectiveGeneration(state);
    const knownStore = remembered(store);
    const value = knownStore ? knownStore.keys.saveGeneration : await store.get<unknown>(storageKeys.saveGeneration);
    if (value === undefined) return 0;
    return isGeneration(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

/**
 * `save` for the stage `head`; a refusal known to be final is kept beside
 * the stage, and the first one's text is the one thrown.
 */
async function keepingRefusal(head: StageHead, save: () => Promise<TrainingData>): Promise<TrainingData> {
  try {
    return await save();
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
function writeStage(docText: string, head: StageHead): Promise<void> {
  return writeStageText(stageText(docText, head));
}

async function writeStageText(text: string): Promise<void> {
  try {
    await writeCopy(storageKeys.stage, text);
  } catch (error) {
    throw new ZuzuStorageError("save", stageRefusal + " 原因：" + errorText(error), error);
  }
}

/**
 * Puts the host's copy of the store back as it was before a failed save:
 * read again from the file (which a failed save leaves as it was, or holds
 * whole where only its folder's flush failed), or, where no file held a
 * document, the keys as they were.
 */
async function putStoreBack(store: Store, before: StoreKeys): Promise<void> {
  forgetStoreKeys();
  try {
    if (before.primary === undefined && before.backupPrevious === undefined && !before.previousUnread) await writeStoreKeys(store, before);
    else await store.reload();
  } catch {
    // the host refuses even that; its memory then differs from disk until
    // the next successful save, which rereads it
  }
  forgetStoreKeys();
}

/**
 * The save of the whole document once its stage is written (none for a
 * restore's document): the store file's document, its previous copy (the
 * document saved before, unless `skipPrevious`), the time and generation,
 * then the mirror. The journal's lines are then all reached by the store
 * file's generation.
 */
async function saveStaged(doc: TrainingData, docText: string, skipPrevious: boolean, restoreMark?: string): Promise<TrainingData> {
  const desktop = isDesktop();
  const mark = restoreMark ?? (desktop ? carriedMark : undefined);
  if (desktop && storeUnreadable) throw new ZuzuStorageError("save", unreadableText(), undefined, false);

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
  let generation = 0;
  try {
    store = await openStore();
    // The document saved before, and its generation, with the journal's lines.
    const state = await journalFor(store);
    const knownStore = remembered(store);
    before = knownStore?.keys ?? (await readStoreHeads(store));
    if (skipPrevious) {
      await store.delete(storageKeys.backupPrevious);
    } else if (state !== null && state.live.length > 0) {
      await store.setJson(storageKeys.backupPrevious, JSON.stringify(state.current));
    } else if (before.primary !== undefined && isWellFormedTrainingData(before.primary)) {
      const previousText = knownStore?.primaryText;
      if (knownStore?.primaryIsText) await store.copy(storageKeys.backupPrevious, storageKeys.primary);
      else if (previousText !== undefined) await store.setJson(storageKeys.backupPrevious, previousText);
      else await store.setJson(storageKeys.backupPrevious, JSON.stringify(normalizeTrainingData(before.primary)));
    }
    const lastSavedAt = new Date().toISOString();
    generation = (state ? effectiveGeneration(state) : Math.max(isGeneration(before.saveGeneration) ? before.saveGeneration : 0, await lastJournalGeneration())) + 1;
    const storedText = withRestoreMark(docText, mark);
    await store.setJson(storageKeys.primary, storedText);
    await store.set(storageKeys.lastSavedAt, lastSavedAt);
    await store.set(storageKeys.saveGeneration, generation);
    await store.save();
    const keys: StoreKeys = { primary: doc, backupPrevious: undefined, lastSavedAt, saveGeneration: generation };
    if (!skipPrevious) keys.previousUnread = true;
    if (mark === undefined) remember(store, keys, docText);
    // With the mark, as the host holds it.
    else remember(store, { ...keys, primary: { ...doc, [storageKeys.restoreMark]: mark } }, docText, false);
    // Every line the journal holds is reached now; the next line rewrites it.
    journal = { bridge: getBridge(), rid: store.rid, base: doc, baseGeneration: generation, live: [], obsolete: true, bytes: 0, current: doc };
  } catch (error) {
    if (store && before) await putStoreBack(store, before);
    else forgetStoreKeys();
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
    await updateMirrors(docText, generation, restoreMark === undefined ? store : null);
  } catch {
    // the store file holds the document; a stage left behind is recognised as stale
  }
  return doc;
}

/**
 * Desktop, once home shows after a start whose journal has grown: folds the
 * journal's lines but the last into the store file's document (whose
 * previous copy then goes: the previous save is that document, the last
 * line over it), writes the mirror, and rewrites the journal as that one
 * line. Cut short anywhere, the store file's generation tells which lines
 * are still to be replayed; the saved document is the same throughout.
 */
export function foldJournal(): Promise<void> {
  return enqueueStorage(foldNow);
}

async function foldNow(): Promise<void> {
  if (!isDesktop() || storeUnreadable) return;
  const store = await openStore();
  const state = heldJournal(store);
  const before = remembered(store)?.keys;
  if (!state || !before || state.live.length < 2) return;
  const last = state.live[state.live.length - 1]!;
  const folded = previousDocument(state);
  const savedAt = state.live[state.live.length - 2]!.savedAt;
  const generation = last.generation - 1;
  const mark = carriedMark;
  const text = JSON.stringify(folded);
  const storedText = withRestoreMark(text, mark);
  try {
    await store.setJson(storageKeys.primary, storedText);
    await store.delete(storageKeys.backupPrevious);
    await store.set(storageKeys.lastSavedAt, savedAt);
    await store.set(storageKeys.saveGeneration, generation);
    await store.save();
  } catch {
    await putStoreBack(store, before);
    return; // the journal stands as it was: a later start folds it
  }
  const keys: StoreKeys = { primary: mark === undefined ? folded : { ...folded, [storageKeys.restoreMark]: mark }, backupPrevious: undefined, lastSavedAt: savedAt, saveGeneration: generation };
  remember(store, keys, text, mark === undefined);
  const next: JournalState = { ...state, base: folded, baseGeneration: generation, live: [last], obsolete: true };
  journal = next;
  try {
    await updateMirrors(text, generation, mark === undefined ? store : null, false);
  } catch {
    // the store file holds the document; the next fold writes the mirror
  }
  try {
    const lastText = JSON.stringify(last);
    await replaceJournalFile("[" + lastText + "]");
    next.obsolete = false;
    next.bytes = utf8Length(lastText) + 1;
  } catch {
    // its folded lines are reached by the store file's generation
  }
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
    if (unreadableFile === "journal") throw new ZuzuStorageError("save", journalUnreadableRefusal, undefined, false);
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
      let replayed: TrainingData | undefined;
      let hasDocument = false;
      try {
        const store = await openStore();
        // The save before the last: the journal's lines but the last over
        // the store file's document, or the store file's previous copy.
        const state = await journalFor(store);
        hasDocument = state !== null;
        if (state !== null && state.live.length > 0) {
          replayed = previousDocument(state);
        } else {
          previous = await store.get<unknown>(storageKeys.backupPrevious);
        }
      } catch (error) {
        throw new ZuzuStorageError("restore", "无法读取上一次保存的数据：" + errorText(error), error);
      }
      if (replayed !== undefined) return saveNow(replayed);
      if (previous !== undefined) return saveNow(normalizeTrainingData(previous));
      // With a document in the store, the mirror before the last (an older build's) is no previous save of it.
      if (hasDocument) throw new ZuzuStorageError("restore", "没有可恢复的上一次保存。", undefined, false);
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
    if (isDesktop() && storeUnreadable) throw new ZuzuStorageError("save", unreadableText(), undefined, false);
    data = await withKeptNow(data);
    const head = [...samples];
    const chest = thoraxSamples ? [...thoraxSamples] : [];
    const { participantId, id } = session;
    const expected = storedRecord(session, head.length, expectedRawRef(headRaw, participantId, id), chest.length, chest.length > 0 ? expectedRawRef(thoraxRaw, participantId, id) : undefined);
    const saveRawFiles = async () => {
      const ref = await saveRaw(headRaw, participantId, id, head);
      let thoraxRef: string | undefined;
      if (chest.length > 0) thoraxRef = await saveRaw(thoraxRaw, participantId, id, chest);
      return storedRecord(session, head.length, ref, chest.length, thoraxRef);
    };
    const sameRefs = (stored: ZuzuSession) => stored.rawDataRef === expected.rawDataRef && stored.thoraxRawDataRef === expected.thoraxRawDataRef;

    // Desktop: the session's save is the change it makes, one record.
    const plan = isDesktop() ? await planChange(withSession(data, expected), (state) => sessionChange(data, expected, state)) : null;
    if (plan) {
      await writeStageText(changeStageText(plan.change, plan.head));
      const stored = await saveRawFiles();
      let final: ChangePlan | null = plan;
      if (!sameRefs(stored)) {
        // Staged again only where the answers differ from what the stage names.
        final = await planChange(withSession(data, stored), (state) => sessionChange(data, stored, state));
        if (final) await writeStageText(changeStageText(final.change, plan.head));
      }
      if (final) {
        const saved = await keepingRefusal(plan.head, () => saveChangeStaged({ ...final!, head: plan.head }));
        return { data: saved, session: stored };
      }
      const doc = normalizeTrainingData(withSession(data, stored));
      const docText = JSON.stringify(doc);
      await writeStage(docText, plan.head);
      return { data: await keepingRefusal(plan.head, () => saveStaged(doc, docText, false)), session: stored };
    }

    const stagedText = JSON.stringify(normalizeTrainingData(withSession(data, expected)));
    const stageHead = newStageHead(await storeGeneration());
    await writeStage(stagedText, stageHead);
    const stored = await saveRawFiles();
    const doc = normalizeTrainingData(withSession(data, stored));
    const docText = JSON.stringify(doc);
    // Staged again only where the answers differ from what the stage names.
    if (docText !== stagedText) await writeStage(docText, stageHead);
    const saved = await keepingRefusal(stageHead, () => saveStaged(doc, docText, false));
    return { data: saved, session: stored };
  });
}

/**
 * The change of a finished session's record over the saved document, where
 * `data` is that document itself (the usual case: nothing else changed), or
 * null (the change is then found by comparing the documents).
 */
function sessionChange(data: TrainingData, record: ZuzuSession, state: JournalState): { doc: TrainingData; change: DocumentChange } | null {
  const saved = state.current;
  if (data !== saved && (data.participants !== saved.participants || data.zuzuProfiles !== saved.zuzuProfiles || data.zuzuSessions !== saved.zuzuSessions)) return null;
  const change: DocumentChange = { zuzuSessions: { put: [record] } };
  return { doc: applyChange(saved, change), change };
}
