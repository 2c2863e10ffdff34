// The real native core as the page's bridge, for tests: velmora-headless
// (VELMORA_HEADLESS) driven by JSON lines, with its own data folder. Calls,
// channel messages and events travel as they do in the window; the file
// dialogs answer with the paths a test queues.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import type { VelmoraBridge } from "../../native/bridge";
import { hostRefusal } from "../../native/fakeBridge";

export const headlessPath = process.env.VELMORA_HEADLESS ?? "";

/** Every raw file under a data folder's roots, by its path there. */
export function rawFiles(dataDir: string): Record<string, string> {
  const files: Record<string, string> = {};
  const walk = (rel: string) => {
    const full = join(dataDir, rel);
    if (!existsSync(full)) return;
    for (const name of readdirSync(full).sort()) {
      const path = rel + "/" + name;
      if (statSync(join(dataDir, path)).isDirectory()) walk(path);
      else files[path] = readFileSync(join(dataDir, path), "utf8");
    }
  };
  walk("zuzu-raw");
  walk("thorax-raw");
  return files;
}

export class HeadlessHost implements VelmoraBridge {
  readonly home: string;
  /** The data folder: $XDG_DATA_HOME/com.korvane.velmora. */
  readonly dataDir: string;
  /** Answers of the next file dialogs, in order. */
  readonly dialogAnswers: string[] = [];
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly ownsHome: boolean;
  private readonly pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  private readonly callbacks = new Map<number, (payload: unknown) => void>();
  private nextId = 1;
  private nextCallback = 1;
  readonly ready: Promise<void>;

  /** The exit status once the process has ended. */
  readonly exited: Promise<number | null>;

  /**
   * A host of its own folder, or (the next start) of `home`, which the first
   * one keeps; `env`: more variables for the process.
   */
  constructor(home?: string, env: Record<string, string> = {}) {
    this.ownsHome = home === undefined;
    this.home = home ?? mkdtempSync(join(tmpdir(), "velmora-host-"));
    this.dataDir = join(this.home, "com.korvane.velmora");
    this.child = spawn(headlessPath, [], { env: { ...process.env, ...env, XDG_DATA_HOME: this.home } });
    this.exited = new Promise((resolve) => this.child.once("exit", (code) => resolve(code)));
    // Lines sent to a process that has just ended are lost, not an error.
    this.child.stdin.on("error", () => undefined);
    // A call the process never answered fails once it has ended.
    void this.exited.then(() => {
      for (const call of this.pending.values()) call.reject("程序已退出");
      this.pending.clear();
    });
    let started: () => void = () => {};
    this.ready = new Promise((resolve) => (started = resolve));
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      const message = JSON.parse(line) as Record<string, any>;
      if (message.ready) started();
      if (message.answer) {
        const call = this.pending.get(message.answer.id);
        this.pending.delete(message.answer.id);
        if (message.answer.ok) call?.resolve(message.answer.result);
        // A refusal of a known kind as the window's bridge rejects with it.
        else if (typeof message.answer.kind === "string") call?.reject(hostRefusal(message.answer.kind, String(message.answer.error)));
        else call?.reject(message.answer.error);
      }
      if (message.channel) this.callbacks.get(message.channel.id)?.(message.channel.message);
      if (message.event) {
        for (const listener of message.event.listeners ?? []) {
          this.callbacks.get(listener.handler)?.({ event: message.event.name, id: listener.id, payload: message.event.payload });
        }
      }
    });
  }

  private send(line: unknown): void {
    if (this.child.exitCode !== null || this.child.signalCode !== null || !this.child.stdin.writable) return;
    this.child.stdin.write(JSON.stringify(line) + "\n");
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (cmd.startsWith("plugin:dialog|")) this.send({ dialog: { answer: this.dialogAnswers.shift() ?? null } });
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      if (this.child.exitCode !== null || this.child.signalCode !== null) return reject("程序已退出");
      this.pending.set(id, { resolve, reject });
      // Byte arrays cross as Base64, as the window's bridge sends them.
      const bytes = (_key: string, value: unknown) =>
        value instanceof Uint8Array ? { base64: Buffer.from(value.buffer, value.byteOffset, value.byteLength).toString("base64") } : value;
      this.send({ invoke: { id, cmd, args: JSON.parse(JSON.stringify(args, bytes)) } });
    });
  }

  registerCallback(fn: (payload: unknown) => void): number {
    const id = this.nextCallback++;
    this.callbacks.set(id, fn);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** Ends the process (after its exit handling); its folder goes unless `keepHome` (for a next start) or it is another's. */
  async close(keepHome = false): Promise<void> {
    this.send({ close: true });
    if (this.child.stdin.writable) this.child.stdin.end();
    await this.exited;
    if (this.ownsHome && !keepHome) rmSync(this.home, { recursive: true, force: true });
  }
}
