import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  gateConfigFromEnv,
  noRestartText,
  runStartupUpdate,
  stallText,
  toUpdateProgress,
  type StartupUpdateOutcome,
  type UpdateProgress,
} from "./startupUpdate";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("toUpdateProgress", () => {
  it.each([
    ["started with a known size", { event: "started", contentLength: 4194304 }, { downloaded: 0, contentLength: 4194304, percent: 0 }],
    ["a quarter", { event: "progress", downloaded: 1048576, contentLength: 4194304 }, { downloaded: 1048576, contentLength: 4194304, percent: 25 }],
    ["more than announced", { event: "progress", downloaded: 5000, contentLength: 4000 }, { downloaded: 5000, contentLength: 4000, percent: 100 }],
    ["unknown size", { event: "progress", downloaded: 700, contentLength: null }, { downloaded: 700, contentLength: null, percent: null }],
    ["zero size", { event: "progress", downloaded: 700, contentLength: 0 }, { downloaded: 700, contentLength: null, percent: null }],
    ["finished whatever the counts", { event: "finished" }, { downloaded: 0, contentLength: null, percent: 100 }],
    ["not an object", "x", { downloaded: 0, contentLength: null, percent: null }],
  ])("%s", (_, message, expected) => {
    expect(toUpdateProgress(message)).toEqual(expected);
  });
});

describe("the update build settings", () => {
  it.each([
    [{}, { slug: "velmora", server: "", enabled: false }],
    [{ VITE_VELMORA_UPDATE_SERVER: "  " }, { slug: "velmora", server: "", enabled: false }],
    [{ VITE_VELMORA_UPDATE_SERVER: "https://u.example", VITE_VELMORA_UPDATE_SLUG: "velmora-beta" }, { slug: "velmora-beta", server: "https://u.example", enabled: true }],
  ])("%j", (env, expected) => {
    expect(gateConfigFromEnv(env)).toEqual(expected);
  });
});

/** Runs the start-up update with a check and an install driven by the test. */
function start(check: () => Promise<unknown>, install: (send: (m: unknown) => void) => Promise<unknown> = () => new Promise(() => {})) {
  const progress: UpdateProgress[] = [];
  const updating: string[] = [];
  let outcome: StartupUpdateOutcome | undefined;
  const installs = vi.fn(install);
  void runStartupUpdate({
    check,
    install: installs,
    onUpdating: (update) => updating.push(update.version),
    onProgress: (p) => progress.push(p),
  }).then((o) => (outcome = o));
  return { progress, updating, installs, outcome: () => outcome };
}

describe("runStartupUpdate", () => {
  it.each<[string, () => Promise<unknown>, StartupUpdateOutcome]>([
    ["no update", async () => null, { outcome: "none" }],
    ["an answer without a version text", async () => ({ version: 3 }), { outcome: "none" }],
    ["a failing check", async () => Promise.reject("本构建未启用自动更新"), { outcome: "check-failed", error: "本构建未启用自动更新" }],
    ["a check failing with an Error", async () => Promise.reject(new Error("检查失败")), { outcome: "check-failed", error: "检查失败" }],
    ["a check failing with anything else", async () => Promise.reject({ code: 5 }), { outcome: "check-failed", error: "未知错误" }],
  ])("%s opens the application without installing", async (_, check, expected) => {
    const run = start(check);
    await vi.advanceTimersByTimeAsync(0);
    expect(run.outcome()).toEqual(expected);
    expect(run.installs).not.toHaveBeenCalled();
  });

  it("gives up on the check at 5000 ms and ignores its late answer", async () => {
    let answer: (value: unknown) => void = () => {};
    const run = start(() => new Promise((resolve) => (answer = resolve)));
    await vi.advanceTimersByTimeAsync(4999);
    expect(run.outcome()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(run.outcome()).toEqual({ outcome: "timeout" });
    answer({ version: "0.4.0" });
    await vi.advanceTimersByTimeAsync(0);
    expect(run.installs).not.toHaveBeenCalled();
    expect(run.updating).toEqual([]);
  });

  it("installs a found update with its progress; a failing install opens the application", async () => {
    let fail: (error: unknown) => void = () => {};
    const run = start(
      async () => ({ version: "0.4.0", currentVersion: "0.3.211", notes: null }),
      (send) =>
        new Promise((_, reject) => {
          send({ event: "started", contentLength: 200 });
          send({ event: "progress", downloaded: 50, contentLength: 200 });
          fail = reject;
        }),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(run.updating).toEqual(["0.4.0"]);
    expect(run.progress.map((p) => p.percent)).toEqual([0, 25]);
    fail("安装 0.4.0 失败：签名不符");
    await vi.advanceTimersByTimeAsync(0);
    expect(run.outcome()).toEqual({ outcome: "install-failed", version: "0.4.0", error: "安装 0.4.0 失败：签名不符" });
  });

  it("counts a download without a message for 60 s as failed, and every message restarts that wait", async () => {
    let send: (m: unknown) => void = () => {};
    const run = start(async () => ({ version: "0.4.0" }), (s) => {
      send = s;
      return new Promise(() => {});
    });
    await vi.advanceTimersByTimeAsync(59_000);
    send({ event: "started", contentLength: null });
    await vi.advanceTimersByTimeAsync(59_000);
    send({ event: "progress", downloaded: 10, contentLength: null });
    await vi.advanceTimersByTimeAsync(59_999);
    expect(run.outcome()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(run.outcome()).toEqual({ outcome: "install-failed", version: "0.4.0", error: stallText(60_000) });
    // Messages after the failure change nothing.
    send({ event: "finished" });
    expect(run.progress.map((p) => p.percent)).toEqual([null, null]);
  });

  it.each([
    ["the install returns", true],
    ["the install never answers after the last byte", false],
  ])("counts no restart within 30 s as failed when %s", async (_, returns) => {
    const run = start(async () => ({ version: "0.4.0" }), (send) => {
      send({ event: "progress", downloaded: 10, contentLength: 10 });
      send({ event: "finished" });
      return returns ? Promise.resolve(null) : new Promise(() => {});
    });
    await vi.advanceTimersByTimeAsync(29_999);
    expect(run.outcome()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(run.outcome()).toEqual({ outcome: "install-failed", version: "0.4.0", error: noRestartText(30_000) });
    expect(run.progress.at(-1)?.percent).toBe(100);
  });
});
