import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createParticipant, createZuzuProfile } from "../../data/model";
import { FrameTimingProvider } from "../../frame/frameDriver";
import { createManualFrames } from "../../frame/testing";
import { stubPoseInput } from "../../input/testing";
import type { PoseInput, PoseSample } from "../../input/types";
import { AlpineSkiGame } from "./AlpineSkiGame";
import type { AlpineSkiAssetStatus, AlpineSkiRenderState } from "./sceneTypes";

interface Pose {
  yaw: number;
  pitch: number;
}

/** A ready input whose pose the test sets; each recording stretch yields one sample per frame read. */
function scriptedInput(fields: Partial<PoseInput> = {}) {
  const pose: Pose = { yaw: 0, pitch: 0 };
  let recording: PoseSample[] | null = null;
  let t = 0;
  const poseRef = { current: { filteredAngles: { yaw: 0, pitch: 0, roll: 0 }, timestampMs: 0 } as unknown as PoseSample };
  const input = stubPoseInput({
    inputMode: "simulation",
    streamReady: true,
    calibrated: true,
    ready: true,
    poseRef,
    startRecording: vi.fn(() => void (recording = [])),
    stopRecording: vi.fn(() => {
      const out = recording ?? [];
      recording = null;
      return out;
    }),
    ...fields,
  });
  /** Publishes the pose (and records it), as the input hook would once per frame. */
  const tick = (ms: number) => {
    t += ms;
    const sample = { filteredAngles: { yaw: pose.yaw, pitch: pose.pitch, roll: 0 }, timestampMs: t } as unknown as PoseSample;
    poseRef.current = sample;
    recording?.push(sample);
  };
  return { input, pose, tick };
}

function mount(options: { head?: Partial<PoseInput>; chest?: Partial<PoseInput>; status?: AlpineSkiAssetStatus } = {}) {
  const participant = createParticipant("测试", "");
  const profile = createZuzuProfile(participant.id);
  const head = scriptedInput(options.head);
  const chest = scriptedInput(options.chest);
  const frames = createManualFrames(1000);
  const renders: AlpineSkiRenderState[] = [];
  let report: (s: AlpineSkiAssetStatus) => void = () => {};
  const scene = { resize: vi.fn(), render: vi.fn((s: AlpineSkiRenderState) => void renders.push(s)), dispose: vi.fn() };
  const createScene = vi.fn((_c: HTMLElement, onStatus: (s: AlpineSkiAssetStatus) => void) => {
    report = onStatus;
    return scene;
  });
  const complete = vi.fn();
  const back = vi.fn();
  const view = render(
    <FrameTimingProvider timing={frames.timing}>
      <AlpineSkiGame participant={participant} profile={profile} input={head.input} thoraxInput={chest.input} back={back} complete={complete} createScene={createScene} />
    </FrameTimingProvider>,
  );
  const setStatus = (s: AlpineSkiAssetStatus) => act(() => report(s));
  if (options.status) setStatus(options.status);
  /** `count` frames `ms` apart, the inputs publishing before each. */
  const run = (count: number, ms = 50) =>
    act(() => {
      for (let i = 0; i < count; i++) {
        head.tick(ms);
        chest.tick(ms);
        frames.step(ms);
      }
    });
  return { view, head, chest, frames, renders, scene, complete, back, run, setStatus, participant };
}

afterEach(cleanup);

const ready: AlpineSkiAssetStatus = { ready: true, failures: [] };
const button = (name: string | RegExp) => screen.getAllByRole("button", { name })[0] as HTMLButtonElement;
const page = () => document.querySelector(".alpine-ski-page")!;
const chooseDual = () => {
  fireEvent.click(screen.getByRole("button", { name: /头部＋胸口/ }));
};

describe("AlpineSkiGame before a run", () => {
  it("waits for the scene, then for the inputs, and lists failed resources", () => {
    const g = mount();
    expect(button("开始滑雪").disabled).toBe(true);
    expect(screen.getByText("正在加载画面资源，请稍候。")).toBeTruthy();
    expect(screen.getByText("正在加载人物与雪道")).toBeTruthy();
    g.setStatus({ ready: true, failures: ["人物", "天空"] });
    expect(button("开始滑雪").disabled).toBe(false);
    expect(screen.getByText("人物、天空未完整加载，当前显示简化画面。可返回后重新进入。")).toBeTruthy();
    expect(screen.getByText("部分画面资源未载入")).toBeTruthy();
    fireEvent.click(button("返回首页"));
    expect(g.back).toHaveBeenCalledOnce();
    g.view.unmount();
    expect(g.scene.dispose).toHaveBeenCalledOnce();
  });

  it("in head-and-chest needs both inputs ready and both calibrations", () => {
    const g = mount({ chest: { ready: false }, status: ready });
    chooseDual();
    expect(button("开始滑雪").disabled).toBe(true);
    expect(screen.getByText("请连接并校准两台设备。")).toBeTruthy();
    g.view.unmount();
    cleanup();
    const failing = mount({ chest: { calibrate: vi.fn(() => false) }, status: ready });
    chooseDual();
    fireEvent.click(button("开始滑雪"));
    expect(failing.head.input.calibrate).toHaveBeenCalled();
    expect(page().classList.contains("is-setup")).toBe(true);
    expect(failing.head.input.startRecording).not.toHaveBeenCalled();
  });

  it("leaves the screen as it was when the head calibration fails", () => {
    const g = mount({ head: { calibrate: vi.fn(() => false) }, status: ready });
    fireEvent.click(button("开始滑雪"));
    expect(page().classList.contains("is-setup")).toBe(true);
    g.run(3);
    expect(g.renders.at(-1)!.runtime.elapsedMs).toBe(0);
  });
});

describe("AlpineSkiGame during a run", () => {
  it("advances on every frame, re-renders the HUD and draws with the run's state", () => {
    const g = mount({ status: ready });
    fireEvent.click(button("开始滑雪"));
    expect(page().classList.contains("is-playing")).toBe(true);
    expect(screen.getByRole("status").textContent).toContain("前 110 m 为训练区");
    g.head.pose.yaw = 8;
    g.run(40);
    const last = g.renders.at(-1)!;
    expect(last.runtime.progress).toBeGreaterThan(15);
    expect(last.runtime.lateral).toBeGreaterThan(0);
    expect(last.viewYawDegrees).toBeCloseTo(2, 6);
    expect(last.now).toBeCloseTo(last.runtime.elapsedMs, 6);
    expect(screen.getByLabelText(/雪道进度 \d+%/)).toBeTruthy();
    expect(document.querySelector(".alpine-ski-stats")!.textContent).toContain("00:01");
  });

  it.each([
    ["a frame gap over 500 ms", (g: ReturnType<typeof mount>) => act(() => g.frames.step(501)), "画面已暂停，准备好后继续。"],
    ["the Escape key", () => fireEvent.keyDown(window, { key: "Escape" }), "训练已暂停，准备好后继续。"],
    ["the window losing focus", () => fireEvent.blur(window), "窗口已切换，训练已暂停。"],
    ["the pause button", () => fireEvent.click(button("暂停")), "训练已暂停，准备好后继续。"],
  ])("pauses on %s and resumes where it stopped", (_name, cause, message) => {
    const g = mount({ status: ready });
    fireEvent.click(button("开始滑雪"));
    g.run(10);
    cause(g);
    expect(page().classList.contains("is-paused")).toBe(true);
    expect(screen.getByRole("dialog", { name: "训练已暂停" }).textContent).toContain(message);
    const frozen = g.renders.at(-1)!.runtime.elapsedMs;
    g.run(10);
    expect(g.renders.at(-1)!.runtime.elapsedMs).toBe(frozen);
    expect(g.head.input.stopRecording).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("dialog").querySelector("button.primary")!);
    expect(page().classList.contains("is-playing")).toBe(true);
    // The first frame after a resume has no previous frame: it moves by the 1 ms floor.
    g.run(2);
    expect(g.renders.at(-1)!.runtime.elapsedMs).toBeCloseTo(frozen + 51, 6);
  });

  it("pauses when the input stops, and keeps the resume disabled until it is back", () => {
    const g = mount({ status: ready });
    fireEvent.click(button("开始滑雪"));
    g.run(4);
    g.head.input.ready = false;
    g.run(1);
    expect(page().classList.contains("is-paused")).toBe(true);
    g.view.rerender(
      <FrameTimingProvider timing={g.frames.timing}>
        <AlpineSkiGame participant={g.participant} profile={createZuzuProfile(g.participant.id)} input={{ ...g.head.input }} thoraxInput={g.chest.input} back={g.back} complete={g.complete} createScene={() => g.scene} />
      </FrameTimingProvider>,
    );
    expect(screen.getByRole("dialog").textContent).toContain("请恢复设备连接并完成校准，随后点击继续。");
    expect((screen.getByRole("dialog").querySelector("button.primary") as HTMLButtonElement).disabled).toBe(true);
  });

  it("recalibrates while paused and reports the outcome", () => {
    const calibrate = vi.fn(() => true);
    const g = mount({ head: { calibrate }, status: ready });
    fireEvent.click(button("开始滑雪"));
    g.run(4);
    fireEvent.click(button("重新校准"));
    expect(page().classList.contains("is-paused")).toBe(true);
    expect(screen.getByRole("dialog").textContent).toContain("中立位已重新校准，准备好后继续。");
    calibrate.mockReturnValue(false);
    fireEvent.click(screen.getByRole("dialog").querySelectorAll("button")[1]!);
    expect(screen.getByRole("dialog").textContent).toContain("校准未完成，请检查设备连接并重试。");
  });

  it("falls at the edge, shows the respawn countdown, and a pause during the fall returns to it", () => {
    const g = mount({ status: ready });
    fireEvent.click(button("开始滑雪"));
    g.head.pose.yaw = 40;
    let frames = 0;
    while (!page().classList.contains("is-recovering") && frames < 1000) {
      g.run(1);
      frames += 1;
    }
    expect(page().classList.contains("is-recovering")).toBe(true);
    expect(screen.getByRole("status").textContent).toContain("摔倒，3 秒后复活");
    g.run(10);
    fireEvent.click(button("暂停"));
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByRole("dialog").querySelector("button.primary")!);
    expect(page().classList.contains("is-recovering")).toBe(true);
    g.head.pose.yaw = 0;
    g.run(60);
    expect(page().classList.contains("is-playing")).toBe(true);
    expect(document.querySelector(".alpine-ski-stats")).toBeTruthy();
  });
});

describe("AlpineSkiGame record", () => {
  it("ends from the pause card with the samples of every stretch; head-only passes no chest samples", () => {
    const g = mount({ status: ready });
    fireEvent.click(button("开始滑雪"));
    g.run(20);
    fireEvent.click(button("暂停"));
    fireEvent.click(screen.getByRole("dialog").querySelector("button.primary")!);
    g.run(10);
    fireEvent.click(button("暂停"));
    fireEvent.click(screen.getByRole("dialog").querySelectorAll("button")[2]!);
    expect(screen.queryByRole("button", { name: "结束并保存" })).toBeNull();
    expect(g.complete).toHaveBeenCalledOnce();
    const args = g.complete.mock.calls[0]!;
    expect(args).toHaveLength(2);
    const [record, samples] = args as [Record<string, unknown> & { summary: Record<string, unknown> & { alpineSki: Record<string, unknown> } }, PoseSample[]];
    expect(samples).toHaveLength(30);
    expect(record).toMatchObject({ kind: "game", game: "alpineSki3d", protocolVersion: "alpine-ski-head-thorax-v5", sampleCount: 30, config: { inputStrategy: "headOnly", difficulty: 1, timeLimitSeconds: 135, skiTool: "boost" } });
    expect(record.summary.completionRate as number).toBeLessThan(100);
    expect(record.summary.alpineSki).toMatchObject({ gatesPassed: 0, gatesMissed: 0, falls: 0, headLookAheadSeconds: 0 });
    expect(record.summary.motionDataQuality).toBe("available");
    expect(page().classList.contains("is-complete")).toBe(true);
    expect(screen.getByText("本次雪道结束")).toBeTruthy();
    expect(button("再滑一次")).toBeTruthy();
  });

  it("passes the chest samples in head-and-chest", () => {
    const g = mount({ status: ready });
    chooseDual();
    fireEvent.click(button("开始滑雪"));
    g.chest.pose.yaw = 10;
    g.run(12);
    fireEvent.click(button("结束并保存"));
    const args = g.complete.mock.calls[0]!;
    expect(args).toHaveLength(3);
    expect(args[2]).toHaveLength(12);
    expect(args[0]).toMatchObject({ config: { inputStrategy: "dualImu", difficulty: 2 } });
    expect(g.renders.at(-1)!.runtime.lateral).toBeGreaterThan(0);
  });
});
