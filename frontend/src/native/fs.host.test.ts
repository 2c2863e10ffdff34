// A file longer than one message written through the real native core in
// pieces (the piece size lowered, so that a small file takes many): the
// chosen file is the old one until the end and the whole new one after it,
// also when the write is abandoned, fails or the process is killed at any
// of its file steps; nothing it staged is left.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "./bridge";
import { openFileWriter, setPieceBytesForTests, writeFile } from "./fs";
import { save } from "./dialog";
import { headlessPath, HeadlessHost } from "../data/testing/headlessHost";

const killedStatus = 86;
const pieceBytes = 64 * 1024;
const hosts: HeadlessHost[] = [];
const homes: string[] = [];

async function start(home?: string, env: Record<string, string> = {}): Promise<HeadlessHost> {
  const host = new HeadlessHost(home, env);
  hosts.push(host);
  await host.ready;
  setBridgeForTests(host);
  return host;
}

/** A file's bytes that no shift or cut of them repeats. */
function content(size: number): Uint8Array {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 7919 + (i >> 8)) & 255;
  return bytes;
}

/** The names beside the chosen file, and the data folder's records of staged files. */
function leftovers(path: string, dataDir: string): string[] {
  const records = existsSync(dataDir) ? readdirSync(dataDir).filter((n) => n.startsWith("staged-export-")) : [];
  return [...readdirSync(dirname(path)).filter((n) => n !== "report.pdf"), ...records];
}

/** The chosen file, in a folder of its own, holding "old". */
function chosen(home: string): string {
  const path = join(home, "out", "report.pdf");
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, "old");
  return path;
}

async function pick(host: HeadlessHost, path: string) {
  host.dialogAnswers.push(path);
  expect(await save({ defaultPath: "report.pdf" })).toBe(path);
}

beforeEach(() => setPieceBytesForTests(pieceBytes));

afterEach(async () => {
  setPieceBytesForTests();
  setBridgeForTests(undefined);
  for (const h of hosts.splice(0)) await h.close();
  for (const home of homes.splice(0)) rmSync(home, { recursive: true, force: true });
});

describe.skipIf(!headlessPath)("a file written in pieces through the native core", () => {
  it("is the old file until its end and the whole new one after it", async () => {
    const host = await start();
    const path = chosen(host.home);
    await pick(host, path);
    const bytes = content(10 * pieceBytes + 123);
    const writer = await openFileWriter(path);
    await writer.write(bytes.subarray(0, 3 * pieceBytes + 5));
    expect(readFileSync(path, "latin1")).toBe("old");
    await writer.write(bytes.subarray(3 * pieceBytes + 5));
    await writer.close();
    expect(Buffer.compare(readFileSync(path), Buffer.from(bytes))).toBe(0);
    expect(leftovers(path, host.dataDir)).toEqual([]);
    // writeFile of the same: in pieces past one piece, in one call within it.
    for (const size of [4 * pieceBytes + 1, 100]) {
      const other = content(size).reverse();
      await writeFile(path, other);
      expect(Buffer.compare(readFileSync(path), Buffer.from(other))).toBe(0);
    }
    expect(leftovers(path, host.dataDir)).toEqual([]);
  });

  it("leaves the old file and nothing staged when abandoned, refused or left open at exit", async () => {
    const host = await start(undefined);
    const path = chosen(host.home);
    await pick(host, path);
    const abandoned = await openFileWriter(path);
    await abandoned.write(content(2 * pieceBytes));
    expect(leftovers(path, host.dataDir)).toHaveLength(2);
    await abandoned.abort();
    expect(leftovers(path, host.dataDir)).toEqual([]);
    await expect(abandoned.write(content(1))).rejects.toThrow();
    // A path no dialog gave is refused before anything is staged.
    await expect(openFileWriter(join(host.home, "other.pdf"))).rejects.toMatch(/^不允许访问该路径/);
    const open = await openFileWriter(path);
    await open.write(content(pieceBytes + 1));
    await host.close(true);
    homes.push(host.home);
    expect(readFileSync(path, "latin1")).toBe("old");
    expect(leftovers(path, host.dataDir)).toEqual([]);
  });

  it("is the old file or the whole new one after a kill at any of its file steps, and the next start leaves nothing staged", async () => {
    const bytes = content(5 * pieceBytes);
    let completed = false;
    let kills = 0;
    for (let step = 1; step < 60 && !completed; step += 1) {
      const home = mkdtempSync(join(tmpdir(), "velmora-fs-kill-"));
      homes.push(home);
      const path = chosen(home);
      // The first start makes the data folder, so that the kill's count is the write's own.
      await (await start(home)).close(true);
      const killed = await start(home, { VELMORA_KILL_AT: String(step) });
      await pick(killed, path);
      const wrote = await writeFile(path, bytes).then(
        () => true,
        () => false,
      );
      if (wrote) await killed.close(true);
      const status = await killed.exited;
      completed = status !== killedStatus;
      if (!completed) kills += 1;
      if (completed) expect(wrote).toBe(true);
      const after = readFileSync(path);
      expect(after.toString("latin1") === "old" || Buffer.compare(after, Buffer.from(bytes)) === 0, `step ${step}`).toBe(true);
      const next = await start(home);
      expect(leftovers(path, next.dataDir), `step ${step}`).toEqual([]);
      await next.close(true);
    }
    expect(completed).toBe(true);
    // Kills in the staging, every piece, the flush and the move.
    expect(kills).toBeGreaterThan(5 + 3);
  });
});
