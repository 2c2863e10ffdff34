// Harbour pilot in the arcade frame: the boat follows head yaw; reefs are
// stepped once per frame and published to the board.
import { useCallback, useRef, useState } from "react";
import { useFrameDriver, useFrameTiming, type FrameTick } from "../../../frame/frameDriver";
import { useTrackedPoint } from "../../../frame/trackingHooks";
import type { GameScreenProps } from "../../../frame/types";
import { clamp } from "../../../math";
import type { ArcadeGameConfig } from "../record";
import { ArcadeFrame } from "../ArcadeFrame";
import { useArcadeController } from "../useArcadeController";
import { useArcadeStats } from "../useArcadeStats";
import { swallowPointer } from "../swallowPointer";
import { boardAxisPosition } from "../gameRules";
import { harborConstants, newHarborRound, reefScale, stepHarbor, type HarborRound, type Reef } from "./rules";
import "./harbor.css";

const defaults: ArcadeGameConfig = { difficulty: 1, rangePercent: 80, timeLimitSeconds: 90 };

export interface HarborPilotGameProps extends GameScreenProps {
  /** The reefs' random source (tests seed it). */
  random?: () => number;
}

export function HarborPilotGame(props: HarborPilotGameProps) {
  const { input, profile } = props;
  const random = props.random ?? Math.random;
  const { clock } = useFrameTiming();
  const [config, setConfig] = useState<ArcadeGameConfig>(defaults);
  const stats = useArcadeStats();
  const roundRef = useRef<HarborRound | null>(null);
  const [reefs, setReefs] = useState<Reef[]>([]);
  const [crashed, setCrashed] = useState(false);
  const crashedRef = useRef(false);
  const boatRef = useRef<HTMLDivElement | null>(null);
  const boatXRef = useRef(50);
  const configRef = useRef(config);
  configRef.current = config;

  const boatX = useCallback(() => {
    const yaw = input.poseRef.current?.filteredAngles.yaw ?? 0;
    const range = profile.comfortRange;
    return boardAxisPosition(yaw, range.yawLeft, range.yawRight, configRef.current.rangePercent);
  }, [input.poseRef, profile.comfortRange]);

  const { trackRef } = useTrackedPoint<HTMLDivElement>(() => {
    const x = boatX();
    boatXRef.current = x;
    boatRef.current?.style.setProperty("--pilot-turn", `${clamp((x - 50) * 0.11, -6, 6)}deg`);
    return { x, y: harborConstants.boatY };
  });

  const resetRound = useCallback(() => {
    stats.reset();
    crashedRef.current = false;
    setCrashed(false);
    const round = newHarborRound(configRef.current.difficulty, clock.now(), random);
    roundRef.current = round;
    setReefs(round.reefs);
  }, [stats, clock, random]);

  const resumeRound = useCallback((pausedMs: number) => {
    const r = roundRef.current;
    if (r) roundRef.current = { ...r, lastSpawnAt: r.lastSpawnAt + Math.max(0, pausedMs) };
  }, []);

  const session = useArcadeController({ props, game: "harborPilot", config, statsRef: stats.statsRef, resetRound, resumeRound });

  const step = (tick: FrameTick) => {
    const round = roundRef.current;
    if (!round || crashedRef.current || !session.canAdvance()) return;
    const x = boatX();
    boatXRef.current = x;
    const result = stepHarbor(round, tick.dtSeconds, session.level, x, tick.nowMs, random);
    roundRef.current = result.round;
    for (const points of result.rewards) stats.reward(points);
    setReefs(result.round.reefs);
    if (result.crashed) {
      crashedRef.current = true;
      setCrashed(true);
      stats.miss();
      session.stop();
    }
  };
  useFrameDriver(step, { maxStepSeconds: harborConstants.maxStepSeconds, running: session.active && !crashed });

  const crashCard =
    crashed && session.stoppedUnsaved ? (
      <div className="arcade-ready harbor-crash-overlay" {...swallowPointer}>
        <small>船体受损</small>
        <strong>撞上礁石</strong>
        <span>保存本局结果，或放弃后重新航行。</span>
        <button type="button" className="primary" onClick={session.finish}>
          保存本局结果
        </button>
      </div>
    ) : undefined;

  return (
    <ArcadeFrame
      title="海港领航"
      subtitle="写实礁石躲避"
      theme="harbor"
      instruction="左右转头控制引航船，避开迎面逼近的礁石。"
      input={input}
      config={config}
      setConfig={setConfig}
      {...session}
      score={stats.stats.score}
      successes={stats.stats.successes}
      misses={stats.stats.misses}
      successLabel="避开"
      missLabel="撞击"
      startLabel={crashCard ? "放弃本局并重新开始" : "开始"}
      idleOverlay={crashCard}
    >
      <div className="harbor-scenery" />
      <div className="harbor-forward-water" />
      <div className="harbor-atmosphere" />
      {reefs.map((reef) => (
        <div
          key={reef.id}
          className="harbor-reef-track"
          aria-label="礁石"
          style={{
            zIndex: Math.max(3, Math.round(reef.y)),
            opacity: clamp((reef.y - 38) / 18, 0.18, 1),
            transform: `translate3d(calc(${reef.x - 50} * 1cqw), calc(${reef.y - 50} * 1cqh), 0)`,
          }}
        >
          <div
            className={`harbor-reef ${reef.variant}${reef.hit ? " is-hit" : ""}`}
            style={{ transform: `translate(-50%, -72%) scale(${reefScale(reef.y, reef.sizeFactor)}) rotate(${reef.rotation}deg)` }}
          >
            <span className="harbor-reef-foam" />
          </div>
        </div>
      ))}
      <div className="arcade-motion-track pilot-boat-track" ref={trackRef}>
        <div className={`pilot-boat${crashed ? " is-crashed" : ""}`} aria-label="引航船" ref={boatRef}>
          <span className="pilot-wake" />
        </div>
      </div>
      {crashed ? <div className="harbor-impact" style={{ left: `${boatXRef.current}%`, top: `${harborConstants.boatY}%` }} /> : null}
    </ArcadeFrame>
  );
}
