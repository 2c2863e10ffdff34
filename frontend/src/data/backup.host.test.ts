// The streamed backup against the real native core: the file the host
// writes is byte for byte the text the page makes, a file the page made
// restores through the stream to the same raw files as through the page,
// and a refused or failing restore changes nothing and leaves nothing.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../native/bridge";
import { exportFullBackup, exportFullBackupToFile, importFullBackup, importFullBackupFile } from "./backup";
import { pickOpenPath, pickSavePath } from "./files";
import { normalizeTrainingData, type TrainingData } from "./model";
import { completeSession, saveTrainingData } from "./storage";
import { headlessPath, HeadlessHost, rawFiles } from "./testing/headlessHost";
import { participant, QuotaStorage, session } from "./testing/fakes";
import { useHostPages } from "./testing/hostPages";

const hosts: HeadlessHost[] = [];
useHostPages(hosts);

async function host(): Promise<HeadlessHost> {
  const h = new HeadlessHost();
  hosts.push(h);
  await h.ready;
  setBridgeForTests(h);
  vi.stubGlobal("localStorage", new QuotaStorage(64 * 1024 * 1024));
  return h;
}

/** Samples with what a recording holds, and the number forms the page's round trip changes. */
function richSamples(n: number, seed: number): Record<string, unknown>[] {
  return Array.from({ length: n }, (_, i) => ({
    timestampMs: 1_760_000_000_000 + seed * 1000 + i * 10.25,
    valid: i % 5 !== 3,
    filteredAngles: { yaw: Math.sin(i + seed) * 40, pitch: -0.1 * i, roll: i === 2 ? 1e-7 : 1e21 * (i % 2) },
    rawAngles: { yaw: 12345678901234567890, pitch: -0, roll: 0.1 + 0.2 },
    quaternion: [1, 0, 0, 5e-324],
    "10": "数字键",
    "2": "次序",
    note: i === 1 ? 'line\nbreak "quoted" \\ \u0001 ü 😀' : null,
  }));
}

/** Samples in the plain form every recording has (the host's quick path), with numbers of every form. */
function plainSamples(n: number, seed: number): Record<string, unknown>[] {
  return Array.from({ length: n }, (_, i) => ({
    acceleration: { x: 0.012 * Math.sin(i), y: -0.981 + 0.001 * (i % 7), z: i === 3 ? 1e-7 : 2.5e-300 },
    batteryPercent: 87,
    filteredAngles: { pitch: -0.1 * i, roll: i === 1 ? -0 : 123456.789e10, yaw: Math.sin(i + seed) * 40 },
    magneticField: null,
    note: "中文 \"引号\" \n",
    quaternion: [1, 0.5, -1e21, 9007199254740993],
    timestampMs: 1_760_000_000_000 + i * 10,
    valid: i % 4 !== 1,
  }));
}

/** Two participants (one with a numeric id), head and chest sessions, saved through the page. */
async function seed(): Promise<TrainingData> {
  const second = { ...participant, id: "123", name: "李四" };
  let data = await saveTrainingData(normalizeTrainingData({ participants: [participant, second] }));
  data = (await completeSession(data, session("s1", "2026-01-01T08:00:00.000Z"), richSamples(6, 1))).data;
  data = (await completeSession(data, session("plain", "2026-01-01T09:00:00.000Z"), plainSamples(50, 1), plainSamples(20, 2))).data;
  data = (await completeSession(data, session("7", "2026-01-02T08:00:00.000Z", { kind: "game", game: "targetGuard" }), richSamples(5, 2), richSamples(3, 3))).data;
  data = (await completeSession(data, { ...session("s3", "2026-01-03T08:00:00.000Z"), participantId: "123" }, richSamples(4, 4), richSamples(2, 5))).data;
  return data;
}

/** Every file under the data folder's raw roots, and every name in the data folder. */
function rawTree(dir: string): { names: string[]; files: Record<string, string> } {
  return { names: readdirSync(dir).sort(), files: rawFiles(dir) };
}

async function exportThroughHost(h: HeadlessHost, data: TrainingData): Promise<string> {
  const path = join(h.home, "backup.json");
  h.dialogAnswers.push(path);
  expect(await pickSavePath("b.json", "完整数据备份", ["json"])).toBe(path);
  await exportFullBackupToFile(path, data, "0.3.211");
  return path;
}

async function restoreThroughHost(h: HeadlessHost, text: string): Promise<TrainingData> {
  const path = join(h.home, "chosen.json");
  writeFileSync(path, text);
  h.dialogAnswers.push(path);
  expect(await pickOpenPath("完整数据备份", ["json"])).toBe(path);
  const progress: number[] = [];
  const restored = await importFullBackupFile(path, (p) => progress.push(p.done));
  expect(progress.at(-1)).toBe(Buffer.byteLength(text));
  return restored;
}

describe.skipIf(!headlessPath)("streamed full backup through the native core", () => {
  it("writes exactly the page's text, and a page-made file restores to the same raw files as through the page", async () => {
    const a = await host();
    const data = await seed();
    const pageText = await exportFullBackup(data, "0.3.211");
    const path = await exportThroughHost(a, data);
    expect(readFileSync(path, "utf8")).toBe(pageText);
    expect(existsSync(path + ".staged")).toBe(false);
    const original = rawTree(a.dataDir).files;

    // Into a fresh data folder, through the stream.
    const b = await host();
    const restored = await restoreThroughHost(b, pageText);
    expect(JSON.stringify(restored)).toBe(JSON.stringify(normalizeTrainingData(data)));
    const streamed = rawTree(b.dataDir);
    expect(streamed.files).toEqual(original);
    expect(streamed.names.filter((n) => n.includes(".restore-") || n.includes(".previous-"))).toEqual([]);

    // And through the page's own restore, for the same files.
    const c = await host();
    await importFullBackup(pageText);
    expect(rawTree(c.dataDir).files).toEqual(streamed.files);
  });

  const edit = (change: (b: Record<string, any>) => void) => (t: string) => {
    const b = JSON.parse(t);
    change(b);
    return JSON.stringify(b, null, 2);
  };
  const notUtf8 = (t: string) => {
    const at = Buffer.from(t.slice(0, t.indexOf("数字键")));
    return Buffer.concat([at, Buffer.from([0xff]), Buffer.from(t.slice(t.indexOf("数字键")))]);
  };
  it.each<[string, (t: string) => string | Buffer, string]>([
    ["counts that do not match", edit((b) => (b.integrity.thoraxRawSessionCount += 1)), "备份完整性计数不一致，已停止恢复。"],
    ["a truncated file", (t) => t.slice(0, Math.floor(t.length * 0.8)), "备份文件不是有效的 JSON 文件。"],
    ["a wrong-shaped sample in the last session", edit((b) => (b.thoraxRawSessions["123"].s3[1].filteredAngles.roll = "0")), "备份中的原始姿态样本格式无效。"],
    ["a head count off in the last session", edit((b) => b.rawSessions["123"].s3.pop()), "记录 s3 的头部原始样本数与摘要不一致，已停止恢复。"],
    ["an id that is not a path identifier", edit((b) => (b.rawSessions["123"]["../x"] = [])), "备份文件格式不正确。"],
    ["a __proto__ member in a sample", (t) => t.replace('"valid": true', '"valid": true, "__proto__": {}'), "备份文件格式不正确。"],
    ["text that is not UTF-8", notUtf8, "无法读取文件：文件不是有效的 UTF-8 文本"],
  ])("refuses %s with the page's message and changes nothing", async (_name, tamper, message) => {
    const a = await host();
    const data = await seed();
    const text = tamper(await exportFullBackup(data, "0.3.211"));
    const before = rawTree(a.dataDir);
    const path = join(a.home, "bad.json");
    writeFileSync(path, text);
    a.dialogAnswers.push(path);
    await pickOpenPath("完整数据备份", ["json"]);
    await expect(importFullBackupFile(path)).rejects.toMatchObject({ message });
    expect(rawTree(a.dataDir)).toEqual(before);
    if (typeof text === "string") await expect(importFullBackup(text)).rejects.toMatchObject({ message });
  });

  // What is no backup file at all is refused at once in words: a folder, a
  // device, a FIFO, a file of zeros (sparse, 4 GiB) and text nested deeper
  // than any backup; the progress never passes the first few MiB.
  it.each<[string, (home: string) => string, string]>([
    ["a folder", (home) => (mkdirSync(join(home, "folder.json")), join(home, "folder.json")), "无法读取文件：是文件夹，不是文件：Is a directory (os error 21)"],
    ["a device", () => "/dev/zero", "无法读取文件：不是普通文件（设备、管道或套接字）：Invalid argument (os error 22)"],
    [
      "a FIFO",
      (home) => (execFileSync("mkfifo", [join(home, "fifo.json")]), join(home, "fifo.json")),
      "无法读取文件：不是普通文件（设备、管道或套接字）：Invalid argument (os error 22)",
    ],
    ["4 GiB of zeros", (home) => (writeFileSync(join(home, "zeros.json"), ""), truncateSync(join(home, "zeros.json"), 4 * 2 ** 30), join(home, "zeros.json")), "备份文件不是有效的 JSON 文件。"],
    [
      "nesting 200,000 deep",
      (home) => (writeFileSync(join(home, "deep.json"), "[".repeat(200_000) + "]".repeat(200_000)), join(home, "deep.json")),
      "备份文件的嵌套层级过深，不是有效的备份文件。",
    ],
  ])("refuses %s at once with its own text and changes nothing", async (_name, make, message) => {
    const a = await host();
    await seed();
    const before = rawTree(a.dataDir);
    const path = make(a.home);
    a.dialogAnswers.push(path);
    await pickOpenPath("完整数据备份", ["json"]);
    const progress: number[] = [];
    await expect(importFullBackupFile(path, (p) => progress.push(p.done))).rejects.toMatchObject({ message });
    expect(Math.max(0, ...progress)).toBeLessThanOrEqual(8 * 2 ** 20);
    expect(rawTree(a.dataDir)).toEqual(before);
  });

  it("a failed export check leaves no file under the chosen name", async () => {
    const a = await host();
    const data = await seed();
    const broken = { ...data, zuzuSessions: data.zuzuSessions.map((s) => (s.id === "s3" ? { ...s, sampleCount: 99 } : s)) };
    const path = join(a.home, "backup.json");
    a.dialogAnswers.push(path);
    await pickSavePath("b.json", "完整数据备份", ["json"]);
    await expect(exportFullBackupToFile(path, broken, "0.3.211")).rejects.toMatchObject({ message: "记录 s3 的头部原始样本数与摘要不一致，已停止备份。" });
    await expect(exportFullBackup(broken, "0.3.211")).rejects.toMatchObject({ message: "记录 s3 的头部原始样本数与摘要不一致，已停止备份。" });
    expect(readdirSync(a.home).filter((n) => n.startsWith("backup"))).toEqual([]);
  });
});
