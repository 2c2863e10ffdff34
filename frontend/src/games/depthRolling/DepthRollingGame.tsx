// The depth-rolling game screen: the setup's choices, one level's scene on
// the canvas, and the controller's snapshot rendered as the HUD, the ready
// panel and the run's cards. The run itself lives in the controller.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { ZuzuGameExitButton } from "../../frame/components";
import type { GameScreenProps } from "../../frame/types";
import { depthRollingPauseReasons, isDepthRollingRun as isRun, type DepthRollingSceneFactory } from "./controller";
import { DepthRollingCards, DepthRollingHud, DepthRollingSetup, type DepthRollingScreenView } from "./panels";
import {
  depthRollingLevels,
  depthRollingRunObjectives,
  type DepthRollingAssistance,
  type DepthRollingMode,
  type DepthRollingSpeedMode,
} from "./rules";
import type { DepthRollingBallSkin } from "./record";
import { createDepthRollingScene } from "./scene";
import { useDepthRollingController } from "./useDepthRollingController";
import "../../styles/tokens.css";
import "./depthRolling.css";

export { depthRollingPauseReasons } from "./controller";
export { DepthRollingObjectiveList, DepthRollingPowerUpIcon } from "./panels";

export interface DepthRollingGameProps extends GameScreenProps {
  /** The scene factory (tests hand in one without WebGL). */
  createScene?: DepthRollingSceneFactory;
}

const levels = depthRollingLevels();

export default function DepthRollingGame(props: DepthRollingGameProps) {
  const { input, profile } = props;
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
  const [objectivesOpen, setObjectivesOpen] = useState(false);
  const level = levels[levelIndex]!;
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const [controller, snapshot] = useDepthRollingController(level, comfort, props);
  const { gameState, sceneReady, preparation, toast, stats, hud } = snapshot;

  // The scene is rebuilt for a new level, skin or comfort range only.
  useEffect(
    () => controller.mountScene(canvasRef.current, level, ballSkin, comfort, createScene),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [levelIndex, ballSkin, comfortKey, createScene],
  );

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

  const run = controller.run;
  const showToast = toast && (gameState === "playing" || gameState === "paused" || gameState === "recovering" || gameState === "levelComplete");
  const inputPaused = (gameState === "playing" || gameState === "paused" || gameState === "recovering") && !input.ready;
  const objectives = useMemo(() => depthRollingRunObjectives(run.level, run.stats), [run, stats, run.level]);
  const view: DepthRollingScreenView = {
    ...snapshot,
    controller,
    run,
    input,
    levels,
    level,
    levelIndex,
    setLevelIndex,
    mode,
    chooseMode,
    speedMode,
    setSpeedMode,
    cruisePercent,
    setCruisePercent,
    headRangePercent,
    setHeadRangePercent,
    headRangeFromPointer,
    angle: (value) => Math.max(5, (value * headRangePercent) / 100).toFixed(1),
    assistance,
    setAssistance,
    ballSkin,
    setBallSkin,
    objectivesOpen,
    setObjectivesOpen,
    comfort,
    ready: input.ready && sceneReady && preparation.ready,
    modeLine: `${mode === "campaign" ? "闯关模式" : "自由模式"} · ${speedMode === "simple" ? "简单控制" : "加速控制"} · 第 ${hud.level}/8 关 · ${hud.levelName}`,
    completeCount: hud.objectives.filter((item) => item.complete).length,
    objectives,
    respawnIndex: run.ball.recoveryCheckpointId ? run.level.checkpoints.findIndex((item) => item.id === run.ball.recoveryCheckpointId) + 1 : 0,
    inputPaused,
    start: () => controller.start({ mode, speedMode, cruisePercent, headRangePercent, assistance }, level, ballSkin),
    resume: controller.resume,
    nextLevel: () => {
      const next = controller.nextLevel(levels, levelIndex);
      if (next !== null) setLevelIndex(next);
    },
    recalibrate: controller.recalibrate,
    finishRun: controller.finishRun,
    pause: controller.pause,
    discard: controller.discard,
    leave: controller.leave,
    defaultPauseReason: depthRollingPauseReasons.default,
  };

  return (
    <main className={`depth-rolling-game${snapshot.rendering ? " is-rendering" : ""}`}>
      <ZuzuGameExitButton
        onClick={controller.exit}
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
        {snapshot.rendering ? "纵深滚球 3D 场景已就绪" : "3D 场景正在载入"}
      </p>
      <DepthRollingHud {...view} />
      <DepthRollingSetup {...view} />
      <DepthRollingCards {...view} />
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
