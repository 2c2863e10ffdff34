// The props every task and game screen receives from the shell.
import type { Participant, ZuzuProfile, ZuzuSession } from "../data/model";
import type { PoseInput, PoseSample, ThoraxPoseInput, ThoraxPoseSample } from "../input/types";

export type { Participant, ZuzuProfile, ZuzuSession };

/** Any finished record, whatever its summary and config blocks. */
export type FinishedSession = ZuzuSession<object, object>;

/** Screens that take extra keys get them through the optional members below. */
export interface GameScreenProps {
  participant: Participant;
  profile: ZuzuProfile;
  input: PoseInput;
  back(): void;
  /** Hands the finished record and its head samples (and, for the chest games, chest samples) to the shell. */
  complete(session: FinishedSession, samples: PoseSample[], thoraxSamples?: ThoraxPoseSample[]): void;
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
