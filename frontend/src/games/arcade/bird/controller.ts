// Bird canyon's run controller, outside React: the course (a `BirdRound`
// from the rules), the frame step that moves the course and the bird by
// transforms on the board's elements and publishes walls, candies and
// counts only when they change, and the round's counts for its record. The
// round itself (phases, pauses, saving) is the arcade's full-screen round;
// `useBirdCanyonController` runs both for the screen.
import type { FrameTick } from "../../../frame/frameDriver";
import { createSnapshotStore } from "../../../frame/snapshotStore";
import type { PoseInput } from "../../../input/types";
import { playCandyChime, type ArcadeAudio } from "../arcadeAudio";
import type { ArcadeCounts } from "../record";
import type { FullScreenRound } from "../useFullScreenRound";
import { birdConfig, birdScore, newBirdRound, stepBird, type BirdRound, type Candy, type CanyonWall } from "./rules";

/** What the board shows: re-rendered only when walls, candies or counts change. */
export interface BirdShown {
  walls: CanyonWall[];
  candies: Candy[];
  passed: number;
  picked: number;
}

const emptyShown: BirdShown = { walls: [], candies: [], passed: 0, picked: 0 };

export interface BirdCanyonHost {
  input: PoseInput;
  random: () => number;
  audio: ArcadeAudio;
  round: Pick<FullScreenRound, "phase" | "begin" | "gameOver" | "lifecycle">;
}

export class BirdCanyonController {
  private readonly store = createSnapshotStore<{ shown: BirdShown }>({ shown: emptyShown });
  readonly getSnapshot = this.store.get;
  readonly subscribe = this.store.subscribe;
  readonly course: { current: HTMLDivElement | null } = { current: null };
  readonly bird: { current: HTMLDivElement | null } = { current: null };
  private current: BirdRound | null = null;
  private host: BirdCanyonHost | null = null;

  setHost(next: BirdCanyonHost): void {
    this.host = next;
  }

  /** The round's counts for its record. */
  counts = (): ArcadeCounts => {
    const r = this.current;
    return { score: r ? birdScore(r) : 0, successes: r?.passed ?? 0, misses: r?.collided ? 1 : 0 };
  };

  start = (): void => {
    const host = this.host;
    if (!host || !host.input.ready || host.round.phase === "playing") return;
    host.audio.resume();
    const fresh = newBirdRound(birdConfig.difficulty, host.random);
    this.current = fresh;
    this.store.set({ shown: { walls: fresh.walls, candies: fresh.candies, passed: 0, picked: 0 } });
    if (this.course.current) this.course.current.style.transform = "translate3d(0%, 0, 0)";
    host.round.begin();
  };

  frame(tick: FrameTick): void {
    const host = this.host;
    const current = this.current;
    if (!host || !current || !host.round.lifecycle.canAdvance()) return;
    const pitch = host.input.poseRef.current?.filteredAngles.pitch ?? 0;
    const result = stepBird(current, tick.dtSeconds, pitch, host.random);
    const next = result.round;
    this.current = next;
    if (this.course.current) this.course.current.style.transform = `translate3d(${-next.distance}%, 0, 0)`;
    if (this.bird.current) this.bird.current.style.transform = `translate3d(0, ${next.birdY}%, 0)`;
    const wallsChanged =
      next.walls.length !== current.walls.length || next.walls[0]?.id !== current.walls[0]?.id || result.passed > 0;
    const candiesChanged = next.candies.length !== current.candies.length || next.candies[0]?.id !== current.candies[0]?.id;
    if (wallsChanged || candiesChanged || result.picked > 0) {
      this.store.set({ shown: { walls: next.walls, candies: next.candies, passed: next.passed, picked: next.picked } });
    }
    if (result.picked > 0) playCandyChime(host.audio.running(), result.picked);
    if (result.collided) host.round.gameOver();
  }
}
