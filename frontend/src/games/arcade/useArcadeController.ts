// A framed game's round for its screen: one `ArcadeRoundController` over the
// game lifecycle, its snapshot as React state, the active-time count, the
// level, the time limit and the Escape key.
import { useEffect, useState, useSyncExternalStore, type RefObject } from "react";
import type { GameScreenProps } from "../../frame/types";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import { useGameLifecycle, type GameLifecycle } from "../../frame/useGameLifecycle";
import { useElapsedMs } from "../../tasks/board/useElapsedMs";
import { arcadeLevel } from "./gameRules";
import { ArcadeRoundController, arcadePauseTriggers, type ArcadePhase } from "./controller";
import type { ArcadeGameConfig, ArcadeGameId } from "./record";
import type { ArcadeStats } from "./useArcadeStats";

export type { ArcadePhase } from "./controller";

export interface ArcadeControllerOptions {
  props: GameScreenProps;
  game: ArcadeGameId;
  config: ArcadeGameConfig;
  statsRef: { readonly current: ArcadeStats };
  resetRound: () => void;
  resumeRound: (pausedMs: number) => void;
  extraSummaryRef?: RefObject<Record<string, unknown>>;
  /** A game with its own level (firefly, memory) gives it here. */
  levelOverride?: number;
}

export interface ArcadeController extends Omit<GameLifecycle, "finish"> {
  phase: ArcadePhase;
  active: boolean;
  elapsedMs: number;
  level: number;
  start(): void;
  finish(): void;
  stop(): void;
  returnToSettings(): void;
  leaveToHome(): void;
  /** Started, neither saved nor dropped, with the clock stopped: a lost round awaiting its save. */
  stoppedUnsaved: boolean;
}

export function useArcadeController(options: ArcadeControllerOptions): ArcadeController {
  const { props, game, config, statsRef, extraSummaryRef, resetRound, resumeRound } = options;
  const [resume] = useState(() => ({ current: resumeRound }));
  resume.current = resumeRound;
  const lifecycle = useGameLifecycle(props.input, (ms) => resume.current(ms));
  const host = { props, game, config, statsRef, extraSummaryRef, lifecycle, resetRound, elapsedMs: 0, level: 1 };
  const [round] = useState(() => new ArcadeRoundController(host));
  const { phase, roundKey } = useSyncExternalStore(round.subscribe, round.getSnapshot, round.getSnapshot);
  const { input } = props;
  const active = phase === "playing" && !lifecycle.paused && input.streamReady && input.calibrated;
  const elapsedMs = useElapsedMs(active, roundKey);
  const level = options.levelOverride ?? arcadeLevel(config.difficulty, config.difficultyProgression, elapsedMs, statsRef.current.outcomes);
  round.setHost({ ...host, elapsedMs, level });

  useEffect(() => round.checkTimeLimit(), [round, phase, elapsedMs, config.timeLimitSeconds]);
  usePauseTriggers(arcadePauseTriggers, (_trigger, text, event) => {
    event?.preventDefault();
    round.trigger(text);
  });

  return {
    clock: lifecycle.clock,
    paused: lifecycle.paused,
    pauseReason: lifecycle.pauseReason,
    begin: lifecycle.begin,
    pause: lifecycle.pause,
    resume: lifecycle.resume,
    canAdvance: lifecycle.canAdvance,
    recalibrate: lifecycle.recalibrate,
    phase,
    active,
    elapsedMs,
    level,
    start: round.start,
    finish: round.finish,
    stop: round.stop,
    returnToSettings: round.returnToSettings,
    leaveToHome: round.leaveToHome,
    stoppedUnsaved: round.stoppedUnsaved,
  };
}
