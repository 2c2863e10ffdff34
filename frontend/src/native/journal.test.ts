// The journal bindings, against the fake host and (when VELMORA_HEADLESS
// names the headless driver) the real native core alike: one table of
// steps, so that the fake answers what the host answers.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "./bridge";
import { FakeBridge } from "./fakeBridge";
import { appendJournal, readJournal, replaceJournal } from "./journal";
import { headlessPath, HeadlessHost } from "../data/testing/headlessHost";

const name = "velmora-journal.jsonl";

/** A journal file's text as the host under test holds it, and a way to put one there from outside. */
interface Files {
  text(): string | undefined;
  put(text: string): void;
  maxBytes: number;
}

const hosts: HeadlessHost[] = [];

async function fakeHost(): Promise<Files> {
  const fake = new FakeBridge();
  setBridgeForTests(fake);
  return {
    text: () => fake.journalFiles.get(name),
    put: (text) => fake.journalFiles.set(name, text),
    maxBytes: fake.journalMaxBytes,
  };
}

async function nativeHost(): Promise<Files> {
  const host = new HeadlessHost();
  hosts.push(host);
  await host.ready;
  setBridgeForTests(host);
  const file = join(host.dataDir, name);
  return {
    text: () => (existsSync(file) ? readFileSync(file, "utf8") : undefined),
    put: (text) => {
      mkdirSync(host.dataDir, { recursive: true });
      writeFileSync(file, text);
    },
    maxBytes: 64 * 1024 * 1024,
  };
}

afterEach(async () => {
  setBridgeForTests(undefined);
  for (const host of hosts.splice(0)) {
    await host.close();
    rmSync(host.home, { recursive: true, force: true });
  }
});

const kinds = [
  { what: "the fake host", start: fakeHost, skip: false },
  { what: "the native core", start: nativeHost, skip: !headlessPath },
];

describe.each(kinds)("journal files through $what", ({ start, skip }) => {
  it.skipIf(skip)("appends one line a record, reads the records back and replaces them whole", async () => {
    const files = await start();
    expect(await readJournal(name)).toEqual({ entries: [], bytes: 0, maxBytes: files.maxBytes });
    await appendJournal(name, JSON.stringify({ generation: 1, change: { zuzuSessions: { put: [{ id: "s1" }] } } }));
    await appendJournal(name, '{"generation":2}');
    // Compact, each object's members in key order.
    expect(files.text()).toBe('{"change":{"zuzuSessions":{"put":[{"id":"s1"}]}},"generation":1}\n{"generation":2}\n');
    const read = await readJournal(name);
    expect(read.entries).toEqual([{ generation: 1, change: { zuzuSessions: { put: [{ id: "s1" }] } } }, { generation: 2 }]);
    expect(read.bytes).toBe(new TextEncoder().encode(files.text()).length);
    await expect(appendJournal(name, "[1]")).rejects.toBe("日志记录不是有效的 JSON 对象");
    await replaceJournal(name, '[{"generation":3}]');
    expect((await readJournal(name)).entries).toEqual([{ generation: 3 }]);
    await replaceJournal(name, "[]");
    expect(files.text()).toBe("");
  });

  it.skipIf(skip)("leaves a torn last line out and cuts it at the next append", async () => {
    const files = await start();
    files.put('{"a":1}\n{"b":');
    expect((await readJournal(name)).entries).toEqual([{ a: 1 }]);
    await appendJournal(name, '{"c":2}');
    expect(files.text()).toBe('{"a":1}\n{"c":2}\n');
  });

  it.skipIf(skip)("refuses a damaged file as unreadable and keeps it until a read takes it", async () => {
    const files = await start();
    files.put('{"a":1}\nnope\n');
    await expect(readJournal(name)).rejects.toMatchObject({
      kind: "unreadable",
      message: `无法读取日志文件 ${name}：第 2 行已损坏，无法解析`,
    });
    await expect(appendJournal(name, "{}")).rejects.toMatchObject({ kind: "unreadable" });
    await expect(replaceJournal(name, "[]")).rejects.toMatchObject({ kind: "unreadable" });
    expect(files.text()).toBe('{"a":1}\nnope\n');
    files.put('{"a":1}\n');
    await readJournal(name);
    await appendJournal(name, "{}");
    expect(files.text()).toBe('{"a":1}\n{}\n');
  });

  it.skipIf(skip)("refuses as full what would pass the bound, and writes nothing", async () => {
    const files = await start();
    const line = (bytes: number) => `{"t":"${"x".repeat(bytes - 9)}"}`; // with its "\n": `bytes`
    const big = files.maxBytes / 2;
    await appendJournal(name, line(big));
    await expect(appendJournal(name, line(big + 1))).rejects.toMatchObject({
      kind: "full",
      message: `日志文件 ${name} 将超过大小上限（64 MiB），未写入`,
    });
    await expect(replaceJournal(name, `[${line(big)},${line(big + 1)}]`)).rejects.toMatchObject({ kind: "full" });
    expect(new TextEncoder().encode(files.text()).length).toBe(big);
    await appendJournal(name, line(big));
    expect((await readJournal(name)).bytes).toBe(files.maxBytes);
  });
});

describe("the fake host's journal", () => {
  afterEach(() => setBridgeForTests(undefined));

  it("fails a step on request, as the other fakes do", async () => {
    const fake = new FakeBridge();
    setBridgeForTests(fake);
    fake.failures.journalAppend = "磁盘已满";
    await expect(appendJournal(name, "{}")).rejects.toBe("磁盘已满");
    expect(fake.journalFiles.has(name)).toBe(false);
    delete fake.failures.journalAppend;
    await appendJournal(name, "{}");
    fake.failures.journalRead = "读取失败";
    await expect(readJournal(name)).rejects.toBe("读取失败");
  });
});

// Every file step of a change to a journal, through the native core's kill
// points (counted on the journal's paths alone): killed there, the next
// start reads the old records or the new ones; failed there (as on a full
// disk), the call is refused, the file holds the old records or the new
// ones, and the next change goes on from them.
describe.skipIf(!headlessPath)("a journal change killed or failed at each of its file steps", () => {
  const old = '{"a":1}\n';
  const changes = [
    { what: "an append", before: old, change: () => appendJournal(name, '{"n":2}'), after: [{ a: 1 }, { n: 2 }] },
    { what: "an append over a torn line", before: `${old}{"t":`, change: () => appendJournal(name, '{"n":2}'), after: [{ a: 1 }, { n: 2 }] },
    { what: "an append that makes the file", before: undefined, change: () => appendJournal(name, '{"n":2}'), after: [{ n: 2 }] },
    { what: "a replace", before: old, change: () => replaceJournal(name, '[{"n":2},{"m":3}]'), after: [{ n: 2 }, { m: 3 }] },
  ];

  async function host(home: string, env: Record<string, string> = {}): Promise<HeadlessHost> {
    const h = new HeadlessHost(home, { VELMORA_KILL_ONLY: name, ...env });
    hosts.push(h);
    await h.ready;
    setBridgeForTests(h);
    return h;
  }

  it.each(changes)("leaves the old records or the new after $what", async ({ before, change, after }) => {
    const oldEntries = before === undefined ? [] : [{ a: 1 }];
    let steps = 0;
    for (const how of ["VELMORA_KILL_AT", "VELMORA_FAIL_AT"]) {
      let completed = false;
      for (let step = 1; step < 20 && !completed; step += 1) {
        const first = await host(mkdtempHome());
        const file = join(first.dataDir, name);
        await first.close(true);
        if (before !== undefined) writeFileSync(file, before);
        const h = await host(first.home, { [how]: String(step) });
        await readJournal(name);
        const changed = await change().then(
          () => true,
          () => false,
        );
        const where = `${how}=${step}`;
        if (how === "VELMORA_FAIL_AT" && !changed) {
          // Refused; the next change in the same run goes on from what is there.
          const now = await readJournal(name).then((r) => r.entries);
          expect([oldEntries, after], where).toContainEqual(now);
          await appendJournal(name, '{"z":9}');
          expect((await readJournal(name)).entries, where).toEqual([...now, { z: 9 }]);
        }
        if (how === "VELMORA_KILL_AT") {
          if (changed) await h.close(true);
          completed = changed && (await h.exited) !== killedStatus;
        } else {
          completed = changed;
          await h.close(true);
        }
        if (!completed) steps += 1;
        const next = await host(first.home);
        const entries = (await readJournal(name)).entries;
        if (completed) expect(entries, where).toEqual(after);
        else if (how === "VELMORA_KILL_AT") expect([oldEntries, after], where).toContainEqual(entries);
        expect(existsSync(`${file}.staged`), where).toBe(false);
        await next.close();
      }
      expect(completed).toBe(true);
    }
    // At least the write and the flush, killed and failed.
    expect(steps).toBeGreaterThanOrEqual(4);
  }, 120_000);
});

const killedStatus = 86;

function mkdtempHome(): string {
  return mkdtempSync(join(tmpdir(), "velmora-journal-"));
}
