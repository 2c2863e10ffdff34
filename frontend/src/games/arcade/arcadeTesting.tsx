// Test helpers of the arcade screens: a ready head input held at a pose, the
// screen props, and frames delivered on the faked page clock.
import { act, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { vi } from "vitest";
import { createParticipant, createZuzuProfile } from "../../data/model";
import { FrameTimingProvider, type FrameTiming } from "../../frame/frameDriver";
import { createManualFrames } from "../../frame/testing";
import type { GameScreenProps } from "../../frame/types";
import { stubPoseInput } from "../../input/testing";
import type { AngleTriple, PoseInput, PoseSample } from "../../input/types";

export function heldSample(t: number, angles: Partial<AngleTriple> = {}): PoseSample {
  const a = { yaw: 0, pitch: 0, roll: 0, ...angles };
  return {
    sequence: t,
    timestampMs: t,
    angles: a,
    source: "simulation",
    receivedAt: new Date(0).toISOString(),
    inputMode: "simulation",
    continuousAngles: a,
    relativeAngles: a,
    filteredAngles: a,
    calibrated: true,
    valid: true,
  };
}

/** A ready simulated head held at `angles`; each recording stretch hands back four samples. */
export function heldInput(angles: Partial<AngleTriple> = {}, fields: Partial<PoseInput> = {}): PoseInput {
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

type Mocked<F extends (...args: never[]) => unknown> = F & ReturnType<typeof vi.fn<F>>;

export function screenProps(
  input: PoseInput,
): GameScreenProps & { back: Mocked<GameScreenProps["back"]>; complete: Mocked<GameScreenProps["complete"]> } {
  const participant = createParticipant("测试者", "");
  return {
    participant,
    profile: createZuzuProfile(participant.id),
    input,
    back: vi.fn<GameScreenProps["back"]>(),
    complete: vi.fn<GameScreenProps["complete"]>(),
  };
}

/** Frames whose clock is the (faked) page clock, delivered by `play`. */
export function pageFrames() {
  const manual = createManualFrames();
  const timing: FrameTiming = { clock: { now: () => performance.now() }, frames: manual.frames };
  return {
    timing,
    /** `count` frames `ms` apart, moving the faked timers with them. */
    play(count: number, ms = 1000 / 60) {
      for (let i = 0; i < count; i += 1) {
        act(() => {
          vi.advanceTimersByTime(ms);
          manual.step(0);
        });
      }
    },
    mount(element: ReactElement) {
      const view = render(<FrameTimingProvider timing={timing}>{element}</FrameTimingProvider>);
      return {
        ...view,
        rerender: (next: ReactElement) => view.rerender(<FrameTimingProvider timing={timing}>{next}</FrameTimingProvider>),
      };
    },
  };
}

export const pressEscape = () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
