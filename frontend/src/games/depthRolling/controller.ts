// The depth-rolling run controller, outside React: the run's phases, the
// pause texts of the outside triggers, the shared motion recorder, one
// level's scene with the frame step around the rules, the HUD, toasts and
// cues, and the record handed to `complete`. The screen renders the
// controller's snapshot and calls its actions; `useDepthRollingController`
// wires it to the page (frames, pause triggers, the P key).
import { screenHeadParts } from "../../data/gameRecord";
import { createMotionRecorder } from "../../frame/sessionClock";
import type { PauseTriggerTable } from "../../frame/pauseTriggers";
import type { FrameTick } from "../../frame/frameDriver";
import type { GameScreenProps } from "../../frame/types";
import type { ComfortRange, PoseInput, PoseSample } from "../../input/types";
import { playDepthRollingCue } from "./cues";
import type { DepthRollingGameState } from "./control";
import type { DepthRollingLevel, DepthRollingPowerUpKind } from "./levels";
import { buildDepthRollingSession, depthRollingHudSnapshot, depthRollingMotionSummary, type DepthRollingBallSkin, type DepthRollingHudSnapshot } from "./record";
import type { DepthRollingPreparation, DepthRollingRenderState, DepthRollingScene } from "./scene";
import { createDepthRollingBall, createDepthRollingRun, type DepthRollingRun, type DepthRollingRunStats, type DepthRollingSettings } from "./state";
import {
  depthRollingAfterCalibration,
  depthRollingFrameStep,
  depthRollingPause,
  depthRollingResume,
  depthRollingStartLevel,
  depthRollingStartRun,
} from "./step";

export const depthRollingPauseReasons = Object.freeze({
  default: "暂停期间不累计用时、进度和姿态数据",
  inputLost: "输入中断，请连接并校准后继续",
  blur: "窗口已失去焦点，准备好后点击继续",
  hidden: "已切换到后台，准备好后点击继续",
  calibration: "校准后点击继续训练",
  frameError: "画面已中断，可以保存本次训练后退出",
});

/** The outside pause triggers and the text each leaves on the pause card (Escape on the ready panel leaves instead). */
export const depthRollingPauseTriggers: PauseTriggerTable = Object.freeze({
  hidden: depthRollingPauseReasons.hidden,
  blur: depthRollingPauseReasons.blur,
  escape: depthRollingPauseReasons.default,
});

export type DepthRollingSceneFactory = (
  canvas: HTMLCanvasElement,
  level: DepthRollingLevel,
  options: { ballSkin: string; onProgress?: (preparation: DepthRollingPreparation) => void },
) => DepthRollingScene;

export const isDepthRollingRun = (state: DepthRollingGameState) =>
  state === "playing" || state === "paused" || state === "recovering" || state === "levelComplete";

/** What the screen shows, replaced as a whole whenever any of it changes. */
export interface DepthRollingSnapshot {
  gameState: DepthRollingGameState;
  sceneReady: boolean;
  /** The scene's preparation (images, programs, uploads): play starts once it is done. */
  preparation: DepthRollingPreparation;
  renderMode: string;
  /** A frame of the scene has been drawn. */
  rendering: boolean;
  sceneError: string;
  toast: string;
  pauseReason: string;
  countdown: number;
  hud: DepthRollingHudSnapshot;
  stats: DepthRollingRunStats;
}

/** What the controller needs of the screen's props. */
export type DepthRollingHost = Pick<GameScreenProps, "participant" | "profile" | "back" | "complete"> & { input: PoseInput };

/** The kinds of the running power-ups, in a set kept from frame to frame. */
function activeKinds(active: ReadonlyMap<DepthRollingPowerUpKind, unknown>, into: Set<DepthRollingPowerUpKind>): Set<DepthRollingPowerUpKind> {
  into.clear();
  for (const kind of active.keys()) into.add(kind);
  return into;
}

export type DepthRollingController = ReturnType<typeof createDepthRollingController>;

export function createDepthRollingController(first: { level: DepthRollingLevel; comfortRange: ComfortRange; host: DepthRollingHost }) {
  let host = first.host;
  const run: DepthRollingRun = createDepthRollingRun({ level: first.level, comfortRange: first.comfortRange });
  const recorder = createMotionRecorder<PoseSample>();
  let audioContext: AudioContext | null = null;
  let saving = false;
  let samples: PoseSample[] | null = null;
  let startedAt: string | null = null;
  let toastTimer: ReturnType<typeof setTimeout> | null = null;
  let hudAt = -Infinity;
  let scene: DepthRollingScene | null = null;
  let prepared = false;
  const activePowerUps = new Set<DepthRollingPowerUpKind>();
  // One render state for every frame, filled in place.
  const renderState: DepthRollingRenderState = {
    ball: { x: 0, y: 0, z: 0 },
    speed: 0,
    elapsedMs: 0,
    hazardElapsedMs: 0,
    deltaSeconds: 0,
    recovering: false,
    heartCollected: false,
    collectedCoinIds: new Set(),
    passedCheckpointIds: new Set(),
    collectedPowerUpIds: new Set(),
    activePowerUps: new Set(),
  };
  const makeHud = () => depthRollingHudSnapshot(run.level, run.ball, run.stats, run.settings.mode);

  let snapshot: DepthRollingSnapshot = Object.freeze({
    gameState: run.state,
    sceneReady: false,
    preparation: { ready: false, text: "正在载入场景…" },
    renderMode: "",
    rendering: false,
    sceneError: "",
    toast: "",
    pauseReason: "",
    countdown: 3,
    hud: makeHud(),
    stats: run.stats,
  });
  const listeners = new Set<() => void>();
  const set = (changes: Partial<DepthRollingSnapshot>) => {
    if ((Object.keys(changes) as (keyof DepthRollingSnapshot)[]).every((key) => Object.is(snapshot[key], changes[key]))) return;
    snapshot = Object.freeze({ ...snapshot, ...changes });
    for (const listener of listeners) listener();
  };

  /** Mirrors the run's state into the snapshot and keeps the recorder in step: it records only while playing. */
  const syncState = () => {
    if (run.state === "playing") recorder.resume(host.input);
    else recorder.pause(host.input);
    set({ gameState: run.state, pauseReason: run.pauseReason ?? "", countdown: run.recoveryCountdown });
  };

  const showMoment = (text: string) => {
    set({ toast: text });
    if (toastTimer) clearTimeout(toastTimer);
    toastTimer = setTimeout(() => set({ toast: "" }), 1450);
  };

  const audio = (): AudioContext | null => {
    const Context = globalThis.AudioContext ?? (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Context) return null;
    if (!audioContext) {
      try {
        audioContext = new Context();
      } catch {
        return null;
      }
    }
    if (audioContext.state === "suspended") void audioContext.resume().catch(() => undefined);
    return audioContext;
  };

  const pause = (reason: string) => {
    if (depthRollingPause(run, reason)) {
      run.events = [];
      syncState();
    }
  };

  const leave = () => {
    recorder.pause(host.input);
    host.back();
  };

  const finishRun = () => {
    if (run.state === "idle" || saving) return;
    saving = true;
    const input = host.input;
    const taken = samples ?? recorder.finish(input);
    if (run.state === "playing") recorder.resume(input);
    const motion = recorder.summarize(depthRollingMotionSummary);
    const session = buildDepthRollingSession({
      ...screenHeadParts({ participant: host.participant, profile: host.profile, input }),
      id: crypto.randomUUID(),
      startedAt,
      endedAt: new Date().toISOString(),
      sampleCount: taken.length,
      settings: run.settings,
      ballSkin: ballSkinInUse,
      state: run.state,
      level: run.level,
      ballZ: run.ball.z,
      stats: run.stats,
      motion,
    });
    host.complete(session, taken);
  };
  let ballSkinInUse: DepthRollingBallSkin = "abyss";

  const resume = () => {
    if (!host.input.ready || !scene) return;
    if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
    if (depthRollingResume(run)) syncState();
  };

  return {
    run,
    getSnapshot: () => snapshot,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    /** The screen's latest props (input, participant, callbacks). */
    setHost(next: DepthRollingHost) {
      host = next;
    },

    /** Builds the scene of `level` on `canvas`; returns its teardown. The run goes back to the level's start. */
    mountScene(canvas: HTMLCanvasElement | null, level: DepthRollingLevel, ballSkin: DepthRollingBallSkin, comfortRange: ComfortRange, createScene: DepthRollingSceneFactory) {
      run.level = level;
      run.comfortRange = { ...comfortRange };
      run.ball = createDepthRollingBall(level, run.settings.cruisePercent);
      run.clockMs = 0;
      ballSkinInUse = ballSkin;
      prepared = false;
      set({ hud: makeHud(), sceneReady: false, preparation: { ready: false, text: "正在载入场景…" }, rendering: false, sceneError: "" });
      if (!canvas) return () => undefined;
      let built: DepthRollingScene;
      let current = true;
      const onProgress = (next: DepthRollingPreparation) => {
        if (current && !next.ready) set({ preparation: next });
      };
      try {
        built = createScene(canvas, level, { ballSkin, onProgress });
      } catch (error) {
        set({ sceneError: `3D 场景载入失败：${error instanceof Error ? error.message : String(error)}` });
        return () => undefined;
      }
      const done = () => {
        if (!current) return;
        prepared = true;
        set({ preparation: { ready: true, text: "" } });
      };
      if (built.prepared) void built.prepared.then(done);
      else done();
      scene = built;
      set({ renderMode: built.quality?.reason ?? "", sceneReady: true });
      const onResize = () => built.resize();
      window.addEventListener("resize", onResize);
      return () => {
        current = false;
        window.removeEventListener("resize", onResize);
        scene = null;
        prepared = false;
        built.dispose();
      };
    },

    /** One frame: the rules' step, its events, the scene drawn, the HUD now and then. */
    frame(tick: FrameTick) {
      const current = scene;
      if (!current) return;
      const input = host.input;
      const before = run.state;
      // A level's scene still being prepared (the next level of a campaign)
      // holds the run: nothing moves that the player cannot see.
      if (!prepared) return;
      try {
        const result = depthRollingFrameStep(run, tick.dtSeconds * 1000, {
          angles: input.poseRef.current?.filteredAngles ?? null,
          ready: input.ready,
          streamReady: input.streamReady,
          pageVisible: typeof document === "undefined" || document.visibilityState !== "hidden",
          calibrate: () => input.calibrate(),
        });
        let changed = run.state !== before;
        for (const event of result.events) {
          if (event.type === "cue") {
            const context = audio();
            if (context) playDepthRollingCue(context, event.cue);
          } else if (event.type === "burst") current.effect(event.kind, event.at);
          else if (event.type === "toast") showMoment(event.text);
          else if (event.type === "levelFinished" && event.runComplete) {
            samples = recorder.finish(input);
            changed = true;
          } else changed = true;
        }
        if (run.state === "recovering") set({ countdown: run.recoveryCountdown });
        const view = renderState;
        view.ball = run.ball;
        view.speed = run.ball.speed;
        view.elapsedMs = run.stats.activeElapsedMs;
        view.hazardElapsedMs = run.ball.hazardElapsedMs;
        view.deltaSeconds = result.renderSeconds;
        view.recovering = run.state === "recovering";
        view.heartCollected = run.stats.heartCollected;
        view.collectedCoinIds = run.stats.coins;
        view.passedCheckpointIds = run.stats.checkpoints;
        view.collectedPowerUpIds = run.ball.collectedPowerUpIds;
        view.activePowerUps = activeKinds(run.ball.activePowerUps, activePowerUps);
        const drawn = current.render(view);
        if (drawn !== false) set({ rendering: true });
        if (changed) syncState();
        if (changed || tick.nowMs - hudAt >= 90) {
          hudAt = tick.nowMs;
          set({ hud: makeHud(), stats: { ...run.stats } });
        }
      } catch (error) {
        depthRollingPause(run, depthRollingPauseReasons.frameError);
        run.events = [];
        scene = null;
        set({ sceneReady: false, sceneError: `3D 场景运行中断：${error instanceof Error ? error.message : String(error)}` });
        syncState();
      }
    },

    /** Starts the run with the setup's settings, once the scene is prepared and the input ready. */
    start(settings: DepthRollingSettings, level: DepthRollingLevel, ballSkin: DepthRollingBallSkin) {
      const input = host.input;
      if (run.state !== "idle" || !input.ready || !scene || !prepared) return;
      audio();
      saving = false;
      samples = null;
      ballSkinInUse = ballSkin;
      run.settings = settings;
      run.level = level;
      depthRollingStartRun(run);
      startedAt = new Date().toISOString();
      recorder.begin(input);
      set({ hud: makeHud(), stats: { ...run.stats } });
      syncState();
    },

    resume,

    /** The next campaign level after a finished one; returns its index, or null when there is none to go to. */
    nextLevel(levels: readonly DepthRollingLevel[], levelIndex: number): number | null {
      if (run.state !== "levelComplete" || run.settings.mode !== "campaign" || !host.input.ready) return null;
      const index = Math.min(7, levelIndex + 1);
      depthRollingStartLevel(run, levels[index]!);
      syncState();
      return index;
    },

    recalibrate() {
      const input = host.input;
      if (!input.streamReady) return;
      pause(depthRollingPauseReasons.calibration);
      if (input.calibrate()) depthRollingAfterCalibration(run);
    },

    /** Drops a paused run and goes back to the setup. */
    discard() {
      if (run.state !== "paused") return;
      recorder.pause(host.input);
      saving = false;
      samples = null;
      run.state = "idle";
      run.pausedFrom = null;
      run.pauseReason = null;
      run.ball = createDepthRollingBall(run.level, run.settings.cruisePercent);
      syncState();
    },

    pause,
    leave,
    finishRun,

    /** The exit button: saves a finished run, pauses a running one, leaves the setup. */
    exit() {
      const state = run.state;
      if (state === "complete") finishRun();
      else if (isDepthRollingRun(state)) pause(depthRollingPauseReasons.default);
      else leave();
    },

    /** An outside trigger: Escape leaves the setup; otherwise the run pauses with the trigger's text. */
    trigger(trigger: "hidden" | "blur" | "escape", text: string) {
      if (trigger === "escape" && run.state === "idle") leave();
      else pause(text);
    },

    /** The P key: pauses a moving run, resumes a paused one. */
    togglePause() {
      if (run.state === "playing" || run.state === "recovering") pause(depthRollingPauseReasons.default);
      else if (run.state === "paused") resume();
    },

    /** The input went away while a run was moving. */
    inputChanged() {
      if (isDepthRollingRun(run.state) && run.state !== "paused" && !host.input.ready) pause(depthRollingPauseReasons.inputLost);
    },

    dispose() {
      if (toastTimer) clearTimeout(toastTimer);
      recorder.pause(host.input);
      void audioContext?.close().catch(() => undefined);
      audioContext = null;
    },
  };
}
