// A second copy of the application started on the data folder of one that is
// restoring a full backup (a double click on the icon is enough): it is
// refused in words before it touches anything, and the first one's restore
// stands whole, every raw session readable.
import { spawnSync } from "node:child_process";
import { cpSync, existsSync, lstatSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../native/bridge";
import { exportFullBackup, importFullBackupFile } from "./backup";
import { pickOpenPath } from "./files";
import { normalizeTrainingData, type TrainingData } from "./model";
import { completeSession, forgetStoreKeys, loadTrainingData, readThoraxRawSession, readZuzuRawSession, saveTrainingData } from "./storage";
import { headlessPath, HeadlessHost, rawFiles } from "./testing/headlessHost";
import { participant, QuotaStorage, samples, session } from "./testing/fakes";

const folderInUseStatus = 75;

/** Every entry under `dir` with what a change to it would alter. */
function snapshot(dir: string): Record<string, string> {
  const out: Record<string, string> = {};
  const walk = (rel: string) => {
    for (const name of readdirSync(join(dir, rel)).sort()) {
      const path = rel ? rel + "/" + name : name;
      const st = lstatSync(join(dir, path));
      out[path] = `${st.mode} ${st.ino} ${st.size} ${st.mtimeMs}`;
      if (st.isDirectory()) walk(path);
    }
  };
  walk("");
  return out;
}

/** Names a restore under way keeps in the data folder: staged trees, kept-aside roots, journals. */
function restoreNames(dir: string): string[] {
  return readdirSync(dir).filter((n) => /\.restore-|\.previous-|^raw-restore-/.test(n)).sort();
}

async function start(home: string | undefined, storage: QuotaStorage): Promise<HeadlessHost> {
  const host = new HeadlessHost(home);
  await host.ready;
  setBridgeForTests(host);
  vi.stubGlobal("localStorage", storage);
  forgetStoreKeys();
  return host;
}

/** The page's raw data of every session it shows. */
async function shownRaw(data: TrainingData): Promise<Record<string, unknown>> {
  const raw: Record<string, unknown> = {};
  for (const s of data.zuzuSessions) {
    raw["head " + s.id] = await readZuzuRawSession(s.participantId, s.id);
    if (s.thoraxRawDataRef !== undefined) raw["chest " + s.id] = await readThoraxRawSession(s.participantId, s.id);
  }
  return raw;
}

const folders: string[] = [];
const hosts: HeadlessHost[] = [];

afterEach(async () => {
  setBridgeForTests(undefined);
  vi.unstubAllGlobals();
  for (const h of hosts.splice(0)) await h.close();
});

afterAll(() => {
  for (const f of folders.splice(0)) rmSync(f, { recursive: true, force: true });
});

describe.skipIf(!headlessPath)("a second host on the folder of a restore under way", () => {
  let template: string;
  let storageBytes: [string, string][];
  let backupText: string;
  let restored: { data: TrainingData; files: Record<string, string>; raw: Record<string, unknown> };

  beforeAll(async () => {
    // The backup: 学员一 with two head sessions, one with chest data.
    const backupHost = await start(undefined, new QuotaStorage(64 * 1024 * 1024));
    await loadTrainingData();
    const first = { ...participant, id: "s-one", name: "学员一" };
    let d = await saveTrainingData({ ...normalizeTrainingData({}), participants: [first] });
    for (const [i, id] of ["a1", "a2"].entries()) {
      const s = { ...session(id, `2026-02-0${i + 1}T08:00:00.000Z`), participantId: first.id };
      d = (await completeSession(d, s, samples(5 + i, i * 100), i === 0 ? samples(3, 50) : undefined)).data;
    }
    const data = normalizeTrainingData(d);
    restored = { data, files: rawFiles(backupHost.dataDir), raw: await shownRaw(data) };
    backupText = await exportFullBackup(data, "0.3.211");
    await backupHost.close();

    // The folder before the restore: another participant with one session.
    template = mkdtempSync(join(tmpdir(), "velmora-second-"));
    folders.push(template);
    const storage = new QuotaStorage(64 * 1024 * 1024);
    const host = await start(template, storage);
    await loadTrainingData();
    const o = await saveTrainingData({ ...normalizeTrainingData({}), participants: [participant] });
    await completeSession(o, session("old-1", "2026-01-05T08:00:00.000Z"), samples(4, 7), samples(2, 9));
    await host.close();
    storageBytes = [];
    for (let i = 0; i < storage.length; i += 1) storageBytes.push([storage.key(i)!, storage.getItem(storage.key(i)!)!]);
  });

  it.each([
    ["the backup read and its trees staged, before the exchange", "before"],
    ["the roots exchanged, before the document's save", "after"],
  ] as const)("%s: the second start is refused in words, touches nothing, and the restore stands whole", async (_name, when) => {
    const home = mkdtempSync(join(tmpdir(), "velmora-second-"));
    folders.push(home);
    cpSync(template, home, { recursive: true });
    const storage = new QuotaStorage(64 * 1024 * 1024);
    for (const [k, v] of storageBytes) storage.setItem(k, v);

    const host = await start(home, storage);
    hosts.push(host);
    await loadTrainingData();
    const chosen = join(home, "chosen.json");
    writeFileSync(chosen, backupText);
    host.dialogAnswers.push(chosen);
    await pickOpenPath("完整数据备份", ["json"]);

    let second: { status: number | null; stderr: string; stdout: string } | undefined;
    let kept: string[] = [];
    const secondStart = () => {
      kept = restoreNames(host.dataDir);
      const before = snapshot(host.dataDir);
      const run = spawnSync(headlessPath, [], {
        env: { ...process.env, XDG_DATA_HOME: home },
        input: JSON.stringify({ invoke: { id: 1, cmd: "settle_backup_restores", args: {} } }) + "\n",
        encoding: "utf8",
        timeout: 60_000,
      });
      second = { status: run.status, stderr: run.stderr, stdout: run.stdout };
      expect(snapshot(host.dataDir)).toEqual(before);
    };
    const invoke = host.invoke.bind(host);
    host.invoke = async (cmd, args) => {
      if (cmd === "restore_full_backup_raw_sessions" && when === "before") secondStart();
      const answer = await invoke(cmd, args);
      if (cmd === "restore_full_backup_raw_sessions" && when === "after") secondStart();
      return answer;
    };

    await importFullBackupFile(chosen);

    // The second host said why and went no further: no start, no answer.
    expect(second).toBeDefined();
    expect(second!.status).toBe(folderInUseStatus);
    expect(second!.stderr).toContain("Velmora 已在运行");
    expect(second!.stderr).toContain(host.dataDir);
    expect(second!.stdout).not.toContain('"ready"');
    expect(second!.stdout).not.toContain('"answer"');
    // It came while the first one's staged trees, or after the exchange its
    // journal, stood.
    expect(kept.some((n) => (when === "before" ? n.includes(".restore-") : n.startsWith("raw-restore-"))), kept.join()).toBe(true);

    // The restore is whole, in this run and at the next start.
    const loaded = await loadTrainingData();
    expect(loaded.data.participants.map((p) => p.id)).toEqual(["s-one"]);
    expect(await shownRaw(loaded.data)).toEqual(restored.raw);
    expect(rawFiles(host.dataDir)).toEqual(restored.files);
    expect(restoreNames(host.dataDir)).toEqual([]);
    await host.close();
    hosts.length = 0;
    expect(await host.exited).toBe(0);

    const again = await start(home, storage);
    hosts.push(again);
    const reloaded = await loadTrainingData();
    expect(await shownRaw(reloaded.data)).toEqual(restored.raw);
    expect(rawFiles(again.dataDir)).toEqual(restored.files);
    expect(existsSync(join(again.dataDir, "velmora.lock"))).toBe(true);
  });
});
