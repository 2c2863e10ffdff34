// Saving a full-screen round: finish the lifecycle (which hands back the
// recording; a round that already stopped hands back the same samples), build
// the record and give both to the shell.
import type { GameLifecycle } from "../../frame/useGameLifecycle";
import type { GameScreenProps } from "../../frame/types";
import {
  buildArcadeSession,
  fullScreenSummary,
  type ArcadeCounts,
  type ArcadeGameId,
  type ArcadeGameSession,
  type FullScreenGameConfig,
} from "./record";

export function submitZuzuGameSession(
  props: Pick<GameScreenProps, "participant" | "profile" | "input" | "complete">,
  game: ArcadeGameId,
  config: FullScreenGameConfig,
  lifecycle: Pick<GameLifecycle, "finish" | "clock">,
  startedAt: string,
  counts: ArcadeCounts,
): ArcadeGameSession {
  const samples = lifecycle.finish();
  const session = buildArcadeSession({
    participant: props.participant,
    profile: props.profile,
    input: props.input,
    startedAt,
    endedAt: new Date().toISOString(),
    activeMs: lifecycle.clock.elapsed(performance.now()),
    sampleCount: samples.length,
    game,
    config: { difficulty: config.difficulty, motionRange: config.motionRange, timeLimitSeconds: config.timeLimitSeconds },
    summary: fullScreenSummary(counts, lifecycle.clock.summarize()),
  });
  props.complete(session, samples);
  return session;
}
