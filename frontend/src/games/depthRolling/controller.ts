// The depth-rolling run controller, outside React, in parts that share one
// run context: the snapshot the screen renders, the level's scene, the
// phases with their pauses (the outside triggers' texts as a table), the
// frame step around the rules (HUD, toasts, cues, the scene drawn) and the
// record handed to `complete` from the shared motion recorder. The screen
// calls the controller's actions; `useDepthRollingController` wires it to
// the page (frames, pause triggers, the P key).
import { screenHeadParts } from "../../data/gameRecord";
import { createMotionRecorder, type MotionRecorder } from "../../frame/sessionClock";
import { createSnapshotStore, type SnapshotStore } from "../../frame/snapshotStore";
import { pageIsHidden, type PauseTrigger, type PauseTriggerTable } from "../../frame/pauseTriggers";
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

/** What every part of the controller shares: the run, its recorder, its scene and the snapshot. */
interface RunContext {
  readonly run: DepthRollingRun;
  readonly recorder: MotionRecorder<PoseSample>;
  readonly store: SnapshotStore<DepthRollingSnapshot>;
  host: DepthRollingHost;
  scene: DepthRollingScene | null;
  /** The scene's preparation is done: frames may step the run. */
  prepared: boolean;
  ballSkin: DepthRollingBallSkin;
  /** The record was handed over (or is being built). */
  saving: boolean;
  /** The samples taken when a campaign's last level finished. */
  samples: PoseSample[] | null;
  startedAt: string | null;
}

const makeHud = (run: DepthRollingRun) => depthRollingHudSnapshot(run.level, run.ball, run.stats, run.settings.mode);

/** Mirrors the run's state into the snapshot and keeps the recorder in step: it records only while playing. */
function syncState(ctx: RunContext) {
  const { run, recorder, host, store } = ctx;
  if (run.state === "playing") recorder.resume(host.input);
  else recorder.pause(host.input);
  store.set({ gameState: run.state, pauseReason: run.pauseReason ?? "", countdown: run.recoveryCountdown });
}

/** The record of the run, handed to `complete` once. */
function finishRunRecord(ctx: RunContext) {
  const { run, recorder, host } = ctx;
  if (run.state === "idle" || ctx.saving) return;
  ctx.saving = true;
  const input = host.input;
  const taken = ctx.samples ?? recorder.finish(input);
  if (run.state === "playing") recorder.resume(input);
  const motion = recorder.summarize(depthRollingMotionSummary);
  const session = buildDepthRollingSession({
    ...screenHeadParts({ participant: host.participant, profile: host.profile, input }),
    id: crypto.randomUUID(),
    startedAt: ctx.startedAt,
    endedAt: new Date().toISOString(),
    sampleCount: taken.length,
    settings: run.settings,
    ballSkin: ctx.ballSkin,
    state: run.state,
    level: run.level,
    ballZ: run.ball.z,
    stats: run.stats,
    motion,
  });
  host.complete(session, taken);
}

/** Builds the scene of `level` on `canvas`; returns its teardown. The run goes back to the level's start. */
function mountLevelScene(
  ctx: RunContext,
  canvas: HTMLCanvasElement | null,
  level: DepthRollingLevel,
  ballSkin: DepthRollingBallSkin,
  comfortRange: ComfortRange,
  createScene: DepthRollingSceneFactory,
): () => void {
  const { run, store } = ctx;
  run.level = level;
  run.comfortRange = { ...comfortRange };
  run.ball = createDepthRollingBall(level, run.settings.cruisePercent);
  run.clockMs = 0;
  ctx.ballSkin = ballSkin;
  ctx.prepared = false;
  store.set({ hud: makeHud(run), sceneReady: false, preparation: { ready: false, text: "正在载入场景…" }, rendering: false, sceneError: "" });
  if (!canvas) return () => undefined;
  let built: DepthRollingScene;
  let current = true;
  const onProgress = (next: DepthRollingPreparation) => {
    if (current && !next.ready) store.set({ preparation: next });
  };
  try {
    built = createScene(canvas, level, { ballSkin, onProgress });
  } catch (error) {
    store.set({ sceneError: `3D 场景载入失败：${error instanceof Error ? error.message : String(error)}` });
    return () => undefined;
  }
  const done = () => {
    if (!current) return;
    ctx.prepared = true;
    store.set({ preparation: { ready: true, text: "" } });
  };
  if (built.prepared) void built.prepared.then(done);
  else done();
  ctx.scene = built;
  store.set({ renderMode: built.quality?.reason ?? "", sceneReady: true });
  const onResize = () => built.resize();
  window.addEventListener("resize", onResize);
  return () => {
    current = false;
    window.removeEventListener("resize", onResize);
    ctx.scene = null;
    ctx.prepared = false;
    built.dispose();
  };
}

/** The kinds of the running power-ups, in a set kept from frame to frame. */
function activeKinds(active: ReadonlyMap<DepthRollingPowerUpKind, unknown>, into: Set<DepthRollingPowerUpKind>): Set<DepthRollingPowerUpKind> {
  into.clear();
  for (const kind of active.keys()) into.add(kind);
  return into;
}

/** The frame step: the rules' step, its events, the scene drawn, the HUD now and then. */
function createFrameStep(ctx: RunContext, effects: { audio: () => AudioContext | null; showMoment: (text: string) => void }) {
  const { run, recorder, store } = ctx;
  let hudAt = -Infinity;
  const activePowerUps = new Set<DepthRollingPowerUpKind>();
  // One render state for every frame, filled in place.
  const view: DepthRollingRenderState = {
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
  const fillView = (renderSeconds: number) => {
    view.ball = run.ball;
    view.speed = run.ball.speed;
    view.elapsedMs = run.stats.activeElapsedMs;
    view.hazardElapsedMs = run.ball.hazardElapsedMs;
    view.deltaSeconds = renderSeconds;
    view.recovering = run.state === "recovering";
    view.heartCollected = run.stats.heartCollected;
    view.collectedCoinIds = run.stats.coins;
    view.passedCheckpointIds = run.stats.checkpoints;
    view.collectedPowerUpIds = run.ball.collectedPowerUpIds;
    view.activePowerUps = activeKinds(run.ball.activePowerUps, activePowerUps);
    return view;
  };

  return (tick: FrameTick) => {
    const current = ctx.scene;
    if (!current) return;
    const input = ctx.host.input;
    const before = run.state;
    // A level's scene still being prepared (the next level of a campaign)
    // holds the run: nothing moves that the player cannot see.
    if (!ctx.prepared) return;
    try {
      const result = depthRollingFrameStep(run, tick.dtSeconds * 1000, {
        angles: input.poseRef.current?.filteredAngles ?? null,
        ready: input.ready,
        streamReady: input.streamReady,
        pageVisible: !pageIsHidden(),
        calibrate: () => input.calibrate(),
      });
      let changed = run.state !== before;
      for (const event of result.events) {
        if (event.type === "cue") {
          const context = effects.audio();
          if (context) playDepthRollingCue(context, event.cue);
        } else if (event.type === "burst") current.effect(event.kind, event.at);
        else if (event.type === "toast") effects.showMoment(event.text);
        else if (event.type === "levelFinished" && event.runComplete) {
          ctx.samples = recorder.finish(input);
          changed = true;
        } else changed = true;
      }
      if (run.state === "recovering") store.set({ countdown: run.recoveryCountdown });
      const drawn = current.render(fillView(result.renderSeconds));
      if (drawn !== false) store.set({ rendering: true });
      if (changed) syncState(ctx);
      if (changed || tick.nowMs - hudAt >= 90) {
        hudAt = tick.nowMs;
        store.set({ hud: makeHud(run), stats: { ...run.stats } });
      }
    } catch (error) {
      depthRollingPause(run, depthRollingPauseReasons.frameError);
      run.events = [];
      ctx.scene = null;
      store.set({ sceneReady: false, sceneError: `3D 场景运行中断：${error instanceof Error ? error.message : String(error)}` });
      syncState(ctx);
    }
  };
}

/** The run's phases: start, pauses (by hand and by the outside triggers), resume, the next level, discard, leave. */
function createPhases(ctx: RunContext, audio: () => AudioContext | null) {
  const { run, recorder, store } = ctx;
  const pause = (reason: string) => {
    if (depthRollingPause(run, reason)) {
      run.events = [];
      syncState(ctx);
    }
  };
  const leave = () => {
    recorder.pause(ctx.host.input);
    ctx.host.back();
  };
  const resume = () => {
    if (!ctx.host.input.ready || !ctx.scene) return;
    if (pageIsHidden()) return;
    if (depthRollingResume(run)) syncState(ctx);
  };
  return {
    pause,
    leave,
    resume,

    /** Starts the run with the setup's settings, once the scene is prepared and the input ready. */
    start(settings: DepthRollingSettings, level: DepthRollingLevel, ballSkin: DepthRollingBallSkin) {
      const input = ctx.host.input;
      if (run.state !== "idle" || !input.ready || !ctx.scene || !ctx.prepared) return;
      audio();
      ctx.saving = false;
      ctx.samples = null;
      ctx.ballSkin = ballSkin;
      run.settings = settings;
      run.level = level;
      depthRollingStartRun(run);
      ctx.startedAt = new Date().toISOString();
      recorder.begin(input);
      store.set({ hud: makeHud(run), stats: { ...run.stats } });
      syncState(ctx);
    },

    /** The next campaign level after a finished one; returns its index, or null when there is none to go to. */
    nextLevel(levels: readonly DepthRollingLevel[], levelIndex: number): number | null {
      if (run.state !== "levelComplete" || run.settings.mode !== "campaign" || !ctx.host.input.ready) return null;
      const index = Math.min(7, levelIndex + 1);
      depthRollingStartLevel(run, levels[index]!);
      syncState(ctx);
      return index;
    },

    recalibrate() {
      const input = ctx.host.input;
      if (!input.streamReady) return;
      pause(depthRollingPauseReasons.calibration);
      if (input.calibrate()) depthRollingAfterCalibration(run);
    },

    /** Drops a paused run and goes back to the setup. */
    discard() {
      if (run.state !== "paused") return;
      recorder.pause(ctx.host.input);
      ctx.saving = false;
      ctx.samples = null;
      run.state = "idle";
      run.pausedFrom = null;
      run.pauseReason = null;
      run.ball = createDepthRollingBall(run.level, run.settings.cruisePercent);
      syncState(ctx);
    },

    /** The exit button: saves a finished run, pauses a running one, leaves the setup. */
    exit() {
      const state = run.state;
      if (state === "complete") finishRunRecord(ctx);
      else if (isDepthRollingRun(state)) pause(depthRollingPauseReasons.default);
      else leave();
    },

    /** An outside trigger: Escape leaves the setup; otherwise the run pauses with the trigger's text. */
    trigger(trigger: PauseTrigger, text: string) {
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
      if (isDepthRollingRun(run.state) && run.state !== "paused" && !ctx.host.input.ready) pause(depthRollingPauseReasons.inputLost);
    },
  };
}

/** The run's sounds and its passing moments (toasts), with what they hold until disposed. */
function createEffects(store: SnapshotStore<DepthRollingSnapshot>) {
  let audioContext: AudioContext | null = null;
  let toastTimer: ReturnType<typeof setTimeout> | null = null;
  return {
    audio(): AudioContext | null {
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
    },
    showMoment(text: string) {
      store.set({ toast: text });
      if (toastTimer) clearTimeout(toastTimer);
      toastTimer = setTimeout(() => store.set({ toast: "" }), 1450);
    },
    dispose() {
      if (toastTimer) clearTimeout(toastTimer);
      void audioContext?.close().catch(() => undefined);
      audioContext = null;
    },
  };
}

export type DepthRollingController = ReturnType<typeof createDepthRollingController>;

export function createDepthRollingController(first: { level: DepthRollingLevel; comfortRange: ComfortRange; host: DepthRollingHost }) {
  const run: DepthRollingRun = createDepthRollingRun({ level: first.level, comfortRange: first.comfortRange });
  const store = createSnapshotStore<DepthRollingSnapshot>({
    gameState: run.state,
    sceneReady: false,
    preparation: { ready: false, text: "正在载入场景…" },
    renderMode: "",
    rendering: false,
    sceneError: "",
    toast: "",
    pauseReason: "",
    countdown: 3,
    hud: makeHud(run),
    stats: run.stats,
  });
  const ctx: RunContext = {
    run,
    recorder: createMotionRecorder<PoseSample>(),
    store,
    host: first.host,
    scene: null,
    prepared: false,
    ballSkin: "abyss",
    saving: false,
    samples: null,
    startedAt: null,
  };
  const effects = createEffects(store);
  const phases = createPhases(ctx, effects.audio);
  return {
    run,
    getSnapshot: store.get,
    subscribe: store.subscribe,
    /** The screen's latest props (input, participant, callbacks). */
    setHost(next: DepthRollingHost) {
      ctx.host = next;
    },
    /** Builds the scene of `level` on `canvas`; returns its teardown. The run goes back to the level's start. */
    mountScene: (canvas: HTMLCanvasElement | null, level: DepthRollingLevel, ballSkin: DepthRollingBallSkin, comfortRange: ComfortRange, createScene: DepthRollingSceneFactory) =>
      mountLevelScene(ctx, canvas, level, ballSkin, comfortRange, createScene),
    frame: createFrameStep(ctx, effects),
    ...phases,
    finishRun: () => finishRunRecord(ctx),
    dispose() {
      effects.dispose();
      ctx.recorder.pause(ctx.host.input);
    },
  };
}
