// Rhythm lights' run controller, outside React: the round (a `RhythmRound`
// from the rules), the cursor from the head, the frame step that steps the
// beat, writes the halo and the bar on the board's elements, publishes the
// direction and its light when they change and plays the proximity tones,
// the counts kept by the arcade's stats, and the beat moved past a pause.
// The round itself (phases, pauses, saving) is the arcade's framed round;
// `useRhythmLightsController` runs both for the screen.
import type { FrameTick } from "../../../frame/frameDriver";
import { createSnapshotStore } from "../../../frame/snapshotStore";
import type { ComfortRange, PoseInput } from "../../../input/types";
import { ProximityTones, type ArcadeAudio } from "../arcadeAudio";
import { directionPoints } from "../directionPoints";
import { poseToBoardPoint } from "../gameRules";
import type { ArcadeGameConfig } from "../record";
import type { ArcadeController } from "../useArcadeController";
import type { ArcadeStatsHook } from "../useArcadeStats";
import { isNearTarget, newRhythmRound, rhythmReward, stepRhythm, type RhythmRound } from "./rules";

export interface RhythmShown {
  direction: RhythmRound["direction"];
  lit: boolean;
}

export interface RhythmLightsHost {
  input: PoseInput;
  comfortRange: ComfortRange;
  config: ArcadeGameConfig;
  clock: { now(): number };
  random: () => number;
  audio: ArcadeAudio;
  stats: Pick<ArcadeStatsHook, "reset" | "reward" | "miss">;
  session: Pick<ArcadeController, "canAdvance" | "level" | "start">;
  /** The board's size as the cursor's tracking last measured it. */
  boardSize: { readonly current: { width: number; height: number } };
}

export class RhythmLightsController {
  private readonly store = createSnapshotStore<{ shown: RhythmShown }>({ shown: { direction: "left", lit: false } });
  readonly getSnapshot = this.store.get;
  readonly subscribe = this.store.subscribe;
  readonly halo: { current: HTMLSpanElement | null } = { current: null };
  readonly bar: { current: HTMLSpanElement | null } = { current: null };
  readonly board: { current: HTMLDivElement | null } = { current: null };
  private readonly tones = new ProximityTones();
  private current: RhythmRound | null = null;
  private host: RhythmLightsHost | null = null;

  setHost(next: RhythmLightsHost): void {
    this.host = next;
  }

  /** The cursor's board point from the head. */
  cursor = () => {
    const host = this.host;
    const angles = host?.input.poseRef.current?.filteredAngles ?? { yaw: 0, pitch: 0, roll: 0 };
    if (!host) return { x: 50, y: 50 };
    return poseToBoardPoint(angles, host.comfortRange, host.config.rangePercent);
  };

  private drawBeat(phase: number): void {
    if (this.halo.current) this.halo.current.style.transform = `translate(-50%, -50%) scale(${1.9 - 0.9 * phase})`;
    if (this.bar.current) this.bar.current.style.width = `${phase * 100}%`;
  }

  /** A fresh round (the arcade's start calls it). */
  resetRound = (): void => {
    const host = this.host;
    if (!host) return;
    host.stats.reset();
    const round = newRhythmRound(host.config.difficulty, host.clock.now(), host.random);
    this.current = round;
    this.store.set({ shown: { direction: round.direction, lit: false } });
    this.drawBeat(0);
  };

  /** After a pause the beat starts that much later. */
  resumeRound = (pausedMs: number): void => {
    const r = this.current;
    if (r) this.current = { ...r, beatStart: r.beatStart + Math.max(0, pausedMs) };
  };

  /** The start button: sound on, then the round. */
  start = (): void => {
    const host = this.host;
    if (!host || !host.input.ready) return;
    host.audio.resume();
    host.session.start();
  };

  frame(tick: FrameTick): void {
    const host = this.host;
    if (!host) return;
    const round = this.current;
    if (!round || !host.session.canAdvance()) {
      this.tones.fade(host.audio.running());
      return;
    }
    const level = host.session.level;
    const point = this.cursor();
    const result = stepRhythm(round, level, tick.nowMs, point, host.random);
    this.current = result.round;
    this.drawBeat(result.phase);
    if (result.event === "miss") host.stats.miss();
    if (result.event === "hit") host.stats.reward(rhythmReward(level));
    if (result.round.direction !== round.direction || result.round.lit !== round.lit) {
      this.store.set({ shown: { direction: result.round.direction, lit: result.round.lit } });
    }
    const board = this.board.current?.getBoundingClientRect() ?? host.boardSize.current;
    this.tones.update(host.audio.running(), isNearTarget(point, directionPoints[result.round.direction], board));
  }

  /** The tones fade out (the round stopped, or the screen went); null: without a context. */
  fadeTones(context: AudioContext | null): void {
    this.tones.fade(context);
  }
}
