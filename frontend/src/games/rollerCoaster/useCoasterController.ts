// The run controller of the roller-coaster treasure hunt: the world of the
// chosen ride mode built behind the setup, the frame loop that rides, looks
// and collects, the HUD snapshot, pauses (by hand, on lost input, on a lost
// focus or a hidden page, on Escape), the sounds and the record.
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { screenHeadParts } from "../../data/gameRecord";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import { startFrameLoop, useFrameTiming, type FrameTick } from "../../frame/frameDriver";
import { createMotionRecorder } from "../../frame/sessionClock";
import type { GameScreenProps } from "../../frame/types";
import type { PoseSample, SimPointerEvent } from "../../input/types";
import { renderQuality } from "../three/rasterizer";
import { createCoasterAudio, type CoasterAudio } from "./coasterAudio";
import type { CoasterScene } from "./scene";
import {
  buildCoasterRecord,
  coasterHudSnapshot,
  coasterMotionSummary,
  dropCoasterFocus,
  freshRunState,
  stepCoasterFocus,
  type CoasterHudSnapshot,
} from "./record";
import type { CoasterFrameInput, CoasterFrameResult } from "./coasterView";
import { coasterFrameDeltaMs, coasterLookAngles, coasterModes, coasterRouteProgress, type CoasterModeId, type LookAngles } from "./rules";

export type GameState = "idle" | "playing" | "paused";

export const coasterPauseReasons = Object.freeze({
  default: "暂停期间不累计时间、宝物和姿态数据",
  inputLost: "输入中断，请连接并校准后继续",
  hiddenInFrame: "已切换到后台",
  blur: "窗口已失去焦点，准备好后点击继续",
  hidden: "已切换到后台，准备好后点击继续",
  calibrate: "校准后点击继续寻宝",
  frameError: "画面已中断，可以保存本次训练后退出",
});

/** The outside events that pause the ride, with their texts (Escape on the setup screen leaves). */
const coasterPauseTriggers = Object.freeze({
  hidden: coasterPauseReasons.hidden,
  blur: coasterPauseReasons.blur,
  escape: coasterPauseReasons.default,
});

export interface CoasterWorldApi {
  /** Resolves once the world is built and every program and texture it draws is ready. */
  create(canvas: HTMLCanvasElement, mode: CoasterModeId, options?: { onProgress?: (text: string) => void; signal?: AbortSignal }): Promise<CoasterScene>;
  dispose(world: CoasterScene): void;
  render(world: CoasterScene, input: CoasterFrameInput): CoasterFrameResult;
}

async function defaultWorldApi(): Promise<CoasterWorldApi> {
  const [scene, view] = await Promise.all([import("./scene"), import("./coasterView")]);
  return { create: scene.createCoasterScene, dispose: scene.disposeCoasterScene, render: view.renderCoasterFrame };
}

export interface RollerCoasterTreasureGameProps extends GameScreenProps {
  /** The world's builder, disposer and frame renderer (tests hand in fakes). */
  worldApi?: () => Promise<CoasterWorldApi>;
  /** The ride's sound (tests hand in a silent one). */
  createAudio?: () => CoasterAudio;
}

const pageVisible = () => typeof document === "undefined" || document.visibilityState !== "hidden";
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function useCoasterController(props: RollerCoasterTreasureGameProps) {
  const { participant, profile, input, back, complete } = props;
  const timing = useFrameTiming();
  const [state, setState] = useState<GameState>("idle");
  const [mode, setMode] = useState<CoasterModeId>("sightseeing");
  const [worldReady, setWorldReady] = useState(false);
  const [preparing, setPreparing] = useState("");
  const renderMode = useMemo(() => renderQuality().reason, []);
  // The ride whose world is built and ready ("" while one is being built).
  const [builtMode, setBuiltMode] = useState<CoasterModeId | "">("");
  const [rendered, setRendered] = useState(false);
  const [worldError, setWorldError] = useState("");
  const [toast, setToast] = useState("");
  const [pauseReason, setPauseReason] = useState("");
  const [ambience, setAmbienceState] = useState(true);
  const [extremeConfirmed, setExtremeConfirmed] = useState(false);
  const [hud, setHud] = useState<CoasterHudSnapshot>(() => coasterHudSnapshot(freshRunState(), "sightseeing"));

  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const stateRef = useRef<GameState>("idle");
  const modeRef = useRef<CoasterModeId>("sightseeing");
  const worldRef = useRef<CoasterScene | null>(null);
  const worldReadyRef = useRef(false);
  const runRef = useRef(freshRunState());
  const lookRef = useRef<LookAngles>({ yaw: 0, pitch: 0 });
  const hintRef = useRef<string | undefined>(undefined);
  const startedAtRef = useRef<string | null>(null);
  const recorderRef = useRef(createMotionRecorder<PoseSample>());
  const audioRef = useRef<CoasterAudio | null>(null);
  const toastTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const ambienceRef = useRef(true);
  const inputRef = useRef(input);
  inputRef.current = input;
  const completeRef = useRef(complete);
  completeRef.current = complete;
  const backRef = useRef(back);
  backRef.current = back;
  const worldApiRef = useRef(props.worldApi ?? defaultWorldApi);
  const createAudioRef = useRef(props.createAudio ?? (() => createCoasterAudio()));
  const apiRef = useRef<CoasterWorldApi | null>(null);

  const moveTo = useCallback((next: GameState) => {
    stateRef.current = next;
    setState(next);
  }, []);

  const showToast = useCallback((text: string, timed: boolean) => {
    if (toastTimerRef.current) clearTimeout(toastTimerRef.current);
    toastTimerRef.current = null;
    setToast(text);
    if (timed) toastTimerRef.current = setTimeout(() => setToast(""), 1200);
  }, []);

  const resetHud = useCallback((m: CoasterModeId) => {
    hintRef.current = undefined;
    setHud(coasterHudSnapshot(runRef.current, m));
  }, []);

  const pauseRide = useCallback((reason: string = coasterPauseReasons.default) => {
    if (stateRef.current !== "playing") return;
    moveTo("paused");
    recorderRef.current.pause(inputRef.current);
    dropCoasterFocus(runRef.current);
    audioRef.current?.pause();
    setPauseReason(reason);
  }, [moveTo]);

  const finishRide = useCallback(() => {
    if (stateRef.current === "idle") return;
    moveTo("idle");
    audioRef.current?.pause();
    const current = inputRef.current;
    const samples = recorderRef.current.finish(current);
    const motion = recorderRef.current.summarize(coasterMotionSummary);
    const record = buildCoasterRecord({
      ...screenHeadParts({ participant, profile, input: current }),
      id: crypto.randomUUID(),
      startedAt: startedAtRef.current,
      endedAt: new Date().toISOString(),
      mode: modeRef.current,
      run: runRef.current,
      samples,
      motion,
    });
    completeRef.current(record, samples);
  }, [moveTo, participant.id, profile]);

  const startRide = useCallback(() => {
    if (stateRef.current !== "idle" || !inputRef.current.ready || !worldReadyRef.current) return;
    runRef.current = freshRunState();
    startedAtRef.current = new Date().toISOString();
    recorderRef.current.begin(inputRef.current);
    if (!audioRef.current) audioRef.current = createAudioRef.current();
    audioRef.current.start(ambienceRef.current);
    resetHud(modeRef.current);
    showToast("", false);
    setPauseReason("");
    moveTo("playing");
  }, [moveTo, resetHud, showToast]);

  const togglePause = useCallback(() => {
    if (stateRef.current === "playing") {
      pauseRide();
      return;
    }
    if (stateRef.current !== "paused" || !inputRef.current.ready || !worldReadyRef.current || !pageVisible()) return;
    recorderRef.current.resume(inputRef.current);
    moveTo("playing");
    audioRef.current?.start(ambienceRef.current);
    setPauseReason("");
  }, [moveTo, pauseRide]);

  const recalibrate = useCallback(() => {
    if (!inputRef.current.streamReady) return;
    pauseRide(coasterPauseReasons.calibrate);
    const ok = inputRef.current.calibrate();
    showToast(ok ? "中立位已重新校准" : "校准失败，请先正对前方并保持静止", false);
  }, [pauseRide, showToast]);

  const discardRide = useCallback(() => {
    moveTo("idle");
    recorderRef.current.pause(inputRef.current);
    audioRef.current?.pause();
    runRef.current = freshRunState();
    resetHud(modeRef.current);
    showToast("", false);
  }, [moveTo, resetHud, showToast]);

  const exitGame = useCallback(() => {
    moveTo("idle");
    recorderRef.current.pause(inputRef.current);
    audioRef.current?.pause();
    backRef.current();
  }, [moveTo]);

  const selectMode = useCallback(
    (id: CoasterModeId) => {
      if (stateRef.current !== "idle") return;
      modeRef.current = id;
      setMode(id);
      runRef.current = freshRunState();
      resetHud(id);
      showToast("", false);
      setExtremeConfirmed(false);
    },
    [resetHud, showToast],
  );

  const setAmbience = useCallback((on: boolean) => {
    ambienceRef.current = on;
    setAmbienceState(on);
    audioRef.current?.setAtmosphere(on);
  }, []);

  const actionsRef = useRef({ pauseRide, finishRide, showToast });
  actionsRef.current = { pauseRide, finishRide, showToast };

  // The world of the mode, built whenever the mode changes, and its frame loop.
  useEffect(() => {
    const { pauseRide, finishRide, showToast } = {
      pauseRide: (reason?: string) => actionsRef.current.pauseRide(reason),
      finishRide: () => actionsRef.current.finishRide(),
      showToast: (text: string, timed: boolean) => actionsRef.current.showToast(text, timed),
    };
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    let cancelled = false;
    const abort = new AbortController();
    let world: CoasterScene | null = null;
    let loop: { stop(): void } | null = null;
    worldReadyRef.current = false;
    setWorldReady(false);
    setRendered(false);
    setWorldError("");
    setPreparing("");
    const buildStarted = timing.clock.now();
    const build = async () => {
      const api = apiRef.current ?? (apiRef.current = await worldApiRef.current());
      const built = await api.create(canvas, mode, { onProgress: (text) => !cancelled && setPreparing(text), signal: abort.signal });
      if (cancelled) {
        api.dispose(built);
        return;
      }
      world = built;
      worldRef.current = built;
      worldReadyRef.current = true;
      setWorldReady(true);
      setBuiltMode(mode);
      let previous = buildStarted;
      let firstDrawn = false;
      let lastHud = 0;
      const frame = (tick: FrameTick) => {
        const T = tick.nowMs;
        try {
          const dt = Math.min(0.05, Math.max(0, (T - previous) / 1000));
          previous = T;
          const current = inputRef.current;
          if (stateRef.current === "playing" && (!current.ready || !pageVisible())) pauseRide(pageVisible() ? coasterPauseReasons.inputLost : coasterPauseReasons.hiddenInFrame);
          const s = stateRef.current;
          const m = modeRef.current;
          const run = runRef.current;
          run.elapsedMs += coasterFrameDeltaMs(dt * 1000, s === "playing", current.ready, pageVisible());
          if (s !== "paused") lookRef.current = coasterLookAngles(current.poseRef.current?.filteredAngles ?? { yaw: 0, pitch: 0 });
          const progress = s === "idle" ? 0.017 : coasterRouteProgress(run.elapsedMs, m);
          const result = api.render(built, {
            mode: m,
            progress,
            elapsedSeconds: run.elapsedMs / 1000,
            headYaw: s === "idle" ? 0 : lookRef.current.yaw,
            headPitch: s === "idle" ? 0 : lookRef.current.pitch,
            playing: s === "playing",
            focusedTreasureId: run.focusedTreasureId,
            collectedTreasureIds: run.collected,
          });
          hintRef.current = result.direction;
          if (s === "playing") {
            const found = stepCoasterFocus(run, m, result.focusedTreasureId);
            if (found) {
              audioRef.current?.collect(found.golden, found.combo);
              showToast(found.toast, true);
            }
            if (coasterRouteProgress(run.elapsedMs, m) >= 1) {
              loop?.stop();
              finishRide();
              setHud({ ...coasterHudSnapshot(run, m), direction: hintRef.current });
              return;
            }
          }
          if (!firstDrawn) {
            firstDrawn = true;
            setRendered(true);
          }
          if (T - lastHud >= 80) {
            lastHud = T;
            setHud({ ...coasterHudSnapshot(run, m), direction: hintRef.current });
          }
        } catch (error) {
          loop?.stop();
          pauseRide(coasterPauseReasons.frameError);
          worldReadyRef.current = false;
          setWorldReady(false);
          setWorldError(`3D 场景渲染中断：${errorText(error)}`);
        }
      };
      loop = startFrameLoop(frame, { clock: timing.clock, frames: timing.frames, maxStepSeconds: 0.05 });
    };
    build().catch((error: unknown) => {
      if (cancelled) return;
      worldReadyRef.current = false;
      setWorldReady(false);
      setWorldError(`3D 场景载入失败：${errorText(error)}`);
    });
    return () => {
      cancelled = true;
      abort.abort();
      loop?.stop();
      if (world) {
        apiRef.current?.dispose(world);
        if (worldRef.current === world) worldRef.current = null;
      }
      worldReadyRef.current = false;
    };
  }, [mode, timing]);

  // Automatic pauses: lost input, lost focus, a hidden page.
  useEffect(() => {
    if (!input.ready) pauseRide(coasterPauseReasons.inputLost);
  }, [input.ready, pauseRide, state]);
  usePauseTriggers(
    coasterPauseTriggers,
    (trigger, text, event) => {
      if (trigger !== "escape") return pauseRide(text);
      event?.preventDefault();
      if (stateRef.current === "idle") exitGame();
      else pauseRide(text);
    },
    true,
    { acceptEscape: (event) => !event.repeat },
  );

  // Closing the screen.
  useEffect(
    () => () => {
      recorderRef.current.pause(inputRef.current);
      audioRef.current?.dispose();
      audioRef.current = null;
      if (toastTimerRef.current) clearTimeout(toastTimerRef.current);
    },
    [],
  );

  const running = state === "playing" || state === "paused";
  const ride = coasterModes[mode];
  const canStart = input.ready && worldReady && (mode !== "extreme" || extremeConfirmed);
  const canResume = input.ready && worldReady;
  const pointer = (handler: (event: SimPointerEvent) => void) => (event: ReactPointerEvent<HTMLCanvasElement>) => handler(event);
  const classes = ["roller-coaster-game", rendered ? "is-rendering" : "", running ? "is-playing" : "is-idle"].filter(Boolean).join(" ");
  const hint = hud.dwellProgress > 0 ? "保持注视，正在确认宝物" : (hud.direction ?? "寻找青绿色或金色寻宝信标");

  return {
    state,
    running,
    rendered,
    classes,
    worldReady,
    builtMode,
    worldError,
    preparing,
    renderMode,
    input,
    canvasRef,
    pointer,
    ride,
    hud,
    hint,
    toast,
    pauseReason,
    mode,
    selectMode,
    extremeConfirmed,
    setExtremeConfirmed,
    ambience,
    setAmbience,
    canStart,
    canResume,
    startRide,
    pauseRide,
    togglePause,
    recalibrate,
    finishRide,
    discardRide,
    exitGame,
  };
}

export type CoasterController = ReturnType<typeof useCoasterController>;
