// The target-guard controller wired to the page: one `TargetGuardController`
// per screen, its snapshot as React state, the board's measuring, its frames
// from the frame driver while playing, the outside pause triggers and the
// inputs' readiness.
import { useEffect, useLayoutEffect, useState, useSyncExternalStore } from "react";
import { useFrameDriver, useFrameTiming } from "../../frame/frameDriver";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import { TargetGuardController, targetGuardPauseTriggers, targetGuardReady, type TargetGuardGameProps } from "./controller";
import { targetGuardConstants, targetGuardTargetCount, targetPosition } from "./rules";

export type { Readouts, TargetGuardGameProps } from "./controller";

export function useTargetGuardController(props: TargetGuardGameProps) {
  const { input, thoraxInput } = props;
  const { clock } = useFrameTiming();
  const host = { ...props, clock };
  const [controller] = useState(() => new TargetGuardController(host));
  controller.setHost(host);
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  const { settings, phase, readouts } = snapshot;

  const dual = settings.strategy === "dualImu";
  const multi = settings.mode === "multiAxis";
  const ready = targetGuardReady(props, settings);
  const inSession = phase === "playing" || phase === "paused";
  const targets = targetGuardTargetCount(settings.mode);
  const currentTarget = targetPosition(settings.mode, readouts.index, settings.horizontal, settings.vertical);

  // Geometry on mount, on a mode change and on resizes.
  useLayoutEffect(() => {
    controller.measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(() => {
      controller.measure();
      controller.place();
    });
    const { headTrack, controlTrack, dartboard } = controller.elements;
    for (const el of [headTrack.current, controlTrack.current, dartboard.current]) if (el) observer.observe(el);
    return () => observer.disconnect();
  }, [settings.mode, controller]);

  // Outside play the board shows a still picture of the poses and the target.
  useEffect(() => controller.showStill(), [controller, phase, settings, readouts.index, input.poseRef, thoraxInput.poseRef]);

  useFrameDriver((tick) => controller.frame(tick), { maxStepSeconds: targetGuardConstants.maxStepSeconds, running: phase === "playing" });

  // Lost readiness, a hidden page and Escape pause a running session.
  useEffect(() => controller.readinessChanged(), [controller, ready]);
  usePauseTriggers(targetGuardPauseTriggers, (_trigger, text, event) => {
    event?.preventDefault();
    controller.pause(text);
  });
  useEffect(() => () => controller.dispose(), [controller]);

  const editable = phase === "setup" || phase === "complete";
  const side = currentTarget.yaw < 0 ? "左" : "右";
  const pointer = dual ? thoraxInput : input;

  return {
    ...snapshot,
    input,
    thoraxInput,
    back: props.back,
    ready,
    inSession,
    editable,
    dual,
    multi,
    targets,
    currentTarget,
    side,
    pointer,
    elements: controller.elements,
    choose: controller.choose,
    start: controller.start,
    pause: controller.pause,
    resume: controller.resume,
    recalibrate: controller.recalibrate,
    finishAndSave: controller.finishAndSave,
  };
}

/** What the screen's panels read: the controller's snapshot and actions. */
export type TargetGuardView = ReturnType<typeof useTargetGuardController>;
