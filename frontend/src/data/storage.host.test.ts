// A participant's year of sessions through the real native core: the
// document and the one before it fit the store's bounds, on disk and in
// memory, and the next start reads them back.
import { readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests, type VelmoraBridge } from "../native/bridge";
import { storageKeys, type TrainingData } from "./model";
import { loadTrainingData, saveTrainingData } from "./storage";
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
    try {
      await loadTrainingData();
      await saveTrainingData(largeDocument(1, 4990));
      const saved = await saveTrainingData(largeDocument(1, 5000));
      expect(storage.length).toBe(0);
      const copies = JSON.parse(readFileSync(join(first.dataDir, storageKeys.mirrorFile), "utf8")) as Record<string, unknown>;
      expect(copies[storageKeys.mirror]).toEqual(saved);
      expect((copies[storageKeys.previousMirror] as TrainingData).zuzuSessions.length).toBe(4990);
      expect(JSON.parse(readFileSync(join(first.dataDir, storageKeys.stageFile), "utf8"))).toEqual({});
    } finally {
      await first.close();
    }
  }, 120_000);

  it("a start brings the mirror up to date inside the host: written where it lags, left alone where it does not", async () => {
    vi.stubGlobal("localStorage", new QuotaStorage(64 * 1024));
    const first = await started();
    const mirrorFile = join(first.dataDir, storageKeys.mirrorFile);
    const stamp = () => {
      const st = statSync(mirrorFile);
      return `${st.ino}@${st.mtimeMs}`;
    };
    try {
      await loadTrainingData();
      const older = await saveTrainingData(largeDocument(1, 4990));
      const saved = await saveTrainingData(largeDocument(1, 5000));
      const docLength = JSON.stringify(saved).length;
      await first.close(true);
      // As a save killed after its primary and before its mirror leaves it.
      const copies = JSON.parse(readFileSync(mirrorFile, "utf8")) as Record<string, unknown>;
      writeFileSync(mirrorFile, JSON.stringify({ ...copies, [storageKeys.mirror]: older }));
      for (const lags of [true, false]) {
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
          const before = stamp();
          const loaded = await loadTrainingData();
          expect(loaded.state).toBe("healthy");
          expect(sent).toBeLessThan(docLength / 100);
          const mirror = JSON.parse(readFileSync(mirrorFile, "utf8")) as Record<string, unknown>;
          expect(mirror[storageKeys.mirror]).toEqual(saved);
          if (!lags) expect(stamp()).toBe(before);
        } finally {
          await next.close(true);
        }
      }
    } finally {
      rmSync(first.home, { recursive: true, force: true });
    }
  }, 120_000);

  it("holds a copied value once: every copy costs its key alone, also after the next start reads them back", async () => {
    // A 40 MiB text and four copies: the file holds it five times, the
    // store's memory once (and the five copies a read of it makes).
    const value = "x".repeat(40 * 1024 * 1024 - 2);
    const first = await started();
    try {
      const rid = await first.invoke("plugin:store|load", { path: "copies.json", options: { autoSave: false } });
      await first.invoke("plugin:store|set", { rid, key: "k0", value });
      type Usage = { bytes: number; memory: number; maxMemory: number };
      const alone = (await first.invoke("plugin:store|usage", { rid })) as Usage;
      for (let i = 1; i <= 4; i += 1) await first.invoke("plugin:store|set", { rid, key: `k${i}`, from: "k0" });
      const copied = (await first.invoke("plugin:store|usage", { rid })) as Usage;
      expect(copied.bytes).toBeGreaterThan(5 * value.length);
      expect(copied.memory - alone.memory).toBeLessThan(100);
      await first.invoke("plugin:store|save", { rid });
      await first.close(true);
      const next = await started(first.home);
      try {
        const again = await next.invoke("plugin:store|load", { path: "copies.json", options: { autoSave: false } });
        expect(await next.invoke("plugin:store|keys", { rid: again })).toEqual(["k0", "k1", "k2", "k3", "k4"]);
        expect(((await next.invoke("plugin:store|usage", { rid: again })) as Usage).memory).toBe(copied.memory);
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
