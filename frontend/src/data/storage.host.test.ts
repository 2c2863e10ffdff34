// A participant's year of sessions through the real native core: the
// document and the one before it fit the store's bounds, on disk and in
// memory, and the next start reads them back.
import { readFileSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests, type VelmoraBridge } from "../native/bridge";
import { storageKeys } from "./model";
import { foldJournal, journalTuning, loadTrainingData, saveTrainingData } from "./storage";
import { largeDocument } from "./testing/documents";
import { QuotaStorage } from "./testing/fakes";
import { headlessPath, HeadlessHost } from "./testing/headlessHost";

afterEach(() => {
  setBridgeForTests(undefined);
  vi.unstubAllGlobals();
});

async function started(home?: string): Promise<HeadlessHost> {
  const h = new HeadlessHost(home);
  await h.ready;
  setBridgeForTests(h);
  return h;
}

describe.skipIf(!headlessPath)("a year of sessions in the store", () => {
  it("saves 5,000 sessions over the one before and reads both back at the next start", async () => {
    vi.stubGlobal("localStorage", new QuotaStorage(256 * 1024 * 1024));
    const first = await started();
    try {
      await saveTrainingData(largeDocument(1, 4990));
      await saveTrainingData(largeDocument(1, 5000));
      await first.close(true);
      const next = await started(first.home);
      try {
        const loaded = await loadTrainingData();
        expect(loaded.state).toBe("healthy");
        expect(loaded.data.zuzuSessions.length).toBe(5000);
        expect(loaded.canRestorePrevious).toBe(true);
      } finally {
        await next.close();
      }
    } finally {
      rmSync(first.home, { recursive: true, force: true });
    }
  }, 120_000);

  it("keeps the crash copies of 5,000 sessions in the data folder, with nothing of them in the page's storage", async () => {
    const storage = new QuotaStorage(64 * 1024);
    vi.stubGlobal("localStorage", storage);
    const first = await started();
    const mirror = () => JSON.parse(readFileSync(join(first.dataDir, storageKeys.mirrorFile), "utf8")) as Record<string, unknown>;
    try {
      await loadTrainingData();
      await saveTrainingData(largeDocument(1, 4990));
      // A document saved whole: the mirror is the host's copy of it.
      const saved = await saveTrainingData(largeDocument(1, 5000), true);
      expect(storage.length).toBe(0);
      expect(mirror()[storageKeys.mirror]).toEqual(saved);
      expect(mirror()[storageKeys.mirrorGeneration]).toBe(2);
      expect(mirror()[storageKeys.previousMirror]).toBeUndefined();
      expect(JSON.parse(readFileSync(join(first.dataDir, storageKeys.stageFile), "utf8"))).toEqual({});
      // A session more goes to the journal, a line of it; the mirror stays.
      const more = await saveTrainingData({ ...saved, participants: [...saved.participants, { ...saved.participants[0]!, id: "p-more" }] });
      expect(mirror()[storageKeys.mirror]).toEqual(saved);
      expect(readFileSync(join(first.dataDir, storageKeys.journalFile), "utf8").split("\n")).toHaveLength(2);
      expect(storage.length).toBe(0);
      await first.close(true);
      const next = await started(first.home);
      try {
        expect((await loadTrainingData()).data).toEqual(more);
      } finally {
        await next.close();
      }
    } finally {
      rmSync(first.home, { recursive: true, force: true });
    }
  }, 120_000);

  it("a start sends nothing of the document to the host and writes no file", async () => {
    vi.stubGlobal("localStorage", new QuotaStorage(64 * 1024));
    const first = await started();
    const stamps = () =>
      [storageKeys.storeFile, storageKeys.mirrorFile, storageKeys.stageFile, storageKeys.journalFile].map((name) => {
        const st = statSync(join(first.dataDir, name), { throwIfNoEntry: false });
        return st ? `${name} ${st.ino}@${st.mtimeMs}` : `${name} none`;
      });
    try {
      await loadTrainingData();
      const saved = await saveTrainingData(largeDocument(1, 5000));
      const more = await saveTrainingData({ ...saved, participants: [...saved.participants, { ...saved.participants[0]!, id: "p-more" }] });
      const docLength = JSON.stringify(more).length;
      await first.close(true);
      const next = await started(first.home);
      let sent = 0;
      const counting: VelmoraBridge = {
        invoke: (cmd, args) => {
          sent += JSON.stringify(args ?? {}).length;
          return next.invoke(cmd, args);
        },
        registerCallback: (cb) => next.registerCallback(cb),
        unregisterCallback: (id) => next.unregisterCallback(id),
      };
      setBridgeForTests(counting);
      try {
        const before = stamps();
        const loaded = await loadTrainingData();
        expect(loaded.state).toBe("healthy");
        expect(loaded.data).toEqual(more);
        expect(sent).toBeLessThan(docLength / 100);
        expect(stamps()).toEqual(before);
      } finally {
        await next.close(true);
      }
    } finally {
      rmSync(first.home, { recursive: true, force: true });
    }
  }, 120_000);

  it("folds the journal into the store file through the host, in pieces past one message, and the next start shows the same", async () => {
    vi.stubGlobal("localStorage", new QuotaStorage(64 * 1024));
    const tuning = { ...journalTuning };
    const first = await started();
    try {
      await loadTrainingData();
      const docs = [await saveTrainingData(largeDocument(1, 12_000))];
      for (const id of ["a", "b", "c"]) docs.push(await saveTrainingData({ ...docs.at(-1)!, participants: [...docs.at(-1)!.participants, { ...docs[0]!.participants[0]!, id }] }));
      // a document past one piece of the pieced set
      expect(JSON.stringify(docs[0]).length).toBeGreaterThan(8 << 20);
      await first.close(true);
      Object.assign(journalTuning, { foldAtStart: 10, foldDelayMs: -1 });
      const next = await started(first.home);
      try {
        expect((await loadTrainingData()).data).toEqual(docs[3]);
        await foldJournal();
        const store = JSON.parse(readFileSync(join(first.dataDir, storageKeys.storeFile), "utf8")) as Record<string, unknown>;
        expect(store.primary).toEqual(docs[2]);
        expect(store.backupPrevious).toBeUndefined();
        expect(readFileSync(join(first.dataDir, storageKeys.journalFile), "utf8").split("\n")).toHaveLength(2);
        const mirror = JSON.parse(readFileSync(join(first.dataDir, storageKeys.mirrorFile), "utf8")) as Record<string, unknown>;
        expect(mirror[storageKeys.mirrorGeneration]).toBe(store.saveGeneration);
        expect(mirror[storageKeys.mirror]).toEqual(docs[2]);
      } finally {
        await next.close(true);
      }
      const third = await started(first.home);
      try {
        expect((await loadTrainingData()).data).toEqual(docs[3]);
      } finally {
        await third.close();
      }
    } finally {
      Object.assign(journalTuning, tuning);
      rmSync(first.home, { recursive: true, force: true });
    }
  }, 300_000);

  it("copies of a value share its text: the host's memory counts it once, in every store", async () => {
    const value = "x".repeat(85 * 1024 * 1024 - 2);
    const first = await started();
    try {
      const rid = await first.invoke("plugin:store|load", { path: "copies.json", options: { autoSave: false } });
      const other = await first.invoke("plugin:store|load", { path: "others.json", options: { autoSave: false } });
      await first.invoke("plugin:store|set", { rid, key: "k0", value });
      const usage = (id: unknown) => first.invoke("plugin:store|usage", { rid: id }) as Promise<{ bytes: number; memory: number; maxMemory: number }>;
      const once = await usage(rid);
      for (let i = 1; i <= 4; i += 1) await first.invoke("plugin:store|set", { rid, key: `k${i}`, from: "k0" });
      await first.invoke("plugin:store|copy_from", { rid: other, key: "c", fromRid: rid, fromKey: "k0" });
      const copied = await usage(rid);
      // the file holds each copy; memory holds the text once, whichever store asks
      expect(copied.bytes).toBeGreaterThan(5 * value.length);
      // (beside a few bytes of each key)
      expect(copied.memory - once.memory).toBeLessThan(1024);
      expect((await usage(other)).memory - once.memory).toBeLessThan(1024);
      await first.invoke("plugin:store|save", { rid });
      await first.close(true);
      // The next start reads them back; read from the file, they are texts of their own again.
      const next = await started(first.home);
      try {
        const again = await next.invoke("plugin:store|load", { path: "copies.json", options: { autoSave: false } });
        const [kept] = (await next.invoke("plugin:store|get", { rid: again, key: "k4" })) as [string, boolean];
        expect(kept.length).toBe(value.length);
      } finally {
        await next.close();
      }
    } finally {
      rmSync(first.home, { recursive: true, force: true });
    }
  }, 120_000);
});
