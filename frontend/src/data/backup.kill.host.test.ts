// A restore and an export killed at each of their state-changing file calls
// (the native core's kill-point hook: VELMORA_KILL_AT=N ends the process
// before its Nth rename, unlink, mkdir, rmdir, fsync, write or file
// creation), then started again on the same folder as the application is:
// the page shows the old document with all its raw data or the new one with
// all of its own, and nothing the killed run staged is left.
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../native/bridge";
import { exportFullBackup, exportFullBackupToFile, importFullBackup, importFullBackupFile } from "./backup";
import { pickOpenPath, pickSavePath } from "./files";
import { normalizeTrainingData, type TrainingData } from "./model";
import { completeSession, loadTrainingData, readThoraxRawSession, readZuzuRawSession, saveTrainingData } from "./storage";
import { headlessPath, HeadlessHost, rawFiles } from "./testing/headlessHost";
import { participant, QuotaStorage, samples, session } from "./testing/fakes";
import { copyStorage, sortedText, stagedNames, startPage, useHostPages } from "./testing/hostPages";

const killedStatus = 86;
interface Side {
  data: TrainingData;
  files: Record<string, string>;
}

/** The data a participant's sessions leave: the document and the raw files. */
async function seeded(home: string | undefined, storage: QuotaStorage, build: (data: TrainingData) => Promise<TrainingData>): Promise<{ host: HeadlessHost; side: Side }> {
  const host = await startPage(home, storage);
  await loadTrainingData();
  const data = await build(normalizeTrainingData({}));
  return { host, side: { data: normalizeTrainingData(data), files: rawFiles(host.dataDir) } };
}

/** The page as it starts again: what it shows, and each shown session's raw data as it reads it back. */
async function shownAfterRestart(home: string, storage: QuotaStorage) {
  const host = await startPage(home, storage);
  // What the start itself settled, before the page reads anything.
  const stagedAtStart = stagedNames(host.dataDir);
  const loaded = await loadTrainingData();
  const raw: Record<string, unknown> = {};
  for (const s of loaded.data.zuzuSessions) {
    if (s.rawDataRef !== undefined) raw["head " + s.id] = await readZuzuRawSession(s.participantId, s.id);
    if (s.thoraxRawDataRef !== undefined) raw["chest " + s.id] = await readThoraxRawSession(s.participantId, s.id);
  }
  return { host, loaded, raw, stagedAtStart };
}

const folders: string[] = [];
const hosts: HeadlessHost[] = [];
useHostPages(hosts, folders);

describe.skipIf(!headlessPath)("a restore or an export killed at any file step", () => {
  // The live folder holds another participant (one session with both
  // devices); the backup holds 学员一 with 3 head sessions, 2 of them with chest data.
  let template: string;
  let templateStorage: QuotaStorage;
  let backupText: string;
  let old: Side;
  let restored: Side;
  const oldRaw: Record<string, unknown> = {};
  const newRaw: Record<string, unknown> = {};

  beforeAll(async () => {
    const backupStorage = new QuotaStorage(64 * 1024 * 1024);
    const b = await seeded(undefined, backupStorage, async (data) => {
      const first = { ...participant, id: "s-one", name: "学员一" };
      let d = await saveTrainingData({ ...data, participants: [first] });
      for (const [i, id] of ["a1", "a2", "a3"].entries()) {
        const s = { ...session(id, `2026-02-0${i + 1}T08:00:00.000Z`), participantId: first.id };
        d = (await completeSession(d, s, samples(5 + i, i * 100), i < 2 ? samples(3 + i, i * 50) : undefined)).data;
      }
      return d;
    });
    restored = b.side;
    backupText = await exportFullBackup(restored.data, "0.3.211");
    for (const s of restored.data.zuzuSessions) {
      newRaw["head " + s.id] = await readZuzuRawSession(s.participantId, s.id);
      if (s.thoraxRawDataRef !== undefined) newRaw["chest " + s.id] = await readThoraxRawSession(s.participantId, s.id);
    }
    await b.host.close();

    templateStorage = new QuotaStorage(64 * 1024 * 1024);
    template = mkdtempSync(join(tmpdir(), "velmora-kill-"));
    folders.push(template);
    const o = await seeded(template, templateStorage, async (data) => {
      let d = await saveTrainingData({ ...data, participants: [participant] });
      d = (await completeSession(d, session("old-1", "2026-01-05T08:00:00.000Z"), samples(4, 7), samples(2, 9))).data;
      return d;
    });
    old = o.side;
    for (const s of old.data.zuzuSessions) {
      oldRaw["head " + s.id] = await readZuzuRawSession(s.participantId, s.id);
      oldRaw["chest " + s.id] = await readThoraxRawSession(s.participantId, s.id);
    }
    await o.host.close();
    setBridgeForTests(undefined);
    // The two sides differ in every raw session (the comparisons below see samples).
    expect(newRaw["head a1"]).toHaveLength(5);
    expect(oldRaw["chest old-1"]).toHaveLength(2);
  });

  /** A new folder holding the template's data folder, and a copy of its page storage. */
  function fromTemplate(): { home: string; storage: QuotaStorage } {
    const home = mkdtempSync(join(tmpdir(), "velmora-kill-"));
    folders.push(home);
    cpSync(template, home, { recursive: true });
    return { home, storage: copyStorage(templateStorage) };
  }

  it.each<[string, (chosen: string, host: HeadlessHost) => Promise<unknown>]>([
    [
      "a picked file, read by the host",
      async (chosen, host) => {
        host.dialogAnswers.push(chosen);
        await pickOpenPath("完整数据备份", ["json"]);
        return importFullBackupFile(chosen);
      },
    ],
    ["the file's text, read by the page", async () => importFullBackup(backupText)],
  ])("a restore (%s) killed before each of its file calls starts again old or new, every raw session readable and equal", async (_name, restore) => {
    const seen = new Set<string>();
    for (let kill = 1; ; kill += 1) {
      const { home, storage } = fromTemplate();
      const chosen = join(home, "chosen.json");
      writeFileSync(chosen, backupText);

      const host = await startPage(home, storage, { VELMORA_KILL_AT: String(kill) });
      await loadTrainingData();
      const outcome = await restore(chosen, host).then(
        () => "restored",
        (error: unknown) => "failed: " + String((error as Error)?.message ?? error),
      );
      await host.close();
      const status = await host.exited;
      const where = `kill before file call ${kill} (${outcome}, exit ${status})`;

      const again = await shownAfterRestart(home, storage);
      hosts.push(again.host);
      const { loaded, raw } = again;
      const isOld = sortedText(loaded.data) === sortedText(old.data);
      const isNew = sortedText(loaded.data) === sortedText(restored.data);
      expect(isOld || isNew, where).toBe(true);
      expect(loaded.state, where).toBe("healthy");
      expect(raw, where).toEqual(isNew ? newRaw : oldRaw);
      expect(rawFiles(again.host.dataDir), where).toEqual(isNew ? restored.files : old.files);
      // The documents before a restore are no previous save of its data.
      if (isNew) expect(loaded.canRestorePrevious, where).toBe(false);
      expect(again.stagedAtStart, where).toEqual([]);
      expect(stagedNames(again.host.dataDir), where).toEqual([]);
      expect(stagedNames(home), where).toEqual([]);
      seen.add(isNew ? "new" : "old");
      await again.host.close();
      hosts.length = 0;
      rmSync(home, { recursive: true, force: true });

      if (status !== killedStatus) {
        // The run reached its end before call `kill`: the restore stood.
        expect(outcome, where).toBe("restored");
        expect(isNew, where).toBe(true);
        break;
      }
    }
    expect([...seen].sort()).toEqual(["new", "old"]);
  });

  it("an export killed before each of its file calls leaves the chosen file whole or absent, and nothing staged", async () => {
    for (let kill = 1; ; kill += 1) {
      const { home, storage } = fromTemplate();
      const out = join(home, "out");
      const target = join(out, "backup.json");
      mkdirSync(out);

      const host = await startPage(home, storage, { VELMORA_KILL_AT: String(kill) });
      const { data } = await loadTrainingData();
      const pageText = await exportFullBackup(data, "0.3.211");
      host.dialogAnswers.push(target);
      await pickSavePath("backup.json", "完整数据备份", ["json"]);
      const outcome = await exportFullBackupToFile(target, data, "0.3.211").then(
        () => "written",
        (error: unknown) => "failed: " + String((error as Error)?.message ?? error),
      );
      await host.close();
      const status = await host.exited;
      const where = `kill before file call ${kill} (${outcome}, exit ${status})`;

      const again = await startPage(home, storage);
      hosts.push(again);
      const names = existsSync(out) ? readdirSync(out) : [];
      expect(names.filter((n) => n !== "backup.json"), where).toEqual([]);
      if (names.includes("backup.json")) expect(readFileSync(target, "utf8"), where).toBe(pageText);
      expect(stagedNames(again.dataDir), where).toEqual([]);
      await again.close();
      hosts.length = 0;
      rmSync(home, { recursive: true, force: true });

      if (status !== killedStatus) {
        expect(outcome, where).toBe("written");
        expect(names, where).toEqual(["backup.json"]);
        break;
      }
    }
  });

  /** A host on a copy of the template whose page has picked `out/backup.json` to export to. */
  async function exportPicked() {
    const { home, storage } = fromTemplate();
    const host = await startPage(home, storage);
    const { data } = await loadTrainingData();
    const out = join(home, "out");
    const target = join(out, "backup.json");
    mkdirSync(out);
    host.dialogAnswers.push(target);
    await pickSavePath("backup.json", "完整数据备份", ["json"]);
    return { host, data, out, target };
  }

  it("a page that goes away between an export's writing and its finish leaves no staged file", async () => {
    const { host, data, out, target } = await exportPicked();
    hosts.push(host);
    // The staged file is written; then a new page starts (a reload) before
    // the first one keeps it.
    const invoke = host.invoke.bind(host);
    host.invoke = async (cmd, args) => {
      if (cmd === "finish_full_backup") await invoke("settle_backup_restores", {});
      return invoke(cmd, args);
    };
    await expect(exportFullBackupToFile(target, data, "0.3.211")).rejects.toMatchObject({ message: "没有待完成的备份文件" });
    expect(readdirSync(out)).toEqual([]);
    expect(stagedNames(host.dataDir)).toEqual([]);
  });

  it("a window closed between an export's writing and its finish leaves no staged file once the application has ended", async () => {
    const { host, data, out, target } = await exportPicked();
    const invoke = host.invoke.bind(host);
    host.invoke = async (cmd, args) => {
      if (cmd === "finish_full_backup") await host.close();
      return invoke(cmd, args);
    };
    await expect(exportFullBackupToFile(target, data, "0.3.211")).rejects.toThrow();
    expect(await host.exited).toBe(0);
    expect(readdirSync(out)).toEqual([]);
    expect(stagedNames(host.dataDir)).toEqual([]);
  });

  it("a page that goes away between a read's staging and its restore leaves no staged tree and changes nothing", async () => {
    const { home, storage } = fromTemplate();
    const host = await startPage(home, storage);
    hosts.push(host);
    await loadTrainingData();
    const chosen = join(home, "chosen.json");
    writeFileSync(chosen, backupText);
    host.dialogAnswers.push(chosen);
    await pickOpenPath("完整数据备份", ["json"]);
    // The trees are staged; then a new page starts before the first one restores them.
    const invoke = host.invoke.bind(host);
    host.invoke = async (cmd, args) => {
      if (cmd === "restore_full_backup_raw_sessions") await invoke("settle_backup_restores", {});
      return invoke(cmd, args);
    };
    await expect(importFullBackupFile(chosen)).rejects.toMatchObject({ message: "原始姿态数据恢复失败：没有待恢复的原始数据" });
    expect(stagedNames(host.dataDir)).toEqual([]);
    expect(rawFiles(host.dataDir)).toEqual(old.files);
    expect(sortedText((await loadTrainingData()).data)).toBe(sortedText(old.data));
  });
});
