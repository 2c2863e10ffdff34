// The ski controller for a screen: one `AlpineSkiController` per mount, the
// 3D scene in the screen's container (created once, kept across runs), the
// pause triggers and the frame loop.
import { useEffect, useMemo, useReducer, useRef } from "react";
import { useFrameDriver } from "../../frame/frameDriver";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import { AlpineSkiController, alpineSkiPauseTriggers, type AlpineSkiControllerProps } from "./controller";
import type { AlpineSkiSceneFactory } from "./sceneTypes";

export function useAlpineSkiController(props: AlpineSkiControllerProps, createScene: AlpineSkiSceneFactory) {
  const propsRef = useRef(props);
  propsRef.current = props;
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const controller = useMemo(() => new AlpineSkiController(() => propsRef.current), []);
  controller.onChange = rerender;
  const containerRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return undefined;
    let alive = true;
    const scene = createScene(container, (next) => {
      if (alive) controller.setStatus(next);
    });
    controller.scene = scene;
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => scene.resize()) : null;
    observer?.observe(container);
    return () => {
      alive = false;
      observer?.disconnect();
      controller.scene = null;
      scene.dispose();
    };
    // The factory is fixed for the screen's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  usePauseTriggers(alpineSkiPauseTriggers, (_trigger, text, event) => controller.trigger(text, event));
  // Unmounting stops both recorders.
  useEffect(() => () => controller.stopRecorders(), [controller]);

  useFrameDriver((tick) => controller.frame(tick.nowMs), { maxStepSeconds: 0.05 });
  return { controller, containerRef };
}
