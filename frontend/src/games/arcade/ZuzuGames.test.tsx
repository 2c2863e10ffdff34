import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createRandom } from "../../math";
import { BirdCanyonGame } from "./bird/BirdCanyonGame";
import { PaddleBallGame } from "./paddle/PaddleBallGame";
import { heldInput, pageFrames, pressEscape, screenProps } from "./arcadeTesting";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("bird canyon", () => {
  it("shows its ready panel by calibration and leaves home on Escape when idle", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput({}, { calibrated: false, ready: false }));
    const view = frames.mount(<BirdCanyonGame {...props} />);
    expect(screen.getByText("请先校准")).toBeTruthy();
    expect(screen.getByText("保持舒适中立姿势")).toBeTruthy();
    expect((screen.getByRole("button", { name: "开始" }) as HTMLButtonElement).disabled).toBe(true);
    view.rerender(<BirdCanyonGame {...props} input={heldInput()} />);
    expect(screen.getByText("准备完成")).toBeTruthy();
    expect(screen.getByText("点击右上角「开始」")).toBeTruthy();
    pressEscape();
    expect(props.back).toHaveBeenCalledTimes(1);
    expect(props.complete).not.toHaveBeenCalled();
  });

  it("pauses on Escape while playing and saves from the pause dialog with no miss", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput());
    frames.mount(<BirdCanyonGame {...props} random={() => 0.5} />);
    click("开始");
    frames.play(60);
    expect(screen.getByRole("button", { name: "训练菜单" })).toBeTruthy();
    pressEscape();
    const dialog = screen.getByRole("dialog", { name: "训练已暂停" });
    expect(dialog.textContent).toContain("当前不计时、不判分；本局进度和样本保留。");
    expect(props.back).not.toHaveBeenCalled();
    click("结束并保存");
    expect(props.complete).toHaveBeenCalledTimes(1);
    const [session, samples] = props.complete.mock.calls[0]!;
    expect(session).toMatchObject({ game: "birdCanyon", kind: "game", durationSeconds: 1, sampleCount: samples.length });
    expect(session.config).toEqual({ difficulty: 1, motionRange: 18, timeLimitSeconds: 0 });
    expect(session.summary).toMatchObject({ successes: 0, misses: 0, completionRate: 0 });
  });

  it("moves the focus into the pause dialog and back to the pause button when it closes", () => {
    const frames = pageFrames();
    frames.mount(<BirdCanyonGame {...screenProps(heldInput())} random={() => 0.5} />);
    click("开始");
    frames.play(10);
    const pause = screen.getByRole("button", { name: "暂停" });
    pause.focus();
    fireEvent.click(pause);
    const dialog = screen.getByRole("dialog", { name: "训练已暂停" });
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "继续训练" }));
    click("继续训练");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "暂停" }));
  });

  it("ends a seeded round with a still head by collision; Escape keeps the result; saving stores one miss", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput());
    const rnd = createRandom(7);
    frames.mount(<BirdCanyonGame {...props} random={rnd.next} />);
    click("开始");
    for (let i = 0; i < 40 && !screen.queryByText("撞到障碍"); i += 1) frames.play(30);
    expect(screen.getByText("撞到障碍")).toBeTruthy();
    expect(screen.getByText("本局结束")).toBeTruthy();
    expect(document.querySelector(".bird-canyon")!.classList.contains("is-game-over")).toBe(true);
    pressEscape();
    expect(props.back).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "放弃本局并返回首页" })).toBeTruthy();
    click("保存本局结果");
    click("保存本局结果");
    expect(props.complete).toHaveBeenCalledTimes(1);
    const [session] = props.complete.mock.calls[0]!;
    expect(session.summary).toMatchObject({ misses: 1, motionDataQuality: "available" });
  });
});

describe("paddle ball", () => {
  it("with a still head loses after one brick and stores it", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput());
    frames.mount(<PaddleBallGame {...props} />);
    click("开始");
    frames.play(2);
    expect(screen.getByText("准备发球")).toBeTruthy();
    for (let i = 0; i < 60 && !screen.queryByText("弹球全部漏接"); i += 1) frames.play(10);
    expect(screen.getByText("弹球全部漏接")).toBeTruthy();
    expect(screen.getByText("击碎 1 块 · 得分 1")).toBeTruthy();
    pressEscape();
    expect(props.back).not.toHaveBeenCalled();
    click("保存本局结果");
    const [session] = props.complete.mock.calls[0]!;
    expect(session.game).toBe("paddleBall");
    expect(session.config).toEqual({ difficulty: 1, motionRange: 25, timeLimitSeconds: 0 });
    expect(session.summary).toMatchObject({ score: 1, successes: 1, misses: 1, completionRate: 50 });
  });

  it("pauses for recalibration, calibrates, and leaves from the pause dialog without a record", () => {
    const frames = pageFrames();
    const input = heldInput();
    const props = screenProps(input);
    frames.mount(<PaddleBallGame {...props} />);
    click("开始");
    frames.play(5);
    click("重新校准");
    expect(input.calibrate).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("dialog").textContent).toContain("中立位已重新校准");
    click("放弃本局并返回首页");
    expect(props.back).toHaveBeenCalledTimes(1);
    expect(props.complete).not.toHaveBeenCalled();
  });
});
