// Paddle ball's run controller, outside React: the round (a `PaddleRound`
// from the rules), the frame step that moves the paddle, the balls and the
// power-ups by direct writes on the board's elements and publishes the round
// only when what is on the board changes, recalibration, the deadlines moved
// past a pause and the round's counts for its record. The round itself
// (phases, pauses, saving) is the arcade's full-screen round;
// `usePaddleBallController` runs both for the screen.
import type { FrameTick } from "../../../frame/frameDriver";
import { createSnapshotStore } from "../../../frame/snapshotStore";
import { pauseReasons } from "../../../frame/useGameLifecycle";
import type { PoseInput } from "../../../input/types";
import type { ArcadeCounts } from "../record";
import type { FullScreenRound } from "../useFullScreenRound";
import { newPaddleRound, paddleConfig, shiftPaddleDeadlines, stepPaddle, type PaddleRound } from "./rules";

function placeSprite(el: HTMLElement | undefined, x: number, y: number): void {
  if (!el) return;
  el.style.left = `${x}%`;
  el.style.top = `${y}%`;
}

/** What the board shows apart from positions: a change re-renders it. */
function boardSignature(r: PaddleRound | null): string {
  if (!r) return "";
  const balls = r.balls.map((b) => `${b.id}${b.fast ? "f" : ""}`).join(",");
  const powers = r.powerUps.map((p) => p.id).join(",");
  return `${r.wallNumber}|${r.broken}|${balls}|${powers}|${r.toast}|${r.serveUntil > 0}|${r.paddleWidth}|${r.lost}`;
}

export interface PaddleBallHost {
  input: PoseInput;
  clock: { now(): number };
  round: Pick<FullScreenRound, "phase" | "begin" | "gameOver" | "lifecycle">;
}

export class PaddleBallController {
  private readonly store = createSnapshotStore<{ shown: PaddleRound | null }>({ shown: null });
  readonly getSnapshot = this.store.get;
  readonly subscribe = this.store.subscribe;
  readonly paddle: { current: HTMLDivElement | null } = { current: null };
  private readonly sprites = new Map<string, HTMLElement>();
  private current: PaddleRound | null = null;
  private host: PaddleBallHost | null = null;

  setHost(next: PaddleBallHost): void {
    this.host = next;
  }

  /** The ref of a ball's or a power-up's element. */
  spriteRef = (id: string) => (el: HTMLElement | null) => {
    if (el) this.sprites.set(id, el);
    else this.sprites.delete(id);
  };

  /** The round's counts for its record. */
  counts = (): ArcadeCounts => {
    const r = this.current;
    return { score: r?.broken ?? 0, successes: r?.broken ?? 0, misses: r?.lost ? 1 : 0 };
  };

  /** After a pause the round's deadlines move by its length. */
  onResume = (pausedMs: number): void => {
    if (this.current) this.current = shiftPaddleDeadlines(this.current, pausedMs);
  };

  start = (): void => {
    const host = this.host;
    if (!host || !host.input.ready || host.round.phase === "playing") return;
    const fresh = newPaddleRound(paddleConfig.difficulty, host.clock.now());
    this.current = fresh;
    this.store.set({ shown: fresh });
    if (this.paddle.current) this.paddle.current.style.transform = "translate3d(0%, 0, 0)";
    host.round.begin();
  };

  /** Pauses, recalibrates and puts the paddle back in the middle. */
  calibrate = (): void => {
    const host = this.host;
    if (!host) return;
    host.round.lifecycle.pause(pauseReasons.recalibrated);
    if (host.input.calibrate() && this.current) {
      this.current = { ...this.current, paddleX: 50 };
      if (this.paddle.current) this.paddle.current.style.transform = "translate3d(0%, 0, 0)";
    }
  };

  frame(tick: FrameTick): void {
    const host = this.host;
    const current = this.current;
    if (!host || !current || !host.round.lifecycle.canAdvance()) return;
    const yaw = host.input.poseRef.current?.filteredAngles.yaw ?? 0;
    const result = stepPaddle(current, tick.dtSeconds, yaw, tick.nowMs);
    const next = result.round;
    this.current = next;
    if (this.paddle.current) this.paddle.current.style.transform = `translate3d(${next.paddleX - 50}%, 0, 0)`;
    // Moving balls and falling power-ups are placed directly; the board
    // renders again only when what is on it changes.
    for (const b of next.balls) placeSprite(this.sprites.get(b.id), b.x, b.y);
    for (const p of next.powerUps) placeSprite(this.sprites.get(p.id), p.x, p.y);
    if (boardSignature(next) !== boardSignature(this.store.get().shown)) this.store.set({ shown: next });
    if (result.lost) host.round.gameOver();
  }
}
