import { cleanup, fireEvent, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GameScreenProps } from "../../frame/types";
import type { ArcadeGameConfig } from "./record";
import { heldInput, pageFrames, pressEscape, screenProps } from "./arcadeTesting";
import { ArcadeFrame } from "./ArcadeFrame";
import { useArcadeController } from "./useArcadeController";
import { useArcadeStats } from "./useArcadeStats";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const defaults: ArcadeGameConfig = { difficulty: 1, rangePercent: 80, timeLimitSeconds: 60 };

/** A framed game whose outcomes come from buttons on its board. */
function DemoGame(props: GameScreenProps) {
  const [config, setConfig] = useState<ArcadeGameConfig>(defaults);
  const stats = useArcadeStats();
  const session = useArcadeController({
    props,
    game: "harborPilot",
    config,
    statsRef: stats.statsRef,
    resetRound: stats.reset,
    resumeRound: () => undefined,
  });
  return (
    <ArcadeFrame
      title="演示"
      subtitle="DEMO"
      theme="harbor"
      instruction="转头命中目标"
      input={props.input}
      config={config}
      setConfig={setConfig}
      {...session}
      score={stats.stats.score}
      successes={stats.stats.successes}
      misses={stats.stats.misses}
    >
      <button type="button" onClick={() => stats.reward(10)}>
        命中一次
      </button>
      <button type="button" onClick={() => stats.miss()}>
        漏失一次
      </button>
      <button type="button" onClick={() => session.stop()}>
        本局失败
      </button>
      <button type="button" onClick={() => session.finish()}>
        保存结果
      </button>
    </ArcadeFrame>
  );
}

const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("the arcade frame", () => {
  it("opens with its settings and the ready card, and Escape when idle leaves home", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput());
    frames.mount(<DemoGame {...props} />);
    const settings = screen.getByRole("region", { name: "游戏设置" });
    for (const text of ["起始难度", "难度方式", "舒适范围", "训练时间", "中立位已校准", "每 20 秒提升 1 级，最高第 3 级，沿用原规则。"]) {
      expect(settings.textContent).toContain(text);
    }
    expect(screen.getByText("点击右上角「开始」进入训练")).toBeTruthy();
    expect(screen.getByText("第 1 级").className).toBe("arcade-level level-1");
    expect(document.querySelector(".arcade-help")!.textContent).toContain("模拟操作：方向键控制转头和抬低头，也可在画面中拖动。");
    pressEscape();
    expect(props.back).toHaveBeenCalledTimes(1);
  });

  it("pauses on Escape while playing, resumes, and saves the counts to one decimal", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput());
    frames.mount(<DemoGame {...props} />);
    fireEvent.change(screen.getByLabelText("难度方式"), { target: { value: "fixed" } });
    click("开始");
    expect(screen.queryByRole("region", { name: "游戏设置" })).toBeNull();
    expect(document.querySelector("main")!.className).toBe("arcade-game arcade-harbor is-playing");
    frames.play(30);
    pressEscape();
    const menu = screen.getByRole("dialog", { name: "训练已暂停" });
    expect(menu.textContent).toContain("训练已暂停");
    expect(menu.textContent).toContain("当前不计时、不判分；已完成的进度保留。");
    expect(props.back).not.toHaveBeenCalled();
    click("继续训练");
    expect(screen.queryByRole("dialog")).toBeNull();
    click("命中一次");
    click("命中一次");
    click("漏失一次");
    click("结束并保存");
    click("开始");
    click("结束并保存");
    expect(props.complete).toHaveBeenCalledTimes(2);
    const [session] = props.complete.mock.calls[0]!;
    expect(session.config).toEqual({ difficulty: 1, motionRange: 80, timeLimitSeconds: 60, difficultyProgression: "fixed" });
    expect(session.summary).toMatchObject({ score: 20, successes: 2, misses: 1, completionRate: 66.7, finalDifficulty: 1 });
    expect(props.complete.mock.calls[1]![0].summary).toMatchObject({ successes: 0, completionRate: 0 });
  });

  it("after a lost round Escape does nothing and the round can still be saved once", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput());
    frames.mount(<DemoGame {...props} />);
    click("开始");
    click("漏失一次");
    click("本局失败");
    pressEscape();
    expect(props.back).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "开始" })).toBeTruthy();
    expect(props.complete).not.toHaveBeenCalled();
    click("保存结果");
    click("保存结果");
    expect(props.complete).toHaveBeenCalledTimes(1);
    expect(props.complete.mock.calls[0]![0].summary).toMatchObject({ misses: 1, completionRate: 0 });
    pressEscape();
    expect(props.back).toHaveBeenCalledTimes(1);
  });

  it("saves nothing before a round was started", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput());
    frames.mount(<DemoGame {...props} />);
    click("保存结果");
    expect(props.complete).not.toHaveBeenCalled();
  });

  it("saves by the time limit, paused time not counted", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput());
    frames.mount(<DemoGame {...props} />);
    click("开始");
    frames.play(30, 1000);
    click("暂停");
    frames.play(20, 1000);
    expect(props.complete).not.toHaveBeenCalled();
    click("继续");
    frames.play(31, 1000);
    expect(props.complete).toHaveBeenCalledTimes(1);
    expect(props.complete.mock.calls[0]![0].durationSeconds).toBe(60);
    expect(document.querySelector("main")!.className).toContain("is-idle");
  });

  it("shows the signal loss in the pause menu and keeps 继续训练 off until the input is ready", () => {
    const frames = pageFrames();
    const props = screenProps(heldInput());
    const view = frames.mount(<DemoGame {...props} />);
    click("开始");
    view.rerender(<DemoGame {...props} input={heldInput({}, { streamReady: false, ready: false, calibrated: false })} />);
    expect(screen.getByText("姿态信号中断")).toBeTruthy();
    expect((screen.getByRole("button", { name: "继续训练" }) as HTMLButtonElement).disabled).toBe(true);
    click("放弃本局并返回设置");
    expect(props.complete).not.toHaveBeenCalled();
    expect(document.querySelector("main")!.className).toContain("is-idle");
  });
});
