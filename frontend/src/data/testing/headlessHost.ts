// The real native core as the page's bridge, for tests: velmora-headless
// (VELMORA_HEADLESS) driven by JSON lines, with its own data folder. Calls,
// channel messages and events travel as they do in the window; the file
// dialogs answer with the paths a test queues.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import type { VelmoraBridge } from "../../native/bridge";

export const headlessPath = process.env.VELMORA_HEADLESS ?? "";

export class HeadlessHost implements VelmoraBridge {
  readonly home: string;
  /** The data folder: $XDG_DATA_HOME/com.korvane.velmora. */
  readonly dataDir: string;
  /** Answers of the next file dialogs, in order. */
  readonly dialogAnswers: string[] = [];
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  private readonly callbacks = new Map<number, (payload: unknown) => void>();
  private nextId = 1;
  private nextCallback = 1;
  readonly ready: Promise<void>;

  private readonly ownsHome: boolean;

  /** A host of its own folder, or (the next start) of `home`, which the first one keeps. */
  constructor(home?: string) {
    this.ownsHome = home === undefined;
    this.home = home ?? mkdtempSync(join(tmpdir(), "velmora-host-"));
    this.dataDir = join(this.home, "com.korvane.velmora");
    this.child = spawn(headlessPath, [], { env: { ...process.env, XDG_DATA_HOME: this.home } });
    let started: () => void = () => {};
    this.ready = new Promise((resolve) => (started = resolve));
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      const message = JSON.parse(line) as Record<string, any>;
      if (message.ready) started();
      if (message.answer) {
        const call = this.pending.get(message.answer.id);
        this.pending.delete(message.answer.id);
        if (message.answer.ok) call?.resolve(message.answer.result);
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
    this.child.stdin.write(JSON.stringify(line) + "\n");
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (cmd.startsWith("plugin:dialog|")) this.send({ dialog: { answer: this.dialogAnswers.shift() ?? null } });
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.send({ invoke: { id, cmd, args: JSON.parse(JSON.stringify(args)) } });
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
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    this.send({ close: true });
    this.child.stdin.end();
    await exited;
    if (this.ownsHome && !keepHome) rmSync(this.home, { recursive: true, force: true });
  }
}
