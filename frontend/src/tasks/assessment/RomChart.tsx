// The range-of-motion bull's-eye chart and the per-direction list beside it.
import type { CSSProperties } from "react";
import {
  activityErrorByDirection,
  formatDegrees,
  rangeOfMotionByDirection,
  romChartScale,
  romDirectionLabels,
  romDirectionOrder,
  romGridCircles,
  romMarkerPoint,
  romRingLabelPoint,
} from "./rangeOfMotion";
import type { AssessmentRecordLike } from "./referenceRule";
import "./assessmentViews.css";

export function RomChart({ session, className }: { session: AssessmentRecordLike; className?: string }) {
  const rom = rangeOfMotionByDirection(session);
  const scale = romChartScale(rom);
  return (
    <div className={className ? `zuzu-rom-chart ${className}` : "zuzu-rom-chart"} role="figure" aria-label="颈部四方向活动度靶心图">
      <svg className="zuzu-rom-chart-grid" viewBox="0 0 100 100" overflow="visible" aria-hidden="true">
        <line className="zuzu-rom-axis" x1={7} y1={50} x2={93} y2={50} />
        <line className="zuzu-rom-axis" x1={50} y1={7} x2={50} y2={93} />
        {romGridCircles(scale).map(({ value, radius }, index, circles) => {
          const label = romRingLabelPoint(radius, index === circles.length - 1);
          return (
            <g key={`${index}-${value}`}>
              <circle className="zuzu-rom-ring" cx={50} cy={50} r={radius} />
              <text className="zuzu-rom-ring-label" x={label.x} y={label.y} textAnchor="middle" dominantBaseline="central">
                {value}°
              </text>
            </g>
          );
        })}
        {romDirectionOrder.map((direction) => {
          const p = romMarkerPoint(direction, rom[direction], scale);
          return <line key={direction} className="zuzu-rom-measure-line" x1={50} y1={50} x2={p.x} y2={p.y} />;
        })}
      </svg>
      <span className="zuzu-rom-center" />
      {romDirectionOrder.map((direction) => {
        const p = romMarkerPoint(direction, rom[direction], scale);
        const style = { "--marker-x": `${p.x}%`, "--marker-y": `${p.y}%` } as CSSProperties;
        return (
          <span key={direction} className={`zuzu-rom-marker ${direction}`} style={style}>
            <i className="zuzu-rom-marker-dot" />
            <span className="zuzu-rom-marker-label">
              <b>{formatDegrees(rom[direction])}</b>
              <small>{romDirectionLabels[direction].shortLabel}</small>
            </span>
          </span>
        );
      })}
    </div>
  );
}

export function RomList({ session }: { session: AssessmentRecordLike }) {
  const rom = rangeOfMotionByDirection(session);
  const errors = activityErrorByDirection(session);
  return (
    <div className="zuzu-rom-list">
      {romDirectionOrder.map((direction) => {
        const label = romDirectionLabels[direction];
        return (
          <article key={direction} className={direction}>
            <span className="zuzu-rom-list-symbol" aria-hidden="true">
              {label.symbol}
            </span>
            <strong>{label.label}</strong>
            <dl>
              <div>
                <dt>活动度</dt>
                <dd>{formatDegrees(rom[direction])}</dd>
              </div>
              <div>
                <dt>活动误差</dt>
                <dd>{formatDegrees(errors[direction])}</dd>
              </div>
            </dl>
          </article>
        );
      })}
    </div>
  );
}
