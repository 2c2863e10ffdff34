// The result screen of every finished session except the assessment (which
// has its own) and the two games with result screens of their own.
import { programByGame, type ResultFigure } from "../programs";
import { ScoreCard } from "../scoring/ScoreCard";
import { GameMovementPanel } from "../scoring/GameMovementPanel";
import { gameDetailRows, hasUsableMotion } from "../scoring/motionMetrics";
import { scoreSession } from "../scoring/scoreModel";
import { AssessmentResultScreen } from "./AssessmentResultScreen";
import { ResultActions } from "./ResultActions";
import { fixed, sessionPrimaryValue, sessionTitle } from "./sessionTitles";
import type { ResultScreenProps } from "./types";
import "./ResultScreen.css";
import "./airCombatResult.css";

export type { ResultScreenProps } from "./types";

export const gameDataNote = "本局姿态样本不足，稳定性未计入综合分。";

type Figure = ResultFigure;

const rec = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
const str = (value: unknown): string => (value === undefined || value === null ? "—" : String(value));

/** The key figures of a session, by the first case that matches. */
export function keyFigures(session: ResultScreenProps["session"]): Figure[] {
  const summary = rec(session.summary);
  if (session.kind === "hTrace" || session.kind === "figureEightTrace") {
    return [
      ["目标区域时间", fixed(summary.targetTimeRatio, 0) + "%"],
      ["越界次数", str(summary.boundaryExits) + " 次"],
      ["平均偏离", fixed(summary.meanDeviation, 1)],
    ];
  }
  if (session.kind === "axisTracking") {
    const outMs = summary.outOfBoundsTimeMs;
    return [
      ["完成率", fixed(summary.completionRate, 0) + "%"],
      ["平均控制偏差", fixed(summary.meanTargetDistance, 1)],
      ["越界时间", fixed(typeof outMs === "number" ? outMs / 1000 : undefined, 1) + " 秒"],
    ];
  }
  const program = session.kind === "game" ? programByGame(session.game) : undefined;
  if (program?.resultFigures && program.summaryBlock && summary[program.summaryBlock]) {
    return program.resultFigures(rec(summary[program.summaryBlock]), session);
  }
  return [
    ["得分", str(summary.score)],
    ["成功", str(summary.successes) + " 次"],
    ["漏失", str(summary.misses) + " 次"],
  ];
}

export function ResultScreen(props: ResultScreenProps) {
  const { session, saving, saveError, retry, report, done, wayOut } = props;
  if (session.kind === "assessment") return <AssessmentResultScreen {...props} />;

  const summary = rec(session.summary);
  const program = session.kind === "game" ? programByGame(session.game) : undefined;
  const block = program?.summaryBlock ? summary[program.summaryBlock] : undefined;
  const heading = program?.resultHeading && block ? program.resultHeading(rec(block), session) : null;
  const destroyed = heading?.alert === true;
  const title = heading ? heading.title : sessionTitle(session) + "完成";
  const usable = hasUsableMotion(session);
  const isGame = session.kind === "game";
  const rows = isGame ? gameDetailRows(session) : [];
  const score = scoreSession(session);

  return (
    <main className={heading?.className ? `result-screen ${heading.className}` : "result-screen"}>
      <section>
        <div className="complete-orbit" aria-hidden="true">
          {saveError || destroyed ? "!" : "✓"}
        </div>
        <p className="eyebrow">{saving ? "正在保存记录" : saveError ? "记录尚未保存" : "训练记录已保存"}</p>
        <h1>{title}</h1>
        {session.inputMode === "simulation" ? <span className="result-simulation-badge">模拟输入记录</span> : null}
        <div className="result-score-card">
          <ScoreCard
            score={score}
            subtitle={`用时 ${str(session.durationSeconds)} 秒`}
            dataNote={isGame && !usable ? gameDataNote : undefined}
          />
        </div>
        <div className="result-primary">{sessionPrimaryValue(session)}</div>
        <div className="result-grid">
          {keyFigures(session).map(([label, text]) => (
            <article key={label}>
              <strong>{text}</strong>
              <span>{label}</span>
            </article>
          ))}
        </div>
        {!usable ? (
          <p className="result-data-notice" role="status">
            姿态数据不足，本次仅保留游戏结果，不展示运动质量评分。
          </p>
        ) : null}
        {isGame ? <GameMovementPanel session={session} /> : null}
        {rows.length > 0 ? (
          <div className="result-game-details">
            {rows.map(([label, text]) => (
              <span key={label}>
                <small>{label}</small>
                <b>{text}</b>
              </span>
            ))}
          </div>
        ) : null}
        <ResultActions className="result-actions" saving={saving} saveError={saveError} retry={retry} wayOut={wayOut} done={done} report={report} />
      </section>
    </main>
  );
}
