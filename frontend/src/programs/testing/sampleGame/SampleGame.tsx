// A programme that exists only for tests: it shows what a game needs — one
// folder and one registry entry. It holds for one second of game time, driven
// by the frame driver, then completes with a record carrying its own block.
import { useRef, useState } from "react";
import { useFrameDriver } from "../../../frame/frameDriver";
import type { BaseScreenProps } from "../../types";

export const sampleGameId = "sampleGame";

export function SampleGame({ participant, profile, back, complete }: BaseScreenProps) {
  const [running, setRunning] = useState(false);
  const [shownSeconds, setShownSeconds] = useState(0);
  const elapsed = useRef(0);
  const done = useRef(false);
  useFrameDriver(
    ({ dtSeconds }) => {
      elapsed.current += dtSeconds;
      setShownSeconds(Math.floor(elapsed.current * 10) / 10);
      if (elapsed.current < 1 || done.current) return;
      done.current = true;
      setRunning(false);
      const now = new Date(0).toISOString();
      complete(
        {
          id: "sample-1",
          participantId: participant.id,
          startedAt: now,
          endedAt: now,
          durationSeconds: Math.round(elapsed.current),
          protocolVersion: "sample-v1",
          inputMode: "simulation",
          productMode: "general",
          sampleCount: 0,
          mapping: profile.mapping,
          comfortRange: profile.comfortRange,
          kind: "game",
          game: sampleGameId,
          config: {},
          summary: {
            score: 42,
            successes: 3,
            misses: 1,
            completionRate: 75,
            meanControlSpeed: 0,
            smoothness: 0,
            motionDataQuality: "insufficient",
            sampleGame: { holdErrorDegrees: 6, holds: 3 },
          },
        },
        [],
      );
    },
    { maxStepSeconds: 0.05, running },
  );
  return (
    <main>
      <h1>样例训练</h1>
      <p data-testid="sample-seconds">{shownSeconds}</p>
      <button type="button" onClick={() => setRunning(true)}>
        开始
      </button>
      <button type="button" onClick={back}>
        返回
      </button>
    </main>
  );
}
