// The flight race's own result screen: the outcome, the score card and the
// head-movement panel, and for races the laps, the sectors against the
// participant's best earlier ones and the officials' record; the save state
// with the failed-save way out, home, report and a replay.
import { useState } from "react";
import type { OwnResultProps } from "../../programs/types";
import { ResultSaveError, resultCanLeave } from "../../results/ResultSaveError";
import { GameMovementPanel } from "../../scoring/GameMovementPanel";
import { hasUsableMotion } from "../../scoring/motionMetrics";
import { ScoreCard } from "../../scoring/ScoreCard";
import { scoreSession } from "../../scoring/scoreModel";
import { flightTerrainCatalogue } from "../world/terrains";
import { aircraftCatalogue } from "./aircraft";
import { bestPreviousSectors, formatRaceTime, sectorDeltaText, valleyCourseVersion, type SectorResult } from "./rules";
import { validateFlightSetup } from "./setup";
import type { ValleyFlightRacerSummary } from "./record";
import "../../styles/tokens.css";
import "./ValleyFlightResult.css";

type Block = Record<string, unknown>;

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const list = (v: unknown): unknown[] | null => (Array.isArray(v) ? v : null);
const seconds = (ms: number) => Math.round(ms / 1000);


function readRacers(v: unknown): ValleyFlightRacerSummary[] | null {
  const rows = list(v);
  if (!rows) return null;
  return rows
    .filter((r): r is Block => typeof r === "object" && r !== null)
    .map((r) => {
      const racer: ValleyFlightRacerSummary = {
        id: String(r.id ?? ""),
        name: String(r.name ?? ""),
        player: r.player === true,
        rank: num(r.rank) ?? 0,
        checkpointsPassed: num(r.checkpointsPassed) ?? 0,
        collisions: num(r.collisions) ?? 0,
        penaltyMs: num(r.penaltyMs) ?? 0,
        gateTimesMs: (list(r.gateTimesMs) ?? []).filter((t): t is number => num(t) !== null),
        collisionTimesMs: (list(r.collisionTimesMs) ?? []).filter((t): t is number => num(t) !== null),
      };
      const finished = num(r.finishedAtMs);
      if (finished !== null) racer.finishedAtMs = finished;
      return racer;
    });
}

function readSectors(v: unknown): SectorResult[] | null {
  const rows = list(v);
  if (!rows) return null;
  return rows
    .filter((r): r is Block => typeof r === "object" && r !== null)
    .map((r) => ({ lap: num(r.lap) ?? 0, sector: num(r.sector) ?? 0, flightTimeMs: num(r.flightTimeMs) ?? 0, penaltyMs: num(r.penaltyMs) ?? 0, totalTimeMs: num(r.totalTimeMs) ?? 0 }))
    .filter((r) => r.lap > 0 && r.sector > 0);
}

export function ValleyFlightResult({ session, history = [], saving, saveError, retry, report, done, replay, wayOut }: OwnResultProps) {
  const [chosenLap, setChosenLap] = useState(1);
  const summary = (session.summary ?? {}) as Block;
  const block = summary.valleyFlight as Block | undefined;
  if (!block || typeof block !== "object") return null;
  const config = (session.config ?? {}) as Block;
  const race = block.mode === "race";
  const lapsRequired = num(config.raceLaps) ?? 3;
  const laps = num(block.laps) ?? 0;
  const endedBy = block.endedBy;
  const finished = race && (endedBy === "finished" || (endedBy === undefined && laps >= lapsRequired));
  const lapTimes = list(block.lapTimesMs);
  const validLaps = (lapTimes ?? []).filter((t): t is number => typeof t === "number" && Number.isFinite(t) && t > 0);
  const bestLap = validLaps.length ? Math.min(...validLaps) : null;
  const durationSeconds = num(session.durationSeconds) ?? 0;
  const raceTime = num(block.raceTimeMs) ?? durationSeconds * 1000;
  const penalty = num(block.penaltyMs);
  const crashes = num(block.crashes) ?? 0;
  const distance = num(block.distanceMeters) ?? 0;
  const rank = num(block.rank) ?? 1;
  const replaySetup = validateFlightSetup({ flightMode: block.mode, terrain: block.terrain, aircraft: block.aircraft, rangePercent: config.motionRange });
  const sectors = readSectors(block.sectorResults);
  const sectorLaps = [...new Set((sectors ?? []).map((s) => s.lap))].sort((a, b) => a - b);
  const shownLap = sectorLaps.includes(chosenLap) ? chosenLap : (sectorLaps[0] ?? 1);
  const shownSectors = (sectors ?? []).filter((s) => s.lap === shownLap).sort((a, b) => a.sector - b.sector);
  const bestEarlier =
    block.courseVersion === valleyCourseVersion
      ? bestPreviousSectors(
          history,
          {
            participantId: session.participantId,
            inputMode: session.inputMode,
            terrain: replaySetup.terrain,
            aircraft: replaySetup.aircraft,
            rangePercent: replaySetup.rangePercent,
          },
          session.id,
        )
      : [null, null, null, null, null, null];
  const comparison = bestEarlier.some((b) => b !== null);
  const racers = race ? readRacers(block.racers) : null;
  const canAct = resultCanLeave(saving, saveError, retry);
  const terrainId = replaySetup.terrain;
  const aircraftId = replaySetup.aircraft;
  const terrainName = flightTerrainCatalogue[terrainId].label;
  const aircraftName = aircraftCatalogue[aircraftId].label;
  const score = scoreSession(session);

  const metrics: [string, string][] = race
    ? [
        ["总用时", formatRaceTime(raceTime)],
        ["有效圈", `${laps} / ${lapsRequired}`],
        ["碰撞罚时", penalty === null ? "未记录" : `+${formatRaceTime(penalty)}`],
        ["最佳圈", bestLap === null ? "—" : formatRaceTime(bestLap)],
        ["碰撞", `${crashes} 次`],
        ["飞行距离", `${(distance / 1000).toFixed(2)} km`],
      ]
    : [
        ["飞行用时", formatRaceTime(durationSeconds * 1000)],
        ["碰撞", `${crashes} 次`],
        ["训练得分", String(num(summary.score) ?? 0)],
      ];

  return (
    <main className="valley-flight-result">
      <section className="valley-flight-result-card">
        <header>
          <p className="eyebrow">{race ? "山谷飞行 · 航线竞速" : "山谷飞行 · 自由飞行"}</p>
          <h1>{race ? (finished ? "比赛完赛" : "比赛提前结束") : "本次飞行结束"}</h1>
          <p>
            {terrainName} · {aircraftName}
          </p>
          <p className={`valley-flight-result-status${saveError ? " is-error" : ""}`} role="status">
            {saving ? "正在保存…" : saveError ? "记录尚未保存" : "记录已保存"}
          </p>
        </header>
        {session.inputMode === "simulation" ? <p className="valley-flight-result-simulated">模拟输入记录</p> : null}
        <ScoreCard
          score={score}
          subtitle={`用时 ${durationSeconds} 秒`}
          tone="dark"
          dataNote={hasUsableMotion(session) ? undefined : "本局姿态样本不足，稳定性未计入综合分。"}
        />
        <div className="valley-flight-result-columns">
          <div className={`valley-flight-result-place${finished && rank === 1 ? " is-winner" : ""}`}>
            {race ? (
              <>
                <span>{finished ? "最终名次" : "结束时名次"}</span>
                <strong>{String(rank).padStart(2, "0")}</strong>
                <small>/ {num(config.racerCount) ?? 8} 架飞机</small>
                <p>{finished ? "全部有效圈已完成" : "本次比赛未完赛"}</p>
              </>
            ) : (
              <>
                <span>本次航程</span>
                <strong>{(distance / 1000).toFixed(2)}</strong>
                <small>km</small>
              </>
            )}
          </div>
          <div className="valley-flight-result-metrics">
            {metrics.map(([label, value]) => (
              <article key={label}>
                <span>{label}</span>
                <strong>{value}</strong>
              </article>
            ))}
          </div>
        </div>
        <GameMovementPanel session={session} />
        {race ? (
          <section className="valley-flight-result-laps" aria-label="有效圈速">
            <h2>
              有效圈速 <small>总用时包含碰撞罚时</small>
            </h2>
            {validLaps.length ? (
              <ol>
                {validLaps.map((t, i) => (
                  <li key={i} className={t === bestLap ? "is-best" : ""}>
                    <span>第 {i + 1} 圈</span>
                    <strong>{formatRaceTime(t)}</strong>
                    <small>{t === bestLap ? "最佳圈" : "有效圈"}</small>
                  </li>
                ))}
              </ol>
            ) : (
              <p>{laps > 0 ? "此记录未保存圈速。" : "本次尚未完成有效圈。"}</p>
            )}
          </section>
        ) : null}
        {race ? (
          <section className="valley-flight-result-sectors" aria-label="分段成绩比较">
            <h2>
              分段成绩 <small>每圈 6 段 · 每段 4 个有效路段</small>
            </h2>
            <p className="note">与相同地图、机型、活动范围和输入方式的历史个人最佳比较；罚时计入分段。</p>
            {sectors && sectors.length > 0 ? (
              <>
                <div role="group" aria-label="选择分段圈数" className="valley-flight-result-lap-switch">
                  {sectorLaps.map((lap) => (
                    <button key={lap} type="button" aria-pressed={lap === shownLap} onClick={() => setChosenLap(lap)}>
                      第 {lap} 圈
                    </button>
                  ))}
                </div>
                <div className="valley-flight-table-scroll">
                  <table className="valley-flight-sector-table">
                    <thead>
                      <tr>
                        <th>赛段</th>
                        <th>飞行用时</th>
                        <th>罚时</th>
                        <th>分段总用时</th>
                        <th>较历史最佳</th>
                      </tr>
                    </thead>
                    <tbody>
                      {shownSectors.map((s) => {
                        const best = bestEarlier[s.sector - 1] ?? null;
                        const delta = best === null ? null : s.totalTimeMs - best;
                        return (
                          <tr key={s.sector}>
                            <td>第 {s.sector} 段</td>
                            <td>{formatRaceTime(s.flightTimeMs)}</td>
                            <td className={s.penaltyMs !== 0 ? "has-penalty" : ""}>+{seconds(s.penaltyMs)} 秒</td>
                            <td>{formatRaceTime(s.totalTimeMs)}</td>
                            <td className={delta !== null && delta < -10 ? "is-improved" : ""}>{delta === null ? "暂无可比记录" : sectorDeltaText(delta)}</td>
                          </tr>
                        );
                      })}
                    </tbody>
                  </table>
                </div>
                {shownSectors.length < 6 ? <p className="note">本圈只显示已经完整通过的赛段。</p> : null}
                {!comparison ? <p className="note">本局建立同设置参考。旧赛道版本、其他范围和其他输入方式的成绩不会混入比较。</p> : null}
              </>
            ) : (
              <p>{sectors ? "本局尚未完整通过一个赛段。" : "此旧记录未保存分段成绩。"}</p>
            )}
          </section>
        ) : null}
        {race && racers ? (
          <details className="valley-flight-result-officials">
            <summary>
              比赛裁判记录 <small>8 架飞机 · 有效路段与碰撞罚时</small>
            </summary>
            <p className="note">名次按有效进度与完赛时间判定。AI 碰撞等待已经包含在比赛计时内，不重复加时。</p>
            <div className="valley-flight-table-scroll">
              <table className="valley-flight-official-table">
                <thead>
                  <tr>
                    <th>名次 / 飞行员</th>
                    <th>有效路段</th>
                    <th>碰撞 / 罚时</th>
                    <th>完赛计时</th>
                  </tr>
                </thead>
                <tbody>
                  {racers.map((r) => (
                    <tr key={r.id} className={r.player ? "is-player" : ""}>
                      <td>
                        {r.rank} · {r.name}
                        {r.player ? "（你）" : ""}
                      </td>
                      <td>
                        {r.checkpointsPassed} / {24 * lapsRequired}
                        <small>{r.gateTimesMs.length ? `最近通过 ${formatRaceTime(r.gateTimesMs.at(-1)!)}` : "尚未通过路段"}</small>
                      </td>
                      <td>
                        {r.collisions} 次 / +{seconds(r.penaltyMs)} 秒
                        <small>{r.collisionTimesMs.length ? `最近碰撞 ${formatRaceTime(r.collisionTimesMs.at(-1)!)}` : "无碰撞记录"}</small>
                      </td>
                      <td>{r.finishedAtMs !== undefined ? formatRaceTime(r.finishedAtMs) : "未完赛"}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          </details>
        ) : null}
        {saveError ? (
          <div className="valley-flight-result-save-error">
            <ResultSaveError saveError={saveError} saving={saving} retry={retry} wayOut={wayOut} />
          </div>
        ) : null}
        <footer className="valley-flight-result-actions">
          <button type="button" disabled={!canAct} onClick={done}>
            返回首页
          </button>
          <button type="button" disabled={!canAct} onClick={report}>
            查看报告
          </button>
          <button type="button" className="primary" disabled={!canAct} onClick={() => replay(replaySetup)}>
            {race ? "同设置再赛" : "同设置再飞"}
          </button>
        </footer>
      </section>
    </main>
  );
}

export default ValleyFlightResult;
