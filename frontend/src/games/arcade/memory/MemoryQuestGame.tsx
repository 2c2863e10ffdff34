// Memory quest in the arcade frame: the cursor follows the head; the show,
// the holds and the sequences are stepped once per frame by the run
// controller (`controller.ts`) and drawn from its snapshot.
import type { GameScreenProps } from "../../../frame/types";
import { ArcadeFrame } from "../ArcadeFrame";
import { directionPoints } from "../directionPoints";
import { useMemoryQuestController } from "./useMemoryQuestController";
import "./memory.css";

export interface MemoryQuestGameProps extends GameScreenProps {
  /** The sequences' random source (tests seed it). */
  random?: () => number;
}

export function MemoryQuestGame(props: MemoryQuestGameProps) {
  const { input } = props;
  const { session, stats, config, setConfig, trackRef, round, started } = useMemoryQuestController(props);
  const count = round.count;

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
