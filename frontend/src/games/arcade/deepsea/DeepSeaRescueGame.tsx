// Deep-sea rescue in the arcade frame: the submarine follows head pitch; the
// rescue zone, its inside state and its dwell bar are written from the run
// controller's frame step (`controller.ts`) without re-rendering.
import type { GameScreenProps } from "../../../frame/types";
import { ArcadeFrame } from "../ArcadeFrame";
import { rescueZoneHeight } from "./rules";
import { useDeepSeaRescueController } from "./useDeepSeaRescueController";
import "./deepsea.css";

export interface DeepSeaRescueGameProps extends GameScreenProps {
  /** The zones' random source (tests seed it). */
  random?: () => number;
}

export function DeepSeaRescueGame(props: DeepSeaRescueGameProps) {
  const { input } = props;
  const { controller, session, stats, config, setConfig, trackRef } = useDeepSeaRescueController(props);

  return (
    <ArcadeFrame
      title="深海升降站"
      subtitle="竖向精确停靠"
      theme="deepsea"
      instruction="抬头上升、低头下潜，在救援光圈中稳定停留。"
      input={input}
      config={config}
      setConfig={setConfig}
      {...session}
      score={stats.stats.score}
      successes={stats.stats.successes}
      misses={stats.stats.misses}
    >
      <div className="deepsea-station" />
      <div className="deepsea-rays" />
      <div className="deepsea-sonar" />
      <div className="deepsea-bubbles">
        {[0, 1, 2, 3, 4].map((i) => (
          <span key={i} className={`bubble-${i}`} />
        ))}
      </div>
      <div className="arcade-motion-track rescue-station-track" ref={controller.zoneTrack}>
        <div className="rescue-station" ref={controller.zone} style={{ height: `${rescueZoneHeight(session.level)}%` }}>
          <span className="rescue-dwell-bar" ref={controller.bar} />
          <span className="rescue-station-label">救援区</span>
        </div>
      </div>
      <div className="arcade-motion-track rescue-submarine-track" ref={trackRef}>
        <div className="rescue-submarine" aria-label="潜水器">
          <span className="rescue-submarine-tower" />
          <span className="rescue-submarine-window" />
          <span className="rescue-submarine-propeller" />
        </div>
      </div>
      <div className="deepsea-floor" />
    </ArcadeFrame>
  );
}
