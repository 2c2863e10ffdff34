// The roller-coaster treasure hunt's run without React: the phases (idle,
// playing, paused), the pause triggers with the game's own texts, the world
// of the chosen ride mode built behind the setup, the frame step that rides,
// looks and collects, the HUD snapshot, the shared motion recorder, the
// sounds and the record. The screen owns one controller per mount and
// re-renders when it reports a change.
import { screenHeadParts } from "../../data/gameRecord";
import type { PauseTriggerTable } from "../../frame/pauseTriggers";
import { startFrameLoop, type FrameTick, type FrameTiming } from "../../frame/frameDriver";
import { createMotionRecorder } from "../../frame/sessionClock";
import type { GameScreenProps } from "../../frame/types";
import type { PoseSample } from "../../input/types";
import { createCoasterAudio, type CoasterAudio } from "./coasterAudio";
import type { CoasterScene } from "./scene";
import {
  buildCoasterRecord,
  coasterHudSnapshot,
  coasterMotionSummary,
  dropCoasterFocus,
  freshRunState,
  stepCoasterFocus,
  type CoasterHudSnapshot,
} from "./record";
import type { CoasterFrameInput, CoasterFrameResult } from "./coasterView";
import { coasterFrameDeltaMs, coasterLookAngles, coasterRouteProgress, type CoasterModeId, type LookAngles } from "./rules";

export type GameState = "idle" | "playing" | "paused";

export const coasterPauseReasons = Object.freeze({
  default: "暂停期间不累计时间、宝物和姿态数据",
  inputLost: "输入中断，请连接并校准后继续",
  hiddenInFrame: "已切换到后台",
  blur: "窗口已失去焦点，准备好后点击继续",
  hidden: "已切换到后台，准备好后点击继续",
  calibrate: "校准后点击继续寻宝",
  frameError: "画面已中断，可以保存本次训练后退出",
});

/** The outside events that pause the ride, with their texts (Escape on the setup screen leaves). */
export const coasterPauseTriggers: PauseTriggerTable = Object.freeze({
  hidden: coasterPauseReasons.hidden,
  blur: coasterPauseReasons.blur,
  escape: coasterPauseReasons.default,
});

export interface CoasterWorldApi {
  /** Resolves once the world is built and every program and texture it draws is ready. */
  create(canvas: HTMLCanvasElement, mode: CoasterModeId, options?: { onProgress?: (text: string) => void; signal?: AbortSignal }): Promise<CoasterScene>;
  dispose(world: CoasterScene): void;
  render(world: CoasterScene, input: CoasterFrameInput): CoasterFrameResult;
}

async function defaultWorldApi(): Promise<CoasterWorldApi> {
  const [scene, view] = await Promise.all([import("./scene"), import("./coasterView")]);
  return { create: scene.createCoasterScene, dispose: scene.disposeCoasterScene, render: view.renderCoasterFrame };
}

export interface RollerCoasterTreasureGameProps extends GameScreenProps {
  /** The world's builder, disposer and frame renderer (tests hand in fakes). */
  worldApi?: () => Promise<CoasterWorldApi>;
  /** The ride's sound (tests hand in a silent one). */
  createAudio?: () => CoasterAudio;
}

/** What the controller reads of the screen's props (the latest on every call). */
export type CoasterControllerProps = Pick<RollerCoasterTreasureGameProps, "participant" | "profile" | "input" | "back" | "complete">;

const pageVisible = () => typeof document === "undefined" || document.visibilityState !== "hidden";
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class CoasterController {
  state: GameState = "idle";
  mode: CoasterModeId = "sightseeing";
  worldReady = false;
  /** The preparation's progress text while the world is made ready. */
  preparing = "";
  /** The ride whose world is built and ready ("" while one is being built). */
  builtMode: CoasterModeId | "" = "";
  rendered = false;
  worldError = "";
  toast = "";
  pauseReason = "";
  ambience = true;
  extremeConfirmed = false;
  hud: CoasterHudSnapshot = coasterHudSnapshot(freshRunState(), "sightseeing");
  /** Called when something visible changed (the screen's re-render). */
  onChange: () => void = () => undefined;

  private run = freshRunState();
  private look: LookAngles = { yaw: 0, pitch: 0 };
  private hint: string | undefined = undefined;
  private startedAt: string | null = null;
  private readonly recorder = createMotionRecorder<PoseSample>();
  private audio: CoasterAudio | null = null;
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  private api: CoasterWorldApi | null = null;
  private readonly worldApi: () => Promise<CoasterWorldApi>;
  private readonly createAudio: () => CoasterAudio;

  constructor(
    private readonly props: () => CoasterControllerProps,
    options: Pick<RollerCoasterTreasureGameProps, "worldApi" | "createAudio"> = {},
  ) {
    this.worldApi = options.worldApi ?? defaultWorldApi;
    this.createAudio = options.createAudio ?? (() => createCoasterAudio());
  }

  private get input() {
    return this.props().input;
  }

  private changed(): void {
    this.onChange();
  }

  private moveTo(next: GameState): void {
    this.state = next;
    this.changed();
  }

  showToast(text: string, timed: boolean): void {
    if (this.toastTimer) clearTimeout(this.toastTimer);
    this.toastTimer = null;
    this.toast = text;
    this.changed();
    if (timed)
      this.toastTimer = setTimeout(() => {
        this.toast = "";
        this.changed();
      }, 1200);
  }

  private resetHud(mode: CoasterModeId): void {
    this.hint = undefined;
    this.hud = coasterHudSnapshot(this.run, mode);
    this.changed();
  }

  pauseRide(reason: string = coasterPauseReasons.default): void {
    if (this.state !== "playing") return;
    this.moveTo("paused");
    this.recorder.pause(this.input);
    dropCoasterFocus(this.run);
    this.audio?.pause();
    this.pauseReason = reason;
    this.changed();
  }

  finishRide(): void {
    if (this.state === "idle") return;
    this.moveTo("idle");
    this.audio?.pause();
    const { participant, profile, input, complete } = this.props();
    const samples = this.recorder.finish(input);
    const motion = this.recorder.summarize(coasterMotionSummary);
    const record = buildCoasterRecord({
      ...screenHeadParts({ participant, profile, input }),
      id: crypto.randomUUID(),
      startedAt: this.startedAt,
      endedAt: new Date().toISOString(),
      mode: this.mode,
      run: this.run,
      samples,
      motion,
    });
    complete(record, samples);
  }

  startRide(): void {
    if (this.state !== "idle" || !this.input.ready || !this.worldReady) return;
    this.run = freshRunState();
    this.startedAt = new Date().toISOString();
    this.recorder.begin(this.input);
    if (!this.audio) this.audio = this.createAudio();
    this.audio.start(this.ambience);
    this.resetHud(this.mode);
    this.showToast("", false);
    this.pauseReason = "";
    this.moveTo("playing");
  }

  togglePause(): void {
    if (this.state === "playing") {
      this.pauseRide();
      return;
    }
    if (this.state !== "paused" || !this.input.ready || !this.worldReady || !pageVisible()) return;
    this.recorder.resume(this.input);
    this.moveTo("playing");
    this.audio?.start(this.ambience);
    this.pauseReason = "";
    this.changed();
  }

  recalibrate(): void {
    const input = this.input;
    if (!input.streamReady) return;
    this.pauseRide(coasterPauseReasons.calibrate);
    const ok = input.calibrate();
    this.showToast(ok ? "中立位已重新校准" : "校准失败，请先正对前方并保持静止", false);
  }

  discardRide(): void {
    this.moveTo("idle");
    this.recorder.pause(this.input);
    this.audio?.pause();
    this.run = freshRunState();
    this.resetHud(this.mode);
    this.showToast("", false);
  }

  exitGame(): void {
    this.moveTo("idle");
    this.recorder.pause(this.input);
    this.audio?.pause();
    this.props().back();
  }

  selectMode(id: CoasterModeId): void {
    if (this.state !== "idle") return;
    this.mode = id;
    this.run = freshRunState();
    this.resetHud(id);
    this.showToast("", false);
    this.extremeConfirmed = false;
    this.changed();
  }

  setExtremeConfirmed(on: boolean): void {
    this.extremeConfirmed = on;
    this.changed();
  }

  setAmbience(on: boolean): void {
    this.ambience = on;
    this.changed();
    this.audio?.setAtmosphere(on);
  }

  /** An outside pause trigger (a hidden page, a lost focus, Escape) with its text. */
  trigger(trigger: string, text: string, event?: { preventDefault(): void }): void {
    if (trigger !== "escape") return this.pauseRide(text);
    event?.preventDefault();
    if (this.state === "idle") this.exitGame();
    else this.pauseRide(text);
  }

  /** The input went away: a running ride pauses. */
  inputChanged(): void {
    if (!this.input.ready) this.pauseRide(coasterPauseReasons.inputLost);
  }

  /**
   * Builds the world of the current mode on the canvas and rides it, a frame
   * at a time from the screen's frame source; returns what closes it.
   */
  openWorld(canvas: HTMLCanvasElement, timing: FrameTiming): () => void {
    const mode = this.mode;
    let cancelled = false;
    const abort = new AbortController();
    let world: CoasterScene | null = null;
    let loop: { stop(): void } | null = null;
    this.worldReady = false;
    this.rendered = false;
    this.worldError = "";
    this.preparing = "";
    this.changed();
    const buildStarted = timing.clock.now();
    const build = async () => {
      const api = this.api ?? (this.api = await this.worldApi());
      const built = await api.create(canvas, mode, {
        onProgress: (text) => {
          if (cancelled) return;
          this.preparing = text;
          this.changed();
        },
        signal: abort.signal,
      });
      if (cancelled) {
        api.dispose(built);
        return;
      }
      world = built;
      this.worldReady = true;
      this.builtMode = mode;
      this.changed();
      const step = this.frameStep(api, built, buildStarted, () => loop?.stop());
      loop = startFrameLoop(step, { clock: timing.clock, frames: timing.frames, maxStepSeconds: 0.05 });
    };
    build().catch((error: unknown) => {
      if (cancelled) return;
      this.worldReady = false;
      this.worldError = `3D 场景载入失败：${errorText(error)}`;
      this.changed();
    });
    return () => {
      cancelled = true;
      abort.abort();
      loop?.stop();
      if (world) this.api?.dispose(world);
      this.worldReady = false;
    };
  }

  /** The frame step of a built world: ride, look, collect, draw, and the HUD every 80 ms. */
  private frameStep(api: CoasterWorldApi, built: CoasterScene, startedAt: number, stop: () => void): (tick: FrameTick) => void {
    let previous = startedAt;
    let firstDrawn = false;
    let lastHud = 0;
    return (tick) => {
      const T = tick.nowMs;
      try {
        const dt = Math.min(0.05, Math.max(0, (T - previous) / 1000));
        previous = T;
        const current = this.input;
        if (this.state === "playing" && (!current.ready || !pageVisible())) this.pauseRide(pageVisible() ? coasterPauseReasons.inputLost : coasterPauseReasons.hiddenInFrame);
        const s = this.state;
        const m = this.mode;
        const run = this.run;
        run.elapsedMs += coasterFrameDeltaMs(dt * 1000, s === "playing", current.ready, pageVisible());
        if (s !== "paused") this.look = coasterLookAngles(current.poseRef.current?.filteredAngles ?? { yaw: 0, pitch: 0 });
        const progress = s === "idle" ? 0.017 : coasterRouteProgress(run.elapsedMs, m);
        const result = api.render(built, {
          mode: m,
          progress,
          elapsedSeconds: run.elapsedMs / 1000,
          headYaw: s === "idle" ? 0 : this.look.yaw,
          headPitch: s === "idle" ? 0 : this.look.pitch,
          playing: s === "playing",
          focusedTreasureId: run.focusedTreasureId,
          collectedTreasureIds: run.collected,
        });
        this.hint = result.direction;
        if (s === "playing") {
          const found = stepCoasterFocus(run, m, result.focusedTreasureId);
          if (found) {
            this.audio?.collect(found.golden, found.combo);
            this.showToast(found.toast, true);
          }
          if (coasterRouteProgress(run.elapsedMs, m) >= 1) {
            stop();
            this.finishRide();
            this.hud = { ...coasterHudSnapshot(run, m), direction: this.hint };
            this.changed();
            return;
          }
        }
        if (!firstDrawn) {
          firstDrawn = true;
          this.rendered = true;
          this.changed();
        }
        if (T - lastHud >= 80) {
          lastHud = T;
          this.hud = { ...coasterHudSnapshot(run, m), direction: this.hint };
          this.changed();
        }
      } catch (error) {
        stop();
        this.pauseRide(coasterPauseReasons.frameError);
        this.worldReady = false;
        this.worldError = `3D 场景渲染中断：${errorText(error)}`;
        this.changed();
      }
    };
  }

  /** Closing the screen: the recorder stops, the sound goes, no toast is left to clear. */
  close(): void {
    this.recorder.pause(this.input);
    this.audio?.dispose();
    this.audio = null;
    if (this.toastTimer) clearTimeout(this.toastTimer);
  }
}
