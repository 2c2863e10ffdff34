// A restore whose direction the host could not write down at once (the
// journal's rewrite failing at each of its steps, a folder left at its staged
// name, the store file's flush failing after its rename), followed by what a
// clinic does next (a session recorded, the window closed) and a new start
// on the same folder: the page shows the restored document with the session
// recorded after it, every raw session of both readable, exactly as when
// nothing failed. The failures come from the test build's file system
// (VELMORA_FAIL_AT=N fails its Nth state-changing call once, as a full disk
// would); VELMORA_KILL_TRACE finds the numbers of the steps.
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { exportFullBackup, importFullBackup } from "./backup";
import { normalizeTrainingData, type TrainingData } from "./model";
import { completeSession, loadTrainingData, readThoraxRawSession, readZuzuRawSession, saveTrainingData } from "./storage";
import { headlessPath, HeadlessHost, rawFiles } from "./testing/headlessHost";
import { participant, QuotaStorage, samples, session } from "./testing/fakes";
import { copyStorage, sortedText, stagedNames, startPage, useHostPages } from "./testing/hostPages";

const hosts: HeadlessHost[] = [];
const folders: string[] = [];
useHostPages(hosts, folders);

async function start(home: string | undefined, storage: QuotaStorage, env: Record<string, string> = {}): Promise<HeadlessHost> {
  const host = await startPage(home, storage, env);
  hosts.push(host);
  return host;
}

async function stop(host: HeadlessHost): Promise<void> {
  await host.close();
  expect(await host.exited).toBe(0);
  hosts.splice(hosts.indexOf(host), 1);
}

interface Step {
  n: number;
  op: string;
  what: string;
}

function readTrace(path: string): Step[] {
  return readFileSync(path, "utf8")
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => {
      const [n, ...rest] = line.split(" ");
      const what = rest.join(" ");
      const op = what.startsWith("fsync dir ") ? "fsync dir" : what.startsWith("mkdir -p ") ? "mkdir -p" : rest[0];
      return { n: Number(n), op, what: what.slice(op.length + 1) };
    });
}

describe.skipIf(!headlessPath)("a restore whose direction could not be written at once", () => {
  let template: string;
  let templateStorage: QuotaStorage;
  let backupText: string;
  /** What the page shows after the sequence when nothing fails, and the raw files then. */
  let expected: { data: string; raw: Record<string, unknown>; files: Record<string, string> };
  /** The numbers of the file calls of the sequence, as a run without failures makes them. */
  let steps: Step[];

  /** A copy of the template: a data folder with one participant's session of both devices. */
  function fromTemplate(): { home: string; storage: QuotaStorage } {
    const home = mkdtempSync(join(tmpdir(), "velmora-direction-"));
    folders.push(home);
    cpSync(template, home, { recursive: true });
    return { home, storage: copyStorage(templateStorage) };
  }

  /**
   * The restore, then a session recorded after it (saved with the document),
   * then the window closed; answers what the settles of the restore answered.
   */
  async function restoreThenRecord(home: string, storage: QuotaStorage, env: Record<string, string>, before?: (host: HeadlessHost) => void) {
    const host = await start(home, storage, env);
    before?.(host);
    const answers: unknown[] = [];
    const invoke = host.invoke.bind(host);
    host.invoke = async (cmd, args) => {
      const answer = await invoke(cmd, args);
      if (cmd === "settle_full_backup_restore") answers.push(answer);
      return answer;
    };
    await loadTrainingData();
    const restored = await importFullBackup(backupText);
    const after = { ...session("after", "2026-03-01T08:00:00.000Z"), participantId: "s-one" };
    await completeSession(restored, after, samples(6, 300), samples(4, 400));
    await stop(host);
    return answers;
  }

  /** The page as it starts again: what it shows, and every shown session's raw data. */
  async function shown(home: string, storage: QuotaStorage) {
    const host = await start(home, storage);
    const loaded = await loadTrainingData();
    const raw: Record<string, unknown> = {};
    for (const s of loaded.data.zuzuSessions) {
      if (s.rawDataRef !== undefined) raw["head " + s.id] = await readZuzuRawSession(s.participantId, s.id);
      if (s.thoraxRawDataRef !== undefined) raw["chest " + s.id] = await readThoraxRawSession(s.participantId, s.id);
    }
    return { host, loaded, raw };
  }

  beforeAll(async () => {
    // The backup: 学员一 with two sessions of both devices.
    const b = await start(undefined, new QuotaStorage(64 * 1024 * 1024));
    await loadTrainingData();
    const first = { ...participant, id: "s-one", name: "学员一" };
    let d: TrainingData = await saveTrainingData({ ...normalizeTrainingData({}), participants: [first] });
    for (const [i, id] of ["a1", "a2"].entries()) {
      d = (await completeSession(d, { ...session(id, `2026-02-0${i + 1}T08:00:00.000Z`), participantId: first.id }, samples(5 + i, i * 100), samples(3, i * 50))).data;
    }
    backupText = await exportFullBackup(d, "0.3.211");
    await stop(b);

    // The live folder: another participant.
    templateStorage = new QuotaStorage(64 * 1024 * 1024);
    template = mkdtempSync(join(tmpdir(), "velmora-direction-"));
    folders.push(template);
    const o = await start(template, templateStorage);
    await loadTrainingData();
    const live = await saveTrainingData({ ...normalizeTrainingData({}), participants: [participant] });
    await completeSession(live, session("old-1", "2026-01-05T08:00:00.000Z"), samples(4, 7), samples(2, 9));
    await stop(o);

    // The sequence without failures, traced.
    const { home, storage } = fromTemplate();
    const trace = join(home, "trace");
    await restoreThenRecord(home, storage, { VELMORA_KILL_TRACE: trace });
    steps = readTrace(trace);
    const again = await shown(home, storage);
    expected = { data: sortedText(again.loaded.data), raw: again.raw, files: rawFiles(again.host.dataDir) };
    expect(again.loaded.data.zuzuSessions.map((s) => s.id).sort()).toEqual(["a1", "a2", "after"]);
    expect(Object.keys(again.raw)).toHaveLength(6);
    await stop(again.host);
  });

  /** The first step after `from` doing `op` on a path that holds `part` (in `trace`, or the run without failures). */
  function step(op: string, part: string, from = 0, trace = steps): number {
    const found = trace.find((s) => s.n > from && s.op === op && s.what.includes(part));
    if (!found) throw new Error(`no ${op} of ${part} after ${from}`);
    return found.n;
  }
  const rewrite = ".document.staged";
  // The commit's settle: the journal's rewrite, then the folder's flush.
  const direction = (op: string) => () => {
    const created = step("create", rewrite);
    if (op === "create") return [created];
    if (op === "fsync dir") return [step("fsync dir", "com.korvane.velmora", step("rename", rewrite, created))];
    return [step(op, rewrite, created - 1)];
  };
  // The restore's store save: its rename, then the folder's flush.
  const markedFlush = () => step("fsync dir", "com.korvane.velmora", step("rename", "velmora-data.json.staged", step("rename", "zuzu-raw.restore-")));
  // That flush failing, then (the calls after it go otherwise) `op` on a path with `part`.
  const afterMarkedFlush = (op: string, part: string) => async () => {
    const first = markedFlush();
    const { home, storage } = fromTemplate();
    const trace = join(home, "trace");
    await restoreThenRecord(home, storage, { VELMORA_FAIL_AT: String(first), VELMORA_KILL_TRACE: trace });
    return [first, step(op, part, first, readTrace(trace))];
  };

  // The answers of the commit's settle and of the one after the next save (the session's raw save
  // has settled the restore on its way: "none").
  it.each<[string, () => number[] | Promise<number[]>, unknown[]]>([
    ["the rewrite's creation", direction("create"), ["unsettled", "none"]],
    ["its write", direction("write"), ["unsettled", "none"]],
    ["its flush", direction("fsync"), ["unsettled", "none"]],
    ["its rename", direction("rename"), ["unsettled", "none"]],
    ["the folder's flush after it", direction("fsync dir"), ["unsettled", "none"]],
    // The file holds the restore's document, the save failed, and the settle cannot write either.
    ["the store file's flush after its rename, and then the rewrite's creation", afterMarkedFlush("create", rewrite), ["unsettled", "none"]],
    // The direction is written, the old root cannot go yet.
    ["the store file's flush after its rename, and then the old root's removal", afterMarkedFlush("unlink", "zuzu-raw.previous-"), ["forward-pending"]],
  ])("failed at %s: the restore and the session after it stand", async (_name, failing, settles) => {
    const { home, storage } = fromTemplate();
    const fail = await failing();
    const where = `failing call ${fail.join(",")}`;
    expect(await restoreThenRecord(home, storage, { VELMORA_FAIL_AT: fail.join(",") }), where).toEqual(settles);
    const again = await shown(home, storage);
    expect(sortedText(again.loaded.data), where).toBe(expected.data);
    expect(again.loaded.state, where).toBe("healthy");
    expect(again.raw, where).toEqual(expected.raw);
    expect(rawFiles(again.host.dataDir), where).toEqual(expected.files);
    // A second start finds nothing left of the restore.
    await stop(again.host);
    const third = await start(home, storage);
    await loadTrainingData();
    expect(stagedNames(third.dataDir), where).toEqual([]);
  });

  it("the store file's write failing, and then the rewrite's creation: the old document stands with the session recorded after it", async () => {
    const markedWrite = step("write", "velmora-data.json.staged", step("rename", "zuzu-raw.restore-"));
    const traced = fromTemplate();
    const trace = join(traced.home, "trace");
    const record = async (home: string, storage: QuotaStorage, env: Record<string, string>, refusal: string) => {
      const host = await start(home, storage, env);
      const { data } = await loadTrainingData();
      await expect(importFullBackup(backupText)).rejects.toMatchObject({ message: expect.stringContaining(refusal) });
      const after = { ...session("after", "2026-03-01T08:00:00.000Z"), participantId: participant.id };
      await completeSession(data, after, samples(6, 300), samples(4, 400));
      await stop(host);
    };
    await record(traced.home, traced.storage, { VELMORA_FAIL_AT: String(markedWrite), VELMORA_KILL_TRACE: trace }, "备份导入失败，恢复前的数据未受影响");
    const fail = [markedWrite, step("create", rewrite, markedWrite, readTrace(trace))];
    const { home, storage } = fromTemplate();
    // The rollback waits for the next settle: the session's raw save, which makes it first.
    await record(home, storage, { VELMORA_FAIL_AT: fail.join(",") }, "备份导入未完成");
    const again = await shown(home, storage);
    expect(again.loaded.data.zuzuSessions.map((s) => s.id).sort()).toEqual(["after", "old-1"]);
    expect(again.raw["head after"]).toEqual(expected.raw["head after"]);
    expect(again.raw["chest after"]).toEqual(expected.raw["chest after"]);
    expect(Object.keys(again.raw).sort()).toEqual(["chest after", "chest old-1", "head after", "head old-1"]);
    expect(Object.keys(rawFiles(again.host.dataDir)).filter((f) => f.includes("s-one"))).toEqual([]);
    expect(stagedNames(again.host.dataDir)).toEqual([]);
  });

  it("a folder left at the journal's staged name keeps the restore standing through saves and starts until it is gone", async () => {
    const { home, storage } = fromTemplate();
    // The folder appears once the journal does, before the page's settle.
    await restoreThenRecord(home, storage, {}, (host) => {
      const invoke = host.invoke.bind(host);
      host.invoke = async (cmd, args) => {
        if (cmd === "settle_full_backup_restore") {
          const journal = readdirSync(host.dataDir).find((n) => n.startsWith("raw-restore-") && n.endsWith(".document"));
          if (journal !== undefined && !existsSync(join(host.dataDir, journal + ".staged"))) {
            mkdirSync(join(host.dataDir, journal + ".staged"));
            writeFileSync(join(host.dataDir, journal + ".staged", "note.txt"), "x");
          }
        }
        return invoke(cmd, args);
      };
    });
    // Started again with the folder still there: the direction still cannot
    // be written, and another save must carry the mark too.
    const second = await shown(home, storage);
    expect(sortedText(second.loaded.data)).toBe(expected.data);
    expect(second.raw).toEqual(expected.raw);
    const more = await saveTrainingData({ ...second.loaded.data, participants: [...second.loaded.data.participants, { ...participant, id: "p2", name: "王五" }] });
    expect(JSON.parse(readFileSync(join(second.host.dataDir, "velmora-data.json"), "utf8")).primary.restoreMark).toMatch(/^[0-9a-f-]{36}$/);
    // Another restore would drop that mark: it is refused, and changes nothing.
    const files = rawFiles(second.host.dataDir);
    await expect(importFullBackup(backupText)).rejects.toMatchObject({ message: expect.stringContaining("上一次备份导入的结果尚未能写入磁盘") });
    expect(rawFiles(second.host.dataDir)).toEqual(files);
    await stop(second.host);

    // The folder removed: the next start settles the restore forward.
    const left = readdirSync(join(home, "com.korvane.velmora")).find((n) => n.endsWith(".document.staged"))!;
    rmSync(join(home, "com.korvane.velmora", left), { recursive: true });
    const third = await shown(home, storage);
    expect(sortedText(third.loaded.data)).toBe(sortedText(more));
    expect(third.raw).toEqual(expected.raw);
    expect(rawFiles(third.host.dataDir)).toEqual(expected.files);
    expect(stagedNames(third.host.dataDir)).toEqual([]);
  });
});
