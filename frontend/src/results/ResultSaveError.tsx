// The failed-save block of the result screens: the error, the retry and,
// once the save keeps failing, a way out that loses nothing: export the
// session with its samples, or (after a confirmation) give the record up. A
// save refused for good (the data file at its limit) offers no retry, only
// the way out, at once, and says how the kept session reaches the records.
import { useState } from "react";
import type { SaveWayOut } from "../programs/types";

export type { SaveWayOut };

/** What to do once the data file is full: how the kept sessions reach the records. */
export const storeFullWayOut =
  "本次内容已完整保留在本机恢复缓存中，请勿删除数据文件夹中的文件。请在「数据管理」中导出完整备份（其中包含保留的训练及其原始数据），" +
  "交给技术支持：技术支持会整理历史数据、缩小数据文件后把备份恢复到本机，保留的训练随之进入训练记录。在此之前新的训练记录也无法保存。";

/**
 * Whether a result screen's ways on (home, the report) are open: not while a
 * save runs or failed with a retry; a save refused for good (no retry) keeps
 * the session aside, so the way home stays open.
 */
export function resultCanLeave(saving: boolean | undefined, saveError: string | undefined, retry: (() => void) | undefined): boolean {
  return !saving && (!saveError || !retry);
}

export interface ResultSaveErrorProps {
  saveError: string;
  saving: boolean;
  /** Absent when the save was refused for good. */
  retry?: () => void;
  wayOut?: SaveWayOut;
}

export function ResultSaveError({ saveError, saving, retry, wayOut }: ResultSaveErrorProps) {
  const [exporting, setExporting] = useState(false);
  const [exportNote, setExportNote] = useState("");
  const [confirming, setConfirming] = useState(false);
  if (!saveError) return null;
  const busy = saving || exporting;

  const runExport = async () => {
    if (!wayOut || busy) return;
    setExporting(true);
    setExportNote("");
    try {
      const written = await wayOut.exportSession();
      setExportNote(written ? "本次数据已导出，可在数据恢复后重新导入或交给管理员。" : "");
    } catch (error) {
      setExportNote("导出失败：" + (error instanceof Error ? error.message : String(error)));
    } finally {
      setExporting(false);
    }
  };

  return (
    <div className="result-save-error" role="alert">
      <strong>保存失败</strong>
      <p>{saveError}</p>
      {retry ? null : <p className="result-save-error-note">{storeFullWayOut}</p>}
      <div className="result-save-error-actions">
        {retry ? (
          <button type="button" className="primary" disabled={busy} onClick={retry}>
            重试保存
          </button>
        ) : null}
        {wayOut ? (
          <>
            <button type="button" className="secondary" disabled={busy} onClick={() => void runExport()}>
              {exporting ? "正在导出…" : "导出本次数据"}
            </button>
            {/* refused for good, the session stays in the recovery cache whatever the page does: nothing to give up */}
            {retry ? (
              <button type="button" className="secondary" disabled={busy} onClick={() => setConfirming(true)}>
                放弃本次记录
              </button>
            ) : null}
          </>
        ) : null}
      </div>
      {exportNote ? <p className="result-save-error-note">{exportNote}</p> : null}
      {wayOut && confirming ? (
        <div className="result-discard-confirm" role="group" aria-label="确认放弃">
          <p>放弃后，本次记录和姿态样本都不会保存到本机。建议先导出本次数据。确定放弃吗？</p>
          <button type="button" className="secondary" onClick={() => setConfirming(false)}>
            取消
          </button>
          <button
            type="button"
            className="primary danger"
            disabled={busy}
            onClick={() => {
              setConfirming(false);
              wayOut.discard();
            }}
          >
            确定放弃
          </button>
        </div>
      ) : null}
    </div>
  );
}
