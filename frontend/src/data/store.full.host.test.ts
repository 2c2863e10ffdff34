// A store file at its limit through the real native core (a test build's
// small bounds; the journal as good as full, so that the save goes to the
// store file as the whole document): a finished
// session's save is refused once, for good (the host's kind, not its words),
// the session stays kept in the stage with its raw files, the next start
// shows the same refusal without sending the document again, no retry is
// made, and the full backup carries the kept session with its raw data.
import { rmSync } from "node:fs";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../native/bridge";
import { exportFullBackup } from "./backup";
import { normalizeTrainingData, type ZuzuStorageError } from "./model";
import { completeSession, forgetStoreKeys, journalTuning, loadTrainingData, retryPendingSave, saveTrainingData } from "./storage";
import { participant, participantId, QuotaStorage, samples, session } from "./testing/fakes";
import { headlessPath, HeadlessHost } from "./testing/headlessHost";

const tuning = { ...journalTuning };

afterEach(() => {
  setBridgeForTests(undefined);
  vi.unstubAllGlobals();
  Object.assign(journalTuning, tuning);
});

async function started(home?: string): Promise<HeadlessHost> {
  // a store file of 8 MiB, 24 MiB in memory
  const h = new HeadlessHost(home, { VELMORA_STORE_BOUNDS: `${8 << 20},${24 << 20}` });
  await h.ready;
  setBridgeForTests(h);
  forgetStoreKeys();
  return h;
}

/** Fills the store file with padding keys until less than `room` bytes of its bound are left, and saves it. */
async function fill(host: HeadlessHost, room: number): Promise<void> {
  const rid = await host.invoke("plugin:store|load", { path: "velmora-data.json", options: { autoSave: false } });
  const piece = 1024 * 1024;
  await host.invoke("plugin:store|set", { rid, key: "pad-0", value: "p".repeat(piece) });
  let n = 1;
  // copies made by the host, until one is refused as full; then ever smaller pieces
  while (await host.invoke("plugin:store|set", { rid, key: `pad-${n}`, from: "pad-0" }).then(() => true, () => false)) n += 1;
  for (let size = piece / 2; size >= room / 2; size = Math.floor(size / 2)) {
    if (await host.invoke("plugin:store|set", { rid, key: `pad-${n}`, value: "p".repeat(size) }).then(() => true, () => false)) n += 1;
  }
  await host.invoke("plugin:store|save", { rid });
}

describe.skipIf(!headlessPath)("a store file at its limit", () => {
  it("refuses a session's save once, keeps it, shows the same refusal at the next start, and backs it up", async () => {
    vi.stubGlobal("localStorage", new QuotaStorage(64 * 1024));
    // every save past the first line goes to the store file whole
    journalTuning.foldAtSave = 1;
    const first = await started();
    const s2 = session("s2", "2026-02-01T00:00:00.000Z");
    try {
      await loadTrainingData();
      const saved = await saveTrainingData(normalizeTrainingData({ participants: [participant], zuzuSessions: [session("s1", "2026-01-01T00:00:00.000Z")] }));
      await fill(first, 256);
      const refused = await completeSession(saved, s2, samples(5), samples(3)).then(() => null, (e: unknown) => e as ZuzuStorageError);
      expect(refused).toMatchObject({ name: "ZuzuStorageError", retryable: false, kind: "full" });
      expect(refused!.message).toMatch(/^训练数据未保存：数据文件已达到大小上限，已保存的数据未受影响。本次内容已保留在本机恢复缓存中。 原因：/);
      await first.close(true);

      const next = await started(first.home);
      const calls: string[] = [];
      const invoke = next.invoke.bind(next);
      vi.spyOn(next, "invoke").mockImplementation((cmd, args) => {
        calls.push(cmd + (typeof args.key === "string" ? " " + args.key : ""));
        return invoke(cmd, args);
      });
      try {
        const shown = await loadTrainingData();
        expect(shown).toMatchObject({ state: "recovery-required", message: refused!.message, finalRefusal: { kind: "full" }, unsavedSessionIds: ["s2"] });
        // no retry that cannot work: refused at once, nothing sent to the store file
        await expect(retryPendingSave()).rejects.toMatchObject({ message: refused!.message, retryable: false });
        expect(calls.filter((c) => c === "plugin:store|set primary")).toEqual([]);
        // the kept session, with its raw data, in the full backup of what the page shows
        const backup = JSON.parse(await exportFullBackup(saved, "0.3.211"));
        expect(backup.data.zuzuSessions.map((s: { id: string }) => s.id)).toEqual(["s2", "s1"]);
        expect(backup.rawSessions[participantId].s2).toHaveLength(5);
        expect(backup.thoraxRawSessions[participantId].s2).toHaveLength(3);
      } finally {
        await next.close();
      }
    } finally {
      rmSync(first.home, { recursive: true, force: true });
    }
  }, 300_000);
});
