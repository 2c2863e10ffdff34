// Rhythm lights for its screen: one `RhythmLightsController` and the arcade's
// framed round, the controller's snapshot as React state, the cursor tracked
// from the head, its frames from the frame driver while the round runs, and
// the tones faded when it stops.
import { useEffect, useState, useSyncExternalStore } from "react";
import { useFrameDriver, useFrameTiming } from "../../../frame/frameDriver";
import { useTrackedPoint } from "../../../frame/trackingHooks";
import type { GameScreenProps } from "../../../frame/types";
import { useArcadeAudio } from "../arcadeAudio";
import type { ArcadeGameConfig } from "../record";
import { useArcadeController } from "../useArcadeController";
import { useArcadeStats } from "../useArcadeStats";
import { RhythmLightsController } from "./controller";

const defaults: ArcadeGameConfig = { difficulty: 1, rangePercent: 60, timeLimitSeconds: 90 };

export function useRhythmLightsController(props: GameScreenProps & { random?: () => number }) {
  const { clock } = useFrameTiming();
  const [config, setConfig] = useState<ArcadeGameConfig>(defaults);
  const stats = useArcadeStats();
  const audio = useArcadeAudio();
  const [controller] = useState(() => new RhythmLightsController());
  const { trackRef, boardSizeRef } = useTrackedPoint<HTMLDivElement>(controller.cursor);
  const host = {
    input: props.input,
    comfortRange: props.profile.comfortRange,
    config,
    clock,
    random: props.random ?? Math.random,
    audio,
    stats,
    boardSize: boardSizeRef,
  };
  const session = useArcadeController({
    props,
    game: "rhythmLights",
    config,
    statsRef: stats.statsRef,
    resetRound: controller.resetRound,
    resumeRound: controller.resumeRound,
  });
  controller.setHost({ ...host, session });
  const { shown } = useSyncExternalStore(controller.subscribe, controller.getSnapshot, controller.getSnapshot);
  useFrameDriver((tick) => controller.frame(tick), { maxStepSeconds: 0.1, running: session.active });

  useEffect(() => {
    if (!session.active) controller.fadeTones(audio.running());
  }, [controller, session.active, audio]);
  useEffect(() => () => controller.fadeTones(null), [controller]);
  return { controller, session, stats, config, setConfig, trackRef, shown };
}
