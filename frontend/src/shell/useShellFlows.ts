// The shell's flows over `shellFlowReducer`: opening screens, completing a
// finished task or game with its save retry and way out, the storage alert's
// retry, restoring the previous save, rebuilding an unreadable store, the
// working profile with its reset when the participant or its stored profile
// changes, and the screen a restore of a full backup returns to. Storage outcomes are reported to the reducer; only the guard
// against a second save while one runs is kept outside it, because it must
// hold before the next render.
import { useCallback, useReducer, useRef, useState } from "react";
import {
  createZuzuProfile,
  errorText,
  ZuzuStorageError,
  type Participant,
  type StorageState,
  type TrainingData,
  type ZuzuProfile,
  type ZuzuSession,
} from "../data/model";
import {
  completeSession,
  rebuildTrainingStore,
  restorePreviousSave,
  retryPendingSave,
  saveTrainingData,
  upsertZuzuProfile,
} from "../data/storage";
import type { PoseSample, ThoraxPoseSample } from "../input/types";
import { isStoreFullRefusal } from "../native/store";
import type { SaveWayOut } from "../programs";
import { exportUnsavedSession } from "../results/exportUnsaved";
import type { ScreenId } from "./screens";
import { initialShellFlow, offersWayOut, shellFlowReducer, type ShellArrival, type ShellFlowState } from "./shellFlow";
import { retryStorage, type PendingCompletion, type StorageCalls } from "./storageFlows";

export const restoreConfirmText = "恢复后，当前主数据会由上一次成功保存的内容替换。确定继续吗？";
export const rebuildConfirmText =
  "重建后，当前显示的恢复缓存会写入新的主数据文件；无法读取的原文件会另存保留。确定继续吗？";

const storageCalls: StorageCalls = { completeSession, retryPendingSave, saveTrainingData };

/**
 * A save's failure that no retry can mend, its content kept in the stage:
 * the store file (or one call of it) past its bounds. (A stage that could
 * not be written is refused as retryable: nothing of it is kept.)
 */
export function isFinalRefusal(error: unknown): boolean {
  return error instanceof ZuzuStorageError && !error.retryable && isStoreFullRefusal(error);
}

export interface ShellFlowOptions {
  data: TrainingData;
  setData: (data: TrainingData) => void;
  participant: Participant;
  canRestorePrevious: boolean;
  /** `final`: the failure was a refusal for good (the store file at its limit). */
  updateStorage: (state: StorageState, message?: string, final?: boolean) => void;
  /** The last restore's arrival, kept above the shell (a new participant remounts it). */
  arrival: ShellArrival | null;
  /** Puts a restored document in force with the arrival the shell shows after it. */
  arrive: (data: TrainingData, arrival: ShellArrival) => void;
}

export interface ShellFlows {
  state: ShellFlowState;
  profile: ZuzuProfile;
  open(screen: ScreenId): void;
  showDetail(session: ZuzuSession): void;
  replay(screen: ScreenId, setup: unknown): void;
  complete(session: ZuzuSession, samples: PoseSample[], thoraxSamples?: ThoraxPoseSample[]): void;
  /** The result screen's retry of the pending record. */
  retry(): void;
  /** The storage alert's retry. */
  alertRetry(): Promise<void>;
  restorePrevious(): Promise<void>;
  rebuildStore(): Promise<void>;
  saveProfile(profile: ZuzuProfile): Promise<void>;
  replaceData(data: TrainingData): void;
  /** A full backup was restored from the settings page: back there with `notice`. */
  restored(data: TrainingData, notice: string): void;
  /** Export and discard, once saving the pending record keeps failing. */
  wayOut: SaveWayOut | undefined;
}

export function useShellFlows(options: ShellFlowOptions): ShellFlows {
  const { data, setData, participant, canRestorePrevious, updateStorage, arrival, arrive } = options;
  const storedProfile = data.zuzuProfiles.find((p) => p.participantId === participant.id);
  const [state, dispatch] = useReducer(shellFlowReducer, arrival, initialShellFlow);
  const [profile, setProfile] = useState<ZuzuProfile>(() => storedProfile ?? createZuzuProfile(participant.id));

  // Profile reset: a new participant or a replaced stored profile record puts
  // the stored profile in force and returns home (adjusted during render so
  // no screen ever sees the old profile).
  const [tracked, setTracked] = useState({ participantId: participant.id, storedProfile });
  if (tracked.participantId !== participant.id || tracked.storedProfile !== storedProfile) {
    setTracked({ participantId: participant.id, storedProfile });
    setProfile(storedProfile ?? createZuzuProfile(participant.id));
    dispatch({ type: "profileReset" });
  }
  // A restore's arrival, after the reset it brings with it (a shell that a
  // new participant remounted starts there instead).
  const [arrived, setArrived] = useState(arrival);
  if (arrived !== arrival) {
    setArrived(arrival);
    if (arrival) dispatch({ type: "arrived", arrival });
  }

  // The latest values for the asynchronous flows, which outlive renders.
  const dataRef = useRef(data);
  dataRef.current = data;
  const pendingRef = useRef<PendingCompletion | null>(null);
  const savingRef = useRef(false);
  const updateStorageRef = useRef(updateStorage);
  updateStorageRef.current = updateStorage;

  const replaceData = useCallback(
    (next: TrainingData) => {
      dataRef.current = next;
      setData(next);
    },
    [setData],
  );

  const restored = useCallback(
    (next: TrainingData, notice: string) => {
      dataRef.current = next;
      arrive(next, { screen: "settings", notice });
    },
    [arrive],
  );

  const beginSaving = () => {
    savingRef.current = true;
    dispatch({ type: "saveStarted" });
  };
  const endSaving = () => {
    savingRef.current = false;
    dispatch({ type: "saveEnded" });
  };

  const open = useCallback((screen: ScreenId) => dispatch({ type: "open", screen }), []);
  const showDetail = useCallback((session: ZuzuSession) => dispatch({ type: "showDetail", session }), []);
  const replay = useCallback((screen: ScreenId, setup: unknown) => dispatch({ type: "replay", screen, setup }), []);

  const runCompletion = useCallback(
    async (job: PendingCompletion) => {
      beginSaving();
      try {
        const stored = await completeSession(dataRef.current, job.session, job.samples, job.thoraxSamples);
        replaceData(stored.data);
        if (pendingRef.current === job) pendingRef.current = null;
        dispatch({ type: "stored", job, session: stored.session, resetFailures: true });
        updateStorageRef.current("healthy");
      } catch (error) {
        const message = errorText(error);
        const final = isFinalRefusal(error);
        dispatch({ type: "failed", message, counted: true, final });
        updateStorageRef.current("recovery-required", message, final);
      } finally {
        endSaving();
      }
    },
    [replaceData],
  );

  const complete = useCallback(
    (session: ZuzuSession, samples: PoseSample[], thoraxSamples?: ThoraxPoseSample[]) => {
      const job: PendingCompletion = { session, samples, thoraxSamples };
      pendingRef.current = job;
      dispatch({ type: "completed", job });
      void runCompletion(job);
    },
    [runCompletion],
  );

  const retry = useCallback(() => {
    const job = pendingRef.current;
    if (job && !savingRef.current) void runCompletion(job);
  }, [runCompletion]);

  const alertRetry = useCallback(async () => {
    if (savingRef.current) return;
    const job = pendingRef.current;
    beginSaving();
    try {
      const outcome = await retryStorage(dataRef.current, job, storageCalls);
      replaceData(outcome.data);
      if (job && outcome.stored) {
        if (pendingRef.current === job) pendingRef.current = null;
        dispatch({ type: "stored", job, session: outcome.stored, resetFailures: false });
      }
      dispatch({ type: "errorCleared" });
      updateStorageRef.current("healthy");
    } catch (error) {
      const message = errorText(error);
      const final = isFinalRefusal(error);
      dispatch({ type: "failed", message, counted: job !== null, final });
      updateStorageRef.current("recovery-required", message, final);
    } finally {
      endSaving();
    }
  }, [replaceData]);

  // Shows what `write` leaves in the store and marks the store healthy; a
  // failure stays on screen and the shown data is kept.
  const replaceFromStore = useCallback(
    async (write: () => Promise<TrainingData>) => {
      beginSaving();
      try {
        replaceData(await write());
        dispatch({ type: "errorCleared" });
        updateStorageRef.current("healthy");
      } catch (error) {
        dispatch({ type: "errorShown", message: errorText(error) });
      } finally {
        endSaving();
      }
    },
    [replaceData],
  );

  const restorePrevious = useCallback(async () => {
    if (savingRef.current || !canRestorePrevious) return;
    if (!window.confirm(restoreConfirmText)) return;
    await replaceFromStore(restorePreviousSave);
  }, [canRestorePrevious, replaceFromStore]);

  // The store file could not be read at start-up: write the shown copy into a
  // fresh one, keeping the unreadable file aside.
  const rebuildStore = useCallback(async () => {
    if (savingRef.current || !window.confirm(rebuildConfirmText)) return;
    await replaceFromStore(() => rebuildTrainingStore(dataRef.current));
  }, [replaceFromStore]);

  const saveProfile = useCallback(
    async (next: ZuzuProfile) => {
      const copy: ZuzuProfile = { ...next, updatedAt: new Date().toISOString() };
      dispatch({ type: "errorCleared" });
      try {
        const saved = await upsertZuzuProfile(dataRef.current, copy);
        setProfile(copy);
        replaceData(saved);
        updateStorageRef.current("healthy");
      } catch (error) {
        dispatch({ type: "errorShown", message: errorText(error) });
      }
    },
    [replaceData],
  );

  const discard = useCallback(() => {
    if (savingRef.current) return;
    pendingRef.current = null;
    dispatch({ type: "discarded" });
  }, []);

  const pending = state.pending;
  const wayOut: SaveWayOut | undefined =
    pending && offersWayOut(state)
      ? {
          exportSession: () => exportUnsavedSession(pending.session, pending.samples, pending.thoraxSamples),
          discard,
        }
      : undefined;

  return {
    state,
    profile,
    open,
    showDetail,
    replay,
    complete,
    retry,
    alertRetry,
    restorePrevious,
    rebuildStore,
    saveProfile,
    replaceData,
    restored,
    wayOut,
  };
}
