// Memory quest in the arcade frame: the cursor follows the head; the show,
// the holds and the sequences are stepped once per frame.
import { useCallback, useRef, useState } from "react";
import { useFrameDriver, useFrameTiming, type FrameTick } from "../../../frame/frameDriver";
import { useTrackedPoint } from "../../../frame/trackingHooks";
import type { GameScreenProps } from "../../../frame/types";
import type { ArcadeGameConfig } from "../record";
import { ArcadeFrame } from "../ArcadeFrame";
import { directionPoints } from "../directionPoints";
import { poseToBoardPoint } from "../gameRules";
import { useArcadeController } from "../useArcadeController";
import { useArcadeStats } from "../useArcadeStats";
import { memoryLevel, newMemorySequence, shiftMemoryRound, stepMemory, type MemoryRound } from "./rules";
import "./memory.css";

const defaults: ArcadeGameConfig = { difficulty: 1, rangePercent: 60, timeLimitSeconds: 90 };

export interface MemoryQuestGameProps extends GameScreenProps {
  /** The sequences' random source (tests seed it). */
  random?: () => number;
}

export function MemoryQuestGame(props: MemoryQuestGameProps) {
  const { input, profile } = props;
  const random = props.random ?? Math.random;
  const { clock } = useFrameTiming();
  const [config, setConfig] = useState<ArcadeGameConfig>(defaults);
  const configRef = useRef(config);
  configRef.current = config;
  const stats = useArcadeStats();
  const roundRef = useRef<MemoryRound | null>(null);
  const [round, setRound] = useState<MemoryRound>(() => newMemorySequence(4, 0, random));
  const [started, setStarted] = useState(false);

  const cursor = useCallback(() => {
    const angles = input.poseRef.current?.filteredAngles ?? { yaw: 0, pitch: 0, roll: 0 };
    return poseToBoardPoint(angles, profile.comfortRange, configRef.current.rangePercent);
  }, [input.poseRef, profile.comfortRange]);
  const { trackRef } = useTrackedPoint<HTMLDivElement>(cursor);

  const resetRound = useCallback(() => {
    stats.reset();
    const fresh = newMemorySequence(4, clock.now(), random);
    roundRef.current = fresh;
    setRound(fresh);
    setStarted(true);
  }, [stats, clock, random]);

  const resumeRound = useCallback((pausedMs: number) => {
    if (roundRef.current) roundRef.current = shiftMemoryRound(roundRef.current, pausedMs);
  }, []);

  const count = round.count;
  const session = useArcadeController({
    props,
    game: "memoryQuest",
    config: { ...config, difficulty: 1 },
    statsRef: stats.statsRef,
    resetRound,
    resumeRound,
    levelOverride: memoryLevel(count),
  });

  const step = (tick: FrameTick) => {
    const current = roundRef.current;
    if (!current || !session.canAdvance()) return;
    const result = stepMemory(current, tick.nowMs, cursor(), random);
    roundRef.current = result.round;
    if (result.event?.kind === "complete") {
      stats.reward(result.event.points);
      stats.bonus(result.event.bonus);
    } else if (result.event?.kind === "fail") stats.miss();
    if (result.round !== current) setRound(result.round);
  };
  useFrameDriver(step, { maxStepSeconds: 0.1, running: session.active });

  const recall = round.phase === "recall";
  const expected = round.sequence[round.recalled];
  return (
    <ArcadeFrame
      title="记忆探险"
      subtitle="短暂视觉记忆与精准停留"
      theme="memory"
      instruction="记住方块亮起顺序，用红点按原顺序停留 2 秒并点亮。"
      input={input}
      config={config}
      setConfig={setConfig}
      {...session}
      score={stats.stats.score}
      successes={stats.stats.successes}
      misses={stats.stats.misses}
      successLabel="完成"
      missLabel="失败"
      levelLabel={`${count} 个方块`}
      progressionNote="每轮成功增加 1 个方块，失败减少 1 个，范围为 4～8 个。"
      showDifficultySetting={false}
    >
      <div className="memory-map" />
      <div className="memory-compass">
        {(started ? round.active : ["up", "right", "down", "left"]).map((d) => {
          const p = directionPoints[d as keyof typeof directionPoints];
          const classes = ["memory-block"];
          if (round.phase === "show" && round.lit === d) classes.push("is-active");
          if (recall && round.sequence.indexOf(d as never) < round.recalled) classes.push("is-complete");
          const holding = recall && round.held === d && d === expected;
          if (holding) classes.push("is-holding");
          if (recall && round.warning === d) classes.push("is-warning");
          return (
            <span key={d} className={classes.join(" ")} style={{ left: `${p.x}%`, top: `${p.y}%` }}>
              {holding ? <i style={{ transform: `scaleX(${round.progress})` }} /> : null}
            </span>
          );
        })}
      </div>
      <div className="arcade-motion-track memory-cursor-track" ref={trackRef}>
        <span className="memory-cursor" />
      </div>
    </ArcadeFrame>
  );
}
