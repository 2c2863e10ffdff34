// The frame of the five framed arcade games: exit button, HUD with stats and
// actions, the settings panel, the board with the ready card and the pause
// menu, and the help line.
import { useEffect, useState, type ReactNode } from "react";
import { ZuzuCalibrateButton, ZuzuGameExitButton } from "../../frame/components";
import type { PoseInput } from "../../input/types";
import { difficultyProgressionNotes, type DifficultyProgression } from "../../scoring/motionMetrics";
import type { ArcadeGameConfig } from "./record";
import { formatGameClock } from "./gameRules";
import type { ArcadePhase } from "./useArcadeController";
import { swallowPointer } from "./swallowPointer";
import "../../styles/tokens.css";
import "./arcadeBase.css";
import "./arcade.css";

export type ArcadeTheme = "harbor" | "deepsea" | "firefly" | "rhythm" | "memory";

export interface ArcadeFrameProps {
  title: string;
  subtitle: string;
  theme: ArcadeTheme;
  instruction: string;
  input: PoseInput;
  config: ArcadeGameConfig;
  setConfig: (config: ArcadeGameConfig) => void;
  phase: ArcadePhase;
  paused: boolean;
  pauseReason: string;
  pause: () => void;
  resume: () => void;
  recalibrate: () => void;
  elapsedMs: number;
  level: number;
  start: () => void;
  finish: () => void;
  returnToSettings: () => void;
  leaveToHome: () => void;
  score: number;
  successes: number;
  misses: number;
  successLabel?: string;
  missLabel?: string;
  levelLabel?: string;
  progressionNote?: string;
  showDifficultySetting?: boolean;
  extraSettings?: ReactNode;
  startLabel?: string;
  idleOverlay?: ReactNode;
  children?: ReactNode;
}

const difficultyOptions = [
  [1, "第 1 级 · 熟悉"],
  [2, "第 2 级 · 进阶"],
  [3, "第 3 级 · 挑战"],
] as const;

const progressionOptions: readonly (readonly [DifficultyProgression, string])[] = [
  ["time", "按时间进阶（原规则）"],
  ["fixed", "固定难度"],
  ["performance", "按任务表现调整"],
];

const rangeOptions = [60, 80, 100] as const;
const timeOptions = [60, 90, 120] as const;

export function ArcadeFrame(props: ArcadeFrameProps) {
  const {
    input,
    config,
    setConfig,
    phase,
    paused,
    successLabel = "命中",
    missLabel = "漏失",
    showDifficultySetting = true,
    startLabel = "开始",
  } = props;
  const playing = phase === "playing";
  const [settingsOpen, setSettingsOpen] = useState(true);
  useEffect(() => {
    if (playing) setSettingsOpen(false);
  }, [playing]);
  const signalMissing = !input.streamReady || !input.calibrated;
  const showPause = playing && (paused || signalMissing);
  const levelText = props.levelLabel ?? `第 ${props.level} 级`;
  const note = props.levelLabel ? props.progressionNote : difficultyProgressionNotes[config.difficultyProgression ?? "time"];
  return (
    <main className={`arcade-game arcade-${props.theme} ${playing ? "is-playing" : "is-idle"}`}>
      <ZuzuGameExitButton
        label={playing ? "训练菜单" : props.idleOverlay ? "放弃本局并返回首页" : "返回首页"}
        onClick={playing ? () => props.pause() : props.leaveToHome}
      />
      <header className="arcade-hud">
        <div className="arcade-title">
          <small>{props.subtitle}</small>
          <strong>{props.title}</strong>
        </div>
        <div className="arcade-stats">
          <span>得分 {props.score}</span>
          <span>
            {successLabel} {props.successes}
          </span>
          <span>
            {missLabel} {props.misses}
          </span>
          <span>时间 {formatGameClock(props.elapsedMs)}</span>
          <span className={`arcade-level level-${props.level}`}>{levelText}</span>
        </div>
        <div className="arcade-actions">
          <ZuzuCalibrateButton input={input} onCalibrate={props.recalibrate} />
          <button type="button" aria-expanded={settingsOpen} disabled={playing} onClick={() => setSettingsOpen((o) => !o)}>
            设置
          </button>
          {playing ? (
            <>
              <button type="button" disabled={paused && !input.ready} onClick={paused ? () => props.resume() : () => props.pause()}>
                {paused ? "继续" : "暂停"}
              </button>
              <button type="button" className="arcade-finish" onClick={props.finish}>
                结束并保存
              </button>
            </>
          ) : (
            <button type="button" className="primary" disabled={!input.ready} onClick={props.start}>
              {startLabel}
            </button>
          )}
        </div>
      </header>
      {settingsOpen && !playing ? (
        <section className="arcade-settings" aria-label="游戏设置">
          {showDifficultySetting ? (
            <label>
              <span>起始难度</span>
              <select
                value={config.difficulty}
                onChange={(e) => setConfig({ ...config, difficulty: Number(e.target.value) as 1 | 2 | 3 })}
              >
                {difficultyOptions.map(([v, t]) => (
                  <option key={v} value={v}>
                    {t}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          {showDifficultySetting && !props.levelLabel ? (
            <label>
              <span>难度方式</span>
              <select
                value={config.difficultyProgression ?? "time"}
                onChange={(e) => setConfig({ ...config, difficultyProgression: e.target.value as DifficultyProgression })}
              >
                {progressionOptions.map(([v, t]) => (
                  <option key={v} value={v}>
                    {t}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          {props.extraSettings}
          <label>
            <span>舒适范围</span>
            <select
              value={config.rangePercent}
              onChange={(e) => setConfig({ ...config, rangePercent: Number(e.target.value) as 60 | 80 | 100 })}
            >
              {rangeOptions.map((v) => (
                <option key={v} value={v}>
                  个人范围的 {v}%
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>训练时间</span>
            <select
              value={config.timeLimitSeconds}
              onChange={(e) => setConfig({ ...config, timeLimitSeconds: Number(e.target.value) as 60 | 90 | 120 })}
            >
              {timeOptions.map((v) => (
                <option key={v} value={v}>
                  {v} 秒
                </option>
              ))}
            </select>
          </label>
          <p className="arcade-settings-note">
            <span>{input.calibrated ? "中立位已校准" : "保持舒适中立姿势后点击「校准」"}</span>
            {note ? <span>{note}</span> : null}
          </p>
        </section>
      ) : null}
      <section
        className="arcade-board"
        onPointerDown={input.beginPointer}
        onPointerMove={input.movePointer}
        onPointerUp={input.endPointer}
        onPointerCancel={input.endPointer}
      >
        {props.children}
        {!playing ? (
          (props.idleOverlay ?? (
            <div className="arcade-ready">
              <small>{input.calibrated ? "准备完成" : "等待校准"}</small>
              <strong>{props.instruction}</strong>
              <span>{input.calibrated ? "点击右上角「开始」进入训练" : "先在右上角完成校准"}</span>
            </div>
          ))
        ) : null}
        {showPause ? (
          <div
            className="arcade-interrupted arcade-pause-menu"
            role="dialog"
            aria-modal="true"
            aria-label="训练已暂停"
            {...swallowPointer}
          >
            <strong>{signalMissing ? "姿态信号中断" : props.pauseReason}</strong>
            <p>当前不计时、不判分；已完成的进度保留。</p>
            <div className="arcade-pause-actions">
              <button type="button" className="primary" disabled={!input.ready} onClick={() => props.resume()}>
                继续训练
              </button>
              <button type="button" disabled={!input.streamReady} onClick={() => props.recalibrate()}>
                重新校准
              </button>
              <button type="button" onClick={props.finish}>
                结束并保存
              </button>
              <button type="button" onClick={props.returnToSettings}>
                放弃本局并返回设置
              </button>
            </div>
          </div>
        ) : null}
      </section>
      <div className="arcade-board-edge" aria-hidden="true" />
      <footer className="arcade-help">
        <span>{props.instruction}</span>
        <span className="arcade-help-sim">模拟操作：方向键控制转头和抬低头，也可在画面中拖动。</span>
      </footer>
    </main>
  );
}
