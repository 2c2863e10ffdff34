// The flight's controller for a screen: one `ValleyFlightController` per
// mount, the setup and the view choices (camera, map, graphics preset), what
// the controller reports through its port (phase, countdown, crash seconds,
// message, HUD snapshot), the scene's builds (`useFlightScene`), the start,
// the pause triggers, the keys and the frame loop. The screen renders what
// this returns.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useFrameDriver, useFrameTiming } from "../../frame/frameDriver";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import type { FlightGameScreenProps } from "../../programs/types";
import type { AircraftId } from "./aircraft";
import { preloadAircraftModel } from "./aircraftVisual";
import type { CameraMode } from "./cockpit";
import { flightPauseTriggers, ValleyFlightController, type FlightWatch } from "./controller";
import type { FlightAudio } from "./flightAudio";
import type { FlightSessionState } from "./flightModel";
import { bestPreviousSectors } from "./rules";
import { createFlightScene, type FlightSceneFactory } from "./scene";
import { renderQuality } from "../three/rasterizer";
import { readGraphicsPreset, validateFlightSetup, type GraphicsPresetId, type ValleyFlightSetup } from "./setup";
import type { FlightHudSnapshot } from "./standings";
import { useFlightScene, type FlightSceneBuild } from "./useFlightScene";

export interface ValleyFlightGameProps extends FlightGameScreenProps {
  /** The scene factory (tests hand in one without WebGL). */
  createScene?: FlightSceneFactory;
  /** Loads an aircraft's model before a start (tests hand in their own). */
  preloadAircraft?: (id: AircraftId) => Promise<void>;
  createAudio?: () => FlightAudio;
  /** Called after every stepped frame with the flight as it now stands (tests fly with it). */
  watchFlight?: (view: FlightWatch) => void;
}

/** What the flight screen renders, and what its parts call. */
export interface ValleyFlightScreen {
  controller: ValleyFlightController;
  build: FlightSceneBuild;
  setup: ValleyFlightSetup;
  phase: FlightSessionState;
  camera: CameraMode;
  preset: GraphicsPresetId;
  /** A start is waiting for its scene. */
  preparing: boolean;
  flightStarted: boolean;
  calibrationWait: boolean;
  mapExpanded: boolean;
  message: string;
  countdown: number;
  crashSeconds: number;
  snapshot: FlightHudSnapshot | null;
  bestSectors: (number | null)[];
  canStart: boolean;
  rootRef: RefObject<HTMLElement | null>;
  canvasRef: RefObject<HTMLCanvasElement | null>;
  arrowRef: RefObject<HTMLDivElement | null>;
  /** A setup choice (ignored while a start is pending). */
  choose<K extends keyof ValleyFlightSetup>(key: K, value: ValleyFlightSetup[K]): void;
  setPreset(id: GraphicsPresetId): void;
  /** The setup card's preset choice (ignored while a start is pending). */
  choosePreset(id: GraphicsPresetId): void;
  toggleMap(): void;
  startFlight(): void;
  togglePause(): void;
  toggleCamera(): void;
  exitFlight(): void;
  saveRecord(): void;
  calibrate(): void;
  abandonFlight(): void;
  /** The failure card's new build of the scene. */
  reload(): void;
}

const pageStorage = (): Storage | null => {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
};

export function useValleyFlightController(props: ValleyFlightGameProps): ValleyFlightScreen {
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
  const { sceneReady, setSceneReady, setSceneError, aircraftLoaded } = build;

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

  return {
    controller,
    build,
    setup,
    phase,
    camera,
    preset,
    preparing,
    flightStarted,
    calibrationWait,
    mapExpanded,
    message,
    countdown,
    crashSeconds,
    snapshot,
    bestSectors,
    canStart: inputReady && aircraftLoaded && !preparing,
    rootRef,
    canvasRef,
    arrowRef,
    choose: (key, value) => {
      if (preparing) return;
      setSetup((old) => validateFlightSetup({ ...old, [key]: value }));
    },
    setPreset,
    choosePreset: (id) => {
      if (!preparing) setPreset(id);
    },
    toggleMap: () => setMapExpanded((m) => !m),
    startFlight,
    togglePause,
    toggleCamera,
    exitFlight,
    saveRecord,
    calibrate,
    abandonFlight,
    reload: () => {
      setSceneError("");
      setPreparing(startedRef.current);
      build.rebuild();
    },
  };
}
