// The records list: every stored session of the active participant, counted
// and filtered by kind, each with its grade and headline value.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { CSSProperties } from "react";
import type { SessionKind, ZuzuSession } from "../data/model";
import { scoreSession } from "../scoring/scoreModel";
import { sessionPrimaryValue, sessionTitle } from "../results/sessionTitles";
import { formatRecordTime } from "../data/recordTime";
import { kindCounts } from "../report/reportData";
import { inputModeText, kindGlyphs } from "./recordFormat";
import { useWindowedRows } from "./windowedRows";
import "./records.css";

export interface RecordsPageProps {
  sessions: ZuzuSession[];
  openReport: () => void;
  openSession: (session: ZuzuSession) => void;
}

type Filter = "all" | SessionKind;

const summaryCards: readonly (readonly [SessionKind, string])[] = [
  ["assessment", "评估"],
  ["hTrace", "H 型轨迹"],
  ["axisTracking", "追踪训练"],
  ["figureEightTrace", "8 字轨迹"],
  ["game", "头控游戏"],
];

const filters: readonly (readonly [Filter, string])[] = [
  ["all", "全部"],
  ["assessment", "评估"],
  ["hTrace", "H 型"],
  ["axisTracking", "追踪"],
  ["figureEightTrace", "8 字"],
  ["game", "游戏"],
];

// A row renders again only when its session, its place or the list's opener
// changes: a scroll costs the rows it brings into view, not those already shown.
const RecordRow = memo(function RecordRow({
  session,
  index,
  open,
  rowRef,
}: {
  session: ZuzuSession;
  index: number;
  open: (session: ZuzuSession) => void;
  rowRef: (element: HTMLElement | null) => void;
}) {
  const score = scoreSession(session);
  return (
    <button type="button" className="record-row" data-index={index} ref={rowRef} onClick={() => open(session)}>
      <span className={`record-icon ${session.kind}`} aria-hidden="true">
        {kindGlyphs[session.kind] ?? "?"}
      </span>
      <span className="record-main">
        <strong>{sessionTitle(session)}</strong>
        <small>
          {formatRecordTime(session.startedAt)} · {inputModeText(session.inputMode)} · {session.durationSeconds} 秒
        </small>
      </span>
      {score.total !== null ? (
        <span
          className="record-grade"
          style={{ "--record-grade": `var(${score.gradeToken})` } as CSSProperties}
          title={`综合 ${score.total} 分 · ${score.gradeLabel}`}
        >
          {score.grade}
        </span>
      ) : null}
      <span className="record-value">
        <b>{sessionPrimaryValue(session)}</b>
        <small>查看详情 ›</small>
      </span>
    </button>
  );
});

/** A row's height until it is measured: one line of title and one of details. */
const rowEstimate = 69;
const sessionKey = (session: ZuzuSession) => session.id;

export function RecordsPage({ sessions, openReport, openSession }: RecordsPageProps) {
  const [filter, setFilter] = useState<Filter>("all");
  const shown = useMemo(() => (filter === "all" ? sessions : sessions.filter((s) => s.kind === filter)), [sessions, filter]);
  const rows = useWindowedRows(shown, { estimate: rowEstimate, keyOf: sessionKey, spacerClass: "record-rows-spacer" });
  const counts = useMemo(() => kindCounts(sessions), [sessions]);
  // One opener for every row, whatever the shell hands over on its renders.
  const latestOpen = useRef(openSession);
  useLayoutEffect(() => {
    latestOpen.current = openSession;
  });
  const open = useCallback((session: ZuzuSession) => latestOpen.current(session), []);
  return (
    <main className="records-page">
      <div className="page-heading">
        <div>
          <p className="eyebrow">PERSONAL HISTORY</p>
          <h1>训练记录</h1>
          <p>评估、轨迹、追踪和游戏分别归档，每条记录都可查看完整详情。</p>
        </div>
        <button type="button" className="primary" disabled={sessions.length === 0} onClick={openReport}>
          查看完整报告
        </button>
      </div>
      <div className="record-summary">
        {summaryCards.map(([kind, label]) => (
          <div key={kind} className={kind}>
            <span>{label}</span>
            <b>{counts[kind]}</b>
          </div>
        ))}
      </div>
      <div className="record-filters" role="group" aria-label="按类型筛选">
        {filters.map(([id, label]) => (
          <button
            key={id}
            type="button"
            className={id === filter ? "active" : undefined}
            aria-pressed={id === filter}
            onClick={() => setFilter(id)}
          >
            {label}
          </button>
        ))}
      </div>
      {shown.length > 0 ? (
        <div className="record-list">
          {rows.before}
          {rows.rows.map(({ item, index }) => (
            <RecordRow key={item.id} session={item} index={index} open={open} rowRef={rows.rowRef} />
          ))}
          {rows.after}
        </div>
      ) : (
        <div className="empty-state">
          <span aria-hidden="true">⌁</span>
          <h3>暂无对应记录</h3>
          <p>完成训练后会自动出现在这里。</p>
        </div>
      )}
    </main>
  );
}
