import { afterEach, describe, expect, it } from "vitest";
import { FakeBridge, hostRefusal } from "./fakeBridge";
import { Channel, dialog, fs, HostRefusal, invoke, isDesktop, listen, refusalKind, setBridgeForTests, Store } from "./index";
import { isStoreFullRefusal, storeCapacityWarning } from "./store";

describe("host bindings over the fake bridge", () => {
  afterEach(() => setBridgeForTests(undefined));

  it("detects browser mode without a bridge and the desktop with one", () => {
    setBridgeForTests(null);
    expect(isDesktop()).toBe(false);
    expect(() => invoke("zuzu_imu_status")).toThrow();
    setBridgeForTests(new FakeBridge());
    expect(isDesktop()).toBe(true);
  });

  it("invokes own commands and rejects unknown ones with the host's text", async () => {
    const fake = new FakeBridge().handle("airpods_head_calibrate", () => 1);
    setBridgeForTests(fake);
    await expect(invoke("airpods_head_calibrate")).resolves.toBe(1);
    await expect(invoke("Airpods_head_calibrate")).rejects.toBe("Command Airpods_head_calibrate not found");
  });

  it("delivers events in order until unlisten, and channel messages to their channel", async () => {
    const fake = new FakeBridge();
    setBridgeForTests(fake);
    const seen: number[] = [];
    const unlisten = await listen<{ n: number }>("zuzu-imu-pose", (e) => seen.push(e.payload.n));
    fake.emit("zuzu-imu-pose", { n: 1 });
    fake.emit("other", { n: 9 });
    fake.emit("zuzu-imu-pose", { n: 2 });
    unlisten();
    fake.emit("zuzu-imu-pose", { n: 3 });
    expect(seen).toEqual([1, 2]);
    await new Promise((done) => setTimeout(done, 0));
    expect(fake.listenerCount("zuzu-imu-pose")).toBe(0);

    const messages: unknown[] = [];
    fake.handle("app_update_install", (args, f) => {
      f.sendChannel(args.onEvent, { event: "started", data: { contentLength: 3 } });
      f.sendChannel(args.onEvent, { event: "finished" });
      return null;
    });
    await invoke("app_update_install", { onEvent: new Channel((m) => messages.push(m)) });
    expect(messages).toEqual([{ event: "started", data: { contentLength: 3 } }, { event: "finished" }]);
  });

  it("keeps store memory apart from disk until save, and fails to load a corrupt file", async () => {
    const fake = new FakeBridge();
    setBridgeForTests(fake);
    const store = await Store.load("velmora-data.json");
    await store.set("primary", { a: 1 });
    expect(await store.get("primary")).toEqual({ a: 1 });
    expect(fake.storeDisk.has("velmora-data.json")).toBe(false);
    await store.save();
    expect(JSON.parse(fake.storeDisk.get("velmora-data.json")!)).toEqual({ primary: { a: 1 } });
    expect((await Store.load("velmora-data.json")).rid).toBe(store.rid);

    fake.storeDisk.set("broken.json", "{not json");
    await expect(Store.load("broken.json")).rejects.toMatchObject({ kind: "unreadable", message: expect.stringContaining("broken.json") });
  });

  it("lets file access reach only dialog-picked paths", async () => {
    const fake = new FakeBridge();
    setBridgeForTests(fake);
    fake.dialogAnswers.push("/tmp/backup.json");
    const path = await dialog.save({ defaultPath: "backup.json" });
    expect(path).toBe("/tmp/backup.json");
    await fs.writeTextFile(path!, "{}");
    await expect(fs.readTextFile(path!)).resolves.toBe("{}");
    await fs.writeFile(path!, new Uint8Array([1, 2]));
    await expect(fs.writeTextFile("/etc/passwd", "x")).rejects.toBe("不允许访问该路径：/etc/passwd");
    await expect(dialog.open()).resolves.toBeNull();
  });
});

describe("store capacity", () => {
  const mib = 1024 * 1024;
  it.each([
    { what: "far from both bounds", bytes: 60 * mib, memory: 200 * mib, warned: null },
    { what: "the memory bound nearer than the file's", bytes: 100 * mib, memory: 520 * mib, warned: 81 },
    { what: "the file bound nearer", bytes: 230 * mib, memory: 300 * mib, warned: 89 },
    { what: "past a bound", bytes: 300 * mib, memory: 300 * mib, warned: 100 },
  ])("warns by the nearer bound: $what", ({ bytes, memory, warned }) => {
    const text = storeCapacityWarning({ bytes, maxBytes: 256 * mib, memory, maxMemory: 640 * mib });
    if (warned === null) expect(text).toBeNull();
    else expect(text).toContain(`容量上限的 ${warned}%`);
  });

  // By the kind the host gives, never by the words: a reworded text stays final, a text that reads like one is not.
  it.each([
    { what: "a store's bound", refusal: hostRefusal("full", "存储文件 velmora-data.json 将超过大小上限（256 MiB），未作更改"), full: true },
    { what: "the bridge's bound of one call", refusal: hostRefusal("message-too-large", "桥接消息展开后过大（超过 160 MiB），未执行"), full: true },
    { what: "a store's bound, reworded", refusal: hostRefusal("full", "数据文件已满"), full: true },
    { what: "the words of one without its kind", refusal: "存储文件 velmora-data.json 将超过大小上限（256 MiB），未作更改", full: false },
    { what: "a disk error", refusal: "无法保存存储文件：磁盘读写错误", full: false },
    { what: "a file not found", refusal: hostRefusal("not-found", "文件或文件夹不存在"), full: false },
  ])("tells a refusal past the store's bounds by its kind: $what", async ({ refusal, full }) => {
    const fake = new FakeBridge();
    setBridgeForTests(fake);
    const store = await Store.load("velmora-data.json");
    fake.failures.storeSave = refusal;
    const error = await store.save().then(() => null, (e: unknown) => e);
    expect(isStoreFullRefusal(error)).toBe(full);
    // wrapped, as the storage layer wraps it
    expect(isStoreFullRefusal(new Error("训练数据未保存", { cause: error }))).toBe(full);
  });

  it("hands a refusal of a kind to the page as an error with its text, and others as they came", async () => {
    const fake = new FakeBridge()
      .handle("read_zuzu_raw_session", () => {
        throw hostRefusal("not-found", "原始姿态数据读取失败：文件或文件夹不存在");
      })
      .handle("save_zuzu_raw_session", () => {
        throw "原始姿态数据未保存：磁盘空间不足";
      });
    setBridgeForTests(fake);
    const refused = await invoke("read_zuzu_raw_session").then(() => null, (e: unknown) => e);
    expect(refused).toBeInstanceOf(HostRefusal);
    expect(refused).toMatchObject({ kind: "not-found", message: "原始姿态数据读取失败：文件或文件夹不存在" });
    expect(String(refused)).toBe("原始姿态数据读取失败：文件或文件夹不存在");
    expect(refusalKind(refused)).toBe("not-found");
    await expect(invoke("save_zuzu_raw_session")).rejects.toBe("原始姿态数据未保存：磁盘空间不足");
  });
});
