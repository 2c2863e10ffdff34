// The flight's head-up display and its cards: stats, instruments, airspace
// warnings, race panel with the route map, navigation with the target
// arrow, message, sector feedback, countdown, crash and pause cards, and
// the controls footer. It re-renders with the 100 ms snapshot; the
// per-frame values reach the page through custom properties.
import type { RefObject } from "react";
import { routeCheckpoints, type FlightTerrainId } from "../world/index";
import { crashMessages, formatFlightClock, type FlightMode, type FlightSessionState } from "./flightModel";
import { altitudeCueText, navigationCue, navigationWarning } from "./hudMath";
import { sectorDeltaText } from "./rules";
import { graphicsPresetOrder, graphicsPresets, minimapPoint, minimapRoute, polylinePoints, terrainLabel, type GraphicsPresetId } from "./setup";
import type { FlightHudSnapshot } from "./standings";
import type { CameraMode } from "./cockpit";
import type { CrashKind } from "../world/index";

export interface FlightHudProps {
  phase: FlightSessionState;
  mode: FlightMode;
  terrain: FlightTerrainId;
  snapshot: FlightHudSnapshot | null;
  message: string;
  mapExpanded: boolean;
  toggleMap(): void;
  crashSeconds: number;
  crashReason: CrashKind | "";
  /** The crashes of the flight so far, the one shown included (the snapshot may be older). */
  crashCount: number;
  calibrationWait: boolean;
  countdown: number;
  flightStarted: boolean;
  camera: CameraMode;
  streamReady: boolean;
  calibrated: boolean;
  pausedFromCrash: boolean;
  preset: GraphicsPresetId;
  setPreset(id: GraphicsPresetId): void;
  bestPreviousSectors: readonly (number | null)[];
  arrowRef: RefObject<HTMLDivElement | null>;
  togglePause(): void;
  toggleCamera(): void;
  calibrate(): void;
  save(): void;
  abandon(): void;
}

const seconds = (ms: number) => Math.round(ms / 1000);

export function PresetButtons({ preset, setPreset, disabled = false }: { preset: GraphicsPresetId; setPreset(id: GraphicsPresetId): void; disabled?: boolean }) {
  return (
    <div className="valley-flight-graphics" role="group" aria-label="画面品质">
      <span>画面品质</span>
      <div className="valley-flight-graphics-options">
        {graphicsPresetOrder.map((id) => (
          <button key={id} type="button" aria-pressed={id === preset} className={id === preset ? "active" : ""} disabled={disabled} onClick={() => setPreset(id)}>
            {graphicsPresets[id].label}
          </button>
        ))}
      </div>
      <small>{graphicsPresets[preset].description}</small>
    </div>
  );
}

export function FlightHud(p: FlightHudProps) {
  if (p.phase === "idle") return null;
  const race = p.mode === "race";
  const s = p.snapshot;
  const interrupted = (p.phase === "countdown" || p.phase === "playing" || p.phase === "paused") && (!p.streamReady || !p.calibrated);
  const crashed = p.phase === "crashed";
  const nav = race && !crashed ? (s?.navigation ?? null) : null;
  const warning = nav ? navigationWarning(nav) : false;
  const sector = s?.lastSector ?? null;
  const showSector = p.phase === "playing" && !warning && sector !== null && s !== null && s.elapsedMs - s.lastSectorAtMs <= 4500;
  const best = sector ? (p.bestPreviousSectors[sector.sector - 1] ?? null) : null;
  const airspace = s?.airspace;
  const route = race ? minimapRoute(p.terrain) : [];
  const gates = race ? routeCheckpoints(p.terrain) : [];
  const nextGate = gates[nav?.targetIndex ?? 1] ?? gates[1];
  const me = s?.racers.find((r) => r.player);
  return (
    <>
      <div className="valley-flight-head-signal" aria-hidden="true">
        <span />
      </div>
      <header className="valley-flight-hud">
        <strong className="valley-flight-hud-title">{race ? "航线竞速" : "自由飞行"}</strong>
        <div className={`valley-flight-stats${race ? " is-race" : ""}`}>
          {race ? (
            <>
              <span>
                名次 <b>{s?.rank ?? 1}/8</b>
              </span>
              <span>
                圈数 <b>{s?.lap ?? 1}/3</b>
              </span>
              <span>
                总计时 <b>{formatFlightClock(s?.raceTimeMs ?? 0)}</b>
              </span>
            </>
          ) : (
            <>
              <span>
                得分 <b>{s?.score ?? 0}</b>
              </span>
              <span>
                航程 <b>{((s?.distanceMeters ?? 0) / 1000).toFixed(1)} km</b>
              </span>
              <span>
                坠毁 <b>{s?.crashes ?? 0}</b>
              </span>
              <span>
                用时 <b>{formatFlightClock(s?.elapsedMs ?? 0)}</b>
              </span>
            </>
          )}
        </div>
        <button type="button" onClick={p.togglePause}>
          {p.phase === "paused" ? "继续" : "暂停"}
        </button>
      </header>
      <aside className="valley-flight-instruments">
        <span>
          空速 <b>{s?.speedKmh ?? 0} km/h</b>
        </span>
        <span>
          机体离地 <b>{s?.altitude ?? 0} m</b>
        </span>
      </aside>
      {!crashed && airspace && (airspace.ceilingWarning || airspace.boundaryWarning) ? (
        <aside className={`valley-flight-airspace${airspace.urgent ? " is-urgent" : ""}`} aria-label="空域提示">
          {airspace.ceilingWarning ? (
            <div>
              <span>距离高度上限</span>
              <b>{Math.max(0, Math.floor(airspace.ceilingRemainingMeters))} m</b>
              <small>缓慢降低高度</small>
            </div>
          ) : null}
          {airspace.boundaryWarning ? (
            <div className="valley-flight-airspace-boundary">
              <span>距离地图边缘</span>
              <b>{Math.max(0, Math.floor(airspace.boundaryRemainingMeters))} m</b>
              <small>
                <i style={{ display: "inline-block", transform: `rotate(${airspace.turnRadians}rad)` }}>↑</i> {airspace.returnCue}
              </small>
            </div>
          ) : null}
        </aside>
      ) : null}
      {race ? (
        <aside className={`valley-flight-race-panel${p.mapExpanded ? " is-expanded" : ""}`}>
          <button type="button" className="valley-flight-map-toggle" aria-controls="valley-flight-route-map" aria-expanded={p.mapExpanded} onClick={p.toggleMap}>
            航线图 <span>{p.mapExpanded ? "收起 −" : "展开 ＋"}</span>
          </button>
          {p.mapExpanded ? (
            <svg id="valley-flight-route-map" className="valley-flight-minimap" viewBox="0 0 200 200" role="img" aria-label="比赛小地图">
              <polyline points={polylinePoints(route)} fill="none" />
              {nextGate ? (() => {
                const g = minimapPoint(nextGate, p.terrain);
                return <circle className="next-checkpoint" cx={g.x} cy={g.y} r={5} />;
              })() : null}
              {(s?.racers ?? [])
                .filter((r) => !r.player)
                .map((r) => {
                  const m = minimapPoint(r, p.terrain);
                  return <circle key={r.id} className="opponent" cx={m.x} cy={m.y} r={3} fill={r.color} />;
                })}
              {me ? (() => {
                const m = minimapPoint(me, p.terrain);
                return <path className="player" d="M 0 -8 L 5 6 L 0 3 L -5 6 Z" transform={`translate(${m.x.toFixed(1)} ${m.y.toFixed(1)}) rotate(${((me.heading * 180) / Math.PI).toFixed(1)})`} />;
              })() : null}
            </svg>
          ) : null}
          <small>{s?.gapMeters === null || s?.gapMeters === undefined ? "当前领先" : `距前机约 ${s.gapMeters} m`}</small>
          <small>
            路段 {(s?.checkpoints ?? 0) % 24}/24
          </small>
        </aside>
      ) : null}
      {nav ? (
        <>
          <aside className={`valley-flight-navigation${warning ? " is-warning" : ""}`}>
            <span>{nav.targetIndex === 0 ? "本圈终点" : `前方路段 ${nav.targetIndex}/24`}</span>
            <strong>{navigationCue(nav)}</strong>
            <small>
              {Math.round(nav.distanceMeters)} m · {altitudeCueText(nav)}
            </small>
            {!warning && s?.readAhead && s.readAhead.secondsAhead <= 9 ? (
              <small className="valley-flight-read-ahead">
                {s.readAhead.secondsAhead === 0 ? "当前路段" : `约 ${Math.round(s.readAhead.secondsAhead)} 秒后`} {s.readAhead.label}
              </small>
            ) : null}
          </aside>
        </>
      ) : null}
      {race ? (
        <div className="valley-flight-target-arrow" ref={p.arrowRef} data-visible="false" aria-hidden="true">
          <span>➤</span>
          <small>前方路段</small>
        </div>
      ) : null}
      {p.phase === "playing" && p.message ? <div className="valley-flight-message">{p.message}</div> : null}
      {showSector && sector ? (
        <aside className="valley-flight-sector-feedback" role="status">
          <span>
            第 {sector.lap} 圈 · 第 {sector.sector} 段
          </span>
          <strong>{best === null ? "首个同设置分段记录" : sectorDeltaText(sector.totalTimeMs - best)}</strong>
          <small>
            {(sector.totalTimeMs / 1000).toFixed(2)} 秒 · 本段罚时 +{seconds(sector.penaltyMs)} 秒
          </small>
        </aside>
      ) : null}
      {p.phase === "countdown" && !interrupted ? (
        <div className="valley-flight-countdown" role="status" aria-live="polite">
          <span>{terrainLabel(p.terrain)}</span>
          <strong>{p.countdown > 0 ? p.countdown : ""}</strong>
          <small>{race ? "准备起飞 · 沿地形连续穿越" : "准备开始自由飞行"}</small>
        </div>
      ) : null}
      {crashed ? (
        <section className="valley-flight-crash">
          <small>FLIGHT RECOVERY</small>
          <h2>{p.crashReason === "ceiling" || p.crashReason === "boundary" ? "返回训练空域" : "飞机坠毁"}</h2>
          <p>{p.crashReason ? crashMessages[p.crashReason] : "飞行中断"}</p>
          <div className="valley-flight-crash-badge">{p.calibrationWait ? "等待就绪" : p.crashSeconds}</div>
          <p>请将头颈正对前方并保持静止</p>
          <p>{p.calibrationWait ? "正在等待校准条件，请保持正对前方" : "倒计时结束后重新校准，并返回最近安全点"}</p>
          {race ? <p>本次罚时 +3 秒 · 累计 {p.crashCount * 3} 秒</p> : null}
        </section>
      ) : null}
      {p.phase === "paused" || interrupted ? (
        <section className="valley-flight-pause" aria-label="暂停">
          <h2>{interrupted ? "输入中断，飞行已暂停" : "飞行已暂停"}</h2>
          <p>{interrupted ? "等待设备恢复并重新校准" : "当前不会累计时间和成绩"}</p>
          <PresetButtons preset={p.preset} setPreset={p.setPreset} />
          {p.streamReady && !p.calibrated ? (
            <button type="button" className="primary" onClick={p.calibrate}>
              重新校准
            </button>
          ) : null}
          <div className="valley-flight-pause-actions">
            {p.phase === "paused" && !interrupted ? (
              <button type="button" className="primary wide" onClick={p.togglePause}>
                继续飞行
              </button>
            ) : null}
            <button type="button" className="camera-mode" onClick={p.toggleCamera}>
              视角：{p.camera === "cockpit" ? "第一视角" : "追尾"}
            </button>
            {p.calibrated ? (
              <button type="button" disabled={!p.streamReady || p.pausedFromCrash} onClick={p.calibrate}>
                重新校准
              </button>
            ) : null}
            <button type="button" className="finish" disabled={!p.flightStarted} onClick={p.save}>
              结束并保存
            </button>
            <button type="button" onClick={p.abandon}>
              放弃本局并返回设置
            </button>
          </div>
          <p className="valley-flight-pause-note">暂停期间不计时。「放弃本局」不会保存本次记录。</p>
          {race && s ? (
            <>
              <p>
                本圈 {formatFlightClock(s.currentLapMs)} · 最佳圈 {s.bestLapMs === null ? "尚未完成" : formatFlightClock(s.bestLapMs)} · 累计罚时 {seconds(s.penaltyMs)} 秒
              </p>
              <ol className="valley-flight-leaderboard">
                {s.racers.map((r) => (
                  <li key={r.id} className={r.player ? "player" : ""}>
                    <b>{r.rank}</b>
                    <span>
                      {r.name}
                      {r.player ? "（你）" : ""} 完成路段 {r.checkpointsPassed}/72 · 碰撞 {r.collisions} 次
                    </span>
                    <span>
                      {r.finishedAtMs !== undefined ? "已完赛" : r.recovering ? "恢复中" : `${r.lap}/3 圈`} 罚时 +{seconds(r.penaltyMs)} 秒
                    </span>
                  </li>
                ))}
              </ol>
            </>
          ) : null}
        </section>
      ) : null}
      <footer className="valley-flight-footer">低头俯冲 · 仰头爬升 · 左转左倾 · 右转右倾 · C 键切换视角 · Esc 暂停</footer>
    </>
  );
}
