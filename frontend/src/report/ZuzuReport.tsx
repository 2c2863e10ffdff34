// The printable report of one participant: counts by kind, the latest
// assessment in depth, the trend over comparable assessments and every
// session; its toolbar exports the page as an A4 PDF.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import type { CSSProperties } from "react";
import type { Participant, SessionKind, ZuzuProfile, ZuzuSession } from "../data/model";
import { sessionPrimaryValue, sessionTitle } from "../results/sessionTitles";
import { AssessmentRepeatPanel } from "../tasks/assessment/AssessmentRepeatPanel";
import { RomChart, RomList } from "../tasks/assessment/RomChart";
import { directionLabel } from "../tasks/assessment/directions";
import { formatRecordTime } from "../data/recordTime";
import {
  jpeReferenceRule,
  referenceRuleExplanation,
  showsReferenceLine,
} from "../tasks/assessment/referenceRule";
import { inputModeText } from "../records/recordFormat";
import { useWindowedRows } from "../records/windowedRows";
import { nextStepRows, nextTurn, pdfFailedText, ReportExportError, rowRunClass, rowSteps, writeReportPdf, type PdfEnvironment } from "./exportPdf";
import {
  assessmentHistory,
  directionStats,
  historyBarPercent,
  historyDate,
  kindCounts,
  reportDate,
  signedDegrees,
} from "./reportData";
import "./report.css";

export interface ZuzuReportProps {
  participant: Participant;
  profile: ZuzuProfile;
  sessions: ZuzuSession[];
  back: () => void;
  /** Where the PDF is written; the page's own libraries and host by default. */
  pdfEnvironment?: PdfEnvironment;
}

const scopeCards: readonly (readonly [SessionKind, string])[] = [
  ["assessment", "本体感觉评估"],
  ["hTrace", "H 型轨迹"],
  ["axisTracking", "横向／竖向追踪"],
  ["figureEightTrace", "横向／竖向 8 字"],
  ["game", "头控游戏"],
];

const kindChips: Readonly<Record<SessionKind, string>> = {
  assessment: "评估",
  hTrace: "H 型",
  axisTracking: "追踪",
  figureEightTrace: "8 字",
  game: "游戏",
};

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const deg1 = (value: unknown) => num(value).toFixed(1) + "°";

const sourceBadge = (session: ZuzuSession) => (
  <span className="zuzu-report-badge">{session.inputMode === "device" ? "真实设备记录" : "模拟输入记录"}</span>
);

// The report renders again as its list scrolls: the parts above the list and
// every row already shown stay as they are unless their session changes.
const LatestAssessment = memo(function LatestAssessment({
  latest,
  history,
  profile,
}: {
  latest: ZuzuSession;
  history: ZuzuSession[];
  profile: ZuzuProfile;
}) {
  const summary = (latest.summary ?? {}) as Record<string, unknown>;
  const stats = directionStats(latest);
  return (
    <>
      <section className="zuzu-report-rom">
        <div className="zuzu-report-rom-chart">
          <p className="eyebrow">最近一次评估</p>
          <h2>颈部活动度靶心图</h2>
          <small>{formatRecordTime(latest.endedAt)}</small>
          <RomChart session={latest} />
        </div>
        <aside className="zuzu-report-rom-sidebar">
          <p className="eyebrow">颈部活动度</p>
          <h2>四方向活动度与活动误差</h2>
          <p>红点距离代表活动角度，各方向同时标注本次活动误差。</p>
          <RomList session={latest} />
          {sourceBadge(latest)}
        </aside>
      </section>

      <section className="zuzu-report-summary">
        <div className="zuzu-report-summary-card">
          <p className="eyebrow">回中误差</p>
          <h2>{formatRecordTime(latest.endedAt)}</h2>
          <strong>{deg1(summary.meanAbsoluteError)}</strong>
          <span>平均绝对关节位置误差</span>
          {sourceBadge(latest)}
        </div>
        <dl>
          <div>
            <dt>有方向恒定误差</dt>
            <dd>{signedDegrees(num(summary.meanConstantError))}</dd>
          </div>
          <div>
            <dt>全部试次误差分散</dt>
            <dd>{deg1(summary.variability)}</dd>
          </div>
          <div>
            <dt>平均回中时间</dt>
            <dd>{(num(summary.meanReturnTimeMs) / 1000).toFixed(1)} 秒</dd>
          </div>
          <div>
            <dt>超调次数</dt>
            <dd>{num(summary.overshootCount)} 次</dd>
          </div>
          <div>
            <dt>平均轨迹长度</dt>
            <dd>{deg1(summary.meanTrajectoryLength)}</dd>
          </div>
          <div>
            <dt>动作平滑程度</dt>
            <dd>{num(summary.meanSmoothness).toFixed(0)}／100</dd>
          </div>
          <div>
            <dt>左右差异</dt>
            <dd>{deg1(summary.leftRightDifference)}</dd>
          </div>
        </dl>
      </section>

      <section className="zuzu-report-directions">
        <p className="eyebrow">方向明细</p>
        <h2>{stats.length} 个方向独立记录</h2>
        <div className="zuzu-direction-scroll">
          <div className="zuzu-direction-table">
            <header>
              <span>方向</span>
              <span>活动度</span>
              <span>绝对误差</span>
              <span>恒定误差</span>
              <span>变异程度</span>
              <span>回中时间</span>
              <span>平滑程度</span>
            </header>
            {stats.map((s) => (
              <article key={s.direction}>
                <strong>{directionLabel(s.direction)}</strong>
                <span>{s.rangeOfMotion.toFixed(1)}°</span>
                <span>{s.meanAbsolute.toFixed(1)}°</span>
                <span>{signedDegrees(s.meanConstant)}</span>
                <span>{s.variability === null ? "至少需 2 次" : s.variability.toFixed(1) + "°"}</span>
                <span>{(s.returnTime / 1000).toFixed(1)} 秒</span>
                <span>{s.smoothness.toFixed(0)}／100</span>
                {showsReferenceLine(latest, s.direction) ? (
                  <em className="research-reference">{jpeReferenceRule.label}</em>
                ) : null}
              </article>
            ))}
          </div>
        </div>
        {profile.productMode === "institutional" ? (
          <div className="zuzu-reference-note">
            <p>
              <strong>机构参考规则：</strong>zuzu-jpe-reference-v1
            </p>
            <p>{referenceRuleExplanation(latest)}</p>
            <ul>
              {jpeReferenceRule.sources.map((source) => (
                <li key={source.title}>
                  {`${source.authors}（${source.year}），${source.title}，${source.reference}。`}
                </li>
              ))}
            </ul>
          </div>
        ) : null}
      </section>

      <AssessmentRepeatPanel session={latest} />

      <section className="zuzu-report-history">
        <p className="eyebrow">本人历史变化</p>
        <h2>同条件平均绝对误差</h2>
        <p>仅比较已记录相同姿势、设备、次数、范围和映射的记录；未记录姿势的旧记录不自动混入。</p>
        <div className="zuzu-history-bars">
          {history.map((entry) => {
            const error = num((entry.summary as Record<string, unknown>)?.meanAbsoluteError);
            return (
              <article key={entry.id}>
                <span style={{ "--bar-fraction": historyBarPercent(error) / 100 } as CSSProperties} />
                <b>{error.toFixed(1)}°</b>
                <small>{historyDate(entry.endedAt)}</small>
              </article>
            );
          })}
        </div>
      </section>
    </>
  );
});

const ReportRow = memo(function ReportRow({
  session,
  index,
  rowRef,
}: {
  session: ZuzuSession;
  index: number;
  rowRef: (element: HTMLElement | null) => void;
}) {
  return (
    <article data-index={index} ref={rowRef}>
      <span className={`zuzu-record-kind ${session.kind}`}>{kindChips[session.kind] ?? session.kind}</span>
      <div>
        <strong>{sessionTitle(session)}</strong>
        <small>
          {formatRecordTime(session.startedAt)} · {inputModeText(session.inputMode)} · {session.protocolVersion}
        </small>
      </div>
      <b>{sessionPrimaryValue(session)}</b>
    </article>
  );
});

/**
 * An export lays every row out on the page (its pages are captured from
 * there) in steps sized by their cost (see rowSteps), so a long history is
 * never one long block. The rows stand in runs of this many, each run a
 * block of its own: a row added lays out its run anew, not every row of the
 * list (a row's grid is laid out again whenever its block changes). Earlier
 * runs stay as they were while later ones come.
 */
const exportRunRows = 50;
const noRowRef = () => {};

/** Rows `from` to `to` of an export's whole list. */
const RowRun = memo(function RowRun({ sessions, from, to }: { sessions: readonly ZuzuSession[]; from: number; to: number }) {
  return (
    <div className={rowRunClass}>
      {sessions.slice(from, to).map((session, i) => (
        <ReportRow key={session.id} session={session} index={from + i} rowRef={noRowRef} />
      ))}
    </div>
  );
});


/** A row's height until it is measured. */
const rowEstimate = 67;
const sessionKey = (session: ZuzuSession) => session.id;

/** How long an export runs before its progress shows. */
const progressDelayMs = 1000;

export function ZuzuReport({ participant, profile, sessions, back, pdfEnvironment }: ZuzuReportProps) {
  const [exporting, setExporting] = useState(false);
  const [pages, setPages] = useState<{ done: number; total: number } | null>(null);
  const [slow, setSlow] = useState(false);
  // Once an export starts: how many rows it has put on the page in place of
  // the rows in view; "all" once every row is there (they stay after it).
  const [exportRows, setExportRows] = useState<number | "all" | null>(null);
  const shownRows = exportRows === "all" ? sessions.length : exportRows;
  const recordsRef = useRef<HTMLElement | null>(null);
  const running = useRef(false);
  // Leaving the report cancels its export, quietly.
  const leaving = useRef<AbortController | null>(null);
  useEffect(() => () => leaving.current?.abort(), []);
  useEffect(() => {
    if (!exporting) return;
    const timer = window.setTimeout(() => setSlow(true), progressDelayMs);
    return () => {
      window.clearTimeout(timer);
      setSlow(false);
    };
  }, [exporting]);
  const assessments = useMemo(() => sessions.filter((s) => s.kind === "assessment"), [sessions]);
  const latest = assessments[0];
  const history = useMemo(() => assessmentHistory(assessments), [assessments]);
  const counts = useMemo(() => kindCounts(sessions), [sessions]);
  const rows = useWindowedRows(sessions, { estimate: rowEstimate, keyOf: sessionKey, spacerClass: "zuzu-report-rows-spacer" });

  const exportReportPdf = async () => {
    if (running.current) return;
    running.current = true;
    const controller = new AbortController();
    leaving.current = controller;
    // The pages are cut from the whole report: every row on the page first,
    // a step at a time.
    flushSync(() => setExporting(true));
    try {
      let step: number = rowSteps.first;
      for (let shown = exportRows === "all" ? sessions.length : 0; shown < sessions.length; ) {
        const started = performance.now();
        const rows = Math.min(sessions.length - shown, step);
        shown += rows;
        flushSync(() => setExportRows(shown));
        // Laid out now, in this step.
        recordsRef.current?.lastElementChild?.getBoundingClientRect();
        step = nextStepRows(rows, performance.now() - started);
        await nextTurn();
        if (controller.signal.aborted) return;
      }
      setExportRows("all");
      await writeReportPdf(participant.name, pdfEnvironment, (done, total) => setPages({ done, total }), controller.signal);
    } catch (error) {
      if (controller.signal.aborted) return;
      console.error("PDF export failed", error);
      window.alert(error instanceof ReportExportError ? error.userText : pdfFailedText);
    } finally {
      if (leaving.current === controller) leaving.current = null;
      running.current = false;
      setExporting(false);
      setPages(null);
    }
  };

  return (
    <main className="zuzu-report">
      <div className="zuzu-report-toolbar">
        <button type="button" onClick={back}>
          ← 返回Velmora
        </button>
        <div className="zuzu-report-export">
          {exporting && slow && pages ? (
            <span role="status">
              已生成 {pages.done}／{pages.total} 页
            </span>
          ) : null}
          <button type="button" disabled={exporting || sessions.length === 0} onClick={() => void exportReportPdf()}>
            {exporting ? "正在生成 PDF…" : "导出 PDF"}
          </button>
        </div>
      </div>

      <header className="zuzu-report-cover">
        <div>
          <p>Velmora报告</p>
          <h1>{participant.name}</h1>
          <p>生成日期：{reportDate()}</p>
        </div>
        <div className="zuzu-report-cover-count">
          <span>有效记录</span>
          <strong>{sessions.length}</strong>
          <small>评估与训练分开统计</small>
        </div>
      </header>

      <section className="zuzu-report-scope">
        {scopeCards.map(([kind, label]) => (
          <div key={kind}>
            <span>{label}</span>
            <b>{counts[kind]} 次</b>
          </div>
        ))}
      </section>

      {latest ? (
        <LatestAssessment latest={latest} history={history} profile={profile} />
      ) : (
        <section className="zuzu-report-empty">
          <h2>暂无颈部本体感觉评估</h2>
          <p>完成首次回中评估后，这里会显示方向明细和本人历史变化。</p>
        </section>
      )}

      <section className="zuzu-report-records" ref={recordsRef}>
        <p className="eyebrow">训练记录</p>
        <h2>评估、轨迹和游戏分类</h2>
        {sessions.length === 0 ? <p>暂无记录。</p> : null}
        {shownRows === null ? (
          <>
            {rows.before}
            {rows.rows.map(({ item, index }) => (
              <ReportRow key={item.id} session={item} index={index} rowRef={rows.rowRef} />
            ))}
            {rows.after}
          </>
        ) : (
          Array.from({ length: Math.ceil(shownRows / exportRunRows) }, (_, run) => (
            <RowRun
              key={run}
              sessions={sessions}
              from={run * exportRunRows}
              to={Math.min(shownRows, (run + 1) * exportRunRows)}
            />
          ))
        )}
      </section>
    </main>
  );
}
