import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createParticipant, createZuzuProfile, normalizeTrainingData, storageKeys, type TrainingData, type ZuzuSession } from "../data/model";
import { applyChange, type JournalEntry } from "../data/documentChange";
import { exportFullBackup } from "../data/backup";
import { completeSession, saveTrainingData } from "../data/storage";
import { FakeRawFiles, installDesktopBridge, QuotaStorage, samples, session } from "../data/testing/fakes";
import type { GameScreenProps } from "../frame/types";
import { setBridgeForTests } from "../native";
import { FakeBridge, hostRefusal } from "../native/fakeBridge";
import { App } from "./App";
import { screenOverrides } from "./routes";

let ls: QuotaStorage;

beforeEach(() => {
  ls = new QuotaStorage();
  vi.stubGlobal("localStorage", ls);
  vi.stubGlobal("scrollTo", () => {});
});

afterEach(() => {
  cleanup();
  setBridgeForTests(undefined);
  vi.unstubAllGlobals();
  delete screenOverrides.hTrace;
});

const anna = { ...createParticipant("安娜", ""), id: "p1" };
const ben = { ...createParticipant("本", "1980-01-02"), id: "p2" };
const finished = session("s1", "2026-10-19T01:30:05.123Z", {
  participantId: "p1",
  sampleCount: 5,
  summary: { targetTimeRatio: 90, boundaryExits: 1, meanDeviation: 2, smoothness: 80, completedRepetitions: 3 },
  config: { repetitions: 3, channelWidth: 7 },
}) as ZuzuSession;

/** A task stand-in whose button finishes it with five samples. */
function installTask() {
  screenOverrides.hTrace = ({ complete, participant }: GameScreenProps) => (
    <button type="button" onClick={() => complete({ ...finished, participantId: participant.id }, samples(5) as never)}>
      完成任务
    </button>
  );
}

function seedBrowser(data: Partial<TrainingData>) {
  ls.setItem(storageKeys.mirror, JSON.stringify(normalizeTrainingData(data)));
}

const stored = (): TrainingData => JSON.parse(ls.getItem(storageKeys.mirror) ?? "null");

async function startTask() {
  render(<App />);
  fireEvent.click(await screen.findByRole("button", { name: "H 型轨迹" }));
  fireEvent.click(screen.getByRole("button", { name: "完成任务" }));
}

describe("start-up", () => {
  beforeEach(() => setBridgeForTests(null));

  it("picks the stored active participant, else the first one without writing it back", async () => {
    seedBrowser({ participants: [anna, ben] });
    ls.setItem("velmora-active-participant", "p2");
    const { unmount } = render(<App />);
    expect(await screen.findByText("本", { selector: ".nh-name" })).toBeTruthy();
    unmount();
    ls.setItem("velmora-active-participant", "gone");
    render(<App />);
    expect(await screen.findByText("安娜", { selector: ".nh-name" })).toBeTruthy();
    expect(ls.getItem("velmora-active-participant")).toBe("gone");
  });

  it.each<[string | null, string]>([
    ["simulation", "模拟模式 · 未连接设备"],
    ["device", "设备未连接"],
    ["Simulation", "设备未连接"],
    [null, "设备未连接"],
  ])("input mode %s shows %s", async (mode, text) => {
    seedBrowser({ participants: [anna] });
    if (mode !== null) ls.setItem("velmora-input-mode", mode);
    render(<App />);
    fireEvent.click((await screen.findAllByRole("button", { name: "训练记录" }))[0]);
    expect(document.querySelector(".workspace-status")?.textContent).toBe(text);
  });

  it("scrolls the window to the top after a change of screen", async () => {
    seedBrowser({ participants: [anna] });
    const scrollTo = vi.fn();
    vi.stubGlobal("scrollTo", scrollTo);
    render(<App />);
    fireEvent.click((await screen.findAllByRole("button", { name: "训练记录" }))[0]);
    expect(scrollTo).toHaveBeenLastCalledWith({ top: 0, behavior: "instant" });
    scrollTo.mockClear();
    fireEvent.click(screen.getByRole("button", { name: "用户档案" }));
    expect(scrollTo).toHaveBeenCalledTimes(1);
  });

  it("opens the home page at its top after the first participant is created", async () => {
    const scrollTo = vi.fn();
    vi.stubGlobal("scrollTo", scrollTo);
    render(<App />);
    fireEvent.change(await screen.findByLabelText("姓名"), { target: { value: "安娜" } });
    fireEvent.click(screen.getByRole("button", { name: "创建档案并继续" }));
    expect(await screen.findByText("选择训练项目")).toBeTruthy();
    expect(scrollTo).toHaveBeenCalledWith({ top: 0, behavior: "instant" });
  });

  it("shows an onboarding failure inline and keeps the form", async () => {
    ls.failWrite.set(storageKeys.mirror, "存储空间已满");
    render(<App />);
    const name = await screen.findByLabelText("姓名");
    fireEvent.change(name, { target: { value: "安娜" } });
    fireEvent.click(screen.getByRole("button", { name: "创建档案并继续" }));
    expect((await screen.findByText(/存储空间已满/)).className).toBe("storage-inline-error");
    expect((screen.getByLabelText("姓名") as HTMLInputElement).value).toBe("安娜");
  });
});

describe("completion", () => {
  beforeEach(() => {
    setBridgeForTests(null);
    seedBrowser({ participants: [anna] });
    installTask();
  });

  it("shows the result at once and stores the record with its samples", async () => {
    await startTask();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("H 型轨迹训练完成");
    expect(document.querySelector(".eyebrow")?.textContent).toBe("正在保存记录");
    await screen.findByText("训练记录已保存");
    const record = stored().zuzuSessions[0];
    expect(record).toMatchObject({ id: "s1", participantId: "p1", sampleCount: 5, rawDataRef: "browser:s1" });
    expect(JSON.parse(ls.getItem("velmora-raw-v1:p1:s1") ?? "[]")).toHaveLength(5);
    fireEvent.click(screen.getByRole("button", { name: "返回首页" }));
    expect(await screen.findByText("选择训练项目")).toBeTruthy();
    expect(document.querySelector(".storage-status-banner")).toBeNull();
  });

  it("keeps the result with its retry after a failure and stores both again on retry", async () => {
    ls.failWrite.set("velmora-raw-v1:*", "配额已满");
    await startTask();
    await screen.findByText("记录尚未保存");
    expect(screen.getByRole("alert").textContent).toContain("配额已满");
    expect(stored().zuzuSessions).toHaveLength(0);
    expect(screen.queryByRole("button", { name: "导出本次数据" })).toBeNull();

    ls.failWrite.clear();
    fireEvent.click(screen.getByRole("button", { name: "重试保存" }));
    await screen.findByText("训练记录已保存");
    expect(stored().zuzuSessions[0].rawDataRef).toBe("browser:s1");
    expect(ls.getItem("velmora-raw-v1:p1:s1")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "返回首页" }));
    await screen.findByText("选择训练项目");
    // stored now: the alert has gone with the save error
    expect(document.querySelector(".storage-status-banner")).toBeNull();
  });

  it("offers export and discard once the save keeps failing", async () => {
    ls.failWrite.set("velmora-raw-v1:*", "配额已满");
    await startTask();
    await screen.findByText("记录尚未保存");
    fireEvent.click(screen.getByRole("button", { name: "重试保存" }));
    await screen.findByRole("button", { name: "导出本次数据" });

    const clicks: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this.download);
    });
    fireEvent.click(screen.getByRole("button", { name: "导出本次数据" }));
    await screen.findByText(/本次数据已导出/);
    expect(clicks).toEqual(["Velmora-未保存记录-2026-10-19-s1.json"]);

    fireEvent.click(screen.getByRole("button", { name: "放弃本次记录" }));
    fireEvent.click(screen.getByRole("button", { name: "确定放弃" }));
    expect(await screen.findByText("选择训练项目")).toBeTruthy();
    expect(stored().zuzuSessions).toHaveLength(0);
  });
});

describe("desktop start-up and the storage alert", () => {
  function desktop() {
    const bridge = new FakeBridge();
    bridge.storeFailuresFor = "velmora-data.json";
    new FakeRawFiles().install(bridge);
    setBridgeForTests(bridge);
    return bridge;
  }
  const storeFile = (primary: unknown) =>
    JSON.stringify({ primary, lastSavedAt: "2026-10-18T00:00:00.000Z" });

  it("opens the shell from the store file without an alert", async () => {
    const bridge = desktop();
    bridge.storeDisk.set("velmora-data.json", storeFile(normalizeTrainingData({ participants: [anna] })));
    render(<App />);
    expect(await screen.findByText("安娜", { selector: ".nh-name" })).toBeTruthy();
    expect(document.querySelector(".storage-status-banner")).toBeNull();
  });

  it("warns in words once the store file nears its bound, and not before", async () => {
    for (const [share, warned] of [
      [0.5, false],
      [0.85, true],
    ] as const) {
      const bridge = desktop();
      const file = storeFile(normalizeTrainingData({ participants: [anna] }));
      bridge.storeDisk.set("velmora-data.json", file);
      // The fake reports the file's bytes against this bound (and memory at 2.5 times it).
      bridge.storeMaxBytes = Math.ceil(new TextEncoder().encode(JSON.stringify(JSON.parse(file))).length / share);
      render(<App />);
      expect(await screen.findByText("安娜", { selector: ".nh-name" })).toBeTruthy();
      if (warned) {
        const notice = await screen.findByRole("status");
        expect(notice.textContent).toContain("数据文件即将存满");
        expect(notice.textContent).toContain("导出完整备份");
      } else {
        await waitFor(() => expect(bridge.calls.some((call) => call.cmd === "plugin:store|usage")).toBe(true));
        expect(screen.queryByText("数据文件即将存满")).toBeNull();
      }
      cleanup();
    }
  });

  it("lets connected AirPods stand in for an absent head sensor in the header", async () => {
    const bridge = desktop();
    bridge.handle("airpods_head_start", () => ({ available: true, connected: true, authorized: true, message: null }));
    bridge.handle("zuzu_imu_status", () => ({ connected: false, deviceId: null, deviceName: null, batteryPercent: null, message: null }));
    bridge.storeDisk.set("velmora-data.json", storeFile(normalizeTrainingData({ participants: [anna] })));
    render(<App />);
    fireEvent.click((await screen.findAllByRole("button", { name: "训练记录" }))[0]);
    await waitFor(() => expect(document.querySelector(".workspace-status .online")?.textContent).toBe("设备已连接"));
    expect(document.querySelector(".workspace-battery")?.className).toBe("workspace-battery reading");
    expect(document.querySelector(".workspace-battery b")?.textContent).toBe("电量读取中");
  });

  it("shows a degraded load's message in the alert and onboarding's inline error", async () => {
    const bridge = desktop();
    bridge.failures.storeLoad = "设备忙";
    const { unmount } = render(<App />);
    expect((await screen.findByText(/主数据文件暂时无法读取/)).className).toBe("storage-inline-error");
    unmount();
    ls.setItem(storageKeys.mirror, JSON.stringify(normalizeTrainingData({ participants: [anna] })));
    render(<App />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("数据尚未可靠保存");
    expect(alert.textContent).toContain("主数据文件暂时无法读取，当前显示恢复缓存。原因：设备忙");
  });

  it("at the store file's limit offers no retry: the result's way out, then the home page's kept session and way out, at the next start too", async () => {
    const bridge = desktop();
    bridge.storeDisk.set("velmora-data.json", storeFile(normalizeTrainingData({ participants: [anna] })));
    installTask();
    const full = "日志文件 velmora-journal.jsonl 将超过大小上限（64 MiB），未作更改";
    bridge.failures.journalAppend = hostRefusal("full", full);
    bridge.failures.journalReplace = hostRefusal("full", full);
    await startTask();
    await waitFor(() => expect(document.querySelector(".result-save-error")?.textContent).toContain("数据文件已达到大小上限"));
    const result = document.querySelector(".result-save-error")!;
    expect(result.textContent).toContain(full);
    expect(result.textContent).toContain("导出完整备份");
    expect(screen.queryByRole("button", { name: "重试保存" })).toBeNull();
    // the way out at once, not after a second refusal; nothing to give up, as the session stays kept
    expect(screen.getByRole("button", { name: "导出本次数据" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "放弃本次记录" })).toBeNull();

    const homeBanner = () => {
      const alert = document.querySelector(".storage-status-banner")!;
      expect(alert.textContent).toContain("数据文件已满");
      expect(alert.textContent).toContain(full);
      expect(alert.textContent).toMatch(/保留的训练：安娜 .+ 的训练/);
      expect(alert.textContent).toContain("导出完整备份（其中包含保留的训练及其原始数据）");
      expect(alert.textContent).toContain("技术支持");
      expect(screen.queryByRole("button", { name: "重试保存" })).toBeNull();
      expect(screen.getByRole("button", { name: "前往数据管理" })).toBeTruthy();
    };
    await waitFor(() => expect((screen.getByRole("button", { name: "返回首页" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "返回首页" }));
    await screen.findByText("选择训练项目");
    homeBanner();

    // The next start shows the same refusal without sending the document again.
    cleanup();
    bridge.restart();
    const sent = bridge.calls.length;
    render(<App />);
    await screen.findByText("选择训练项目");
    await waitFor(() => expect(document.querySelector(".storage-status-banner")?.textContent).toContain("数据文件已满"));
    homeBanner();
    expect(bridge.calls.slice(sent).filter((call) => call.cmd === "plugin:store|set" && call.args.key === "primary")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "前往数据管理" }));
    expect(await screen.findByRole("button", { name: /导出完整备份/ })).toBeTruthy();
  });

  it("retries a recovery-required load's stage from the alert and clears it", async () => {
    const bridge = desktop();
    bridge.storeDisk.set("velmora-data.json", storeFile(normalizeTrainingData({ participants: [anna] })));
    const staged = normalizeTrainingData({ participants: [anna, ben] });
    ls.setItem(storageKeys.stage, JSON.stringify({ schema: "velmora-pending-v1", stagedAt: "2026-10-19T00:00:00.000Z", data: staged }));
    render(<App />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("未完成的保存");

    bridge.failures.journalAppend = "磁盘已满";
    fireEvent.click(screen.getByRole("button", { name: "重试保存" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("磁盘已满"));

    delete bridge.failures.journalAppend;
    fireEvent.click(screen.getByRole("button", { name: "重试保存" }));
    await waitFor(() => expect(document.querySelector(".storage-status-banner")).toBeNull());
    // The store file's document, and the change the retry wrote beside it.
    const onDisk = JSON.parse(bridge.storeDisk.get("velmora-data.json") ?? "{}");
    const lines = (bridge.journalFiles.get(storageKeys.journalFile) ?? "").split("\n").filter(Boolean).map((line) => JSON.parse(line) as JournalEntry);
    const saved = lines.reduce((doc, line) => applyChange(doc, line.change), normalizeTrainingData(onDisk.primary));
    expect(saved.participants.map((p: { id: string }) => p.id)).toEqual(["p1", "p2"]);
  });

  it("counts on the home page only what is saved while an unfinished save is shown", async () => {
    const bridge = desktop();
    const savedSession = { ...session("s1", "2026-10-17T08:00:00.000Z"), participantId: "p1", rawDataRef: "zuzu-raw/p1/s1.json" };
    const unsaved = { ...session("s2", "2026-10-18T08:00:00.000Z"), participantId: "p1", rawDataRef: "zuzu-raw/p1/s2.json" };
    bridge.storeDisk.set("velmora-data.json", storeFile(normalizeTrainingData({ participants: [anna], zuzuSessions: [savedSession] })));
    const staged = normalizeTrainingData({ participants: [anna], zuzuSessions: [unsaved, savedSession] });
    ls.setItem(storageKeys.stage, JSON.stringify({ schema: "velmora-pending-v1", stagedAt: "2026-10-19T00:00:00.000Z", data: staged }));
    for (const id of ["s1", "s2"]) await bridge.invoke("save_zuzu_raw_session", { accountId: "p1", sessionId: id, samples: [] });
    render(<App />);
    const total = async () => (await screen.findByText("累计训练")).nextElementSibling?.textContent;
    expect(await total()).toBe("1");
    expect(screen.getByText("另有 1 次训练尚未保存，未计入以上统计。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "重试保存" }));
    await waitFor(() => expect(document.querySelector(".storage-status-banner")).toBeNull());
    expect(await total()).toBe("2");
    expect(screen.queryByText(/尚未保存，未计入/)).toBeNull();
  });

  it.each<[string, boolean]>([
    ["a stored profile read back from storage returns home", true],
    ["a retried stage without a profile keeps the page", false],
  ])("%s", async (_name, withProfile) => {
    const bridge = desktop();
    bridge.storeDisk.set("velmora-data.json", storeFile(normalizeTrainingData({ participants: [anna] })));
    const profile = { ...createZuzuProfile("p1"), comfortRange: { yawLeft: 40, yawRight: 40, pitchUp: 25, pitchDown: 25, rollLeft: 15, rollRight: 15 } };
    const staged = normalizeTrainingData({ participants: [anna], zuzuProfiles: withProfile ? [profile] : [] });
    ls.setItem(storageKeys.stage, JSON.stringify({ schema: "velmora-pending-v1", stagedAt: "2026-10-19T00:00:00.000Z", data: staged }));
    render(<App />);
    fireEvent.click((await screen.findAllByRole("button", { name: "训练记录" }))[0]);
    fireEvent.click(screen.getByRole("button", { name: "重试保存" }));
    await waitFor(() => expect(document.querySelector(".storage-status-banner")).toBeNull());
    expect(screen.queryByText("选择训练项目") !== null).toBe(withProfile);
    expect(document.querySelector(".app-shell") !== null).toBe(!withProfile);
  });

  it("does nothing when the restore of the previous save is declined", async () => {
    const bridge = desktop();
    bridge.storeDisk.set(
      "velmora-data.json",
      JSON.stringify({ primary: normalizeTrainingData({ participants: [anna] }), backupPrevious: normalizeTrainingData({ participants: [ben] }) }),
    );
    ls.setItem(storageKeys.stage, JSON.stringify({ schema: "velmora-pending-v1", stagedAt: "2026-10-19T00:00:00.000Z", data: normalizeTrainingData({ participants: [anna] }) }));
    const confirm = vi.fn(() => false);
    vi.stubGlobal("confirm", confirm);
    render(<App />);
    await screen.findByRole("alert");
    // The input hooks talk to the host on their own, and the page reads how
    // full the store is in its own time; only calls that change a store matter here.
    const changing = new Set(["set", "delete", "save", "copy_from", "clear", "reset", "reload"].map((c) => "plugin:store|" + c));
    const storeCalls = () => bridge.calls.filter((call) => changing.has(call.cmd)).length;
    const before = storeCalls();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "恢复上一次保存" }));
    });
    expect(confirm).toHaveBeenCalledWith("恢复后，当前主数据会由上一次成功保存的内容替换。确定继续吗？");
    expect(storeCalls()).toBe(before);
    expect(screen.getByRole("alert")).toBeTruthy();
  });
});

describe("restoring a full backup from the settings page", () => {
  /** A backup of anna (p1) with one session and a profile of her own, made on another computer. */
  async function backupOfAnna(): Promise<string> {
    const { bridge } = installDesktopBridge();
    const data = await saveTrainingData(
      normalizeTrainingData({ participants: [anna], zuzuProfiles: [{ ...createZuzuProfile("p1"), productMode: "institutional" }] }),
    );
    const withSession = (await completeSession(data, { ...finished, participantId: "p1" }, samples(4))).data;
    expect(bridge.storeDisk.has(storageKeys.storeFile)).toBe(true);
    return exportFullBackup(withSession, "0.3.211");
  }

  it.each<[string, Partial<TrainingData>]>([
    ["a participant of another id (a new computer)", { participants: [ben] }],
    ["the same participant, its profile replaced", { participants: [anna], zuzuProfiles: [createZuzuProfile("p1")] }],
  ])("stays on the settings page with the restore's text: %s", async (_, current) => {
    const file = await backupOfAnna();
    setBridgeForTests(undefined);
    const { bridge } = installDesktopBridge();
    bridge.storeDisk.set("velmora-data.json", JSON.stringify({ primary: normalizeTrainingData(current), lastSavedAt: "2026-10-18T00:00:00.000Z" }));
    bridge.files.set("/home/u/备份.json", file);
    vi.spyOn(window, "confirm").mockReturnValue(true);
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: /设备与设置/ }));
    bridge.dialogAnswers.push("/home/u/备份.json");
    fireEvent.click(await screen.findByRole("button", { name: "恢复完整备份" }));

    const notice = () => document.querySelector(".data-operation-success")?.textContent;
    await waitFor(() => expect(notice()).toBe("恢复完成：1 个档案、1 条训练记录。"));
    expect(screen.getByRole("heading", { name: "安全设置" })).toBeTruthy();
    expect(screen.getAllByText("安娜").length).toBeGreaterThan(0);
    expect((screen.getByRole("combobox", { name: "使用模式" }) as HTMLSelectElement).value).toBe("institutional");

    // The text belongs to that restore: away and back, it is gone.
    fireEvent.click(screen.getAllByRole("button", { name: "训练记录" })[0]);
    await waitFor(() => expect(screen.queryByRole("heading", { name: "安全设置" })).toBeNull());
    fireEvent.click(screen.getAllByRole("button", { name: /设置/ })[0]);
    expect(await screen.findByRole("heading", { name: "安全设置" })).toBeTruthy();
    expect(notice()).toBeUndefined();

    // A second restore of the same file says so again.
    bridge.dialogAnswers.push("/home/u/备份.json");
    fireEvent.click(screen.getByRole("button", { name: "恢复完整备份" }));
    await waitFor(() => expect(notice()).toBe("恢复完成：1 个档案、1 条训练记录。"));
    expect(screen.getByRole("heading", { name: "安全设置" })).toBeTruthy();
  });
});
