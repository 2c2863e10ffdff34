// The change one save makes to the training data document, as the change
// journal beside the store file holds it: per list, the records put (new or
// replaced) and the keys removed. One rule (applyChange) turns a document
// and a change into the next document; a save writes a change only when
// that rule gives exactly the document it saves, and a start replays the
// journal by the same rule.
import {
  isWellFormedTrainingData,
  type Participant,
  type TrainingData,
  type ZuzuProfile,
  type ZuzuSession,
} from "./model";

/** What a save does to one list. */
export interface ListChange<T> {
  /** Records new to the list or replacing the one of the same key. */
  put?: T[];
  /** Keys of records that go. */
  remove?: string[];
  /** The list's keys in their new order, where the rule's order is not it (short lists only). */
  order?: string[];
}

export interface DocumentChange {
  participants?: ListChange<Participant>;
  zuzuProfiles?: ListChange<ZuzuProfile>;
  zuzuSessions?: ListChange<ZuzuSession>;
}

/** One line of the change journal: the change that made save `generation`. */
export interface JournalEntry {
  generation: number;
  savedAt: string;
  change: DocumentChange;
}

type ListName = keyof DocumentChange;

const listNames: readonly ListName[] = ["participants", "zuzuProfiles", "zuzuSessions"];

// The field that tells a list's records apart.
function keyOf(list: ListName, item: unknown): string {
  const record = item as Record<string, unknown>;
  return String(list === "zuzuProfiles" ? record.participantId : record.id);
}

/** Newest first, as normalizeTrainingData sorts sessions. */
function newerFirst(a: ZuzuSession, b: ZuzuSession): number {
  const x = String(b.startedAt);
  const y = String(a.startedAt);
  return x < y ? -1 : x > y ? 1 : 0;
}

/**
 * Sessions `put` merged into `rest` (sorted newest first, as every stored
 * document is): the order normalizeTrainingData gives the list with `put`
 * in front, equal start times keeping `put` first.
 */
function mergeSessions(put: ZuzuSession[], rest: ZuzuSession[]): ZuzuSession[] {
  const sorted = put.slice().sort(newerFirst);
  const out: ZuzuSession[] = [];
  let i = 0;
  for (const s of sorted) {
    while (i < rest.length && newerFirst(rest[i]!, s) < 0) out.push(rest[i++]!);
    out.push(s);
  }
  while (i < rest.length) out.push(rest[i++]!);
  return out;
}

/**
 * One list after `change`: removed and replaced records go; participants new
 * to the list are added at its end and replaced ones stay in their place,
 * profiles put come first (as a profile's update does), sessions take their
 * place by start time. `order`, when given, is then the order.
 */
function applyList<T>(list: ListName, items: readonly T[], change: ListChange<T> | undefined): T[] {
  if (!change) return items as T[];
  const put = change.put ?? [];
  const putByKey = new Map(put.map((item) => [keyOf(list, item), item] as const));
  const removed = new Set(change.remove ?? []);
  let out: T[];
  if (list === "participants") {
    const placed = new Set<string>();
    out = [];
    for (const item of items) {
      const key = keyOf(list, item);
      if (removed.has(key)) continue;
      const replacement = putByKey.get(key);
      if (replacement !== undefined) placed.add(key);
      out.push(replacement ?? item);
    }
    for (const item of put) if (!placed.has(keyOf(list, item))) out.push(item);
  } else {
    const rest = items.filter((item) => {
      const key = keyOf(list, item);
      return !removed.has(key) && !putByKey.has(key);
    });
    out = list === "zuzuSessions" ? (mergeSessions(put as ZuzuSession[], rest as ZuzuSession[]) as T[]) : [...put, ...rest];
  }
  if (change.order) {
    const byKey = new Map(out.map((item) => [keyOf(list, item), item] as const));
    if (byKey.size !== out.length || change.order.length !== out.length) throw new Error("变更记录的顺序与列表不符");
    out = change.order.map((key) => {
      const item = byKey.get(key);
      if (item === undefined) throw new Error("变更记录的顺序与列表不符");
      return item;
    });
  }
  return out;
}

/** The document after `change`; throws on a change whose order does not fit the document. */
export function applyChange(doc: TrainingData, change: DocumentChange): TrainingData {
  return {
    schemaVersion: 1,
    participants: applyList("participants", doc.participants, change.participants),
    zuzuProfiles: applyList("zuzuProfiles", doc.zuzuProfiles, change.zuzuProfiles),
    zuzuSessions: applyList("zuzuSessions", doc.zuzuSessions, change.zuzuSessions),
  };
}

function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Lists at most this long may carry their order in a change.
const maxOrdered = 10_000;

/**
 * The change that takes `saved` to `next` (both normalised documents; records
 * that did not change are the same objects in both), or null where the
 * rule cannot say it briefly (the document is then saved whole). An empty
 * change when nothing changed.
 */
export function diffDocuments(saved: TrainingData, next: TrainingData): DocumentChange | null {
  const change: DocumentChange = {};
  for (const list of listNames) {
    const before = saved[list] as readonly unknown[];
    const after = next[list] as readonly unknown[];
    if (before === after || sameItems(before, after)) continue;
    const held = new Map<string, unknown>();
    for (const item of before) held.set(keyOf(list, item), item);
    const kept = new Set<string>();
    const put: unknown[] = [];
    for (const item of after) {
      const key = keyOf(list, item);
      if (kept.has(key)) return null; // two records of one key: not a list the rule keeps
      kept.add(key);
      if (held.get(key) !== item) put.push(item);
    }
    if (held.size !== before.length) return null;
    const remove = [...held.keys()].filter((key) => !kept.has(key));
    const one: ListChange<unknown> = {};
    if (put.length > 0) one.put = put;
    if (remove.length > 0) one.remove = remove;
    if (!sameItems(applyList(list, before, one), after)) {
      if (after.length > maxOrdered || list === "zuzuSessions") return null;
      one.order = after.map((item) => keyOf(list, item));
    }
    (change as Record<string, ListChange<unknown>>)[list] = one;
  }
  return change;
}

export function isEmptyChange(change: DocumentChange): boolean {
  return listNames.every((list) => change[list] === undefined);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function isListChange(value: unknown): boolean {
  if (!isObject(value)) return false;
  const { put, remove, order } = value;
  if (put !== undefined && (!Array.isArray(put) || !put.every(isObject))) return false;
  for (const keys of [remove, order]) {
    if (keys !== undefined && (!Array.isArray(keys) || !keys.every((k) => typeof k === "string"))) return false;
  }
  return true;
}

/** Whether `value` has the shape of a change (records as a document's lists hold them). */
export function isDocumentChange(value: unknown): value is DocumentChange {
  if (!isObject(value)) return false;
  for (const list of listNames) if (value[list] !== undefined && !isListChange(value[list])) return false;
  const lists: Record<string, unknown> = {};
  for (const list of listNames) lists[list] = (value[list] as ListChange<unknown> | undefined)?.put ?? [];
  return isWellFormedTrainingData(lists);
}

/** Whether `value` is a journal line this program reads. */
export function isJournalEntry(value: unknown): value is JournalEntry {
  if (!isObject(value)) return false;
  const { generation, savedAt, change } = value;
  return typeof generation === "number" && Number.isSafeInteger(generation) && generation > 0 && typeof savedAt === "string" && isDocumentChange(change);
}
