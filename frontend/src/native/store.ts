// The host's key-value store file. A store is a JSON object kept in memory by
// the host; it is written to disk only by save().
import { invoke } from "./core";

export interface StoreOptions {
  autoSave?: boolean;
  defaults?: Record<string, unknown>;
  /**
   * When the file exists but cannot be parsed, move it aside (kept beside it
   * under a new name, never deleted) and open an empty store instead of failing.
   */
  setAsideUnreadable?: boolean;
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

  /** Sets `key` to the value whose JSON text is `json`: a value already serialised is sent as it is. */
  setJson(key: string, json: string): Promise<void> {
    return invoke<void>("plugin:store|set", { rid: this.rid, key, json });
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

  save(): Promise<void> {
    return invoke<void>("plugin:store|save", { rid: this.rid });
  }
}

export function load(path: string, options?: StoreOptions): Promise<Store> {
  return Store.load(path, options);
}
