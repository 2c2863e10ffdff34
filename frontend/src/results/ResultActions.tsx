// The foot of the result screens: the failed-save block, then the way home
// and the report, both waiting until the record is saved.
import { ResultSaveError, resultCanLeave, type SaveWayOut } from "./ResultSaveError";

export interface ResultActionsProps {
  /** The class of the row of buttons (each screen lays it out its own way). */
  className: string;
  saving: boolean;
  saveError: string;
  retry?: () => void;
  wayOut?: SaveWayOut;
  done: () => void;
  report: () => void;
}

export function ResultActions({ className, saving, saveError, retry, wayOut, done, report }: ResultActionsProps) {
  const canLeave = resultCanLeave(saving, saveError, retry);
  return (
    <>
      <ResultSaveError saveError={saveError} saving={saving} retry={retry} wayOut={wayOut} />
      <div className={className}>
        <button type="button" className="secondary" disabled={!canLeave} onClick={done}>
          返回首页
        </button>
        <button type="button" className="primary" disabled={!canLeave} onClick={report}>
          {saving ? "正在保存…" : "查看报告"}
        </button>
      </div>
    </>
  );
}
