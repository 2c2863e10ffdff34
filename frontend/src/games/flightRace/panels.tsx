// The flight screen's parts, each drawn from what the run controller
// reports: the head-up display and its cards (stats, instruments, airspace
// warnings, race panel with the route map, navigation with the target
// arrow, message, sector feedback, countdown, crash and pause cards, and
// the controls footer; it re-renders with the 100 ms snapshot, the
// per-frame values reach the page through custom properties), the setup
// card (mode, terrain and aircraft with the turntable, the race course's
// brief with its map, graphics quality, the head range, calibration and the
// start button) and the failure card (what failed, a new build of the scene
// from the setup screen, and for a flight lost mid-way its save and a
// confirmed way home without a record).
import { useRef, useState, type RefObject } from "react";
import { routeCheckpoints, routePointAt, type CrashKind, type FlightTerrainId } from "../world/index";
import { aircraftCatalogue, aircraftOrder, aircraftSpeedKmh, type AircraftId } from "./aircraft";
import { AircraftPreview } from "./AircraftPreview";
import type { CameraMode } from "./cockpit";
import { crashMessages, formatFlightClock, type FlightMode, type FlightSessionState } from "./flightModel";
import { analyseCourse } from "./guidance";
import { altitudeCueText, navigationCue, navigationWarning } from "./hudMath";
import { sectorDeltaText } from "./rules";
import {
  airspaceNote,
  graphicsPresetOrder,
  graphicsPresets,
  minimapPoint,
  minimapRoute,
  polylinePoints,
  rangeFromPointer,
  startReadinessText,
  terrainLabel,
  terrainOrder,
  type GraphicsPresetId,
  type ValleyFlightSetup,
} from "./setup";
import type { FlightHudSnapshot } from "./standings";
import { renderQuality } from "../three/rasterizer";

// --- the head-up display --------------------------------------------------------------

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

/** The race map's route line and the gates of a terrain, made once: the HUD draws again ten times a second. */
const hudRoutes = new Map<FlightTerrainId, { line: string; gates: ReturnType<typeof routeCheckpoints> }>();
function hudRoute(terrain: FlightTerrainId) {
  let known = hudRoutes.get(terrain);
  if (!known) hudRoutes.set(terrain, (known = { line: polylinePoints(minimapRoute(terrain)), gates: routeCheckpoints(terrain) }));
  return known;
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
  const route = race ? hudRoute(p.terrain) : null;
  const gates = route?.gates ?? [];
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
              <polyline points={route?.line ?? ""} fill="none" />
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

// --- the setup card -------------------------------------------------------------------

export interface FlightSetupCardProps {
  setup: ValleyFlightSetup;
  setMode(mode: FlightMode): void;
  setTerrain(terrain: FlightTerrainId): void;
  setAircraft(aircraft: AircraftId): void;
  setRange(range: number): void;
  preset: GraphicsPresetId;
  setPreset(id: GraphicsPresetId): void;
  streamReady: boolean;
  /** What the scene is preparing, while it does (shader programs). */
  preparing?: string;
  /** The turntable stands while the scene behind the card is built (the light mode). */
  previewStill?: boolean;
  calibrated: boolean;
  calibrate(): void;
  modelReady: boolean;
  startPending: boolean;
  canStart: boolean;
  start(): void;
}

export function FlightSetupCard(p: FlightSetupCardProps) {
  const { setup } = p;
  const race = setup.flightMode === "race";
  const locked = p.startPending;
  const spec = aircraftCatalogue[setup.aircraft];
  const course = analyseCourse(setup.terrain);
  const sliderRef = useRef<HTMLInputElement | null>(null);
  const fromPointer = (clientX: number) => {
    const el = sliderRef.current;
    if (!el) return;
    const box = el.getBoundingClientRect();
    p.setRange(rangeFromPointer(clientX, box.left, box.width));
  };
  return (
    <section className="valley-flight-ready valley-flight-ready-expanded">
      <h1>山谷飞行</h1>
      <div className="valley-flight-mode-switch" role="group" aria-label="飞行模式">
        <button type="button" className={race ? "active" : ""} disabled={locked} onClick={() => p.setMode("race")}>
          <strong>航线竞速</strong>
          <small>3 圈 · 8 架飞机 · 连续 S 弯与起伏穿越</small>
        </button>
        <button type="button" className={!race ? "active" : ""} disabled={locked} onClick={() => p.setMode("free")}>
          <strong>自由模式</strong>
          <small>不限路线与时间 · 主动结束</small>
        </button>
      </div>
      <div className="valley-flight-selection">
        <div className="valley-flight-terrains">
          <h2>地形</h2>
          {terrainOrder.map((id) => (
            <button key={id} type="button" className={`${id}${id === setup.terrain ? " active" : ""}`} disabled={locked} onClick={() => p.setTerrain(id)}>
              <strong>{terrainLabel(id)}</strong>
              <small>{analyseCourse(id).level}</small>
            </button>
          ))}
        </div>
        <div className="valley-flight-aircraft">
          <h2>飞行器</h2>
          <AircraftPreview selected={setup.aircraft} still={p.previewStill} />
          <div className="valley-flight-aircraft-options">
            {aircraftOrder.map((id) => {
              const a = aircraftCatalogue[id];
              return (
                <button key={id} type="button" className={id === setup.aircraft ? "active" : ""} disabled={locked} onClick={() => p.setAircraft(id)}>
                  <strong>{a.label}</strong>
                  <small>{a.subtitle}</small>
                  <span>
                    速度 {aircraftSpeedKmh(id)} km/h · 难度 {a.difficulty}/5
                  </span>
                  <i className="valley-flight-bar" style={{ width: `${Math.round((a.speed / 112) * 100)}%` }} />
                  <i className="valley-flight-bar handling" style={{ width: `${Math.round(a.handling * 100)}%` }} />
                </button>
              );
            })}
          </div>
        </div>
      </div>
      {race ? (
        <details className="valley-flight-course-brief">
          <summary>
            <strong>赛道难点 · {course.level}</strong>
            <span>{course.reasons.join(" · ")}</span>
            <em className="valley-flight-brief-toggle">查看关键路段</em>
          </summary>
          <svg viewBox="0 0 200 200" width={200} height={200} role="img" aria-label="赛前关键路段预览">
            <polyline points={polylinePoints(minimapRoute(setup.terrain))} fill="none" />
            {course.highlights.map((h) => {
              const m = minimapPoint(routePointAt(h.progress, setup.terrain), setup.terrain);
              return (
                <g key={h.sector}>
                  <circle cx={m.x} cy={m.y} r={10} />
                  <text x={m.x} y={m.y + 4} textAnchor="middle">
                    {h.sector}
                  </text>
                </g>
              );
            })}
          </svg>
          <ul>
            {course.highlights.map((h) => (
              <li key={h.sector}>
                <strong>
                  第 {h.sector} 段 · {h.label}
                </strong>
                <span>{h.detail}</span>
              </li>
            ))}
          </ul>
        </details>
      ) : null}
      <div className="valley-flight-quality-row">
        <PresetButtons preset={p.preset} setPreset={p.setPreset} disabled={locked} />
        <small className="valley-flight-render-mode">
          {renderQuality().reason}
          {p.preparing ? ` · ${p.preparing}` : ""}
        </small>
      </div>
      <div className="valley-flight-bottom-row">
        <label className="valley-flight-range">
          <span>
            头部活动范围 <b>{setup.rangePercent}%</b>
          </span>
          <input
            ref={sliderRef}
            type="range"
            min={55}
            max={90}
            step={5}
            value={setup.rangePercent}
            aria-label="头部活动范围"
            disabled={locked}
            onChange={(e) => p.setRange(Number(e.currentTarget.value))}
            onPointerDown={(e) => fromPointer(e.clientX)}
            onPointerMove={(e) => {
              if (e.buttons & 1) fromPointer(e.clientX);
            }}
          />
          <small>独立响应曲线 · 输入延迟 {(spec.inputDelayMs / 1000).toFixed(2)} 秒</small>
        </label>
        <button type="button" disabled={!p.streamReady} onClick={p.calibrate}>
          {p.calibrated ? "重新校准中立位" : "校准中立位"}
        </button>
        <button type="button" className="primary" disabled={!p.canStart} onClick={p.start}>
          {p.startPending ? "正在载入所选场景…" : !p.modelReady ? "正在载入飞机…" : "开始飞行"}
        </button>
      </div>
      <p className="valley-flight-readiness" role="status">
        {startReadinessText({ startPending: p.startPending, streamReady: p.streamReady, calibrated: p.calibrated, modelReady: p.modelReady, mode: setup.flightMode, terrain: setup.terrain, aircraft: setup.aircraft })}
      </p>
      <p className="valley-flight-note">{airspaceNote()}</p>
    </section>
  );
}

// --- the failure card -----------------------------------------------------------------

export interface FlightErrorPanelProps {
  text: string;
  /** On the setup screen: the scene can be built again. */
  idle: boolean;
  /** A started flight was interrupted: it can still be saved. */
  flightLost: boolean;
  reload(): void;
  save(): void;
  exit(): void;
}

export function FlightErrorPanel(p: FlightErrorPanelProps) {
  const [confirmLeave, setConfirmLeave] = useState(false);
  return (
    <section className="valley-flight-error" role="alert">
      <h2>3D 场景载入失败</h2>
      <p>{p.text}</p>
      {p.idle ? (
        <button type="button" className="primary" onClick={p.reload}>
          重新载入场景
        </button>
      ) : null}
      {p.flightLost ? (
        <button type="button" className="primary" onClick={p.save}>
          结束并保存
        </button>
      ) : null}
      {p.flightLost && confirmLeave ? (
        <div className="valley-flight-confirm" role="group" aria-label="确认返回首页">
          <p>返回首页不会保存本次飞行。确定返回吗？</p>
          <button type="button" onClick={() => setConfirmLeave(false)}>
            取消
          </button>
          <button type="button" className="danger" onClick={p.exit}>
            确定返回
          </button>
        </div>
      ) : (
        <button type="button" onClick={() => (p.flightLost ? setConfirmLeave(true) : p.exit())}>
          返回首页
        </button>
      )}
    </section>
  );
}
