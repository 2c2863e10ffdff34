// A store text longer than one message crosses in pieces (the piece length
// lowered, so that a short text takes many), against the fake host and
// (when VELMORA_HEADLESS names the headless driver) the native core alike:
// nothing changes until the end, then the whole value; a refused or failed
// piece changes nothing and leaves no set open.
import { rmSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests, type VelmoraBridge } from "./bridge";
import { FakeBridge } from "./fakeBridge";
import { setStorePieceLengthForTests, Store } from "./store";
import { headlessPath, HeadlessHost } from "../data/testing/headlessHost";

const hosts: HeadlessHost[] = [];

/** The bridge under test, recording the commands the page sends. */
async function start(native: boolean): Promise<{ sent: string[]; pieces: string[]; fake?: FakeBridge }> {
  let bridge: VelmoraBridge;
  let fake: FakeBridge | undefined;
  if (native) {
    const host = new HeadlessHost();
    hosts.push(host);
    await host.ready;
    bridge = host;
  } else {
    bridge = fake = new FakeBridge();
  }
  const sent: string[] = [];
  const pieces: string[] = [];
  setBridgeForTests({
    invoke: (cmd, args) => {
      sent.push(cmd);
      if (cmd === "plugin:store|set_piece") pieces.push(String(args.text));
      return bridge.invoke(cmd, args);
    },
    registerCallback: (fn) => bridge.registerCallback(fn),
    unregisterCallback: (id) => bridge.unregisterCallback(id),
  });
  return { sent, pieces, fake };
}

beforeEach(() => setStorePieceLengthForTests(16));

afterEach(async () => {
  setStorePieceLengthForTests();
  setBridgeForTests(undefined);
  for (const host of hosts.splice(0)) {
    await host.close();
    rmSync(host.home, { recursive: true, force: true });
  }
});

describe.each([
  { what: "the fake host", native: false, skip: false },
  { what: "the native core", native: true, skip: !headlessPath },
])("a long store text through $what", ({ native, skip }) => {
  it.skipIf(skip)("is set whole at the end, in pieces that keep each character whole", async () => {
    const { sent, pieces } = await start(native);
    const store = await Store.load("pieces.json");
    // Surrogate pairs across every piece boundary: a piece never splits one.
    const value = { text: "颈部😀".repeat(12), list: [1, 2, 3] };
    await store.setJson("doc", JSON.stringify(value));
    expect(await store.get("doc")).toEqual(value);
    // Each piece at most 16 code units and 16 bytes of UTF-8, and whole text.
    expect(pieces.length).toBeGreaterThan(3);
    expect(pieces.join("")).toBe(JSON.stringify(value));
    for (const piece of pieces) {
      expect(piece.length).toBeLessThanOrEqual(16);
      expect(new TextEncoder().encode(piece).length).toBeLessThanOrEqual(16);
      expect(piece).not.toMatch(/[\ud800-\udbff]$|^[\udc00-\udfff]/);
    }
    expect(sent.filter((c) => c !== "plugin:store|set_piece")).toEqual([
      "plugin:store|load",
      "plugin:store|set_begin",
      "plugin:store|set_end",
      "plugin:store|get",
    ]);
    // Short enough for one message: one set, as before.
    sent.length = 0;
    await store.setJson("short", "[1]");
    expect(sent).toEqual(["plugin:store|set"]);
  });

  it.skipIf(skip)("changes nothing when the joined text is refused, and leaves no set open", async () => {
    await start(native);
    const store = await Store.load("pieces.json");
    await store.set("doc", "old");
    await expect(store.setJson("doc", `{"a": "${"x".repeat(40)}"`)).rejects.toBe("存储的值不是有效的 JSON");
    expect(await store.get("doc")).toBe("old");
    // More sets go on as before.
    for (const n of [1, 2, 3]) {
      await store.setJson(`k${n}`, JSON.stringify({ n, pad: "y".repeat(50) }));
      expect(await store.get(`k${n}`)).toEqual({ n, pad: "y".repeat(50) });
    }
  });
});

describe("a long store text past the fake host's bound", () => {
  afterEach(() => setBridgeForTests(undefined));

  it("is refused as full at the piece that passes it, and the set is dropped", async () => {
    const { sent, fake } = await start(false);
    fake!.storeMaxBytes = 40;
    const store = await Store.load("pieces.json");
    await store.set("doc", "old");
    await expect(store.setJson("doc", JSON.stringify("z".repeat(60)))).rejects.toMatchObject({ kind: "full" });
    expect(sent.slice(-2)).toEqual(["plugin:store|set_piece", "plugin:store|set_abort"]);
    expect(fake!.openStoreSets.size).toBe(0);
    expect(await store.get("doc")).toBe("old");
    // A step made to fail, as a set's.
    fake!.storeMaxBytes = 1 << 20;
    fake!.failures.storeSet = "写入失败";
    await expect(store.setJson("doc", JSON.stringify("z".repeat(60)))).rejects.toBe("写入失败");
    expect(await store.get("doc")).toBe("old");
  });
});
