// A screen built on the frame, driven by the real simulated head input: it
// starts, pauses on lost readiness with its reason, resumes on request once
// ready again, and hands its recording to `complete`.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../native";
import { advance, installFakeFrames, type FakeFrames } from "../input/testing";
import type { PoseSample } from "../input/types";
import { useZuzuImuInput } from "../input/useZuzuImuInput";
import { ZuzuCalibrateButton } from "./components";
import { pauseReasons, useGameLifecycle } from "./useGameLifecycle";

let frames: FakeFrames;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
  frames = installFakeFrames();
  setBridgeForTests(null);
});

afterEach(() => {
  cleanup();
  frames.restore();
  vi.useRealTimers();
  setBridgeForTests(undefined);
});

let clockState = () => "";

function DemoScreen({ complete }: { complete: (samples: PoseSample[], activeMs: number) => void }) {
  const input = useZuzuImuInput("simulation");
  const game = useGameLifecycle(input);
  clockState = () => game.clock.state;
  return (
    <div>
      <ZuzuCalibrateButton input={input} />
      <button onClick={game.begin} disabled={!input.ready}>
        开始
      </button>
      <button onClick={game.resume}>继续</button>
      <button onClick={() => input.resetSimulation()}>重置模拟</button>
      <button
        onClick={() => {
          const samples = game.finish();
          complete(samples, game.clock.elapsed(performance.now()));
        }}
      >
        结束
      </button>
      <output>{game.paused ? game.pauseReason : "进行中"}</output>
    </div>
  );
}

describe("a screen on the game frame with simulated input", () => {
  it("runs, pauses on lost readiness, resumes once ready and completes with its samples", async () => {
    const complete = vi.fn();
    render(<DemoScreen complete={complete} />);
    await advance(100);
    fireEvent.click(screen.getByRole("button", { name: "校准" }));
    fireEvent.click(screen.getByRole("button", { name: "开始" }));
    expect(clockState()).toBe("playing");
    await advance(330);

    fireEvent.click(screen.getByRole("button", { name: "重置模拟" }));
    expect(screen.getByRole("status").textContent).toBe(pauseReasons.inputLost);
    await advance(330);
    fireEvent.click(screen.getByRole("button", { name: "继续" }));
    expect(screen.getByRole("status").textContent).toBe(pauseReasons.inputLost);

    fireEvent.click(screen.getByRole("button", { name: "校准" }));
    expect(screen.getByRole("status").textContent).toBe(pauseReasons.inputLost);
    fireEvent.click(screen.getByRole("button", { name: "继续" }));
    expect(screen.getByRole("status").textContent).toBe("进行中");
    expect(clockState()).toBe("playing");
    await advance(330);
    fireEvent.click(screen.getByRole("button", { name: "结束" }));

    expect(complete).toHaveBeenCalledTimes(1);
    const [samples, activeMs] = complete.mock.calls[0] as [PoseSample[], number];
    expect(activeMs).toBe(660);
    // ten ticks in each active stretch, none from the pause, all calibrated
    expect(samples).toHaveLength(20);
    expect(samples.every((s) => s.valid && s.inputMode === "simulation")).toBe(true);
    const times = samples.map((s) => s.timestampMs);
    expect(times.filter((t, i) => i > 0 && t - times[i - 1] > 33)).toHaveLength(1);
  });
});
