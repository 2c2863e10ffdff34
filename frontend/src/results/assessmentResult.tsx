// The assessment's result screen. Until the assessment's own screen (with
// its range-of-motion chart) is in place, this shows the save state, the
// three headline figures and the actions.
import { ResultSaveError } from "./ResultSaveError";
import { fixed } from "./sessionTitles";
import type { ResultScreenProps } from "./types";

export function AssessmentResultScreen({ session, saving, saveError, retry, report, done, wayOut }: ResultScreenProps) {
  const summary = (session.summary ?? {}) as Record<string, unknown>;
  const canLeave = !saving && !saveError;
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
        <div className="result-grid">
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
        <ResultSaveError saveError={saveError} saving={saving} retry={retry} wayOut={wayOut} />
        <div className="result-actions assessment-result-actions">
          <button type="button" className="secondary" disabled={!canLeave} onClick={done}>
            返回首页
          </button>
          <button type="button" className="primary" disabled={!canLeave} onClick={report}>
            {saving ? "正在保存…" : "查看报告"}
          </button>
        </div>
      </section>
    </main>
  );
}
