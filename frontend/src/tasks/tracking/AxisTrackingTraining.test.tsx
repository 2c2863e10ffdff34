import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { mountTask, useTaskTestClock } from "../board/taskScreenTesting";
import { poseAt } from "../board/testing";
import { scoreSession } from "../../scoring/scoreModel";
import type { ScorableSession } from "../../scoring/summaryTypes";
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

interface SelfRun {
  /** Head pitch: 0 keeps the dot on the channel's line, 20° far beside it. */
  pitch: number;
  repetitions: number;
  degreesPerSecond: number;
  /** Pauses of this length, each taken when another share of the run has passed. */
  pauses?: { count: number; ms: number };
}

const poseStepMs = 20;

/**
 * Sweeps the head from the centre to each end of a ±25° range, a pose every
 * 20 ms on the run's clock, pausing by the header's button on the way, until
 * the asked-for repetitions end the run. Returns the record handed to the shell.
 */
function runSelfPaced(run: SelfRun) {
  const task = mountTask(AxisTrackingTraining, { axis: "horizontal" });
  fireEvent.click(screen.getByRole("button", { name: "设置" }));
  fireEvent.change(screen.getByLabelText("往返次数"), { target: { value: String(run.repetitions) } });
  fireEvent.change(screen.getByLabelText("训练时间"), { target: { value: "180" } });
  fireEvent.click(screen.getByRole("button", { name: "完成" }));
  fireEvent.click(screen.getByRole("button", { name: "开始" }));
  // From the centre: the left end, then the right end, once per repetition.
  const ends = Array.from({ length: run.repetitions }, () => [-25, 25]).flat();
  const path: number[] = [0];
  for (const end of ends) {
    let yaw = path[path.length - 1]!;
    const step = (run.degreesPerSecond * poseStepMs) / 1000;
    while (Math.abs(end - yaw) > step) {
      yaw += Math.sign(end - yaw) * step;
      path.push(yaw);
    }
    path.push(end);
  }
  const pauses = run.pauses?.count ?? 0;
  const pauseAt = new Set(Array.from({ length: pauses }, (_, k) => Math.floor(((k + 1) * path.length) / (pauses + 1))));
  let t = 0;
  for (let i = 0; i < path.length && task.complete.mock.calls.length === 0; i++) {
    if (pauseAt.has(i)) {
      fireEvent.click(screen.getByRole("button", { name: "暂停" }));
      task.tick(run.pauses!.ms);
      t += run.pauses!.ms;
      fireEvent.click(screen.getByRole("button", { name: "继续" }));
    }
    task.tick(poseStepMs);
    t += poseStepMs;
    task.set({ pose: poseAt(t, path[i]!, run.pitch) });
  }
  task.tick(50);
  expect(task.complete).toHaveBeenCalledOnce();
  return task.complete.mock.calls[0]![0] as ScorableSession & { summary: Record<string, number>; durationSeconds: number };
}

describe("self-paced tracking scores", () => {
  // [case, run, grade, lowest and highest precision]
  it.each<[string, SelfRun, string, number, number]>([
    ["inside the channel, four repetitions", { pitch: 0, repetitions: 4, degreesPerSecond: 40 }, "S", 100, 100],
    ["inside the channel with a 30 s pause", { pitch: 0, repetitions: 4, degreesPerSecond: 40, pauses: { count: 1, ms: 30_000 } }, "S", 100, 100],
    // Outside all along, the run still counts its first pose as inside (a
    // step of 20 ms here): a few points at most.
    ["outside the channel, four repetitions", { pitch: 20, repetitions: 4, degreesPerSecond: 40 }, "D", 0, 5],
    ["outside with one 30 s pause", { pitch: 20, repetitions: 4, degreesPerSecond: 40, pauses: { count: 1, ms: 30_000 } }, "D", 0, 5],
    ["outside with three pauses longer than the run", { pitch: 20, repetitions: 1, degreesPerSecond: 25, pauses: { count: 3, ms: 60_000 } }, "D", 0, 5],
    ["a short run outside, under a second", { pitch: 20, repetitions: 1, degreesPerSecond: 150 }, "D", 0, 5],
    ["a short run outside of about 1.4 s, rounded to 1 s", { pitch: 20, repetitions: 1, degreesPerSecond: 90 }, "D", 0, 5],
    ["a short run inside", { pitch: 0, repetitions: 1, degreesPerSecond: 150 }, "S", 100, 100],
  ])("%s", (_name, run, grade, lowest, highest) => {
    const session = runSelfPaced(run);
    const score = scoreSession(session);
    expect(score.grade).toBe(grade);
    expect(score.axes.precision).toBeGreaterThanOrEqual(lowest);
    expect(score.axes.precision).toBeLessThanOrEqual(highest);
    // The card's total is its one axis, and the record keeps the run's
    // active time, which leaves the pauses out.
    expect(score.shownTotal).toBe(score.axes.precision);
    const pausedMs = (run.pauses?.count ?? 0) * (run.pauses?.ms ?? 0);
    expect(session.summary.activeTimeMs).toBeLessThan(session.durationSeconds * 1000 - pausedMs + 1000);
    expect(session.summary.activeTimeMs).toBeGreaterThanOrEqual(session.summary.outOfBoundsTimeMs);
  });
});

describe("self-paced tracking across many short pauses", () => {
  // Every pause is followed by a pose 20 ms of active time later: that time
  // counts by where the head is, so no number of pauses lifts a run that
  // stays beside the channel, nor lowers one that stays on it.
  const outside = (count: number): SelfRun => ({ pitch: 20, repetitions: 4, degreesPerSecond: 40, pauses: count ? { count, ms: 400 } : undefined });
  it.each([0, 1, 3, 60, 120])("%i pause cycles outside the channel leave grade D", (count) => {
    const session = runSelfPaced(outside(count));
    const score = scoreSession(session);
    expect(score.grade).toBe("D");
    cleanup();
    expect(score.axes.precision).toBeLessThanOrEqual(scoreSession(runSelfPaced(outside(0))).axes.precision!);
    // All the active time but the first pose's step is outside.
    expect(session.summary.activeTimeMs - session.summary.outOfBoundsTimeMs).toBeLessThanOrEqual(poseStepMs);
  });

  it("keeps a run on the channel at S through 120 pause cycles", () => {
    const session = runSelfPaced({ pitch: 0, repetitions: 4, degreesPerSecond: 40, pauses: { count: 120, ms: 400 } });
    expect(session.summary.outOfBoundsTimeMs).toBe(0);
    expect(scoreSession(session).grade).toBe("S");
  });
});
