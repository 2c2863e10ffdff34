// The air-combat run controller, outside React: the phases (setup, battle,
// pause, game over), the two settings, the pause texts of the outside
// triggers as a table, the frame step that steps the battle, takes its
// samples into the shared motion recorder's log, draws it and plays its
// sounds, the HUD snapshot and the record handed to `complete`. The screen
// renders the snapshot; `useAirCombatController` wires it to the page.
import { screenHeadParts } from "../../data/gameRecord";
import type { FrameTick } from "../../frame/frameDriver";
import { pageIsHidden, type PauseTrigger, type PauseTriggerTable } from "../../frame/pauseTriggers";
import { createSnapshotStore } from "../../frame/snapshotStore";
import type { GameScreenProps } from "../../frame/types";
import type { PoseInput } from "../../input/types";
import { poseToBoardPoint } from "../arcade/gameRules";
import { nextTask } from "../three/compile";
import { renderQuality } from "../three/rasterizer";
import { backgroundReady, drawBackground, type BackgroundProgress, type BackgroundRenderer } from "./background";
import { createAirCombatState, type AirCombatState } from "./combat";
import { drawAirCombatScene, drawRadar } from "./draw";
import { airCombatEnemiesPath, airCombatPlayerPath } from "./media";
import { defaultSpeedLimit, reducedEffectsThresholds, type RandomFn } from "./rules";
import { airCombatHud, buildAirCombatSession, createSampleLog, initialAirCombatHud, takeSample, type AirCombatHud } from "./record";
import { playAirCombatSound } from "./sound";
import { stepAirCombat } from "./step";

export type ScreenState = "idle" | "playing" | "paused" | "gameOver";

export const airCombatPauseReasons = Object.freeze({
  default: "战斗已暂停",
  calibration: "中立位已重新校准，准备好后继续",
  inputLost: "姿态信号中断，请连接并校准后继续",
  hidden: "已离开训练画面，准备好后继续",
});

/** The outside events that pause the battle, with their texts (Escape on the setup screen leaves). */
export const airCombatPauseTriggers: PauseTriggerTable = Object.freeze({ hidden: airCombatPauseReasons.hidden, escape: airCombatPauseReasons.default });

/** What the screen shows, replaced as a whole whenever any of it changes. */
export interface AirCombatSnapshot {
  screen: ScreenState;
  rangePercent: number;
  speedLimit: number;
  hud: AirCombatHud;
  pauseReason: string;
  renderMode: string;
  /** The landscape's programs still being built (the light mode's warm-up), or null once it can draw. */
  background: BackgroundProgress | null;
}

/** What the controller needs of the screen's props. */
export type AirCombatHost = Pick<GameScreenProps, "participant" | "profile" | "back" | "complete"> & {
  input: PoseInput;
  /** The battle's random source (tests script it). */
  random?: RandomFn;
  /** The wait between two pieces of the landscape's build (the next task; tests step it). */
  nextPiece?: () => Promise<void>;
};

/** The drawing surface: the canvas, its 2-D context, the landscape renderer and the sprites. */
interface Surface {
  canvas: HTMLCanvasElement;
  context: CanvasRenderingContext2D;
  renderer: BackgroundRenderer | undefined;
  images: { player: HTMLImageElement | null; enemies: HTMLImageElement | null };
  width: number;
  height: number;
  /** Frames drawn on it so far. */
  frames: number;
}

function loadSprite(src: string): HTMLImageElement | null {
  if (typeof Image === "undefined") return null;
  const image = new Image();
  image.decoding = "async";
  (image as HTMLImageElement & { fetchPriority?: string }).fetchPriority = "high";
  image.src = src;
  image.decode?.().catch(() => undefined);
  return image;
}

export class AirCombatController {
  private readonly store = createSnapshotStore<AirCombatSnapshot>({
    screen: "idle",
    rangePercent: 80,
    speedLimit: defaultSpeedLimit,
    hud: initialAirCombatHud,
    pauseReason: airCombatPauseReasons.default,
    renderMode: renderQuality().reason,
    background: null,
  });
  readonly getSnapshot = this.store.get;
  readonly subscribe = this.store.subscribe;
  private host: AirCombatHost;
  private surface: Surface | null = null;
  private state: AirCombatState;
  private startedAt = new Date().toISOString();
  private log = createSampleLog();
  private lastHud = 0;
  private ended = false;
  private audio: AudioContext | null = null;
  private soundTimes = new Map<string, number>();
  private smoothedFrame = 16.7;
  private reducedUntil = -Infinity;
  private readonly lightMode = renderQuality().software;

  constructor(host: AirCombatHost) {
    this.host = host;
    this.state = createAirCombatState(host.random);
  }

  /** The screen's latest props (input, participant, callbacks). */
  setHost(next: AirCombatHost): void {
    this.host = next;
  }

  private get screen(): ScreenState {
    return this.store.get().screen;
  }

  private moveTo(next: ScreenState): void {
    this.store.set({ screen: next });
  }

  setRangePercent = (rangePercent: number): void => this.store.set({ rangePercent });
  setSpeedLimit = (speedLimit: number): void => this.store.set({ speedLimit });

  pause = (reason: string = airCombatPauseReasons.default): void => {
    if (this.screen !== "playing") return;
    this.log.segment += 1;
    this.store.set({ pauseReason: reason });
    this.moveTo("paused");
  };

  resume = (): void => {
    if (this.screen !== "paused") return;
    if (!this.host.input.ready || pageIsHidden()) return;
    this.moveTo("playing");
  };

  togglePause = (): void => {
    if (this.screen === "paused") this.resume();
    else this.pause();
  };

  /** Ends the battle and hands the record over, once. */
  finishAirCombat = (endedBy: "death" | "manual"): void => {
    if (this.ended || this.screen === "idle") return;
    this.ended = true;
    this.moveTo("gameOver");
    const { participant, profile, input, complete } = this.host;
    const { rangePercent, speedLimit } = this.store.get();
    const { session, samples } = buildAirCombatSession({
      ...screenHeadParts({ participant, profile, input }),
      id: crypto.randomUUID(),
      startedAt: this.startedAt,
      endedAt: new Date().toISOString(),
      motionRange: rangePercent,
      maximumSpeed: speedLimit,
      endedBy,
      state: this.state,
      log: this.log,
    });
    complete(session, samples);
  };

  start = (): void => {
    if (!this.host.input.ready || this.screen !== "idle" || this.store.get().background) return;
    try {
      const Ctor = typeof window !== "undefined" ? window.AudioContext : undefined;
      if (!this.audio && Ctor) this.audio = new Ctor();
      if (this.audio?.state === "suspended") void this.audio.resume().catch(() => undefined);
    } catch {
      this.audio = null;
    }
    this.soundTimes = new Map();
    this.state = createAirCombatState(this.host.random);
    this.ended = false;
    this.startedAt = new Date().toISOString();
    this.log = createSampleLog();
    this.lastHud = 0;
    this.store.set({ hud: initialAirCombatHud });
    this.moveTo("playing");
  };

  /** Drops a paused battle and goes back to the setup. */
  abandon = (): void => {
    if (this.screen !== "paused") return;
    this.ended = false;
    this.log = createSampleLog();
    this.soundTimes = new Map();
    this.store.set({ hud: initialAirCombatHud });
    this.moveTo("idle");
  };

  recalibrate = (): void => {
    this.pause(airCombatPauseReasons.calibration);
    this.host.input.calibrate();
  };

  /** An outside trigger: Escape leaves the setup and pauses a battle; the others pause it. */
  trigger(trigger: PauseTrigger, text: string): void {
    if (trigger !== "escape") this.pause(text);
    else if (this.screen === "idle") this.host.back();
    else if (this.screen === "playing") this.pause(text);
  }

  /** The P key: true when it paused or resumed the battle. */
  pauseKey(): boolean {
    if (this.screen !== "playing" && this.screen !== "paused") return false;
    this.togglePause();
    return true;
  }

  /** The input went away: a running battle pauses. */
  inputChanged(): void {
    if (!this.host.input.ready) this.pause(airCombatPauseReasons.inputLost);
  }

  /** Draws on `canvas` from now on (a new landscape renderer each time); returns the teardown. */
  mountSurface(
    canvas: HTMLCanvasElement,
    createContext: (canvas: HTMLCanvasElement) => CanvasRenderingContext2D | null,
    createRenderer: () => BackgroundRenderer | undefined,
  ): () => void {
    const context = createContext(canvas);
    if (!context) return () => undefined;
    const renderer = createRenderer();
    const surface: Surface = {
      canvas,
      context,
      renderer,
      images: { player: loadSprite(airCombatPlayerPath), enemies: loadSprite(airCombatEnemiesPath) },
      width: 1,
      height: 1,
      frames: 0,
    };
    const size = () => {
      const box = canvas.getBoundingClientRect();
      surface.width = Math.max(1, box.width);
      surface.height = Math.max(1, box.height);
      const q = Math.min(1.35, (typeof window !== "undefined" && window.devicePixelRatio) || 1);
      canvas.width = Math.round(surface.width * q);
      canvas.height = Math.round(surface.height * q);
      context.setTransform(q, 0, 0, q, 0, 0);
      context.imageSmoothingEnabled = true;
      context.imageSmoothingQuality = "high";
    };
    size();
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(size) : null;
    observer?.observe(canvas);
    this.surface = surface;
    this.store.set({ background: renderer && !backgroundReady(renderer) ? (renderer.progress?.() ?? null) : null });
    if (renderer && !backgroundReady(renderer)) void this.prepareBackground(surface, renderer);
    return () => {
      observer?.disconnect();
      surface.renderer?.dispose();
      surface.renderer = undefined;
      if (this.surface === surface) this.surface = null;
    };
  }

  /**
   * Builds the landscape's programs a piece per task (each compile in a task
   * of its own, the setup drawing and answering in between) and shows the
   * progress; a piece that fails leaves the fallback picture. Stops when the
   * surface goes or gets another renderer.
   */
  private async prepareBackground(surface: Surface, renderer: BackgroundRenderer): Promise<void> {
    while (!backgroundReady(renderer)) {
      await (this.host.nextPiece ?? nextTask)();
      if (surface.renderer !== renderer) return;
      if (!renderer.prepare?.(surface.width, surface.height)) {
        renderer.dispose();
        surface.renderer = undefined;
        break;
      }
      if (this.surface === surface && !backgroundReady(renderer)) this.store.set({ background: renderer.progress?.() ?? null });
    }
    if (this.surface === surface) this.store.set({ background: null });
  }

  /** One frame: the battle stepped while it runs, its sounds, the scene and the radar drawn. */
  frame(tick: FrameTick): void {
    const surface = this.surface;
    if (!surface) return;
    const m = Math.min(50, Math.max(0, tick.rawDtMs));
    const dt = Math.min(0.035, m / 1000);
    this.smoothedFrame += (m - this.smoothedFrame) * 0.08;
    const { width: W, height: H } = surface;
    const { input, profile } = this.host;
    const { rangePercent, speedLimit } = this.store.get();
    const pose = input.poseRef.current;
    const angles = pose?.filteredAngles ?? { yaw: 0, pitch: 0, roll: 0 };
    const p = poseToBoardPoint(angles, profile.comfortRange, rangePercent);
    const cursor = { x: (p.x / 100) * W, y: (p.y / 100) * H };
    const state = this.state;
    if (this.screen === "playing" && input.ready && !pageIsHidden()) {
      stepAirCombat(state, dt, W, H, cursor, speedLimit, () => this.finishAirCombat("death"));
      takeSample(this.log, state.elapsedMs, input.poseRef.current);
      if (tick.nowMs - this.lastHud >= 90) {
        this.store.set({ hud: airCombatHud(state) });
        this.lastHud = tick.nowMs;
      }
    }
    this.playSounds(state);
    const t = tick.nowMs;
    if (
      state.bullets.length > reducedEffectsThresholds.projectiles ||
      state.enemies.length > reducedEffectsThresholds.enemies ||
      state.particles.length > reducedEffectsThresholds.particles ||
      this.smoothedFrame > 20.5
    ) {
      this.reducedUntil = t + 900;
    }
    const reduced = t < this.reducedUntil;
    // In the light mode the first frame on a surface draws the background
    // alone: the page's canvas builds a program for each kind of drawing at
    // its first use, and the whole scene's first frame built them all in one
    // task.
    if (this.lightMode && surface.frames++ === 0) {
      surface.context.clearRect(0, 0, W, H);
      drawBackground(surface.context, surface.renderer, state.camera, W, H, state.elapsedMs);
      return;
    }
    drawAirCombatScene(surface.context, state, W, H, cursor, surface.images, surface.renderer, reduced);
    if (this.screen !== "idle") drawRadar(surface.context, state, W, H, reduced);
  }

  private playSounds(state: AirCombatState): void {
    const events = state.audioEvents.splice(0);
    const audio = this.audio;
    if (!audio || audio.state !== "running") return;
    for (const event of events) {
      try {
        playAirCombatSound(audio, event, this.soundTimes);
      } catch {
        // A sound that cannot play is dropped.
      }
    }
  }

  dispose(): void {
    void this.audio?.close().catch(() => undefined);
    this.audio = null;
  }
}
