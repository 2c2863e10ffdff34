import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../native/fakeBridge";
import { setBridgeForTests } from "../native/bridge";
import { exportFullBackup } from "./backup";
import { backupFileName, DataManagementPanel } from "./DataManagementPanel";
import { normalizeTrainingData, type TrainingData } from "./model";
import { completeSession, saveTrainingData } from "./storage";
import { installDesktopBridge, participant, QuotaStorage, samples, session, type FakeRawFiles } from "./testing/fakes";

beforeEach(() => {
  vi.stubGlobal("localStorage", new QuotaStorage());
});

afterEach(() => {
  cleanup();
  setBridgeForTests(undefined);
  vi.unstubAllGlobals();
});

async function seed(): Promise<TrainingData> {
  const data = await saveTrainingData(normalizeTrainingData({ participants: [participant] }));
  return (await completeSession(data, session("s1", "2026-01-01T08:00:00.000Z"), samples(4))).data;
}

function mount(data: TrainingData, extra: Partial<Parameters<typeof DataManagementPanel>[0]> = {}) {
  const setData = vi.fn();
  const restorePrevious = vi.fn();
  render(<DataManagementPanel data={data} setData={setData} version="0.3.211" restorePrevious={restorePrevious} canRestorePrevious {...extra} />);
  return { setData, restorePrevious };
}

const button = (name: string) => screen.getByRole("button", { name });

describe("DataManagementPanel on the desktop", () => {
  let bridge: FakeBridge;
  let raw: FakeRawFiles;
  beforeEach(() => {
    ({ bridge, raw } = installDesktopBridge());
  });

  it("exports through the save dialog and reports the counts; a cancelled dialog shows nothing", async () => {
    const data = await seed();
    mount(data);
    expect(screen.getByText("用户档案").nextSibling?.textContent).toBe("1");
    bridge.dialogAnswers.push("/home/u/备份.json");
    fireEvent.click(button("导出完整备份"));
    expect(await screen.findByRole("status")).toHaveProperty("textContent", "完整备份已导出：1 个档案、1 条训练记录及全部可读取的原始姿态数据。");
    expect(JSON.parse(String(bridge.files.get("/home/u/备份.json"))).schema).toBe("velmora-backup-v2");
    expect(bridge.callsOf("plugin:dialog|save")[0].args.options).toEqual({
      defaultPath: backupFileName(),
      filters: [{ name: "完整数据备份", extensions: ["json"] }],
    });

    fireEvent.click(button("导出完整备份"));
    await waitFor(() => expect(button("导出完整备份")).toHaveProperty("disabled", false));
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows how far a long export has gone while the host writes, and stays usable", async () => {
    const data = await seed();
    const write = bridge.handlers.get("write_full_backup")!;
    let release: (() => void) | undefined;
    bridge.handle("write_full_backup", async (args, fake) => {
      fake.sendChannel(args.onProgress, { done: 1, total: 3 });
      await new Promise<void>((done) => (release = done));
      return write(args, fake);
    });
    mount(data);
    bridge.dialogAnswers.push("/home/u/b.json");
    fireEvent.click(button("导出完整备份"));
    expect(await screen.findByText("正在导出原始姿态数据：1 / 3 条")).toBeTruthy();
    expect(document.querySelector("progress")).toMatchObject({ max: 3, value: 1 });
    await act(async () => release!());
    expect(await screen.findByText(/^完整备份已导出/)).toBeTruthy();
    expect(document.querySelector("progress")).toBeNull();
    expect(JSON.parse(String(bridge.files.get("/home/u/b.json"))).integrity.rawSessionCount).toBe(1);
  });

  it("shows an export failure as the error text and clears busy", async () => {
    const data = await seed();
    raw.files.clear();
    mount(data);
    bridge.dialogAnswers.push("/home/u/b.json");
    fireEvent.click(button("导出完整备份"));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "部分记录缺少头部原始数据，无法生成完整备份。");
    expect(button("导出完整备份")).toHaveProperty("disabled", false);
    expect(bridge.files.has("/home/u/b.json")).toBe(false);
  });

  it("restores a chosen file only after confirmation", async () => {
    const data = await seed();
    const file = await exportFullBackup(data, "0.3.211");
    bridge.files.set("/home/u/b.json", file);
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    const { setData } = mount(normalizeTrainingData({}));

    bridge.dialogAnswers.push("/home/u/b.json");
    fireEvent.click(button("恢复完整备份"));
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    expect(confirm).toHaveBeenCalledWith("恢复完整备份会替换当前档案、设置、训练记录和原始姿态数据。确定继续吗？");
    expect(setData).not.toHaveBeenCalled();

    bridge.dialogAnswers.push("/home/u/b.json");
    fireEvent.click(button("恢复完整备份"));
    expect(await screen.findByRole("status")).toHaveProperty("textContent", "恢复完成：1 个档案、1 条训练记录。");
    expect(JSON.stringify(setData.mock.calls[0][0])).toBe(JSON.stringify(data));
  });

  it("shows a refused file's text", async () => {
    bridge.files.set("/home/u/x.json", "{\"schema\":\"x\",\"data\":{}}");
    bridge.dialogAnswers.push("/home/u/x.json");
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const { setData } = mount(normalizeTrainingData({}));
    fireEvent.click(button("恢复完整备份"));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "备份文件格式不正确。");
    expect(setData).not.toHaveBeenCalled();
  });

  it("disables every button while busy and restore-previous when there is nothing to restore", async () => {
    const data = await seed();
    let release: (() => void) | undefined;
    bridge.handle("read_zuzu_raw_sessions", () => new Promise((done) => (release = () => done({ sessions: { p1: {} }, next: null }))));
    const { restorePrevious } = mount(data, { canRestorePrevious: false });
    expect(button("恢复上一次保存")).toHaveProperty("disabled", true);
    bridge.dialogAnswers.push("/home/u/b.json");
    fireEvent.click(button("导出完整备份"));
    expect(button("正在处理…")).toHaveProperty("disabled", true);
    expect(button("恢复完整备份")).toHaveProperty("disabled", true);
    await waitFor(() => expect(release).toBeTypeOf("function"));
    await act(async () => release!());
    await waitFor(() => expect(button("导出完整备份")).toHaveProperty("disabled", false));
    fireEvent.click(button("恢复上一次保存"));
    expect(restorePrevious).not.toHaveBeenCalled();
  });
});

describe("DataManagementPanel in browser mode", () => {
  beforeEach(() => setBridgeForTests(null));

  it("downloads the backup and restores from the hidden file input, which is cleared afterwards", async () => {
    const data = await seed();
    const created = vi.fn(() => "blob:backup");
    vi.stubGlobal("URL", Object.assign(URL, { createObjectURL: created, revokeObjectURL: vi.fn() }));
    const clicks = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    const { restorePrevious } = mount(data);
    fireEvent.click(button("导出完整备份"));
    expect(await screen.findByRole("status")).toHaveProperty("textContent", "完整备份已导出：1 个档案、1 条训练记录及全部可读取的原始姿态数据。");
    expect(clicks).toHaveBeenCalledTimes(1);

    const input = screen.getByTestId("backup-file-input") as HTMLInputElement;
    expect(input.accept).toBe("application/json,.json");
    const opened = vi.spyOn(input, "click").mockImplementation(() => {});
    fireEvent.click(button("恢复完整备份"));
    expect(opened).toHaveBeenCalled();

    vi.spyOn(window, "confirm").mockReturnValue(true);
    const text = await exportFullBackup(data, "0.3.211");
    fireEvent.change(input, { target: { files: [new File([text], "b.json", { type: "application/json" })] } });
    expect(await screen.findByText("恢复完成：1 个档案、1 条训练记录。")).toBeTruthy();
    expect(input.value).toBe("");

    fireEvent.click(button("恢复上一次保存"));
    expect(restorePrevious).toHaveBeenCalledTimes(1);
  });
});

describe("backup file name", () => {
  it("carries the UTC date (07:30 on 19 October at UTC+8 is the 18th)", () => {
    expect(backupFileName(new Date("2026-10-19T07:30:00+08:00"))).toBe("Velmora-完整备份-2026-10-18.json");
  });
});
