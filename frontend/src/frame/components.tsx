// The shared kit of the movement tasks and the games: the head dot and its
// board, the calibrate and exit buttons, the frame of a running task with its
// pause overlay, the start screen of a task with its settings drawer, and the
// heading of a setup page.
import { useEffect, useRef, type ReactNode } from "react";
import { defaultComfortRange, type AngleTriple, type PoseInput, type ThoraxPoseInput } from "../input/types";
import type { ZuzuProfile } from "../data/model";
import { poseToDotPoint, type BoardPoint } from "./boardMath";
import { useTrackedPoint } from "./trackingHooks";
import "./components.css";

type AnyInput = PoseInput | ThoraxPoseInput;

const ZERO_ANGLES: AngleTriple = { yaw: 0, pitch: 0, roll: 0 };

export function ZuzuHeadDot({ point }: { point: BoardPoint }) {
  const latest = useRef(point);
  latest.current = point;
  const { trackRef } = useTrackedPoint<HTMLSpanElement>(() => latest.current);
  return (
    <span className="zuzu-head-dot-track" role="img" aria-label="实时头部旋转角度" ref={trackRef}>
      <span className="zuzu-head-dot" />
    </span>
  );
}

export interface ZuzuDotBoardProps {
  input: AnyInput;
  profile?: Pick<ZuzuProfile, "comfortRange"> | null;
  showDot?: boolean;
  showWhenUncalibrated?: boolean;
  children?: ReactNode;
  className?: string;
  pointMapper?: (angles: AngleTriple) => BoardPoint;
}

export function ZuzuDotBoard({
  input,
  profile,
  showDot = true,
  showWhenUncalibrated = false,
  children,
  className = "",
  pointMapper,
}: ZuzuDotBoardProps) {
  const angles = input.pose?.filteredAngles ?? ZERO_ANGLES;
  const point = pointMapper ? pointMapper(angles) : poseToDotPoint(angles, profile?.comfortRange ?? defaultComfortRange);
  const visible = showDot && (input.ready || (showWhenUncalibrated && input.streamReady));
  return (
    <div
      className={`zuzu-dot-board ${className}`.trimEnd()}
      onPointerDown={input.beginPointer}
      onPointerMove={input.movePointer}
      onPointerUp={input.endPointer}
      onPointerCancel={input.endPointer}
    >
      {children}
      {visible ? <ZuzuHeadDot point={point} /> : null}
    </div>
  );
}

export function ZuzuCalibrateButton({ input, onCalibrate }: { input: AnyInput; onCalibrate?: () => void }) {
  return (
    <button
      type="button"
      disabled={!input.streamReady}
      onClick={() => {
        if (onCalibrate) onCalibrate();
        else input.calibrate();
      }}
    >
      {input.calibrated ? "重新校准" : "校准"}
    </button>
  );
}

export function ZuzuGameExitButton({ onClick, label = "返回首页" }: { onClick: () => void; label?: string }) {
  return (
    <button type="button" className="zuzu-game-exit-button" aria-label={label} onClick={onClick}>
      <span aria-hidden="true">←</span>
      {label}
    </button>
  );
}

function DeviceState({ input }: { input: AnyInput }) {
  return input.status.connected ? (
    <span className="connected">设备已连接</span>
  ) : (
    <span className="disconnected">设备未连接</span>
  );
}

export interface ZuzuSessionShellProps {
  title: string;
  input: AnyInput;
  profile?: ZuzuProfile | null;
  paused: boolean;
  setPaused: (paused: boolean) => void;
  cancel: () => void;
  children?: ReactNode;
  hideDotOnPause?: boolean;
  minimal?: boolean;
  allowRecalibration?: boolean;
  showHeaderRecalibration?: boolean;
  onRecalibrate?: () => void;
  headerContent?: ReactNode;
  overlayExitLabel?: string;
  activityLabel?: string;
  className?: string;
}

/** Heading and text of the pause overlay for the input's state. */
export function pauseOverlayTexts(
  input: Pick<AnyInput, "streamReady" | "calibrated">,
  allowRecalibration: boolean,
  activityLabel: string,
): { heading: string; text: string } {
  const assessment = activityLabel === "评估";
  if (!input.streamReady) {
    return {
      heading: assessment ? "输入已中断，评估已暂停" : "输入已中断，训练和计分已暂停",
      text: "系统正在等待设备恢复；模拟模式可返回后重新进入。",
    };
  }
  if (!input.calibrated) {
    return allowRecalibration
      ? { heading: "请重新校准后继续", text: "保持舒适中立位，再点击下方按钮。" }
      : { heading: "中立位已失效，请重新开始评估", text: "请停止本次评估，重新校准中立位后再开始。" };
  }
  return {
    heading: `${activityLabel}已暂停`,
    text: assessment ? "评估操作已暂停，准备好后可继续。" : "当前不会累计时间或成绩。",
  };
}

export function ZuzuSessionShell({
  title,
  input,
  paused,
  setPaused,
  cancel,
  children,
  hideDotOnPause = false,
  minimal = false,
  allowRecalibration = true,
  showHeaderRecalibration = allowRecalibration,
  onRecalibrate,
  headerContent,
  overlayExitLabel,
  activityLabel = "训练",
  className,
}: ZuzuSessionShellProps) {
  const lost = !input.streamReady || !input.calibrated;
  const recalibrate = () => {
    if (onRecalibrate) onRecalibrate();
    else input.calibrate();
  };
  const classes = ["zuzu-session-shell"];
  if (minimal) classes.push("zuzu-minimal-shell");
  if (lost || paused) classes.push("is-paused");
  if (className) classes.push(className);
  const texts = pauseOverlayTexts(input, allowRecalibration, activityLabel);
  return (
    <div className={classes.join(" ")}>
      <header className="zuzu-session-header">
        {headerContent ?? (
          <>
            <button type="button" className="zuzu-stop-button" onClick={cancel}>
              停止训练
            </button>
            <div>
              {minimal ? null : <small>Velmora</small>}
              <strong>{title}</strong>
            </div>
            <div className="zuzu-session-tools">
              <DeviceState input={input} />
              {allowRecalibration && showHeaderRecalibration ? (
                <button type="button" onClick={recalibrate}>
                  重新校准
                </button>
              ) : null}
              <button type="button" onClick={() => setPaused(!paused)}>
                {paused ? "继续" : "暂停"}
              </button>
            </div>
          </>
        )}
      </header>
      <div className={hideDotOnPause && lost ? "zuzu-content-hidden" : undefined}>{children}</div>
      {lost || paused ? (
        <div className="zuzu-pause-overlay">
          <div role="dialog" aria-modal="true" aria-label={`${activityLabel}已暂停`}>
            <strong>{texts.heading}</strong>
            <p>{texts.text}</p>
            {input.streamReady && !input.calibrated && allowRecalibration ? (
              <button type="button" className="primary" onClick={recalibrate}>
                将当前姿态设为中立位
              </button>
            ) : null}
            {paused && input.calibrated ? (
              <button type="button" className="primary" onClick={() => setPaused(false)}>
                继续{activityLabel}
              </button>
            ) : null}
            {overlayExitLabel ? (
              <button type="button" className="secondary" onClick={cancel}>
                {overlayExitLabel}
              </button>
            ) : null}
          </div>
        </div>
      ) : null}
    </div>
  );
}

export interface ZuzuLaunchShellProps {
  title: string;
  description: string;
  input: AnyInput;
  back: () => void;
  start: () => void;
  settingsOpen: boolean;
  setSettingsOpen: (open: boolean) => void;
  settings?: ReactNode;
  children?: ReactNode;
  minimal?: boolean;
}

export function ZuzuLaunchShell({
  title,
  description,
  input,
  back,
  start,
  settingsOpen,
  setSettingsOpen,
  settings,
  children,
  minimal = false,
}: ZuzuLaunchShellProps) {
  const setOpenRef = useRef(setSettingsOpen);
  setOpenRef.current = setSettingsOpen;
  useEffect(() => {
    if (!settingsOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpenRef.current(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [settingsOpen]);
  const close = () => setSettingsOpen(false);
  return (
    <div className={`zuzu-session-shell zuzu-launch-shell${minimal ? " zuzu-minimal-shell" : ""}`}>
      <header className="zuzu-session-header zuzu-launch-header">
        <button type="button" className="zuzu-back-button" onClick={back}>
          ← 返回
        </button>
        <div>
          {minimal ? null : <small>{description}</small>}
          <strong>{title}</strong>
        </div>
        <div className="zuzu-session-tools">
          <DeviceState input={input} />
          <button type="button" disabled={!input.streamReady} onClick={() => input.calibrate()}>
            {input.calibrated ? "重新校准" : "校准"}
          </button>
          <button type="button" aria-expanded={settingsOpen} onClick={() => setSettingsOpen(true)}>
            设置
          </button>
          <button type="button" className="zuzu-launch-start" disabled={!input.ready} onClick={start}>
            开始
          </button>
        </div>
      </header>
      <main className="zuzu-training-stage zuzu-launch-stage">{children}</main>
      {settingsOpen ? (
        <>
          <button type="button" className="zuzu-settings-scrim" aria-label="关闭设置" onClick={close} />
          <aside className="zuzu-training-settings" role="dialog" aria-modal="true" aria-label={`${title}设置`}>
            <header>
              <div>
                <small>训练参数</small>
                <strong>{title}设置</strong>
              </div>
              <button type="button" aria-label="关闭设置" onClick={close}>
                ×
              </button>
            </header>
            <div className="zuzu-training-settings-body">{settings}</div>
            <button type="button" className="primary zuzu-settings-done" onClick={close}>
              完成
            </button>
          </aside>
        </>
      ) : null}
    </div>
  );
}

export function ZuzuSetupHeading({
  eyebrow,
  title,
  description,
  back,
}: {
  eyebrow: string;
  title: string;
  description: string;
  back: () => void;
}) {
  return (
    <>
      <button type="button" className="back" onClick={back}>
        ‹ 返回Velmora
      </button>
      <header className="zuzu-setup-heading">
        <p className="eyebrow">{eyebrow}</p>
        <h1>{title}</h1>
        <p>{description}</p>
      </header>
    </>
  );
}
