// An in-memory stand-in for the desktop host, for tests: own commands are
// handlers the test registers; events, channels, the store file, dialogs and
// file access behave as the host's do, with switches to make each step fail.
import type { VelmoraBridge } from "./bridge";

export type CommandHandler = (args: Record<string, unknown>, fake: FakeBridge) => unknown | Promise<unknown>;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

interface FakeStoreInstance {
  path: string;
  memory: Record<string, unknown>;
}

/** A refusal of a known kind as the host's bridge rejects with it: its kind beside its text, which it gives as its text. */
export interface FakeRefusal {
  kind: string;
  message: string;
  toString(): string;
}

/** The host's refusal of `kind` with the text `message`, as a bridge rejects with it. */
export function hostRefusal(kind: string, message: string): FakeRefusal {
  return { kind, message, toString: () => message };
}

/**
 * Steps that a test can make fail; a value is the error to reject with (a
 * text, or a refusal of a known kind).
 */
export interface FakeFailures {
  storeLoad?: string | FakeRefusal;
  storeGet?: string | FakeRefusal;
  storeSet?: string | FakeRefusal;
  storeDelete?: string | FakeRefusal;
  storeSave?: string | FakeRefusal;
  dialog?: string | FakeRefusal;
  readTextFile?: string | FakeRefusal;
  writeTextFile?: string | FakeRefusal;
  writeFile?: string | FakeRefusal;
  journalRead?: string | FakeRefusal;
  journalAppend?: string | FakeRefusal;
  journalReplace?: string | FakeRefusal;
}

export class FakeBridge implements VelmoraBridge {
  readonly calls: FakeCall[] = [];
  readonly handlers = new Map<string, CommandHandler>();
  readonly failures: FakeFailures = {};
  /** The store file whose steps `failures` make fail (every store file when null). */
  storeFailuresFor: string | null = null;
  /** Failures of the steps of one store file, by its path, besides `failures`. */
  readonly storeFailures = new Map<string, FakeFailures>();
  /** On-disk content of store files by path: JSON text (may be corrupt on purpose). */
  readonly storeDisk = new Map<string, string>();
  /** Writes in pieces begun and not ended, by token. */
  readonly openWrites = new Map<string, { path: string; pieces: Uint8Array[] }>();
  /** Store sets in pieces begun and not ended, by token (two at most, as the host holds). */
  readonly openStoreSets = new Map<string, { rid: number; key: string; pieces: string[]; length: number }>();
  /** The store file's size bound: the fake host reports it in a store's usage and holds a pieced set's text to it. */
  storeMaxBytes = 1024 * 1024 * 1024;
  /** Journal files by name, as the text on disk (may end in a torn line, or be damaged on purpose). */
  readonly journalFiles = new Map<string, string>();
  /** The journal file's size bound. */
  journalMaxBytes = 64 * 1024 * 1024;
  /** Journal files refused by their last read: never written until a read takes them. */
  private readonly damagedJournals = new Set<string>();
  /** Files by path, as text or bytes. */
  readonly files = new Map<string, string | Uint8Array>();
  /** Answers of the next dialogs, in order; an empty queue answers null (cancelled). */
  readonly dialogAnswers: (string | null)[] = [];
  /** Paths the fake dialogs handed out; only these may be read. */
  readonly allowedPaths = new Set<string>();
  /** Paths the fake save dialog handed out; only these may be written. */
  readonly writablePaths = new Set<string>();

  private readonly callbacks = new Map<number, (payload: unknown) => void>();
  private readonly listeners = new Map<number, { event: string; callback: number }>();
  private readonly stores = new Map<number, FakeStoreInstance>();
  private nextId = 1;

  handle(cmd: string, handler: CommandHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  registerCallback(fn: (payload: unknown) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, fn);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** Emits a native event to every listener of `event`, in subscription order. */
  emit(event: string, payload: unknown): void {
    for (const [eventId, listener] of [...this.listeners]) {
      if (listener.event !== event) continue;
      this.callbacks.get(listener.callback)?.({ event, id: eventId, payload });
    }
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  /** Sends a channel message to the channel passed as `marker` ({__channel: id}). */
  sendChannel(marker: unknown, message: unknown): void {
    const id = (marker as { __channel?: number } | null)?.__channel;
    if (typeof id === "number") this.callbacks.get(id)?.(message);
  }

  callsOf(cmd: string): FakeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  async invoke(cmd: string, rawArgs: Record<string, unknown>): Promise<unknown> {
    // Channels and other objects with toJSON travel as the host would see them.
    const args = cloneArgs(rawArgs);
    this.calls.push({ cmd, args });
    await Promise.resolve();
    if (cmd.startsWith("plugin:")) return this.hostCommand(cmd, args);
    const handler = this.handlers.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args, this);
  }

  private fail(step: keyof FakeFailures, storePath?: string): void {
    if (storePath !== undefined) {
      const own = this.storeFailures.get(storePath)?.[step];
      if (own !== undefined) throw own;
      if (this.storeFailuresFor !== null && this.storeFailuresFor !== storePath) return;
    }
    const message = this.failures[step];
    if (message !== undefined) throw message;
  }

  private hostCommand(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case "plugin:event|listen": {
        const id = this.nextId++;
        this.listeners.set(id, { event: String(args.event), callback: Number(args.handler) });
        return id;
      }
      case "plugin:event|unlisten":
        this.listeners.delete(Number(args.eventId));
        return null;
      case "plugin:store|load": {
        const path = String(args.path);
        this.fail("storeLoad", path);
        for (const [rid, store] of this.stores) if (store.path === path) return rid;
        const disk = this.storeDisk.get(path);
        let memory: Record<string, unknown> = {};
        if (disk !== undefined) {
          try {
            memory = JSON.parse(disk) as Record<string, unknown>;
          } catch {
            const options = (args.options ?? {}) as { setAsideUnreadable?: boolean };
            if (!options.setAsideUnreadable) throw hostRefusal("unreadable", `无法读取存储文件：${path}`);
            this.storeDisk.set(`${path}.unreadable-${this.nextId++}`, disk);
            this.storeDisk.delete(path);
          }
        }
        const rid = this.nextId++;
        this.stores.set(rid, { path, memory });
        return rid;
      }
      case "plugin:store|get": {
        this.fail("storeGet", this.store(args).path);
        const store = this.store(args);
        const key = String(args.key);
        // a copy, as the host's answer arrives as new JSON each time
        return Object.hasOwn(store.memory, key) ? [structuredClone(store.memory[key]), true] : [null, false];
      }
      case "plugin:store|set": {
        this.fail("storeSet", this.store(args).path);
        const memory = this.store(args).memory;
        let value: unknown;
        if (typeof args.from === "string") {
          if (!Object.hasOwn(memory, args.from)) throw "存储中没有该键：" + args.from;
          value = structuredClone(memory[args.from]);
        } else if (typeof args.json === "string") {
          try {
            value = JSON.parse(args.json);
          } catch {
            throw "存储的值不是有效的 JSON";
          }
        } else value = structuredClone(args.value);
        memory[String(args.key)] = value;
        return null;
      }
      case "plugin:store|copy_from": {
        this.fail("storeSet", this.store(args).path);
        const memory = this.store(args).memory;
        const from = this.stores.get(Number(args.fromRid));
        if (!from) throw "复制来源的存储不存在或已经关闭";
        const fromKey = String(args.fromKey);
        if (!Object.hasOwn(from.memory, fromKey)) throw `存储 ${from.path} 中没有该键：${fromKey}`;
        memory[String(args.key)] = structuredClone(from.memory[fromKey]);
        return null;
      }
      case "plugin:store|has":
        return Object.hasOwn(this.store(args).memory, String(args.key));
      case "plugin:store|delete": {
        this.fail("storeDelete", this.store(args).path);
        const store = this.store(args);
        const key = String(args.key);
        const existed = Object.hasOwn(store.memory, key);
        delete store.memory[key];
        return existed;
      }
      case "plugin:store|reload": {
        const store = this.store(args);
        const disk = this.storeDisk.get(store.path);
        if (disk !== undefined) store.memory = JSON.parse(disk) as Record<string, unknown>;
        return null;
      }
      case "plugin:store|usage": {
        const bytes = new TextEncoder().encode(JSON.stringify(this.store(args).memory)).length;
        return { bytes, maxBytes: this.storeMaxBytes, memory: bytes, maxMemory: this.storeMaxBytes * 2 };
      }
      // A set whose text crosses in pieces: nothing changes until its end.
      case "plugin:store|set_begin": {
        this.fail("storeSet", this.store(args).path);
        const token = `s${this.nextId++}`;
        if (this.openStoreSets.size >= 2) this.openStoreSets.delete(this.openStoreSets.keys().next().value!);
        this.openStoreSets.set(token, { rid: Number(args.rid), key: String(args.key), pieces: [], length: 0 });
        return token;
      }
      case "plugin:store|set_piece": {
        const token = String(args.token);
        const set = this.openStoreSets.get(token);
        if (!set) throw "存储的分段写入已结束或不存在";
        const text = args.text;
        if (typeof text !== "string") {
          this.openStoreSets.delete(token);
          throw "set_piece 需要文本";
        }
        set.length += utf8Length(text);
        if (set.length > this.storeMaxBytes) {
          this.openStoreSets.delete(token);
          const path = this.stores.get(set.rid)?.path ?? "";
          throw hostRefusal("full", `存储文件 ${path} 将超过大小上限（${this.storeMaxBytes / (1 << 20)} MiB），未作更改`);
        }
        set.pieces.push(text);
        return null;
      }
      case "plugin:store|set_end":
      case "plugin:store|set_abort": {
        const token = String(args.token);
        const set = this.openStoreSets.get(token);
        this.openStoreSets.delete(token);
        if (cmd === "plugin:store|set_abort") return null;
        if (!set) throw "存储的分段写入已结束或不存在";
        const store = this.store({ rid: set.rid });
        this.fail("storeSet", store.path);
        let value: unknown;
        try {
          value = JSON.parse(set.pieces.join(""));
        } catch {
          throw "存储的值不是有效的 JSON";
        }
        store.memory[set.key] = value;
        return null;
      }
      case "plugin:journal|read": {
        const name = this.journalName(args);
        this.fail("journalRead");
        const text = this.journalFiles.get(name) ?? "";
        let entries: unknown[];
        try {
          entries = journalRecords(name, text);
        } catch (error) {
          this.damagedJournals.add(name);
          throw error;
        }
        this.damagedJournals.delete(name);
        return { entries, bytes: utf8Length(text), maxBytes: this.journalMaxBytes };
      }
      case "plugin:journal|append": {
        const name = this.journalWritable(args);
        this.fail("journalAppend");
        const line = `${compactJson(journalRecord(args.json))}\n`;
        const text = this.journalFiles.get(name) ?? "";
        try {
          journalRecords(name, text);
        } catch (error) {
          this.damagedJournals.add(name);
          throw error;
        }
        // A torn last line (no "\n" after it) is cut off first.
        const whole = text.slice(0, text.lastIndexOf("\n") + 1);
        if (utf8Length(whole) + utf8Length(line) > this.journalMaxBytes) throw this.journalFull(name);
        this.journalFiles.set(name, whole + line);
        return null;
      }
      case "plugin:journal|replace": {
        const name = this.journalWritable(args);
        this.fail("journalReplace");
        let list: unknown;
        try {
          list = JSON.parse(String(args.json));
        } catch {
          throw "日志内容不是有效的 JSON 数组";
        }
        if (!Array.isArray(list)) throw "日志内容不是有效的 JSON 数组";
        const text = list.map((item) => `${compactJson(journalRecord(JSON.stringify(item)))}\n`).join("");
        if (utf8Length(text) > this.journalMaxBytes) throw this.journalFull(name);
        this.journalFiles.set(name, text);
        return null;
      }
      case "plugin:store|save": {
        this.fail("storeSave", this.store(args).path);
        const store = this.store(args);
        this.storeDisk.set(store.path, JSON.stringify(store.memory));
        return null;
      }
      case "plugin:dialog|open":
      case "plugin:dialog|save": {
        this.fail("dialog");
        const answer = this.dialogAnswers.length ? this.dialogAnswers.shift()! : null;
        if (answer !== null) this.allowedPaths.add(answer);
        if (answer !== null && cmd === "plugin:dialog|save") this.writablePaths.add(answer);
        return answer;
      }
      case "plugin:fs|read_text_file": {
        this.fail("readTextFile");
        const path = this.allowed(args);
        const content = this.files.get(path);
        if (content === undefined) throw hostRefusal("not-found", `无法读取文件：${path}`);
        return typeof content === "string" ? content : new TextDecoder().decode(content);
      }
      case "plugin:fs|write_text_file":
        this.fail("writeTextFile");
        this.files.set(this.allowed(args, "write"), String(args.contents));
        return null;
      case "plugin:fs|write_file": {
        this.fail("writeFile");
        const data = args.data;
        if (!(data instanceof Uint8Array)) throw "write_file 需要字节数据";
        this.files.set(this.allowed(args, "write"), data);
        return null;
      }
      // A write in pieces: held apart until its end, as the host stages it.
      case "plugin:fs|write_file_begin": {
        this.fail("writeFile");
        const token = `w${this.openWrites.size + 1}-${Date.now()}`;
        this.openWrites.set(token, { path: this.allowed(args, "write"), pieces: [] });
        return token;
      }
      case "plugin:fs|write_file_piece": {
        const write = this.openWrites.get(String(args.token));
        if (!write) throw "无法写入文件：该写入已结束或不存在";
        if (!(args.data instanceof Uint8Array)) throw "write_file_piece 需要字节数据";
        write.pieces.push(args.data.slice());
        return null;
      }
      case "plugin:fs|write_file_end":
      case "plugin:fs|write_file_abort": {
        const write = this.openWrites.get(String(args.token));
        this.openWrites.delete(String(args.token));
        if (cmd === "plugin:fs|write_file_abort") return null;
        if (!write) throw "无法写入文件：该写入已结束或不存在";
        const whole = new Uint8Array(write.pieces.reduce((n, p) => n + p.length, 0));
        let at = 0;
        for (const piece of write.pieces) {
          whole.set(piece, at);
          at += piece.length;
        }
        this.files.set(write.path, whole);
        return null;
      }
      default:
        throw `Command ${cmd} not allowed by ACL`;
    }
  }

  private journalName(args: Record<string, unknown>): string {
    const name = String(args.name);
    if (name === "" || name === "." || name === ".." || /[/\\\0]/.test(name)) throw `日志文件名无效：${name}`;
    return name;
  }

  private journalWritable(args: Record<string, unknown>): string {
    const name = this.journalName(args);
    if (this.damagedJournals.has(name)) throw hostRefusal("unreadable", `日志文件 ${name} 无法读取，不会写入`);
    return name;
  }

  private journalFull(name: string): FakeRefusal {
    return hostRefusal("full", `日志文件 ${name} 将超过大小上限（${this.journalMaxBytes / (1 << 20)} MiB），未写入`);
  }

  private store(args: Record<string, unknown>): FakeStoreInstance {
    const store = this.stores.get(Number(args.rid));
    if (!store) throw "资源不存在";
    return store;
  }

  private allowed(args: Record<string, unknown>, use: "read" | "write" = "read"): string {
    const path = String(args.path);
    if (!(use === "write" ? this.writablePaths : this.allowedPaths).has(path)) throw `不允许访问该路径：${path}`;
    return path;
  }

  /** Forgets open stores, as a restart of the host would (disk content stays). */
  restart(): void {
    this.stores.clear();
    this.openStoreSets.clear();
    this.damagedJournals.clear();
    this.listeners.clear();
    this.callbacks.clear();
  }
}

/** The host's compact text of a value: each object's members in key order. */
function compactJson(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    v !== null && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.entries(v as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : v,
  );
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** The record whose JSON text is `json`: one object, or the host's refusal. */
function journalRecord(json: unknown): Record<string, unknown> {
  let value: unknown;
  try {
    value = JSON.parse(String(json));
  } catch {
    throw "日志记录不是有效的 JSON 对象";
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) throw "日志记录不是有效的 JSON 对象";
  return value as Record<string, unknown>;
}

/** The records of a journal file's text, its torn last line left out; a damaged line is refused as the host refuses it. */
function journalRecords(name: string, text: string): unknown[] {
  const lines = text.split("\n").slice(0, -1);
  return lines.map((line, i) => {
    try {
      return journalRecord(line);
    } catch {
      throw hostRefusal("unreadable", `无法读取日志文件 ${name}：第 ${i + 1} 行已损坏，无法解析`);
    }
  });
}

function cloneArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value instanceof Uint8Array) out[key] = value;
    else if (value !== null && typeof value === "object" && typeof (value as { toJSON?: unknown }).toJSON === "function") {
      out[key] = (value as { toJSON(): unknown }).toJSON();
    } else out[key] = value === undefined ? undefined : structuredClone(value);
  }
  return out;
}
