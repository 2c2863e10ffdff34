// The props every task and game screen receives from the shell.
import type { ComfortRange, PoseInput, PoseMapping, PoseSample, ThoraxPoseInput, ThoraxPoseSample } from "../input/types";

// Minimal shapes of the data-store records that screens read; replaced by the
// data store's own model once it is in place.
export interface Participant {
  id: string;
  name: string;
  birthDate?: string;
  gender?: string;
  createdAt: string;
  updatedAt: string;
}

export interface ZuzuProfile {
  participantId: string;
  mappingBehaviorVersion: string;
  productMode: "general" | "institutional";
  sideBendEnabled: boolean;
  comfortRange: ComfortRange;
  mapping: PoseMapping;
  updatedAt: string;
}

export type ZuzuSession = { id: string; participantId: string; kind: string } & Record<string, unknown>;

export type CompleteSession = (session: ZuzuSession, samples: PoseSample[]) => void;
export type CompleteSessionWithThorax = (
  session: ZuzuSession,
  samples: PoseSample[],
  thoraxSamples?: ThoraxPoseSample[],
) => void;

/** Screens that take extra keys get them through the optional members below. */
export interface GameScreenProps {
  participant: Participant;
  profile: ZuzuProfile;
  input: PoseInput;
  back: () => void;
  complete: CompleteSessionWithThorax;
  /** Chest input: target guard and alpine ski only. */
  thoraxInput?: ThoraxPoseInput;
  /** Axis tracking task. */
  axis?: "horizontal" | "vertical";
  /** Figure-eight task. */
  orientation?: "horizontal" | "vertical";
  /** Settings to replay (flight race, traffic racer). */
  initialSetup?: unknown;
  /** The participant's sessions (flight race). */
  history?: ZuzuSession[];
}
