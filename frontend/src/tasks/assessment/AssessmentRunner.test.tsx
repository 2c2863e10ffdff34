// The assessment screen over a stub head input: what each phase shows, what
// its buttons may do, the Space key on a focused button, and the record.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createZuzuProfile, type Participant } from "../../data/model";
import { advance, installFakeFrames, stubPoseInput, type FakeFrames } from "../../input/testing";
import type { PoseInput, PoseSample } from "../../input/types";
import { AssessmentRunner } from "./AssessmentRunner";

let frames: FakeFrames;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "performance"] });
  frames = installFakeFrames();
});

afterEach(() => {
  cleanup();
  frames.restore();
  vi.useRealTimers();
});

const participant: Participant = { id: "p1", name: "测试", gender: "unspecified", createdAt: "", updatedAt: "" };
const profile = createZuzuProfile("p1", "2026-01-01T00:00:00.000Z");

function pose(yaw: number, pitch = 0): PoseSample {
  return {
    sequence: 1,
    timestampMs: performance.now(),
    angles: { yaw, pitch, roll: 0 },
    source: "simulation",
    receivedAt: "",
    inputMode: "simulation",
    continuousAngles: { yaw, pitch, roll: 0 },
    relativeAngles: { yaw, pitch, roll: 0 },
    filteredAngles: { yaw, pitch, roll: 0 },
    calibrated: true,
    valid: true,
  };
}

function stubInput(patch: Partial<PoseInput> = {}): PoseInput {
  return stubPoseInput({
    inputMode: "simulation",
    pose: pose(0),
    status: { connected: true, deviceName: "模拟输入", batteryPercent: 100 },
    frequencyHz: 30,
    calibrated: true,
    streamReady: true,
    ready: true,
    stopRecording: vi.fn(() => [pose(0), pose(1)]),
    ...patch,
  });
}

function mount(initial: Partial<PoseInput> = {}) {
  let input = stubInput(initial);
  const complete = vi.fn();
  const back = vi.fn();
  const view = render(<AssessmentRunner participant={participant} profile={profile} input={input} back={back} complete={complete} />);
  const update = (patch: Partial<PoseInput>) => {
    input = { ...input, ...patch };
    view.rerender(<AssessmentRunner participant={participant} profile={profile} input={input} back={back} complete={complete} />);
  };
  return { complete, back, update, input: () => input };
}

const stage = () => document.querySelector(".position-assessment-stage") as HTMLElement;
const primary = () => document.querySelector(".position-assessment-primary") as HTMLButtonElement;

describe("assessment setup page", () => {
  it("offers the repetitions, counts the trials and starts only when calibrated", () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const m = mount({ calibrated: false, ready: false });
    expect(screen.getByText("4 个方向，每个方向 1 次。")).toBeTruthy();
    expect(screen.getByText("先校准中立位")).toBeTruthy();
    expect((screen.getByRole("button", { name: "开始评估" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "6 次" }));
    expect(screen.getByText("左转、右转、抬头、低头，各完成 6 次，共 24 次。")).toBeTruthy();
    expect(screen.getByRole("button", { name: "6 次" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "1 次" }).getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "校准中立位" }));
    expect(m.input().calibrate).toHaveBeenCalledTimes(1);
    m.update({ calibrated: true, ready: true });
    expect(screen.getByText("中立位已校准")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("本次姿势"), { target: { value: "standing" } });
    fireEvent.click(screen.getByRole("button", { name: "开始评估" }));
    expect(stage().dataset.phase).toBe("instruction");
    expect(m.input().startRecording).toHaveBeenCalledTimes(1);
    expect(screen.getByLabelText("第 1 个方向，共 4 个方向：左转后回中").textContent).toContain("1 / 4 · 第 1／6 次");
    expect(alert).not.toHaveBeenCalled();
  });
});

describe("assessment running screen", () => {
  it("shows each phase's texts and timers and records a trial", async () => {
    const m = mount();
    fireEvent.click(screen.getByRole("button", { name: "开始评估" }));
    expect(screen.getByText("本次方向 · 左转后回中")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "准备向左转头" })).toBeTruthy();
    fireEvent.click(primary());
    expect(screen.getByRole("timer", { name: "开始倒计时" }).textContent).toBe("3准备开始");
    await advance(800);
    expect(screen.getByRole("timer").textContent).toBe("2准备开始");
    await advance(1600);
    expect(stage().dataset.phase).toBe("outbound");
    expect(screen.getByRole("heading", { name: "向左转头至最大幅度" })).toBeTruthy();
    m.update({ pose: pose(-25) });
    fireEvent.keyDown(window, { key: " " });
    expect(screen.getByRole("timer", { name: "保持倒计时" }).textContent).toBe("3保持不动");
    await advance(3000);
    expect(screen.getByRole("heading", { name: "保持结束，准备回中" })).toBeTruthy();
    fireEvent.click(primary());
    expect(primary().textContent).toContain("确定");
    m.update({ pose: pose(1) });
    // Space on the focused button is the button's own click: one confirmation,
    // not a confirmation and then (already centred) the way to the next trial.
    primary().focus();
    fireEvent.keyDown(primary(), { key: " " });
    fireEvent.click(primary());
    expect(stage().dataset.phase).toBe("recenter");
    m.update({ pose: pose(4) });
    expect(screen.getByText("本次已记录")).toBeTruthy();
    expect(primary().textContent).toContain("下一方向");
    expect(primary().textContent).toContain("对准中心后继续");
    expect(primary().disabled).toBe(true);
    m.update({ pose: pose(1, -2) });
    expect(screen.getByText("已回到中心")).toBeTruthy();
    expect(document.querySelector(".zuzu-assessment-live-target")?.classList.contains("is-centered")).toBe(true);
    expect(primary().disabled).toBe(false);
    fireEvent.click(primary());
    expect(screen.getByText("本次方向 · 右转后回中")).toBeTruthy();
    expect(m.complete).not.toHaveBeenCalled();
  });

  it("pauses with the footer's recalibration disabled, and says so after a recalibration", () => {
    mount();
    fireEvent.click(screen.getByRole("button", { name: "开始评估" }));
    fireEvent.click(screen.getByRole("button", { name: "暂停" }));
    expect(screen.getByRole("dialog", { name: "评估已暂停" }).textContent).toContain("评估操作已暂停，准备好后可继续。");
    expect((screen.getByRole("button", { name: "重新校准" }) as HTMLButtonElement).disabled).toBe(true);
    expect(primary().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "继续评估" }));
    fireEvent.click(screen.getByRole("button", { name: "重新校准" }));
    expect(screen.getByRole("status").textContent).toBe("中立位已更新，当前方向继续测试。");
  });

  it("leaves through 退出评估 without a record", () => {
    const m = mount();
    fireEvent.click(screen.getByRole("button", { name: "开始评估" }));
    fireEvent.click(screen.getAllByRole("button", { name: "退出评估" })[0]);
    expect(m.back).toHaveBeenCalledTimes(1);
    expect(m.input().stopRecording).toHaveBeenCalledTimes(1);
    expect(m.complete).not.toHaveBeenCalled();
  });

  it("chips the input as the device and its readiness", () => {
    const m = mount({ inputMode: "device" });
    fireEvent.click(screen.getByRole("button", { name: "开始评估" }));
    expect(document.querySelector(".position-assessment-chip")?.textContent).toBe("设备已连接");
    m.update({ ready: false, streamReady: false });
    expect(document.querySelector(".position-assessment-chip.is-disconnected")?.textContent).toBe("设备未就绪");
    expect(screen.getByRole("dialog", { name: "评估已暂停" }).textContent).toContain("输入已中断，评估已暂停");
  });
});
