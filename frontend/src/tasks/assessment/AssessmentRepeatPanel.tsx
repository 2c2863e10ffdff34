// The per-direction table of a finished assessment: each return error, their
// mean and the spread of the constant error within the direction.
import { directionLabel } from "./directions";
import { directionTrialStats, sessionDirections, sessionTrials, type AssessmentRecordLike } from "./referenceRule";
import "./assessmentViews.css";

const postureText = (posture: unknown) => (posture === "sitting" ? "坐姿" : posture === "standing" ? "站姿" : "未记录姿势");
const deg = (v: number) => `${v.toFixed(1)}°`;

export function AssessmentRepeatPanel({ session }: { session: AssessmentRecordLike }) {
  const trials = sessionTrials(session);
  const conditions = (session.assessmentConditions ?? {}) as { posture?: unknown };
  const repetitions = String(session.repetitions ?? "");
  return (
    <section className="assessment-repeat-panel" aria-label="逐次回中误差">
      <h2>每次回中，分别看</h2>
      <p className="assessment-repeat-meta">
        每方向计划 {repetitions} 次 · {postureText(conditions.posture)} · {session.inputMode === "device" ? "真实设备" : "模拟输入"}
      </p>
      <div className="assessment-repeat-scroll">
        <table>
          <thead>
            <tr>
              <th scope="col">方向</th>
              <th scope="col">有效次数</th>
              <th scope="col">逐次绝对误差</th>
              <th scope="col">平均绝对误差</th>
              <th scope="col">同方向波动</th>
            </tr>
          </thead>
          <tbody>
            {sessionDirections(session).map((direction) => {
              const stats = directionTrialStats(trials, direction);
              return (
                <tr key={direction}>
                  <th scope="row">{directionLabel(direction)}</th>
                  <td>
                    {stats.count}／{repetitions}
                  </td>
                  <td>{stats.errors.length > 0 ? stats.errors.map(deg).join("、") : "数据不足"}</td>
                  <td>{stats.meanAbsolute === null ? "数据不足" : deg(stats.meanAbsolute)}</td>
                  <td>{stats.variability === null ? "至少需 2 次" : deg(stats.variability)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <p className="assessment-repeat-note">
        波动为同方向恒定误差的样本标准差。单次测量不能估计重复波动；姿势、设备或范围不同的记录不合并为同条件变化。
      </p>
    </section>
  );
}
