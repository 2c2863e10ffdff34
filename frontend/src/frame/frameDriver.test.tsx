import { act, render } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { cappedStepSeconds, FrameTimingProvider, startFrameLoop, useFrameDriver, type FrameTick } from "./frameDriver";
import { createManualFrames } from "./testing";

describe("cappedStepSeconds", () => {
  it.each([
    [0, 0.05, 0],
    [-5, 0.05, 0],
    [16, 0.05, 0.016],
    [50, 0.05, 0.05],
    [5000, 0.05, 0.05],
    [5000, 0.1, 0.1],
  ])("%s ms with a cap of %s s steps %s s", (raw, cap, want) => {
    expect(cappedStepSeconds(raw, cap)).toBeCloseTo(want, 12);
  });
});

describe("startFrameLoop", () => {
  it("steps once per frame with the capped step, from 0 on the first frame", () => {
    const manual = createManualFrames(1000);
    const ticks: FrameTick[] = [];
    const loop = startFrameLoop((tick) => ticks.push(tick), { ...manual.timing, maxStepSeconds: 0.05 });
    manual.step(10);
    manual.step(20);
    manual.step(3000); // a stalled frame
    expect(ticks.map((t) => [t.frame, t.rawDtMs, t.dtSeconds])).toEqual([
      [0, 0, 0],
      [1, 20, 0.02],
      [2, 3000, 0.05],
    ]);
    expect(ticks[2]!.nowMs).toBe(4030);
    loop.stop();
    manual.step(10);
    expect(ticks).toHaveLength(3);
    expect(manual.pending()).toBe(0);
  });

  it("keeps running after a step that throws", () => {
    const manual = createManualFrames();
    let calls = 0;
    startFrameLoop(
      () => {
        calls += 1;
        if (calls === 1) throw new Error("boom");
      },
      { ...manual.timing, maxStepSeconds: 0.1 },
    );
    expect(() => manual.step()).toThrow("boom");
    manual.step();
    expect(calls).toBe(2);
  });

  it("counts the frames stepped and the game time they advanced, over every capped loop, in a copy readers cannot change", () => {
    const read = () => (globalThis as { __velmoraFrames?: { frames: number; gameSeconds: number } }).__velmoraFrames!;
    const before = read();
    const a = createManualFrames();
    const b = createManualFrames();
    const loopA = startFrameLoop(() => {}, { ...a.timing, maxStepSeconds: 0.05 });
    const loopB = startFrameLoop(() => {}, { ...b.timing, maxStepSeconds: 0.1 });
    const display = startFrameLoop(() => {}, { ...b.timing, maxStepSeconds: Infinity }); // follows the display only
    a.run(3, 20); // 0 + 0.02 + 0.02
    b.run(2, 500); // 0 + 0.1 (capped)
    read().frames = -1;
    loopA.stop();
    a.run(2, 20); // stopped: not counted
    const after = read();
    expect(after.frames - before.frames).toBe(5);
    expect(after.gameSeconds - before.gameSeconds).toBeCloseTo(0.14, 9);
    loopB.stop();
    display.stop();
  });
});

describe("useFrameDriver", () => {
  function Counter(props: { running: boolean; log: FrameTick[] }) {
    const [, setFrames] = useState(0);
    useFrameDriver(
      (tick) => {
        props.log.push(tick);
        setFrames((n) => n + 1);
      },
      { maxStepSeconds: 0.05, running: props.running },
    );
    return null;
  }

  it("takes its timing from the provider and leaves paused time out", () => {
    const manual = createManualFrames();
    const log: FrameTick[] = [];
    const view = render(
      <FrameTimingProvider timing={manual.timing}>
        <Counter running log={log} />
      </FrameTimingProvider>,
    );
    act(() => manual.run(3, 16));
    expect(log.map((t) => t.dtSeconds)).toEqual([0, 0.016, 0.016]);

    view.rerender(
      <FrameTimingProvider timing={manual.timing}>
        <Counter running={false} log={log} />
      </FrameTimingProvider>,
    );
    act(() => manual.run(5, 16));
    expect(log).toHaveLength(3);

    view.rerender(
      <FrameTimingProvider timing={manual.timing}>
        <Counter running log={log} />
      </FrameTimingProvider>,
    );
    act(() => manual.run(2, 16));
    expect(log.slice(3).map((t) => t.dtSeconds)).toEqual([0, 0.016]);

    view.unmount();
    expect(manual.pending()).toBe(0);
  });
});
