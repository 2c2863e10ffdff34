// The racer screen's parts, each a view of the ride controller: the settings,
// the setup panel with the vehicle carousel, the in-ride HUD, and the
// practice, guide, countdown, crash, pause and error cards.
import type { PoseInput } from "../../input/types";
import { renderQuality } from "../three/rasterizer";
import { challengeLabels, densityLabels, effectiveYawRange, motorcycleFor, performanceMarks, type ChallengeId, type TrafficDensity } from "./catalogue";
import { challengeProgress, topSpeedKph, type CameraMode, type TrafficRacerSetup, type VisualMotion } from "./coaching";
import { controlGuidePrompts } from "./controlGuide";
import type { RacerController } from "./controller";
import type { RacerScreenController } from "./useTrafficRacerController";
import { VehicleCarousel } from "./VehicleCarousel";

export const cameraLabels: Readonly<Record<CameraMode, string>> = Object.freeze({ chase: "游戏镜头", wide: "全貌镜头", cockpit: "驾驶视角" });
export const crashReasonLabels = Object.freeze({ traffic: "与车流发生碰撞", barrier: "撞击公路护栏" });

export function formatDrivingTime(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

export function percentOfMaximum(value: number, maximum: number): string {
  return `${Math.min(100, Math.round((value / maximum) * 100))}%`;
}

export function RacerSoundSettings({ setup, onChange }: { setup: TrafficRacerSetup; onChange: (c: Partial<TrafficRacerSetup>) => void }) {
  const music = Math.round(setup.musicVolume * 100);
  const effects = Math.round(setup.effectsVolume * 100);
  return (
    <div className="racer-sound-settings">
      <label>
        背景音乐 {music}%
        <input type="range" min={0} max={100} step={5} value={music} aria-label="背景音乐音量" onChange={(e) => onChange({ musicVolume: Number(e.target.value) / 100 })} />
      </label>
      <label>
        发动机与音效 {effects}%
        <input type="range" min={0} max={100} step={5} value={effects} aria-label="音效音量" onChange={(e) => onChange({ effectsVolume: Number(e.target.value) / 100 })} />
      </label>
    </div>
  );
}

export function RacerSettings({
  setup,
  comfortRange,
  onChange,
}: {
  setup: TrafficRacerSetup;
  comfortRange: { yawLeft: number; yawRight: number };
  onChange: (c: Partial<TrafficRacerSetup>) => void;
}) {
  const range = effectiveYawRange(comfortRange, setup.rangePercent);
  return (
    <section className="racer-settings" aria-label="本局驾驶设置">
      <div className="racer-quick-settings">
        <label>
          本局目标
          <select value={setup.challenge} onChange={(e) => onChange({ challenge: e.target.value as ChallengeId })}>
            {(Object.keys(challengeLabels) as ChallengeId[]).map((id) => (
              <option key={id} value={id}>
                {challengeLabels[id]}
              </option>
            ))}
          </select>
        </label>
        <label>
          车流密度
          <select value={setup.trafficDifficulty} onChange={(e) => onChange({ trafficDifficulty: e.target.value as TrafficDensity })}>
            {(Object.keys(densityLabels) as TrafficDensity[]).map((id) => (
              <option key={id} value={id}>
                {densityLabels[id]}
              </option>
            ))}
          </select>
        </label>
        <label className="racer-speed-limit">
          车速上限 {setup.speedLimitKph} km/h
          <input type="range" min={40} max={topSpeedKph(setup.vehicle)} step={1} value={setup.speedLimitKph} onChange={(e) => onChange({ speedLimitKph: Number(e.target.value) })} />
        </label>
      </div>
      <details className="racer-advanced-settings">
        <summary>
          活动范围、视角与声音 <span>舒适范围 {setup.rangePercent}% · {setup.visualMotion === "low" ? "轻动态" : "标准动态"}</span>
        </summary>
        <div className="racer-advanced-grid">
          <label>
            使用个人舒适范围 {setup.rangePercent}%
            <input type="range" min={45} max={100} step={5} value={setup.rangePercent} aria-label="活动范围比例" onChange={(e) => onChange({ rangePercent: Number(e.target.value) })} />
            <small>
              实际控制角：左转 {range.yawLeft.toFixed(1)}° · 右转 {range.yawRight.toFixed(1)}°，最低 5°
            </small>
          </label>
          <label>
            起始视角
            <select value={setup.cameraMode} onChange={(e) => onChange({ cameraMode: e.target.value as CameraMode })}>
              <option value="chase">游戏镜头 · 看车身与车距</option>
              <option value="wide">全貌镜头 · 提前看车流</option>
              <option value="cockpit">驾驶视角 · 骑行代入</option>
            </select>
          </label>
          <label>
            镜头动态
            <select value={setup.visualMotion} onChange={(e) => onChange({ visualMotion: e.target.value as VisualMotion })}>
              <option value="low">轻动态 · 固定视野与地平线</option>
              <option value="standard">标准 · 轻微倾斜与速度变化</option>
            </select>
          </label>
          <label className="racer-checkbox">
            <input type="checkbox" checked={setup.showMirrors} onChange={(e) => onChange({ showMirrors: e.target.checked })} />
            驾驶视角显示后方车流
          </label>
          <label className="racer-checkbox">
            <input type="checkbox" checked={setup.controlGuide} onChange={(e) => onChange({ controlGuide: e.target.checked })} />
            左右回中引导 · 仅在车流空隙出现
          </label>
          <p className="racer-guide-setting-note">可选动作目标，不改变赛车得分；目标暂停时先观察车流。</p>
          <RacerSoundSettings setup={setup} onChange={onChange} />
        </div>
      </details>
    </section>
  );
}

const practiceHeadings = ["先看向正前方", "小幅向左转头并保持", "小幅向右转头并保持", "回到正前方", "已经掌握头控方式"];
export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

type Input = Pick<PoseInput, "ready" | "streamReady" | "calibrated">;

export function RacerHud({ c, input }: { c: RacerController; input: Input }) {
  const setup = c.setup;
  const phase = c.phase;
  const hud = c.hud;
  const bike = motorcycleFor(setup.vehicle);
  const progress = challengeProgress({ challenge: setup.challenge, distanceMeters: hud.distanceMeters, nearMisses: hud.nearMisses });
  return (
    <>
      <header className="traffic-racer-hud">
        <div className="traffic-racer-title">
          <strong>{challengeLabels[setup.challenge]}</strong>
          <span>{bike.label}</span>
        </div>
        <div className="traffic-racer-scoreboard">
          <span>
            得分 <b>{hud.score.toLocaleString("zh-CN")}</b>
          </span>
          <span>
            距离 <b>{(hud.distanceMeters / 1000).toFixed(2)}</b>
            <small>km</small>
          </span>
          <span>
            驾驶用时 <b>{formatDrivingTime(hud.elapsedMs)}</b>
          </span>
        </div>
        <div className="traffic-racer-actions">
          <button type="button" disabled={!input.streamReady || phase === "crashed"} onClick={() => c.recalibrateRacer()}>
            重新校准
          </button>
          <button type="button" title="C 切换视角" onClick={() => c.cycleRacerCamera()}>
            {cameraLabels[setup.cameraMode]}
          </button>
          <button type="button" disabled={phase === "crashed"} onClick={() => c.toggleRacerPause()}>
            {phase === "paused" ? "继续" : "暂停"}
          </button>
        </div>
      </header>
      <aside className="traffic-racer-instruments">
        <small>km/h</small>
        <strong>{hud.speedKmh}</strong>
        <span>
          {hud.gear} 挡 · 上限 {setup.speedLimitKph}
        </span>
      </aside>
      {phase !== "practice" ? (
        <aside className="racer-objective">
          <h2>{setup.challenge === "free" ? "本局表现" : "目标进度"}</h2>
          <strong>
            {setup.challenge === "free"
              ? `${hud.nearMisses} 次精准超车`
              : setup.challenge === "precision"
                ? `${hud.nearMisses} / 5 次`
                : `${(Math.min(2000, hud.distanceMeters) / 1000).toFixed(2)} / 2 km`}
          </strong>
          {setup.challenge !== "free" ? <progress value={progress.current} max={progress.target} /> : null}
          <span>
            超车 {hud.overtakes} · 碰撞 {hud.crashes}
          </span>
        </aside>
      ) : null}
      <footer className="traffic-racer-footer">
        <span>转头角度决定横向位置 · 回正回到道路中央</span>
        <span className="traffic-racer-keys">P 暂停 · C 视角 · Esc 保存并返回</span>
        <button type="button" onClick={() => c.finishRacerSession("manual")}>
          结束并保存
        </button>
      </footer>
    </>
  );
}

export function RacerSetupPanel({ c, input, comfortRange, screen }: { c: RacerController; input: Input; comfortRange: { yawLeft: number; yawRight: number }; screen: RacerScreenController }) {
  const setup = c.setup;
  const bike = motorcycleFor(setup.vehicle);
  const selectVehicle = screen.selectVehicle;
  const changeSetup = screen.changeSetup;
  const launchReady = input.ready && c.vehicleReady;
  const launchText = c.loadError
    ? "赛道载入失败"
    : c.vehicleReady
      ? input.streamReady && input.calibrated
        ? "车辆与输入已就绪"
        : input.streamReady
          ? "进入时，以正对前方的头位校准"
          : "请先连接设备或启用模拟输入"
      : "正在准备车辆与赛道…";
  return (
    <section className="traffic-racer-ready">
      <div className="traffic-racer-ready-heading">
        <small>头控骑行 · 四车道公路</small>
        <h1>车辆竞速</h1>
        <p>选一台喜欢的摩托，按自己的节奏出发。</p>
      </div>
      <VehicleCarousel selected={setup.vehicle} onSelect={selectVehicle}>
        <div className="traffic-racer-vehicle-details">
          <span className="racer-vehicle-role">{bike.role}</span>
          <h2>{bike.label}</h2>
          <p>{bike.controlSummary}</p>
          <dl>
            <div>
              <dt>最高车速</dt>
              <dd>{topSpeedKph(bike.id)} km/h</dd>
            </div>
            <div>
              <dt>转向响应</dt>
              <dd>{bike.steeringLabel}</dd>
            </div>
          </dl>
          <div className="racer-performance-bars">
            {(
              [
                ["速度", percentOfMaximum(bike.maximumSpeedMps * 3.6, performanceMarks.topSpeedKph)],
                ["灵活", percentOfMaximum(bike.handling, performanceMarks.handling)],
                ["加速", percentOfMaximum(bike.accelerationMps2, performanceMarks.accelerationMps2)],
              ] as const
            ).map(([label, width]) => (
              <div key={label}>
                <span>{label}</span>
                <i>
                  <b style={{ width }} />
                </i>
              </div>
            ))}
          </div>
        </div>
      </VehicleCarousel>
      <RacerSettings setup={setup} comfortRange={comfortRange} onChange={changeSetup} />
      {c.loadError ? <RacerErrorCard c={c} /> : null}
      <div className="racer-launch-row">
        <p className={`traffic-racer-launch-status${launchReady ? " ready" : ""}`}>
          <i aria-hidden="true" />
          {launchText}
        </p>
        {c.preparation && !c.vehicleReady ? <small className="traffic-racer-preparation">{c.preparation}</small> : null}
        <small className="traffic-racer-render-mode">{renderQuality().reason}</small>
        <button type="button" className="racer-practice-button" disabled={!c.canStart} onClick={() => c.startRacer(true)}>
          先试驾 · 无车流
        </button>
        <button type="button" className="traffic-racer-enter-button" disabled={!c.canStart} onClick={() => c.startRacer(false)}>
          进入游戏 <span aria-hidden="true">→</span>
        </button>
      </div>
    </section>
  );
}

export function RacerPracticePanel({ c }: { c: RacerController }) {
  const hud = c.hud;
  return (
    <section className="racer-practice-panel" aria-label="试驾提示">
      <small>无车流试驾 · {Math.min(4, c.practiceStep)} / 4 · 不记录</small>
      <h2>{practiceHeadings[Math.min(4, c.practiceStep)]}</h2>
      <div className="racer-control-preview">
        <i className="racer-control-centre" />
        <b style={{ left: `${50 + 46 * clamp(hud.steering, -1, 1)}%` }} />
      </div>
      <button type="button" onClick={() => c.startRacer(false)}>
        {c.practiceStep >= 4 ? "开始正式驾驶" : "跳过试驾，开始"}
      </button>
    </section>
  );
}

export function RacerGuidePanel({ c }: { c: RacerController }) {
  const hud = c.hud;
  return (
    <section className="racer-control-guide" aria-label="左右回中引导">
      <small>左右回中 · 已完成 {hud.guideCycles} 组</small>
      <strong>{hud.guideActive ? controlGuidePrompts[hud.guideStage] : "观察车流，等待下一目标"}</strong>
      <progress aria-label="保持进度" value={hud.guideActive ? hud.guideProgress : 0} max={1} />
      <ol className="racer-guide-sequence">
        {["←", "·", "→", "·"].map((mark, i) => (
          <li key={i} className={hud.guideActive && hud.guideStage === i ? "is-current" : undefined}>
            {mark}
          </li>
        ))}
      </ol>
    </section>
  );
}

export function RacerCountdown({ c }: { c: RacerController }) {
  return (
    <section className="racer-countdown" aria-live="polite">
      <small>看向前方 · 准备出发</small>
      <strong>{c.countdownSeconds > 0 ? c.countdownSeconds : "出发"}</strong>
      <p>倒计时后从低速逐渐加速</p>
      <button type="button" onClick={() => c.toggleRacerPause()}>
        暂不出发
      </button>
    </section>
  );
}

export function RacerCrashCard({ c }: { c: RacerController }) {
  return (
    <section className="traffic-racer-crash">
      <small>本局进度已保留</small>
      <h2>车辆发生碰撞</h2>
      <p>{c.state.crashReason ? crashReasonLabels[c.state.crashReason] : ""}</p>
      <strong>{c.crashSeconds}</strong>
      <p>请将头颈正对前方</p>
      <p>倒计时结束后重新校准，等待你准备好再继续。</p>
      <button type="button" onClick={() => c.finishRacerSession("manual")}>
        结束并保存
      </button>
    </section>
  );
}

export function RacerPauseCard({ c, input, changeSetup }: { c: RacerController; input: Input; changeSetup: (changes: Partial<TrafficRacerSetup>) => void }) {
  const setup = c.setup;
  const started = c.state.sessionStarted;
  const pauseHeading = c.pausedFromPractice ? "试驾已暂停" : started ? "休息一下，再出发" : "准备开始驾驶";
  const pauseMain = c.pausedFromPractice ? "继续试驾" : started ? "准备好了，继续" : "开始驾驶";
  return (
    <section className="traffic-racer-pause">
      <small>本局进度已保留</small>
      <h2>{pauseHeading}</h2>
      <p>{c.message || "暂停期间不累计驾驶时间、距离与动作数据。"}</p>
      <RacerSoundSettings setup={setup} onChange={changeSetup} />
      <div className="racer-pause-actions">
        {input.streamReady && !input.calibrated ? (
          <button type="button" onClick={() => c.recalibrateRacer()}>
            重新校准
          </button>
        ) : null}
        <button type="button" className="primary" disabled={!input.ready} onClick={() => c.toggleRacerPause()}>
          {pauseMain}
        </button>
        <button type="button" onClick={() => c.finishRacerSession("manual")}>
          {started ? "结束并保存" : "返回设置"}
        </button>
      </div>
    </section>
  );
}

export function RacerErrorCard({ c }: { c: RacerController }) {
  return (
    <section className="traffic-racer-error" role="alert">
      <h2>3D 场景暂时无法运行</h2>
      <p>{c.loadError}</p>
      {c.state.sessionStarted ? (
        <button type="button" onClick={() => c.finishRacerSession("manual")}>
          保存已有进度并结束
        </button>
      ) : (
        <button type="button" onClick={() => c.leaveRacerGame()}>
          返回首页
        </button>
      )}
    </section>
  );
}
