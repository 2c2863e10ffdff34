// The lifecycle of one game run around a session clock: pauses by itself when
// the input stops being ready or the page is hidden, with a stated reason,
// and never resumes by itself.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { PoseInput, PoseSample } from "../input/types";
import { useFrameTiming } from "./frameDriver";
import { pageIsHidden as pageHidden, usePauseTriggers } from "./pauseTriggers";
import { createGameSessionClock, type GameSessionClock } from "./sessionClock";

export const pauseReasons = Object.freeze({
  paused: "训练已暂停",
  inputLost: "姿态信号中断，请连接并校准后继续",
  pageHidden: "已离开训练画面，准备好后继续",
  recalibrated: "中立位已重新校准，准备好后继续",
});

/** A hidden page pauses every run; blur and Escape are the screen's to add. */
const lifecycleTriggers = Object.freeze({ hidden: pauseReasons.pageHidden });

export interface GameLifecycle {
  clock: GameSessionClock;
  paused: boolean;
  pauseReason: string;
  begin(): void;
  pause(reason?: string): void;
  resume(): void;
  finish(): PoseSample[];
  canAdvance(): boolean;
  recalibrate(): void;
}

export function useGameLifecycle(input: PoseInput, onResume?: (pausedMs: number) => void): GameLifecycle {
  const inputRef = useRef(input);
  inputRef.current = input;
  const onResumeRef = useRef(onResume);
  onResumeRef.current = onResume;
  // Time from the frame timing in force, so that a test's clock drives the
  // session clock and the frame driver alike.
  const timing = useFrameTiming();
  const timeRef = useRef(timing.clock);
  timeRef.current = timing.clock;
  const now = useCallback(() => timeRef.current.now(), []);
  const clockRef = useRef<GameSessionClock | null>(null);
  if (!clockRef.current) clockRef.current = createGameSessionClock();
  const clock = clockRef.current;
  const [paused, setPaused] = useState(false);
  const [pauseReason, setPauseReason] = useState<string>(pauseReasons.paused);

  const begin = useCallback(() => {
    clock.begin(inputRef.current, now());
    setPaused(false);
  }, [clock, now]);

  const pause = useCallback(
    (reason: string = pauseReasons.paused) => {
      if (clock.pause(inputRef.current, now())) {
        setPauseReason(reason);
        setPaused(true);
      }
    },
    [clock, now],
  );

  const resume = useCallback(() => {
    if (!inputRef.current.ready || pageHidden()) return;
    const pausedMs = clock.resume(inputRef.current, now());
    if (pausedMs === undefined) return;
    onResumeRef.current?.(pausedMs);
    setPaused(false);
  }, [clock, now]);

  const finish = useCallback(() => {
    const samples = clock.finish(inputRef.current, now());
    setPaused(false);
    return samples;
  }, [clock, now]);

  const canAdvance = useCallback(
    () => clock.state === "playing" && inputRef.current.ready && !pageHidden(),
    [clock],
  );

  const recalibrate = useCallback(() => {
    pause(pauseReasons.recalibrated);
    inputRef.current.calibrate();
  }, [pause]);

  // Lost readiness pauses the run (also when the screen mounts not ready).
  useEffect(() => {
    if (!input.ready) pause(pauseReasons.inputLost);
  }, [input.ready, pause]);

  usePauseTriggers(lifecycleTriggers, (_trigger, text) => pause(text));

  // Leaving the screen stops a run that is still going.
  useEffect(() => () => void clock.finish(inputRef.current, now()), [clock, now]);

  return useMemo(
    () => ({ clock, paused, pauseReason, begin, pause, resume, finish, canAdvance, recalibrate }),
    [clock, paused, pauseReason, begin, pause, resume, finish, canAdvance, recalibrate],
  );
}
