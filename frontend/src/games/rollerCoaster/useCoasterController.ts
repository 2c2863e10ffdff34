// The coaster's controller for its screen: one `CoasterController` per mount,
// the world of the chosen mode built on the screen's canvas (again whenever
// the mode changes), the pause triggers, and the snapshot the panels read.
import { useEffect, useMemo, useReducer, useRef, type PointerEvent as ReactPointerEvent } from "react";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import { useFrameTiming } from "../../frame/frameDriver";
import type { SimPointerEvent } from "../../input/types";
import { renderQuality } from "../three/rasterizer";
import { CoasterController, coasterPauseTriggers, type RollerCoasterTreasureGameProps } from "./controller";
import { coasterModes, type CoasterModeId } from "./rules";

export { coasterPauseReasons, type CoasterWorldApi, type GameState, type RollerCoasterTreasureGameProps } from "./controller";

export function useCoasterController(props: RollerCoasterTreasureGameProps) {
  const { input } = props;
  const timing = useFrameTiming();
  const propsRef = useRef(props);
  propsRef.current = props;
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  // The world's builder and the sound are fixed for the screen's life.
  const c = useMemo(() => new CoasterController(() => propsRef.current, { worldApi: props.worldApi, createAudio: props.createAudio }), []); // eslint-disable-line react-hooks/exhaustive-deps
  c.onChange = rerender;
  const renderMode = useMemo(() => renderQuality().reason, []);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const { mode, state, worldReady, hud } = c;

  // The world of the mode, built whenever the mode changes, and its frame loop.
  useEffect(() => {
    const canvas = canvasRef.current;
    return canvas ? c.openWorld(canvas, timing) : undefined;
  }, [c, mode, timing]);

  // Automatic pauses: lost input, lost focus, a hidden page.
  useEffect(() => c.inputChanged(), [c, input.ready, state]);
  usePauseTriggers(coasterPauseTriggers, (trigger, text, event) => c.trigger(trigger, text, event), true, { acceptEscape: (event) => !event.repeat });
  // Closing the screen.
  useEffect(() => () => c.close(), [c]);

  const actions = useMemo(
    () => ({
      selectMode: (id: CoasterModeId) => c.selectMode(id),
      setExtremeConfirmed: (on: boolean) => c.setExtremeConfirmed(on),
      setAmbience: (on: boolean) => c.setAmbience(on),
      startRide: () => c.startRide(),
      pauseRide: (reason?: string) => c.pauseRide(reason),
      togglePause: () => c.togglePause(),
      recalibrate: () => c.recalibrate(),
      finishRide: () => c.finishRide(),
      discardRide: () => c.discardRide(),
      exitGame: () => c.exitGame(),
    }),
    [c],
  );

  const running = state === "playing" || state === "paused";
  const ride = coasterModes[mode];
  const canStart = input.ready && worldReady && (mode !== "extreme" || c.extremeConfirmed);
  const canResume = input.ready && worldReady;
  const pointer = (handler: (event: SimPointerEvent) => void) => (event: ReactPointerEvent<HTMLCanvasElement>) => handler(event);
  const classes = ["roller-coaster-game", c.rendered ? "is-rendering" : "", running ? "is-playing" : "is-idle"].filter(Boolean).join(" ");
  const hint = hud.dwellProgress > 0 ? "保持注视，正在确认宝物" : (hud.direction ?? "寻找青绿色或金色寻宝信标");

  return {
    state,
    running,
    rendered: c.rendered,
    classes,
    worldReady,
    builtMode: c.builtMode,
    worldError: c.worldError,
    preparing: c.preparing,
    renderMode,
    input,
    canvasRef,
    pointer,
    ride,
    hud,
    hint,
    toast: c.toast,
    pauseReason: c.pauseReason,
    mode,
    extremeConfirmed: c.extremeConfirmed,
    ambience: c.ambience,
    canStart,
    canResume,
    ...actions,
  };
}

/** What the coaster's panels read: the controller's snapshot and its actions. */
export type CoasterScreenModel = ReturnType<typeof useCoasterController>;
