// The setup card of the flight game: mode, terrain and aircraft with the
// turntable, the race course's brief with its map, graphics quality, the
// head range, calibration and the start button.
import { useRef } from "react";
import { aircraftCatalogue, aircraftOrder, aircraftSpeedKmh, type AircraftId } from "./aircraft";
import { AircraftPreview } from "./AircraftPreview";
import { renderQuality } from "../three/rasterizer";
import { PresetButtons } from "./FlightHud";
import { analyseCourse } from "./guidance";
import { airspaceNote, minimapPoint, minimapRoute, polylinePoints, rangeFromPointer, startReadinessText, terrainLabel, terrainOrder, type GraphicsPresetId, type ValleyFlightSetup } from "./setup";
import { routePointAt, type FlightTerrainId } from "../world/index";
import type { FlightMode } from "./flightModel";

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
