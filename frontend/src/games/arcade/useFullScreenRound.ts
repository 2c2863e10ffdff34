// The round of a full-screen game: phases idle, playing and gameOver over the
// game lifecycle; the exit button, Escape, saving and leaving.
import { useCallback, useRef, useState } from "react";
import { escapeAction } from "../../frame/sessionClock";
import type { GameScreenProps } from "../../frame/types";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import { pauseReasons, useGameLifecycle, type GameLifecycle } from "../../frame/useGameLifecycle";
import { useElapsedMs } from "../../tasks/board/useElapsedMs";
import type { ArcadeCounts, ArcadeGameId, FullScreenGameConfig } from "./record";
import { submitZuzuGameSession } from "./submitZuzuGameSession";

/** Escape pauses a running round (a hidden page is the lifecycle's); on the setup screen it leaves. */
const arcadePauseTriggers = Object.freeze({ escape: pauseReasons.paused });

export type FullScreenPhase = "idle" | "playing" | "gameOver";

export interface FullScreenRound {
  lifecycle: GameLifecycle;
  phase: FullScreenPhase;
  roundNo: number;
  elapsedMs: number;
  /** Playing, not paused, input ready: the frame loop may step. */
  runnable: boolean;
  /** Begins a new round (the game resets its own state first). */
  begin(): void;
  gameOver(): void;
  save(): void;
  exit(): void;
  exitLabel: string;
}

export function useFullScreenRound(
  props: GameScreenProps,
  game: ArcadeGameId,
  config: FullScreenGameConfig,
  counts: () => ArcadeCounts,
  onResume?: (pausedMs: number) => void,
): FullScreenRound {
  const lifecycle = useGameLifecycle(props.input, onResume);
  const [phase, setPhase] = useState<FullScreenPhase>("idle");
  const [roundNo, setRoundNo] = useState(0);
  const startedAt = useRef("");
  const saved = useRef(false);
  const runnable = phase === "playing" && !lifecycle.paused && props.input.ready;
  const elapsedMs = useElapsedMs(runnable, roundNo);
  const propsRef = useRef(props);
  propsRef.current = props;
  const countsRef = useRef(counts);
  countsRef.current = counts;

  const begin = useCallback(() => {
    saved.current = false;
    startedAt.current = new Date().toISOString();
    setRoundNo((n) => n + 1);
    setPhase("playing");
    lifecycle.begin();
  }, [lifecycle]);

  const gameOver = useCallback(() => {
    setPhase("gameOver");
    lifecycle.finish();
  }, [lifecycle]);

  const save = useCallback(() => {
    if (saved.current || !startedAt.current) return;
    saved.current = true;
    submitZuzuGameSession(propsRef.current, game, config, lifecycle, startedAt.current, countsRef.current());
  }, [game, config, lifecycle]);

  const leave = useCallback(() => {
    lifecycle.finish();
    propsRef.current.back();
  }, [lifecycle]);

  const exit = useCallback(() => {
    if (phase === "playing") lifecycle.pause();
    else leave();
  }, [phase, lifecycle, leave]);

  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  usePauseTriggers(arcadePauseTriggers, (_trigger, text, event) => {
    event?.preventDefault();
    const verdict = escapeAction(phaseRef.current);
    if (verdict === "pause") lifecycle.pause(text);
    else if (verdict === "leave") leave();
  });

  const exitLabel = phase === "playing" ? "训练菜单" : phase === "gameOver" ? "放弃本局并返回首页" : "返回首页";
  return { lifecycle, phase, roundNo, elapsedMs, runnable, begin, gameOver, save, exit, exitLabel };
}
