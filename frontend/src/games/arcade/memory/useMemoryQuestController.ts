// Memory quest for its screen: one `MemoryQuestController` and the arcade's
// framed round (its level from the sequence's length), the controller's
// snapshot as React state, the cursor tracked from the head, and its frames
// from the frame driver while the round runs.
import { useState, useSyncExternalStore } from "react";
import { useFrameDriver, useFrameTiming } from "../../../frame/frameDriver";
import { useTrackedPoint } from "../../../frame/trackingHooks";
import type { GameScreenProps } from "../../../frame/types";
import type { ArcadeGameConfig } from "../record";
import { useArcadeController } from "../useArcadeController";
import { useArcadeStats } from "../useArcadeStats";
import { MemoryQuestController } from "./controller";
import { memoryLevel } from "./rules";

const defaults: ArcadeGameConfig = { difficulty: 1, rangePercent: 60, timeLimitSeconds: 90 };

export function useMemoryQuestController(props: GameScreenProps & { random?: () => number }) {
  const random = props.random ?? Math.random;
  const { clock } = useFrameTiming();
  const [config, setConfig] = useState<ArcadeGameConfig>(defaults);
  const stats = useArcadeStats();
  const [controller] = useState(() => new MemoryQuestController(random));
  const { trackRef } = useTrackedPoint<HTMLDivElement>(controller.cursor);
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  const host = { input: props.input, comfortRange: props.profile.comfortRange, config, clock, random, stats };
  const session = useArcadeController({
    props,
    game: "memoryQuest",
    config: { ...config, difficulty: 1 },
    statsRef: stats.statsRef,
    resetRound: controller.resetRound,
    resumeRound: controller.resumeRound,
    levelOverride: memoryLevel(snapshot.round.count),
  });
  controller.setHost({ ...host, session });
  useFrameDriver((tick) => controller.frame(tick), { maxStepSeconds: 0.1, running: session.active });
  return { session, stats, config, setConfig, trackRef, ...snapshot };
}
