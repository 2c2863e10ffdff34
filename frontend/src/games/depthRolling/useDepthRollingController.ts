// The depth-rolling controller wired to the page: one controller per screen,
// its snapshot as React state, its frames from the frame driver, the outside
// pause triggers, the P key and the input's readiness.
import { useEffect, useRef, useSyncExternalStore } from "react";
import { useFrameDriver } from "../../frame/frameDriver";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import type { ComfortRange } from "../../input/types";
import type { DepthRollingLevel } from "./levels";
import {
  createDepthRollingController,
  depthRollingPauseTriggers,
  type DepthRollingController,
  type DepthRollingHost,
  type DepthRollingSnapshot,
} from "./controller";

export function useDepthRollingController(level: DepthRollingLevel, comfortRange: ComfortRange, host: DepthRollingHost): [DepthRollingController, DepthRollingSnapshot] {
  const ref = useRef<DepthRollingController | null>(null);
  ref.current ??= createDepthRollingController({ level, comfortRange, host });
  const controller = ref.current;
  controller.setHost(host);
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);

  useFrameDriver((tick) => controller.frame(tick), { maxStepSeconds: 0.04, running: snapshot.sceneReady && !snapshot.sceneError });

  usePauseTriggers(
    depthRollingPauseTriggers,
    (trigger, text, event) => {
      event?.preventDefault();
      controller.trigger(trigger, text);
    },
    true,
    { acceptEscape: (event) => !event.repeat },
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.repeat) return;
      if (event.key === "p" || event.key === "P") controller.togglePause();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [controller]);

  useEffect(() => controller.inputChanged(), [host.input.ready, controller]);
  useEffect(() => () => controller.dispose(), [controller]);
  return [controller, snapshot];
}
