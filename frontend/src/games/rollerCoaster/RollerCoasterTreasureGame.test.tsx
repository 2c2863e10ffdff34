import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createParticipant, createZuzuProfile } from "../../data/model";
import { FrameTimingProvider } from "../../frame/frameDriver";
import { createManualFrames } from "../../frame/testing";
import { flush, stubPoseInput } from "../../input/testing";
import type { PoseInput, PoseSample } from "../../input/types";
import type { CoasterAudio } from "./coasterAudio";
import type { CoasterScene } from "./scene";
import type { CoasterFrameInput } from "./coasterView";
import { RollerCoasterTreasureGame, type CoasterWorldApi } from "./RollerCoasterTreasureGame";

const pose = (t: number): PoseSample => ({ timestampMs: t, filteredAngles: { yaw: 0, pitch: 0, roll: 0 }, valid: true }) as unknown as PoseSample;

/** A world that draws nothing; the test says what the view is focused on (or makes a frame fail). */
function fakeWorld() {
  const state = { focus: undefined as string | undefined, fail: "", built: [] as string[], disposed: 0, frames: [] as CoasterFrameInput[], rejectNext: "" };
  const api: CoasterWorldApi = {
    create: async (_canvas, mode) => {
      if (state.rejectNext) {
        const message = state.rejectNext;
        state.rejectNext = "";
        throw new Error(message);
      }
      state.built.push(mode);
      return { mode } as unknown as CoasterScene;
    },
    dispose: () => void state.disposed++,
    render: (_world, input) => {
      if (state.fail) throw new Error(state.fail);
      state.frames.push(input);
      return { focusedTreasureId: input.playing ? state.focus : undefined, direction: "宝物在左前方，缓慢转头寻找" };
    },
  };
  return { state, api };
}

const silentAudio = (): CoasterAudio => ({ setAtmosphere: vi.fn(), start: vi.fn(), pause: vi.fn(), collect: vi.fn(), dispose: vi.fn() });

async function mount(fields: Partial<PoseInput> = {}) {
  const participant = createParticipant("测试", "");
  const profile = createZuzuProfile(participant.id);
  const input = stubPoseInput({ inputMode: "simulation", streamReady: true, calibrated: true, ready: true, ...fields });
  input.status = { connected: true, deviceName: "模拟输入", batteryPercent: null };
  const frames = createManualFrames();
  const world = fakeWorld();
  const complete = vi.fn();
  const back = vi.fn();
  const ui = (i: PoseInput = input) => (
    <FrameTimingProvider timing={frames.timing}>
      <RollerCoasterTreasureGame participant={participant} profile={profile} input={i} back={back} complete={complete} worldApi={async () => world.api} createAudio={silentAudio} />
    </FrameTimingProvider>
  );
  const view = render(ui());
  await flush();
  let clock = 0;
  const ride = (count: number, ms = 50) =>
    act(() => {
      for (let i = 0; i < count; i++) {
        clock += ms;
        (input.poseRef as { current: PoseSample | null }).current = pose(clock);
        frames.run(1, ms);
      }
    });
  return { view, ui, input, world, complete, back, ride };
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const text = (selector: string) => document.querySelector(selector)?.textContent ?? "";
const escape = () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("coaster setup", () => {
  it("needs the extreme notice confirmed, again after switching modes or pressing extreme again", async () => {
    const { world } = await mount();
    expect(button("开始寻宝").disabled).toBe(false);
    expect(text(".roller-coaster-setup-footer")).toContain("看向屏幕中心");
    fireEvent.click(screen.getByRole("button", { name: /极限过山车/ }));
    await flush();
    expect(world.state.built).toEqual(["sightseeing", "extreme"]);
    expect(world.state.disposed).toBe(1);
    expect(button("开始寻宝").disabled).toBe(true);
    expect(text(".roller-coaster-setup-footer")).toContain("请阅读极限路线提醒后再开始。");
    fireEvent.click(screen.getByRole("checkbox", { name: /极限路线有倒转/ }));
    expect(button("开始寻宝").disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: /极限过山车/ }));
    expect(button("开始寻宝").disabled).toBe(true);
  });

  it("says what is missing: an input that is not ready, a world that failed to load", async () => {
    const { world } = await mount({ ready: false, calibrated: false });
    expect(text(".roller-coaster-connection-note")).toBe("请先连接设备并完成校准。");
    expect(button("开始寻宝").disabled).toBe(true);
    world.state.rejectNext = "模型文件缺失";
    fireEvent.click(screen.getByRole("button", { name: /探险寻宝/ }));
    await flush();
    expect(text(".roller-coaster-error")).toBe("3D 场景载入失败：模型文件缺失");
    expect(text(".roller-coaster-setup-footer")).toContain("正在准备山谷与寻宝路线…");
  });

  it("offers calibration beside the note until the input is ready, then starts", async () => {
    const { view, ui, input } = await mount({ ready: false, calibrated: false });
    const row = document.querySelector(".roller-coaster-connection")!;
    expect(row.querySelector(".roller-coaster-connection-note")!.textContent).toBe("请先连接设备并完成校准。");
    const calibrate = within(row as HTMLElement).getByRole("button", { name: "校准" }) as HTMLButtonElement;
    expect(calibrate.disabled).toBe(false);
    fireEvent.click(calibrate);
    expect(input.calibrate).toHaveBeenCalledTimes(1);
    // Calibrating on the setup starts nothing and pauses nothing.
    expect(input.startRecording).not.toHaveBeenCalled();
    expect(document.querySelector(".roller-coaster-hud")).toBeNull();
    const ready = { ...input, calibrated: true, ready: true };
    view.rerender(ui(ready));
    expect(document.querySelector(".roller-coaster-connection")).toBeNull();
    expect(button("开始寻宝").disabled).toBe(false);
    fireEvent.click(button("开始寻宝"));
    expect(ready.startRecording).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".roller-coaster-hud")).not.toBeNull();
  });

  it("keeps the setup's calibrate button disabled without a pose stream", async () => {
    await mount({ ready: false, calibrated: false, streamReady: false });
    expect(text(".roller-coaster-connection-note")).toBe("请先连接设备并完成校准。");
    const calibrate = within(document.querySelector(".roller-coaster-connection") as HTMLElement).getByRole("button", { name: "校准" }) as HTMLButtonElement;
    expect(calibrate.disabled).toBe(true);
    expect(button("开始寻宝").disabled).toBe(true);
  });

  it("previews at progress 0.017 looking straight ahead while idle, whatever the head does", async () => {
    const { world, ride } = await mount();
    ride(3);
    expect(world.state.frames.at(-1)).toMatchObject({ progress: 0.017, headYaw: 0, headPitch: 0, playing: false, elapsedSeconds: 0 });
  });
});

describe("coaster ride", () => {
  it("collects a held treasure after the dwell, shows the HUD and stores the record on finishing", async () => {
    const { world, ride, complete, input } = await mount();
    fireEvent.click(button("开始寻宝"));
    expect(input.startRecording).toHaveBeenCalledTimes(1);
    // The HUD refreshes at most every 80 ms: after the second frame.
    ride(1);
    expect(text(".roller-coaster-scoreboard")).toContain("剩余 1:44");
    ride(1);
    expect(text(".roller-coaster-scoreboard")).toContain("剩余 1:43");
    expect((document.querySelector(".roller-coaster-progress i") as HTMLElement).style.width).toBe("2%");
    // Focused from the frame at 150 ms: the 760 ms dwell ends in the frame at 950 ms.
    world.state.focus = "sightseeing-1";
    ride(16);
    expect(text(".roller-coaster-hint")).toBe("保持注视，正在确认宝物");
    expect(document.querySelector(".roller-coaster-reticle.is-locking")).not.toBeNull();
    ride(1);
    expect(text(".roller-coaster-message")).toBe("找到宝物了！");
    expect(world.state.frames.at(-1)!.collectedTreasureIds.has("sightseeing-1")).toBe(true);
    ride(2);
    expect(text(".roller-coaster-scoreboard")).toContain("宝物 1/8");
    expect(text(".roller-coaster-scoreboard")).not.toContain("连击");
    fireEvent.click(screen.getAllByRole("button", { name: "结束并保存" })[0]!);
    expect(complete).toHaveBeenCalledTimes(1);
    const [record] = complete.mock.calls[0]!;
    expect(record).toMatchObject({ game: "rollerCoasterTreasure3d", durationSeconds: 1, summary: { successes: 1, score: 100, rollerCoaster: { treasuresCollected: 1 } } });
    expect(document.querySelector(".roller-coaster-setup")).not.toBeNull();
  });

  it("shows the combo chip from the third collection in a row", async () => {
    const { world, ride } = await mount();
    fireEvent.click(button("开始寻宝"));
    for (const id of ["sightseeing-1", "sightseeing-2", "sightseeing-3"]) {
      world.state.focus = id;
      ride(17);
      world.state.focus = undefined;
      ride(2);
      if (id !== "sightseeing-3") expect(text(".roller-coaster-scoreboard")).not.toContain("连击");
    }
    expect(text(".roller-coaster-scoreboard")).toContain("连击 ×3");
    expect(text(".roller-coaster-message")).toBe("连续找到 3 个宝物，连击加分！");
  });

  it("pauses on Escape; paused, the exit button and Escape change nothing; discarding returns to the setup, then the exit leaves", async () => {
    const { ride, back, complete, input } = await mount();
    fireEvent.click(button("开始寻宝"));
    ride(4);
    escape();
    expect(text(".roller-coaster-pause-card h2")).toBe("已暂停");
    expect(text(".roller-coaster-pause-card p")).toBe("暂停期间不累计时间、宝物和姿态数据");
    expect(input.stopRecording).toHaveBeenCalledTimes(1);
    const before = text(".roller-coaster-scoreboard");
    ride(10);
    expect(text(".roller-coaster-scoreboard")).toBe(before);
    fireEvent.click(button("暂停 / 离开"));
    escape();
    expect(back).not.toHaveBeenCalled();
    expect(document.querySelector(".roller-coaster-pause-card")).not.toBeNull();
    fireEvent.click(button("放弃本次并返回设置"));
    expect(complete).not.toHaveBeenCalled();
    fireEvent.click(button("返回首页"));
    expect(back).toHaveBeenCalledTimes(1);
  });

  it("shows the pause card at once when the input stops being ready, and cannot continue until it is back", async () => {
    const { view, ui, input, ride } = await mount();
    fireEvent.click(button("开始寻宝"));
    ride(2);
    const lost = { ...input, ready: false };
    view.rerender(ui(lost));
    expect(text(".roller-coaster-pause-card h2")).toBe("输入中断，已暂停");
    expect(button("继续寻宝").disabled).toBe(true);
    view.rerender(ui(input));
    expect(text(".roller-coaster-pause-card p")).toBe("输入中断，请连接并校准后继续");
    fireEvent.click(button("继续寻宝"));
    expect(document.querySelector(".roller-coaster-pause-card")).toBeNull();
  });

  it("after a frame failure pauses with the error, cannot continue, but still saves the run", async () => {
    const { world, ride, complete } = await mount();
    fireEvent.click(button("开始寻宝"));
    ride(3);
    world.state.fail = "上下文丢失";
    ride(1);
    expect(text(".roller-coaster-pause-card p")).toBe("3D 场景渲染中断：上下文丢失");
    expect(button("继续寻宝").disabled).toBe(true);
    fireEvent.click(screen.getAllByRole("button", { name: "结束并保存" })[0]!);
    expect(complete).toHaveBeenCalledTimes(1);
  });

  it("never moves the ride by more than 50 ms in a frame, and ends the lap by itself", async () => {
    const { world, ride, complete } = await mount();
    fireEvent.click(screen.getByRole("button", { name: /极限过山车/ }));
    await flush();
    fireEvent.click(screen.getByRole("checkbox", { name: /极限路线有倒转/ }));
    fireEvent.click(button("开始寻宝"));
    ride(1, 5000);
    expect(world.state.frames.at(-1)!.elapsedSeconds).toBe(0.05);
    ride(1438);
    expect(complete).not.toHaveBeenCalled();
    ride(1);
    expect(complete).toHaveBeenCalledTimes(1);
    expect(complete.mock.calls[0]![0]).toMatchObject({ durationSeconds: 72, summary: { completionRate: 100, rollerCoaster: { routeCompletion: 100, mode: "extreme" } } });
  });

  it("disposes the world when the screen closes", async () => {
    const { view, world } = await mount();
    view.unmount();
    expect(world.state.disposed).toBe(1);
  });
});
