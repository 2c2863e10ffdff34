// Harbour pilot for its screen: one `HarborPilotController` and the arcade's
// framed round, the controller's snapshot as React state, the boat tracked
// from the head, and the frames from the frame driver while the round runs.
import { useState, useSyncExternalStore } from "react";
import { useFrameDriver, useFrameTiming } from "../../../frame/frameDriver";
import { useTrackedPoint } from "../../../frame/trackingHooks";
import type { GameScreenProps } from "../../../frame/types";
import { clamp } from "../../../math";
import type { ArcadeGameConfig } from "../record";
import { useArcadeController } from "../useArcadeController";
import { useArcadeStats } from "../useArcadeStats";
import { HarborPilotController } from "./controller";
import { harborConstants } from "./rules";

const defaults: ArcadeGameConfig = { difficulty: 1, rangePercent: 80, timeLimitSeconds: 90 };

export function useHarborPilotController(props: GameScreenProps & { random?: () => number }) {
  const { clock } = useFrameTiming();
  const [config, setConfig] = useState<ArcadeGameConfig>(defaults);
  const stats = useArcadeStats();
  const [controller] = useState(() => new HarborPilotController());
  const [boat] = useState(() => ({ current: null as HTMLDivElement | null }));
  const host = { input: props.input, comfortRange: props.profile.comfortRange, config, clock, random: props.random ?? Math.random, stats };
  const session = useArcadeController({
    props,
    game: "harborPilot",
    config,
    statsRef: stats.statsRef,
    resetRound: controller.resetRound,
    resumeRound: controller.resumeRound,
  });
  controller.setHost({ ...host, session });
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);

  const { trackRef } = useTrackedPoint<HTMLDivElement>(() => {
    const x = controller.boatFromPose();
    controller.boatX = x;
    boat.current?.style.setProperty("--pilot-turn", `${clamp((x - 50) * 0.11, -6, 6)}deg`);
    return { x, y: harborConstants.boatY };
  });

  useFrameDriver((tick) => controller.frame(tick), { maxStepSeconds: harborConstants.maxStepSeconds, running: session.active && !snapshot.crashed });
  return { controller, session, stats, config, setConfig, trackRef, boat, ...snapshot };
}
