// The host's key-value store file. A store is a JSON object kept in memory by
// the host; it is written to disk only by save().
import { invoke, refusalKind } from "./core";

export interface StoreOptions {
  autoSave?: boolean;
  defaults?: Record<string, unknown>;
  /**
   * When the file exists but cannot be parsed, move it aside (kept beside it
   * under a new name, never deleted) and open an empty store instead of failing.
   */
  setAsideUnreadable?: boolean;
}

/**
 * How full a store is against the host's bounds: the bytes of its file, and
 * what all the open stores take in memory together (a text shared between
 * keys or stores counted once).
 */
export interface StoreUsage {
  bytes: number;
  maxBytes: number;
  memory: number;
  maxMemory: number;
}

/** The share (0..1 and beyond) of the nearer of the store's two bounds that it takes. */
export function storeFullness(usage: StoreUsage): number {
  return Math.max(usage.bytes / usage.maxBytes, usage.memory / usage.maxMemory);
}

/** From this share on, the page warns that the store is filling up. */
export const storeWarnAt = 0.8;

/**
 * The warning for a store past `storeWarnAt`, or null: what the user must do
 * before a save is refused.
 */
export function storeCapacityWarning(usage: StoreUsage): string | null {
  const full = storeFullness(usage);
  if (!(full >= storeWarnAt)) return null;
  const percent = Math.min(100, Math.floor(full * 100));
  return (
    `数据文件已用去容量上限的 ${percent}%。达到上限后新的训练记录将无法保存。` +
    "请尽快在「数据管理」中导出完整备份并妥善保管，再联系技术支持整理历史数据。"
  );
}

/**
 * Whether `error` is the host's refusal of a store past its bounds (a store
 * set or save, or a bridge call past what one call may carry): the store is
 * left as it was, and the same call can only be refused again.
 */
export function isStoreFullRefusal(error: unknown): boolean {
  const kind = refusalKind(error);
  return kind === "full" || kind === "message-too-large";
}

/**
 * The longest text one store set carries (in UTF-16 code units): a longer
 * one crosses in pieces of at most this many code units and bytes, far
 * within what one bridge message may hold (128 MiB) and cost the host.
 */
export const defaultStorePieceLength = 8 << 20;
let storePieceLength = defaultStorePieceLength;

/** Tests lower the piece length to send many pieces with little text; no argument puts it back. */
export function setStorePieceLengthForTests(length?: number): void {
  storePieceLength = length ?? defaultStorePieceLength;
}

const utf8 = new TextEncoder();

/**
 * The piece of `json` from `at` on: at most `storePieceLength` code units
 * and as many bytes of UTF-8 (what the host counts a message by), a
 * surrogate pair never split, so that each piece is whole text.
 */
function nextPiece(json: string, at: number): string {
  let length = Math.min(json.length - at, storePieceLength);
  for (;;) {
    const last = json.charCodeAt(at + length - 1);
    if (at + length < json.length && length > 1 && last >= 0xd800 && last <= 0xdbff) length -= 1;
    const piece = json.slice(at, at + length);
    const bytes = utf8.encode(piece).length;
    if (bytes <= storePieceLength || length <= 1) return piece;
    length = Math.max(1, Math.floor((length * storePieceLength) / bytes));
  }
}

export class Store {
  private constructor(readonly rid: number, readonly path: string) {}

  /** Opens (or returns the already open) store of `path` in the data folder. Fails when the file exists but cannot be read or parsed. */
  static async load(path: string, options: StoreOptions = {}): Promise<Store> {
    const rid = await invoke<number>("plugin:store|load", {
      path,
      options: {
        autoSave: options.autoSave ?? false,
        defaults: options.defaults ?? {},
        ...(options.setAsideUnreadable ? { setAsideUnreadable: true } : {}),
      },
    });
    return new Store(rid, path);
  }

  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[T, boolean]>("plugin:store|get", { rid: this.rid, key });
    return exists ? value : undefined;
  }

  set(key: string, value: unknown): Promise<void> {
    return invoke<void>("plugin:store|set", { rid: this.rid, key, value });
  }

  /**
   * Sets `key` to the value whose JSON text is `json`: a value already
   * serialised is sent as it is, a text too long for one message in pieces
   * that the host joins and sets whole (or not at all).
   */
  setJson(key: string, json: string): Promise<void> {
    if (json.length <= storePieceLength) return invoke<void>("plugin:store|set", { rid: this.rid, key, json });
    return this.setJsonInPieces(key, json);
  }

  private async setJsonInPieces(key: string, json: string): Promise<void> {
    const token = await invoke<string>("plugin:store|set_begin", { rid: this.rid, key });
    try {
      for (let at = 0; at < json.length; ) {
        const piece = nextPiece(json, at);
        await invoke<void>("plugin:store|set_piece", { token, text: piece });
        at += piece.length;
      }
    } catch (error) {
      // A refused piece has ended the set already; any other end drops it.
      await invoke<void>("plugin:store|set_abort", { token }).catch(() => undefined);
      throw error;
    }
    return invoke<void>("plugin:store|set_end", { token });
  }

  /** Sets `key` to a copy of the value the store holds under `from` (which must exist): nothing large is sent. */
  copy(key: string, from: string): Promise<void> {
    return invoke<void>("plugin:store|set", { rid: this.rid, key, from });
  }

  delete(key: string): Promise<boolean> {
    return invoke<boolean>("plugin:store|delete", { rid: this.rid, key });
  }

  /** Reads the file again into the host's copy (a missing file changes nothing). */
  reload(): Promise<void> {
    return invoke<void>("plugin:store|reload", { rid: this.rid });
  }

  /** How full the store is against the host's bounds. */
  usage(): Promise<StoreUsage> {
    return invoke<StoreUsage>("plugin:store|usage", { rid: this.rid });
  }

  save(): Promise<void> {
    return invoke<void>("plugin:store|save", { rid: this.rid });
  }

  /**
   * Sets `key` to a copy of the value another open store (`from`) holds under
   * `fromKey` (which must exist), copied inside the host: nothing large is sent.
   */
  copyFrom(key: string, from: Store, fromKey: string): Promise<void> {
    return invoke<void>("plugin:store|copy_from", { rid: this.rid, key, fromRid: from.rid, fromKey });
  }
}

export function load(path: string, options?: StoreOptions): Promise<Store> {
  return Store.load(path, options);
}
