// The drawn shapes of the trace tasks: the H (or one line of it) and the
// figure eight, in board units over a 0–100 view box stretched to the board.
import { useMemo, type CSSProperties } from "react";
import { channelStrokePx, figureEightPolyline, hSegments, svgPathData, type Axis, type HShapeId } from "../board/boardKit";

export function HShapeGraphic({ selected, channelWidth = 7, editable = false }: { selected: HShapeId; channelWidth?: number; editable?: boolean }) {
  const style = { "--h-selected-width": `${channelStrokePx(channelWidth)}px` } as CSSProperties;
  const full = selected === "fullH";
  const sel = (base: string) => (full ? `${base} selected${editable ? " trace-edit-target" : ""}` : base);
  const segment = full ? null : hSegments[selected];
  return (
    <svg className="zuzu-h-graphic" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true" style={style}>
      <line className={sel("h-base")} x1={6} y1={6} x2={6} y2={94} />
      <line className={sel("h-base")} x1={94} y1={6} x2={94} y2={94} />
      <line className={sel("h-base h-horizontal")} x1={6} y1={50} x2={94} y2={50} />
      {segment ? (
        <line
          className={`selected${editable ? " trace-edit-target" : ""}`}
          x1={segment.start.x}
          y1={segment.start.y}
          x2={segment.end.x}
          y2={segment.end.y}
        />
      ) : null}
    </svg>
  );
}

export function FigureEightGraphic({ orientation, channelWidth, editable }: { orientation: Axis; channelWidth: number; editable: boolean }) {
  const d = useMemo(() => svgPathData(figureEightPolyline(orientation)), [orientation]);
  const style = { "--figure-eight-width": `${channelStrokePx(channelWidth)}px` } as CSSProperties;
  return (
    <svg className="zuzu-figure-eight-graphic" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true" style={style}>
      <path className={`figure-eight-path${editable ? " trace-edit-target" : ""}`} d={d} />
    </svg>
  );
}
