// Firefly catch for its screen: one `FireflyCatchController` and the
// arcade's framed round (its level from the round), the controller's
// snapshot as React state, the field's size followed, and its frames from the
// frame driver for as long as the screen is shown.
import { useEffect, useState, useSyncExternalStore } from "react";
import { useFrameDriver, useFrameTiming } from "../../../frame/frameDriver";
import type { GameScreenProps } from "../../../frame/types";
import { useArcadeAudio } from "../arcadeAudio";
import type { ArcadeGameConfig } from "../record";
import { useArcadeController } from "../useArcadeController";
import { useArcadeStats } from "../useArcadeStats";
import { FireflyCatchController } from "./controller";

const defaults: ArcadeGameConfig = { difficulty: 1, rangePercent: 80, timeLimitSeconds: 90, fireflyMode: "tracking" };

export function useFireflyCatchController(props: GameScreenProps & { random?: () => number }) {
  const random = props.random ?? Math.random;
  const { clock } = useFrameTiming();
  const [config, setConfig] = useState<ArcadeGameConfig>(defaults);
  const stats = useArcadeStats();
  const audio = useArcadeAudio();
  const [controller] = useState(() => new FireflyCatchController({ now: clock.now(), level: defaults.difficulty, random }));
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  useEffect(() => controller.observeField(), [controller]);
  const host = { input: props.input, comfortRange: props.profile.comfortRange, config, clock, random, audio, stats };
  const session = useArcadeController({
    props,
    game: "fireflyCatch",
    config,
    statsRef: stats.statsRef,
    resetRound: controller.resetRound,
    resumeRound: controller.resumeRound,
    extraSummaryRef: controller.extra,
    levelOverride: controller.hasRound ? snapshot.level : config.difficulty,
  });
  controller.setHost({ ...host, session });
  useFrameDriver((tick) => controller.frame(tick), { maxStepSeconds: 0.08 });
  return { controller, session, stats, config, setConfig, ...snapshot };
}
