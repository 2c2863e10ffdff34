import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import type React from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ThoraxPoseInput } from "../../input/types";
import { act, render } from "@testing-library/react";
import { createParticipant, createZuzuProfile } from "../../data/model";
import { FrameTimingProvider } from "../../frame/frameDriver";
import { createManualFrames } from "../../frame/testing";
import type { GameScreenProps } from "../../frame/types";
import { stubPoseInput } from "../../input/testing";
import type { AngleTriple, PoseInput, PoseSample } from "../../input/types";
import TargetGuardGame from "./TargetGuardGame";
import { targetPosition } from "./rules";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function heldSample(t: number, angles: Partial<AngleTriple> = {}): PoseSample {
  const a = { yaw: 0, pitch: 0, roll: 0, ...angles };
  const base = { sequence: t, timestampMs: t, angles: a, source: "simulation" as const, receivedAt: new Date(0).toISOString() };
  return { ...base, inputMode: "simulation", continuousAngles: a, relativeAngles: a, filteredAngles: a, calibrated: true, valid: true };
}

/** A ready simulated input held at `angles`; each recording stretch hands back four samples. */
function heldInput(angles: Partial<AngleTriple> = {}, fields: Partial<PoseInput> = {}): PoseInput {
  let t = 0;
  const sample = heldSample(0, angles);
  return stubPoseInput({
    inputMode: "simulation",
    status: { connected: true, deviceName: "模拟头部" },
    pose: sample,
    poseRef: { current: sample },
    calibrated: true,
    streamReady: true,
    ready: true,
    stopRecording: vi.fn(() => [0, 1, 2, 3].map(() => heldSample((t += 20), angles))),
    ...fields,
  });
}

/** Frames on the faked page clock. */
function pageFrames() {
  const manual = createManualFrames();
  const timing = { clock: { now: () => performance.now() }, frames: manual.frames };
  return {
    play(count: number, ms = 1000 / 60) {
      for (let i = 0; i < count; i += 1) {
        act(() => {
          vi.advanceTimersByTime(ms);
          manual.step(0);
        });
      }
    },
    mount: (element: React.ReactElement) => render(<FrameTimingProvider timing={timing}>{element}</FrameTimingProvider>),
  };
}

function screenProps(input: PoseInput) {
  const participant = createParticipant("测试者", "");
  return {
    participant,
    profile: createZuzuProfile(participant.id),
    input,
    back: vi.fn<GameScreenProps["back"]>(),
    complete: vi.fn<GameScreenProps["complete"]>(),
  };
}

const pressEscape = () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));

const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

function mount(fields: { chestCalibrates?: boolean } = {}) {
  const input = heldInput();
  const chest = heldInput({}, { calibrate: vi.fn(() => fields.chestCalibrates ?? true), error: "胸口设备未校准：信号不稳定" }) as unknown as ThoraxPoseInput;
  const props = screenProps(input);
  const frames = pageFrames();
  frames.mount(<TargetGuardGame {...props} thoraxInput={chest} />);
  return { input, chest, props, frames };
}

describe("the target guard screen", () => {
  it("plays a head-only horizontal session to its last target and passes no chest samples", () => {
    const { input, props, frames } = mount();
    expect(screen.getByText("用头部光点触达左侧目标并保持。单头部模式不记录头—躯干分离。")).toBeTruthy();
    click("开始训练");
    for (let i = 0; i < 8; i += 1) {
      input.poseRef.current = heldSample(0, { yaw: targetPosition("horizontal", i, 30, 15).yaw });
      frames.play(70);
    }
    expect(props.complete).toHaveBeenCalledTimes(1);
    const [session, samples, chest] = props.complete.mock.calls[0]!;
    expect(chest).toBeUndefined();
    expect(samples.length).toBe(session.sampleCount);
    expect(session).toMatchObject({ protocolVersion: "head-thorax-coordination-v3", game: "targetGuard" });
    expect(session.summary).toMatchObject({ successes: 8, misses: 0, score: 800 });
    expect(screen.getByRole("button", { name: "再练一次" })).toBeTruthy();
  });

  it("in head-and-chest mode steers with the chest and hands over the chest samples", () => {
    const { chest, props, frames } = mount();
    click("头部＋胸口");
    expect(screen.getByText("保持头部光点在靶心，胸口向左转到 30°。")).toBeTruthy();
    click("开始训练");
    chest.poseRef.current = heldSample(0, { yaw: -30 }) as never;
    frames.play(70);
    expect(screen.getByText("1/8")).toBeTruthy();
    pressEscape();
    expect(screen.getByRole("dialog", { name: "训练已暂停" }).textContent).toContain("当前不计时、不判分。已完成的目标和采样均保留。");
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "结束并保存" }));
    const [session, , chestSamples] = props.complete.mock.calls[0]!;
    expect(chestSamples).toHaveLength(4);
    expect(session.summary).toMatchObject({
      successes: 1,
      misses: 7,
      targetGuard: { inputStrategy: "dualImu", meanHeadDeviationDegrees: 0, meanSeparationRatio: 0 },
    });
  });

  it("stays in setup with the input's own error when the chest cannot be calibrated", () => {
    const { props } = mount({ chestCalibrates: false });
    click("头部＋胸口");
    click("开始训练");
    expect(document.querySelector(".target-guard-page")!.className).toContain("is-setup");
    expect(document.querySelector(".target-ready-note")!.textContent).toBe("胸口设备未校准：信号不稳定");
    expect(props.complete).not.toHaveBeenCalled();
  });

  it("leaves from the pause overlay without a record", () => {
    const { props, frames } = mount();
    click("开始训练");
    frames.play(10);
    click("训练菜单");
    click("放弃本次训练");
    expect(props.back).toHaveBeenCalledTimes(1);
    expect(props.complete).not.toHaveBeenCalled();
  });
});
