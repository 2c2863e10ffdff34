// Fakes at the storage boundaries for the data tests: a localStorage with a
// byte quota and per-key failures, and the native raw-sample commands over an
// in-memory file tree with a failure switch per step.
import { setBridgeForTests } from "../../native/bridge";
import { FakeBridge, hostRefusal } from "../../native/fakeBridge";
import { outlineOf, type HostMapOutline } from "../backup";
import { storageKeys, type Participant, type RawSessionMap, type ZuzuSession } from "../model";

export class QuotaStorage implements Storage {
  private readonly items = new Map<string, string>();
  /** Keys whose next writes fail (the value is the error text). */
  readonly failWrite = new Map<string, string>();
  readonly failRemove = new Map<string, string>();
  /** Like failWrite, but each entry fails one write only. */
  readonly failWriteOnce = new Map<string, string>();

  constructor(public quotaBytes = 5 * 1024 * 1024) {}

  get length(): number {
    return this.items.size;
  }

  usedBytes(): number {
    let total = 0;
    for (const [key, value] of this.items) total += (key.length + value.length) * 2;
    return total;
  }

  clear(): void {
    this.items.clear();
  }

  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }

  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }

  removeItem(key: string): void {
    const failure = this.failRemove.get(key);
    if (failure !== undefined) throw new Error(failure);
    this.items.delete(key);
  }

  setItem(key: string, value: string): void {
    const match = (rules: Map<string, string>) =>
      [...rules].find(([k]) => k === key || (k.endsWith("*") && key.startsWith(k.slice(0, -1))));
    const once = match(this.failWriteOnce);
    if (once) {
      this.failWriteOnce.delete(once[0]);
      throw new Error(once[1]);
    }
    const failure = match(this.failWrite)?.[1];
    if (failure !== undefined) throw new Error(failure);
    const old = this.items.get(key);
    const next = this.usedBytes() - (old === undefined ? 0 : (key.length + old.length) * 2) + (key.length + value.length) * 2;
    if (next > this.quotaBytes) throw new DOMException("存储空间不足", "QuotaExceededError");
    this.items.set(key, String(value));
  }

  snapshot(): Record<string, string> {
    return Object.fromEntries(this.items);
  }
}

export interface RawFailures {
  /** Writing the staged file of a head or chest save. */
  write?: string;
  /** Moving the staged file over the target. */
  rename?: string;
  read?: string;
  /** Moving the restored tree into place. */
  restoreMove?: string;
}

const validId = /^[A-Za-z0-9_-]+$/;

type Tree = "zuzu-raw" | "thorax-raw";

/**
 * The raw-session commands of the native core over `files` (path → JSON
 * text), with the same texts, results and whole-tree replacement.
 */
/** The desktop app for the test: a fake bridge that answers the raw-sample commands. */
export function installDesktopBridge(): { bridge: FakeBridge; raw: FakeRawFiles } {
  const bridge = new FakeBridge();
  // the failure switches are the store file's; the crash copies fail through storeFailures
  bridge.storeFailuresFor = storageKeys.storeFile;
  const raw = new FakeRawFiles().install(bridge);
  setBridgeForTests(bridge);
  return { bridge, raw };
}

export class FakeRawFiles {
  readonly files = new Map<string, string>();
  readonly failures: RawFailures = {};
  /** How many sessions one piece of the many-session read holds at most. */
  readPieceSessions = Number.POSITIVE_INFINITY;

  install(bridge: FakeBridge): this {
    const twin = (tree: Tree) => {
      const head = tree === "zuzu-raw";
      bridge.handle(head ? "save_zuzu_raw_session" : "save_thorax_raw_session", (args) => {
        if (!Array.isArray(args.samples)) throw head ? "颈部训练原始数据格式无效" : "胸口原始姿态数据格式无效";
        const path = this.path(tree, args.accountId, args.sessionId);
        const device = head ? "颈部" : "胸口";
        if (this.failures.write) throw `无法写入${device}训练原始数据：` + this.failures.write;
        if (this.failures.rename) throw `无法保存${device}训练原始数据：` + this.failures.rename;
        this.files.set(path, JSON.stringify(args.samples));
        return path;
      });
      bridge.handle(head ? "read_zuzu_raw_session" : "read_thorax_raw_session", (args) => {
        const path = this.path(tree, args.accountId, args.sessionId);
        const text = this.files.get(path);
        const prefix = head ? "无法读取颈部训练原始数据：" : "无法读取胸口原始数据：";
        // Of a kind, as the host's: a file not there, or there and unreadable.
        if (this.failures.read) throw hostRefusal("unreadable", prefix + this.failures.read);
        if (text === undefined) throw hostRefusal("not-found", prefix + "系统找不到指定的文件。");
        let value: unknown;
        try {
          value = JSON.parse(text);
        } catch (error) {
          throw hostRefusal("unreadable", (head ? "颈部训练原始数据已损坏：" : "胸口原始数据已损坏：") + String(error));
        }
        if (!Array.isArray(value)) throw hostRefusal("unreadable", head ? "颈部训练原始数据格式无效" : "胸口原始数据格式无效");
        return value;
      });
    };
    twin("zuzu-raw");
    twin("thorax-raw");
    bridge.handle("discard_raw_session", (args) => {
      // As the host: never the files of a session the store file names, nor any while it cannot be read.
      const disk = bridge.storeDisk.get(storageKeys.storeFile);
      if (disk !== undefined) {
        let sessions: unknown;
        try {
          sessions = (JSON.parse(disk) as { primary?: { zuzuSessions?: unknown } }).primary?.zuzuSessions;
        } catch {
          throw hostRefusal("unreadable", "训练原始数据未删除：无法确认数据文件是否记录了该训练（数据文件已损坏，无法解析）");
        }
        if (Array.isArray(sessions) && sessions.some((s) => (s as { id?: unknown } | null)?.id === args.sessionId)) {
          throw "训练原始数据未删除：数据文件中仍有该训练的记录";
        }
      }
      let removed = 0;
      for (const tree of ["zuzu-raw", "thorax-raw"] as const) if (this.files.delete(this.path(tree, args.accountId, args.sessionId))) removed += 1;
      return removed;
    });
    // In pieces as the host answers: at most `readPieceSessions` sessions
    // each, accounts in the order listed, each one's sessions in their ids'
    // order.
    bridge.handle("read_zuzu_raw_sessions", (args) => {
      if (this.failures.read) throw "无法读取颈部训练数据：" + this.failures.read;
      const sessions: Record<string, Record<string, unknown>> = {};
      const ids = [...new Set(args.accountIds as string[])];
      for (const id of ids) if (!validId.test(id)) throw "颈部训练原始数据标识无效";
      const after = args.after as [string, string] | null | undefined;
      let first = 0;
      if (after) {
        first = ids.indexOf(after[0]);
        if (first < 0) throw "颈部训练原始数据的分段位置无效";
      }
      let taken = 0;
      for (let a = first; a < ids.length; ++a) {
        const id = ids[a];
        const prefix = `zuzu-raw/${id}/`;
        let names = [...this.files.keys()]
          .filter((path) => path.startsWith(prefix) && path.endsWith(".json"))
          .map((path) => path.slice(prefix.length, -5))
          .sort();
        if (after && a === first && after[1] !== "") {
          const at = names.indexOf(after[1]);
          if (at < 0) throw "颈部训练原始数据在分段读取时发生了变化，请重试";
          names = names.slice(at + 1);
        }
        sessions[id] = {};
        for (let s = 0; s < names.length; ++s) {
          if (taken >= this.readPieceSessions) return { sessions, next: [id, s === 0 ? "" : names[s - 1]] };
          try {
            sessions[id][names[s]] = JSON.parse(this.files.get(prefix + names[s] + ".json")!);
          } catch (error) {
            throw "颈部训练原始数据已损坏：" + String(error);
          }
          ++taken;
        }
      }
      return { sessions, next: null };
    });
    this.installBackup(bridge);
    return this;
  }

  /**
   * The full-backup commands over the same files: the file is what the page
   * would write, the outline what the host hands back, and staged maps wait
   * under a token for the exchange or the discard.
   */
  private installBackup(bridge: FakeBridge): void {
    const pending = new Map<string, { path?: string; text?: string; head?: unknown; chest?: unknown }>();
    let next = 1;
    const call = (cmd: string, args: Record<string, unknown>) => bridge.handlers.get(cmd)!(args, bridge);
    bridge.handle("write_full_backup", async (args) => {
      const empty = toHostOutline({});
      const head: Record<string, Record<string, unknown[]>> = {};
      try {
        let after: unknown = null;
        do {
          const piece = (await call("read_zuzu_raw_sessions", { accountIds: args.accountIds, after })) as {
            sessions: typeof head;
            next: unknown;
          };
          for (const [account, sessions] of Object.entries(piece.sessions)) Object.assign((head[account] ??= {}), sessions);
          after = piece.next;
        } while (after !== null);
      } catch (error) {
        return { token: null, headError: String(error), rawSessions: empty, thoraxRawSessions: empty };
      }
      const chest: Record<string, Record<string, unknown>> = {};
      for (const [a, sid] of args.thoraxSessions as [string, string][]) {
        try {
          (chest[a] ??= {})[sid] = await call("read_thorax_raw_session", { accountId: a, sessionId: sid });
        } catch (error) {
          return { token: null, thoraxError: String(error), rawSessions: toHostOutline(head), thoraxRawSessions: empty };
        }
      }
      const count = (map: Record<string, Record<string, unknown>>) => Object.values(map).reduce((n, m) => n + Object.keys(m).length, 0);
      const text = JSON.stringify(
        {
          ...JSON.parse(String(args.head)),
          rawSessions: head,
          thoraxRawSessions: chest,
          integrity: {
            participantCount: args.participantCount,
            sessionCount: args.sessionCount,
            rawSessionCount: count(head),
            thoraxRawSessionCount: count(chest),
          },
        },
        null,
        2,
      );
      const token = "export-" + next++;
      pending.set(token, { path: String(args.path), text });
      return { token, rawSessions: toHostOutline(head), thoraxRawSessions: toHostOutline(chest) };
    });
    bridge.handle("finish_full_backup", (args) => {
      const file = pending.get(String(args.token));
      if (!file) throw "没有待完成的备份文件";
      pending.delete(String(args.token));
      if (args.keep) bridge.files.set(file.path!, file.text!);
      return null;
    });
    bridge.handle("read_full_backup", (args) => {
      const text = bridge.files.get(String(args.path));
      if (typeof text !== "string") return { token: null, readError: "无法读取文件：文件或文件夹不存在：No such file or directory (os error 2)" };
      let file: unknown;
      try {
        file = JSON.parse(text);
      } catch {
        return { token: null, json: false };
      }
      const members = (file !== null && typeof file === "object" && !Array.isArray(file) ? file : {}) as Record<string, unknown>;
      const token = "read-" + next++;
      pending.set(token, { head: members.rawSessions ?? {}, chest: members.thoraxRawSessions });
      const out: Record<string, unknown> = {
        token,
        json: true,
        object: members === file,
        hasData: Object.hasOwn(members, "data"),
        dangerous: /"(?:__proto__|constructor|prototype)"\s*:/.test(text),
        rawSessions: toHostOutline(members.rawSessions),
        thoraxRawSessions: toHostOutline(members.thoraxRawSessions),
      };
      for (const key of ["schema", "data", "integrity"]) if (Object.hasOwn(members, key)) out[key] = members[key];
      return out;
    });
    bridge.handle("stage_full_backup_raw_sessions", (args) => {
      const chest = args.thoraxSessions ?? undefined;
      const invalid = chest === undefined ? "备份中的颈部训练原始数据格式无效" : "备份中的原始姿态数据格式无效";
      this.checkMap(args.sessions, invalid);
      if (chest !== undefined) this.checkMap(chest, invalid);
      const token = "staged-" + next++;
      pending.set(token, { head: args.sessions, chest });
      return token;
    });
    // The exchange keeps the old trees under a journal, settled by the store
    // file's mark as the host settles it.
    const journals = new Map<string, { old: [string, string][]; trees: Tree[]; store: string; key: string; member: string }>();
    bridge.handle("restore_full_backup_raw_sessions", (args) => {
      const token = String(args.token);
      const staged = pending.get(token);
      if (!staged) throw "没有待恢复的原始数据";
      pending.delete(token);
      const trees: Tree[] = args.withThorax ? ["zuzu-raw", "thorax-raw"] : ["zuzu-raw"];
      if (this.failures.restoreMove) {
        throw (args.withThorax && Object.values((staged.chest ?? {}) as object).some((m) => Object.keys(m as object).length > 0) ? "双设备原始数据恢复失败：" : "") + "无法启用恢复后的原始数据：" + this.failures.restoreMove;
      }
      const old = [...this.files].filter(([path]) => trees.some((t) => path.startsWith(t + "/")));
      this.replaceTree("zuzu-raw", (staged.head ?? {}) as RawSessionMap);
      if (args.withThorax) this.replaceTree("thorax-raw", (staged.chest ?? {}) as RawSessionMap);
      journals.set(token, { old, trees, store: String(args.store), key: String(args.key), member: String(args.member) });
      return null;
    });
    const settle = (token: string) => {
      const journal = journals.get(token);
      if (!journal) return "none";
      journals.delete(token);
      let mark: unknown;
      try {
        mark = (JSON.parse(bridge.storeDisk.get(journal.store) ?? "{}") as Record<string, Record<string, unknown>>)[journal.key]?.[journal.member];
      } catch {
        mark = undefined;
      }
      if (mark === token) return "forward";
      for (const path of [...this.files.keys()]) if (journal.trees.some((t) => path.startsWith(t + "/"))) this.files.delete(path);
      for (const [path, text] of journal.old) this.files.set(path, text);
      return "back";
    };
    bridge.handle("settle_full_backup_restore", (args) => settle(String(args.token)));
    bridge.handle("settle_backup_restores", () => Object.fromEntries([...journals.keys()].map((token) => [token, settle(token)])));
    bridge.handle("discard_full_backup", (args) => {
      pending.delete(String(args.token));
      return null;
    });
  }

  read(tree: Tree, participantId: string, sessionId: string): unknown {
    const text = this.files.get(`${tree}/${participantId}/${sessionId}.json`);
    return text === undefined ? undefined : JSON.parse(text);
  }

  snapshot(): Record<string, string> {
    return Object.fromEntries([...this.files].sort(([a], [b]) => (a < b ? -1 : 1)));
  }

  private path(tree: Tree, accountId: unknown, sessionId: unknown): string {
    if (typeof accountId !== "string" || typeof sessionId !== "string" || !validId.test(accountId) || !validId.test(sessionId)) {
      throw "颈部训练原始数据标识无效";
    }
    return `${tree}/${accountId}/${sessionId}.json`;
  }

  private checkMap(map: unknown, invalid: string): void {
    for (const [pid, sessions] of Object.entries((map ?? {}) as Record<string, unknown>)) {
      if (!validId.test(pid)) throw "颈部训练原始数据标识无效";
      for (const [sid, samples] of Object.entries((sessions ?? {}) as Record<string, unknown>)) {
        if (!validId.test(sid)) throw "颈部训练原始数据标识无效";
        if (!Array.isArray(samples)) throw invalid;
      }
    }
  }

  private replaceTree(tree: Tree, map: RawSessionMap): void {
    for (const path of [...this.files.keys()]) if (path.startsWith(tree + "/")) this.files.delete(path);
    for (const [pid, sessions] of Object.entries(map)) {
      for (const [sid, samples] of Object.entries(sessions)) this.files.set(`${tree}/${pid}/${sid}.json`, JSON.stringify(samples));
    }
  }
}

/** A raw map's outline in the host's form. */
export function toHostOutline(map: unknown): HostMapOutline {
  const outline = outlineOf(map);
  return {
    kind: outline.kind,
    participants: [...outline.participants].map(([id, p]) => [id, p.object, [...p.sessions].map(([sid, s]) => [sid, s.array, s.length, s.usable])]),
  };
}

// ---------------------------------------------------------------------------
// Small record builders

export const participantId = "p1";

/** The participant the sessions of `session` belong to. */
export const participant: Participant = {
  id: participantId,
  name: "张三",
  gender: "unspecified",
  createdAt: "2026-01-01T00:00:00.000Z",
  updatedAt: "2026-01-01T00:00:00.000Z",
};

export function sample(t: number, yaw = 0): Record<string, unknown> {
  return { timestampMs: t, valid: true, filteredAngles: { yaw, pitch: 0, roll: 0 } };
}

export function samples(n: number, start = 0): Record<string, unknown>[] {
  return Array.from({ length: n }, (_, i) => sample(start + i * 10, i % 7));
}

export function session(id: string, startedAt: string, extra: Partial<ZuzuSession> = {}): ZuzuSession {
  return {
    id,
    participantId,
    startedAt,
    endedAt: startedAt,
    durationSeconds: 10,
    protocolVersion: "velmora-v1",
    inputMode: "simulation",
    productMode: "general",
    sampleCount: 0,
    mapping: { smoothing: 0.34, deadZone: 0, sensitivity: 1, invertYaw: false, invertPitch: false, invertRoll: false },
    comfortRange: { yawLeft: 30, yawRight: 30, pitchUp: 20, pitchDown: 20, rollLeft: 15, rollRight: 15 },
    kind: "hTrace",
    config: { channelWidth: 12 },
    summary: { meanSpeed: 12.5, completionTimeMs: 9000 },
    ...extra,
  };
}
