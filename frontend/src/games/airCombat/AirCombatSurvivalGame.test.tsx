import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createParticipant, createZuzuProfile, type ZuzuSession } from "../../data/model";
import { FrameTimingProvider } from "../../frame/frameDriver";
import { createManualFrames } from "../../frame/testing";
import { stubPoseInput } from "../../input/testing";
import type { PoseInput, PoseSample } from "../../input/types";
import { ResultScreen } from "../../results/ResultScreen";
import { setRenderModeOverride } from "../three/rasterizer";
import { AirCombatSurvivalGame, speedFromPointer } from "./AirCombatSurvivalGame";
import type { BackgroundRenderer } from "./background";
import { recordingContext, seededRandom } from "./testing";

function pose(timestampMs: number, yaw = 0, pitch = 0): PoseSample {
  const angles = { yaw, pitch, roll: 0 };
  return {
    timestampMs,
    continuousAngles: angles,
    relativeAngles: angles,
    filteredAngles: angles,
    calibrated: true,
    valid: true,
  } as unknown as PoseSample;
}

function mount(fields: Partial<PoseInput> = {}, makeRenderer?: () => BackgroundRenderer) {
  const participant = createParticipant("测试", "");
  const profile = createZuzuProfile(participant.id);
  const input = stubPoseInput({ inputMode: "simulation", streamReady: true, calibrated: true, ready: true, ...fields });
  input.status = { connected: true, deviceName: "模拟输入", batteryPercent: null };
  const frames = createManualFrames();
  const drawing = recordingContext();
  const renderers: { disposed: boolean }[] = [];
  const createRenderer = vi.fn(() => {
    if (makeRenderer) return makeRenderer();
    const made = { disposed: false };
    renderers.push(made);
    return { canvas: document.createElement("canvas"), render: () => undefined, dispose: () => void (made.disposed = true) } as BackgroundRenderer;
  });
  const complete = vi.fn();
  const back = vi.fn();
  const pieces = gate();
  const ui = (p = profile, i = input) => (
    <FrameTimingProvider timing={frames.timing}>
      <AirCombatSurvivalGame
        participant={participant}
        profile={p}
        input={i}
        back={back}
        complete={complete}
        random={seededRandom(7)}
        createContext={() => drawing.context}
        createRenderer={createRenderer}
        nextPiece={pieces.next}
      />
    </FrameTimingProvider>
  );
  const view = render(ui());
  let clock = 1000;
  // Frames 1/60 s apart, each with a fresh head sample.
  const fly = (count: number, yaw = 0, pitch = 0) =>
    act(() => {
      for (let i = 0; i < count; i += 1) {
        clock += 1000 / 60;
        (input.poseRef as { current: PoseSample | null }).current = pose(clock, yaw, pitch);
        frames.run(1, 1000 / 60);
      }
    });
  return { view, ui, input, profile, frames, drawing, createRenderer, renderers, complete, back, fly, pieces };
}

/** A landscape renderer built in `total` pieces, the one numbered `failAt` (from 1) failing. */
function piecewiseRenderer(total: number, failAt = Infinity) {
  const log = { done: 0, prepared: [] as [number, number][], rendered: 0, disposed: false };
  const renderer: BackgroundRenderer = {
    canvas: document.createElement("canvas"),
    progress: () => ({ done: log.done, total }),
    prepare(width, height) {
      log.prepared.push([width, height]);
      if (log.prepared.length === failAt) return false;
      log.done += 1;
      return true;
    },
    render: () => void (log.rendered += 1),
    dispose: () => void (log.disposed = true),
  };
  return { renderer, log };
}

/** The waits between the landscape's pieces, let go one at a time. */
function gate() {
  const waiting: (() => void)[] = [];
  return {
    next: () => new Promise<void>((resolve) => waiting.push(resolve)),
    /** Lets `count` waits go, one after another, each piece done before the next. */
    open: (count: number) =>
      act(async () => {
        const settle = async () => {
          for (let k = 0; k < 20 && waiting.length === 0; k += 1) await Promise.resolve();
        };
        for (let i = 0; i < count; i += 1) {
          await settle();
          waiting.shift()?.();
        }
        await settle();
      }),
  };
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const key = (k: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, "getBoundingClientRect").mockReturnValue({ x: 0, y: 0, left: 0, top: 0, right: 1280, bottom: 732, width: 1280, height: 732, toJSON: () => ({}) } as DOMRect);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  setRenderModeOverride(null);
});

describe("AirCombatSurvivalGame", () => {
  it("waits on the start panel: P does nothing, Escape leaves, the start needs a ready input", () => {
    const game = mount({ ready: false, calibrated: false });
    expect(button("进入战场").disabled).toBe(true);
    expect(button("校准中立位").disabled).toBe(false);
    expect(screen.getByRole("combobox")).toHaveProperty("value", "80");
    key("p");
    expect(document.querySelector(".air-combat-pause")).toBeNull();
    key("Escape");
    expect(game.back).toHaveBeenCalledTimes(1);
  });

  it("flies, pauses on P without counting the pause, takes the new speed limit and saves by hand", () => {
    const game = mount();
    game.fly(2);
    fireEvent.click(button("进入战场"));
    game.fly(130, 20);
    expect(screen.getByText(/^时间/).textContent).toBe("时间 0:02");
    expect(document.querySelector(".air-combat-integrity")?.textContent).toContain("机体完整度100%");
    key("P");
    expect(document.querySelector(".air-combat-pause strong")?.textContent).toBe("战斗已暂停");
    game.fly(600);
    fireEvent.change(screen.getByLabelText("暂停时调整飞机最高速度"), { target: { value: "800" } });
    fireEvent.click(button("继续训练"));
    game.fly(60);
    fireEvent.click(button("结束并保存"));
    expect(screen.queryByRole("button", { name: "结束并保存" })).toBeNull();
    game.fly(30);
    expect(game.complete).toHaveBeenCalledTimes(1);
    const [session, samples] = game.complete.mock.calls[0]! as [ZuzuSession, PoseSample[]];
    expect(session).toMatchObject({
      kind: "game",
      game: "airCombatSurvival",
      durationSeconds: 3,
      inputMode: "simulation",
      deviceName: "模拟输入",
      config: { difficulty: 1, motionRange: 80, timeLimitSeconds: 0, maximumSpeed: 800 },
      summary: { airCombat: { survivalSeconds: 3, maximumThreatLevel: 1, endedBy: "manual" } },
    });
    expect(session.sampleCount).toBe(samples.length);
    expect(samples.length).toBeGreaterThan(25);
    const rate = (session.summary as { completionRate: number }).completionRate;
    expect(rate).toBeGreaterThanOrEqual(0);
    expect(rate).toBeLessThanOrEqual(100);
  });

  it("records a whole second for a game ended at once, with no shots and no hit rate", () => {
    const game = mount();
    game.fly(1);
    fireEvent.click(button("进入战场"));
    game.fly(5);
    fireEvent.click(button("结束并保存"));
    const [session] = game.complete.mock.calls[0]! as [ZuzuSession];
    expect(session).toMatchObject({ durationSeconds: 1, summary: { completionRate: 0, airCombat: { survivalSeconds: 1 } } });
  });

  it("pauses when the head signal is lost and keeps the resume off until it is back", () => {
    const game = mount();
    game.fly(1);
    fireEvent.click(button("进入战场"));
    game.fly(10);
    const lost = { ...game.input, ready: false, streamReady: false };
    game.view.rerender(game.ui(game.profile, lost));
    expect(document.querySelector(".air-combat-pause strong")?.textContent).toBe("姿态信号中断");
    expect(screen.getByText("正在等待设备或模拟输入恢复")).toBeTruthy();
    expect(button("继续训练").disabled).toBe(true);
    game.view.rerender(game.ui(game.profile, game.input));
    expect(document.querySelector(".air-combat-pause strong")?.textContent).toBe("姿态信号中断，请连接并校准后继续");
    fireEvent.click(button("继续训练"));
    expect(document.querySelector(".air-combat-pause")).toBeNull();
  });

  it("abandons back to the start panel without a record", () => {
    const game = mount();
    game.fly(1);
    fireEvent.click(button("进入战场"));
    game.fly(30);
    fireEvent.click(button("暂停"));
    fireEvent.click(button("放弃本局并返回设置"));
    expect(button("进入战场")).toBeTruthy();
    expect(game.complete).not.toHaveBeenCalled();
  });

  it("frees the landscape renderer before making the next on a comfort-range change", () => {
    const game = mount();
    game.fly(2);
    const wider = { ...game.profile, comfortRange: { ...game.profile.comfortRange, yawLeft: 45 } };
    game.view.rerender(game.ui(wider));
    expect(game.createRenderer).toHaveBeenCalledTimes(2);
    expect(game.renderers.map((r) => r.disposed)).toEqual([true, false]);
    game.view.unmount();
    expect(game.renderers[1]!.disposed).toBe(true);
  });

  it("flies to the death, stores the record and shows it in the sea-blue result screen", () => {
    const game = mount();
    game.fly(1);
    fireEvent.click(button("进入战场"));
    for (let i = 0; i < 80 && game.complete.mock.calls.length === 0; i += 1) game.fly(300, 18, 6);
    expect(game.complete).toHaveBeenCalledTimes(1);
    const [session] = game.complete.mock.calls[0]! as [ZuzuSession];
    const block = (session.summary as { airCombat: Record<string, unknown> }).airCombat;
    expect(block.endedBy).toBe("death");
    expect(block.damageTaken).toBeGreaterThanOrEqual(100);
    expect(session.summary.misses).toBeGreaterThan(0);
    game.view.unmount();
    render(<ResultScreen session={session} saving={false} saveError="" retry={vi.fn()} report={vi.fn()} done={vi.fn()} />);
    expect(document.querySelector("main")?.className).toBe("result-screen air-combat-result-screen");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("机体损毁 · 训练结束");
    expect(document.querySelector(".complete-orbit")?.textContent).toBe("!");
  });

  it("builds a light landscape a piece per task behind the start panel's progress, and draws it only once built", async () => {
    const { renderer, log } = piecewiseRenderer(3);
    const game = mount({}, () => renderer);
    const mode = () => document.querySelector(".air-combat-render-mode")?.textContent;
    expect(button("进入战场").disabled).toBe(true);
    expect(mode()).toContain("正在准备战场背景 0/3");
    game.fly(2);
    expect(log.rendered).toBe(0);
    expect(game.drawing.calls.get("createLinearGradient")).toBe(2);
    await game.pieces.open(1);
    expect(log.prepared).toEqual([[1280, 732]]);
    expect(mode()).toContain("正在准备战场背景 1/3");
    fireEvent.click(button("进入战场"));
    expect(document.querySelector(".air-combat-ready")).not.toBeNull();
    await game.pieces.open(2);
    expect(log.done).toBe(3);
    expect(mode()).not.toContain("正在准备");
    expect(button("进入战场").disabled).toBe(false);
    game.fly(1);
    expect(log.rendered).toBe(1);
    await game.pieces.open(2);
    expect(log.prepared).toHaveLength(3);
  });

  it("falls back to the gradient when a piece of the landscape fails, and stops building when the screen goes", async () => {
    const failing = piecewiseRenderer(4, 2);
    const game = mount({}, () => failing.renderer);
    await game.pieces.open(3);
    expect(failing.log.prepared).toHaveLength(2);
    expect(failing.log.disposed).toBe(true);
    expect(button("进入战场").disabled).toBe(false);
    game.fly(1);
    expect(failing.log.rendered).toBe(0);
    expect(game.drawing.calls.get("createLinearGradient")).toBe(1);
    cleanup();

    const left = piecewiseRenderer(4);
    const other = mount({}, () => left.renderer);
    await other.pieces.open(1);
    other.view.unmount();
    await other.pieces.open(3);
    expect(left.log.prepared).toHaveLength(1);
    expect(left.log.disposed).toBe(true);
  });

  it.each([
    ["light", "software", false],
    ["full", "hardware", true],
  ] as const)("in the %s mode (%s) draws a surface's first frame with the background alone only where the light mode is on", (_name, mode, sceneAtOnce) => {
    setRenderModeOverride(mode);
    const game = mount();
    const scene = () => game.drawing.calls.get("translate") ?? 0;
    game.fly(1);
    expect(game.drawing.calls.get("drawImage")).toBe(1);
    expect(scene() > 0).toBe(sceneAtOnce);
    const first = scene();
    game.fly(1);
    expect(scene()).toBeGreaterThan(first);
  });

  it("maps a pointer on the speed slider to the nearest ten", () => {
    expect([speedFromPointer(0, 10, 200), speedFromPointer(110, 10, 200), speedFromPointer(300, 10, 200), speedFromPointer(12, 10, 0)]).toEqual([
      310, 620, 930, 930,
    ]);
  });
});
