// The air-combat controller wired to the page: one `AirCombatController`
// per screen, its snapshot as React state, the drawing surface on the
// screen's canvas, its frames from the frame driver, the outside pause
// triggers, the P key and the input's readiness.
import { useEffect, useRef, useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from "react";
import { useFrameDriver } from "../../frame/frameDriver";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import type { GameScreenProps } from "../../frame/types";
import type { SimPointerEvent } from "../../input/types";
import { createBackgroundRenderer, type BackgroundRenderer } from "./background";
import { AirCombatController, airCombatPauseTriggers } from "./controller";
import { clamp, maximumSpeedLimit, minimumSpeedLimit, type RandomFn } from "./rules";

export { airCombatPauseReasons, type ScreenState } from "./controller";

/** Escape typed into a list or a text box is the control's own. */
function escapeOutsideControls(event: KeyboardEvent): boolean {
  const target = event.target as HTMLElement | null;
  return !(target && (target.tagName === "SELECT" || target.tagName === "TEXTAREA"));
}

export interface AirCombatSurvivalGameProps extends GameScreenProps {
  /** The battle's random source (tests script it). */
  random?: RandomFn;
  /** The wait between two pieces of the landscape's build (tests step it). */
  nextPiece?: () => Promise<void>;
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

function defaultContext(canvas: HTMLCanvasElement): CanvasRenderingContext2D | null {
  try {
    return canvas.getContext("2d", { alpha: false });
  } catch {
    return null;
  }
}

export function useAirCombatController(props: AirCombatSurvivalGameProps) {
  const { input, back } = props;
  const [controller] = useState(() => new AirCombatController(props));
  controller.setHost(props);
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  const { screen } = snapshot;
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const createContextRef = useRef(props.createContext ?? defaultContext);
  const createRendererRef = useRef(props.createRenderer ?? (() => createBackgroundRenderer()));

  // The drawing surface: made again (and the old landscape renderer freed
  // first) when the comfort range changes.
  const comfortKey = JSON.stringify(props.profile.comfortRange);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    return controller.mountSurface(canvas, createContextRef.current, createRendererRef.current);
  }, [controller, comfortKey]);
  useEffect(() => () => controller.dispose(), [controller]);

  useFrameDriver((tick) => controller.frame(tick), { maxStepSeconds: 0.035 });

  // Lost input pauses the battle (also when a battle starts without it).
  useEffect(() => controller.inputChanged(), [controller, input.ready, screen]);
  usePauseTriggers(airCombatPauseTriggers, (trigger, text) => controller.trigger(trigger, text), true, { acceptEscape: escapeOutsideControls });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!escapeOutsideControls(event)) return;
      if ((event.key === "p" || event.key === "P") && controller.pauseKey()) event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [controller]);

  const running = screen === "playing" || screen === "paused";
  const live = input.streamReady;
  const signalLost = !live || !input.calibrated;
  const pointer = (handler: (event: SimPointerEvent) => void) => (event: ReactPointerEvent<HTMLCanvasElement>) => handler(event);

  return {
    ...snapshot,
    running,
    live,
    signalLost,
    input,
    back,
    pause: controller.pause,
    resume: controller.resume,
    togglePause: controller.togglePause,
    recalibrate: controller.recalibrate,
    start: controller.start,
    abandon: controller.abandon,
    finishAirCombat: controller.finishAirCombat,
    canvasRef,
    pointer,
    setSpeedLimit: controller.setSpeedLimit,
    setRangePercent: controller.setRangePercent,
  };
}

/** What the screen's panels read: the controller's snapshot and actions. */
export type AirCombatView = ReturnType<typeof useAirCombatController>;
