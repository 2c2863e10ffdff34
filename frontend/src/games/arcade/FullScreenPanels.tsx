// The header actions and the ready and game-over cards of the two full-screen
// games: the same words and buttons over each game's own board.
import type { ReactNode } from "react";
import { ZuzuCalibrateButton } from "../../frame/components";
import type { PoseInput } from "../../input/types";
import { swallowPointer } from "./swallowPointer";

export interface FullScreenHudActionsProps {
  className: string;
  input: PoseInput;
  playing: boolean;
  onCalibrate(): void;
  onPause(): void;
  onStart(): void;
}

/** Recalibrate, pause while a round runs, and start when the input is ready. */
export function FullScreenHudActions({ className, input, playing, onCalibrate, onPause, onStart }: FullScreenHudActionsProps) {
  return (
    <div className={className}>
      <ZuzuCalibrateButton input={input} onCalibrate={onCalibrate} />
      {playing ? (
        <button type="button" onClick={onPause}>
          暂停
        </button>
      ) : null}
      <button type="button" className="primary" disabled={playing || !input.ready} onClick={onStart}>
        开始
      </button>
    </div>
  );
}

export function FullScreenReadyPanel({ className, calibrated }: { className: string; calibrated: boolean }) {
  return (
    <div className={className} aria-live="polite">
      {calibrated ? (
        <>
          <strong>准备完成</strong>
          <span>点击右上角「开始」</span>
        </>
      ) : (
        <>
          <strong>请先校准</strong>
          <span>保持舒适中立姿势</span>
        </>
      )}
    </div>
  );
}

export interface FullScreenGameOverPanelProps {
  className?: string;
  title: string;
  children: ReactNode;
  onSave(): void;
  onRestart(): void;
}

/** The card over the board at the end of a round; its clicks never reach the board. */
export function FullScreenGameOverPanel({ className, title, children, onSave, onRestart }: FullScreenGameOverPanelProps) {
  return (
    <div className={className ? `game-over-panel ${className}` : "game-over-panel"} {...swallowPointer}>
      <small>本局结束</small>
      <strong>{title}</strong>
      <p>{children}</p>
      <div>
        <button type="button" onClick={onSave}>
          保存本局结果
        </button>
        <button type="button" className="primary" onClick={onRestart}>
          放弃本局并重新开始
        </button>
      </div>
    </div>
  );
}
