import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { mountTask, useTaskTestClock } from "../board/taskScreenTesting";
import { AxisTrackingTraining } from "./AxisTrackingTraining";

const clock = useTaskTestClock();

describe("axis-tracking screen", () => {
  it("shows the settings of the chosen mode", () => {
    mountTask(AxisTrackingTraining, { axis: "vertical" });
    expect(screen.getByText("竖向追踪")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "设置" }));
    expect(screen.getByText("±18°")).toBeTruthy();
    expect(screen.queryByLabelText("蓝球速度")).toBeNull();
    expect(Array.from(screen.getByLabelText("往返次数").querySelectorAll("option"), (o) => o.textContent)).toEqual([
      "1 次", "2 次", "3 次", "4 次", "5 次", "6 次", "8 次", "10 次",
    ]);
    fireEvent.click(screen.getByRole("button", { name: /引导模式/ }));
    expect(screen.queryByLabelText("往返次数")).toBeNull();
    expect(screen.getByText("蓝球会持续往返，直到训练时间结束或手动停止。")).toBeTruthy();
    expect(screen.getByText("8°/s")).toBeTruthy();
  });

  it("counts a self-mode repetition left end first and draws the fading trail", () => {
    const task = mountTask(AxisTrackingTraining, { axis: "horizontal" });
    fireEvent.click(screen.getByRole("button", { name: "设置" }));
    fireEvent.change(screen.getByLabelText("往返次数"), { target: { value: "1" } });
    fireEvent.click(screen.getByRole("button", { name: "完成" }));
    fireEvent.click(screen.getByRole("button", { name: "开始" }));
    expect(screen.getByText("横向追踪 · 自主模式")).toBeTruthy();
    task.pose(22);
    task.pose(0);
    task.pose(-22);
    const dots = task.view.container.querySelectorAll<HTMLElement>(".zuzu-tail-dot");
    // the oldest point is the faintest
    Array.from(dots, (d) => Number(d.style.opacity)).forEach((o, k) => expect(o).toBeCloseTo(((k + 1) / 3) * 0.42, 9));
    expect(dots[2].style.left).toBe(`${50 - (22 / 25) * 46}%`);
    task.tick(50);
    expect(task.complete).not.toHaveBeenCalled();
    task.pose(22);
    task.tick(50);
    expect(task.complete).toHaveBeenCalledOnce();
    const [session] = task.complete.mock.calls[0];
    expect(session).toMatchObject({
      kind: "axisTracking",
      config: { axis: "horizontal", mode: "self", repetitions: 1, sensitivity: 1, visualStyle: "clinical" },
      summary: { completedRepetitions: 1, completionRate: 100, followingLagMs: 0, meanTargetDistance: 0 },
    });
    expect(session.summary).not.toHaveProperty("headTravel");
  });

  it("runs guided mode to the time limit with the ball's path in the record", () => {
    const task = mountTask(AxisTrackingTraining, { axis: "horizontal" });
    fireEvent.click(screen.getByRole("button", { name: "设置" }));
    fireEvent.click(screen.getByRole("button", { name: /引导模式/ }));
    fireEvent.change(screen.getByLabelText("训练时间"), { target: { value: "30" } });
    fireEvent.click(screen.getByRole("button", { name: "完成" }));
    fireEvent.click(screen.getByRole("button", { name: "开始" }));
    const track = task.view.container.querySelector<HTMLElement>(".zuzu-guide-ball-track")!;
    vi.spyOn(track, "getBoundingClientRect").mockReturnValue({ width: 1000, height: 600 } as DOMRect);
    // the ball waits at the left end until frames run; the head meets it there
    act(() => clock.frames.frame(0));
    task.pose(-25);
    expect(task.view.container.querySelector(".zuzu-guide-ball.is-hit")).not.toBeNull();
    // two seconds of the run's one clock, with a frame every 50 ms
    for (let ms = 50; ms <= 2000; ms += 50) {
      task.tick(50);
      act(() => clock.frames.frame(ms));
    }
    task.pose(0);
    expect(task.view.container.querySelector(".zuzu-guide-ball.is-hit")).toBeNull();
    task.tick(28_000);
    expect(task.complete).toHaveBeenCalledOnce();
    const [session] = task.complete.mock.calls[0];
    expect(session.config).toMatchObject({ mode: "guided", repetitions: 0, targetSpeed: 8, timeLimitSeconds: 30 });
    // the ball moved 16° in 2 s of frames: from −25° to −9°
    expect(session.summary).toMatchObject({ completionRate: 100, headTravel: 25, targetRange: 16 });
  });
});
