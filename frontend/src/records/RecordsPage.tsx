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
import { rowBatch, useRowsInView } from "./rowsInView";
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

// A row renders again only when its session or the list's opener changes:
// a batch added below costs its own rows, not those shown before it.
const RecordRow = memo(function RecordRow({ session, open }: { session: ZuzuSession; open: (session: ZuzuSession) => void }) {
  const score = scoreSession(session);
  return (
    <button type="button" className="record-row" onClick={() => open(session)}>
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

/** Rows per group: the rows of one batch, so that a batch adds a group or two. */
const rowsPerGroup = rowBatch.step;

// The rows `from`..`to` of the list in a block of their own. The window's
// engine lays out every child of a block that gains one: a batch added below
// costs the groups before it, not every row. Rows keep their renders when
// their group renders again.
const RecordGroup = memo(function RecordGroup({
  sessions,
  from,
  to,
  open,
}: {
  sessions: readonly ZuzuSession[];
  from: number;
  to: number;
  open: (session: ZuzuSession) => void;
}) {
  const rows = [];
  for (let i = from; i < to; i++) rows.push(<RecordRow key={sessions[i]!.id} session={sessions[i]!} open={open} />);
  return (
    <div className="record-rows-group" data-row-group="">
      {rows}
    </div>
  );
});

export function RecordsPage({ sessions, openReport, openSession }: RecordsPageProps) {
  const [filter, setFilter] = useState<Filter>("all");
  const shown = useMemo(() => (filter === "all" ? sessions : sessions.filter((s) => s.kind === filter)), [sessions, filter]);
  const rows = useRowsInView(shown, filter, "record-rows-rest");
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
          {Array.from({ length: Math.ceil(rows.shown.length / rowsPerGroup) }, (_, k) => (
            <RecordGroup key={k} sessions={shown} from={k * rowsPerGroup} to={Math.min((k + 1) * rowsPerGroup, rows.shown.length)} open={open} />
          ))}
          {rows.rest}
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
