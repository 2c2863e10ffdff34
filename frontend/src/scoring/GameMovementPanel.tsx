// How the head moved during a game, shown under its result and in its detail.
import { isFiniteNumber } from "../math";
import { difficultyProgressionLabels, hasUsableMotion, type DifficultyProgression } from "./motionMetrics";
import type { GameDifficultyConfig, GameSummary, ScorableSession } from "./summaryTypes";
import "./GameMovementPanel.css";


function ruleText(config: GameDifficultyConfig): string {
  const progression = config.difficultyProgression as DifficultyProgression | undefined;
  if (progression && difficultyProgressionLabels[progression]) return difficultyProgressionLabels[progression];
  if (config.adaptiveDifficulty) return "游戏内自适应规则";
  return "按本游戏规则执行";
}

export function GameMovementPanel({ session }: { session: ScorableSession }) {
  const config = (session.config ?? {}) as GameDifficultyConfig;
  const summary = (session.summary ?? {}) as Partial<GameSummary>;
  const speed = summary.meanControlSpeed;
  const smoothness = summary.smoothness;
  const showMetrics = hasUsableMotion(session) && isFiniteNumber(speed) && isFiniteNumber(smoothness);
  return (
    <section className="assessment-repeat-panel game-movement-summary" aria-label="动作记录">
      <h2>{session.inputMode === "device" ? "本次头部动作记录" : "本次模拟控制记录"}</h2>
      <p className="game-movement-rule">
        {ruleText(config)} · 起始难度 {String(config.difficulty ?? "")} · {String(session.durationSeconds ?? "")} 秒
      </p>
      {showMetrics ? (
        <div className="game-movement-metrics">
          <article>
            <span>平均角速度</span>
            <strong>{speed.toFixed(1)} °/s</strong>
          </article>
          <article>
            <span>动作平滑工程指标</span>
            <strong>{speed < 0.01 ? "输入几乎静止" : `${Math.round(smoothness)}／100`}</strong>
          </article>
          <article>
            <span>记录样本</span>
            <strong>{session.sampleCount}</strong>
          </article>
        </div>
      ) : (
        <p>连续有效姿态数据不足，暂不解释动作质量；游戏结果继续保留。</p>
      )}
      <small>
        游戏得分与动作记录分别查看。角速度描述移动快慢，不以越快为训练目标；平滑指标依赖当前算法与输入条件。复练时保留相同玩法、难度与范围，再查看个人变化。
        {session.inputMode === "simulation" ? "本次模拟输入不能代表真实头部测量。" : null}
      </small>
    </section>
  );
}
