// The flight game's screen: the setup, the aircraft preload, the session's
// states from the countdown through the flight, pauses and crash stops to
// the saved record, the keyboard, the frame loop around the flight model
// and the scene, and the sound.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ZuzuGameExitButton } from "../../frame/components";
import { useFrameDriver, useFrameTiming, type FrameTick } from "../../frame/frameDriver";
import type { FlightGameScreenProps } from "../../programs/types";
import { isValleyFlightElevationLoaded, loadValleyFlightElevation, routeCheckpoints, routeLength, type FlightTerrainId } from "../world/index";
import { mapHeadPoseToFlightControl, type AircraftId } from "./aircraft";
import { preloadAircraftModel } from "./aircraftVisual";
import type { CameraMode } from "./cockpit";
import { FlightAudio } from "./flightAudio";
import { FlightHud } from "./FlightHud";
import {
  altitudeWarningLevel,
  crashStep,
  createFlightState,
  flightDtSeconds,
  flightStep,
  frameStepMs,
  shiftFlightForPause,
  type FlightContext,
  type FlightMode,
  type FlightSessionState,
  type FlightState,
} from "./flightModel";
import { createFlightScene, releaseRendererWhenDetached, type FlightScene, type FlightSceneFactory } from "./flightScene";
import { FlightSetupCard } from "./FlightSetupCard";
import { altitudeVignetteOpacity, headSignalOffset } from "./hudMath";
import { bestPreviousSectors } from "./rules";
import { renderQuality } from "../three/rasterizer";
import { readGraphicsPreset, saveGraphicsPreset, validateFlightSetup, type GraphicsPresetId, type ValleyFlightSetup } from "./setup";
import { flightHudSnapshot, saveFlightRecord, type FlightHudSnapshot } from "./standings";
import "./ValleyFlightGame.css";

export interface ValleyFlightGameProps extends FlightGameScreenProps {
  /** The scene factory (tests hand in one without WebGL). */
  createScene?: FlightSceneFactory;
  /** Loads an aircraft's model before a start (tests hand in their own). */
  preloadAircraft?: (id: AircraftId) => Promise<void>;
  createAudio?: () => FlightAudio;
  /** Called after every stepped frame with the flight as it now stands (tests fly with it). */
  watchFlight?: (view: FlightWatch) => void;
}

/** What `watchFlight` sees of a frame. */
export interface FlightWatch {
  flight: Readonly<FlightState>;
  phase: FlightSessionState;
  mode: FlightMode;
  terrain: FlightTerrainId;
  nowMs: number;
}

const pageStorage = (): Storage | null => {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
};

interface Live {
  phase: FlightSessionState;
  resumePhase: FlightSessionState;
  pausedAt: number;
  setup: ValleyFlightSetup;
  camera: CameraMode;
  mapExpanded: boolean;
  /** Null until the elevation data is in. */
  flight: FlightState | null;
  message: { text: string; clearAt: number | null };
  countdown: { value: number; nextAt: number; running: boolean };
  startedAt: string | null;
  lastFrame: number | null;
  lastHud: number;
  failed: boolean;
  scene: FlightScene | null;
}

export function ValleyFlightGame(props: ValleyFlightGameProps) {
  const { participant, profile, input, back, complete } = props;
  const createScene = props.createScene ?? createFlightScene;
  const preload = props.preloadAircraft ?? preloadAircraftModel;
  const timing = useFrameTiming();
  const [setup, setSetup] = useState<ValleyFlightSetup>(() => validateFlightSetup(props.initialSetup));
  const [phase, setPhaseState] = useState<FlightSessionState>("idle");
  const [camera, setCamera] = useState<CameraMode>("chase");
  const [preset, setPreset] = useState<GraphicsPresetId>(() => readGraphicsPreset(pageStorage(), renderQuality().software ? "smooth" : "balanced"));
  const [preparing, setPreparing] = useState(false);
  const [sceneReady, setSceneReady] = useState(false);
  const [compiled, setCompiled] = useState<[number, number] | null>(null);
  const [built, setBuilt] = useState<[number, number] | null>(null);
  const [rendering, setRendering] = useState(false);
  const [aircraftLoaded, setAircraftLoaded] = useState(false);
  const [flightStarted, setFlightStarted] = useState(false);
  const [calibrationWait, setCalibrationWait] = useState(false);
  const [mapExpanded, setMapExpanded] = useState(false);
  const [sceneError, setSceneError] = useState("");
  const [confirmLeave, setConfirmLeave] = useState(false);
  const [message, setMessage] = useState("");
  const [countdown, setCountdown] = useState(3);
  const [crashSeconds, setCrashSeconds] = useState(3);
  const [snapshot, setSnapshot] = useState<FlightHudSnapshot | null>(null);
  const [buildCounter, setBuildCounter] = useState(0);
  const [elevationReady, setElevationReady] = useState(isValleyFlightElevationLoaded);

  const rootRef = useRef<HTMLElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const arrowRef = useRef<HTMLDivElement | null>(null);
  const rendererRef = useRef<FlightScene["renderer"]>(null);
  const audioRef = useRef<FlightAudio | null>(null);
  const startedRef = useRef(false);
  const selectedRef = useRef<AircraftId>(setup.aircraft);
  selectedRef.current = setup.aircraft;
  const live = useRef<Live>(null as unknown as Live);
  if (live.current === null) {
    live.current = {
      phase: "idle",
      resumePhase: "idle",
      pausedAt: 0,
      setup,
      camera: "chase",
      mapExpanded: false,
      flight: null,
      message: { text: "", clearAt: null },
      countdown: { value: 3, nextAt: 0, running: false },
      startedAt: null,
      lastFrame: null,
      lastHud: -Infinity,
      failed: false,
      scene: null,
    };
  }
  live.current.setup = setup;
  live.current.camera = camera;
  live.current.mapExpanded = mapExpanded;
  const inputRef = useRef(input);
  inputRef.current = input;
  const propsRef = useRef(props);
  propsRef.current = props;

  const setPhase = useCallback((next: FlightSessionState) => {
    live.current.phase = next;
    setPhaseState(next);
  }, []);

  const showMessage = useCallback((text: string, holdMs: number | null, now: number) => {
    live.current.message = { text, clearAt: holdMs === null ? null : now + holdMs };
    setMessage(text);
  }, []);

  const audio = useCallback(() => {
    if (!audioRef.current) audioRef.current = propsRef.current.createAudio?.() ?? new FlightAudio();
    return audioRef.current;
  }, []);

  const bestSectors = useMemo(
    () =>
      bestPreviousSectors(
        props.history ?? [],
        { participantId: participant.id, inputMode: input.inputMode, terrain: setup.terrain, aircraft: setup.aircraft, rangePercent: setup.rangePercent },
        null,
      ),
    [props.history, participant.id, input.inputMode, setup.terrain, setup.aircraft, setup.rangePercent],
  );

  // --- the elevation data (every route and ground query needs it) ------------
  useEffect(() => {
    let current = true;
    loadValleyFlightElevation().then(
      () => {
        if (!current) return;
        const s = live.current.setup;
        live.current.flight ??= createFlightState(s.terrain, 0, 0, s.aircraft);
        setElevationReady(true);
      },
      (error: unknown) => {
        if (current) setSceneError(`场景资源或碰撞载入失败：${error instanceof Error ? error.message : String(error)}`);
      },
    );
    return () => {
      current = false;
    };
  }, [elevationReady]);

  // --- the aircraft preload ---------------------------------------------------
  useEffect(() => {
    let current = true;
    setAircraftLoaded(false);
    setSceneError("");
    preload(setup.aircraft).then(
      () => {
        if (current && selectedRef.current === setup.aircraft) setAircraftLoaded(true);
      },
      () => {
        if (current) setSceneError("飞机模型载入失败，请返回首页后重新进入");
      },
    );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [setup.aircraft]);

  // --- the scene ---------------------------------------------------------------
  const comfortKey = JSON.stringify(profile.comfortRange);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !elevationReady) return undefined;
    setRendering(false);
    setSceneReady(false);
    setSceneError("");
    live.current.failed = false;
    const s = live.current.setup;
    const scene = createScene(
      {
        canvas,
        renderer: rendererRef.current,
        mode: s.flightMode,
        terrain: s.terrain,
        aircraft: s.aircraft,
        started: startedRef.current,
        preset: presetRef.current,
        stillSelected: (id) => selectedRef.current === id,
      },
      {
        ready: (ok) => {
          setCompiled(null);
          setBuilt(null);
          setSceneReady(ok);
          if (!ok) setPreparing(false);
        },
        error: (text) => {
          live.current.failed = true;
          setSceneError(text);
        },
        aircraftLoaded: () => setAircraftLoaded(true),
        rendering: () => setRendering(true),
        compiling: (done, total) => setCompiled([done, total]),
        building: (done, total) => setBuilt(done < total ? [done, total] : null),
      },
    );
    rendererRef.current = scene.renderer;
    live.current.scene = scene;
    live.current.lastFrame = null;
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => scene.resize()) : null;
    observer?.observe(canvas);
    return () => {
      observer?.disconnect();
      scene.dispose();
      if (live.current.scene === scene) live.current.scene = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [buildCounter, participant.name, comfortKey, elevationReady]);

  useEffect(
    () => () => {
      const renderer = rendererRef.current;
      const canvas = canvasRef.current;
      if (renderer && canvas) releaseRendererWhenDetached(renderer, canvas);
      audioRef.current?.dispose();
      audioRef.current = null;
    },
    [],
  );

  const presetRef = useRef(preset);
  presetRef.current = preset;
  const firstPreset = useRef(true);
  useEffect(() => {
    if (firstPreset.current) {
      firstPreset.current = false;
      return;
    }
    saveGraphicsPreset(pageStorage(), preset);
    live.current.scene?.resize(preset);
  }, [preset]);

  // --- starting ------------------------------------------------------------------
  const inputReady = input.streamReady && input.calibrated;
  const startFlight = useCallback(() => {
    const i = inputRef.current;
    if (!(i.streamReady && i.calibrated) || preparingRef.current) return;
    startedRef.current = true;
    setPreparing(true);
    setSceneReady(false);
    setBuildCounter((n) => n + 1);
  }, []);
  const preparingRef = useRef(preparing);
  preparingRef.current = preparing;

  useEffect(() => {
    if (!preparing || !sceneReady) return;
    setPreparing(false);
    const i = inputRef.current;
    if (!(i.streamReady && i.calibrated)) return;
    const s = live.current.setup;
    audio().start();
    const flight = createFlightState(s.terrain, 0, 0, s.aircraft);
    live.current.flight = flight;
    setSnapshot(flightHudSnapshot(flight, s.flightMode, s.terrain, s.aircraft, participant.name));
    live.current.message = { text: "", clearAt: null };
    setMessage("");
    live.current.startedAt = null;
    setFlightStarted(false);
    live.current.countdown = { value: 3, nextAt: 0, running: false };
    setCountdown(3);
    setPhase("countdown");
  }, [preparing, sceneReady, audio, participant.name, setPhase]);

  // --- pause, camera, leaving, saving ------------------------------------------------
  const togglePause = useCallback(() => {
    const l = live.current;
    const now = timing.clock.now();
    if (l.phase === "playing" || l.phase === "countdown" || l.phase === "crashed") {
      l.resumePhase = l.phase;
      l.pausedAt = now;
      audioRef.current?.resetWarning();
      setPhase("paused");
    } else if (l.phase === "paused") {
      const i = inputRef.current;
      if (!(i.streamReady && i.calibrated)) return;
      if (l.resumePhase === "crashed" && l.flight) shiftFlightForPause(l.flight, now - l.pausedAt);
      setPhase(l.resumePhase);
    }
  }, [setPhase, timing]);

  const toggleCamera = useCallback(() => setCamera((c) => (c === "chase" ? "cockpit" : "chase")), []);

  const exitFlight = useCallback(() => {
    audioRef.current?.resetWarning();
    inputRef.current.stopRecording();
    back();
  }, [back]);

  const abandonFlight = useCallback(() => {
    audioRef.current?.resetWarning();
    inputRef.current.stopRecording();
    setPhase("idle");
    setCamera("chase");
    live.current.message = { text: "", clearAt: null };
    setMessage("");
    startedRef.current = false;
    live.current.startedAt = null;
    setFlightStarted(false);
    setSceneReady(false);
    setBuildCounter((n) => n + 1);
  }, [setPhase]);

  const saveRecord = useCallback(() => {
    const l = live.current;
    const s = l.setup;
    const world = l.scene?.world;
    if (!l.flight) return;
    saveFlightRecord({
      sessionState: () => l.phase,
      flightStarted: () => l.startedAt !== null,
      setState: (next) => setPhase(next),
      resetAltitudeWarning: () => audioRef.current?.resetWarning(),
      head: inputRef.current,
      participant,
      profile,
      setup: { mode: s.flightMode, terrain: s.terrain, aircraft: s.aircraft, rangePercent: s.rangePercent },
      course: { gates: routeCheckpoints(s.terrain), routeLength: routeLength(s.terrain) },
      world: { obstacles: world?.obstacles ?? [], colliders: world?.colliders ?? [] },
      flight: l.flight,
      countdownEndedAt: l.startedAt,
      complete: (record, samples) => complete(record, samples),
    });
  }, [complete, participant, profile, setPhase]);

  const calibrate = useCallback(() => {
    inputRef.current.calibrate();
  }, []);

  // --- keyboard --------------------------------------------------------------------
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        if (live.current.phase === "idle") exitFlight();
        else togglePause();
      } else if (e.key === "p" || e.key === "P") togglePause();
      else if (e.key === "c" || e.key === "C") toggleCamera();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [exitFlight, togglePause, toggleCamera]);

  // --- the frame loop ------------------------------------------------------------------
  const flightContext = useCallback((): FlightContext => {
    const l = live.current;
    const s = l.setup;
    const i = inputRef.current;
    const world = l.scene?.world;
    return {
      mode: s.flightMode,
      terrain: s.terrain,
      aircraft: s.aircraft,
      comfortRange: profile.comfortRange,
      rangePercent: s.rangePercent,
      head: { poseRef: i.poseRef, streamReady: i.streamReady, calibrated: i.calibrated, calibrate: () => inputRef.current.calibrate() },
      world: { obstacles: world?.obstacles ?? [], colliders: world?.colliders ?? [] },
      gates: routeCheckpoints(s.terrain),
      routeLength: routeLength(s.terrain),
      sound: {
        play: (cue) => {
          const a = audioRef.current;
          if (!a) return;
          if (cue === "checkpoint") a.checkpoint();
          else if (cue === "lap") a.lap();
          else a.collision();
        },
      },
      showMessage,
      clearExpiredMessage: (now) => {
        const m = live.current.message;
        if (m.clearAt !== null && now >= m.clearAt && m.text) {
          live.current.message = { text: "", clearAt: null };
          setMessage("");
        }
      },
      setState: (next) => setPhase(next),
      setCrashCountdown: (sec) => setCrashSeconds((old) => (old === sec ? old : sec)),
      setCalibrationWait: (w) => setCalibrationWait((old) => (old === w ? old : w)),
      finish: () => saveRecord(),
    };
  }, [profile.comfortRange, saveRecord, setPhase, showMessage]);

  const frame = (tick: FrameTick) => {
    const l = live.current;
    const now = tick.nowMs;
    const previous = l.lastFrame ?? now;
    l.lastFrame = now;
    const scene = l.scene;
    const flight = l.flight;
    if (l.failed || !scene || !flight) return;
    if (l.phase === "idle" && scene.rendered) return;
    const dt = flightDtSeconds(frameStepMs(now, previous));
    const i = inputRef.current;
    const ready = i.streamReady && i.calibrated;
    const s = l.setup;
    const root = rootRef.current;
    const canvas = canvasRef.current;
    try {
      const sample = i.poseRef.current;
      const command = mapHeadPoseToFlightControl(sample ? sample.filteredAngles : { yaw: 0, pitch: 0 }, profile.comfortRange, s.rangePercent);
      if (root && canvas) {
        const off = headSignalOffset(command, canvas.clientWidth, canvas.clientHeight);
        root.style.setProperty("--valley-head-signal-x", `${off.x.toFixed(2)}px`);
        root.style.setProperty("--valley-head-signal-y", `${off.y.toFixed(2)}px`);
        const signal = root.querySelector<HTMLElement>(".valley-flight-head-signal");
        if (signal) signal.dataset.live = String(ready && l.phase !== "crashed");
      }
      const ctx = flightContext();
      // Leaving the countdown (a pause) stops its timer: it starts again at 3.
      if (l.phase !== "countdown") l.countdown.running = false;
      if (l.phase === "countdown") {
        const c = l.countdown;
        if (!ready) c.running = false;
        else if (!c.running) {
          c.running = true;
          c.value = 3;
          c.nextAt = now + 1000;
          setCountdown(3);
          audioRef.current?.countdown(false);
        } else if (now >= c.nextAt) {
          c.value -= 1;
          c.nextAt += 1000;
          setCountdown(c.value);
          audioRef.current?.countdown(c.value === 0);
          if (c.value <= 0) {
            c.running = false;
            l.startedAt = new Date().toISOString();
            setFlightStarted(true);
            i.startRecording();
            setPhase("playing");
            showMessage(s.flightMode === "race" ? "比赛开始 · 沿地形连续穿越" : "自由飞行开始", 2400, now);
          }
        }
      } else if (l.phase === "playing" && ready) {
        flightStep(flight, now, dt, ctx);
      } else if (l.phase === "crashed") {
        crashStep(flight, now, dt, ctx);
      }
      ctx.clearExpiredMessage?.(now);
      const level = altitudeWarningLevel(flight, s.terrain, l.phase === "playing" && ready);
      root?.style.setProperty("--valley-altitude-warning-opacity", altitudeVignetteOpacity(level, now / 1000).toFixed(3));
      audioRef.current?.updateAltitudeWarning(level, now);
      if (l.phase !== "idle" && now - l.lastHud > 100) {
        l.lastHud = now;
        setSnapshot(flightHudSnapshot(flight, s.flightMode, s.terrain, s.aircraft, participant.name));
      }
      scene.draw({ state: flight, phase: l.phase, camera: l.camera, dt, now, mapExpanded: l.mapExpanded, arrow: arrowRef.current });
      propsRef.current.watchFlight?.({ flight, phase: l.phase, mode: s.flightMode, terrain: s.terrain, nowMs: now });
    } catch (error) {
      l.failed = true;
      setSceneReady(false);
      setSceneError(`3D 场景渲染中断：${error instanceof Error ? error.message : String(error)}`);
    }
  };
  useFrameDriver(frame, { maxStepSeconds: 0.05 });

  // --- the page ------------------------------------------------------------------------
  const canStart = inputReady && aircraftLoaded && !preparing;
  const flightLostToError = sceneError !== "" && flightStarted && phase !== "idle";
  const className = `valley-flight-game${rendering ? " is-rendering" : ""}${phase === "idle" ? " is-idle" : " is-playing"}`;
  const setupChoice = <K extends keyof ValleyFlightSetup>(key: K) => (value: ValleyFlightSetup[K]) => {
    if (preparing) return;
    setSetup((old) => validateFlightSetup({ ...old, [key]: value }));
  };
  return (
    <main className={className} ref={rootRef}>
      <ZuzuGameExitButton onClick={phase === "idle" ? exitFlight : togglePause} label={phase === "idle" ? "返回首页" : "比赛菜单"} />
      <canvas
        ref={canvasRef}
        className="valley-flight-canvas"
        onPointerDown={(e) => input.beginPointer(e)}
        onPointerMove={(e) => input.movePointer(e)}
        onPointerUp={(e) => input.endPointer(e)}
        onPointerCancel={(e) => input.endPointer(e)}
      />
      <p className="visually-hidden" aria-live="polite">
        {sceneReady ? "3D 场景和碰撞已就绪" : "3D 场景资源正在载入"}
      </p>
      <div className="valley-flight-altitude-warning" aria-hidden="true" />
      <FlightHud
        phase={phase}
        mode={setup.flightMode}
        terrain={setup.terrain as FlightTerrainId}
        snapshot={snapshot}
        message={message}
        mapExpanded={mapExpanded}
        toggleMap={() => setMapExpanded((m) => !m)}
        crashSeconds={crashSeconds}
        crashReason={live.current.flight?.crashReason ?? ""}
        crashCount={live.current.flight?.crashes ?? 0}
        calibrationWait={calibrationWait}
        countdown={countdown}
        flightStarted={flightStarted}
        camera={camera}
        streamReady={input.streamReady}
        calibrated={input.calibrated}
        pausedFromCrash={live.current.resumePhase === "crashed"}
        preset={preset}
        setPreset={setPreset}
        bestPreviousSectors={bestSectors}
        arrowRef={arrowRef}
        togglePause={togglePause}
        toggleCamera={toggleCamera}
        calibrate={calibrate}
        save={saveRecord}
        abandon={abandonFlight}
      />
      {phase === "idle" && !sceneError && !elevationReady ? <p className="valley-flight-loading">正在载入地形…</p> : null}
      {phase === "idle" && !sceneError && elevationReady ? (
        <FlightSetupCard
          setup={setup}
          preparing={
            sceneReady ? undefined : compiled ? `正在准备着色器 ${compiled[0]}/${compiled[1]}` : built ? `正在构建场景 ${built[0]}/${built[1]}` : undefined
          }
          setMode={setupChoice("flightMode") as (m: FlightMode) => void}
          setTerrain={setupChoice("terrain") as (t: FlightTerrainId) => void}
          setAircraft={setupChoice("aircraft") as (a: AircraftId) => void}
          setRange={setupChoice("rangePercent") as (r: number) => void}
          preset={preset}
          setPreset={(id) => !preparing && setPreset(id)}
          streamReady={input.streamReady}
          calibrated={input.calibrated}
          calibrate={calibrate}
          modelReady={aircraftLoaded}
          startPending={preparing}
          canStart={canStart}
          start={startFlight}
        />
      ) : null}
      {sceneError ? (
        <section className="valley-flight-error" role="alert">
          <h2>3D 场景载入失败</h2>
          <p>{sceneError}</p>
          {phase === "idle" ? (
            <button
              type="button"
              className="primary"
              onClick={() => {
                setSceneError("");
                setPreparing(startedRef.current);
                setBuildCounter((n) => n + 1);
              }}
            >
              重新载入场景
            </button>
          ) : null}
          {flightLostToError ? (
            <button type="button" className="primary" onClick={saveRecord}>
              结束并保存
            </button>
          ) : null}
          {flightLostToError && confirmLeave ? (
            <div className="valley-flight-confirm" role="group" aria-label="确认返回首页">
              <p>返回首页不会保存本次飞行。确定返回吗？</p>
              <button type="button" onClick={() => setConfirmLeave(false)}>
                取消
              </button>
              <button type="button" className="danger" onClick={exitFlight}>
                确定返回
              </button>
            </div>
          ) : (
            <button type="button" onClick={() => (flightLostToError ? setConfirmLeave(true) : exitFlight())}>
              返回首页
            </button>
          )}
        </section>
      ) : null}
    </main>
  );
}

export default ValleyFlightGame;
