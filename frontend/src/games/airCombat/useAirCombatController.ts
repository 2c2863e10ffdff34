// The run controller of the air-combat survival screen: the two settings,
// the frame step that steps the battle, draws it and plays its sounds, the
// HUD snapshot, pauses (by hand, on lost input, on a hidden page, on Escape),
// recalibration, the two endings and the record handed to `complete`.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { screenHeadParts } from "../../data/gameRecord";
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
  initialAirCombatHud,
  takeSample,
  type AirCombatHud,
} from "./record";
import { playAirCombatSound } from "./sound";
import { stepAirCombat } from "./step";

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

export function useAirCombatController(props: AirCombatSurvivalGameProps) {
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

  return {
    screen,
    running,
    live,
    signalLost,
    hud,
    input,
    back,
    pause,
    resume,
    togglePause,
    recalibrate,
    start,
    abandon,
    finishAirCombat,
    canvasRef,
    pointer,
    speedLimit,
    setSpeedLimit,
    rangePercent,
    setRangePercent,
    renderMode,
    pauseReason,
  };
}

export type AirCombatController = ReturnType<typeof useAirCombatController>;
