// The home, participants and settings pages on their own, with the storage
// layer in browser mode.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createParticipant, createZuzuProfile, normalizeTrainingData, storageKeys, type TrainingData, type ZuzuProfile } from "../../data/model";
import { QuotaStorage } from "../../data/testing/fakes";
import { stubPoseInput } from "../../input/testing";
import type { PoseInput } from "../../input/types";
import { setBridgeForTests } from "../../native";
import { HomePage } from "./HomePage";
import { homePrograms } from "./catalog";
import { SettingsPage } from "./SettingsPage";
import { UsersPage } from "./UsersPage";

let ls: QuotaStorage;

beforeEach(() => {
  ls = new QuotaStorage();
  vi.stubGlobal("localStorage", ls);
  setBridgeForTests(null);
});

afterEach(() => {
  cleanup();
  setBridgeForTests(undefined);
  vi.unstubAllGlobals();
});

const anna = { ...createParticipant("安娜", "1990-02-03"), id: "p1" };
const doc = (): TrainingData => normalizeTrainingData({ participants: [anna] });

function input(): PoseInput {
  return stubPoseInput();
}

describe("home page", () => {
  it("opens the assessment, the cards' screens and the menu's pages", () => {
    const open = vi.fn();
    const openRecords = vi.fn();
    const openUsers = vi.fn();
    const openSettings = vi.fn();
    render(
      <HomePage
        participant={anna}
        sessions={[]}
        programs={[...homePrograms].reverse()}
        inputMode="device"
        device={{ connected: true, batteryPercent: undefined }}
        banner={<div role="alert">警告</div>}
        open={open}
        openRecords={openRecords}
        openUsers={openUsers}
        openSettings={openSettings}
      />,
    );
    // The main button opens the assessment whatever the grid's order.
    fireEvent.click(screen.getByRole("button", { name: "开始本体感觉评估" }));
    expect(open).toHaveBeenLastCalledWith("assessment");
    fireEvent.click(screen.getByRole("button", { name: "山谷飞行" }));
    expect(open).toHaveBeenLastCalledWith("valleyFlight");
    expect(document.querySelector(".nh-device")!.textContent).toBe("设备已连接");
    expect(document.querySelector(".nh-av")!.textContent).toBe("安");
    expect(screen.getByRole("alert").textContent).toBe("警告");

    const menu = document.querySelector<HTMLElement>(".nh-menu-panel")!;
    fireEvent.click(within(menu).getByRole("button", { name: "训练记录" }));
    fireEvent.click(within(menu).getByRole("button", { name: "用户档案" }));
    fireEvent.click(within(menu).getByRole("button", { name: "设备与设置" }));
    fireEvent.click(document.querySelector(".nh-device")!);
    expect([openRecords.mock.calls.length, openUsers.mock.calls.length, openSettings.mock.calls.length]).toEqual([1, 1, 2]);
  });
});

describe("participants page", () => {
  it("keeps the typed values and shows the error when the save fails", async () => {
    ls.failWrite.set(storageKeys.mirror, "存储空间不足");
    const setData = vi.fn();
    render(<UsersPage data={doc()} setData={setData} activeId="p1" switchParticipant={vi.fn()} />);
    fireEvent.change(screen.getByPlaceholderText("请输入姓名"), { target: { value: "本" } });
    fireEvent.click(screen.getByRole("button", { name: "创建用户" }));
    expect(screen.getByRole("button", { name: "正在保存…" })).toBeTruthy();
    const error = await screen.findByText(/存储空间不足/);
    expect(error.className).toBe("storage-inline-error");
    expect((screen.getByPlaceholderText("请输入姓名") as HTMLInputElement).value).toBe("本");
    expect(setData).not.toHaveBeenCalled();
  });

  it("stores a trimmed name and switches on any row, the active one included", async () => {
    const setData = vi.fn();
    const switchParticipant = vi.fn();
    render(<UsersPage data={doc()} setData={setData} activeId="p1" switchParticipant={switchParticipant} />);
    fireEvent.change(screen.getByPlaceholderText("请输入姓名"), { target: { value: "  本  " } });
    fireEvent.click(screen.getByRole("button", { name: "创建用户" }));
    await waitFor(() => expect(setData).toHaveBeenCalledTimes(1));
    const saved = setData.mock.calls[0][0] as TrainingData;
    expect(saved.participants.map((p) => p.name)).toEqual(["安娜", "本"]);
    expect(saved.participants[1].birthDate).toBeUndefined();
    fireEvent.click(screen.getByRole("button", { name: /安娜/ }));
    expect(switchParticipant).toHaveBeenCalledWith("p1");
  });
});

describe("settings page", () => {
  const stored: ZuzuProfile = { ...createZuzuProfile("p1", "2026-01-01T00:00:00.000Z"), sideBendEnabled: true };

  function mount(profile = stored, save = vi.fn(async () => {})) {
    const props = {
      data: doc(),
      setData: vi.fn(),
      inputMode: "device" as const,
      setInputMode: vi.fn(),
      input: input(),
      save,
      restorePrevious: vi.fn(async () => {}),
      canRestorePrevious: false,
    };
    const view = render(<SettingsPage {...props} profile={profile} />);
    return { save, rerender: (next: ZuzuProfile) => view.rerender(<SettingsPage {...props} profile={next} />) };
  }

  const slider = (label: string) => screen.getByText(label).closest("label")!.querySelector("input")!;

  it("hands the edited range and mode to save and carries every other field through", () => {
    const { save } = mount();
    fireEvent.change(slider("左转"), { target: { value: "42" } });
    expect(screen.getByText("左转").closest("label")!.querySelector("output")!.textContent).toBe("42°");
    fireEvent.change(screen.getByLabelText("使用模式"), { target: { value: "institutional" } });
    fireEvent.click(screen.getByRole("button", { name: "保存设置" }));
    expect(save).toHaveBeenCalledWith({
      ...stored,
      productMode: "institutional",
      comfortRange: { ...stored.comfortRange, yawLeft: 42 },
    });
    // The working profile itself is untouched.
    expect(stored.comfortRange.yawLeft).toBe(30);
  });

  it("shows each row's limits and replaces the edits when a new profile arrives", () => {
    const { rerender } = mount();
    expect(
      ["左转", "右转", "低头", "抬头", "左侧屈", "右侧屈"].map((label) => `${slider(label).min}-${slider(label).max}`),
    ).toEqual(["5-45", "5-45", "5-35", "5-35", "5-25", "5-25"]);
    fireEvent.change(slider("低头"), { target: { value: "33" } });
    rerender({ ...stored, comfortRange: { ...stored.comfortRange, pitchDown: 12 } });
    expect(slider("低头").value).toBe("12");
  });
});
