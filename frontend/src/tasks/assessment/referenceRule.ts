// How a finished assessment may be read: the research reference line and
// the sentence that says why it is or is not shown, the per-direction
// repetition statistics, whether two assessments share their conditions,
// and the short record time used in lists and reports.
import { isFiniteNumber } from "../../math";
import { assessmentRuleVersionId, feedbackRepetitionProtocol, type AssessmentTrial } from "./runner";
import type { AssessmentDirection } from "./directions";

export interface ReferenceSource {
  authors: string;
  year: number;
  title: string;
  reference: string;
  url: string;
}

export interface JpeReferenceRule {
  valueDegrees: number;
  label: string;
  directions: readonly AssessmentDirection[];
  minimumRepetitions: number;
  sources: readonly ReferenceSource[];
}

export const jpeReferenceRuleId = assessmentRuleVersionId;

export const jpeReferenceRule: Readonly<JpeReferenceRule> = Object.freeze({
  valueDegrees: 4.5,
  label: "4.5° 研究参考线",
  directions: Object.freeze(["leftRotation", "rightRotation", "flexion", "extension"] as AssessmentDirection[]),
  minimumRepetitions: 6,
  sources: Object.freeze([
    Object.freeze({
      authors: "Revel M, Andre-Deshays C, Minguet M",
      year: 1991,
      title: "Cervicocephalic kinesthetic sensibility in patients with cervical pain",
      reference: "Archives of Physical Medicine and Rehabilitation, 72(5): 288–291",
      url: "https://pubmed.ncbi.nlm.nih.gov/2009044/",
    }),
    Object.freeze({
      authors: "Treleaven J, Jull G, Sterling M",
      year: 2003,
      title: "Dizziness and unsteadiness following whiplash injury: characteristic features and relationship with cervical joint position error",
      reference: "Journal of Rehabilitation Medicine, 35(1): 36–43",
      url: "https://doi.org/10.1080/16501970306109",
    }),
  ]),
});

/** The fields of a stored assessment these rules read; stored records may lack any of them. */
export interface AssessmentRecordLike {
  id?: unknown;
  participantId?: unknown;
  protocolVersion?: unknown;
  productMode?: unknown;
  inputMode?: unknown;
  deviceName?: unknown;
  assessmentRuleVersion?: unknown;
  repetitions?: unknown;
  directions?: unknown;
  assessmentConditions?: unknown;
  trials?: unknown;
  comfortRange?: unknown;
  mapping?: unknown;
}


function conditions(session: AssessmentRecordLike): { posture?: unknown; repetitionProtocol?: unknown } {
  const c = session.assessmentConditions;
  return c !== null && typeof c === "object" ? (c as Record<string, unknown>) : {};
}

/** A stored trial as these rules read it: any field may be missing or broken. */
export type TrialLike = { [K in keyof AssessmentTrial]?: unknown };

/** The session's trials, as far as they are records. */
export function sessionTrials(session: AssessmentRecordLike): TrialLike[] {
  return Array.isArray(session.trials) ? (session.trials.filter((t) => t !== null && typeof t === "object") as TrialLike[]) : [];
}

export function sessionDirections(session: AssessmentRecordLike): string[] {
  return Array.isArray(session.directions) ? session.directions.map(String) : [];
}

const usableTrial = (t: TrialLike) => isFiniteNumber(t.absoluteError) && isFiniteNumber(t.constantError);

export interface DirectionTrialStats {
  count: number;
  errors: number[];
  meanAbsolute: number | null;
  variability: number | null;
}

export function directionTrialStats(trials: readonly TrialLike[], direction: string): DirectionTrialStats {
  const used = trials.filter((t) => t.direction === direction && usableTrial(t));
  const errors = used.map((t) => t.absoluteError as number);
  const constants = used.map((t) => t.constantError as number);
  const meanAbsolute = errors.length === 0 ? null : errors.reduce((s, v) => s + v, 0) / errors.length;
  let variability: number | null = null;
  if (constants.length >= 2) {
    const m = constants.reduce((s, v) => s + v, 0) / constants.length;
    variability = Math.sqrt(constants.reduce((s, v) => s + (v - m) ** 2, 0) / (constants.length - 1));
  }
  return { count: used.length, errors, meanAbsolute, variability };
}

export function showsReferenceLine(session: AssessmentRecordLike, direction: string): boolean {
  if (conditions(session).repetitionProtocol === feedbackRepetitionProtocol) return false;
  if (session.productMode !== "institutional") return false;
  if (session.inputMode !== "device") return false;
  if (session.assessmentRuleVersion !== jpeReferenceRuleId) return false;
  if (!isFiniteNumber(session.repetitions) || session.repetitions < jpeReferenceRule.minimumRepetitions) return false;
  const ids = new Set(
    sessionTrials(session)
      .filter((t) => t.direction === direction && usableTrial(t))
      .map((t) => t.id),
  );
  if (ids.size < jpeReferenceRule.minimumRepetitions) return false;
  return jpeReferenceRule.directions.includes(direction as AssessmentDirection);
}

export function referenceRuleExplanation(session: AssessmentRecordLike): string {
  if (session.productMode !== "institutional") return "普通训练模式仅显示本次客观测量结果。";
  if (session.inputMode !== "device") return "本次使用模拟输入，研究参考线不适用。";
  if (session.assessmentRuleVersion !== jpeReferenceRuleId) return "本次记录未使用当前参考规则版本，研究参考线不适用。";
  if (conditions(session).repetitionProtocol === feedbackRepetitionProtocol) {
    return "本次采用逐次睁眼复位流程，与研究条件有差异，研究参考线不适用。";
  }
  const repetitions = session.repetitions;
  if (!isFiniteNumber(repetitions) || repetitions < jpeReferenceRule.minimumRepetitions) {
    return `本次每方向 ${String(repetitions)} 次，少于规则要求的 6 次，研究参考线不适用。`;
  }
  if (sessionDirections(session).some((direction) => !showsReferenceLine(session, direction))) {
    return "本次至少一个方向的有效重复明细不足，研究参考线不适用。";
  }
  return "参考线仅用于闭眼、主动头部回中任务的左右旋转、屈曲和伸展方向。";
}

export function isComparableAssessment(a: AssessmentRecordLike, b: AssessmentRecordLike): boolean {
  if (a.id !== undefined && a.id === b.id) return true;
  const ca = conditions(a);
  const cb = conditions(b);
  if (ca.posture === undefined || ca.posture === null || ca.posture === "unspecified" || ca.posture !== cb.posture) return false;
  if (
    a.participantId !== b.participantId ||
    ca.repetitionProtocol !== cb.repetitionProtocol ||
    a.protocolVersion !== b.protocolVersion ||
    a.assessmentRuleVersion !== b.assessmentRuleVersion ||
    a.inputMode !== b.inputMode ||
    a.deviceName !== b.deviceName ||
    a.repetitions !== b.repetitions
  ) {
    return false;
  }
  if (sessionDirections(a).join(",") !== sessionDirections(b).join(",")) return false;
  return JSON.stringify(a.comfortRange) === JSON.stringify(b.comfortRange) && JSON.stringify(a.mapping) === JSON.stringify(b.mapping);
}

