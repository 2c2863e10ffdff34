// Harbour pilot's run controller, outside React: the round (a `HarborRound`
// from the rules), where the boat is from the head's yaw, the frame step that
// steps the reefs and publishes them with the crash, the counts kept by the
// arcade's stats, and the spawn clock moved past a pause. The round itself
// (phases, pauses, saving) is the arcade's framed round;
// `useHarborPilotController` runs both for the screen.
import type { FrameTick } from "../../../frame/frameDriver";
import { createSnapshotStore } from "../../../frame/snapshotStore";
import type { PoseInput } from "../../../input/types";
import type { ComfortRange } from "../../../input/types";
import { boardAxisPosition } from "../gameRules";
import type { ArcadeGameConfig } from "../record";
import type { ArcadeController } from "../useArcadeController";
import type { ArcadeStatsHook } from "../useArcadeStats";
import { newHarborRound, stepHarbor, type HarborRound, type Reef } from "./rules";

export interface HarborPilotSnapshot {
  reefs: Reef[];
  crashed: boolean;
}

export interface HarborPilotHost {
  input: PoseInput;
  comfortRange: ComfortRange;
  config: ArcadeGameConfig;
  clock: { now(): number };
  random: () => number;
  stats: Pick<ArcadeStatsHook, "reset" | "reward" | "miss">;
  session: Pick<ArcadeController, "canAdvance" | "level" | "stop">;
}

export class HarborPilotController {
  private readonly store = createSnapshotStore<HarborPilotSnapshot>({ reefs: [], crashed: false });
  readonly getSnapshot = this.store.get;
  readonly subscribe = this.store.subscribe;
  /** Where the boat was last put, in board per cent. */
  boatX = 50;
  private current: HarborRound | null = null;
  private host: HarborPilotHost | null = null;

  setHost(next: HarborPilotHost): void {
    this.host = next;
  }

  /** The boat's place across the board from the head's yaw. */
  boatFromPose(): number {
    const host = this.host;
    if (!host) return 50;
    const yaw = host.input.poseRef.current?.filteredAngles.yaw ?? 0;
    const range = host.comfortRange;
    return boardAxisPosition(yaw, range.yawLeft, range.yawRight, host.config.rangePercent);
  }

  /** A fresh round (the arcade's start calls it). */
  resetRound = (): void => {
    const host = this.host;
    if (!host) return;
    host.stats.reset();
    const round = newHarborRound(host.config.difficulty, host.clock.now(), host.random);
    this.current = round;
    this.store.set({ crashed: false, reefs: round.reefs });
  };

  /** After a pause the next reef is due that much later. */
  resumeRound = (pausedMs: number): void => {
    const r = this.current;
    if (r) this.current = { ...r, lastSpawnAt: r.lastSpawnAt + Math.max(0, pausedMs) };
  };

  frame(tick: FrameTick): void {
    const host = this.host;
    const round = this.current;
    if (!host || !round || this.store.get().crashed || !host.session.canAdvance()) return;
    const x = this.boatFromPose();
    this.boatX = x;
    const result = stepHarbor(round, tick.dtSeconds, host.session.level, x, tick.nowMs, host.random);
    this.current = result.round;
    for (const points of result.rewards) host.stats.reward(points);
    this.store.set({ reefs: result.round.reefs });
    if (result.crashed) {
      this.store.set({ crashed: true });
      host.stats.miss();
      host.session.stop();
    }
  }
}
