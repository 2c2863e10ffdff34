// Rhythm lights in the arcade frame: the cursor follows the head; the beat,
// the halo, the bar and the proximity tones are driven from the frame step.
import { useCallback, useEffect, useRef, useState } from "react";
import { useFrameDriver, useFrameTiming, type FrameTick } from "../../../frame/frameDriver";
import { useTrackedPoint } from "../../../frame/trackingHooks";
import type { GameScreenProps } from "../../../frame/types";
import { ProximityTones, useArcadeAudio } from "../arcadeAudio";
import type { ArcadeGameConfig } from "../record";
import { ArcadeFrame } from "../ArcadeFrame";
import { directionPoints } from "../directionPoints";
import { arcadeDirectionLabels, poseToBoardPoint } from "../gameRules";
import { useArcadeController } from "../useArcadeController";
import { useArcadeStats } from "../useArcadeStats";
import { isNearTarget, newRhythmRound, rhythmReward, stepRhythm, type RhythmRound } from "./rules";
import "./rhythm.css";

const defaults: ArcadeGameConfig = { difficulty: 1, rangePercent: 60, timeLimitSeconds: 90 };

export interface RhythmLightsGameProps extends GameScreenProps {
  /** The directions' random source (tests seed it). */
  random?: () => number;
}

export function RhythmLightsGame(props: RhythmLightsGameProps) {
  const { input, profile } = props;
  const random = props.random ?? Math.random;
  const { clock } = useFrameTiming();
  const [config, setConfig] = useState<ArcadeGameConfig>(defaults);
  const configRef = useRef(config);
  configRef.current = config;
  const stats = useArcadeStats();
  const audio = useArcadeAudio();
  const tones = useRef(new ProximityTones());
  const roundRef = useRef<RhythmRound | null>(null);
  const [shown, setShown] = useState<{ direction: RhythmRound["direction"]; lit: boolean }>({ direction: "left", lit: false });
  const haloRef = useRef<HTMLSpanElement | null>(null);
  const barRef = useRef<HTMLSpanElement | null>(null);
  const boardRef = useRef<HTMLDivElement | null>(null);

  const cursor = useCallback(() => {
    const angles = input.poseRef.current?.filteredAngles ?? { yaw: 0, pitch: 0, roll: 0 };
    return poseToBoardPoint(angles, profile.comfortRange, configRef.current.rangePercent);
  }, [input.poseRef, profile.comfortRange]);
  const { trackRef, boardSizeRef } = useTrackedPoint<HTMLDivElement>(cursor);

  const drawBeat = (phase: number) => {
    if (haloRef.current) haloRef.current.style.transform = `translate(-50%, -50%) scale(${1.9 - 0.9 * phase})`;
    if (barRef.current) barRef.current.style.width = `${phase * 100}%`;
  };

  const resetRound = useCallback(() => {
    stats.reset();
    const round = newRhythmRound(configRef.current.difficulty, clock.now(), random);
    roundRef.current = round;
    setShown({ direction: round.direction, lit: false });
    drawBeat(0);
  }, [stats, clock, random]);

  const resumeRound = useCallback((pausedMs: number) => {
    const r = roundRef.current;
    if (r) roundRef.current = { ...r, beatStart: r.beatStart + Math.max(0, pausedMs) };
  }, []);

  const session = useArcadeController({ props, game: "rhythmLights", config, statsRef: stats.statsRef, resetRound, resumeRound });

  const start = () => {
    if (!input.ready) return;
    audio.resume();
    session.start();
  };

  const step = (tick: FrameTick) => {
    const round = roundRef.current;
    if (!round || !session.canAdvance()) {
      tones.current.fade(audio.running());
      return;
    }
    const level = session.level;
    const point = cursor();
    const result = stepRhythm(round, level, tick.nowMs, point, random);
    roundRef.current = result.round;
    drawBeat(result.phase);
    if (result.event === "miss") stats.miss();
    if (result.event === "hit") stats.reward(rhythmReward(level));
    if (result.round.direction !== round.direction || result.round.lit !== round.lit) {
      setShown({ direction: result.round.direction, lit: result.round.lit });
    }
    const board = boardRef.current?.getBoundingClientRect() ?? boardSizeRef.current;
    tones.current.update(audio.running(), isNearTarget(point, directionPoints[result.round.direction], board));
  };
  useFrameDriver(step, { maxStepSeconds: 0.1, running: session.active });

  useEffect(() => {
    if (!session.active) tones.current.fade(audio.running());
  }, [session.active, audio]);
  useEffect(() => () => tones.current.fade(null), []);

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
      start={start}
      score={stats.stats.score}
      successes={stats.stats.successes}
      misses={stats.stats.misses}
    >
      <div className="rhythm-field" ref={boardRef}>
        <div className="rhythm-grid" />
        <div className="rhythm-center" />
        <div
          className={`rhythm-target${shown.lit ? " is-hit" : ""}`}
          style={{ left: `${target.x}%`, top: `${target.y}%` }}
        >
          <span className="rhythm-halo" ref={haloRef} />
          <b>{arcadeDirectionLabels[shown.direction]}</b>
        </div>
        <div className="arcade-motion-track rhythm-cursor-track" ref={trackRef}>
          <span className="rhythm-cursor" />
        </div>
        <div className="rhythm-beat-bar">
          <small>TEMPO</small>
          <span ref={barRef} />
        </div>
      </div>
    </ArcadeFrame>
  );
}
