// Load and save of a large document: 50 participants, 5,000 sessions, on the
// desktop (store file and crash copies through the bridge) and in browser mode.
//
// The desktop bridge here costs what the page pays on the real one: every
// call's arguments are serialised to JSON and every answer parsed back; the
// store file itself is written by the host, outside the page's time.
import { bench, describe } from "vitest";
import { setBridgeForTests, type VelmoraBridge } from "../native/bridge";
import { loadTrainingData, saveTrainingData } from "./storage";
import { QuotaStorage } from "./testing/fakes";
import { largeDocument } from "./testing/documents";

class WireBridge implements VelmoraBridge {
  /** What the host holds: each key's JSON text, as it arrived. */
  private readonly keys = new Map<string, string>();
  /** The change journal's lines. */
  private lines: string[] = [];
  /** Characters of JSON sent to the host and received from it. */
  sent = 0;
  received = 0;

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    await Promise.resolve();
    switch (cmd) {
      case "plugin:store|load":
        return 1;
      case "plugin:store|get": {
        // The host sends the stored text; the page parses it.
        const text = this.keys.get(String(args.key));
        this.received += text?.length ?? 0;
        return text === undefined ? [null, false] : [JSON.parse(text), true];
      }
      case "plugin:store|set": {
        if (typeof args.from === "string") {
          this.keys.set(String(args.key), this.keys.get(args.from)!);
          return null;
        }
        // The page serialises the arguments once; a value given as its JSON text travels as a string.
        const text = typeof args.json === "string" ? args.json : undefined;
        const wire = JSON.stringify(text ?? args.value);
        this.sent += wire.length;
        this.keys.set(String(args.key), text ?? wire);
        return null;
      }
      case "plugin:store|copy_from":
        // Copied inside the host (every store is one map here): nothing crosses.
        this.keys.set(String(args.key), this.keys.get(String(args.fromKey))!);
        return null;
      case "plugin:store|has":
        return this.keys.has(String(args.key));
      case "plugin:store|delete":
        return this.keys.delete(String(args.key));
      case "plugin:store|save":
        return null;
      case "plugin:journal|read": {
        this.received += this.lines.reduce((sum, line) => sum + line.length + 1, 0);
        return { entries: this.lines.map((line) => JSON.parse(line) as unknown), bytes: this.lines.join("\n").length, maxBytes: 64 << 20 };
      }
      case "plugin:journal|append":
        this.sent += JSON.stringify(args.json).length;
        this.lines.push(String(args.json));
        return null;
      case "plugin:journal|replace":
        this.sent += JSON.stringify(args.json).length;
        this.lines = (JSON.parse(String(args.json)) as unknown[]).map((entry) => JSON.stringify(entry));
        return null;
      default:
        throw `Command ${cmd} not found`;
    }
  }

  registerCallback(): number {
    return 0;
  }

  unregisterCallback(): void {}
}

const doc = largeDocument(50, 100);
const local = new QuotaStorage(512 * 1024 * 1024);
Object.defineProperty(globalThis, "localStorage", { value: local, configurable: true });
const docLength = JSON.stringify(doc).length;
console.log(
  `document: ${doc.participants.length} participants, ${doc.zuzuSessions.length} sessions, ` +
    `${(docLength / 1e6).toFixed(1)} MB of JSON (aim: save < 50 ms, load < 100 ms)`,
);

describe("desktop store file", () => {
  const bridge = new WireBridge();
  /** Prints how many documents' worth of JSON one operation moved over the bridge. */
  const traffic = (name: string) => {
    let runs = 0;
    return {
      run: () => (runs += 1),
      setup: () => {
        runs = 0;
        bridge.sent = bridge.received = 0;
      },
      teardown: () => {
        const docs = (chars: number) => (chars / runs / docLength).toFixed(2);
        const chars = (n: number) => Math.round(n / runs).toLocaleString("en-US");
        console.log(`${name}: ${docs(bridge.sent)} documents sent, ${docs(bridge.received)} received per call (${chars(bridge.sent)} and ${chars(bridge.received)} characters)`);
      },
    };
  };
  // A session more each time, as a clinic's day goes: the change goes to the journal.
  let saved = doc;
  let added = 0;
  const save = traffic("desktop save of one more session");
  bench("save of one more session", async () => {
    save.run();
    const next = { ...saved.zuzuSessions[0]!, id: `bench-${added++}`, startedAt: new Date(Date.UTC(2027, 0, 1) + added * 60_000).toISOString() };
    saved = await saveTrainingData({ ...saved, zuzuSessions: [next, ...saved.zuzuSessions] });
  }, {
    setup: async () => {
      setBridgeForTests(bridge);
      saved = await saveTrainingData(doc, true);
      save.setup();
    },
    teardown: save.teardown,
  });
  const whole = traffic("desktop save of the whole document");
  bench("save of the whole document", async () => {
    whole.run();
    await saveTrainingData(doc, true);
  }, {
    setup: async () => {
      setBridgeForTests(bridge);
      await saveTrainingData(doc, true);
      whole.setup();
    },
    teardown: whole.teardown,
  });
  const load = traffic("desktop load");
  bench("load", async () => {
    load.run();
    await loadTrainingData();
  }, {
    setup: async () => {
      setBridgeForTests(bridge);
      await saveTrainingData(doc, true);
      load.setup();
    },
    teardown: load.teardown,
  });
});

describe("browser mode", () => {
  const browser = { setup: () => setBridgeForTests(null) };
  bench("save", async () => {
    await saveTrainingData(doc);
  }, browser);
  bench("load", async () => {
    await loadTrainingData();
  }, browser);
});
