// The parts of the target-guard screen, each drawn from the controller's
// snapshot: the session buttons, the pause card, the heading with the
// progress, the board and the setup panel.
import { ZuzuCalibrateButton } from "../../frame/components";
import { ThoraxDevicePanel } from "../../frame/ThoraxDevicePanel";
import { ringText, targetDirectionText, targetGuardInstruction } from "./rules";
import type { TargetGuardView } from "./useTargetGuardController";

/** Pause, recalibrate and finish during a session. */
export function TargetSessionActions({ c }: { c: TargetGuardView }) {
  const { phase, ready, pause, resume, recalibrate, finishAndSave } = c;
  return (
    <div className="target-session-actions">
      <button type="button" disabled={phase === "paused" && !ready} onClick={phase === "paused" ? resume : () => pause()}>
        {phase === "paused" ? "继续" : "暂停"}
      </button>
      <button type="button" onClick={recalibrate}>
        重新校准
      </button>
      <button type="button" onClick={finishAndSave}>
        结束并保存
      </button>
    </div>
  );
}

/** The pause card. */
export function TargetPauseCard({ c }: { c: TargetGuardView }) {
  const { pauseReason, ready, resume, recalibrate, finishAndSave, back } = c;
  return (
    <div className="target-pause-overlay" role="dialog" aria-modal="true" aria-label="训练已暂停">
      <div>
        <h2>{pauseReason}</h2>
        <p>当前不计时、不判分。已完成的目标和采样均保留。</p>
        <button type="button" className="primary" disabled={!ready} onClick={resume}>
          继续训练
        </button>
        <button type="button" onClick={recalibrate}>
          重新校准
        </button>
        <button type="button" onClick={finishAndSave}>
          结束并保存
        </button>
        <button type="button" onClick={back}>
          放弃本次训练
        </button>
      </div>
    </div>
  );
}

/** The heading: instruction, signal and mode, the session's progress. */
export function TargetGuardHero({ c }: { c: TargetGuardView }) {
  const { settings, currentTarget, ready, multi, readouts, targets } = c;
  return (
    <header className="target-guard-hero">
      <div className="target-guard-heading">
        <small>PRECISION CONTROL LAB · 02</small>
        <h1>靶心守门</h1>
        <p>{targetGuardInstruction(settings, currentTarget)}</p>
      </div>
      <div className="target-guard-status" aria-label="训练状态">
        <span>{ready ? "姿态信号已就绪" : "等待姿态信号"}</span>
        <span>{multi ? "360° 多轴轨迹" : "水平精密轨迹"}</span>
      </div>
      <div className="target-guard-score">
        <small>SESSION PROGRESS</small>
        <strong>
          {readouts.completed}/{targets}
        </strong>
        <span>{multi ? `当前 ${ringText(readouts.ring)}` : `头部误差 ${Math.abs(readouts.headError).toFixed(1)}°`}</span>
      </div>
    </header>
  );
}

/** The board: the multi-axis dartboard or the two horizontal tracks, with the hold bar. */
export function TargetGuardStage({ c }: { c: TargetGuardView }) {
  const { pointer, phase, dual, multi, elements, currentTarget, settings, readouts, side } = c;
  return (
    <section
      className="target-guard-stage"
      onPointerDown={pointer.beginPointer}
      onPointerMove={pointer.movePointer}
      onPointerUp={pointer.endPointer}
      onPointerCancel={pointer.endPointer}
    >
      <div className="target-guard-sky" />
      <div className="target-lab-status" aria-hidden="true">
        <span>{phase === "playing" || phase === "paused" ? "LIVE TRACKING" : phase === "complete" ? "SESSION COMPLETE" : "SYSTEM STANDBY"}</span>
        <span>{dual ? "HEAD / THORAX" : "HEAD CONTROL"}</span>
        <span>{multi ? "MULTI-AXIS" : "HORIZONTAL"}</span>
      </div>
      {multi ? (
        <div className="target-guard-board target-guard-multi" aria-label="360 度多轴靶盘">
          <div className="target-dartboard" ref={elements.dartboard}>
            <span className="target-dartboard-axis target-dartboard-horizontal-axis" />
            <span className="target-dartboard-axis target-dartboard-vertical-axis" />
            <div className="target-dartboard-cardinals">
              <b className="up">上</b>
              <b className="right">右</b>
              <b className="down">下</b>
              <b className="left">左</b>
            </div>
            <span className="target-dartboard-range">活动范围</span>
            <div className="target-destination target-ring-target" ref={elements.targetEl} aria-label="目标计分环">
              <span className="ring-six">6</span>
              <span className="ring-seven">7</span>
              <span className="ring-eight">8</span>
              <span className="ring-ten">10</span>
            </div>
            <span className="target-head-dot" ref={elements.headDot} aria-label="头部光点" />
            {dual ? <span className="target-thorax-dot" ref={elements.chestDot} aria-label="胸口光点" /> : null}
            <span className="target-dartboard-center" />
          </div>
          <div className="target-ring-legend">
            <span className="legend-head">头部</span>
            {dual ? <span className="legend-thorax">胸口</span> : null}
            <span className="legend-target">目标环</span>
          </div>
          <HoldReadout dual={dual} holdBar={elements.holdBar} />
          <p className="target-guard-instruction">
            <strong>移动到{targetDirectionText(currentTarget)}目标</strong>
            <span>
              水平 {settings.horizontal}° · 上下 {settings.vertical}° · 当前 {ringText(readouts.ring)}
            </span>
          </p>
        </div>
      ) : (
        <div className="target-guard-board target-guard-horizontal" aria-label="头部与胸口水平转向示意图">
          <div className="target-guard-track target-head-track" ref={elements.headTrack}>
            <small>头部</small>
            <span className="target-center-line" />
            <span className="target-head-dot" ref={elements.headDot} />
            <span className="target-center">靶心</span>
          </div>
          <div className="target-guard-track target-thorax-track" ref={elements.controlTrack}>
            <small>{dual ? "胸口" : "头部目标"}</small>
            <span className="target-center-line" />
            <span className="target-sector target-left" />
            <span className="target-sector target-right" />
            <div className="target-destination" ref={elements.targetEl} />
            <span className={dual ? "target-thorax-dot" : "target-control-head-dot"} ref={elements.controlDot} />
          </div>
          <HoldReadout dual={dual} holdBar={elements.holdBar} />
          <p className="target-guard-instruction">
            <strong>{dual ? `胸口向${side}旋转` : `头部看向${side}侧`}</strong>
            <span>目标角度 {settings.horizontal}°</span>
          </p>
        </div>
      )}
    </section>
  );
}

/** The setup panel: mode, devices, target sizes, calibration and the start. */
export function TargetGuardSetupPanel({ c }: { c: TargetGuardView }) {
  const { settings, multi, dual, input, thoraxInput, ready, inSession, phase, note, editable, choose, recalibrate, start } = c;
  const toggle = <T extends string | number>(value: T, current: T, label: string, pick: () => void) => (
    <button key={String(value)} type="button" className={value === current ? "selected" : undefined} disabled={!editable} onClick={pick}>
      {label}
    </button>
  );
  return (
    <aside className="target-guard-control">
      <div className="target-control-heading">
        <small>CONTROL PROTOCOL</small>
        <strong>训练参数</strong>
        <span>选择轨迹类型与姿态采集方式</span>
      </div>
      <div className="target-control-group">
        <span>训练模式</span>
        <div className="target-mode-toggle">
          {toggle("horizontal", settings.mode, "水平模式", () => choose({ mode: "horizontal" }))}
          {toggle("multiAxis", settings.mode, "360° 多轴", () => choose({ mode: "multiAxis" }))}
        </div>
      </div>
      <div className="target-control-group">
        <span>设备方式</span>
        <div className="target-mode-toggle">
          {toggle("headOnly", settings.strategy, "单头部", () => choose({ strategy: "headOnly" }))}
          {toggle("dualImu", settings.strategy, "头部＋胸口", () => choose({ strategy: "dualImu" }))}
        </div>
      </div>
      <div className="target-control-group">
        <span>水平目标幅度</span>
        <div className="target-angle-select">
          {([20, 30, 45] as const).map((h) => toggle(h, settings.horizontal, `${h}°`, () => choose({ horizontal: h })))}
        </div>
      </div>
      {multi ? (
        <div className="target-control-group">
          <span>上下目标幅度</span>
          <div className="target-angle-select">
            {([10, 15, 20] as const).map((v) => toggle(v, settings.vertical, `${v}°`, () => choose({ vertical: v })))}
          </div>
        </div>
      ) : null}
      <ZuzuCalibrateButton input={input} onCalibrate={recalibrate} />
      {dual ? <ThoraxDevicePanel input={thoraxInput} inputMode={input.inputMode} /> : null}
      <button type="button" className="target-start primary" disabled={!ready || inSession} onClick={start}>
        {phase === "complete" ? "再练一次" : "开始训练"}
      </button>
      {note ? <p className="target-ready-note">{note}</p> : null}
      {!ready && !note ? (
        <p className="target-ready-note">{dual ? "请分别连接并校准头部与胸口设备。" : "请连接并校准头部设备。"}</p>
      ) : null}
    </aside>
  );
}

function HoldReadout({ dual, holdBar }: { dual: boolean; holdBar: { current: HTMLSpanElement | null } }) {
  return (
    <>
      <div className="target-hold-readout">
        <span>稳定保持</span>
        <small>HOLD TO CONFIRM</small>
      </div>
      <div className={`target-guard-hold${dual ? " is-dual" : ""}`}>
        <span ref={(el) => void (holdBar.current = el)} />
        {Array.from({ length: 10 }, (_, i) => (
          <i key={i} />
        ))}
      </div>
    </>
  );
}
