// Deep-sea rescue for its screen: one `DeepSeaRescueController` and the
// arcade's framed round, the submarine tracked from the head, and the frames
// from the frame driver while the round runs.
import { useState } from "react";
import { useFrameDriver, useFrameTiming } from "../../../frame/frameDriver";
import { useTrackedPoint } from "../../../frame/trackingHooks";
import type { GameScreenProps } from "../../../frame/types";
import type { ArcadeGameConfig } from "../record";
import { useArcadeController } from "../useArcadeController";
import { useArcadeStats } from "../useArcadeStats";
import { DeepSeaRescueController } from "./controller";
import { deepSeaConstants } from "./rules";

const defaults: ArcadeGameConfig = { difficulty: 1, rangePercent: 80, timeLimitSeconds: 90 };

export function useDeepSeaRescueController(props: GameScreenProps & { random?: () => number }) {
  const { clock } = useFrameTiming();
  const [config, setConfig] = useState<ArcadeGameConfig>(defaults);
  const stats = useArcadeStats();
  const [controller] = useState(() => new DeepSeaRescueController());
  const host = { input: props.input, comfortRange: props.profile.comfortRange, config, clock, random: props.random ?? Math.random, stats };
  const session = useArcadeController({
    props,
    game: "deepSeaRescue",
    config,
    statsRef: stats.statsRef,
    resetRound: controller.resetRound,
    resumeRound: controller.resumeRound,
  });
  controller.setHost({ ...host, session });
  const { trackRef } = useTrackedPoint<HTMLDivElement>(() => ({ x: deepSeaConstants.submarineX, y: controller.submarineY() }));
  useFrameDriver((tick) => controller.frame(tick), { maxStepSeconds: deepSeaConstants.maxStepMs / 1000, running: session.active });
  return { controller, session, stats, config, setConfig, trackRef };
}
