import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createZuzuProfile } from "../data/model";
import { installFakeFrames, stubPoseInput, type FakeFrames } from "../input/testing";
import type { ImuDeviceInfo, PoseInput, PoseSample } from "../input/types";
import { ThoraxDevicePanel } from "./ThoraxDevicePanel";
import { ZuzuDevicePanel } from "./ZuzuDevicePanel";
import { ZuzuCalibrateButton, ZuzuDotBoard, ZuzuGameExitButton, ZuzuLaunchShell, ZuzuSessionShell } from "./components";
import { usePausableElapsed, useTrackedPoint } from "./trackingHooks";

let frames: FakeFrames;

beforeEach(() => {
  frames = installFakeFrames();
});

afterEach(() => {
  cleanup();
  frames.restore();
});

function input(patch: Partial<PoseInput> = {}): PoseInput {
  return stubPoseInput({
    status: { connected: true, deviceName: "WT901", batteryPercent: null },
    calibrated: true,
    streamReady: true,
    ready: true,
    ...patch,
  });
}

const profile = createZuzuProfile("p1", "2026-01-01T00:00:00.000Z");

describe("tracking hooks", () => {
  it("adds at most 50 ms per read while active and restarts on a new reset key", () => {
    const { result, rerender } = renderHook(({ active, key }) => usePausableElapsed(active, key), {
      initialProps: { active: true, key: 0 },
    });
    expect([0, 16, 116].map((t) => result.current.readElapsed(t))).toEqual([0, 16, 66]);
    rerender({ active: false, key: 0 });
    expect(result.current.readElapsed(200)).toBe(66);
    rerender({ active: true, key: 0 });
    expect(result.current.readElapsed(210)).toBe(76);
    expect(result.current.readElapsed(205)).toBe(76);
    rerender({ active: true, key: 1 });
    expect(result.current.readElapsed(300)).toBe(0);
    expect(result.current.readElapsed(320)).toBe(20);
  });

  it("moves an element attached later from the first frame after it is mounted", () => {
    function Track({ show }: { show: boolean }) {
      const { trackRef } = useTrackedPoint<HTMLDivElement>(() => ({ x: 80, y: 20 }));
      return show ? <div data-testid="track" ref={trackRef} /> : null;
    }
    const view = render(<Track show={false} />);
    act(() => frames.frame(16));
    view.rerender(<Track show />);
    expect(screen.getByTestId("track").style.transform).toBe("");
    act(() => frames.frame(32));
    expect(screen.getByTestId("track").style.transform).toBe("translate3d(30%, -30%, 0)");
    view.unmount();
    expect(frames.pending()).toBe(0);
  });
});

describe("dot board and buttons", () => {
  it.each([
    ["ready", { ready: true }, false, true],
    ["not calibrated", { ready: false, calibrated: false }, false, false],
    ["not calibrated, shown uncalibrated", { ready: false, calibrated: false }, true, true],
    ["stream down, shown uncalibrated", { ready: false, calibrated: false, streamReady: false }, true, false],
  ] as [string, Partial<PoseInput>, boolean, boolean][])("shows the head dot when %s: %s", (_name, patch, uncal, shown) => {
    render(<ZuzuDotBoard input={input(patch)} profile={profile} showWhenUncalibrated={uncal} />);
    expect(screen.queryByRole("img", { name: "实时头部旋转角度" }) !== null).toBe(shown);
  });

  it("routes pointer events of the board to the simulated input", () => {
    const i = input();
    const { container } = render(<ZuzuDotBoard input={i} profile={profile} className="extra" />);
    const board = container.querySelector(".zuzu-dot-board.extra")!;
    fireEvent.pointerDown(board);
    fireEvent.pointerMove(board);
    fireEvent.pointerUp(board);
    fireEvent.pointerCancel(board);
    expect([i.beginPointer, i.movePointer].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([1, 1]);
    expect((i.endPointer as ReturnType<typeof vi.fn>).mock.calls.length).toBe(2);
  });

  it("places the dot by the pose's filtered angles on the next frame", () => {
    const pose = { filteredAngles: { yaw: -30, pitch: 20, roll: 0 } } as PoseSample;
    render(<ZuzuDotBoard input={input({ pose })} profile={profile} />);
    act(() => frames.frame(10));
    const track = screen.getByRole("img", { name: "实时头部旋转角度" }) as HTMLElement;
    expect(track.style.transform).toBe("translate3d(-35%, -35%, 0)");
  });

  it("calibrates through onCalibrate when given, never through the input itself", () => {
    const i = input({ calibrated: false });
    const onCalibrate = vi.fn();
    render(<ZuzuCalibrateButton input={i} onCalibrate={onCalibrate} />);
    fireEvent.click(screen.getByRole("button", { name: "校准" }));
    expect(onCalibrate).toHaveBeenCalledTimes(1);
    expect(i.calibrate).not.toHaveBeenCalled();
    cleanup();
    render(<ZuzuCalibrateButton input={input({ streamReady: false })} />);
    expect(screen.getByRole("button", { name: "重新校准" })).toHaveProperty("disabled", true);
  });

  it("names the exit button by its label", () => {
    const onClick = vi.fn();
    render(<ZuzuGameExitButton onClick={onClick} />);
    fireEvent.click(screen.getByRole("button", { name: "返回首页" }));
    expect(onClick).toHaveBeenCalled();
  });
});

describe("session shell", () => {
  it.each([
    // input state, paused, activity, heading, text, buttons in the overlay
    ["running", { }, false, "训练", null, null, []],
    ["paused", {}, true, "训练", "训练已暂停", "当前不会累计时间或成绩。", ["继续训练"]],
    ["paused assessment", {}, true, "评估", "评估已暂停", "评估操作已暂停，准备好后可继续。", ["继续评估"]],
    ["stream lost", { streamReady: false, ready: false }, false, "训练", "输入已中断，训练和计分已暂停", "系统正在等待设备恢复；模拟模式可返回后重新进入。", []],
    ["stream lost in an assessment", { streamReady: false, ready: false }, true, "评估", "输入已中断，评估已暂停", "系统正在等待设备恢复；模拟模式可返回后重新进入。", ["继续评估"]],
    ["calibration lost", { calibrated: false, ready: false }, true, "训练", "请重新校准后继续", "保持舒适中立位，再点击下方按钮。", ["将当前姿态设为中立位"]],
  ] as [string, Partial<PoseInput>, boolean, string, string | null, string | null, string[]][])(
    "overlay when %s",
    (_name, patch, paused, activity, heading, text, buttons) => {
      const { container } = render(
        <ZuzuSessionShell title="H 形轨迹" input={input(patch)} paused={paused} setPaused={() => {}} cancel={() => {}} activityLabel={activity}>
          <div className="board" />
        </ZuzuSessionShell>,
      );
      const dialog = screen.queryByRole("dialog");
      if (heading === null) {
        expect(dialog).toBeNull();
        expect(container.firstElementChild!.classList.contains("is-paused")).toBe(false);
        return;
      }
      expect(dialog!.getAttribute("aria-label")).toBe(`${activity}已暂停`);
      expect(dialog!.querySelector("strong")!.textContent).toBe(heading);
      expect(dialog!.querySelector("p")!.textContent).toBe(text);
      expect([...dialog!.querySelectorAll("button")].map((b) => b.textContent)).toEqual(buttons);
      expect(container.firstElementChild!.classList.contains("is-paused")).toBe(true);
    },
  );

  it("hides the content while the input is lost when asked, and offers no recalibration when not allowed", () => {
    const lost = input({ calibrated: false, ready: false });
    const { container } = render(
      <ZuzuSessionShell title="评估" input={lost} paused={false} setPaused={() => {}} cancel={() => {}} hideDotOnPause allowRecalibration={false} overlayExitLabel="结束评估">
        <div className="board" />
      </ZuzuSessionShell>,
    );
    expect(container.querySelector(".board")!.parentElement!.className).toBe("zuzu-content-hidden");
    expect(screen.getByRole("dialog").querySelector("strong")!.textContent).toBe("中立位已失效，请重新开始评估");
    expect(screen.queryByText("重新校准")).toBeNull();
    expect(screen.getByRole("button", { name: "结束评估" })).toBeTruthy();
  });

  it("toggles the pause from the header and recalibrates through onRecalibrate", () => {
    function Host() {
      const [paused, setPaused] = useState(false);
      return (
        <ZuzuSessionShell title="T" input={i} paused={paused} setPaused={setPaused} cancel={cancel} onRecalibrate={onRecalibrate} />
      );
    }
    const i = input();
    const cancel = vi.fn();
    const onRecalibrate = vi.fn();
    render(<Host />);
    fireEvent.click(screen.getByRole("button", { name: "暂停" }));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "继续训练" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "重新校准" }));
    expect(onRecalibrate).toHaveBeenCalled();
    expect(i.calibrate).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "停止训练" }));
    expect(cancel).toHaveBeenCalled();
  });
});

describe("launch shell", () => {
  function Launch({ i, start }: { i: PoseInput; start: () => void }) {
    const [open, setOpen] = useState(false);
    return (
      <ZuzuLaunchShell title="水平追踪" description="沿水平轴追踪目标" input={i} back={() => {}} start={start} settingsOpen={open} setSettingsOpen={setOpen} settings={<label>速度</label>}>
        <div className="preview" />
      </ZuzuLaunchShell>
    );
  }

  it("keeps 开始 disabled until the input is ready", () => {
    const start = vi.fn();
    const view = render(<Launch i={input({ ready: false, calibrated: false })} start={start} />);
    expect(screen.getByRole("button", { name: "开始" })).toHaveProperty("disabled", true);
    view.rerender(<Launch i={input()} start={start} />);
    fireEvent.click(screen.getByRole("button", { name: "开始" }));
    expect(start).toHaveBeenCalled();
  });

  it("opens the settings drawer and closes it with Escape, which does nothing while closed", () => {
    render(<Launch i={input()} start={() => {}} />);
    fireEvent.keyDown(window, { key: "Escape" });
    const toggle = screen.getByRole("button", { name: "设置" });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(toggle);
    expect(screen.getByRole("dialog", { name: "水平追踪设置" })).toBeTruthy();
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(toggle);
    fireEvent.click(screen.getByRole("button", { name: "完成" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("device panels", () => {
  const entries: ImuDeviceInfo[] = [
    { id: "A1", name: "WT-A", shortId: "0000A1", rssi: -50, connected: true },
    { id: "B2", name: "", shortId: "0000B2", rssi: null, connected: false },
  ];

  function headPanel(i: PoseInput, mode: "device" | "simulation" = "device", setMode = vi.fn()) {
    render(<ZuzuDevicePanel input={i} inputMode={mode} setInputMode={setMode} profile={profile} />);
    return setMode;
  }

  it("lists the devices with fallback names and signal texts and connects an entry", () => {
    const i = input({ devices: entries });
    headPanel(i);
    const list = document.querySelector(".zuzu-device-list")!;
    expect([...list.querySelectorAll("button")].map((b) => b.textContent)).toEqual([
      "WT-A设备编号 0000A1 · 信号强当前使用",
      "蓝牙姿态传感器 2设备编号 0000B2 · 信号未知选择并连接",
    ]);
    expect(list.querySelectorAll("button")[0]).toHaveProperty("disabled", true);
    fireEvent.click(list.querySelectorAll("button")[1]);
    expect(i.connect).toHaveBeenCalledWith(entries[1]);
    expect(screen.getByRole("button", { name: "重新搜索" })).toBeTruthy();
  });

  it.each([
    ["connected without a battery value", { status: { connected: true, batteryPercent: null } }, "蓝牙已连接", "电量 -- · 目标 100 Hz · 正在测量"],
    ["connected and measured", { status: { connected: true, batteryPercent: 80 }, frequencyHz: 99 }, "蓝牙已连接", "电量 80% · 目标 100 Hz · 实测 99 Hz"],
    ["after a link loss", { status: { connected: false, message: "颈部 IMU 连接已断开，训练已暂停" }, streamReady: false }, "蓝牙未连接", "颈部 IMU 连接已断开，训练已暂停"],
    ["never connected", { status: { connected: false }, streamReady: false }, "蓝牙未连接", "搜索并连接附近的蓝牙姿态传感器，或直接戴上 AirPods"],
    ["with AirPods standing in", { status: { connected: true, deviceName: "AirPods" }, frequencyHz: 50 }, "AirPods 已连接", "头带未连接，正在使用 AirPods 头部姿态 · 实测 50 Hz"],
  ] as [string, Partial<PoseInput>, string, string][])("head status %s", (_name, patch, title, detail) => {
    headPanel(input(patch));
    const status = document.querySelector(".zuzu-device-status")!;
    expect(status.querySelector("strong")!.textContent).toBe(title);
    expect(status.querySelector("small")!.textContent).toBe(detail);
  });

  it("hides reset and disconnect for the AirPods but still offers the scan", () => {
    const i = input({ status: { connected: true, deviceName: "AirPods" } });
    headPanel(i);
    expect(screen.queryByText("恢复设备配置")).toBeNull();
    expect(screen.queryByText("断开设备")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "搜索设备" }));
    expect(i.scan).toHaveBeenCalled();
  });

  it("shows no picker in simulation, switches the mode and calibrates", () => {
    const i = input({ inputMode: "simulation", calibrated: false, ready: false });
    const setMode = headPanel(i, "simulation");
    expect(document.querySelector(".zuzu-device-picker")).toBeNull();
    expect(document.querySelector(".zuzu-device-status strong")!.textContent).toBe("鼠标／键盘模拟");
    fireEvent.click(screen.getByRole("button", { name: "设置中立位" }));
    expect(i.calibrate).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "真实设备" }));
    expect(setMode).toHaveBeenCalledWith("device");
    expect(screen.getByRole("button", { name: "模拟模式" }).className).toBe("selected");
  });

  it("resets at once, disconnects, and shows the input's error", () => {
    const i = input({ error: "颈部 IMU 当前未连接" });
    headPanel(i);
    fireEvent.click(screen.getByRole("button", { name: "恢复设备配置" }));
    fireEvent.click(screen.getByRole("button", { name: "断开设备" }));
    expect(i.resetDevice).toHaveBeenCalled();
    expect(i.disconnect).toHaveBeenCalled();
    expect(document.querySelector(".zuzu-device-error")!.textContent).toBe("颈部 IMU 当前未连接");
  });

  it.each([
    ["simulation", "simulation", {}, "胸口模拟输入", "A／D 控制胸口左右转，W／S 控制前后倾。"],
    ["connected", "device", { status: { connected: true, batteryPercent: 61.2 }, frequencyHz: 100 }, "胸口 IMU 已连接", "电量 61% · 100 Hz"],
    ["connected, not measured", "device", { status: { connected: true } }, "胸口 IMU 已连接", "电量 -- · 正在测量"],
    ["not connected", "device", { status: { connected: false }, streamReady: false }, "连接胸口 IMU", "设备竖贴胸骨，Type-C 接口朝下、LOGO 朝外。"],
  ] as [string, "device" | "simulation", Partial<PoseInput>, string, string][])("chest panel %s", (_name, mode, patch, title, detail) => {
    render(<ThoraxDevicePanel input={input(patch) as never} inputMode={mode} />);
    const heading = document.querySelector(".thorax-device-heading")!;
    expect(heading.querySelector("strong")!.textContent).toBe(title);
    expect(heading.querySelector("small")!.textContent).toBe(detail);
    expect(document.querySelector(".thorax-device-picker") !== null).toBe(mode === "device");
  });

  it("names an unnamed chest entry WT9011DCL-BT50 and offers no factory reset", () => {
    render(<ThoraxDevicePanel input={input({ devices: entries }) as never} inputMode="device" />);
    expect([...document.querySelectorAll(".thorax-device-list b")].map((b) => b.textContent)).toEqual(["WT-A", "WT9011DCL-BT50"]);
    expect(screen.queryByText("恢复设备配置")).toBeNull();
    expect(screen.getByRole("button", { name: "断开" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "重新搜索胸口设备" })).toBeTruthy();
  });
});
