// The export form of one record in the family's interchange format: two link
// codes and a confirmation, then a strictly validated package in one file.
import { useRef, useState } from "react";
import { appVersion } from "../native/version";
import {
  buildInterchangePackage,
  interchangeFileName,
  ownProductCode,
  saveInterchangeFile,
  sessionToInterchangeRecord,
  type InterchangeRecord,
  type InterchangeSaveStatus,
} from "./interchange";
import { errorText, type Participant, type ZuzuSession } from "./model";
import "./RecordInterchangePanel.css";

export interface RecordInterchangePanelProps {
  sourceProduct: string;
  sourceVersion: string | null;
  participant: { localId: string; displayName: string | null };
  records: InterchangeRecord[];
  save: (name: string, text: string) => Promise<{ status: InterchangeSaveStatus }>;
}

const statusTexts: Record<InterchangeSaveStatus, string> = {
  cancelled: "已取消导出。",
  requested: "已请求浏览器下载，请查看下载列表。",
  saved: "互通文件已保存。",
};

function formatStart(iso: string | null): string {
  if (!iso) return "时间未知";
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return "时间未知";
  return new Intl.DateTimeFormat("zh-CN", { dateStyle: "short", timeStyle: "short" }).format(date);
}

export function RecordInterchangePanel({ sourceProduct, sourceVersion, participant, records, save }: RecordInterchangePanelProps) {
  const [selectedId, setSelectedId] = useState("");
  const [memberCode, setMemberCode] = useState("");
  const [visitCode, setVisitCode] = useState("");
  const [confirmed, setConfirmed] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [status, setStatus] = useState("");
  const guard = useRef(false);

  const record = records.find((r) => r.localId === selectedId) ?? records[0];
  const possible =
    !!record?.localId && !!participant.localId && memberCode.trim() !== "" && visitCode.trim() !== "" && confirmed;

  const edited = (apply: () => void) => {
    apply();
    setConfirmed(false);
    setStatus("");
  };

  const runExport = async () => {
    if (!possible || guard.current || !record) return;
    guard.current = true;
    setExporting(true);
    setStatus("");
    try {
      const pkg = buildInterchangePackage({
        sourceProduct,
        sourceVersion,
        link: { memberCode, visitCode },
        participant,
        records: [record],
      });
      const result = await save(interchangeFileName(sourceProduct, record.localId), JSON.stringify(pkg, null, 2));
      setStatus(statusTexts[result.status]);
    } catch (error) {
      setStatus(
        "导出失败，原记录保留：" + errorText(error) + " 如本条记录超过互通容量，请改用本软件的原始数据导出或备份功能；不会截断记录。",
      );
    } finally {
      guard.current = false;
      setExporting(false);
    }
  };

  return (
    <details className="record-interchange">
      <summary>跨软件关联导出</summary>
      <div className="record-interchange-body">
        <p>每次导出一条记录。在四套软件中填写相同的学员编号和会话编号，再用「Quenfold.html」导入查看。</p>
        <p>
          {"当前学员：" + (participant.displayName || "未命名") + " · 原始 ID：" + (participant.localId || "缺失，不能关联")}
        </p>
        {records.length > 1 && (
          <label>
            选择本次记录
            <select value={record?.localId ?? ""} disabled={exporting} onChange={(e) => edited(() => setSelectedId(e.target.value))}>
              {records.map((r) => (
                <option key={r.localId} value={r.localId}>
                  {formatStart(r.startedAt) + " · " + r.task.name + " · " + r.localId}
                </option>
              ))}
            </select>
          </label>
        )}
        {record ? (
          <p>
            {"导出：" + record.task.name + " · " + formatStart(record.startedAt)}
            <br />
            {"原始记录 ID：" + record.localId}
          </p>
        ) : (
          <p>暂无可导出的已保存记录。</p>
        )}
        <div className="record-interchange-fields">
          <label>
            统一学员编号
            <input
              value={memberCode}
              maxLength={80}
              placeholder="例如 JV-001"
              disabled={exporting}
              onChange={(e) => edited(() => setMemberCode(e.target.value))}
            />
          </label>
          <label>
            本次会话编号
            <input
              value={visitCode}
              maxLength={80}
              placeholder="例如 2026-10-19-AM-01"
              disabled={exporting}
              onChange={(e) => edited(() => setVisitCode(e.target.value))}
            />
          </label>
        </div>
        <label className="record-interchange-confirm">
          <input type="checkbox" checked={confirmed} disabled={exporting} onChange={(e) => setConfirmed(e.target.checked)} />
          我已核对当前学员、本条记录和两个编号，确认属于同一次会话。
        </label>
        <button type="button" disabled={!possible || exporting} onClick={() => void runExport()}>
          {exporting ? "正在导出…" : "导出本条互通记录"}
        </button>
        <p role="status">{status}</p>
        <p className="record-interchange-small">
          文件包含显示姓名、原始编号和训练结果，仅保存到本机。不同项目指标分别显示，不生成综合能力总分。
        </p>
      </div>
    </details>
  );
}

export interface RecordInterchangeExportProps {
  participant: Participant;
  session: ZuzuSession;
}

/** The interchange block of a session's detail page. */
export function RecordInterchangeExport({ participant, session }: RecordInterchangeExportProps) {
  if (session.participantId !== participant.id) {
    return <p role="alert">记录所属学员与当前档案不一致，不能导出关联记录。</p>;
  }
  return (
    <RecordInterchangePanel
      sourceProduct={ownProductCode}
      sourceVersion={appVersion}
      participant={{ localId: participant.id, displayName: participant.name }}
      records={[sessionToInterchangeRecord(session)]}
      save={saveInterchangeFile}
    />
  );
}
