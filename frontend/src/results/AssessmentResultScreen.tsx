// The result screen of a finished assessment: the save state, the
// range-of-motion chart with the three return-error figures, the list of
// range and error per direction, and the table of every repetition.
import { ResultActions } from "./ResultActions";
import type { ResultScreenProps } from "./types";
import { AssessmentRepeatPanel } from "../tasks/assessment/AssessmentRepeatPanel";
import { RomChart, RomList } from "../tasks/assessment/RomChart";
import "./ResultScreen.css";
import "../tasks/assessment/assessmentViews.css";

const fixed = (value: unknown, digits: number): string =>
  typeof value === "number" && Number.isFinite(value) ? value.toFixed(digits) : "—";

export function AssessmentResultScreen({ session, saving, saveError, retry, report, done, wayOut }: ResultScreenProps) {
  const summary = (session.summary ?? {}) as Record<string, unknown>;
  return (
    <main className="result-screen assessment-result-screen">
      <section>
        <header className="assessment-result-header">
          <div className="complete-orbit" aria-hidden="true">
            {saveError ? "!" : "✓"}
          </div>
          <div>
            <p className="eyebrow">{saving ? "正在保存记录" : saveError ? "记录尚未保存" : "记录已可靠保存"}</p>
            <h1>颈部本体感觉评估完成</h1>
            {session.inputMode === "simulation" ? <span className="result-simulation-badge">模拟输入记录</span> : null}
          </div>
        </header>
        <div className="assessment-result-layout">
          <div className="assessment-result-chart-panel">
            <p className="eyebrow">颈部活动度靶心图</p>
            <h2>四方向最大活动范围</h2>
            <RomChart session={session} />
            <div className="assessment-result-figures">
              <article className="assessment-result-jpe">
                <strong>{fixed(summary.meanAbsoluteError, 1)}°</strong>
                <span>平均绝对误差</span>
              </article>
              <article className="assessment-result-jpe">
                <strong>{fixed(summary.variability, 1)}°</strong>
                <span>全部试次误差分散</span>
              </article>
              <article className="assessment-result-jpe">
                <strong>{fixed(summary.meanSmoothness, 0)}／100</strong>
                <span>平滑程度</span>
              </article>
            </div>
          </div>
          <aside className="assessment-result-sidebar">
            <p className="eyebrow">活动度与活动误差</p>
            <h2>本次测量结果</h2>
            <p className="assessment-result-lead">红点距离代表活动角度，各方向同时标注本次活动误差。</p>
            <RomList session={session} />
            <ResultActions className="assessment-result-actions" saving={saving} saveError={saveError} retry={retry} wayOut={wayOut} done={done} report={report} />
          </aside>
        </div>
        <AssessmentRepeatPanel session={session} />
      </section>
    </main>
  );
}
