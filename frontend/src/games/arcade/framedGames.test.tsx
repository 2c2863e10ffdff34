// The framed games mounted with a held head input and driven frame by frame.
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DeepSeaRescueGame } from "./deepsea/DeepSeaRescueGame";
import { FireflyCatchGame } from "./firefly/FireflyCatchGame";
import { directionSpawnPoint, shuffledDirections } from "./gameRules";
import { HarborPilotGame } from "./harbor/HarborPilotGame";
import { directionPoints } from "./directionPoints";
import { MemoryQuestGame } from "./memory/MemoryQuestGame";
import { newMemorySequence } from "./memory/rules";
import { RhythmLightsGame } from "./rhythm/RhythmLightsGame";
import { heldInput, heldSample, pageFrames, pressEscape, screenProps } from "./arcadeTesting";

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

  it("draws the reefs nearest last, each sized by its layer's transform", () => {
    const frames = pageFrames();
    frames.mount(<HarborPilotGame {...screenProps(heldInput({ yaw: 60 }))} random={() => 0.5} />);
    click("开始");
    frames.play(120, 50); // 6 s with the boat clear of the reefs down the middle
    expect(screen.queryByText("撞上礁石")).toBeNull();
    const tracks = [...document.querySelectorAll<HTMLElement>(".harbor-reef-track")];
    const placed = tracks.map((t) => /calc\((-?[\d.]+) \* 1cqh\).*scale\(([\d.]+)\)/.exec(t.style.transform)!.slice(1).map(Number));
    expect(placed.length).toBeGreaterThan(2);
    const ys = placed.map(([y]) => y!);
    expect(ys).toEqual([...ys].sort((a, b) => a - b));
    const scales = placed.map(([, scale]) => scale!);
    expect(scales).toEqual([...scales].sort((a, b) => a - b));
    expect(Math.max(...scales)).toBeLessThanOrEqual(1);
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

describe("firefly catch", () => {
  const boardBox = () =>
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const size = this.classList.contains("firefly-field") ? { width: 1000, height: 600 } : { width: 0, height: 0 };
      return { ...size, x: 0, y: 0, top: 0, left: 0, right: size.width, bottom: size.height, toJSON: () => size } as DOMRect;
    });

  it("before the first start shows one firefly and no mode cue; a still head in stationary mode lets every catch time out", () => {
    boardBox();
    const frames = pageFrames();
    const props = screenProps(heldInput());
    frames.mount(<FireflyCatchGame {...props} random={() => 0.5} />);
    expect(document.querySelectorAll(".target-firefly")).toHaveLength(1);
    expect(document.querySelector(".firefly-mode-cue")).toBeNull();
    expect(screen.queryByLabelText("难度方式")).toBeNull();
    expect(screen.getByText("自适应第 1 级")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("训练模式"), { target: { value: "stationary" } });
    fireEvent.change(screen.getByLabelText("训练时间"), { target: { value: "60" } });
    click("开始");
    expect(screen.getByText("定点捕捉")).toBeTruthy();
    frames.play(620, 100);
    expect(props.complete).toHaveBeenCalledTimes(1);
    const [session] = props.complete.mock.calls[0]!;
    expect(session.config).toEqual({ difficulty: 1, motionRange: 80, timeLimitSeconds: 60, fireflyMode: "stationary", adaptiveDifficulty: true });
    expect(session.summary).toMatchObject({ score: 0, successes: 0, misses: 7, completionRate: 0 });
    expect(Object.keys(session.summary).slice(7)).toEqual(["finalDifficulty", "peakDifficulty", "difficultyAdjustments", "wrongTargets"]);
    expect(session.summary).toMatchObject({ finalDifficulty: 1, peakDifficulty: 1, difficultyAdjustments: 0, wrongTargets: 0 });
  });

  it("catches a stationary firefly with the head held on it for the hold time", () => {
    boardBox();
    const sector = shuffledDirections(() => 0.5)[0]!;
    const point = directionSpawnPoint(sector, () => 0.5);
    // range 80 % of the default comfort range: 24° of yaw and 16° of pitch reach 38 points
    const angles = { yaw: ((point.x - 50) / 38) * 24, pitch: ((50 - point.y) / 38) * 16 };
    const frames = pageFrames();
    const props = screenProps(heldInput(angles));
    frames.mount(<FireflyCatchGame {...props} random={() => 0.5} />);
    fireEvent.change(screen.getByLabelText("训练模式"), { target: { value: "stationary" } });
    fireEvent.change(screen.getByLabelText("起始难度"), { target: { value: "2" } });
    click("开始");
    frames.play(16, 50);
    click("结束并保存");
    const [session] = props.complete.mock.calls[0]!;
    expect(session.summary).toMatchObject({ score: 22, successes: 1, misses: 0, completionRate: 100, finalDifficulty: 2, peakDifficulty: 2 });
  });
});

/** Head angles that put the board point (range 60 % of the default comfort range) on `p`. */
const aimAt = (p: { x: number; y: number }) => ({ yaw: ((p.x - 50) / 38) * 18, pitch: ((50 - p.y) / 38) * 12 });

describe("rhythm lights", () => {
  it("with the head held left lights every left beat and misses every right one", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput({ yaw: -18 }));
    frames.mount(<RhythmLightsGame {...props} random={() => 0} />);
    fireEvent.change(screen.getByLabelText("难度方式"), { target: { value: "fixed" } });
    click("开始");
    expect(document.querySelector(".rhythm-target")!.textContent).toBe("左");
    frames.play(239, 100);
    click("结束并保存");
    const [session] = props.complete.mock.calls[0]!;
    expect(session.config).toEqual({ difficulty: 1, motionRange: 60, timeLimitSeconds: 90, difficultyProgression: "fixed" });
    expect(session.summary).toMatchObject({ score: 75, successes: 5, misses: 4, completionRate: 55.6, finalDifficulty: 1 });
  });
});

describe("memory quest", () => {
  it("recalls the first sequence block by block and then fails the next by holding a wrong block", () => {
    const frames = pageFrames();
    const input = heldInput();
    const props = screenProps(input);
    frames.mount(<MemoryQuestGame {...props} random={() => 0.3} />);
    expect(screen.queryByLabelText("起始难度")).toBeNull();
    expect(screen.getByText("4 个方块")).toBeTruthy();
    click("开始");
    const aim = (block: keyof typeof directionPoints | null) =>
      (input.poseRef.current = heldSample(0, block ? aimAt(directionPoints[block]) : {}));
    frames.play(43, 100); // the show: 4 × 1050 ms
    for (const block of newMemorySequence(4, 0, () => 0.3).sequence) {
      aim(block);
      frames.play(21, 100);
      aim(null);
      frames.play(1, 100);
    }
    expect(screen.getByText("5 个方块")).toBeTruthy();
    frames.play(55, 100); // the show of five
    const next = newMemorySequence(5, 0, () => 0.3);
    aim(next.active.find((b) => b !== next.sequence[0])!);
    frames.play(21, 100);
    expect(screen.getByText("4 个方块")).toBeTruthy();
    click("结束并保存");
    const [session] = props.complete.mock.calls[0]!;
    expect(session.config).toEqual({ difficulty: 1, motionRange: 60, timeLimitSeconds: 90 });
    expect(session.summary).toMatchObject({ score: 48, successes: 1, misses: 1, completionRate: 50 });
    expect(Object.keys(session.summary)).toHaveLength(7);
  });
});
