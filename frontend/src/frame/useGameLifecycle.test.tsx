import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PoseInput, PoseSample } from "../input/types";
import { pauseReasons, useGameLifecycle, type GameLifecycle } from "./useGameLifecycle";

function fakeInput(ready: boolean, recorded: PoseSample[] = []): PoseInput {
  return {
    ready,
    calibrate: vi.fn(() => true),
    startRecording: vi.fn(),
    stopRecording: vi.fn(() => recorded.splice(0)),
  } as unknown as PoseInput;
}

let lifecycle: GameLifecycle;
const onResume = vi.fn();

function Game({ input }: { input: PoseInput }) {
  lifecycle = useGameLifecycle(input, onResume);
  return (
    <div>
      <output>{lifecycle.paused ? `暂停：${lifecycle.pauseReason}` : "进行中"}</output>
      <button onClick={() => lifecycle.resume()}>继续</button>
    </div>
  );
}

let hidden = false;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["performance", "Date"] });
  hidden = false;
  onResume.mockReset();
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function setHidden(value: boolean) {
  hidden = value;
  act(() => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
}

describe("game lifecycle", () => {
  it("pauses when the input stops being ready and stays paused until resumed once ready", () => {
    const input = fakeInput(true);
    const view = render(<Game input={input} />);
    act(() => lifecycle.begin());
    expect(lifecycle.canAdvance()).toBe(true);
    vi.advanceTimersByTime(1000);
    const lost = { ...input, ready: false };
    view.rerender(<Game input={lost} />);
    expect(screen.getByRole("status").textContent).toBe(`暂停：${pauseReasons.inputLost}`);
    expect(lifecycle.clock.state).toBe("paused");
    expect(lifecycle.canAdvance()).toBe(false);
    // not ready: refused
    fireEvent.click(screen.getByText("继续"));
    expect(lifecycle.paused).toBe(true);
    // ready again: still paused until the game resumes
    view.rerender(<Game input={input} />);
    expect(lifecycle.paused).toBe(true);
    expect(lifecycle.canAdvance()).toBe(false);
    vi.advanceTimersByTime(2500);
    fireEvent.click(screen.getByText("继续"));
    expect(screen.getByRole("status").textContent).toBe("进行中");
    expect(onResume).toHaveBeenCalledWith(2500);
    expect(lifecycle.clock.elapsed(performance.now())).toBe(1000);
  });

  it("pauses when the page is hidden and refuses to resume while it stays hidden", () => {
    const input = fakeInput(true);
    render(<Game input={input} />);
    act(() => lifecycle.begin());
    setHidden(true);
    expect(lifecycle.pauseReason).toBe(pauseReasons.pageHidden);
    expect(lifecycle.paused).toBe(true);
    act(() => lifecycle.resume());
    expect(lifecycle.paused).toBe(true);
    expect(onResume).not.toHaveBeenCalled();
    setHidden(false);
    expect(lifecycle.paused).toBe(true);
    act(() => lifecycle.resume());
    expect(lifecycle.paused).toBe(false);
    expect(onResume).toHaveBeenCalledTimes(1);
  });

  it("keeps the first reason of a pause and pauses at mount with an input that is not ready", () => {
    const input = fakeInput(false);
    const view = render(<Game input={input} />);
    // nothing runs yet: the mount-time pause changes nothing
    expect(lifecycle.paused).toBe(false);
    const ready = { ...input, ready: true };
    view.rerender(<Game input={ready} />);
    act(() => lifecycle.begin());
    act(() => lifecycle.recalibrate());
    expect(ready.calibrate).toHaveBeenCalledTimes(1);
    setHidden(true);
    expect(lifecycle.pauseReason).toBe(pauseReasons.recalibrated);
  });

  it("hands the recording to finish and stops a running recording on unmount", () => {
    const recorded = [{ timestampMs: 1 } as PoseSample];
    const input = fakeInput(true, recorded);
    const view = render(<Game input={input} />);
    act(() => lifecycle.begin());
    let samples: PoseSample[] = [];
    act(() => {
      samples = lifecycle.finish();
    });
    expect(samples).toHaveLength(1);
    expect(lifecycle.finish()).toBe(samples);
    view.unmount();
    expect(input.stopRecording).toHaveBeenCalledTimes(1);

    const other = fakeInput(true);
    const second = render(<Game input={other} />);
    act(() => lifecycle.begin());
    second.unmount();
    expect(other.stopRecording).toHaveBeenCalledTimes(1);
  });
});
