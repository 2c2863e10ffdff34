// The flight game's screen: the setup, the aircraft preload, the scene's
// builds, and what the run controller (`controller.ts`) reports, from the
// countdown through the flight, pauses and crash stops to the saved record.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ZuzuGameExitButton } from "../../frame/components";
import { useFrameDriver, useFrameTiming } from "../../frame/frameDriver";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import type { FlightGameScreenProps } from "../../programs/types";
import type { FlightTerrainId } from "../world/index";
import type { AircraftId } from "./aircraft";
import { preloadAircraftModel } from "./aircraftVisual";
import type { CameraMode } from "./cockpit";
import { flightPauseTriggers, ValleyFlightController, type FlightWatch } from "./controller";
import type { FlightAudio } from "./flightAudio";
import { FlightErrorPanel } from "./FlightErrorPanel";
import { FlightHud } from "./FlightHud";
import type { FlightMode, FlightSessionState } from "./flightModel";
import { createFlightScene, type FlightSceneFactory } from "./scene";
import { FlightSetupCard } from "./FlightSetupCard";
import { bestPreviousSectors } from "./rules";
import { renderQuality } from "../three/rasterizer";
import { readGraphicsPreset, validateFlightSetup, type GraphicsPresetId, type ValleyFlightSetup } from "./setup";
import type { FlightHudSnapshot } from "./standings";
import { useFlightScene } from "./useFlightScene";
import "../../styles/tokens.css";
import "./ValleyFlightGame.css";

export type { FlightWatch } from "./controller";

export interface ValleyFlightGameProps extends FlightGameScreenProps {
  /** The scene factory (tests hand in one without WebGL). */
  createScene?: FlightSceneFactory;
  /** Loads an aircraft's model before a start (tests hand in their own). */
  preloadAircraft?: (id: AircraftId) => Promise<void>;
  createAudio?: () => FlightAudio;
  /** Called after every stepped frame with the flight as it now stands (tests fly with it). */
  watchFlight?: (view: FlightWatch) => void;
}

const pageStorage = (): Storage | null => {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
};

export function ValleyFlightGame(props: ValleyFlightGameProps) {
  const { participant, profile, input } = props;
  const createScene = props.createScene ?? createFlightScene;
  const preload = props.preloadAircraft ?? preloadAircraftModel;
  const timing = useFrameTiming();
  const timingRef = useRef(timing);
  timingRef.current = timing;
  const [setup, setSetup] = useState<ValleyFlightSetup>(() => validateFlightSetup(props.initialSetup));
  const [phase, setPhaseState] = useState<FlightSessionState>("idle");
  const [camera, setCamera] = useState<CameraMode>("chase");
  const [preset, setPreset] = useState<GraphicsPresetId>(() => readGraphicsPreset(pageStorage(), renderQuality().software ? "smooth" : "balanced"));
  const [preparing, setPreparing] = useState(false);
  const [flightStarted, setFlightStarted] = useState(false);
  const [calibrationWait, setCalibrationWait] = useState(false);
  const [mapExpanded, setMapExpanded] = useState(false);
  const [message, setMessage] = useState("");
  const [countdown, setCountdown] = useState(3);
  const [crashSeconds, setCrashSeconds] = useState(3);
  const [snapshot, setSnapshot] = useState<FlightHudSnapshot | null>(null);

  const rootRef = useRef<HTMLElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const arrowRef = useRef<HTMLDivElement | null>(null);
  const startedRef = useRef(false);
  const controllerRef = useRef<ValleyFlightController | null>(null);
  controllerRef.current ??= new ValleyFlightController(
    props,
    {
      phase: setPhaseState,
      message: setMessage,
      countdown: setCountdown,
      crashSeconds: setCrashSeconds,
      calibrationWait: setCalibrationWait,
      flightStarted: setFlightStarted,
      snapshot: setSnapshot,
      drawFailed: (text) => {
        setSceneReady(false);
        setSceneError(text);
      },
    },
    { now: () => timingRef.current.clock.now() },
    setup,
  );
  const controller = controllerRef.current;
  controller.update(props, setup, camera, mapExpanded);

  const bestSectors = useMemo(
    () =>
      bestPreviousSectors(
        props.history ?? [],
        { participantId: participant.id, inputMode: input.inputMode, terrain: setup.terrain, aircraft: setup.aircraft, rangePercent: setup.rangePercent },
        null,
      ),
    [props.history, participant.id, input.inputMode, setup.terrain, setup.aircraft, setup.rangePercent],
  );

  const build = useFlightScene({
    controller,
    canvasRef,
    createScene,
    preload,
    aircraft: setup.aircraft,
    preset,
    startedRef,
    notReady: () => setPreparing(false),
    participantName: participant.name,
    comfortRange: profile.comfortRange,
    storage: pageStorage,
  });
  const { sceneReady, setSceneReady, compiled, built, rendering, aircraftLoaded, sceneError, setSceneError, elevationReady } = build;

  // --- starting ------------------------------------------------------------------
  const inputReady = input.streamReady && input.calibrated;
  const preparingRef = useRef(preparing);
  preparingRef.current = preparing;
  const startFlight = useCallback(() => {
    if (!controller.inputReady || preparingRef.current) return;
    startedRef.current = true;
    setPreparing(true);
    setSceneReady(false);
    build.start();
  }, [controller]);

  useEffect(() => {
    if (!preparing || !sceneReady) return;
    setPreparing(false);
    controller.beginCountdown();
  }, [preparing, sceneReady, controller]);

  // --- pause, camera, leaving, saving ------------------------------------------------
  const togglePause = useCallback(() => controller.togglePause(), [controller]);
  const toggleCamera = useCallback(() => setCamera((c) => (c === "chase" ? "cockpit" : "chase")), []);
  const exitFlight = useCallback(() => controller.exit(), [controller]);
  const saveRecord = useCallback(() => controller.save(), [controller]);
  const calibrate = useCallback(() => input.calibrate(), [input]);
  const abandonFlight = useCallback(() => {
    controller.abandon();
    setCamera("chase");
    startedRef.current = false;
    build.leave();
  }, [controller]);

  // --- keyboard: Escape leaves the setup screen or pauses; P pauses, C changes the camera
  usePauseTriggers(flightPauseTriggers, () => (controller.phase === "idle" ? exitFlight() : togglePause()));
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "p" || e.key === "P") togglePause();
      else if (e.key === "c" || e.key === "C") toggleCamera();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [togglePause, toggleCamera]);

  // --- the frame loop ------------------------------------------------------------------
  useFrameDriver((tick) => controller.frame(tick, { root: rootRef.current, canvas: canvasRef.current, arrow: arrowRef.current }), { maxStepSeconds: 0.05 });

  // --- the page ------------------------------------------------------------------------
  const canStart = inputReady && aircraftLoaded && !preparing;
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
        crashReason={controller.flight?.crashReason ?? ""}
        crashCount={controller.flight?.crashes ?? 0}
        calibrationWait={calibrationWait}
        countdown={countdown}
        flightStarted={flightStarted}
        camera={camera}
        streamReady={input.streamReady}
        calibrated={input.calibrated}
        pausedFromCrash={controller.resumePhase === "crashed"}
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
          previewStill={renderQuality().software && !sceneReady}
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
        <FlightErrorPanel
          text={sceneError}
          idle={phase === "idle"}
          flightLost={flightStarted && phase !== "idle"}
          reload={() => {
            setSceneError("");
            setPreparing(startedRef.current);
            build.rebuild();
          }}
          save={saveRecord}
          exit={exitFlight}
        />
      ) : null}
    </main>
  );
}

export default ValleyFlightGame;
