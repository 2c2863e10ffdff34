// The training data document: participants, one settings profile per
// participant and every finished session record, plus the storage layer's
// one error type. Field order is part of the format: records are built with
// their fields in the order below, and every JSON text the program writes
// (store file, mirror, backup, exports) keeps it.
import { refusalKind } from "../native/core";
import {
  defaultComfortRange,
  defaultPoseMapping,
  type ComfortRange,
  type InputMode,
  type PoseMapping,
  type PoseSample,
  type ThoraxPoseSample,
} from "../input/types";

export type { ComfortRange, PoseMapping, PoseSample, ThoraxPoseSample };

export type Gender = "unspecified" | "female" | "male";

export interface Participant {
  id: string;
  name: string;
  birthDate?: string;
  gender: Gender;
  createdAt: string;
  updatedAt: string;
}

export type ProductMode = "general" | "institutional";

export const mappingBehaviorVersion = "fixed-imu-base-v1";

export interface ZuzuProfile {
  participantId: string;
  mappingBehaviorVersion: string;
  productMode: ProductMode;
  sideBendEnabled: boolean;
  comfortRange: ComfortRange;
  mapping: PoseMapping;
  updatedAt: string;
}

export type SessionKind = "assessment" | "hTrace" | "axisTracking" | "figureEightTrace" | "game";

/**
 * The envelope every session record shares. Producers add their kind fields
 * (`config`, `game`, `trials`, …) and narrow `summary` and `config` through
 * the type parameters.
 */
export interface ZuzuSession<
  Summary extends object = Record<string, unknown>,
  Config extends object = Record<string, unknown>,
> {
  id: string;
  participantId: string;
  startedAt: string;
  endedAt: string;
  durationSeconds: number;
  protocolVersion: string;
  inputMode: InputMode;
  productMode: ProductMode | string;
  sampleCount: number;
  deviceName?: string | null;
  mapping: PoseMapping;
  comfortRange: ComfortRange;
  kind: SessionKind;
  /** Game identifier; only for kind "game". */
  game?: string;
  gameVersion?: string;
  config?: Config;
  summary: Summary;
  rawDataRef?: string;
  thoraxRawDataRef?: string;
  thoraxSampleCount?: number;
  [field: string]: unknown;
}

export interface TrainingData {
  schemaVersion: 1;
  participants: Participant[];
  zuzuProfiles: ZuzuProfile[];
  zuzuSessions: ZuzuSession[];
}

/** The samples of one session in recording order (head or chest). */
export type RawSession = unknown[];

/** {participant id: {session id: RawSession}}: raw sessions in bulk. */
export type RawSessionMap = Record<string, Record<string, RawSession>>;

export function emptyTrainingData(): TrainingData {
  return { schemaVersion: 1, participants: [], zuzuProfiles: [], zuzuSessions: [] };
}

/** Storage keys of this subsystem. */
export const storageKeys = {
  storeFile: "velmora-data.json",
  primary: "primary",
  backupPrevious: "backupPrevious",
  lastSavedAt: "lastSavedAt",
  /** How many saves the store file has had: a stage written over generation N is stale once the store holds a later one. */
  saveGeneration: "saveGeneration",
  /** The member of a restore's saved document that names its raw exchange (see backup.ts). */
  restoreMark: "restoreMark",
  /** The data-folder file of the change journal: one line per save since the store file's document (desktop). */
  journalFile: "velmora-journal.jsonl",
  /** In the mirror file: the save generation of the document the mirror holds. */
  mirrorGeneration: "velmora-data-generation",
  /** The data-folder files of the write-ahead stage and of the two mirrors (desktop). */
  stageFile: "velmora-pending.json",
  mirrorFile: "velmora-mirror.json",
  mirror: "velmora-data-v1",
  previousMirror: "velmora-data-previous-v1",
  stage: "velmora-data-pending-v1",
  /** Beside the stage: the refusal known to be final that its save met (see StageRefusal). */
  stageRefusal: "velmora-data-pending-refusal-v1",
  headRawPrefix: "velmora-raw-v1:",
  thoraxRawPrefix: "thorax-velmora-raw-v1:",
} as const;

export type StorageOperation = "save" | "restore" | "raw-save" | "raw-read" | "backup";

export class ZuzuStorageError extends Error {
  override readonly name = "ZuzuStorageError";
  readonly operation: StorageOperation;
  readonly retryable: boolean;
  /** The kind of the refusal behind it (the host's, see native/core's RefusalKind), when it has one. */
  readonly kind?: string;
  override readonly cause?: unknown;

  /** `kind` defaults to the kind of the host's refusal `cause`. */
  constructor(operation: StorageOperation, message: string, cause?: unknown, retryable = true, kind?: string) {
    super(message);
    this.operation = operation;
    this.retryable = retryable;
    const known = kind ?? refusalKind(cause);
    if (known !== undefined) this.kind = known;
    if (cause !== undefined) this.cause = cause;
  }
}

/** The text of an underlying error: its message, or the value as text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

export function createParticipant(name: string, birthDate: string, gender: Gender = "unspecified"): Participant {
  const now = new Date().toISOString();
  const participant: Participant = { id: crypto.randomUUID(), name: name.trim() } as Participant;
  if (birthDate) participant.birthDate = birthDate;
  participant.gender = gender;
  participant.createdAt = now;
  participant.updatedAt = now;
  return participant;
}

/** A new profile for a participant with the default ranges and mapping. */
export function createZuzuProfile(participantId: string, updatedAt = new Date().toISOString()): ZuzuProfile {
  return {
    participantId,
    mappingBehaviorVersion,
    productMode: "general",
    sideBendEnabled: false,
    comfortRange: { ...defaultComfortRange },
    mapping: { ...defaultPoseMapping },
    updatedAt,
  };
}

const defaultMappingText = JSON.stringify(defaultPoseMapping);

function normalizeProfile(profile: ZuzuProfile): ZuzuProfile {
  if (
    profile &&
    profile.mappingBehaviorVersion === mappingBehaviorVersion &&
    JSON.stringify(profile.mapping) === defaultMappingText
  ) {
    return profile;
  }
  // Rebuilt in place so that the other fields keep their order.
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(profile ?? {})) out[key] = value;
  out.mappingBehaviorVersion = mappingBehaviorVersion;
  out.mapping = { ...defaultPoseMapping };
  return out as unknown as ZuzuProfile;
}

function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

/**
 * The normalised document: schema 1, the three lists (empty when missing),
 * profiles with the fixed mapping, sessions newest first (stable), nothing
 * else. Unchanged records keep their identity.
 */
export function normalizeTrainingData(value?: unknown): TrainingData {
  const input = (value !== null && typeof value === "object" ? value : {}) as Partial<Record<keyof TrainingData, unknown>>;
  const sessions = listOf<ZuzuSession>(input.zuzuSessions).slice();
  sessions.sort((a, b) => {
    const x = String(b.startedAt);
    const y = String(a.startedAt);
    return x < y ? -1 : x > y ? 1 : 0;
  });
  return {
    schemaVersion: 1,
    participants: listOf<Participant>(input.participants),
    zuzuProfiles: listOf<ZuzuProfile>(input.zuzuProfiles).map(normalizeProfile),
    zuzuSessions: sessions,
  };
}

/**
 * Whether a stored value has the shape of a document: an object whose lists
 * are arrays of objects, sessions with a text `startedAt`. Used to tell a
 * damaged store from a healthy one before anything replaces it.
 */
export function isWellFormedTrainingData(value: unknown): value is TrainingData {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const doc = value as Record<string, unknown>;
  for (const key of ["participants", "zuzuProfiles", "zuzuSessions"]) {
    if (doc[key] === undefined) continue;
    const list = doc[key];
    if (!Array.isArray(list)) return false;
    for (const item of list) if (item === null || typeof item !== "object" || Array.isArray(item)) return false;
  }
  for (const session of (doc.zuzuSessions ?? []) as Record<string, unknown>[]) {
    if (typeof session.startedAt !== "string") return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The storage API (implemented in ./storage and ./backup).

export type StorageState = "healthy" | "recovery-required" | "browser-only" | "degraded";

export interface StorageLoadResult {
  data: TrainingData;
  state: StorageState;
  message?: string;
  lastSavedAt?: string;
  canRestorePrevious: boolean;
  /** With a stage shown: the ids of its sessions that no saved document holds. */
  unsavedSessionIds?: string[];
  /**
   * With a stage shown whose save met a refusal known to be final (the store
   * file at its limit): that first refusal. No retry can save the stage.
   */
  finalRefusal?: StageRefusal;
  /** With a stage shown: its sessions whose raw files are there but cannot be read (kept, never deleted). */
  unreadableSessionIds?: string[];
}

export interface PendingSave {
  /** v1: the stage holds the whole document; v2: the change of its save, read over the saved document. */
  schema: "velmora-pending-v1" | "velmora-pending-v2";
  stagedAt: string;
  /**
   * The store file's save generation when the stage was written (stages of
   * older builds have none and are ordered by `stagedAt`): a clock set back
   * cannot make a finished save's stage look unfinished.
   */
  generation?: number;
  data: TrainingData;
}

/** A stage's refusal known to be final, kept beside it so that no start sends the document again to learn it. */
export interface StageRefusal {
  /** The stage it belongs to. */
  stagedAt: string;
  generation?: number;
  kind: string;
  /** The save's first refusal, as shown then. */
  message: string;
}

export interface CompletedSession {
  data: TrainingData;
  session: ZuzuSession;
}
