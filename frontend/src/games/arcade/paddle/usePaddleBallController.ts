// Paddle ball for its screen: one `PaddleBallController` and the arcade's
// full-screen round, the controller's snapshot as React state and its frames
// from the frame driver while the round runs.
import { useState, useSyncExternalStore } from "react";
import { useFrameDriver, useFrameTiming } from "../../../frame/frameDriver";
import type { GameScreenProps } from "../../../frame/types";
import { useFullScreenRound } from "../useFullScreenRound";
import { PaddleBallController } from "./controller";
import { paddleConfig, paddleConstants } from "./rules";

export function usePaddleBallController(props: GameScreenProps) {
  const { clock } = useFrameTiming();
  const [controller] = useState(() => new PaddleBallController());
  const round = useFullScreenRound(props, "paddleBall", paddleConfig, controller.counts, controller.onResume);
  controller.setHost({ input: props.input, clock, round });
  const { shown } = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  useFrameDriver((tick) => controller.frame(tick), { maxStepSeconds: paddleConstants.maxStepSeconds, running: round.runnable });
  return { controller, round, shown };
}
