// The flight screen's scene builds: the elevation data, the chosen
// aircraft's preload, one scene per build (a started race's scene has the AI
// racers too) with its readiness, build and shader progress and failures,
// the graphics preset, and the renderer kept across builds and freed once
// the canvas has left the page.
import { useEffect, useRef, useState, type RefObject } from "react";
import type { ZuzuProfile } from "../../data/model";
import { isValleyFlightElevationLoaded, loadValleyFlightElevation } from "../world/index";
import type { AircraftId } from "./aircraft";
import type { ValleyFlightController } from "./controller";
import { releaseRendererWhenDetached, type FlightScene, type FlightSceneFactory } from "./scene";
import { saveGraphicsPreset, type GraphicsPresetId } from "./setup";

export interface FlightSceneBuild {
  elevationReady: boolean;
  sceneReady: boolean;
  setSceneReady(ready: boolean): void;
  /** Shader programs prepared so far, of all, while they are. */
  compiled: [number, number] | null;
  /** World build steps done so far, of all, while they run. */
  built: [number, number] | null;
  /** Kinds of drawable drawn ahead so far, of all, while they are. */
  warmed: [number, number] | null;
  rendering: boolean;
  aircraftLoaded: boolean;
  sceneError: string;
  setSceneError(text: string): void;
  /** Builds the scene again (a reload after a failure). */
  rebuild(): void;
  /**
   * A start: the standing build becomes the flight's when it was built for
   * the setup as it is now (the AI racers join it); otherwise the scene is
   * built again for the start.
   */
  start(): void;
  /** Back to the setup after a flight: the standing build stays, without its racers. */
  leave(): void;
}

export interface FlightSceneInputs {
  controller: ValleyFlightController;
  canvasRef: RefObject<HTMLCanvasElement | null>;
  createScene: FlightSceneFactory;
  preload: (id: AircraftId) => Promise<void>;
  aircraft: AircraftId;
  preset: GraphicsPresetId;
  /** True once a flight has been started: the next build is the race's. */
  startedRef: RefObject<boolean>;
  /** A build that is not ready ends the pending start. */
  notReady(): void;
  participantName: string;
  comfortRange: ZuzuProfile["comfortRange"];
  storage: () => Storage | null;
}

export function useFlightScene(inputs: FlightSceneInputs): FlightSceneBuild {
  const { controller, canvasRef } = inputs;
  const [sceneReady, setSceneReady] = useState(false);
  const [compiled, setCompiled] = useState<[number, number] | null>(null);
  const [built, setBuilt] = useState<[number, number] | null>(null);
  const [warmed, setWarmed] = useState<[number, number] | null>(null);
  const [rendering, setRendering] = useState(false);
  const [aircraftLoaded, setAircraftLoaded] = useState(false);
  const [sceneError, setSceneError] = useState("");
  const [buildCounter, setBuildCounter] = useState(0);
  const [elevationReady, setElevationReady] = useState(isValleyFlightElevationLoaded);
  const rendererRef = useRef<FlightScene["renderer"]>(null);
  // What the standing build was made for.
  const builtFor = useRef<{ mode: string; terrain: string; aircraft: string } | null>(null);
  const latest = useRef(inputs);
  latest.current = inputs;
  const selectedRef = useRef<AircraftId>(inputs.aircraft);
  selectedRef.current = inputs.aircraft;

  // The elevation data (every route and ground query needs it).
  useEffect(() => {
    let current = true;
    loadValleyFlightElevation().then(
      () => {
        if (!current) return;
        controller.elevationLoaded();
        setElevationReady(true);
      },
      (error: unknown) => {
        if (current) setSceneError(`场景资源或碰撞载入失败：${error instanceof Error ? error.message : String(error)}`);
      },
    );
    return () => {
      current = false;
    };
  }, [elevationReady, controller]);

  // The aircraft preload.
  useEffect(() => {
    let current = true;
    const id = inputs.aircraft;
    setAircraftLoaded(false);
    setSceneError("");
    latest.current.preload(id).then(
      () => {
        if (current && selectedRef.current === id) setAircraftLoaded(true);
      },
      () => {
        if (current) setSceneError("飞机模型载入失败，请返回首页后重新进入");
      },
    );
    return () => {
      current = false;
    };
  }, [inputs.aircraft]);

  // The scene.
  const comfortKey = JSON.stringify(inputs.comfortRange);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !elevationReady) return undefined;
    setRendering(false);
    setSceneReady(false);
    setSceneError("");
    controller.failed = false;
    const s = controller.setup;
    const scene = latest.current.createScene(
      {
        canvas,
        renderer: rendererRef.current,
        mode: s.flightMode,
        terrain: s.terrain,
        aircraft: s.aircraft,
        started: latest.current.startedRef.current,
        preset: latest.current.preset,
        stillSelected: (id) => selectedRef.current === id,
      },
      {
        ready: (ok) => {
          setCompiled(null);
          setBuilt(null);
          setWarmed(null);
          setSceneReady(ok);
          if (!ok) latest.current.notReady();
        },
        error: (text) => {
          controller.failed = true;
          setSceneError(text);
        },
        aircraftLoaded: () => setAircraftLoaded(true),
        rendering: () => setRendering(true),
        compiling: (done, total) => setCompiled([done, total]),
        building: (done, total) => setBuilt(done < total ? [done, total] : null),
        warming: (done, total) => setWarmed([done, total]),
      },
    );
    rendererRef.current = scene.renderer;
    builtFor.current = { mode: s.flightMode, terrain: s.terrain, aircraft: s.aircraft };
    controller.sceneBuilt(scene);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => scene.resize()) : null;
    observer?.observe(canvas);
    return () => {
      observer?.disconnect();
      scene.dispose();
      if (controller.scene === scene) controller.scene = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [buildCounter, inputs.participantName, comfortKey, elevationReady]);

  useEffect(
    () => () => {
      const renderer = rendererRef.current;
      const canvas = canvasRef.current;
      if (renderer && canvas) releaseRendererWhenDetached(renderer, canvas);
      controller.dispose();
    },
    [controller, canvasRef],
  );

  // The graphics preset: saved, and applied to the scene standing (not on the first render).
  const firstPreset = useRef(true);
  useEffect(() => {
    if (firstPreset.current) {
      firstPreset.current = false;
      return;
    }
    saveGraphicsPreset(latest.current.storage(), inputs.preset);
    controller.scene?.resize(inputs.preset);
  }, [inputs.preset, controller]);

  return {
    elevationReady,
    sceneReady,
    setSceneReady,
    compiled,
    built,
    warmed,
    rendering,
    aircraftLoaded,
    sceneError,
    setSceneError,
    rebuild: () => setBuildCounter((n) => n + 1),
    start: () => {
      const scene = controller.scene;
      const s = controller.setup;
      const b = builtFor.current;
      const same = b !== null && b.mode === s.flightMode && b.terrain === s.terrain && b.aircraft === s.aircraft;
      if (!(same && scene && !controller.failed && scene.startFlight())) setBuildCounter((n) => n + 1);
    },
    leave: () => {
      const scene = controller.scene;
      if (scene && !controller.failed) {
        scene.leaveFlight();
        controller.sceneBuilt(scene);
      } else setBuildCounter((n) => n + 1);
    },
  };
}
