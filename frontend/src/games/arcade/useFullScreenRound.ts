// A full-screen game's round for its screen: one `FullScreenRoundController`
// over the game lifecycle, its snapshot as React state, the active-time
// count and the Escape key.
import { useState, useSyncExternalStore } from "react";
import type { GameScreenProps } from "../../frame/types";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import { useGameLifecycle, type GameLifecycle } from "../../frame/useGameLifecycle";
import { useElapsedMs } from "../../tasks/board/useElapsedMs";
import { arcadePauseTriggers, FullScreenRoundController, type FullScreenPhase } from "./controller";
import type { ArcadeCounts, ArcadeGameId, FullScreenGameConfig } from "./record";

export type { FullScreenPhase } from "./controller";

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
  const host = { props, game, config, counts, lifecycle };
  const [round] = useState(() => new FullScreenRoundController(host));
  round.setHost(host);
  const { phase, roundNo } = useSyncExternalStore(round.subscribe, round.getSnapshot, round.getSnapshot);
  const runnable = phase === "playing" && !lifecycle.paused && props.input.ready;
  const elapsedMs = useElapsedMs(runnable, roundNo);

  usePauseTriggers(arcadePauseTriggers, (_trigger, text, event) => {
    event?.preventDefault();
    round.trigger(text);
  });

  const exitLabel = phase === "playing" ? "训练菜单" : phase === "gameOver" ? "放弃本局并返回首页" : "返回首页";
  return { lifecycle, phase, roundNo, elapsedMs, runnable, begin: round.begin, gameOver: round.gameOver, save: round.save, exit: round.exit, exitLabel };
}
