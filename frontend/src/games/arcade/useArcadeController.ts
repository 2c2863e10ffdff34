// The run controller of a framed game: phases idle and playing over the game
// lifecycle, the active-time count, the level, the time limit, saving (at
// most once per round), dropping, leaving and the Escape key.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { GameScreenProps } from "../../frame/types";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import { pauseReasons, useGameLifecycle, type GameLifecycle } from "../../frame/useGameLifecycle";
import { useElapsedMs } from "../../tasks/board/useElapsedMs";
import { buildArcadeSession, framedConfig, framedSummary, type ArcadeGameConfig, type ArcadeGameId } from "./record";
import { arcadeLevel } from "./gameRules";
import type { ArcadeStats } from "./useArcadeStats";

/** Escape pauses a running round (a hidden page is the lifecycle's); on the setup screen it leaves. */
const arcadePauseTriggers = Object.freeze({ escape: pauseReasons.paused });

export type ArcadePhase = "idle" | "playing";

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
  const { props, game, config, statsRef, extraSummaryRef } = options;
  const resumeRef = useRef(options.resumeRound);
  resumeRef.current = options.resumeRound;
  const resetRef = useRef(options.resetRound);
  resetRef.current = options.resetRound;
  const lifecycle = useGameLifecycle(props.input, (ms) => resumeRef.current(ms));
  const [phase, setPhase] = useState<ArcadePhase>("idle");
  const [roundKey, setRoundKey] = useState(0);
  const [finished, setFinished] = useState(true);
  const finishedRef = useRef(true);
  const startedAt = useRef<string | null>(null);
  const { input } = props;
  const active = phase === "playing" && !lifecycle.paused && input.streamReady && input.calibrated;
  const elapsedMs = useElapsedMs(active, roundKey);
  const level = options.levelOverride ?? arcadeLevel(config.difficulty, config.difficultyProgression, elapsedMs, statsRef.current.outcomes);

  const latest = useRef({ props, game, config, level, phase, extraSummaryRef, elapsedMs });
  latest.current = { props, game, config, level, phase, extraSummaryRef, elapsedMs };

  const markFinished = (value: boolean) => {
    finishedRef.current = value;
    setFinished(value);
  };

  const start = useCallback(() => {
    if (!latest.current.props.input.ready) return;
    markFinished(false);
    resetRef.current();
    startedAt.current = new Date().toISOString();
    lifecycle.begin();
    setPhase("playing");
    setRoundKey((k) => k + 1);
  }, [lifecycle]);

  const finish = useCallback(() => {
    const now = latest.current;
    if (finishedRef.current || startedAt.current === null) return;
    if (now.phase !== "playing" && lifecycle.clock.state !== "stopped") return;
    markFinished(true);
    setPhase("idle");
    const samples = lifecycle.finish();
    const stats = statsRef.current;
    const session = buildArcadeSession({
      participant: now.props.participant,
      profile: now.props.profile,
      input: now.props.input,
      startedAt: startedAt.current,
      endedAt: new Date().toISOString(),
      activeMs: lifecycle.clock.elapsed(performance.now()),
      sampleCount: samples.length,
      game: now.game,
      config: framedConfig(now.game, now.config),
      summary: framedSummary(now.game, stats, lifecycle.clock.summarize(), now.level, now.extraSummaryRef?.current ?? {}),
    });
    now.props.complete(session, samples);
  }, [lifecycle, statsRef]);

  const stop = useCallback(() => {
    if (latest.current.phase !== "playing") return;
    setPhase("idle");
    lifecycle.finish();
  }, [lifecycle]);

  const returnToSettings = useCallback(() => {
    setPhase("idle");
    markFinished(true);
    lifecycle.finish();
  }, [lifecycle]);

  const leaveToHome = useCallback(() => {
    returnToSettings();
    latest.current.props.back();
  }, [returnToSettings]);

  // The time limit saves the round as soon as the active time reaches it.
  useEffect(() => {
    if (phase === "playing" && elapsedMs >= config.timeLimitSeconds * 1000) finish();
  }, [phase, elapsedMs, config.timeLimitSeconds, finish]);

  const stoppedUnsaved = !finished && startedAt.current !== null && phase === "idle" && lifecycle.clock.state === "stopped";
  const stoppedRef = useRef(stoppedUnsaved);
  stoppedRef.current = stoppedUnsaved;
  usePauseTriggers(arcadePauseTriggers, (_trigger, text, event) => {
    event?.preventDefault();
    if (latest.current.phase === "playing") lifecycle.pause(text);
    else if (!stoppedRef.current) leaveToHome();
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
    start,
    finish,
    stop,
    returnToSettings,
    leaveToHome,
    stoppedUnsaved,
  };
}
