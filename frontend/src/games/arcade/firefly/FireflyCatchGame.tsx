// Firefly catch in the arcade frame, drawn from the run controller's
// snapshot (`controller.ts`): the net always follows the head; the
// fireflies, the catch and the level advance only while the round is active;
// the screen renders again when a new catch begins.
import type { ReactNode } from "react";
import type { GameScreenProps } from "../../../frame/types";
import { ArcadeFrame } from "../ArcadeFrame";
import { fireflyColors, fireflyInstruction, fireflyModeIds, fireflyModes } from "./rules";
import { fireflyModeOf } from "./controller";
import { useFireflyCatchController } from "./useFireflyCatchController";
import fireflyPicture from "./firefly-realistic.svg";
import "./firefly.css";

export interface FireflyCatchGameProps extends GameScreenProps {
  /** The fireflies' random source (tests seed it). */
  random?: () => number;
}

export function FireflyCatchGame(props: FireflyCatchGameProps) {
  const { input } = props;
  const { controller, session, stats, config, setConfig, fireflies } = useFireflyCatchController(props);
  const start = controller.start;

  const mode = fireflyModeOf(config);
  const target = fireflies.find((f) => f.isTarget);
  const instruction = fireflyInstruction(mode, mode === "color" ? target?.color : undefined);
  const playing = session.phase === "playing";
  const modeSetting: ReactNode = (
    <label>
      <span>训练模式</span>
      <select value={mode} onChange={(e) => setConfig({ ...config, fireflyMode: e.target.value })}>
        {fireflyModeIds.map((id) => (
          <option key={id} value={id}>
            {fireflyModes[id].option}
          </option>
        ))}
      </select>
    </label>
  );

  return (
    <ArcadeFrame
      title="萤火虫捕手"
      subtitle="二维目标定位"
      theme="firefly"
      instruction={instruction}
      input={input}
      config={config}
      setConfig={setConfig}
      {...session}
      start={start}
      score={stats.stats.score}
      successes={stats.stats.successes}
      misses={stats.stats.misses}
      missLabel="漏失／误选"
      levelLabel={`自适应第 ${session.level} 级`}
      progressionNote="根据最近 6 次捕捉自动升降难度，目标命中率保持在 65%～85%。"
      extraSettings={modeSetting}
    >
      <div className="firefly-field" ref={controller.field}>
        <div className="firefly-forest" />
        <div className="firefly-stars">
          {[0, 1, 2, 3, 4, 5].map((i) => (
            <span key={i} className={`star-${i}`} />
          ))}
        </div>
        {playing ? (
          <div className="firefly-mode-cue" aria-live="polite">
            <small>{fireflyModes[mode].name}</small>
            <strong>
              {mode === "color" && target ? (
                <span className="firefly-color-dot" style={{ background: fireflyColors[target.color].hex }} />
              ) : null}
              {instruction}
            </strong>
          </div>
        ) : null}
        {fireflies.map((f) => (
          <div
            key={f.id}
            ref={controller.spriteRef(f.id)}
            className={`target-firefly ${f.isTarget ? "is-target" : "is-distractor"}`}
            style={{ ["--firefly-color" as string]: fireflyColors[f.color].hex }}
          >
            <div className="firefly-sprite">
              <span className="firefly-target-mark">目标</span>
              <img src={fireflyPicture} alt="萤火虫" draggable={false} />
            </div>
          </div>
        ))}
        <div className="firefly-net" ref={controller.net}>
          <span className="firefly-net-rim" />
          <span className="firefly-net-mesh" />
          <span className="firefly-net-handle" />
          <span className="firefly-net-progress" ref={controller.netBar} />
        </div>
      </div>
    </ArcadeFrame>
  );
}
