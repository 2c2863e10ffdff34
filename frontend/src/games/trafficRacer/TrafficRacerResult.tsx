// The racer's own result screen: the ride's setting and challenge, the score
// card, six ride figures, a hint for the next ride, the last key moments,
// the head-movement and guide figures, and a per-kilometre comparison with
// the previous ride under the same conditions. Only blocks of the expected
// shape are read: a stored record of another shape shows dashes, not a crash.
import type { ZuzuSession } from "../../data/model";
import { hasUsableMotion } from "../../data/motionQuality";
import type { OwnResultProps } from "../../programs/types";
import { ResultSaveError, resultCanLeave } from "../../results/ResultSaveError";
import { ScoreCard } from "../../scoring/ScoreCard";
import { scoreSession } from "../../scoring/scoreModel";
import type { StoredBlock } from "../../scoring/summaryTypes";
import { densityFor, motorcycleFor } from "./catalogue";
import { coachingFeedback, eventKindLabels, findPreviousComparableRecord, setupFromRecord, type RacerEvent, type RacerEventKind } from "./coaching";
import type { TrafficRacerBlock } from "./record";
import "../../styles/tokens.css";
import "./TrafficRacerResult.css";

/** The racer's block as stored: its own fields where present, of any shape otherwise. */
type Block = StoredBlock<TrafficRacerBlock>;
const isRecord = (v: unknown): v is Block => v !== null && typeof v === "object" && !Array.isArray(v);

export function racerResultNumber(v: unknown): number | undefined {
  return typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : undefined;
}

export function formatRacerValue(v: unknown, digits = 0, unit?: string): string {
  const n = racerResultNumber(v);
  if (n === undefined) return "—";
  return unit ? `${n.toFixed(digits)} ${unit}` : n.toFixed(digits);
}

export function formatRacerClock(seconds: unknown): string {
  const n = racerResultNumber(seconds);
  if (n === undefined) return "—";
  const whole = Math.floor(n);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function perKilometre(count: unknown, metres: unknown): number | undefined {
  const c = racerResultNumber(count);
  const m = racerResultNumber(metres);
  if (c === undefined || m === undefined || m === 0) return undefined;
  return c / (m / 1000);
}

export interface ComparisonCell {
  current: string;
  previous: string;
  change: string;
  improved: boolean;
}

export function comparisonCell(current: number | undefined, previous: number | undefined, digits: number, unit: string, lowerIsBetter: boolean): ComparisonCell {
  const cur = formatRacerValue(current, digits, unit);
  const prev = formatRacerValue(previous, digits, unit);
  const a = racerResultNumber(current);
  const b = racerResultNumber(previous);
  if (a === undefined || b === undefined) return { current: cur, previous: prev, change: "—", improved: false };
  const scale = 10 ** digits;
  const d = Math.round((a - b) * scale) / scale;
  if (d === 0 || Object.is(d, -0)) return { current: cur, previous: prev, change: "相同", improved: false };
  const change = `${d > 0 ? "+" : "\u2212"}${Math.abs(d).toFixed(digits)} ${unit}`;
  return { current: cur, previous: prev, change, improved: lowerIsBetter ? d < 0 : d > 0 };
}

export function comparisonRows(current: Block, previous: Block): (ComparisonCell & { label: string })[] {
  return [
    { label: "最长无碰撞距离", ...comparisonCell(racerResultNumber(current.longestCleanDistanceMeters), racerResultNumber(previous.longestCleanDistanceMeters), 0, "m", false) },
    { label: "每公里碰撞", ...comparisonCell(perKilometre(current.crashes, current.distanceMeters), perKilometre(previous.crashes, previous.distanceMeters), 2, "次", true) },
    { label: "每公里精准超车", ...comparisonCell(perKilometre(current.nearMisses, current.distanceMeters), perKilometre(previous.nearMisses, previous.distanceMeters), 2, "次", false) },
  ];
}

const eventKinds = Object.keys(eventKindLabels) as RacerEventKind[];
function keyMoments(value: unknown): RacerEvent[] {
  if (!Array.isArray(value)) return [];
  return value.filter((e): e is RacerEvent => isRecord(e) && eventKinds.includes(e.kind as RacerEventKind)).slice(-8);
}

function previousDate(startedAt: unknown): string {
  const d = new Date(String(startedAt ?? ""));
  if (Number.isNaN(d.getTime())) return "上次记录";
  return d.toLocaleDateString("zh-CN", { month: "long", day: "numeric" });
}

export function TrafficRacerResult({ session, history = [], saving, saveError, retry, report, done, replay, wayOut }: OwnResultProps) {
  const summary = isRecord(session.summary) ? session.summary : {};
  const block = summary.trafficRacer;
  if (!isRecord(block)) return null;
  const setup = setupFromRecord(session);
  const free = setup.challenge === "free";
  const met = !free && block.challengeComplete === true;
  const challengeLabel = setup.challenge === "free" ? "自由驾驶" : setup.challenge === "precision" ? "精准超车 · 5 次" : "公路检查点 · 2 km";
  const previous = findPreviousComparableRecord(session as ZuzuSession, history);
  const previousBlock = previous && isRecord(previous.summary) && isRecord(previous.summary.trafficRacer) ? previous.summary.trafficRacer : null;
  const samples = racerResultNumber(block.validMotionSampleCount) ?? 0;
  const pairs = racerResultNumber(block.motionPairCount) ?? 0;
  const motionOk = samples >= 2 && pairs > 0 && racerResultNumber(block.yawRangeDegrees) !== undefined && racerResultNumber(block.meanYawSpeedDegreesPerSecond) !== undefined;
  const simulated = session.inputMode === "simulation";
  const hint = coachingFeedback(block);
  const moments = keyMoments(block.recentEvents);
  const guide = isRecord(block.controlGuide) ? block.controlGuide : null;
  const actionsEnabled = resultCanLeave(saving, saveError, retry);
  const distance = racerResultNumber(block.distanceMeters) ?? 0;
  const nearMisses = racerResultNumber(block.nearMisses) ?? 0;
  const tiles: [string, string][] = [
    ["精准超车", formatRacerValue(block.nearMisses, 0, "次")],
    ["全部超车", formatRacerValue(block.overtakes, 0, "次")],
    ["碰撞", formatRacerValue(block.crashes, 0, "次")],
    ["有效驾驶时长", formatRacerClock(block.effectiveDrivingSeconds)],
    ["最长无碰撞距离", formatRacerValue(block.longestCleanDistanceMeters, 0, "m")],
    ["最小净间距", formatRacerValue(block.closestPassMeters, 2, "m")],
  ];

  return (
    <main className="traffic-racer-result">
      <section className="traffic-racer-result-card" aria-label="摩托赛车驾驶记录">
        <header className="traffic-racer-result-header">
          <div>
            <p className="traffic-racer-result-eyebrow">郊区高速 / {challengeLabel}</p>
            <h1>{free ? "本次驾驶结束" : met ? "挑战完成" : "挑战提前结束"}</h1>
            <p className="traffic-racer-result-setup">
              {motorcycleFor(setup.vehicle).label} · 上限 {setup.speedLimitKph} km/h · {densityFor(setup.trafficDifficulty).label}车流
            </p>
          </div>
          <p className={`traffic-racer-result-save-status${saveError ? " is-error" : ""}`} role="status">
            <i aria-hidden="true" />
            {saving ? "正在保存…" : saveError ? "记录尚未保存" : "记录已保存"}
          </p>
        </header>
        {simulated ? <p className="traffic-racer-result-simulation">模拟操作记录 · 与真实设备记录分开比较</p> : null}
        <div className="traffic-racer-result-score">
          <ScoreCard
            score={scoreSession(session)}
            subtitle={`用时 ${session.durationSeconds} 秒`}
            dataNote={hasUsableMotion(session) ? undefined : "本局姿态样本不足，稳定性未计入综合分。"}
            tone="dark"
          />
        </div>
        <div className="traffic-racer-result-overview">
          <div className="traffic-racer-result-score">
            <small>本次得分</small>
            <strong>{formatRacerValue(summary.score, 0)}</strong>
            <span>行驶 {formatRacerValue(distance / 1000, 2, "km")}</span>
            {!free ? (
              <div className="traffic-racer-result-progress">
                {setup.challenge === "precision" ? (
                  <>
                    <span>{Math.min(5, nearMisses)} / 5 次精准超车</span>
                    <progress aria-label="挑战进度" value={Math.min(5, nearMisses)} max={5} />
                  </>
                ) : (
                  <>
                    <span>{Math.min(2, distance / 1000).toFixed(2)} / 2 km</span>
                    <progress aria-label="挑战进度" value={Math.min(2000, distance)} max={2000} />
                  </>
                )}
              </div>
            ) : null}
          </div>
          <dl className="traffic-racer-result-metrics">
            {tiles.map(([label, value]) => (
              <div key={label}>
                <dt>{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
        </div>
        <p className="traffic-racer-result-caption">精准超车指全程未碰撞、最小车身净间距不超过 0.9 m 的完整超车；有效驾驶时长不含暂停和碰撞等待。</p>
        {hint ? (
          <section className="racer-coaching-feedback" aria-label="下一局提示">
            <small>下一局提示</small>
            <h2>{hint.observation}</h2>
            <p>{hint.next}</p>
          </section>
        ) : null}
        {moments.length > 0 ? (
          <details className="racer-event-history">
            <summary>本局最近 {moments.length} 个关键时刻</summary>
            <ol>
              {moments.map((e, i) => (
                <li key={i}>
                  <time>{formatRacerClock((racerResultNumber(e.elapsedMs) ?? Number.NaN) / 1000)}</time>
                  <strong>{eventKindLabels[e.kind]}</strong>
                  <span>
                    {formatRacerValue(e.distanceMeters, 0, "m")} · {formatRacerValue(e.speedKph, 0, "km/h")}
                    {e.kind === "nearMiss" ? ` · 间距 ${formatRacerValue(e.clearanceMeters, 2, "m")}` : ""}
                  </span>
                </li>
              ))}
            </ol>
          </details>
        ) : null}
        <section className="traffic-racer-result-motion" aria-label={simulated ? "模拟控制记录" : "头部动作记录"}>
          <div className="traffic-racer-result-section-heading">
            <span className="traffic-racer-result-section-index">01</span>
            <h2>{simulated ? "模拟控制记录" : "头部动作记录"}</h2>
            <span>{samples} 个有效样本</span>
          </div>
          {motionOk ? (
            <div className="traffic-racer-result-motion-metrics">
              <div>
                <small>{simulated ? "左右控制幅度" : "左右转动幅度"}</small>
                <strong>{formatRacerValue(block.yawRangeDegrees, 1, "°")}</strong>
              </div>
              <div>
                <small>{simulated ? "平均控制速度" : "平均转头速度"}</small>
                <strong>{formatRacerValue(block.meanYawSpeedDegreesPerSecond, 1, "°/s")}</strong>
              </div>
              <p>{simulated ? "模拟输入不计为真实头部动作。" : "按连续有效片段统计。暂停、重新校准和信号中断之间的角度跳变不计入动作。"}</p>
            </div>
          ) : (
            <div className="traffic-racer-result-empty">
              <strong>有效姿态样本不足</strong>
              <p>{(samples === 0 ? "本次未记录到有效姿态样本。" : "本次缺少连续有效样本，无法计算动作幅度与速度。") + " 游戏成绩仍保留。"}</p>
            </div>
          )}
        </section>
        {guide ? (
          <section className="racer-control-results" aria-label="左右回中记录">
            <h2>{simulated ? "模拟左右回中" : "左右回中记录"}</h2>
            <dl>
              <div>
                <dt>完整动作组</dt>
                <dd>{formatRacerValue(guide.cycles, 0)} 组</dd>
              </div>
              <div>
                <dt>左转 / 右转 / 回中</dt>
                <dd>
                  {formatRacerValue(guide.left, 0)} / {formatRacerValue(guide.right, 0)} / {formatRacerValue(guide.center, 0)} 次
                </dd>
              </div>
              <div>
                <dt>完成回中时平均偏差</dt>
                <dd>{formatRacerValue(guide.meanCenterErrorDegrees, 1, "°")}</dd>
              </div>
            </dl>
            <p>
              一组为左转、回中、右转、回中，每步连续保持 0.65 秒。车流靠近时暂停引导，不额外计赛车分。
              {simulated ? "本次为模拟输入。" : "偏差相对于本局校准中立位，属于本游戏任务记录。"}
            </p>
          </section>
        ) : null}
        <section className="traffic-racer-result-comparison" aria-label="同条件上次记录比较">
          <div className="traffic-racer-result-section-heading">
            <span className="traffic-racer-result-section-index">02</span>
            <h2>与同条件上次比较</h2>
            {previousBlock ? (
              <span>
                {previousDate(previous?.startedAt)} · 有效驾驶 {formatRacerClock(previousBlock.effectiveDrivingSeconds)}
              </span>
            ) : null}
          </div>
          {previousBlock ? (
            <>
              <p>时长不同会改变累计分数。这里比较最长无碰撞距离，以及每公里的碰撞和精准超车次数。</p>
              <div className="traffic-racer-result-table-scroll">
                <table>
                  <thead>
                    <tr>
                      <th>记录项目</th>
                      <th>本次</th>
                      <th>上次</th>
                      <th>变化</th>
                    </tr>
                  </thead>
                  <tbody>
                    {comparisonRows(block, previousBlock).map((row) => (
                      <tr key={row.label}>
                        <th scope="row">{row.label}</th>
                        <td className="is-current">{row.current}</td>
                        <td>{row.previous}</td>
                        <td className={row.improved ? "is-improved" : undefined}>{row.change}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            </>
          ) : (
            <div className="traffic-racer-result-empty">
              <strong>暂无同条件的上次记录</strong>
              <p>同一用户、输入方式和驾驶设置一致的记录才会进入比较。旧规则版本的成绩分开保留。</p>
            </div>
          )}
        </section>
        {saveError ? (
          <div className="traffic-racer-result-save-error">
            <ResultSaveError saveError={saveError} saving={saving} retry={retry} wayOut={wayOut} />
          </div>
        ) : null}
        <footer className="traffic-racer-result-footer">
          <div className="traffic-racer-result-actions">
            <button type="button" disabled={!actionsEnabled} onClick={done}>
              返回首页
            </button>
            <button type="button" disabled={!actionsEnabled} onClick={report}>
              查看报告
            </button>
            <button type="button" className="primary" disabled={!actionsEnabled} onClick={() => replay(setup)}>
              再开一局 <span aria-hidden="true">↗</span>
            </button>
          </div>
        </footer>
      </section>
    </main>
  );
}

export default TrafficRacerResult;
