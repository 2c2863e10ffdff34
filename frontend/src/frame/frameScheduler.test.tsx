import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { FrameTimingProvider, onEveryFrame, startFrameLoop, useFrameDriver, useFrameSubscription } from "./frameDriver";
import { createFrameScheduler, type FrameStage } from "./frameScheduler";
import { createManualFrames } from "./testing";

describe("the frame loop", () => {
  it("runs each frame's subscribers input, then game, then render, in subscription order within a stage", () => {
    const manual = createManualFrames();
    const scheduler = createFrameScheduler(manual.frames);
    const log: string[] = [];
    const order: Array<[FrameStage, string]> = [
      ["render", "preview"],
      ["game", "driver A"],
      ["input", "head"],
      ["game", "driver B"],
      ["input", "chest"],
    ];
    const stops = order.map(([stage, name]) => scheduler.subscribe(stage, () => log.push(name)));
    manual.step();
    expect(log).toEqual(["head", "chest", "driver A", "driver B", "preview"]);
    expect(manual.pending()).toBe(1); // one frame request for all of them
    for (const stop of stops) stop();
    expect(manual.pending()).toBe(0);
  });

  it("starts a subscriber added during a frame on the next frame and drops one removed during it at once", () => {
    const manual = createManualFrames();
    const scheduler = createFrameScheduler(manual.frames);
    const log: string[] = [];
    let stopRender = () => {};
    scheduler.subscribe("input", () => {
      log.push("input");
      if (log.length === 1) {
        scheduler.subscribe("game", () => log.push("late game"));
        stopRender();
      }
    });
    stopRender = scheduler.subscribe("render", () => log.push("render"));
    manual.step();
    manual.step();
    expect(log).toEqual(["input", "input", "late game"]);
  });

  it("passes the frame's time and keeps the other subscribers and the loop going past one that throws", () => {
    const manual = createManualFrames(500);
    const scheduler = createFrameScheduler(manual.frames);
    const times: Array<number | undefined> = [];
    let throws = true;
    scheduler.subscribe("input", () => {
      if (throws) throw new Error("boom");
    });
    scheduler.subscribe("render", (time) => times.push(time));
    expect(() => manual.step(20)).toThrow("boom");
    throws = false;
    manual.step(10);
    expect(times).toEqual([520, 530]);
  });

  it("is one loop per frame source: the driver, a hook and a preview all move with the manual frames", () => {
    const manual = createManualFrames();
    const log: string[] = [];
    function Screen() {
      useFrameDriver((tick) => log.push(`game ${tick.frame}`), { maxStepSeconds: 0.05 });
      useFrameSubscription("input", (time) => log.push(`input ${time}`));
      return null;
    }
    const stopPreview = onEveryFrame("render", () => log.push("render"), manual.frames);
    const view = render(
      <FrameTimingProvider timing={manual.timing}>
        <Screen />
      </FrameTimingProvider>,
    );
    act(() => manual.run(2, 16));
    expect(log).toEqual(["input 16", "game 0", "render", "input 32", "game 1", "render"]);
    view.unmount();
    stopPreview();
    expect(manual.pending()).toBe(0);
  });

  it("gives a loop started outside React the same order", () => {
    const manual = createManualFrames();
    const log: string[] = [];
    const loop = startFrameLoop(() => log.push("game"), { ...manual.timing, maxStepSeconds: 0.05 });
    const stop = onEveryFrame("input", () => log.push("input"), manual.frames);
    manual.step();
    expect(log).toEqual(["input", "game"]);
    loop.stop();
    stop();
  });
});
