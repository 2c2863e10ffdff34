// One stored session in full: envelope, score, every summary figure, the
// assessment's repeat table or a game's movement panel, a check of the stored
// raw samples, their export as one JSON file and the interchange export.
import { useEffect, useMemo, useState } from "react";
import { errorText, type Participant, type RawSession, type ZuzuSession } from "../data/model";
import { readThoraxRawSession, readZuzuRawSession } from "../data/storage";
import { saveTextFile } from "../data/files";
import { RecordInterchangeExport } from "../data/RecordInterchangePanel";
import { ScoreCard } from "../scoring/ScoreCard";
import { GameMovementPanel } from "../scoring/GameMovementPanel";
import { hasUsableMotion } from "../scoring/motionMetrics";
import { scoreSession } from "../scoring/scoreModel";
import { gameDataNote } from "../results/ResultScreen";
import { AssessmentRepeatPanel } from "../tasks/assessment/AssessmentRepeatPanel";
import { formatRecordTime } from "../data/recordTime";
import {
  angleRangeText,
  buildRawSessionExport,
  detailTitles,
  rawExportFileName,
  rawExportFilter,
  summaryLabel,
  summaryRows,
  validSamples,
} from "./recordFormat";
import "./records.css";

export interface SessionDetailPageProps {
  participant: Participant;
  session: ZuzuSession;
  back: () => void;
}

interface RawState {
  head: RawSession | null;
  headError: string | null;
  chest: RawSession | null;
  chestError: string | null;
}

const emptyRaw: RawState = { head: null, headError: null, chest: null, chestError: null };

const messageOf = (error: unknown): string => errorText(error);

export const noRawDataText = "本次记录没有原始姿态数据。";

/** Reads the session's head (always) and chest (when stored) samples; late answers are dropped. */
function useRawSamples(session: ZuzuSession): RawState {
  const [raw, setRaw] = useState<RawState>(emptyRaw);
  const { id, participantId, thoraxRawDataRef } = session;
  useEffect(() => {
    let current = true;
    setRaw(emptyRaw);
    readZuzuRawSession(participantId, id).then(
      (samples) => current && setRaw((r) => ({ ...r, head: samples })),
      (error: unknown) => current && setRaw((r) => ({ ...r, headError: messageOf(error) })),
    );
    if (thoraxRawDataRef) {
      readThoraxRawSession(participantId, id).then(
        (samples) => current && setRaw((r) => ({ ...r, chest: samples })),
        (error: unknown) => current && setRaw((r) => ({ ...r, chestError: messageOf(error) })),
      );
    }
    return () => {
      current = false;
    };
  }, [id, participantId, thoraxRawDataRef]);
  return raw;
}

function Card({ label, value }: { label: string; value: string | number }) {
  return (
    <div>
      <span>{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

export function SessionDetailPage({ participant, session, back }: SessionDetailPageProps) {
  const raw = useRawSamples(session);
  const rows = useMemo(() => summaryRows(session), [session]);
  const score = useMemo(() => scoreSession(session), [session]);
  const [exportError, setExportError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  // Long recordings hold a hundred thousand samples: checked once per read, not per render.
  const headCheck = useMemo(
    () =>
      raw.head && {
        count: raw.head.length,
        valid: validSamples(raw.head).length,
        yaw: angleRangeText(raw.head, "yaw"),
        pitch: angleRangeText(raw.head, "pitch"),
        roll: angleRangeText(raw.head, "roll"),
      },
    [raw.head],
  );
  const chestValid = useMemo(() => (raw.chest ? validSamples(raw.chest).length : 0), [raw.chest]);
  // A record saved without samples has no raw file: its failed read is no fault.
  const noRawData = session.rawDataRef === undefined && !session.sampleCount;
  const hasChest = !!session.thoraxRawDataRef;
  const chestPending = hasChest && raw.chest === null;
  const isGame = session.kind === "game";

  useEffect(() => setExportError(null), [session.id]);

  const exportRaw = async () => {
    if (!raw.head || chestPending || exporting) return;
    setExporting(true);
    setExportError(null);
    try {
      const file = buildRawSessionExport(participant, session, raw.head, raw.chest);
      await saveTextFile(
        rawExportFileName(participant, session),
        JSON.stringify(file, null, 2),
        rawExportFilter.name,
        [...rawExportFilter.extensions],
      );
    } catch (error) {
      setExportError("原始数据导出失败：" + messageOf(error));
    } finally {
      setExporting(false);
    }
  };

  const device =
    session.inputMode === "device" ? (typeof session.deviceName === "string" && session.deviceName) || "真实设备" : "模拟输入";

  return (
    <main className="session-detail-page">
      <div className="page-heading">
        <div>
          <button type="button" className="text-back" onClick={back}>
            ← 返回训练记录
          </button>
          <p className="eyebrow">SESSION DETAIL</p>
          <h1>{detailTitles[session.kind] ?? "训练记录"}</h1>
          <p>{formatRecordTime(session.startedAt)}</p>
        </div>
        <span className={`session-source-badge ${session.inputMode}`}>
          {session.inputMode === "device" ? "真实设备记录" : "模拟输入记录"}
        </span>
      </div>

      <section className="session-detail-meta" aria-label="记录信息">
        <Card label="用户" value={participant.name} />
        <Card label="任务时长" value={`${session.durationSeconds} 秒`} />
        <Card label="原始样本" value={session.sampleCount} />
        <Card label="协议版本" value={session.protocolVersion} />
        <Card label="记录编号" value={session.id} />
        <Card label="设备" value={device} />
      </section>

      <div className="session-detail-score">
        <ScoreCard
          score={score}
          tone="dark"
          subtitle={`用时 ${session.durationSeconds} 秒`}
          dataNote={isGame && !hasUsableMotion(session) ? gameDataNote : undefined}
        />
      </div>

      <section className="session-detail-summary">
        <h2>本次结果明细</h2>
        <div className="session-detail-grid">
          {rows.map(([key, text], index) => (
            <Card key={`${index}-${key}`} label={summaryLabel(key)} value={text} />
          ))}
        </div>
      </section>

      {session.kind === "assessment" ? <AssessmentRepeatPanel session={session} /> : null}
      {isGame ? <GameMovementPanel session={session} /> : null}

      <section className="session-raw-summary">
        <h2>原始姿态数据</h2>
        <p>用于核对本次记录的样本数量、时间范围和三轴角度范围。</p>
        {headCheck ? (
          <>
            <div className="session-raw-grid">
              <Card label="读取样本" value={headCheck.count} />
              <Card label="有效样本" value={headCheck.valid} />
              <Card label="左右转范围" value={headCheck.yaw} />
              <Card label="抬低头范围" value={headCheck.pitch} />
              <Card label="左右侧屈范围" value={headCheck.roll} />
            </div>
            <button type="button" className="secondary" disabled={chestPending || exporting} onClick={() => void exportRaw()}>
              导出本次原始数据
            </button>
            {exportError ? (
              <p className="storage-inline-error" role="alert">
                {exportError}
              </p>
            ) : null}
          </>
        ) : raw.headError && noRawData ? (
          <p>{noRawDataText}</p>
        ) : raw.headError ? (
          <p className="storage-inline-error">{raw.headError}</p>
        ) : (
          <p>正在读取原始姿态数据…</p>
        )}
      </section>

      {hasChest ? (
        <section className="session-raw-summary">
          <h2>胸口姿态数据</h2>
          {raw.chest ? (
            <p>
              {`已读取 ${raw.chest.length} 个样本，其中 ${chestValid} 个有效。导出时包含头部与胸口两份数据。`}
            </p>
          ) : raw.chestError ? (
            <p className="storage-inline-error">{raw.chestError}</p>
          ) : (
            <p>正在读取胸口姿态数据…</p>
          )}
        </section>
      ) : null}

      <RecordInterchangeExport key={session.id} participant={participant} session={session} />
    </main>
  );
}
