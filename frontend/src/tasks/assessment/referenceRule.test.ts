import { describe, expect, it } from "vitest";
import {
  directionTrialStats,
  isComparableAssessment,
  jpeReferenceRule,
  referenceRuleExplanation,
  showsReferenceLine,
  type AssessmentRecordLike,
} from "./referenceRule";

const directions = ["leftRotation", "rightRotation", "extension", "flexion"];

function trials(perDirection: number, idPrefix = "t") {
  return directions.flatMap((direction) =>
    Array.from({ length: perDirection }, (_, i) => ({
      id: `${idPrefix}-${direction}-${i}`,
      direction,
      absoluteError: 2 + i,
      constantError: i % 2 === 0 ? 2 + i : -(2 + i),
    })),
  );
}

// A record of another protocol that meets every condition of the line.
const research: AssessmentRecordLike = {
  id: "s1",
  participantId: "p1",
  protocolVersion: "velmora-v1",
  productMode: "institutional",
  inputMode: "device",
  deviceName: "WT9011DCL-BT50",
  assessmentRuleVersion: "zuzu-jpe-reference-v1",
  repetitions: 6,
  directions,
  assessmentConditions: { posture: "sitting", repetitionProtocol: "eyes-closed-consecutive" },
  trials: trials(6),
  comfortRange: { yawLeft: 30, yawRight: 30, pitchUp: 20, pitchDown: 20, rollLeft: 15, rollRight: 15 },
  mapping: { smoothing: 0.34 },
};

describe("the research reference line", () => {
  it.each<[string, Partial<AssessmentRecordLike>, boolean, string]>([
    ["a record of another protocol that meets every condition", {}, true, "参考线仅用于闭眼、主动头部回中任务的左右旋转、屈曲和伸展方向。"],
    ["general mode, whatever else", { productMode: "general", inputMode: "simulation" }, false, "普通训练模式仅显示本次客观测量结果。"],
    ["simulated input", { inputMode: "simulation" }, false, "本次使用模拟输入，研究参考线不适用。"],
    ["another rule version", { assessmentRuleVersion: "old" }, false, "本次记录未使用当前参考规则版本，研究参考线不适用。"],
    [
      "this program's feedback protocol, even with six repetitions on a device",
      { assessmentConditions: { posture: "sitting", repetitionProtocol: "feedback-between-trials-v1" } },
      false,
      "本次采用逐次睁眼复位流程，与研究条件有差异，研究参考线不适用。",
    ],
    ["three repetitions", { repetitions: 3, trials: trials(3) }, false, "本次每方向 3 次，少于规则要求的 6 次，研究参考线不适用。"],
    [
      "duplicated trial ids do not raise the count",
      { trials: [...trials(5), ...trials(1, "t").map((t) => ({ ...t, id: t.id.replace("-0", "-1") }))] },
      false,
      "本次至少一个方向的有效重复明细不足，研究参考线不适用。",
    ],
    [
      "a non-finite error leaves a direction short",
      { trials: trials(6).map((t, i) => (i === 0 ? { ...t, absoluteError: Number.NaN } : t)) },
      false,
      "本次至少一个方向的有效重复明细不足，研究参考线不适用。",
    ],
  ])("%s", (_name, patch, shown, explanation) => {
    const session = { ...research, ...patch };
    expect(showsReferenceLine(session, "leftRotation")).toBe(shown);
    expect(referenceRuleExplanation(session)).toBe(explanation);
  });

  it("applies only to the four tested directions", () => {
    const session = { ...research, trials: [...trials(6), ...Array.from({ length: 6 }, (_, i) => ({ id: `l${i}`, direction: "leftLateralFlexion", absoluteError: 1, constantError: 1 }))] };
    expect(showsReferenceLine(session, "leftLateralFlexion")).toBe(false);
    expect(jpeReferenceRule.sources).toHaveLength(2);
  });
});

describe("per-direction repetition statistics", () => {
  it.each([
    ["no trials", [], { count: 0, errors: [], meanAbsolute: null, variability: null }],
    ["one trial", [{ direction: "flexion", absoluteError: 3, constantError: -3 }], { count: 1, errors: [3], meanAbsolute: 3, variability: null }],
    [
      "three trials, another direction and a broken one left out",
      [
        { direction: "flexion", absoluteError: 1, constantError: 1 },
        { direction: "extension", absoluteError: 9, constantError: 9 },
        { direction: "flexion", absoluteError: 3, constantError: -3 },
        { direction: "flexion", absoluteError: Number.POSITIVE_INFINITY, constantError: 2 },
        { direction: "flexion", absoluteError: 2, constantError: 2 },
      ],
      { count: 3, errors: [1, 3, 2], meanAbsolute: 2, variability: Math.sqrt(7) },
    ],
  ])("%s", (_name, list, expected) => {
    const stats = directionTrialStats(list, "flexion");
    expect(stats).toEqual({ ...expected, variability: expected.variability === null ? null : expect.closeTo(expected.variability, 10) });
  });
});

describe("comparable assessments", () => {
  it.each<[string, Partial<AssessmentRecordLike>, Partial<AssessmentRecordLike>, boolean]>([
    ["same conditions", { id: "a" }, { id: "b" }, true],
    ["the same record, even without a posture", { id: "a", assessmentConditions: {} }, { id: "a" }, true],
    ["unrecorded posture", { id: "a", assessmentConditions: { posture: "unspecified", repetitionProtocol: "x" } }, { id: "b", assessmentConditions: { posture: "unspecified", repetitionProtocol: "x" } }, false],
    ["different device names", { id: "a" }, { id: "b", deviceName: "other" }, false],
    ["different postures", { id: "a" }, { id: "b", assessmentConditions: { posture: "standing", repetitionProtocol: "eyes-closed-consecutive" } }, false],
    ["different comfort ranges", { id: "a" }, { id: "b", comfortRange: { yawLeft: 40 } }, false],
    ["different direction lists", { id: "a" }, { id: "b", directions: ["leftRotation"] }, false],
  ])("%s", (_name, a, b, comparable) => {
    expect(isComparableAssessment({ ...research, ...a }, { ...research, ...b })).toBe(comparable);
  });
});
