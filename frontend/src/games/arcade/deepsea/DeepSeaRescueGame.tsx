// Deep-sea rescue in the arcade frame: the submarine follows head pitch; the
// rescue zone, its inside state and its dwell bar are written from the frame
// step without re-rendering.
import { useCallback, useRef, useState } from "react";
import { useFrameDriver, useFrameTiming, type FrameTick } from "../../../frame/frameDriver";
import { useTrackedPoint } from "../../../frame/trackingHooks";
import type { GameScreenProps } from "../../../frame/types";
import type { ArcadeGameConfig } from "../record";
import { ArcadeFrame } from "../ArcadeFrame";
import { useArcadeController } from "../useArcadeController";
import { useArcadeStats } from "../useArcadeStats";
import { poseToBoardPoint } from "../gameRules";
import {
  deepSeaConstants,
  deepSeaReward,
  newDeepSeaRound,
  rescueZoneHeight,
  shiftDeepSea,
  stepDeepSea,
  type DeepSeaRound,
} from "./rules";
import "./deepsea.css";

const defaults: ArcadeGameConfig = { difficulty: 1, rangePercent: 80, timeLimitSeconds: 90 };

export interface DeepSeaRescueGameProps extends GameScreenProps {
  /** The zones' random source (tests seed it). */
  random?: () => number;
}

export function DeepSeaRescueGame(props: DeepSeaRescueGameProps) {
  const { input, profile } = props;
  const random = props.random ?? Math.random;
  const { clock } = useFrameTiming();
  const [config, setConfig] = useState<ArcadeGameConfig>(defaults);
  const stats = useArcadeStats();
  const roundRef = useRef<DeepSeaRound | null>(null);
  const zoneTrackRef = useRef<HTMLDivElement | null>(null);
  const zoneRef = useRef<HTMLDivElement | null>(null);
  const barRef = useRef<HTMLSpanElement | null>(null);
  const configRef = useRef(config);
  configRef.current = config;

  const submarineY = useCallback(() => {
    const angles = input.poseRef.current?.filteredAngles ?? { yaw: 0, pitch: 0, roll: 0 };
    return poseToBoardPoint(angles, profile.comfortRange, configRef.current.rangePercent).y;
  }, [input.poseRef, profile.comfortRange]);

  const { trackRef } = useTrackedPoint<HTMLDivElement>(() => ({ x: deepSeaConstants.submarineX, y: submarineY() }));

  const showZone = (round: DeepSeaRound, progress: number) => {
    if (zoneTrackRef.current) zoneTrackRef.current.style.transform = `translate3d(0, ${round.zone.y - 50}%, 0)`;
    zoneRef.current?.classList.toggle("is-inside", round.inside);
    if (barRef.current) barRef.current.style.transform = `scaleX(${progress})`;
  };

  const resetRound = useCallback(() => {
    stats.reset();
    const round = newDeepSeaRound(clock.now(), random);
    roundRef.current = round;
    showZone(round, 0);
  }, [stats, clock, random]);

  const resumeRound = useCallback((pausedMs: number) => {
    if (roundRef.current) roundRef.current = shiftDeepSea(roundRef.current, pausedMs);
  }, []);

  const session = useArcadeController({ props, game: "deepSeaRescue", config, statsRef: stats.statsRef, resetRound, resumeRound });

  const step = (tick: FrameTick) => {
    const round = roundRef.current;
    if (!round || !session.canAdvance()) return;
    const level = session.level;
    const result = stepDeepSea(round, tick.rawDtMs, level, submarineY(), tick.nowMs, random);
    roundRef.current = result.round;
    showZone(result.round, result.progress);
    if (result.outcome === "success") stats.reward(deepSeaReward(level));
    else if (result.outcome === "miss") stats.miss();
  };
  useFrameDriver(step, { maxStepSeconds: deepSeaConstants.maxStepMs / 1000, running: session.active });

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
      <div className="arcade-motion-track rescue-station-track" ref={zoneTrackRef}>
        <div className="rescue-station" ref={zoneRef} style={{ height: `${rescueZoneHeight(session.level)}%` }}>
          <span className="rescue-dwell-bar" ref={barRef} />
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
