// Bird canyon for its screen: one `BirdCanyonController` and the arcade's
// full-screen round, the controller's snapshot as React state and its frames
// from the frame driver while the round runs.
import { useState, useSyncExternalStore } from "react";
import { useFrameDriver } from "../../../frame/frameDriver";
import type { GameScreenProps } from "../../../frame/types";
import { useArcadeAudio } from "../arcadeAudio";
import { useFullScreenRound } from "../useFullScreenRound";
import { BirdCanyonController } from "./controller";
import { birdConfig, birdConstants } from "./rules";

export function useBirdCanyonController(props: GameScreenProps & { random?: () => number }) {
  const [controller] = useState(() => new BirdCanyonController());
  const audio = useArcadeAudio();
  const round = useFullScreenRound(props, "birdCanyon", birdConfig, controller.counts);
  controller.setHost({ input: props.input, random: props.random ?? Math.random, audio, round });
  const { shown } = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  useFrameDriver((tick) => controller.frame(tick), { maxStepSeconds: birdConstants.maxStepSeconds, running: round.runnable });
  return { controller, round, shown };
}
