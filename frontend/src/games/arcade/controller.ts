// The run controllers of the arcade, outside React: `ArcadeRoundController`
// for the five framed games (phases idle and playing, saving at most once a
// round, a lost round kept for its save, dropping, leaving, the time limit)
// and `FullScreenRoundController` for the two full-screen games (idle,
// playing and game over; the exit button, saving once, leaving). Both run
// over the game lifecycle (frame/useGameLifecycle.ts: the session clock with
// the shared motion recorder, the pauses on lost input and a hidden page),
// take Escape's text from their trigger table, and build the record handed
// to `complete`. Each game's frame step, over its `rules.ts`, stays in its
// screen; the hooks `useArcadeController` and `useFullScreenRound` run a
// controller for a screen.
import { escapeAction } from "../../frame/sessionClock";
import type { PauseTriggerTable } from "../../frame/pauseTriggers";
import { createSnapshotStore } from "../../frame/snapshotStore";
import type { GameScreenProps } from "../../frame/types";
import { pauseReasons, type GameLifecycle } from "../../frame/useGameLifecycle";
import { buildArcadeSession, framedConfig, framedSummary, type ArcadeCounts, type ArcadeGameConfig, type ArcadeGameId, type FullScreenGameConfig } from "./record";
import type { ArcadeStats } from "./useArcadeStats";
import { submitZuzuGameSession } from "./submitZuzuGameSession";

/** Escape pauses a running round (a hidden page is the lifecycle's); on the setup screen it leaves. */
export const arcadePauseTriggers: PauseTriggerTable = Object.freeze({ escape: pauseReasons.paused });

export type ArcadePhase = "idle" | "playing";

/** What a framed round reads of its screen on each render. */
export interface ArcadeRoundHost {
  props: GameScreenProps;
  game: ArcadeGameId;
  config: ArcadeGameConfig;
  statsRef: { readonly current: ArcadeStats };
  extraSummaryRef?: { readonly current: Record<string, unknown> | null };
  lifecycle: GameLifecycle;
  resetRound: () => void;
  /** The round's active time and level as the screen shows them. */
  elapsedMs: number;
  level: number;
}

export interface ArcadeRoundSnapshot {
  phase: ArcadePhase;
  /** Counts the rounds begun: a new one starts the active time afresh. */
  roundKey: number;
  /** Saved, dropped or never begun. */
  finished: boolean;
}

export class ArcadeRoundController {
  private readonly store = createSnapshotStore<ArcadeRoundSnapshot>({ phase: "idle", roundKey: 0, finished: true });
  readonly getSnapshot = this.store.get;
  readonly subscribe = this.store.subscribe;
  private startedAt: string | null = null;

  constructor(private host: ArcadeRoundHost) {}

  setHost(next: ArcadeRoundHost): void {
    this.host = next;
  }

  /** Started, neither saved nor dropped, with the clock stopped: a lost round awaiting its save. */
  get stoppedUnsaved(): boolean {
    const { finished, phase } = this.store.get();
    return !finished && this.startedAt !== null && phase === "idle" && this.host.lifecycle.clock.state === "stopped";
  }

  start = (): void => {
    if (!this.host.props.input.ready) return;
    this.store.set({ finished: false });
    this.host.resetRound();
    this.startedAt = new Date().toISOString();
    this.host.lifecycle.begin();
    this.store.set({ phase: "playing", roundKey: this.store.get().roundKey + 1 });
  };

  /** Saves the round once: while it plays, or a lost round whose clock stopped. */
  finish = (): void => {
    const { props, game, config, statsRef, extraSummaryRef, lifecycle, level } = this.host;
    if (this.store.get().finished || this.startedAt === null) return;
    if (this.store.get().phase !== "playing" && lifecycle.clock.state !== "stopped") return;
    this.store.set({ finished: true, phase: "idle" });
    const samples = lifecycle.finish();
    const session = buildArcadeSession({
      participant: props.participant,
      profile: props.profile,
      input: props.input,
      startedAt: this.startedAt,
      endedAt: new Date().toISOString(),
      activeMs: lifecycle.clock.elapsed(performance.now()),
      sampleCount: samples.length,
      game,
      config: framedConfig(game, config),
      summary: framedSummary(game, statsRef.current, lifecycle.clock.summarize(), level, extraSummaryRef?.current ?? {}),
    });
    props.complete(session, samples);
  };

  /** A lost round: the clock stops, the round waits for its save. */
  stop = (): void => {
    if (this.store.get().phase !== "playing") return;
    this.store.set({ phase: "idle" });
    this.host.lifecycle.finish();
  };

  returnToSettings = (): void => {
    this.store.set({ phase: "idle", finished: true });
    this.host.lifecycle.finish();
  };

  leaveToHome = (): void => {
    this.returnToSettings();
    this.host.props.back();
  };

  /** The time limit saves the round as soon as the active time reaches it. */
  checkTimeLimit(): void {
    if (this.store.get().phase === "playing" && this.host.elapsedMs >= this.host.config.timeLimitSeconds * 1000) this.finish();
  }

  /** Escape: pauses a running round, leaves the setup, and leaves a lost round alone. */
  trigger(text: string): void {
    if (this.store.get().phase === "playing") this.host.lifecycle.pause(text);
    else if (!this.stoppedUnsaved) this.leaveToHome();
  }
}

export type FullScreenPhase = "idle" | "playing" | "gameOver";

/** What a full-screen round reads of its screen on each render. */
export interface FullScreenRoundHost {
  props: GameScreenProps;
  game: ArcadeGameId;
  config: FullScreenGameConfig;
  counts: () => ArcadeCounts;
  lifecycle: GameLifecycle;
}

export interface FullScreenRoundSnapshot {
  phase: FullScreenPhase;
  roundNo: number;
}

export class FullScreenRoundController {
  private readonly store = createSnapshotStore<FullScreenRoundSnapshot>({ phase: "idle", roundNo: 0 });
  readonly getSnapshot = this.store.get;
  readonly subscribe = this.store.subscribe;
  private startedAt = "";
  private saved = false;

  constructor(private host: FullScreenRoundHost) {}

  setHost(next: FullScreenRoundHost): void {
    this.host = next;
  }

  /** Begins a new round (the game resets its own state first). */
  begin = (): void => {
    this.saved = false;
    this.startedAt = new Date().toISOString();
    this.store.set({ roundNo: this.store.get().roundNo + 1, phase: "playing" });
    this.host.lifecycle.begin();
  };

  gameOver = (): void => {
    this.store.set({ phase: "gameOver" });
    this.host.lifecycle.finish();
  };

  /** Saves the round once. */
  save = (): void => {
    if (this.saved || !this.startedAt) return;
    this.saved = true;
    const { props, game, config, lifecycle, counts } = this.host;
    submitZuzuGameSession(props, game, config, lifecycle, this.startedAt, counts());
  };

  private leave(): void {
    this.host.lifecycle.finish();
    this.host.props.back();
  }

  /** The exit button: pauses a running round, otherwise leaves. */
  exit = (): void => {
    if (this.store.get().phase === "playing") this.host.lifecycle.pause();
    else this.leave();
  };

  /** Escape: pauses a running round, keeps a result on screen, leaves the setup. */
  trigger(text: string): void {
    const verdict = escapeAction(this.store.get().phase);
    if (verdict === "pause") this.host.lifecycle.pause(text);
    else if (verdict === "leave") this.leave();
  }
}
