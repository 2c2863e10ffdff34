// The four tested directions of the return-to-neutral assessment (and the two
// lateral ones that only exist in the tables), with the axis each one moves.
import type { AngleTriple, ComfortRange } from "../../input/types";

export type AssessmentDirection =
  | "leftRotation"
  | "rightRotation"
  | "flexion"
  | "extension"
  | "leftLateralFlexion"
  | "rightLateralFlexion";

export type AssessmentAxis = keyof AngleTriple;

export interface DirectionAxis {
  axis: AssessmentAxis;
  sign: 1 | -1;
  comfort: keyof ComfortRange;
}

const axes: Readonly<Record<AssessmentDirection, DirectionAxis>> = Object.freeze({
  leftRotation: { axis: "yaw", sign: -1, comfort: "yawLeft" },
  rightRotation: { axis: "yaw", sign: 1, comfort: "yawRight" },
  flexion: { axis: "pitch", sign: -1, comfort: "pitchDown" },
  extension: { axis: "pitch", sign: 1, comfort: "pitchUp" },
  leftLateralFlexion: { axis: "roll", sign: -1, comfort: "rollLeft" },
  rightLateralFlexion: { axis: "roll", sign: 1, comfort: "rollRight" },
});

export const spokenDirectionNames: Readonly<Record<AssessmentDirection, string>> = Object.freeze({
  leftRotation: "向左转头",
  rightRotation: "向右转头",
  flexion: "低头",
  extension: "抬头",
  leftLateralFlexion: "向左侧屈",
  rightLateralFlexion: "向右侧屈",
});

export const directionLabels: Readonly<Record<AssessmentDirection, string>> = Object.freeze({
  leftRotation: "左转后回中",
  rightRotation: "右转后回中",
  flexion: "低头后回中",
  extension: "抬头后回中",
  leftLateralFlexion: "左侧屈后回中",
  rightLateralFlexion: "右侧屈后回中",
});

/** The test order; stored whole as `directions` in every session. */
export const assessmentDirectionOrder: readonly AssessmentDirection[] = Object.freeze([
  "leftRotation",
  "rightRotation",
  "extension",
  "flexion",
]);

export const assessmentRepetitionOptions: readonly number[] = Object.freeze([1, 3, 6]);

export type AssessmentPosture = "unspecified" | "sitting" | "standing";

/** A known direction id, or the last row of the table for anything else. */
export function knownDirection(direction: string): AssessmentDirection {
  return Object.prototype.hasOwnProperty.call(axes, direction) ? (direction as AssessmentDirection) : "rightLateralFlexion";
}

/** Axis, sign and comfort field of a direction. The comfort range is accepted for callers that read it alongside. */
export function directionAxis(direction: string, _comfortRange?: ComfortRange): DirectionAxis {
  return { ...axes[knownDirection(direction)] };
}

export function directionLabel(direction: string): string {
  return directionLabels[knownDirection(direction)];
}

export function spokenDirectionName(direction: string): string {
  return spokenDirectionNames[knownDirection(direction)];
}
