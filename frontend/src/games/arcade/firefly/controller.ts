// Firefly catch's run controller, outside React. Its frames run while the
// screen is shown: the net always follows the head; the fireflies, the
// catch and the level advance only while the round is active. Positions and
// catch progress are written straight to the board's elements; the
// snapshot (the fireflies and the level) changes when a new catch begins.
// It keeps the round's summary extras for the record, the counts by the
// arcade's stats and the round's deadlines moved past a pause. The round
// itself (phases, pauses, saving) is the arcade's framed round;
// `useFireflyCatchController` runs both for the screen.
import type { FrameTick } from "../../../frame/frameDriver";
import { createSnapshotStore, type SnapshotStore } from "../../../frame/snapshotStore";
import type { ComfortRange, PoseInput } from "../../../input/types";
import { playFireflyChirp, type ArcadeAudio } from "../arcadeAudio";
import { poseToBoardPoint } from "../gameRules";
import type { ArcadeGameConfig } from "../record";
import type { ArcadeController } from "../useArcadeController";
import type { ArcadeStatsHook } from "../useArcadeStats";
import {
  fireflyExtraSummary,
  fireflyFacing,
  fireflyLevel,
  fireflyLevels,
  fireflyModeIds,
  idleFirefly,
  newFireflyRound,
  shiftFireflyRound,
  stepFireflyRound,
  type BoardSize,
  type Firefly,
  type FireflyMode,
  type FireflyRound,
} from "./rules";

export const fireflyModeOf = (config: ArcadeGameConfig): FireflyMode =>
  (fireflyModeIds as readonly string[]).includes(config.fireflyMode ?? "") ? (config.fireflyMode as FireflyMode) : "tracking";

export interface FireflyCatchSnapshot {
  fireflies: Firefly[];
  level: number;
}

export interface FireflyCatchHost {
  input: PoseInput;
  comfortRange: ComfortRange;
  config: ArcadeGameConfig;
  clock: { now(): number };
  random: () => number;
  audio: ArcadeAudio;
  stats: Pick<ArcadeStatsHook, "reset" | "reward" | "miss">;
  session: Pick<ArcadeController, "active" | "canAdvance" | "start">;
}

export class FireflyCatchController {
  private readonly store: SnapshotStore<FireflyCatchSnapshot>;
  readonly getSnapshot: () => FireflyCatchSnapshot;
  readonly subscribe: (listener: () => void) => () => void;
  readonly field: { current: HTMLDivElement | null } = { current: null };
  readonly net: { current: HTMLDivElement | null } = { current: null };
  readonly netBar: { current: HTMLSpanElement | null } = { current: null };
  /** The round's summary extras (level, peak, changes, wrong catches) for the record. */
  readonly extra: { current: Record<string, unknown> } = { current: fireflyExtraSummary({ level: 1, peak: 1, changes: 0, wrong: 0 }) };
  private readonly sprites = new Map<string, HTMLElement>();
  private boardSize: BoardSize = { width: 0, height: 0 };
  private current: FireflyRound | null = null;
  private host: FireflyCatchHost | null = null;

  /** The field shows one idle firefly until a round begins. */
  constructor(first: { now: number; level: number; random: () => number }) {
    this.store = createSnapshotStore<FireflyCatchSnapshot>({ fireflies: [idleFirefly(first.now, first.random)], level: first.level });
    this.getSnapshot = this.store.get;
    this.subscribe = this.store.subscribe;
  }

  setHost(next: FireflyCatchHost): void {
    this.host = next;
  }

  /** A round has begun. */
  get hasRound(): boolean {
    return this.current !== null;
  }

  /** The ref of a firefly's element. */
  spriteRef = (id: string) => (el: HTMLElement | null) => {
    if (el) this.sprites.set(id, el);
    else this.sprites.delete(id);
  };

  /** Follows the field's size; returns the teardown. */
  observeField(): () => void {
    const el = this.field.current;
    if (!el) return () => undefined;
    const rect = el.getBoundingClientRect();
    this.boardSize = { width: rect.width, height: rect.height };
    if (typeof ResizeObserver === "undefined") return () => undefined;
    const observer = new ResizeObserver((entries) => {
      const box = entries[0]?.contentRect;
      if (box) this.boardSize = { width: box.width, height: box.height };
    });
    observer.observe(el);
    return () => observer.disconnect();
  }

  private publish(round: FireflyRound): void {
    this.current = round;
    this.extra.current = fireflyExtraSummary(round);
    this.store.set({ fireflies: round.fireflies, level: round.level });
  }

  /** A fresh round (the arcade's start calls it). */
  resetRound = (): void => {
    const host = this.host;
    if (!host) return;
    host.stats.reset();
    const c = host.config;
    this.publish(newFireflyRound(fireflyModeOf(c), c.difficulty, host.clock.now(), host.random));
  };

  /** After a pause the round's deadlines move by its length. */
  resumeRound = (pausedMs: number): void => {
    if (this.current) this.current = shiftFireflyRound(this.current, pausedMs);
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
    const { width, height } = this.boardSize;
    const angles = host.input.poseRef.current?.filteredAngles ?? { yaw: 0, pitch: 0, roll: 0 };
    const point = poseToBoardPoint(angles, host.comfortRange, host.config.rangePercent);
    const net = { x: (point.x / 100) * width, y: (point.y / 100) * height };
    const netEl = this.net.current;
    if (netEl) netEl.style.transform = `translate(${net.x - width / 2 - 41}px, ${net.y - height / 2 - 38}px)`;
    let shown = this.store.get().fireflies;
    let progress = 0;
    let underId: string | null = null;
    let round = this.current;
    if (round && host.session.active && host.session.canAdvance()) {
      const result = stepFireflyRound(
        round,
        { dtSeconds: tick.dtSeconds, dtMs: tick.rawDtMs, now: tick.nowMs, net, board: this.boardSize },
        host.random,
      );
      round = result.round;
      this.current = round;
      if (result.event?.kind === "caught") {
        playFireflyChirp(host.audio.running());
        host.stats.reward(result.event.points);
      } else if (result.event) host.stats.miss();
      if (result.newCatch) this.publish(round);
      else {
        progress = result.progress;
        underId = round.underId;
      }
      shown = round.fireflies;
    }
    const scale = fireflyLevel(fireflyLevels.drawScale, round?.level ?? 1);
    const under = shown.find((f) => f.id === underId);
    netEl?.classList.toggle("is-catching", progress > 0);
    netEl?.classList.toggle("is-wrong-target", progress > 0 && !!under && !under.isTarget);
    if (this.netBar.current) this.netBar.current.style.transform = `scaleX(${progress})`;
    for (const f of shown) {
      const el = this.sprites.get(f.id);
      if (!el) continue;
      const { facing, rotation } = fireflyFacing(f.heading, f.facing);
      const px = (f.x / 100) * width - width / 2 - 47;
      const py = (f.y / 100) * height - height / 2 - 33;
      el.style.transform = `translate(${px}px, ${py}px) rotate(${rotation}deg) scale(${scale})`;
      el.style.setProperty("--firefly-facing", facing === "right" ? "-1" : "1");
      el.style.setProperty("--firefly-catch-scale", f.id === underId ? String(1 + 0.12 * progress) : "1");
      el.classList.toggle("faces-right", facing === "right");
      el.classList.toggle("is-preview", f.isTarget && tick.nowMs < f.markedUntil);
    }
  }
}
