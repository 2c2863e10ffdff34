// The framed games mounted with a held head input and driven frame by frame.
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DeepSeaRescueGame } from "./deepsea/DeepSeaRescueGame";
import { HarborPilotGame } from "./harbor/HarborPilotGame";
import { heldInput, pageFrames, pressEscape, screenProps } from "./arcadeTesting";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("harbour pilot", () => {
  it("with a still head crashes into the first reef; the crash card saves the stopped round once", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput());
    frames.mount(<HarborPilotGame {...props} random={() => 0.5} />);
    expect(screen.getByText("左右转头控制引航船，避开迎面逼近的礁石。", { selector: "strong" })).toBeTruthy();
    click("开始");
    for (let i = 0; i < 20 && !screen.queryByText("撞上礁石"); i += 1) frames.play(10);
    expect(screen.getByText("船体受损")).toBeTruthy();
    expect(screen.getByText("保存本局结果，或放弃后重新航行。")).toBeTruthy();
    expect(screen.getByRole("button", { name: "放弃本局并重新开始" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "放弃本局并返回首页" })).toBeTruthy();
    expect(document.querySelector(".pilot-boat")!.classList.contains("is-crashed")).toBe(true);
    expect(document.querySelector(".harbor-reef.is-hit")).toBeTruthy();
    pressEscape();
    expect(props.back).not.toHaveBeenCalled();
    click("保存本局结果");
    expect(props.complete).toHaveBeenCalledTimes(1);
    const [session] = props.complete.mock.calls[0]!;
    expect(session).toMatchObject({ game: "harborPilot" });
    expect(session.config).toEqual({ difficulty: 1, motionRange: 80, timeLimitSeconds: 90, difficultyProgression: "time" });
    expect(session.summary).toMatchObject({ score: 0, successes: 0, misses: 1, completionRate: 0, finalDifficulty: 1 });
  });
});

describe("deep-sea rescue", () => {
  it("with the head held on a centred zone rescues every 1300 ms and is saved by the time limit", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput());
    frames.mount(<DeepSeaRescueGame {...props} random={() => 0.5} />);
    fireEvent.change(screen.getByLabelText("难度方式"), { target: { value: "fixed" } });
    click("开始");
    frames.play(300, 50); // 15 s: one rescue per 1300 ms
    expect(document.querySelector(".rescue-station")!.classList.contains("is-inside")).toBe(true);
    click("结束并保存");
    const [session] = props.complete.mock.calls[0]!;
    expect(session.summary).toMatchObject({ successes: 11, misses: 0, score: 11 * 16, completionRate: 100, finalDifficulty: 1 });
  });

  it("counts a miss for every zone the submarine never reaches", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput({ pitch: 20 }));
    frames.mount(<DeepSeaRescueGame {...props} random={() => 0.9} />);
    fireEvent.change(screen.getByLabelText("难度方式"), { target: { value: "fixed" } });
    click("开始");
    frames.play(150, 100); // 15 s: zones at 74 time out every 7200 ms
    click("结束并保存");
    expect(props.complete.mock.calls[0]![0].summary).toMatchObject({ successes: 0, misses: 2, completionRate: 0 });
  });
});
