// Rhythm lights in the arcade frame: the cursor follows the head; the beat,
// the halo, the bar and the proximity tones are driven from the run
// controller's frame step (`controller.ts`).
import type { GameScreenProps } from "../../../frame/types";
import { ArcadeFrame } from "../ArcadeFrame";
import { directionPoints } from "../directionPoints";
import { arcadeDirectionLabels } from "../gameRules";
import { useRhythmLightsController } from "./useRhythmLightsController";
import "./rhythm.css";

export interface RhythmLightsGameProps extends GameScreenProps {
  /** The directions' random source (tests seed it). */
  random?: () => number;
}

export function RhythmLightsGame(props: RhythmLightsGameProps) {
  const { input } = props;
  const { controller, session, stats, config, setConfig, trackRef, shown } = useRhythmLightsController(props);

  const target = directionPoints[shown.direction];
  return (
    <ArcadeFrame
      title="节奏点灯"
      subtitle="方向与时序控制"
      theme="rhythm"
      instruction="等光环接近目标时，按提示方向转头点亮节拍。"
      input={input}
      config={config}
      setConfig={setConfig}
      {...session}
      start={controller.start}
      score={stats.stats.score}
      successes={stats.stats.successes}
      misses={stats.stats.misses}
    >
      <div className="rhythm-field" ref={controller.board}>
        <div className="rhythm-grid" />
        <div className="rhythm-center" />
        <div
          className={`rhythm-target${shown.lit ? " is-hit" : ""}`}
          style={{ left: `${target.x}%`, top: `${target.y}%` }}
        >
          <span className="rhythm-halo" ref={controller.halo} />
          <b>{arcadeDirectionLabels[shown.direction]}</b>
        </div>
        <div className="arcade-motion-track rhythm-cursor-track" ref={trackRef}>
          <span className="rhythm-cursor" />
        </div>
        <div className="rhythm-beat-bar">
          <small>TEMPO</small>
          <span ref={controller.bar} />
        </div>
      </div>
    </ArcadeFrame>
  );
}
