// The depth-rolling game screen: the ready panel with its settings, the run
// state machine, one level's scene with the frame loop around the rules'
// frame step, HUD, toasts, cues, pauses and recalibration, and the session
// record handed to `complete`.
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { screenHeadParts } from "../../data/gameRecord";
import { ZuzuGameExitButton } from "../../frame/components";
import { useFrameDriver, type FrameTick } from "../../frame/frameDriver";
import { createMotionRecorder } from "../../frame/sessionClock";
import type { GameScreenProps } from "../../frame/types";
import type { PoseSample } from "../../input/types";
import { playDepthRollingCue } from "./cues";
import {
  buildDepthRollingSession,
  createDepthRollingBall,
  createDepthRollingRun,
  depthRollingAfterCalibration,
  depthRollingCruiseFactor,
  depthRollingFailureLabels,
  depthRollingFrameStep,
  depthRollingHudSnapshot,
  depthRollingLevels,
  depthRollingMotionSummary,
  depthRollingPause,
  depthRollingPowerUpKinds,
  depthRollingPowerUps,
  depthRollingResume,
  depthRollingRunObjectives,
  depthRollingScore,
  depthRollingStartLevel,
  depthRollingStartRun,
  type DepthRollingAssistance,
  type DepthRollingBallSkin,
  type DepthRollingGameState,
  type DepthRollingHudSnapshot,
  type DepthRollingMode,
  type DepthRollingObjectiveState,
  type DepthRollingPowerUpKind,
  type DepthRollingRun,
  type DepthRollingSpeedMode,
} from "./index";
import {
  createDepthRollingScene,
  depthRollingBallSkins,
  depthRollingSkinPalettes,
  type DepthRollingPreparation,
  type DepthRollingRenderState,
  type DepthRollingScene,
} from "./scene";
import "../../styles/tokens.css";
import "./DepthRollingGame.css";

export const depthRollingPauseReasons = Object.freeze({
  default: "暂停期间不累计用时、进度和姿态数据",
  inputLost: "输入中断，请连接并校准后继续",
  blur: "窗口已失去焦点，准备好后点击继续",
  hidden: "已切换到后台，准备好后点击继续",
  calibration: "校准后点击继续训练",
  frameError: "画面已中断，可以保存本次训练后退出",
});

type SceneFactory = (
  canvas: HTMLCanvasElement,
  level: ReturnType<typeof depthRollingLevels>[number],
  options: { ballSkin: string; onProgress?: (preparation: DepthRollingPreparation) => void },
) => DepthRollingScene;

export interface DepthRollingGameProps extends GameScreenProps {
  /** The scene factory (tests hand in one without WebGL). */
  createScene?: SceneFactory;
}

const levels = depthRollingLevels();
const kmh = (speed: number) => Math.round(speed * 3.6);
const mmss = (ms: number) => {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
};
/** The kinds of the running power-ups, in a set kept from frame to frame. */
function activeKinds(active: ReadonlyMap<DepthRollingPowerUpKind, unknown>, into: Set<DepthRollingPowerUpKind>): Set<DepthRollingPowerUpKind> {
  into.clear();
  for (const kind of active.keys()) into.add(kind);
  return into;
}
const isRun = (state: DepthRollingGameState) =>
  state === "playing" || state === "paused" || state === "recovering" || state === "levelComplete";

export function DepthRollingPowerUpIcon({ kind }: { kind: DepthRollingPowerUpKind }) {
  const paths: Record<DepthRollingPowerUpKind, ReactNode> = {
    shield: <path d="M12 3 20 6v6c0 4-5 7-8 9-3-2-8-5-8-9V6z" />,
    magnet: (
      <>
        <path d="M5 4v9a7 7 0 0 0 14 0V4h-5v9a2 2 0 0 1-4 0V4z" />
        <path d="M5 8h5m4 0h5" />
      </>
    ),
    slowTime: (
      <>
        <circle cx="12" cy="12" r="9" />
        <path d="M12 6v6l4 2" />
      </>
    ),
    airStabilizer: (
      <>
        <ellipse cx="12" cy="12" rx="3" ry="6" />
        <path d="m9 11-7-4 2 8 5 1m6-5 7-4-2 8-5 1" />
      </>
    ),
    multiplier: (
      <>
        <path d="m12 2 9 10-9 10L3 12z" />
        <path d="M8 9c0-2 4-2 4 0 0 1-4 4-4 5h4m3-4 3 4m0-4-3 4" />
      </>
    ),
  };
  return (
    <svg
      className="depth-rolling-powerup-icon"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {paths[kind]}
    </svg>
  );
}

export function DepthRollingObjectiveList({ objectives }: { objectives: DepthRollingObjectiveState[] }) {
  return (
    <ul className="depth-rolling-objective-list">
      {objectives.map((objective) => (
        <li key={objective.id} className={objective.complete ? "complete" : undefined} title={objective.description}>
          <span className="mark" aria-hidden="true">
            {objective.complete ? "✓" : "○"}
          </span>
          <span className="label">{objective.label}</span>
          <span className="description">{objective.description}</span>
          <span className="count">
            {objective.current}/{objective.target}
          </span>
        </li>
      ))}
    </ul>
  );
}

export default function DepthRollingGame(props: DepthRollingGameProps) {
  const { input, profile, participant } = props;
  const createScene = props.createScene ?? createDepthRollingScene;
  const comfort = profile.comfortRange;
  const comfortKey = `${comfort.yawLeft}/${comfort.yawRight}/${comfort.pitchUp}/${comfort.pitchDown}`;

  const [mode, setMode] = useState<DepthRollingMode>("campaign");
  const [speedMode, setSpeedMode] = useState<DepthRollingSpeedMode>("simple");
  const [cruisePercent, setCruisePercent] = useState(100);
  const [headRangePercent, setHeadRangePercent] = useState(75);
  const [assistance, setAssistance] = useState<DepthRollingAssistance>("standard");
  const [ballSkin, setBallSkin] = useState<DepthRollingBallSkin>("abyss");
  const [levelIndex, setLevelIndex] = useState(0);
  const [gameState, setGameStateView] = useState<DepthRollingGameState>("idle");
  const [sceneReady, setSceneReady] = useState(false);
  // The scene's preparation (images, programs, uploads): play starts once it is done.
  const [preparation, setPreparation] = useState<DepthRollingPreparation>({ ready: false, text: "正在载入场景…" });
  const [renderMode, setRenderMode] = useState("");
  const [rendering, setRendering] = useState(false);
  const [sceneError, setSceneError] = useState("");
  const [toast, setToast] = useState("");
  const [pauseReason, setPauseReason] = useState("");
  const [countdown, setCountdown] = useState(3);
  const [objectivesOpen, setObjectivesOpen] = useState(false);

  const level = levels[levelIndex]!;
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const sceneRef = useRef<DepthRollingScene | null>(null);
  const inputRef = useRef(input);
  inputRef.current = input;
  const runRef = useRef<DepthRollingRun>(null as unknown as DepthRollingRun);
  if (!runRef.current) runRef.current = createDepthRollingRun({ level, comfortRange: comfort });
  const recorderRef = useRef(createMotionRecorder<PoseSample>());
  const audioRef = useRef<AudioContext | null>(null);
  const savingRef = useRef(false);
  const samplesRef = useRef<PoseSample[] | null>(null);
  const startedAtRef = useRef<string | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hudAt = useRef(-Infinity);
  const sceneReadyRef = useRef(false);
  const preparedRef = useRef(false);
  const activePowerUpsRef = useRef(new Set<DepthRollingPowerUpKind>());
  const renderStateRef = useRef<DepthRollingRenderState>({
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
  });
  const makeHud = () => depthRollingHudSnapshot(runRef.current.level, runRef.current.ball, runRef.current.stats, runRef.current.settings.mode);
  const [hud, setHud] = useState<DepthRollingHudSnapshot>(makeHud);
  const [stats, setStatsView] = useState(() => runRef.current.stats);

  /** Mirrors the run's state into React and keeps the recorder in step: it records only while playing. */
  const syncState = useCallback(() => {
    const run = runRef.current;
    const recorder = recorderRef.current;
    if (run.state === "playing") recorder.resume(inputRef.current);
    else recorder.pause(inputRef.current);
    setGameStateView(run.state);
    setPauseReason(run.pauseReason ?? "");
    setCountdown(run.recoveryCountdown);
  }, []);

  const showMoment = useCallback((text: string) => {
    setToast(text);
    if (toastTimer.current) clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(""), 1450);
  }, []);

  const audio = useCallback((): AudioContext | null => {
    const Context = globalThis.AudioContext ?? (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Context) return null;
    if (!audioRef.current) {
      try {
        audioRef.current = new Context();
      } catch {
        return null;
      }
    }
    if (audioRef.current.state === "suspended") void audioRef.current.resume().catch(() => undefined);
    return audioRef.current;
  }, []);

  const pause = useCallback(
    (reason: string) => {
      if (depthRollingPause(runRef.current, reason)) {
        runRef.current.events = [];
        syncState();
      }
    },
    [syncState],
  );

  // ---- scene mount ----
  useEffect(() => {
    const run = runRef.current;
    run.level = level;
    run.comfortRange = { ...comfort };
    run.ball = createDepthRollingBall(level, run.settings.cruisePercent);
    run.clockMs = 0;
    setHud(makeHud());
    setSceneReady(false);
    sceneReadyRef.current = false;
    preparedRef.current = false;
    setPreparation({ ready: false, text: "正在载入场景…" });
    setRendering(false);
    setSceneError("");
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    let scene: DepthRollingScene;
    let current = true;
    const onProgress = (next: DepthRollingPreparation) => {
      if (current && !next.ready) setPreparation(next);
    };
    try {
      scene = createScene(canvas, level, { ballSkin, onProgress });
    } catch (error) {
      setSceneError(`3D 场景载入失败：${error instanceof Error ? error.message : String(error)}`);
      return undefined;
    }
    const prepared = () => {
      if (!current) return;
      preparedRef.current = true;
      setPreparation({ ready: true, text: "" });
    };
    if (scene.prepared) void scene.prepared.then(prepared);
    else prepared();
    setRenderMode(scene.quality?.reason ?? "");
    sceneRef.current = scene;
    sceneReadyRef.current = true;
    setSceneReady(true);
    const onResize = () => scene.resize();
    window.addEventListener("resize", onResize);
    return () => {
      current = false;
      window.removeEventListener("resize", onResize);
      sceneRef.current = null;
      sceneReadyRef.current = false;
      preparedRef.current = false;
      scene.dispose();
    };
    // The scene is rebuilt for a new level, skin or comfort range only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [levelIndex, ballSkin, comfortKey, createScene]);

  // ---- frame loop ----
  const frame = (tick: FrameTick) => {
    const scene = sceneRef.current;
    if (!scene) return;
    const run = runRef.current;
    const current = inputRef.current;
    const before = run.state;
    // A level's scene still being prepared (the next level of a campaign)
    // holds the run: nothing moves that the player cannot see.
    if (!preparedRef.current) return;
    try {
      const result = depthRollingFrameStep(run, tick.dtSeconds * 1000, {
        angles: current.poseRef.current?.filteredAngles ?? null,
        ready: current.ready,
        streamReady: current.streamReady,
        pageVisible: typeof document === "undefined" || document.visibilityState !== "hidden",
        calibrate: () => current.calibrate(),
      });
      let changed = run.state !== before;
      for (const event of result.events) {
        if (event.type === "cue") {
          const context = audio();
          if (context) playDepthRollingCue(context, event.cue);
        } else if (event.type === "burst") scene.effect(event.kind, event.at);
        else if (event.type === "toast") showMoment(event.text);
        else if (event.type === "levelFinished" && event.runComplete) {
          samplesRef.current = recorderRef.current.finish(current);
          changed = true;
        } else changed = true;
      }
      if (run.state === "recovering" && run.recoveryCountdown !== countdown) setCountdown(run.recoveryCountdown);
      // One render state for every frame, filled in place.
      const view = renderStateRef.current;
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
      view.activePowerUps = activeKinds(run.ball.activePowerUps, activePowerUpsRef.current);
      const drawn = scene.render(view);
      if (!rendering && drawn !== false) setRendering(true);
      if (changed) syncState();
      if (changed || tick.nowMs - hudAt.current >= 90) {
        hudAt.current = tick.nowMs;
        setHud(makeHud());
        setStatsView({ ...run.stats });
      }
    } catch (error) {
      depthRollingPause(run, depthRollingPauseReasons.frameError);
      run.events = [];
      sceneRef.current = null;
      setSceneReady(false);
      setSceneError(`3D 场景运行中断：${error instanceof Error ? error.message : String(error)}`);
      syncState();
    }
  };
  useFrameDriver(frame, { maxStepSeconds: 0.04, running: sceneReady && !sceneError });

  // ---- actions ----
  const ready = input.ready && sceneReady && preparation.ready;
  const start = () => {
    const run = runRef.current;
    if (run.state !== "idle" || !input.ready || !sceneReadyRef.current || !preparedRef.current) return;
    audio();
    savingRef.current = false;
    samplesRef.current = null;
    run.settings = { mode, speedMode, cruisePercent, headRangePercent, assistance };
    run.level = level;
    depthRollingStartRun(run);
    startedAtRef.current = new Date().toISOString();
    recorderRef.current.begin(input);
    setHud(makeHud());
    setStatsView({ ...run.stats });
    syncState();
  };

  const resume = () => {
    const run = runRef.current;
    if (!input.ready || !sceneReadyRef.current) return;
    if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
    if (depthRollingResume(run)) syncState();
  };

  const nextLevel = () => {
    const run = runRef.current;
    if (run.state !== "levelComplete" || run.settings.mode !== "campaign" || !input.ready) return;
    const index = Math.min(7, levelIndex + 1);
    depthRollingStartLevel(run, levels[index]!);
    setLevelIndex(index);
    syncState();
  };

  const recalibrate = () => {
    if (!input.streamReady) return;
    pause(depthRollingPauseReasons.calibration);
    if (input.calibrate()) depthRollingAfterCalibration(runRef.current);
  };

  const leave = () => {
    recorderRef.current.pause(input);
    props.back();
  };

  const discard = () => {
    const run = runRef.current;
    if (run.state !== "paused") return;
    recorderRef.current.pause(input);
    savingRef.current = false;
    samplesRef.current = null;
    run.state = "idle";
    run.pausedFrom = null;
    run.pauseReason = null;
    run.ball = createDepthRollingBall(run.level, run.settings.cruisePercent);
    syncState();
  };

  const finishRun = () => {
    const run = runRef.current;
    if (run.state === "idle" || savingRef.current) return;
    savingRef.current = true;
    const samples = samplesRef.current ?? recorderRef.current.finish(input);
    if (run.state === "playing") recorderRef.current.resume(input);
    const motion = recorderRef.current.summarize(depthRollingMotionSummary);
    const endedAt = new Date().toISOString();
    const session = buildDepthRollingSession({
      ...screenHeadParts({ participant, profile, input }),
      id: crypto.randomUUID(),
      startedAt: startedAtRef.current,
      endedAt,
      sampleCount: samples.length,
      settings: run.settings,
      ballSkin,
      state: run.state,
      level: run.level,
      ballZ: run.ball.z,
      stats: run.stats,
      motion,
    });
    props.complete(session, samples);
  };

  const exit = () => {
    const state = runRef.current.state;
    if (state === "complete") finishRun();
    else if (isRun(state)) pause(depthRollingPauseReasons.default);
    else leave();
  };

  // ---- page events ----
  const actions = useRef({ exit, pause, resume, leave });
  actions.current = { exit, pause, resume, leave };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.repeat) return;
      const state = runRef.current.state;
      if (event.key === "Escape") {
        event.preventDefault();
        if (state === "idle") actions.current.leave();
        else actions.current.pause(depthRollingPauseReasons.default);
      } else if (event.key === "p" || event.key === "P") {
        if (state === "playing" || state === "recovering") actions.current.pause(depthRollingPauseReasons.default);
        else if (state === "paused") actions.current.resume();
      }
    };
    const onBlur = () => actions.current.pause(depthRollingPauseReasons.blur);
    const onVisibility = () => {
      if (document.visibilityState === "hidden") actions.current.pause(depthRollingPauseReasons.hidden);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", onBlur);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onBlur);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);

  useEffect(() => {
    if (isRun(runRef.current.state) && runRef.current.state !== "paused" && !input.ready) pause(depthRollingPauseReasons.inputLost);
  }, [input.ready, pause]);

  useEffect(
    () => () => {
      if (toastTimer.current) clearTimeout(toastTimer.current);
      recorderRef.current.pause(inputRef.current);
      void audioRef.current?.close().catch(() => undefined);
      audioRef.current = null;
    },
    [],
  );

  // ---- settings ----
  const chooseMode = (next: DepthRollingMode) => {
    if (gameState !== "idle") return;
    setMode(next);
    if (next === "campaign") setLevelIndex(0);
  };
  const headRangeFromPointer = (event: ReactPointerEvent<HTMLInputElement>) => {
    if (event.type === "pointermove" && (event.buttons & 1) === 0) return;
    const rect = event.currentTarget.getBoundingClientRect();
    if (!(rect.width > 0)) return;
    const f = Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width));
    setHeadRangePercent(Math.round((55 + 35 * f) / 5) * 5);
  };
  const angle = (value: number) => Math.max(5, (value * headRangePercent) / 100).toFixed(1);

  const run = runRef.current;
  const showToast = toast && (gameState === "playing" || gameState === "paused" || gameState === "recovering" || gameState === "levelComplete");
  const inputPaused = (gameState === "playing" || gameState === "paused" || gameState === "recovering") && !input.ready;
  const modeLine = `${mode === "campaign" ? "闯关模式" : "自由模式"} · ${speedMode === "simple" ? "简单控制" : "加速控制"} · 第 ${hud.level}/8 关 · ${hud.levelName}`;
  const objectives = useMemo(() => depthRollingRunObjectives(run.level, run.stats), [run, stats, run.level]);
  const completeCount = hud.objectives.filter((item) => item.complete).length;
  const respawnIndex = run.ball.recoveryCheckpointId ? run.level.checkpoints.findIndex((item) => item.id === run.ball.recoveryCheckpointId) + 1 : 0;

  return (
    <main className={`depth-rolling-game${rendering ? " is-rendering" : ""}`}>
      <ZuzuGameExitButton
        onClick={exit}
        label={gameState === "complete" ? "保存并返回" : isRun(gameState) ? "暂停 / 离开" : "返回首页"}
      />
      <canvas
        ref={canvasRef}
        className="depth-rolling-canvas"
        onPointerDown={(event) => input.beginPointer(event)}
        onPointerMove={(event) => input.movePointer(event)}
        onPointerUp={(event) => input.endPointer(event)}
        onPointerCancel={(event) => input.endPointer(event)}
      />
      <div className="depth-rolling-vignette" aria-hidden="true" />
      {isRun(gameState) && sceneReady && !preparation.ready ? <p className="depth-rolling-preparing">{preparation.text}</p> : null}
      <p className="depth-rolling-live" aria-live="polite">
        {rendering ? "纵深滚球 3D 场景已就绪" : "3D 场景正在载入"}
      </p>

      <header className="depth-rolling-hud">
        <div className="depth-rolling-title">
          <small>REALISTIC DEPTH ROLLING</small>
          <strong>纵深滚球</strong>
          <span className="subtitle">{modeLine}</span>
        </div>
        <dl className="depth-rolling-stats">
          <div>
            <dt>金币 </dt>
            <dd>
              {hud.coins}/{hud.totalCoins}
            </dd>
          </div>
          <div>
            <dt>坠落 </dt>
            <dd>{hud.deaths}</dd>
          </div>
          <div>
            <dt>检查点 </dt>
            <dd>{hud.checkpoints}</dd>
          </div>
          <div>
            <dt>用时 </dt>
            <dd>{mmss(hud.elapsedMs)}</dd>
          </div>
        </dl>
        <div className="depth-rolling-actions">
          <button type="button" onClick={recalibrate} disabled={!input.streamReady}>
            重新校准
          </button>
          {(gameState === "playing" || gameState === "paused" || gameState === "recovering") &&
            (gameState === "paused" ? (
              <button type="button" className="toggle" onClick={resume} disabled={!ready}>
                继续
              </button>
            ) : (
              <button type="button" className="toggle" onClick={() => pause(depthRollingPauseReasons.default)}>
                暂停
              </button>
            ))}
          {isRun(gameState) && (
            <button type="button" className="finish" onClick={finishRun}>
              结束并保存
            </button>
          )}
        </div>
      </header>

      {isRun(gameState) && (
        <>
          <section className="depth-rolling-telemetry">
            <div className="depth-rolling-health" aria-label={`剩余 ${hud.health} 颗心`}>
              <span className="caption">生命值</span>
              {[0, 1, 2].map((i) => (
                <span key={i} className={i < hud.health ? "active" : undefined}>
                  ♥
                </span>
              ))}
            </div>
            <div className="speed">
              <span>滚动速度</span>
              <strong>
                {kmh(hud.speed)}
                {" km/h"}
              </strong>
            </div>
            <div className="speed-mode">
              <span>速度控制</span>
              <strong>{speedMode === "simple" ? "简单匀速" : "低头加速"}</strong>
            </div>
          </section>
          {hud.combo > 1 && (
            <section className="depth-rolling-combo" aria-label="连续表现">
              <small>FLOW COMBO</small>
              <strong>{hud.combo}</strong>
              <span>{hud.comboMultiplier}× 积分</span>
              <span>奖励 +{hud.bonusScore}</span>
            </section>
          )}
          {hud.activePowerUps.length > 0 && (
            <section className="depth-rolling-powerups" aria-label="已激活道具">
              {hud.activePowerUps.map((item) => {
                const expiring = item.kind !== "shield" && item.remainingMs <= 2000;
                return (
                  <div key={item.kind} className={`${item.kind}${expiring ? " expiring" : ""}`}>
                    <DepthRollingPowerUpIcon kind={item.kind} />
                    <span>{depthRollingPowerUps[item.kind].label}</span>
                    <span>
                      {item.kind === "shield" ? "可抵挡 1 次" : `${Math.ceil(item.remainingMs / 1000)} 秒${expiring ? " · 即将结束" : ""}`}
                    </span>
                    <span className="depth-rolling-powerup-time" style={{ width: `${item.ratio * 100}%` }} />
                  </div>
                );
              })}
            </section>
          )}
          <section className="depth-rolling-progress">
            <span>关卡进度</span>
            <span className="bar">
              <span style={{ width: `${hud.progress}%` }} />
            </span>
            <span>{Math.round(hud.progress)}%</span>
          </section>
          <details className="depth-rolling-objectives" open={objectivesOpen} onToggle={(event) => setObjectivesOpen(event.currentTarget.open)}>
            <summary>
              本关目标 {completeCount}/{hud.objectives.length}
              <span>{objectivesOpen ? "收起" : "查看"}</span>
            </summary>
            <DepthRollingObjectiveList objectives={hud.objectives} />
          </details>
        </>
      )}

      {gameState === "idle" && (
        <section className="depth-rolling-ready">
          <div className="depth-rolling-ready-scroll">
            <small>第三人称 · 真实透视 · 海上纵深赛道</small>
            <h1>纵深滚球</h1>
            <p>左右转头控制小球，沿海上赛道收集金币、通过检查点</p>
            {renderMode ? <small className="depth-rolling-render-mode">{renderMode}</small> : null}
            <div className="depth-rolling-mode-picker" role="group" aria-label="游戏模式">
              <button type="button" aria-pressed={mode === "campaign"} className={mode === "campaign" ? "active" : undefined} onClick={() => chooseMode("campaign")}>
                <strong>闯关模式</strong>
                <span>连续挑战 8 关，失败从本关起点继续</span>
              </button>
              <button type="button" aria-pressed={mode === "free"} className={mode === "free" ? "active" : undefined} onClick={() => chooseMode("free")}>
                <strong>自由模式 · 检查点练习</strong>
                <span>任选一关，失败从最近检查点附近继续</span>
              </button>
            </div>
            <div className="depth-rolling-control-picker" role="group" aria-label="速度控制模式">
              <button type="button" aria-pressed={speedMode === "simple"} className={speedMode === "simple" ? "active" : undefined} onClick={() => setSpeedMode("simple")}>
                <strong>简单模式</strong>
                <span>只用左右转头，按下方设定速度前进</span>
              </button>
              <button type="button" aria-pressed={speedMode === "throttle"} className={speedMode === "throttle" ? "active" : undefined} onClick={() => setSpeedMode("throttle")}>
                <strong>加速模式</strong>
                <span>低头加速、仰头减速，弹簧起跳后保持起跳速度</span>
              </button>
            </div>
            <div className="depth-rolling-settings">
              <label>
                <span>前进速度 {cruisePercent}%</span>
                <input type="range" aria-label="前进速度" min={60} max={110} step={5} value={cruisePercent} onChange={(event) => setCruisePercent(Number(event.target.value))} />
                <small>本关基础巡航 {kmh(level.baseSpeed * depthRollingCruiseFactor(cruisePercent))} km/h</small>
              </label>
              <label>
                <span>头部活动范围 {headRangePercent}%</span>
                <input
                  type="range"
                  aria-label="头部活动范围"
                  min={55}
                  max={90}
                  step={5}
                  value={headRangePercent}
                  onChange={(event) => setHeadRangePercent(Number(event.target.value))}
                  onPointerDown={headRangeFromPointer}
                  onPointerMove={headRangeFromPointer}
                />
                <small>
                  左转 {angle(comfort.yawLeft)}° · 右转 {angle(comfort.yawRight)}°
                </small>
                {speedMode === "throttle" && (
                  <small>
                    低头 {angle(comfort.pitchDown)}° · 仰头 {angle(comfort.pitchUp)}°
                  </small>
                )}
                <small>达到上述角度时，游戏控制量达到上限</small>
              </label>
              <label>
                <span>收集辅助</span>
                <select aria-label="收集辅助" value={assistance} onChange={(event) => setAssistance(event.target.value as DepthRollingAssistance)}>
                  <option value="standard">标准收集</option>
                  <option value="assisted">扩大收集范围</option>
                </select>
                <small>扩大金币、道具与红心的横向收集范围</small>
              </label>
            </div>
            <div className="depth-rolling-level-preview" role="group" aria-label="选择关卡">
              {levels.map((item, index) => (
                <button
                  key={item.id}
                  type="button"
                  aria-pressed={index === levelIndex}
                  className={index === levelIndex ? "active" : undefined}
                  disabled={mode !== "free"}
                  onClick={() => setLevelIndex(index)}
                >
                  <small>LEVEL 0{item.number}</small>
                  <strong>{item.name}</strong>
                  <span>{item.subtitle}</span>
                </button>
              ))}
            </div>
            <details className="depth-rolling-extras">
              <summary>
                球体外观与道具说明 <span>4 款外观 · 5 种道具</span>
              </summary>
              <div className="depth-rolling-loadout">
                <small>BALL COLLECTION</small>
                <strong>选择球体外观</strong>
                <div className="depth-rolling-ball-picker" role="group" aria-label="球体外观">
                  {depthRollingBallSkins.map((item) => (
                    <button key={item.id} type="button" className={`${item.id}${item.id === ballSkin ? " active" : ""}`} aria-pressed={item.id === ballSkin} onClick={() => setBallSkin(item.id)}>
                      <span className="swatch" style={{ background: depthRollingSkinPalettes[item.id].ring }} />
                      <strong>{item.name}</strong>
                      <span>{item.detail}</span>
                    </button>
                  ))}
                </div>
              </div>
              <div className="depth-rolling-powerup-guide">
                <small>TACTICAL POWER-UPS</small>
                <strong>5 种赛道道具</strong>
                {depthRollingPowerUpKinds.map((kind) => (
                  <div key={kind} className={kind}>
                    <DepthRollingPowerUpIcon kind={kind} />
                    <strong>{depthRollingPowerUps[kind].label}</strong>
                    <span>{depthRollingPowerUps[kind].detail}</span>
                  </div>
                ))}
              </div>
            </details>
          </div>
          <div className="depth-rolling-ready-bottom">
            <p>
              {sceneReady && !preparation.ready
                ? preparation.text
                : !input.streamReady
                  ? "请先连接设备或启用模拟输入"
                  : input.calibrated ? "中立位已校准，可以开始" : "头部自然朝前，校准后开始"}
              <span>
                第 {level.number} 关 · {level.name}
              </span>
            </p>
            <button type="button" onClick={() => input.streamReady && input.calibrate()} disabled={!input.streamReady}>
              {input.calibrated ? "重新校准中立位" : "校准中立位"}
            </button>
            <button type="button" className="primary" onClick={start} disabled={!ready}>
              {!sceneReady ? "正在载入场景…" : !preparation.ready ? "正在准备场景…" : mode === "campaign" ? "开始闯关" : `开始第 ${level.number} 关`}
            </button>
          </div>
        </section>
      )}

      {gameState === "recovering" && input.ready && (
        <section className="depth-rolling-recovery">
          <small>FIXED RECOVERY VIEW</small>
          <h2>{run.ball.recoveryFailure ? depthRollingFailureLabels[run.ball.recoveryFailure] : "训练中断"}</h2>
          <strong className="countdown">{countdown}</strong>
          <p>镜头保持固定，请放松头颈</p>
          <p>
            {respawnIndex > 0 ? `从第 ${respawnIndex} 个检查点附近继续` : "倒计时结束后从当前关卡起点继续"}，该段道具可重新领取
          </p>
        </section>
      )}

      {gameState === "levelComplete" && (
        <section className="depth-rolling-level-complete">
          <small>CHECKPOINT ROUTE CLEARED</small>
          <h2>第 {run.level.number} 关完成</h2>
          <p>本关数据已保留，可以继续下一关或结束训练</p>
          <DepthRollingObjectiveList objectives={objectives} />
          <div className="depth-rolling-level-actions">
            <button type="button" className="finish" onClick={finishRun}>
              结束并保存
            </button>
            <button type="button" className="primary" onClick={nextLevel} disabled={!input.ready}>
              下一关
            </button>
          </div>
        </section>
      )}

      {(gameState === "paused" || inputPaused) && !sceneError && (
        <section className="depth-rolling-pause" aria-label="滚球暂停菜单">
          <h2>{!input.ready ? "输入中断，训练已暂停" : "训练已暂停"}</h2>
          <p>{sceneError || pauseReason || "准备好后点击继续训练"}</p>
          <div className="depth-rolling-pause-actions">
            <button type="button" className="primary" onClick={resume} disabled={!ready}>
              继续训练
            </button>
            <button type="button" onClick={recalibrate} disabled={!input.streamReady}>
              重新校准
            </button>
            <button type="button" className="finish" onClick={finishRun}>
              结束并保存
            </button>
            <button type="button" className="discard" onClick={discard}>
              放弃本次并返回设置
            </button>
          </div>
        </section>
      )}

      {gameState === "complete" && (
        <section className="depth-rolling-complete">
          <small>{run.settings.mode === "campaign" ? "ALL EIGHT ROUTES CLEARED" : "FREE ROUTE CLEARED"}</small>
          <h2>{run.settings.mode === "campaign" ? "纵深滚球完成" : `第 ${run.level.number} 关完成`}</h2>
          <dl className="depth-rolling-result-stats">
            <div>
              <dt>得分 </dt>
              <dd>
                {depthRollingScore({
                  coins: stats.coins.size,
                  checkpoints: stats.checkpoints.size,
                  levelsCompleted: stats.levelsCompleted,
                  deaths: stats.deaths,
                  bonusScore: stats.bonusScore,
                })}
              </dd>
            </div>
            <div>
              <dt>金币 </dt>
              <dd>{stats.coins.size}</dd>
            </div>
            <div>
              <dt>最大 Combo </dt>
              <dd>{stats.maximumCombo}</dd>
            </div>
            <div>
              <dt>道具 </dt>
              <dd>{stats.powerUps.size}</dd>
            </div>
          </dl>
          <DepthRollingObjectiveList objectives={objectives} />
          <button type="button" className="primary" onClick={finishRun}>
            保存训练记录
          </button>
        </section>
      )}

      {sceneError && (
        <section className="depth-rolling-error" role="alert">
          <h2>3D 场景载入失败</h2>
          <p>{sceneError}</p>
          {gameState !== "idle" && (
            <button type="button" className="finish" onClick={finishRun}>
              结束并保存
            </button>
          )}
          <button type="button" onClick={leave}>
            {gameState === "idle" ? "返回首页" : "放弃本次并返回首页"}
          </button>
        </section>
      )}

      {showToast && (
        <p className="depth-rolling-moment" aria-live="polite" key={toast}>
          {toast}
        </p>
      )}
      <footer className="depth-rolling-footer">
        <span>{speedMode === "simple" ? "简单模式 · 左右转头横移 · 小球匀速前进" : "加速模式 · 左右转头横移 · 低头加速 · 仰头减速"}</span>
        <span>姿态处理基线：neck-imu-v6</span>
      </footer>
    </main>
  );
}

