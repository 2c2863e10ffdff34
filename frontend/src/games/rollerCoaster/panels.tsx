// The parts of the coaster screen, each drawn from the controller's
// snapshot: the HUD bar, the route progress, the gaze reticle, the pause card
// and the setup panel.
import { ZuzuCalibrateButton } from "../../frame/components";
import { coasterModeIcon, coasterStageName, formatCoasterTime } from "./record";
import { coasterModeIds, coasterModes } from "./rules";
import type { CoasterScreenModel } from "./useCoasterController";

/** The bar over a ride: route, score line and the ride's buttons. */
export function CoasterHudBar({ c }: { c: CoasterScreenModel }) {
  const { ride, hud, input, state, canResume, recalibrate, togglePause, finishRide } = c;
  return (
    <header className="roller-coaster-hud">
      <div className="roller-coaster-title">
        <small>{ride.routeLabel}</small>
        <strong>{ride.label}</strong>
      </div>
      <div className="roller-coaster-scoreboard">
        <span>
          宝物 <b>{`${hud.collected}/${hud.total}`}</b>
        </span>
        <span>
          金色 <b>{hud.goldenCollected}</b>
        </span>
        {hud.combo >= 3 ? (
          <span>
            连击 <b>{`×${hud.combo}`}</b>
          </span>
        ) : null}
        <span>
          剩余 <b>{formatCoasterTime(Math.max(0, ride.routeDurationSeconds * 1000 - hud.elapsedMs))}</b>
        </span>
      </div>
      <div className="roller-coaster-actions">
        <ZuzuCalibrateButton input={input} onCalibrate={recalibrate} />
        <button type="button" disabled={state === "paused" && !canResume} onClick={togglePause}>
          {state === "paused" ? "继续" : "暂停"}
        </button>
        <button type="button" className="finish" onClick={finishRide}>
          结束并保存
        </button>
      </div>
    </header>
  );
}

/** How far along the route the ride is. */
export function CoasterProgress({ c }: { c: CoasterScreenModel }) {
  const { hud } = c;
  return (
    <aside className="roller-coaster-progress" aria-label="本次路线进度">
      <span>{coasterStageName(hud.progress)}</span>
      <div>
        <i style={{ width: `${Math.max(2, hud.progress * 100)}%` }} />
      </div>
      <b>{`${Math.round(hud.progress * 100)}%`}</b>
    </aside>
  );
}

/** The reticle that fills while a treasure is held in view. */
export function CoasterReticle({ c }: { c: CoasterScreenModel }) {
  const { hud } = c;
  return (
    <div className={hud.dwellProgress > 0 ? "roller-coaster-reticle is-locking" : "roller-coaster-reticle"} aria-hidden="true">
      <i style={{ transform: `scale(${1 + 0.6 * hud.dwellProgress})` }} />
      <svg viewBox="0 0 40 40">
        <circle cx="20" cy="20" r="18" pathLength="100" strokeDasharray={`${hud.dwellProgress * 100} 100`} />
      </svg>
    </div>
  );
}

/** The pause card (also over a ride whose input is lost). */
export function CoasterPauseCard({ c }: { c: CoasterScreenModel }) {
  const { input, worldError, pauseReason, canResume, togglePause, recalibrate, finishRide, discardRide } = c;
  return (
    <section className="roller-coaster-pause-card" aria-label="寻宝暂停菜单">
      <span>Ⅱ</span>
      <h2>{input.ready ? "已暂停" : "输入中断，已暂停"}</h2>
      <p>{worldError || pauseReason || "正对前方，准备好后继续。"}</p>
      <div className="roller-coaster-pause-actions">
        <button type="button" disabled={!canResume} onClick={togglePause}>
          继续寻宝
        </button>
        <ZuzuCalibrateButton input={input} onCalibrate={recalibrate} />
        <button type="button" onClick={finishRide}>
          结束并保存
        </button>
        <button type="button" className="discard" onClick={discardRide}>
          放弃本次并返回设置
        </button>
      </div>
    </section>
  );
}

/** The setup panel: ride modes, the extreme route's warning, ambience and the start. */
export function CoasterSetupPanel({ c }: { c: CoasterScreenModel }) {
  const { mode, selectMode, extremeConfirmed, setExtremeConfirmed, ambience, setAmbience, worldReady, preparing, renderMode, canStart, startRide, input, recalibrate, worldError } = c;
  return (
    <section className="roller-coaster-setup">
      <p className="roller-coaster-eyebrow">头部视角寻宝</p>
      <h1>3D 过山车寻宝</h1>
      <p>过山车会自己前进。转头找到发光宝物，看住它就能收集。</p>
      <div className="roller-coaster-mode-list">
        {coasterModeIds.map((id) => {
          const m = coasterModes[id];
          return (
            <button key={id} type="button" className={id === mode ? "active" : undefined} aria-pressed={id === mode} onClick={() => selectMode(id)}>
              <span>{coasterModeIcon(id)}</span>
              <strong>{m.label}</strong>
              <small>{m.description}</small>
              <em>{`${m.treasureCount} 个宝物`}</em>
            </button>
          );
        })}
      </div>
      {mode === "extreme" ? (
        <label className="roller-coaster-extreme-note">
          <input type="checkbox" checked={extremeConfirmed} onChange={(event) => setExtremeConfirmed(event.currentTarget.checked)} />
          极限路线有倒转、回环和垂直俯冲。出现眩晕、恶心或疼痛时立即退出。
        </label>
      ) : null}
      <label className="roller-coaster-atmosphere-toggle">
        <input type="checkbox" checked={ambience} onChange={(event) => setAmbience(event.currentTarget.checked)} />
        山谷环境声 <span>轻风与行进声，宝物有独立提示</span>
      </label>
      <div className="roller-coaster-setup-footer">
        <p>
          {!worldReady ? "正在准备山谷与寻宝路线…" : mode === "extreme" && !extremeConfirmed ? "请阅读极限路线提醒后再开始。" : "看向屏幕中心，按开始后再转头寻宝。"}
          {!worldReady && preparing ? <span className="roller-coaster-preparing"> {preparing}</span> : null}
          <small className="roller-coaster-render-mode">{renderMode}</small>
        </p>
        <button type="button" className="roller-coaster-enter" disabled={!canStart} onClick={startRide}>
          开始寻宝
        </button>
      </div>
      {!input.ready ? (
        <div className="roller-coaster-connection">
          <p className="roller-coaster-connection-note">请先连接设备并完成校准。</p>
          <ZuzuCalibrateButton input={input} onCalibrate={recalibrate} />
        </div>
      ) : null}
      {worldError ? <p className="roller-coaster-error">{worldError}</p> : null}
    </section>
  );
}
