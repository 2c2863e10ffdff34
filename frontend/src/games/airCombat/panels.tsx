// The parts of the air-combat screen, each drawn from the controller's
// snapshot: the HUD bar, the side panels of a running battle, the start
// panel with its settings and the pause card.
import type { PointerEvent as ReactPointerEvent } from "react";
import { clamp, maximumSpeedLimit, minimumSpeedLimit } from "./rules";
import { formatSurvivalClock } from "./record";
import { speedFromPointer, type AirCombatView } from "./useAirCombatController";

function SpeedSlider(props: { value: number; onChange(value: number): void; label: string }) {
  const follow = (event: ReactPointerEvent<HTMLInputElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    props.onChange(speedFromPointer(event.clientX, box.left, box.width));
  };
  return (
    <input
      type="range"
      aria-label={props.label}
      min={minimumSpeedLimit}
      max={maximumSpeedLimit}
      step={10}
      value={props.value}
      onChange={(event) => props.onChange(Number(event.currentTarget.value))}
      onPointerDown={follow}
      onPointerMove={(event) => {
        if ((event.buttons & 1) === 1) follow(event);
      }}
    />
  );
}

/** The bar over the battle: title, score line and the run's buttons. */
export function AirCombatHudBar({ c }: { c: AirCombatView }) {
  const { screen, running, live, hud, input, togglePause, recalibrate, finishAirCombat } = c;
  return (
    <header className="air-combat-hud">
      <div className="air-combat-title">
        <small>ENDLESS AIR COMBAT</small>
        <strong>空战生存</strong>
      </div>
      <div className="air-combat-stats">
        <span>
          得分 <b>{hud.score.toLocaleString()}</b>
        </span>
        <span>
          击毁 <b>{hud.kills}</b>
        </span>
        <span>
          时间 <b>{formatSurvivalClock(hud.elapsedMs)}</b>
        </span>
        <span className="danger">
          威胁 <b>{hud.threatLevel}</b>
        </span>
        {hud.combo > 1 ? (
          <span className="combo">
            连续 ×<b>{hud.combo}</b>
          </span>
        ) : null}
      </div>
      <div className="air-combat-actions">
        <button type="button" disabled={!live} onClick={recalibrate}>
          {input.calibrated ? "重新校准" : "校准"}
        </button>
        {running ? (
          <button type="button" onClick={togglePause}>
            {screen === "paused" ? "继续" : "暂停"}
          </button>
        ) : null}
        {running ? (
          <button type="button" className="finish" onClick={() => finishAirCombat("manual")}>
            结束并保存
          </button>
        ) : null}
      </div>
    </header>
  );
}

/** Hull, shield, weapons and messages beside a running battle. */
export function AirCombatSidePanels({ c }: { c: AirCombatView }) {
  const { running, hud, speedLimit } = c;
  return (
    <>
        {running ? (
          <aside className="air-combat-integrity">
            <div>
              <span>机体完整度</span>
              <b>{Math.ceil(hud.health)}%</b>
            </div>
            <i>
              <em style={{ width: `${clamp(hud.health, 0, 100)}%` }} />
            </i>
            <div>
              <span>能量护盾</span>
              <b>{Math.ceil(hud.shield)}%</b>
            </div>
            <i className="shield">
              <em style={{ width: `${clamp(hud.shield, 0, 100)}%` }} />
            </i>
            <small>
              推力 {Math.round(100 * hud.throttle)}% · 速度上限 {speedLimit}
            </small>
          </aside>
        ) : null}
        {running ? (
          <aside className="air-combat-loadout">
            <small>武器系统</small>
            {hud.weapons.map((text) => (
              <span key={text}>{text}</span>
            ))}
            {hud.buffs.map((text) => (
              <b key={text}>{text}</b>
            ))}
          </aside>
        ) : null}
        {running && hud.bosses > 0 ? <div className="air-combat-boss-count">首领击毁 ×{hud.bosses}</div> : null}
        {running && hud.message ? (
          <div className="air-combat-message" key={hud.message}>
            {hud.message}
          </div>
        ) : null}
    </>
  );
}

/** The start panel: the briefing, comfort range, speed limit and the start. */
export function AirCombatSetupPanel({ c }: { c: AirCombatView }) {
  const { live, input, start, speedLimit, setSpeedLimit, rangePercent, setRangePercent, renderMode, background } = c;
  return (
    <div className="air-combat-ready">
      <p>HEAD-CONTROLLED SURVIVAL</p>
      <h1>空战生存</h1>
      <strong>头颈控制靶心，飞机持续追随靶心并自动开火。</strong>
      <div className="air-combat-briefing">
        <div>
          <b>连续速度</b>
          <span>靶心越远，飞机越快</span>
        </div>
        <div>
          <b>无限战场</b>
          <span>存活越久，威胁越高</span>
        </div>
        <div>
          <b>无限背景</b>
          <span>连续生成，无图片拼接边缘</span>
        </div>
      </div>
      <div className="air-combat-settings">
        <label className="air-combat-range-control">
          舒适范围
          <select value={rangePercent} onChange={(event) => setRangePercent(Number(event.currentTarget.value))}>
            <option value={60}>个人范围的 60%</option>
            <option value={80}>个人范围的 80%</option>
            <option value={100}>个人范围的 100%</option>
          </select>
        </label>
        <label className="air-combat-speed-control">
          <span>
            飞机最高速度 <output>{speedLimit}</output>
          </span>
          <SpeedSlider label="飞机最高速度" value={speedLimit} onChange={setSpeedLimit} />
          <span className="air-combat-scale">
            <span>310</span>
            <span>默认 620</span>
            <span>930</span>
          </span>
        </label>
      </div>
      <div className="air-combat-start-actions">
        <button type="button" disabled={!live} onClick={() => input.calibrate()}>
          {input.calibrated ? "重新校准中立位" : "校准中立位"}
        </button>
        <button type="button" className="primary" disabled={!input.ready || background !== null} onClick={start}>
          进入战场
        </button>
      </div>
      <small className="air-combat-render-mode">
        {renderMode}
        {background ? ` · 正在准备战场背景 ${background.done}/${background.total}` : ""}
      </small>
    </div>
  );
}

/** The pause card (also over a battle whose head signal is lost). */
export function AirCombatPauseCard({ c }: { c: AirCombatView }) {
  const { live, signalLost, input, resume, recalibrate, finishAirCombat, abandon, speedLimit, setSpeedLimit, pauseReason } = c;
  return (
    <div className="air-combat-pause">
      <strong>{signalLost ? "姿态信号中断" : pauseReason}</strong>
      <p>{!live ? "正在等待设备或模拟输入恢复" : !input.calibrated ? "保持舒适中立位后重新校准" : "按 P 或点击右上角继续"}</p>
      <label className="air-combat-speed-control compact">
        <span>
          飞机最高速度 <output>{speedLimit}</output>
        </span>
        <SpeedSlider label="暂停时调整飞机最高速度" value={speedLimit} onChange={setSpeedLimit} />
      </label>
      <div className="air-combat-pause-actions">
        <button type="button" className="primary" disabled={!input.ready} onClick={resume}>
          继续训练
        </button>
        <button type="button" disabled={!live} onClick={recalibrate}>
          重新校准
        </button>
        <button type="button" onClick={() => finishAirCombat("manual")}>
          结束并保存
        </button>
        <button type="button" onClick={abandon}>
          放弃本局并返回设置
        </button>
      </div>
    </div>
  );
}
