import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ZuzuSession } from "../data/model";
import { defaultComfortRange, defaultPoseMapping } from "../input/types";
import { AssessmentResultScreen } from "./AssessmentResultScreen";

afterEach(cleanup);

const trial = (direction: string, absoluteError: number, constantError: number, peakExcursion: number, id: string) => ({
  id,
  direction,
  trialIndex: 1,
  absoluteError,
  constantError,
  peakExcursion,
});

const session: ZuzuSession = {
  id: "s1",
  participantId: "p1",
  startedAt: "2026-10-19T08:00:00.000Z",
  endedAt: "2026-10-19T08:03:00.000Z",
  durationSeconds: 180,
  protocolVersion: "velmora-v1",
  inputMode: "device",
  productMode: "general",
  sampleCount: 800,
  deviceName: "WT9011DCL-BT50",
  mapping: { ...defaultPoseMapping },
  comfortRange: { ...defaultComfortRange },
  kind: "assessment",
  assessmentRuleVersion: "zuzu-jpe-reference-v1",
  directions: ["leftRotation", "rightRotation", "extension", "flexion"],
  repetitions: 3,
  assessmentConditions: { posture: "standing", repetitionProtocol: "feedback-between-trials-v1" },
  trials: [
    trial("leftRotation", 2, 2, 55.5, "a"),
    trial("leftRotation", 4, -4, 60.25, "b"),
    trial("rightRotation", 3.25, 3.25, 101, "c"),
    trial("extension", Number.NaN, 1, 40, "d"),
  ],
  summary: { meanAbsoluteError: 3.08, meanConstantError: 0.42, variability: 3.31, meanReturnTimeMs: 900, overshootCount: 1, meanTrajectoryLength: 50, meanSmoothness: 71.6, leftRightDifference: 0.25 },
};

function props(patch: Partial<Parameters<typeof AssessmentResultScreen>[0]> = {}) {
  return { session, saving: false, saveError: "", retry: vi.fn(), report: vi.fn(), done: vi.fn(), ...patch };
}

describe("assessment result screen", () => {
  it("shows the figures, the chart on a grown scale, the list and the repetition table", () => {
    const p = props();
    render(<AssessmentResultScreen {...p} />);
    expect(screen.getByText("记录已可靠保存")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "颈部本体感觉评估完成" })).toBeTruthy();
    expect(screen.queryByText("模拟输入记录")).toBeNull();
    expect([...document.querySelectorAll(".assessment-result-jpe")].map((e) => e.textContent)).toEqual([
      "3.1°平均绝对误差",
      "3.3°全部试次误差分散",
      "72／100平滑程度",
    ]);
    // 101° grows the scale to 110.
    expect([...document.querySelectorAll(".zuzu-rom-ring-label")].map((e) => e.textContent)).toEqual(["30°", "60°", "90°", "110°"]);
    expect([...document.querySelectorAll(".zuzu-rom-marker")].map((e) => e.textContent)).toEqual([
      "40.0°伸展",
      "0.0°屈曲",
      "60.3°左回旋",
      "101.0°右回旋",
    ]);
    const right = document.querySelector(".zuzu-rom-marker.rightRotation") as HTMLElement;
    expect(right.style.getPropertyValue("--marker-x")).toBe(`${50 + (101 / 110) * 38}%`);
    expect([...document.querySelectorAll(".zuzu-rom-list article")].map((e) => e.textContent)).toEqual([
      "↑颈椎伸展活动度40.0°活动误差0.0°",
      "↓颈椎屈曲活动度0.0°活动误差0.0°",
      "←左回旋活动度60.3°活动误差3.0°",
      "→右回旋活动度101.0°活动误差3.3°",
    ]);
    expect(screen.getByText("每方向计划 3 次 · 站姿 · 真实设备")).toBeTruthy();
    const rows = [...document.querySelectorAll(".assessment-repeat-panel tbody tr")].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ["左转后回中", "2／3", "2.0°、4.0°", "3.0°", "4.2°"],
      ["右转后回中", "1／3", "3.3°", "3.3°", "至少需 2 次"],
      ["抬头后回中", "0／3", "数据不足", "数据不足", "至少需 2 次"],
      ["低头后回中", "0／3", "数据不足", "数据不足", "至少需 2 次"],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "查看报告" }));
    fireEvent.click(screen.getByRole("button", { name: "返回首页" }));
    expect(p.report).toHaveBeenCalledTimes(1);
    expect(p.done).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["while saving", { saving: true }, "正在保存记录", "✓", "正在保存…"],
    ["after a failed save", { saveError: "磁盘已满" }, "记录尚未保存", "!", "查看报告"],
  ])("keeps both ways out closed %s", (_name, patch, eyebrow, orbit, reportLabel) => {
    const p = props({ ...patch, session: { ...session, inputMode: "simulation" } });
    render(<AssessmentResultScreen {...p} />);
    expect(screen.getByText(eyebrow)).toBeTruthy();
    expect(document.querySelector(".complete-orbit")?.textContent).toBe(orbit);
    expect(screen.getByText("模拟输入记录")).toBeTruthy();
    expect((screen.getByRole("button", { name: reportLabel }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "返回首页" }) as HTMLButtonElement).disabled).toBe(true);
    if ("saveError" in patch) {
      expect(screen.getByRole("alert").textContent).toContain("磁盘已满");
      fireEvent.click(screen.getByRole("button", { name: "重试保存" }));
      expect(p.retry).toHaveBeenCalledTimes(1);
    }
  });
});
