// Set-up for the movement-task screen tests: fake timers and animation
// frames, a ready simulated input, and a mount that publishes poses as the
// input hook would.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { createZuzuProfile, type Participant } from "../../data/model";
import { installFakeFrames, stubPoseInput, type FakeFrames } from "../../input/testing";
import type { PoseInput } from "../../input/types";
import type { GameScreenProps } from "../../frame/types";
import { poseAt } from "./testing";

/** Fakes timers, the clock and animation frames around every test of the calling file. */
export function useTaskTestClock(): { readonly frames: FakeFrames } {
  let frames: FakeFrames | undefined;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "performance", "Date"] });
    frames = installFakeFrames();
  });
  afterEach(() => {
    cleanup();
    frames?.restore();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
  return {
    get frames() {
      if (!frames) throw new Error("frames are installed per test");
      return frames;
    },
  };
}

const participant: Participant = {
  id: "p-1",
  name: "测试",
  gender: "unspecified",
  createdAt: "2026-01-01T00:00:00.000Z",
  updatedAt: "2026-01-01T00:00:00.000Z",
};
const profile = createZuzuProfile("p-1", "2026-01-01T00:00:00.000Z");

export function simInput(patch: Partial<PoseInput> = {}): PoseInput {
  return stubPoseInput({
    inputMode: "simulation",
    status: { connected: true, deviceName: "模拟输入", batteryPercent: 100 },
    calibrated: true,
    streamReady: true,
    ready: true,
    stopRecording: vi.fn(() => [poseAt(1, 0), poseAt(2, 0)]),
    ...patch,
  });
}

/** Renders a task and returns a way to publish poses as the input hook would. */
export function mountTask(Task: (props: GameScreenProps) => React.ReactNode, extra: Partial<GameScreenProps> = {}, input = simInput()) {
  const complete = vi.fn();
  const back = vi.fn();
  let current = input;
  const props = () => ({ participant, profile, input: current, back, complete, ...extra });
  const view = render(<Task {...props()} />);
  let t = 1000;
  return {
    view,
    complete,
    back,
    input,
    pose(yaw: number, pitch = 0) {
      t += 33;
      current = { ...current, pose: poseAt(t, yaw, pitch) };
      view.rerender(<Task {...props()} />);
    },
    set(patch: Partial<PoseInput>) {
      current = { ...current, ...patch };
      view.rerender(<Task {...props()} />);
    },
    tick(ms: number) {
      act(() => vi.advanceTimersByTime(ms));
    },
  };
}
