import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createParticipant, createZuzuProfile } from "../../data/model";
import { FrameTimingProvider } from "../../frame/frameDriver";
import { createManualFrames } from "../../frame/testing";
import { stubPoseInput } from "../../input/testing";
import type { PoseInput } from "../../input/types";
import DepthRollingGame from "./DepthRollingGame";
import type { DepthRollingPreparation, DepthRollingScene } from "./scene";

function fakeScene() {
  const scene: DepthRollingScene & { renders: number; disposed: boolean } = {
    renders: 0,
    disposed: false,
    render: () => void (scene.renders += 1),
    effect: () => undefined,
    resize: () => undefined,
    dispose: () => void (scene.disposed = true),
  };
  return scene;
}

function mount(options: { input?: Partial<PoseInput>; failScene?: boolean; prepare?: (scene: DepthRollingScene, onProgress: (p: DepthRollingPreparation) => void) => void } = {}) {
  const participant = createParticipant("测试", "");
  const profile = createZuzuProfile(participant.id);
  const input = stubPoseInput({ inputMode: "simulation", streamReady: true, calibrated: true, ready: true, ...options.input });
  const frames = createManualFrames();
  const scenes: ReturnType<typeof fakeScene>[] = [];
  const createScene = vi.fn((_canvas: HTMLCanvasElement, _level: unknown, sceneOptions: { onProgress?: (p: DepthRollingPreparation) => void }) => {
    if (options.failScene) throw new Error("没有 WebGL");
    const scene = fakeScene();
    options.prepare?.(scene, sceneOptions.onProgress ?? (() => undefined));
    scenes.push(scene);
    return scene;
  });
  const complete = vi.fn();
  const back = vi.fn();
  const view = render(
    <FrameTimingProvider timing={frames.timing}>
      <DepthRollingGame participant={participant} profile={profile} input={input} back={back} complete={complete} createScene={createScene} />
    </FrameTimingProvider>,
  );
  const run = (count: number, ms = 40) => act(() => frames.run(count, ms));
  return { view, input, frames, scenes, createScene, complete, back, run, participant };
}

afterEach(cleanup);

const disabled = (element: HTMLElement) => (element as HTMLButtonElement).disabled;

describe("DepthRollingGame", () => {
  it("keeps the start disabled until the scene is built, and shows a scene failure", () => {
    const failed = mount({ failScene: true });
    expect(disabled(screen.getByRole("button", { name: "正在载入场景…" }))).toBe(true);
    expect(screen.getByRole("alert").textContent).toContain("3D 场景载入失败：没有 WebGL");
    failed.view.unmount();

    mount({ input: { ready: false, calibrated: false } });
    expect(disabled(screen.getByRole("button", { name: "开始闯关" }))).toBe(true);
    expect(screen.getByText("头部自然朝前，校准后开始")).toBeTruthy();
  });

  it("starts only once the scene is prepared, showing its progress meanwhile, and moves nothing before", async () => {
    let finish: () => void = () => undefined;
    let report: (p: DepthRollingPreparation) => void = () => undefined;
    const game = mount({
      prepare: (scene, onProgress) => {
        report = onProgress;
        scene.prepared = new Promise<void>((resolve) => (finish = resolve));
      },
    });
    act(() => report({ ready: false, text: "正在编译着色器 3/12" }));
    const button = screen.getByRole("button", { name: "正在准备场景…" });
    expect(disabled(button)).toBe(true);
    expect(screen.getByText("正在编译着色器 3/12")).toBeTruthy();
    fireEvent.click(button);
    game.run(5);
    expect(game.scenes[0]!.renders).toBe(0);
    await act(async () => finish());
    game.run(1);
    expect(game.scenes[0]!.renders).toBe(1);
    expect(disabled(screen.getByRole("button", { name: "开始闯关" }))).toBe(false);
  });

  it("resets to level 1 in campaign mode and offers the level buttons only in free mode", () => {
    const game = mount();
    const levelButton = () => screen.getByRole("button", { name: /LEVEL 04/ });
    expect(disabled(levelButton())).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /自由模式/ }));
    fireEvent.click(levelButton());
    expect(disabled(screen.getByRole("button", { name: "开始第 4 关" }))).toBe(false);
    expect(game.createScene).toHaveBeenCalledTimes(2);
    expect(game.scenes[0]!.disposed).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /闯关模式/ }));
    expect(disabled(screen.getByRole("button", { name: "开始闯关" }))).toBe(false);
    expect(disabled(levelButton())).toBe(true);
  });

  it("plays level 1 to its end, pauses on P, and saves one record whatever the clicks", () => {
    const game = mount();
    game.run(2);
    fireEvent.click(screen.getByRole("button", { name: "开始闯关" }));
    game.run(50);
    fireEvent.keyDown(window, { key: "p" });
    expect(screen.getByRole("region", { name: "滚球暂停菜单" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "继续训练" }));
    game.run(800);
    expect(screen.getByText("第 1 关完成")).toBeTruthy();
    expect(game.input.startRecording).toHaveBeenCalled();

    const save = screen.getAllByRole("button", { name: "结束并保存" }).at(-1)!;
    fireEvent.click(save);
    fireEvent.click(save);
    expect(game.complete).toHaveBeenCalledTimes(1);
    const [session] = game.complete.mock.calls[0]!;
    expect(session).toMatchObject({
      participantId: game.participant.id,
      game: "depthRolling3d",
      kind: "game",
      config: { rollingMode: "campaign", selectedLevel: 1 },
      summary: { levelsCompleted: 1, completionRate: 12.5, depthRolling: { endedBy: "manual" } },
    });
    expect(session.summary.coins).toBeGreaterThanOrEqual(19);
    // Saving leaves the game where it was.
    expect(screen.getByText("第 1 关完成")).toBeTruthy();
  });

  it.each([
    ["the window losing the focus", () => fireEvent.blur(window), "窗口已失去焦点，准备好后点击继续"],
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" }), "暂停期间不累计用时、进度和姿态数据"],
    [
      "the page being hidden",
      () => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
        fireEvent(document, new Event("visibilitychange"));
      },
      "已切换到后台，准备好后点击继续",
    ],
  ])("pauses a running level on %s with its own text, and a repeated Escape does nothing", (_, trigger, text) => {
    const game = mount();
    game.run(2);
    fireEvent.click(screen.getByRole("button", { name: "开始闯关" }));
    game.run(5);
    fireEvent.keyDown(window, { key: "Escape", repeat: true });
    expect(screen.queryByRole("region", { name: "滚球暂停菜单" })).toBeNull();
    try {
      trigger();
      expect(screen.getByRole("region", { name: "滚球暂停菜单" }).textContent).toContain(text);
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
    expect(game.back).not.toHaveBeenCalled();
  });

  it("leaves from the ready panel with Escape", () => {
    const game = mount();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(game.back).toHaveBeenCalledTimes(1);
  });
});
