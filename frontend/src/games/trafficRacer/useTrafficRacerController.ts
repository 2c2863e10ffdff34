// The racer's controller for a screen: one `RacerController` per mount, the
// 3D scene on the screen's canvas (created once, switched to the chosen
// motorcycle when its assets arrive), the pause triggers, the keys and the
// frame loop. The screen renders the controller's state on every change.
import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useFrameDriver, useFrameTiming } from "../../frame/frameDriver";
import { usePauseTriggers, type PauseTriggerTable } from "../../frame/pauseTriggers";
import type { ReplayGameScreenProps } from "../../programs/types";
import { renderQuality } from "../three/rasterizer";
import { TrafficRacerAudio } from "./audio";
import type { MotorcycleId } from "./catalogue";
import { defaultRacerSetup, mergeRacerSetup, type TrafficRacerSetup } from "./coaching";
import { RacerController } from "./controller";
import { createRacerScene, disposeRacerScene, prepareRacerMirrors, updateRacerFrame, type RacerScene } from "./scene";
import { setRacerPlayerVehicle } from "./vehicleAssembly";

/**
 * The racer's pause triggers: a hidden page pauses the ride (the card then
 * shows its own line, the empty text); Escape leaves, saving a started
 * ride, and has no pause text. Blur does not pause the racer.
 */
export const racerPauseTriggers: PauseTriggerTable = Object.freeze({ hidden: "", escape: "" });

export interface RacerScreenController {
  controller: RacerController;
  canvasRef: React.RefObject<HTMLCanvasElement | null>;
  /** Shows motorcycle `id` (again, after a failed load). */
  selectVehicle(id: MotorcycleId): void;
  changeSetup(changes: Partial<TrafficRacerSetup>): void;
}

export function useTrafficRacerController({ participant, profile, input, initialSetup, back, complete }: ReplayGameScreenProps): RacerScreenController {
  const timing = useFrameTiming();
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const sceneRef = useRef<RacerScene | null>(null);
  const inputRef = useRef(input);
  inputRef.current = input;
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [sceneOk, setSceneOk] = useState(false);
  const controller = useMemo(
    () =>
      new RacerController({
        participant,
        profile,
        input: () => inputRef.current,
        setup: mergeRacerSetup({ ...defaultRacerSetup }, (initialSetup as Partial<TrafficRacerSetup> | undefined) ?? {}),
        now: () => timing.clock.now(),
        softwareRenderer: renderQuality().software,
        complete,
        back,
        createSound: () => new TrafficRacerAudio(),
        draw: (frame, dt) => {
          const scene = sceneRef.current;
          if (scene) updateRacerFrame(scene, frame, dt);
        },
      }),
    // One controller per mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  controller.onChange = rerender;

  const wanted = useRef<MotorcycleId>(controller.setup.vehicle);

  const requestVehicle = (id: MotorcycleId, force: boolean) => {
    const scene = sceneRef.current;
    if (!scene) return;
    wanted.current = id;
    controller.vehicleReady = false;
    controller.loadError = "";
    rerender();
    setRacerPlayerVehicle(scene, id, force)
      .then(() => (scene.player.group.userData.vehicleType === id ? prepareRacerMirrors(scene) : undefined))
      .then(
      () => {
        if (scene.disposed || wanted.current !== id) return;
        controller.vehicleReady = scene.player.group.userData.vehicleType === id;
        rerender();
      },
      (error: unknown) => {
        if (scene.disposed || wanted.current !== id) return;
        controller.loadError = `摩托车载入失败：${error instanceof Error ? error.message : String(error)}`;
        rerender();
      },
    );
  };

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    let scene: RacerScene;
    try {
      scene = createRacerScene(canvas, controller.setup.vehicle, "high");
    } catch (error) {
      controller.loadError = `3D 场景载入失败：${error instanceof Error ? error.message : String(error)}`;
      rerender();
      return undefined;
    }
    sceneRef.current = scene;
    scene.onPreparation = (text) => {
      controller.preparation = text;
      rerender();
    };
    setSceneOk(true);
    scene.assetsReady.then(
      () => {
        if (scene.disposed) return;
        if (scene.playerType !== wanted.current || scene.player.group.userData.vehicleType !== wanted.current) requestVehicle(wanted.current, false);
        else {
          controller.vehicleReady = true;
          rerender();
        }
      },
      (error: unknown) => {
        if (scene.disposed) return;
        controller.loadError = `赛道载入失败：${error instanceof Error ? error.message : String(error)}`;
        rerender();
      },
    );
    return () => {
      sceneRef.current = null;
      disposeRacerScene(scene);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  usePauseTriggers(racerPauseTriggers, (trigger, _text, event) => {
    if (trigger === "hidden") controller.pageHidden();
    else if (trigger === "escape" && event) controller.handleKey(event);
  });

  useEffect(() => {
    controller.mount();
    // P and C; Escape comes through the pause triggers.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") controller.handleKey(e);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      controller.unmount();
    };
  }, [controller]);

  useFrameDriver((tick) => controller.frame(tick.nowMs), { maxStepSeconds: 1, running: sceneOk && !controller.loopStopped });

  const changeSetup = (changes: Partial<TrafficRacerSetup>) => controller.changeSetup(mergeRacerSetup(controller.setup, changes));
  const selectVehicle = (id: MotorcycleId) => {
    if (id === controller.setup.vehicle) {
      if (controller.loadError || !controller.vehicleReady) requestVehicle(id, true);
      return;
    }
    changeSetup({ vehicle: id });
    requestVehicle(id, false);
  };
  return { controller, canvasRef, selectVehicle, changeSetup };
}
