import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { mountTask, simInput, useTaskTestClock } from "../board/taskScreenTesting";
import { FigureEightTraining } from "./FigureEightTraining";
import { HTraceTraining } from "./HTraceTraining";

const clock = useTaskTestClock();

function chooseCrossbarOnce() {
  fireEvent.click(screen.getByRole("button", { name: "设置" }));
  fireEvent.click(screen.getByRole("button", { name: "中央完整横线" }));
  fireEvent.change(screen.getByLabelText("往返次数"), { target: { value: "1" } });
  fireEvent.click(screen.getByRole("button", { name: "完成" }));
}

describe("H trace screen", () => {
  it("offers the shapes in the picker's order with the current one pressed", () => {
    mountTask(HTraceTraining);
    fireEvent.click(screen.getByRole("button", { name: "设置" }));
    const buttons = screen.getByRole("group", { name: "图形选择" }).querySelectorAll("button");
    expect(Array.from(buttons, (b) => b.textContent)).toEqual([
      "完整 H", "中央完整横线", "左侧完整竖线", "右侧完整竖线", "左上竖线段", "左下竖线段", "右上竖线段", "右下竖线段",
    ]);
    expect(buttons[0].getAttribute("aria-pressed")).toBe("true");
    expect(Array.from(screen.getByLabelText("最长训练时间").querySelectorAll("option"), (o) => o.textContent)).toEqual([
      "1 分钟", "1.5 分钟", "2 分钟", "3 分钟", "5 分钟",
    ]);
  });

  it("runs one pass, ignores poses while paused, and hands over one record", () => {
    const task = mountTask(HTraceTraining);
    chooseCrossbarOnce();
    fireEvent.click(screen.getByRole("button", { name: "开始" }));
    expect(task.input.startRecording).toHaveBeenCalledOnce();
    expect(screen.getByText("H 型轨迹 · 中央完整横线")).toBeTruthy();
    task.pose(-30);
    task.tick(100);
    // paused: the end of the line does not count and no time passes
    fireEvent.click(screen.getByRole("button", { name: "暂停" }));
    screen.getByRole("dialog", { name: "训练已暂停" });
    task.pose(30);
    task.tick(5000);
    expect(task.complete).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "继续训练" }));
    task.pose(0);
    task.pose(30);
    task.tick(50);
    expect(task.complete).toHaveBeenCalledOnce();
    const [session, samples] = task.complete.mock.calls[0];
    expect(samples).toHaveLength(2);
    expect(session).toMatchObject({
      participantId: "p-1",
      kind: "hTrace",
      sampleCount: 2,
      deviceName: "模拟输入",
      config: { segment: "centerHorizontal", channelWidth: 7, repetitions: 1, timeLimitSeconds: 120 },
      summary: { targetTimeRatio: 100, boundaryExits: 0, completedRepetitions: 1, completionTimeMs: 100 },
    });
    // further poses and time after the finish change nothing
    task.pose(-30);
    task.tick(1000);
    expect(task.complete).toHaveBeenCalledOnce();
  });

  it("stops without a record", () => {
    const task = mountTask(HTraceTraining);
    fireEvent.click(screen.getByRole("button", { name: "开始" }));
    task.pose(-30);
    fireEvent.click(screen.getByRole("button", { name: "停止训练" }));
    expect(task.input.stopRecording).toHaveBeenCalledOnce();
    expect(task.back).toHaveBeenCalledOnce();
    task.tick(200_000);
    expect(task.complete).not.toHaveBeenCalled();
  });

  it("freezes while the input is lost and counts only active time to the limit", () => {
    const task = mountTask(HTraceTraining);
    fireEvent.click(screen.getByRole("button", { name: "设置" }));
    fireEvent.change(screen.getByLabelText("最长训练时间"), { target: { value: "60" } });
    fireEvent.click(screen.getByRole("button", { name: "完成" }));
    fireEvent.click(screen.getByRole("button", { name: "开始" }));
    task.tick(30_000);
    task.set({ streamReady: false, ready: false });
    screen.getByText("输入已中断，训练和计分已暂停");
    task.tick(120_000);
    expect(task.complete).not.toHaveBeenCalled();
    task.set({ streamReady: true, ready: true });
    task.tick(30_050);
    expect(task.complete).toHaveBeenCalledOnce();
    expect(task.complete.mock.calls[0][0].summary.completionTimeMs).toBeGreaterThanOrEqual(60_000);
    expect(task.complete.mock.calls[0][0].summary.completionTimeMs).toBeLessThan(60_100);
  });

  it("pauses when the page is hidden and stays paused until continued", () => {
    const task = mountTask(HTraceTraining);
    fireEvent.click(screen.getByRole("button", { name: "开始" }));
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    screen.getByRole("dialog", { name: "训练已暂停" });
    visibility.mockReturnValue("visible");
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    task.tick(200_000);
    expect(task.complete).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "继续训练" }));
    task.tick(120_050);
    expect(task.complete).toHaveBeenCalledOnce();
  });

  it("asks for a neutral pose before starting when none is set", () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const task = mountTask(HTraceTraining, {}, simInput({ calibrated: false, ready: true }));
    fireEvent.click(screen.getByRole("button", { name: "开始" }));
    expect(alert).toHaveBeenCalledWith("请先将当前舒适姿态设置为中立位。");
    expect(task.input.startRecording).not.toHaveBeenCalled();
  });
});

describe("figure-eight screen", () => {
  it("names the orientation, colours the ball on a hit and records the guide hits", () => {
    const task = mountTask(FigureEightTraining, { orientation: "vertical" });
    expect(screen.getByText("竖向 8 字轨迹")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "设置" }));
    fireEvent.change(screen.getByLabelText("最长训练时间"), { target: { value: "60" } });
    fireEvent.click(screen.getByRole("button", { name: "完成" }));
    fireEvent.click(screen.getByRole("button", { name: "开始" }));
    const track = task.view.container.querySelector<HTMLElement>(".zuzu-guide-ball-track")!;
    vi.spyOn(track, "getBoundingClientRect").mockReturnValue({ width: 900, height: 600 } as DOMRect);
    // the ball rests on the crossing, where the head is
    act(() => clock.frames.frame(16));
    task.pose(0);
    expect(task.view.container.querySelector(".zuzu-guide-ball.is-hit")).not.toBeNull();
    // far off the ball
    task.pose(-30, 20);
    expect(task.view.container.querySelector(".zuzu-guide-ball.is-hit")).toBeNull();
    task.tick(60_000);
    expect(task.complete).toHaveBeenCalledOnce();
    const [session] = task.complete.mock.calls[0];
    expect(session).toMatchObject({
      kind: "figureEightTrace",
      config: { orientation: "vertical", direction: "forward", channelWidth: 7, repetitions: 0, timeLimitSeconds: 60 },
      summary: { guideHitRatio: 50, boundaryExits: 1, targetTimeRatio: 50 },
    });
    expect(session.summary).not.toHaveProperty("horizontalVerticalDifference");
  });

  it("counts the loops on the run's own clock, the one its time comes from, however few frames were drawn", () => {
    const task = mountTask(FigureEightTraining, { orientation: "horizontal" });
    fireEvent.click(screen.getByRole("button", { name: "设置" }));
    fireEvent.change(screen.getByLabelText("最长训练时间"), { target: { value: "60" } });
    fireEvent.click(screen.getByRole("button", { name: "完成" }));
    fireEvent.click(screen.getByRole("button", { name: "开始" }));
    act(() => clock.frames.frame(16));
    task.pose(0);
    task.tick(60_000);
    expect(task.complete).toHaveBeenCalledOnce();
    const { completionTimeMs, completedRepetitions } = task.complete.mock.calls[0][0].summary;
    expect(completionTimeMs).toBeGreaterThanOrEqual(60_000);
    expect(completedRepetitions).toBe(Math.floor(completionTimeMs / 12_000));
  });
});
