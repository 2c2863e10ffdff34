// Memory quest's run controller, outside React: the round (a `MemoryRound`
// from the rules: the show, the holds and the sequences), the cursor from
// the head, the frame step that steps it and publishes it when it changes,
// the counts kept by the arcade's stats, and its deadlines moved past a
// pause. The round itself (phases, pauses, saving) is the arcade's framed
// round; `useMemoryQuestController` runs both for the screen.
import type { FrameTick } from "../../../frame/frameDriver";
import { createSnapshotStore } from "../../../frame/snapshotStore";
import type { ComfortRange, PoseInput } from "../../../input/types";
import { poseToBoardPoint } from "../gameRules";
import type { ArcadeGameConfig } from "../record";
import type { ArcadeController } from "../useArcadeController";
import type { ArcadeStatsHook } from "../useArcadeStats";
import { newMemorySequence, shiftMemoryRound, stepMemory, type MemoryRound } from "./rules";

export interface MemoryQuestSnapshot {
  round: MemoryRound;
  /** A round was begun: the board shows its blocks. */
  started: boolean;
}

export interface MemoryQuestHost {
  input: PoseInput;
  comfortRange: ComfortRange;
  config: ArcadeGameConfig;
  clock: { now(): number };
  random: () => number;
  stats: Pick<ArcadeStatsHook, "reset" | "reward" | "miss" | "bonus">;
  session: Pick<ArcadeController, "canAdvance">;
}

export class MemoryQuestController {
  private readonly store: ReturnType<typeof createSnapshotStore<MemoryQuestSnapshot>>;
  readonly getSnapshot: () => MemoryQuestSnapshot;
  readonly subscribe: (listener: () => void) => () => void;
  private current: MemoryRound | null = null;
  private host: MemoryQuestHost | null = null;

  /** `random` draws the sequence the board shows before the first round. */
  constructor(random: () => number) {
    this.store = createSnapshotStore<MemoryQuestSnapshot>({ round: newMemorySequence(4, 0, random), started: false });
    this.getSnapshot = this.store.get;
    this.subscribe = this.store.subscribe;
  }

  setHost(next: MemoryQuestHost): void {
    this.host = next;
  }

  /** The cursor's board point from the head. */
  cursor = () => {
    const host = this.host;
    if (!host) return { x: 50, y: 50 };
    const angles = host.input.poseRef.current?.filteredAngles ?? { yaw: 0, pitch: 0, roll: 0 };
    return poseToBoardPoint(angles, host.comfortRange, host.config.rangePercent);
  };

  /** A fresh round (the arcade's start calls it). */
  resetRound = (): void => {
    const host = this.host;
    if (!host) return;
    host.stats.reset();
    const fresh = newMemorySequence(4, host.clock.now(), host.random);
    this.current = fresh;
    this.store.set({ round: fresh, started: true });
  };

  /** After a pause the round's deadlines move by its length. */
  resumeRound = (pausedMs: number): void => {
    if (this.current) this.current = shiftMemoryRound(this.current, pausedMs);
  };

  frame(tick: FrameTick): void {
    const host = this.host;
    const current = this.current;
    if (!host || !current || !host.session.canAdvance()) return;
    const result = stepMemory(current, tick.nowMs, this.cursor(), host.random);
    this.current = result.round;
    if (result.event?.kind === "complete") {
      host.stats.reward(result.event.points);
      host.stats.bonus(result.event.bonus);
    } else if (result.event?.kind === "fail") host.stats.miss();
    if (result.round !== current) this.store.set({ round: result.round });
  }
}
