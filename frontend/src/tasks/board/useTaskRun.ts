// The run cycle every movement task shares: start (only once the neutral
// position is set), pause by hand or when the page is hidden, stop, and the
// finished record handed to the shell with its head samples.
import { useRef, useState } from "react";
import type { GameScreenProps } from "../../frame/types";
import type { PoseInput } from "../../input/types";
import { isRunnable } from "./boardKit";
import { buildTaskSession, type TaskSessionParts } from "./taskSession";
import { useActiveTime } from "../../frame/trackingHooks";
import { usePauseWhenHidden } from "./usePauseWhenHidden";

type Pose = PoseInput["pose"];

export function useTaskRun(
  { participant, profile, input, back, complete }: Pick<GameScreenProps, "participant" | "profile" | "input" | "back" | "complete">,
  notCalibratedAlert: string,
) {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const [paused, setPaused] = useState(false);
  const [runKey, setRunKey] = useState(0);
  const finishedRef = useRef(false);
  const startRef = useRef({ iso: "", mono: 0 });
  const lastPoseRef = useRef(input.pose);

  const runnable = running && isRunnable(input.streamReady, input.calibrated, paused);
  // The run's one time base: the shown time, the limit, the guide's position
  // and the record all read it.
  const { activeMs, readActiveMs } = useActiveTime(runnable, runKey);
  usePauseWhenHidden(running, setPaused);

  /** The pose when it is new since the last look and the run may take a step with it; null otherwise. */
  const freshPose = (pose: Pose): NonNullable<Pose> | null => {
    const fresh = pose !== lastPoseRef.current;
    lastPoseRef.current = pose;
    if (!fresh || !pose || !runnable || finishedRef.current) return null;
    return pose;
  };

  /** Whether the run is on and has not yet been finished or stopped. */
  const isOpen = () => running && !finishedRef.current;

  /** Ends the run once and hands its record to the shell. */
  const finish = <Summary extends object, Config extends object>(
    record: Pick<TaskSessionParts<Summary, Config>, "kind" | "config" | "summary">,
  ) => {
    finishedRef.current = true;
    const samples = input.stopRecording();
    const session = buildTaskSession({
      participantId: participant.id,
      profile,
      input,
      startedAt: startRef.current.iso,
      endedAt: new Date().toISOString(),
      wallMs: performance.now() - startRef.current.mono,
      sampleCount: samples.length,
      ...record,
    });
    complete(session, samples);
  };

  /** Starts a fresh run; `reset` clears the task's own run state first. */
  const start = (reset: () => void) => {
    if (!input.calibrated) {
      window.alert(notCalibratedAlert);
      return;
    }
    reset();
    finishedRef.current = false;
    setRunKey((k) => k + 1);
    input.startRecording();
    startRef.current = { iso: new Date().toISOString(), mono: performance.now() };
    setPaused(false);
    setSettingsOpen(false);
    setRunning(true);
  };

  /** Stops without a record and leaves the task. */
  const cancel = () => {
    finishedRef.current = true;
    input.stopRecording();
    back();
  };

  return {
    settingsOpen,
    setSettingsOpen,
    running,
    paused,
    setPaused,
    runKey,
    runnable,
    activeMs,
    readActiveMs,
    freshPose,
    isOpen,
    finish,
    start,
    cancel,
  };
}
