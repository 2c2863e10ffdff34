// The score card: grade, total and the three axis bars of a SessionScore.
// It only displays; the score comes from scoreSession.
import type { CSSProperties, ReactNode } from "react";
import { roundScore, scoreAxes, type ScoreAxisKey, type SessionScore } from "./scoreModel";
import "./ScoreCard.css";

const axisByKey = new Map(scoreAxes.map((axis) => [axis.key, axis]));

const isShown = (value: number | null | undefined): value is number =>
  typeof value === "number" && Number.isFinite(value);

export interface ScoreAxisBarProps {
  axisKey: ScoreAxisKey;
  value: number | null | undefined;
}

export function ScoreAxisBar({ axisKey, value }: ScoreAxisBarProps) {
  const axis = axisByKey.get(axisKey);
  if (!axis) return null;
  const shown = isShown(value);
  const rounded = shown ? roundScore(value) : null;
  const width = shown ? Math.min(100, Math.max(0, value)) : 0;
  const color = `var(${axis.token})`;
  return (
    <div className={shown ? "jv-score-axis" : "jv-score-axis jv-score-axis-empty"}>
      <div className="jv-score-axis-head">
        <span className="jv-score-axis-dot" style={{ background: color }} />
        <span className="jv-score-axis-label">{axis.label}</span>
        <span className="jv-score-axis-value">{shown ? rounded : "—"}</span>
      </div>
      <div
        className="jv-score-axis-track"
        role="img"
        aria-label={shown ? `${axis.label} ${rounded} 分` : `${axis.label} 无数据`}
      >
        <span className="jv-score-axis-fill" style={{ width: `${width}%`, background: color }} />
      </div>
      <small className="jv-score-axis-hint">{shown ? axis.hint : "本局无此项数据"}</small>
    </div>
  );
}

export interface ScoreCardProps {
  score: SessionScore;
  title?: ReactNode;
  subtitle?: ReactNode;
  aside?: ReactNode;
  dataNote?: ReactNode;
  compact?: boolean;
  tone?: "light" | "dark";
}

export function ScoreCard({ score, title, subtitle, aside, dataNote, compact = false, tone = "light" }: ScoreCardProps) {
  const classes = ["jv-score-card"];
  if (compact) classes.push("jv-score-card-compact");
  if (tone === "dark") classes.push("jv-score-card-dark");
  const gradeStyle = { "--jv-grade": `var(${score.gradeToken})` } as CSSProperties;
  return (
    <section className={classes.join(" ")}>
      <header className="jv-score-head">
        <div className="jv-score-grade" style={gradeStyle}>
          <strong>{score.grade}</strong>
          <small>{score.gradeLabel}</small>
        </div>
        <div className="jv-score-total">
          {title ? <div className="jv-score-title">{title}</div> : null}
          <div className="jv-score-total-row">
            <span className="jv-score-total-num">{isShown(score.shownTotal) ? score.shownTotal : "—"}</span>
            <span className="jv-score-total-unit">综合分</span>
          </div>
          {subtitle ? <div className="jv-score-subtitle">{subtitle}</div> : null}
        </div>
        {aside ? <div className="jv-score-aside">{aside}</div> : null}
      </header>
      <div className="jv-score-axes">
        {scoreAxes.map((axis) => (
          <ScoreAxisBar key={axis.key} axisKey={axis.key} value={score.axes[axis.key]} />
        ))}
      </div>
      {dataNote ? <p className="jv-score-datanote">{dataNote}</p> : null}
    </section>
  );
}
