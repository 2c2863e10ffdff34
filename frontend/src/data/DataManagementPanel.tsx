// The backup block of the settings page: export a full backup, restore one
// (replacing the document and both raw stores), and restore the previous save.
import { useRef, useState, type ChangeEvent, type ReactNode } from "react";
import { isDesktop } from "../native/bridge";
import { exportFullBackup, exportFullBackupToFile, importFullBackup, importFullBackupFile, type BackupProgress } from "./backup";
import { pickOpenPath, pickSavePath, saveTextFile } from "./files";
import { errorText, type TrainingData } from "./model";
import "./DataManagementPanel.css";

export interface DataManagementPanelProps {
  data: TrainingData;
  setData: (data: TrainingData) => void;
  version: string;
  restorePrevious: () => void;
  canRestorePrevious: boolean;
  /**
   * Takes a restored document with its text, for the page to show once the
   * document is in force (it may remount the panel); without it the panel
   * puts the document in force through `setData` and shows the text itself.
   */
  restored?: (data: TrainingData, notice: string) => void;
  /** The restore the page was opened for: its text is shown. */
  arrival?: { notice: string } | null;
  /** Rendered after the panel's own section (the settings page passes the credits and notices). */
  children?: ReactNode;
}

const confirmRestore = "恢复完整备份会替换当前档案、设置、训练记录和原始姿态数据。确定继续吗？";

/** The backup file name, dated by the UTC day of `now`. */
export function backupFileName(now = new Date()): string {
  return "Velmora-完整备份-" + now.toISOString().slice(0, 10) + ".json";
}

/** What a long export or restore shows while it runs. */
interface Progress extends BackupProgress {
  kind: "export" | "restore";
}

const megabytes = (bytes: number) => (bytes / 1e6).toFixed(1);

export function progressText({ kind, done, total }: Progress): string {
  return kind === "export"
    ? "正在导出原始姿态数据：" + done + " / " + total + " 条"
    : "正在读取备份文件：" + megabytes(done) + " / " + megabytes(total) + " MB";
}

function readFileText(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error ?? new Error("无法读取所选文件"));
    reader.readAsText(file, "utf-8");
  });
}

export function DataManagementPanel({
  data,
  setData,
  version,
  restorePrevious,
  canRestorePrevious,
  restored: handOver,
  arrival = null,
  children,
}: DataManagementPanelProps) {
  const [busy, setBusy] = useState(false);
  const [success, setSuccess] = useState(arrival?.notice ?? "");
  const [error, setError] = useState("");
  const [shownArrival, setShownArrival] = useState(arrival);
  if (shownArrival !== arrival) {
    setShownArrival(arrival);
    if (arrival) {
      setSuccess(arrival.notice);
      setError("");
    }
  }
  const [progress, setProgress] = useState<Progress | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const busyRef = useRef(false);

  const begin = () => {
    busyRef.current = true;
    setBusy(true);
    setSuccess("");
    setError("");
  };
  const end = () => {
    busyRef.current = false;
    setBusy(false);
    setProgress(null);
  };
  const report = (kind: Progress["kind"]) => (step: BackupProgress) => setProgress({ kind, ...step });
  const exported = () =>
    setSuccess("完整备份已导出：" + data.participants.length + " 个档案、" + data.zuzuSessions.length + " 条训练记录及全部可读取的原始姿态数据。");
  const restored = (doc: TrainingData) => {
    const notice = "恢复完成：" + doc.participants.length + " 个档案、" + doc.zuzuSessions.length + " 条训练记录。";
    if (handOver) {
      handOver(doc, notice);
      return;
    }
    setData(doc);
    setSuccess(notice);
  };

  // On the desktop the host writes the file from the raw-session files as a
  // stream into the path picked first; in browser mode the text is made here
  // and handed to the browser.
  const exportBackup = async () => {
    if (busyRef.current) return;
    begin();
    try {
      if (isDesktop()) {
        const path = await pickSavePath(backupFileName(), "完整数据备份", ["json"]);
        if (path === undefined) return;
        await exportFullBackupToFile(path, data, version, report("export"));
        exported();
      } else {
        const text = await exportFullBackup(data, version);
        if (await saveTextFile(backupFileName(), text, "完整数据备份", ["json"])) exported();
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      end();
    }
  };

  const restoreWith = async (restore: () => Promise<TrainingData>) => {
    if (!window.confirm(confirmRestore)) return;
    begin();
    try {
      restored(await restore());
    } catch (e) {
      setError(errorText(e));
    } finally {
      end();
    }
  };

  const restoreBackup = async () => {
    if (busyRef.current) return;
    if (!isDesktop()) {
      fileInput.current?.click();
      return;
    }
    let path: string | undefined;
    try {
      path = await pickOpenPath("完整数据备份", ["json"]);
    } catch (e) {
      setError(errorText(e));
      return;
    }
    if (path !== undefined) await restoreWith(() => importFullBackupFile(path, report("restore")));
  };

  const fileChosen = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    try {
      if (!file) return;
      let text: string;
      try {
        text = await readFileText(file);
      } catch (e) {
        setError(errorText(e));
        return;
      }
      await restoreWith(() => importFullBackup(text));
    } finally {
      input.value = "";
    }
  };

  return (
    <>
      <section className="data-management">
        <div className="data-management-heading">
          <div>
            <p className="eyebrow">BACKUP &amp; RECOVERY</p>
            <h2>完整数据备份与恢复</h2>
            <p>备份包含所有用户档案、个人设置、全部训练摘要和可读取的原始姿态样本。</p>
          </div>
          <dl>
            <div>
              <dt>用户档案</dt>
              <dd>{data.participants.length}</dd>
            </div>
            <div>
              <dt>训练记录</dt>
              <dd>{data.zuzuSessions.length}</dd>
            </div>
          </dl>
        </div>
        <div className="data-management-actions">
          <button type="button" className="primary" disabled={busy} onClick={() => void exportBackup()}>
            {busy ? "正在处理…" : "导出完整备份"}
          </button>
          <button type="button" className="secondary" disabled={busy} onClick={() => void restoreBackup()}>
            恢复完整备份
          </button>
          <button type="button" className="secondary" disabled={busy || !canRestorePrevious} onClick={restorePrevious}>
            恢复上一次保存
          </button>
        </div>
        {progress && (
          <div className="data-management-progress" role="status" aria-live="polite">
            <progress max={Math.max(progress.total, 1)} value={Math.min(progress.done, progress.total)} />
            <span>{progressText(progress)}</span>
          </div>
        )}
        {success && (
          <p className="data-operation-success" role="status">
            {success}
          </p>
        )}
        {error && (
          <p className="storage-inline-error" role="alert">
            {error}
          </p>
        )}
        <input
          ref={fileInput}
          type="file"
          accept="application/json,.json"
          hidden
          data-testid="backup-file-input"
          onChange={(event) => void fileChosen(event)}
        />
        <p className="boundary-note">
          恢复开始前会校验文件格式和记录计数；桌面版原始姿态目录采用整体替换，失败时会自动换回恢复前的数据。
        </p>
      </section>
      {children}
    </>
  );
}
