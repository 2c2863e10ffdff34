// A participant's year of sessions through the real native core: the
// document and the one before it fit the store's bounds, on disk and in
// memory, and the next start reads them back.
import { rmSync } from "node:fs";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../native/bridge";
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
});
