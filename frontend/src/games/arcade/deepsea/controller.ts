// Deep-sea rescue's run controller, outside React: the round (a
// `DeepSeaRound` from the rules), the submarine's height from the head's
// pitch, the frame step that steps the rescue and writes the zone, its
// inside state and its dwell bar on the board's elements, the counts kept by
// the arcade's stats, and the deadlines moved past a pause. The round itself
// (phases, pauses, saving) is the arcade's framed round;
// `useDeepSeaRescueController` runs both for the screen.
import type { FrameTick } from "../../../frame/frameDriver";
import type { ComfortRange, PoseInput } from "../../../input/types";
import { poseToBoardPoint } from "../gameRules";
import type { ArcadeGameConfig } from "../record";
import type { ArcadeController } from "../useArcadeController";
import type { ArcadeStatsHook } from "../useArcadeStats";
import { deepSeaReward, newDeepSeaRound, shiftDeepSea, stepDeepSea, type DeepSeaRound } from "./rules";

export interface DeepSeaRescueHost {
  input: PoseInput;
  comfortRange: ComfortRange;
  config: ArcadeGameConfig;
  clock: { now(): number };
  random: () => number;
  stats: Pick<ArcadeStatsHook, "reset" | "reward" | "miss">;
  session: Pick<ArcadeController, "canAdvance" | "level">;
}

export class DeepSeaRescueController {
  readonly zoneTrack: { current: HTMLDivElement | null } = { current: null };
  readonly zone: { current: HTMLDivElement | null } = { current: null };
  readonly bar: { current: HTMLSpanElement | null } = { current: null };
  private current: DeepSeaRound | null = null;
  private host: DeepSeaRescueHost | null = null;

  setHost(next: DeepSeaRescueHost): void {
    this.host = next;
  }

  /** The submarine's height on the board from the head's pitch. */
  submarineY(): number {
    const host = this.host;
    if (!host) return 50;
    const angles = host.input.poseRef.current?.filteredAngles ?? { yaw: 0, pitch: 0, roll: 0 };
    return poseToBoardPoint(angles, host.comfortRange, host.config.rangePercent).y;
  }

  private showZone(round: DeepSeaRound, progress: number): void {
    if (this.zoneTrack.current) this.zoneTrack.current.style.transform = `translate3d(0, ${round.zone.y - 50}%, 0)`;
    this.zone.current?.classList.toggle("is-inside", round.inside);
    if (this.bar.current) this.bar.current.style.transform = `scaleX(${progress})`;
  }

  /** A fresh round (the arcade's start calls it). */
  resetRound = (): void => {
    const host = this.host;
    if (!host) return;
    host.stats.reset();
    const round = newDeepSeaRound(host.clock.now(), host.random);
    this.current = round;
    this.showZone(round, 0);
  };

  /** After a pause the round's deadlines move by its length. */
  resumeRound = (pausedMs: number): void => {
    if (this.current) this.current = shiftDeepSea(this.current, pausedMs);
  };

  frame(tick: FrameTick): void {
    const host = this.host;
    const round = this.current;
    if (!host || !round || !host.session.canAdvance()) return;
    const level = host.session.level;
    const result = stepDeepSea(round, tick.rawDtMs, level, this.submarineY(), tick.nowMs, host.random);
    this.current = result.round;
    this.showZone(result.round, result.progress);
    if (result.outcome === "success") host.stats.reward(deepSeaReward(level));
    else if (result.outcome === "miss") host.stats.miss();
  }
}
