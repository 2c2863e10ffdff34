// The air-combat survival screen: the start panel with its two settings, the
// frame loop that steps the battle, draws it and plays its sounds, the HUD,
// pauses (by hand, on lost input, on a hidden page), recalibration, the two
// endings and the record handed to `complete`.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { screenHeadParts } from "../../data/gameRecord";
import { ZuzuGameExitButton } from "../../frame/components";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import { useFrameDriver, type FrameTick } from "../../frame/frameDriver";
import type { GameScreenProps } from "../../frame/types";
import type { SimPointerEvent } from "../../input/types";
import { poseToBoardPoint } from "../arcade/gameRules";
import { renderQuality } from "../three/rasterizer";
import { createBackgroundRenderer, type BackgroundRenderer } from "./background";
import { createAirCombatState, type AirCombatState } from "./combat";
import { drawAirCombatScene, drawRadar } from "./draw";
import { airCombatEnemiesPath, airCombatPlayerPath } from "./media";
import { clamp, defaultSpeedLimit, maximumSpeedLimit, minimumSpeedLimit, reducedEffectsThresholds, type RandomFn } from "./rules";
import {
  airCombatHud,
  buildAirCombatSession,
  createSampleLog,
  formatSurvivalClock,
  initialAirCombatHud,
  takeSample,
  type AirCombatHud,
} from "./record";
import { playAirCombatSound } from "./sound";
import { stepAirCombat } from "./step";
import "../../styles/tokens.css";
import "./airCombat.css";

export type ScreenState = "idle" | "playing" | "paused" | "gameOver";

export const airCombatPauseReasons = Object.freeze({
  default: "战斗已暂停",
  calibration: "中立位已重新校准，准备好后继续",
  inputLost: "姿态信号中断，请连接并校准后继续",
  hidden: "已离开训练画面，准备好后继续",
});

/** The outside events that pause the battle, with their texts (Escape on the setup screen leaves). */
const airCombatPauseTriggers = Object.freeze({ hidden: airCombatPauseReasons.hidden, escape: airCombatPauseReasons.default });

/** Escape typed into a list or a text box is the control's own. */
function escapeOutsideControls(event: KeyboardEvent): boolean {
  const target = event.target as HTMLElement | null;
  return !(target && (target.tagName === "SELECT" || target.tagName === "TEXTAREA"));
}

export interface AirCombatSurvivalGameProps extends GameScreenProps {
  /** The battle's random source (tests script it). */
  random?: RandomFn;
  /** Makes the canvas's 2-D context (tests hand in a recording one). */
  createContext?: (canvas: HTMLCanvasElement) => CanvasRenderingContext2D | null;
  /** Makes the landscape renderer (tests hand in none). */
  createRenderer?: () => BackgroundRenderer | undefined;
}

/** The speed limit under a pointer at `x` on a slider spanning `left` to `left + width`. */
export function speedFromPointer(x: number, left: number, width: number): number {
  const value = minimumSpeedLimit + clamp((x - left) / Math.max(1, width), 0, 1) * (maximumSpeedLimit - minimumSpeedLimit);
  return Math.round(value / 10) * 10;
}

interface Surface {
  canvas: HTMLCanvasElement;
  context: CanvasRenderingContext2D;
  renderer: BackgroundRenderer | undefined;
  images: { player: HTMLImageElement | null; enemies: HTMLImageElement | null };
  width: number;
  height: number;
}

function loadSprite(src: string): HTMLImageElement | null {
  if (typeof Image === "undefined") return null;
  const image = new Image();
  image.decoding = "async";
  (image as HTMLImageElement & { fetchPriority?: string }).fetchPriority = "high";
  image.src = src;
  image.decode?.().catch(() => undefined);
  return image;
}

function defaultContext(canvas: HTMLCanvasElement): CanvasRenderingContext2D | null {
  try {
    return canvas.getContext("2d", { alpha: false });
  } catch {
    return null;
  }
}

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

export function AirCombatSurvivalGame(props: AirCombatSurvivalGameProps) {
  const { participant, profile, input, back, complete } = props;
  const [screen, setScreen] = useState<ScreenState>("idle");
  const [rangePercent, setRangePercent] = useState(80);
  const [speedLimit, setSpeedLimit] = useState(defaultSpeedLimit);
  const [hud, setHud] = useState<AirCombatHud>(initialAirCombatHud);
  const [pauseReason, setPauseReason] = useState<string>(airCombatPauseReasons.default);

  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const surfaceRef = useRef<Surface | null>(null);
  const stateRef = useRef<AirCombatState>(createAirCombatState(props.random));
  const screenRef = useRef<ScreenState>("idle");
  const inputRef = useRef(input);
  inputRef.current = input;
  const rangeRef = useRef(rangePercent);
  rangeRef.current = rangePercent;
  const speedRef = useRef(speedLimit);
  speedRef.current = speedLimit;
  const startedAtRef = useRef(new Date().toISOString());
  const logRef = useRef(createSampleLog());
  const lastHudRef = useRef(0);
  const endedRef = useRef(false);
  const audioRef = useRef<AudioContext | null>(null);
  const soundTimesRef = useRef(new Map<string, number>());
  const smoothedFrameRef = useRef(16.7);
  const reducedUntilRef = useRef(-Infinity);
  const randomRef = useRef(props.random);
  randomRef.current = props.random;
  const createContextRef = useRef(props.createContext ?? defaultContext);
  const createRendererRef = useRef(props.createRenderer ?? (() => createBackgroundRenderer()));
  const [renderMode] = useState(() => renderQuality().reason);

  const moveTo = useCallback((next: ScreenState) => {
    screenRef.current = next;
    setScreen(next);
  }, []);

  const pause = useCallback(
    (reason: string = airCombatPauseReasons.default) => {
      if (screenRef.current !== "playing") return;
      logRef.current.segment += 1;
      setPauseReason(reason);
      moveTo("paused");
    },
    [moveTo],
  );

  const pageVisible = () => typeof document === "undefined" || document.visibilityState !== "hidden";

  const resume = useCallback(() => {
    if (screenRef.current !== "paused") return;
    if (!inputRef.current.ready || !pageVisible()) return;
    moveTo("playing");
  }, [moveTo]);

  const togglePause = useCallback(() => {
    if (screenRef.current === "paused") resume();
    else pause();
  }, [pause, resume]);

  const finishAirCombat = useCallback(
    (endedBy: "death" | "manual") => {
      if (endedRef.current || screenRef.current === "idle") return;
      endedRef.current = true;
      moveTo("gameOver");
      const state = stateRef.current;
      const current = inputRef.current;
      const { session, samples } = buildAirCombatSession({
        ...screenHeadParts({ participant, profile, input: current }),
        id: crypto.randomUUID(),
        startedAt: startedAtRef.current,
        endedAt: new Date().toISOString(),
        motionRange: rangeRef.current,
        maximumSpeed: speedRef.current,
        endedBy,
        state,
        log: logRef.current,
      });
      complete(session, samples);
    },
    [complete, moveTo, participant.id, profile],
  );

  const start = useCallback(() => {
    if (!inputRef.current.ready || screenRef.current !== "idle") return;
    try {
      const Ctor = typeof window !== "undefined" ? window.AudioContext : undefined;
      if (!audioRef.current && Ctor) audioRef.current = new Ctor();
      if (audioRef.current?.state === "suspended") void audioRef.current.resume().catch(() => undefined);
    } catch {
      audioRef.current = null;
    }
    soundTimesRef.current = new Map();
    stateRef.current = createAirCombatState(randomRef.current);
    endedRef.current = false;
    startedAtRef.current = new Date().toISOString();
    logRef.current = createSampleLog();
    lastHudRef.current = 0;
    setHud(initialAirCombatHud);
    moveTo("playing");
  }, [moveTo]);

  const abandon = useCallback(() => {
    if (screenRef.current !== "paused") return;
    endedRef.current = false;
    logRef.current = createSampleLog();
    soundTimesRef.current = new Map();
    setHud(initialAirCombatHud);
    moveTo("idle");
  }, [moveTo]);

  const recalibrate = useCallback(() => {
    pause(airCombatPauseReasons.calibration);
    inputRef.current.calibrate();
  }, [pause]);

  // The drawing surface: made again (and the old landscape renderer freed
  // first) when the comfort range changes.
  const comfortKey = JSON.stringify(profile.comfortRange);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    const context = createContextRef.current(canvas);
    if (!context) return undefined;
    const surface: Surface = {
      canvas,
      context,
      renderer: createRendererRef.current(),
      images: { player: loadSprite(airCombatPlayerPath), enemies: loadSprite(airCombatEnemiesPath) },
      width: 1,
      height: 1,
    };
    const size = () => {
      const box = canvas.getBoundingClientRect();
      surface.width = Math.max(1, box.width);
      surface.height = Math.max(1, box.height);
      const q = Math.min(1.35, (typeof window !== "undefined" && window.devicePixelRatio) || 1);
      canvas.width = Math.round(surface.width * q);
      canvas.height = Math.round(surface.height * q);
      context.setTransform(q, 0, 0, q, 0, 0);
      context.imageSmoothingEnabled = true;
      context.imageSmoothingQuality = "high";
    };
    size();
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(size) : null;
    observer?.observe(canvas);
    surfaceRef.current = surface;
    return () => {
      observer?.disconnect();
      surface.renderer?.dispose();
      surface.renderer = undefined;
      if (surfaceRef.current === surface) surfaceRef.current = null;
    };
  }, [comfortKey]);

  useEffect(
    () => () => {
      void audioRef.current?.close().catch(() => undefined);
      audioRef.current = null;
    },
    [],
  );

  const frame = useCallback(
    (tick: FrameTick) => {
      const surface = surfaceRef.current;
      if (!surface) return;
      const m = Math.min(50, Math.max(0, tick.rawDtMs));
      const dt = Math.min(0.035, m / 1000);
      smoothedFrameRef.current += (m - smoothedFrameRef.current) * 0.08;
      const { width: W, height: H } = surface;
      const current = inputRef.current;
      const pose = current.poseRef.current;
      const angles = pose?.filteredAngles ?? { yaw: 0, pitch: 0, roll: 0 };
      const p = poseToBoardPoint(angles, profile.comfortRange, rangeRef.current);
      const cursor = { x: (p.x / 100) * W, y: (p.y / 100) * H };
      const state = stateRef.current;
      if (screenRef.current === "playing" && current.ready && pageVisible()) {
        stepAirCombat(state, dt, W, H, cursor, speedRef.current, () => finishAirCombat("death"));
        takeSample(logRef.current, state.elapsedMs, current.poseRef.current);
        if (tick.nowMs - lastHudRef.current >= 90) {
          setHud(airCombatHud(state));
          lastHudRef.current = tick.nowMs;
        }
      }
      const events = state.audioEvents.splice(0);
      const audio = audioRef.current;
      if (audio && audio.state === "running") {
        for (const event of events) {
          try {
            playAirCombatSound(audio, event, soundTimesRef.current);
          } catch {
            // A sound that cannot play is dropped.
          }
        }
      }
      const t = tick.nowMs;
      if (
        state.bullets.length > reducedEffectsThresholds.projectiles ||
        state.enemies.length > reducedEffectsThresholds.enemies ||
        state.particles.length > reducedEffectsThresholds.particles ||
        smoothedFrameRef.current > 20.5
      ) {
        reducedUntilRef.current = t + 900;
      }
      const reduced = t < reducedUntilRef.current;
      drawAirCombatScene(surface.context, state, W, H, cursor, surface.images, surface.renderer, reduced);
      if (screenRef.current !== "idle") drawRadar(surface.context, state, W, H, reduced);
    },
    [finishAirCombat, profile.comfortRange],
  );
  useFrameDriver(frame, { maxStepSeconds: 0.035 });

  // Lost input and a hidden page pause the battle.
  useEffect(() => {
    if (!input.ready) pause(airCombatPauseReasons.inputLost);
  }, [input.ready, pause, screen]);
  usePauseTriggers(
    airCombatPauseTriggers,
    (trigger, text) => {
      if (trigger !== "escape") pause(text);
      else if (screenRef.current === "idle") back();
      else if (screenRef.current === "playing") pause(text);
    },
    true,
    { acceptEscape: escapeOutsideControls },
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!escapeOutsideControls(event)) return;
      if (event.key === "p" || event.key === "P") {
        if (screenRef.current === "playing" || screenRef.current === "paused") {
          event.preventDefault();
          togglePause();
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [back, pause, togglePause]);

  const running = screen === "playing" || screen === "paused";
  const live = input.streamReady;
  const signalLost = !live || !input.calibrated;
  const pointer = (handler: (event: SimPointerEvent) => void) => (event: ReactPointerEvent<HTMLCanvasElement>) => handler(event);

  return (
    <main className="air-combat-game">
      <ZuzuGameExitButton label={running ? "训练菜单" : "返回首页"} onClick={running ? () => pause() : back} />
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
      <section className="air-combat-stage">
        <canvas
          ref={canvasRef}
          aria-label="空战生存游戏画布，右下角显示敌情雷达"
          onPointerDown={pointer(input.beginPointer)}
          onPointerMove={pointer(input.movePointer)}
          onPointerUp={pointer(input.endPointer)}
          onPointerCancel={pointer(input.endPointer)}
        />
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
        {screen === "idle" ? (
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
              <button type="button" className="primary" disabled={!input.ready} onClick={start}>
                进入战场
              </button>
            </div>
            <small className="air-combat-render-mode">{renderMode}</small>
          </div>
        ) : null}
        {screen === "paused" || (running && signalLost) ? (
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
        ) : null}
      </section>
      <footer className="air-combat-footer">
        <span>靶心距离连续决定速度 · 当前速度上限 {speedLimit}</span>
        <span>模拟操作：方向键或在战场中拖动 · P 键暂停 · Esc 打开训练菜单</span>
      </footer>
    </main>
  );
}

export default AirCombatSurvivalGame;
