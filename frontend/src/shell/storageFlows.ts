// The storage steps behind the shell's completion and its storage alert, as
// plain functions over the storage calls so the rules can be tested alone.
import { errorText, type CompletedSession, type TrainingData, type ZuzuSession } from "../data/model";
import type { PoseSample, ThoraxPoseSample } from "../input/types";

export interface PendingCompletion {
  session: ZuzuSession;
  samples: PoseSample[];
  thoraxSamples?: ThoraxPoseSample[];
}

export interface StorageCalls {
  completeSession: (
    data: TrainingData,
    session: ZuzuSession,
    samples: readonly unknown[],
    thoraxSamples?: readonly unknown[],
  ) => Promise<CompletedSession>;
  retryPendingSave: () => Promise<TrainingData>;
  saveTrainingData: (data: TrainingData) => Promise<TrainingData>;
}

/** The text whose failure means "nothing staged": the alert then saves the document. */
export const nothingToRetryMessage = "没有需要重试的数据。";

export interface RetryOutcome {
  data: TrainingData;
  /** The stored session, when the retry stored a pending completion. */
  stored?: ZuzuSession;
}

/**
 * The storage alert's retry. A completion that is still pending is what
 * needs storing — the record with its samples — so it runs again, and only
 * its success counts as stored; otherwise the staged document is saved again,
 * or the current document when nothing is staged. Rejects with the failure.
 */
export async function retryStorage(
  data: TrainingData,
  pending: PendingCompletion | null,
  calls: StorageCalls,
): Promise<RetryOutcome> {
  if (pending) {
    const result = await calls.completeSession(data, pending.session, pending.samples, pending.thoraxSamples);
    return { data: result.data, stored: result.session };
  }
  try {
    return { data: await calls.retryPendingSave() };
  } catch (error) {
    if (errorText(error) !== nothingToRetryMessage) throw error;
    return { data: await calls.saveTrainingData(data) };
  }
}
