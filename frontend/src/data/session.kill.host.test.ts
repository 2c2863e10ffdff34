// A finished session's save killed at each of its state-changing file calls
// (the native core's kill-point hook: VELMORA_KILL_AT=N ends the process
// before its Nth rename, unlink, mkdir, rmdir, fsync, write or file
// creation): its stage, its head and chest raw files, its journal line,
// the stage's removal. Started again on the same folder, the page
// shows the old document, or the new one, or offers the unfinished save,
// whose retry stores the session with its raw data; nothing of a session
// that did not come back is left, and the page's localStorage holds nothing
// of the document. Each kill that leaves the session's head file is tried
// once more with that file there but damaged (its last 3 bytes cut): the
// start keeps the session and the file, and says so.
//
// The folder holds a clinic's records: VELMORA_SESSION_KILL_SESSIONS
// sessions (300 when unset; the clinic setting is 100000).
import { cpSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, truncateSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../native/bridge";
import { normalizeTrainingData, storageKeys, type TrainingData } from "./model";
import { completeSession, forgetStoreKeys, loadTrainingData, readThoraxRawSession, readZuzuRawSession, retryPendingSave, saveTrainingData } from "./storage";
import { largeDocument } from "./testing/documents";
import { headlessPath, HeadlessHost, rawFiles } from "./testing/headlessHost";
import { QuotaStorage, samples, session } from "./testing/fakes";

const killedStatus = 86;
const sessionCount = Number(process.env.VELMORA_SESSION_KILL_SESSIONS) || 300;
// The clinic-sized setting prints each kill's outcome and the loop's time, and may take an hour.
const long = process.env.VELMORA_SESSION_KILL_SESSIONS !== undefined;
// Far less than one document: whatever grows with it must live elsewhere.
const pageQuota = 64 * 1024;

/** JSON text with every object's members in name order: the same for equal documents. */
function text(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    v !== null && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) : v,
  );
}

const folders: string[] = [];
const hosts: HeadlessHost[] = [];

/** A host on `home`, the page's bridge, with the page's storage; a new page knows nothing of the store yet. */
async function start(home: string, storage: QuotaStorage, env: Record<string, string> = {}): Promise<HeadlessHost> {
  const host = new HeadlessHost(home, env);
  hosts.push(host);
  await host.ready;
  setBridgeForTests(host);
  vi.stubGlobal("localStorage", storage);
  forgetStoreKeys();
  return host;
}

/** Whether the data folder's stage file holds a stage. */
function staged(dataDir: string): boolean {
  const file = join(dataDir, storageKeys.stageFile);
  if (!existsSync(file)) return false;
  return (JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>)[storageKeys.stage] !== undefined;
}

afterEach(async () => {
  setBridgeForTests(undefined);
  vi.unstubAllGlobals();
  for (const h of hosts.splice(0)) await h.close(true);
});

afterAll(() => {
  for (const f of folders.splice(0)) rmSync(f, { recursive: true, force: true });
});

describe.skipIf(!headlessPath)(`a session's save killed at any file step (${sessionCount} sessions)`, () => {
  let template: string;
  let old: TrainingData;
  const added = { ...session("new-1", "2026-12-01T08:00:00.000Z"), participantId: "participant-0" };
  const head = samples(6, 11);
  const chest = samples(3, 5);

  beforeAll(async () => {
    template = mkdtempSync(join(tmpdir(), "velmora-session-kill-"));
    folders.push(template);
    const host = await start(template, new QuotaStorage(pageQuota));
    await loadTrainingData();
    old = await saveTrainingData(largeDocument(1, sessionCount));
    await host.close(true);
    hosts.length = 0;
  }, long ? 3600_000 : 600_000);

  it("starts again old, new or offering the unfinished save, whose retry stores the session with its raw data", async () => {
    const seen = new Set<string>();
    const began = Date.now();
    let expectedNew: string | undefined;
    for (let kill = 1; ; kill += 1) {
      const home = mkdtempSync(join(tmpdir(), "velmora-session-kill-"));
      folders.push(home);
      cpSync(template, home, { recursive: true });
      const storage = new QuotaStorage(pageQuota);

      const host = await start(home, storage, { VELMORA_KILL_AT: String(kill) });
      // the data folder as the kill left it, for the damaged-file row (taken below)
      const damagedHome = mkdtempSync(join(tmpdir(), "velmora-session-kill-"));
      folders.push(damagedHome);
      const outcome = await loadTrainingData()
        .then(({ data }) => completeSession(data, added, head, chest))
        .then(
          (done) => {
            expectedNew = text(done.data);
            return "stored";
          },
          (error: unknown) => "failed: " + String((error as Error)?.message ?? error),
        );
      await host.close(true);
      const status = await host.exited;
      hosts.length = 0;
      const where = `kill before file call ${kill} (${outcome}, exit ${status})`;
      cpSync(home, damagedHome, { recursive: true });
      damagedRows += await damagedRow(damagedHome, storage.snapshot(), where);

      await start(home, storage);
      let shown = await loadTrainingData();
      let kind: string;
      if (shown.state === "recovery-required") {
        kind = "offered";
        expect(shown.message, where).toMatch(/^检测到 .* 未完成的保存，请重试。$/);
        expect(shown.data.zuzuSessions[0]?.id, where).toBe(added.id);
        // the session it offers is counted as unsaved until the retry stores it (unless the store file already has it)
        expect(["new-1"], where).toEqual(expect.arrayContaining(shown.unsavedSessionIds ?? []));
        await retryPendingSave();
        for (const h of hosts.splice(0)) await h.close(true);
        await start(home, storage);
        shown = await loadTrainingData();
      } else kind = shown.data.zuzuSessions.some((s) => s.id === added.id) ? "new" : "old";
      expect(shown.state, where).toBe("healthy");

      const shownText = text(shown.data);
      const isNew = shown.data.zuzuSessions.some((s) => s.id === added.id);
      const raw = rawFiles(join(home, "com.korvane.velmora"));
      // (a staged raw file a killed write leaves, "<session>.json.staged", is the start's own clean-up, not the page's)
      const ownRaw = Object.keys(raw).filter((path) => path.endsWith("/new-1.json"));
      if (isNew) {
        expect(shown.data.zuzuSessions.length, where).toBe(old.zuzuSessions.length + 1);
        if (expectedNew !== undefined) expect(shownText, where).toBe(expectedNew);
        expect(await readZuzuRawSession(added.participantId, added.id), where).toEqual(head);
        expect(await readThoraxRawSession(added.participantId, added.id), where).toEqual(chest);
      } else {
        expect(shownText, where).toBe(text(normalizeTrainingData(old)));
        // nothing of the session that did not come back
        expect(ownRaw, where).toEqual([]);
      }
      const dataDir = join(home, "com.korvane.velmora");
      expect(staged(dataDir), where).toBe(false);
      // nor a store file's staged write (a raw file's, in its session's folder, is the raw store's own clean-up)
      expect(readdirSync(dataDir).filter((name) => name.endsWith(".staged")), where).toEqual([]);
      expect(storage.length, where).toBe(0);
      seen.add(kind);
      if (long) console.log(`${where}: ${kind}`);
      for (const h of hosts.splice(0)) await h.close(true);
      rmSync(home, { recursive: true, force: true });

      if (status !== killedStatus) {
        // the run reached its end before call `kill`: the session stood
        expect(outcome, where).toBe("stored");
        expect(kind, where).toBe("new");
        break;
      }
    }
    if (long) console.log(`${sessionCount} sessions: the kill loop took ${((Date.now() - began) / 1000).toFixed(0)} s`);
    expect([...seen].sort()).toEqual(["new", "offered", "old"]);
    expect(damagedRows, "kills that left the head file").toBeGreaterThan(0);
    expect(damagedOffered, "a damaged file's session offered").toBe(true);
  }, long ? 4 * 3600_000 : 900_000);

  let damagedRows = 0;
  let damagedOffered = false;

  /**
   * The row "raw file present but damaged or unreadable": the folder a kill
   * left, with the session's head file cut by 3 bytes. Whatever names the
   * session, the start deletes nothing of it; a stage that names it is
   * offered with the damaged file said, and its retry stores the record.
   * 0 when the kill left no head file.
   */
  async function damagedRow(home: string, pageItems: Record<string, string>, killed: string): Promise<number> {
    const dataDir = join(home, "com.korvane.velmora");
    const file = join(dataDir, "zuzu-raw", added.participantId, added.id + ".json");
    if (!existsSync(file)) {
      rmSync(home, { recursive: true, force: true });
      return 0;
    }
    const where = killed + ", its head file damaged";
    truncateSync(file, readFileSync(file).length - 3);
    const damaged = readFileSync(file);
    const storage = new QuotaStorage(pageQuota);
    for (const [key, value] of Object.entries(pageItems)) storage.setItem(key, value);
    await start(home, storage);
    let shown = await loadTrainingData();
    if (shown.state === "recovery-required") {
      damagedOffered = true;
      expect(shown.message, where).toMatch(/^检测到 .* 未完成的保存，请重试。 其中 1 次训练的原始数据文件存在但无法读取，已原样保留，未删除/);
      expect(shown.unreadableSessionIds, where).toEqual([added.id]);
      expect(shown.data.zuzuSessions[0]?.id, where).toBe(added.id);
      await retryPendingSave();
      for (const h of hosts.splice(0)) await h.close(true);
      await start(home, storage);
      shown = await loadTrainingData();
      expect(shown.data.zuzuSessions.some((s) => s.id === added.id), where).toBe(true);
    }
    expect(shown.state, where).toBe("healthy");
    // every record kept, and the damaged file as it was
    expect(shown.data.zuzuSessions.length, where).toBeGreaterThanOrEqual(old.zuzuSessions.length);
    expect(readFileSync(file).equals(damaged), where).toBe(true);
    for (const h of hosts.splice(0)) await h.close(true);
    rmSync(home, { recursive: true, force: true });
    return 1;
  }
});
