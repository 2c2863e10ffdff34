// The ski screen's parts, each a view of the run controller: the HUD, the
// live notes of a run, the pause card and the setup panel.
import { ZuzuCalibrateButton } from "../../frame/components";
import { ThoraxDevicePanel } from "../../frame/ThoraxDevicePanel";
import type { PoseInput, ThoraxPoseInput } from "../../input/types";
import { renderQuality } from "../three/rasterizer";
import { alpineSkiCoins, alpineSkiSectionHud } from "./course";
import { alpineSkiPauseTexts, type AlpineSkiController } from "./controller";
import type { AlpineSkiEquipment, AlpineSkiTool } from "./rules";
import type { AlpineSkiCamera, AlpineSkiChoices, AlpineSkiStrategy, AlpineSkiSuit } from "./record";

export const clockText = (seconds: number) => `${String(Math.floor(seconds / 60)).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;

interface Option<T extends string> {
  value: T;
  title: string;
  caption: string;
}

const strategyOptions: Option<AlpineSkiStrategy>[] = [
  { value: "headOnly", title: "单头部", caption: "转向与视角" },
  { value: "dualImu", title: "头部＋胸口", caption: "胸口转向，头部观察" },
];
const equipmentOptions: Option<AlpineSkiEquipment>[] = [
  { value: "skis", title: "双板", caption: "转向灵活" },
  { value: "snowboard", title: "单板", caption: "横向控制" },
];
const suitOptions: { value: AlpineSkiSuit; label: string }[] = [
  { value: "glacier", label: "冰川蓝滑雪服" },
  { value: "ember", label: "熔岩红滑雪服" },
  { value: "midnight", label: "午夜蓝滑雪服" },
];
const toolOptions: Option<AlpineSkiTool>[] = [
  { value: "boost", title: "加速喷雾", caption: "离开热身区后加速" },
  { value: "shield", title: "护盾", caption: "挡住一次碰撞" },
  { value: "magnet", title: "金币磁吸", caption: "扩大收集范围" },
];
const cameraOptions: Option<AlpineSkiCamera>[] = [
  { value: "chase", title: "追尾", caption: "看清人物与雪板" },
  { value: "firstPerson", title: "第一人称", caption: "头部决定视角" },
];

function OptionButtons<T extends string>({ options, value, onPick }: { options: Option<T>[]; value: T; onPick: (value: T) => void }) {
  return (
    <>
      {options.map((o) => (
        <button key={o.value} type="button" className={o.value === value ? "selected" : undefined} aria-pressed={o.value === value} onClick={() => onPick(o.value)}>
          <strong>{o.title}</strong>
          <small>{o.caption}</small>
        </button>
      ))}
    </>
  );
}

const pick =
  <K extends keyof AlpineSkiChoices>(c: AlpineSkiController, key: K) =>
  (value: AlpineSkiChoices[K]) =>
    c.choose(key, value);

export function SkiHud({ c }: { c: AlpineSkiController }) {
  const { hud, status } = c;
  const statusText = !status.ready ? (status.preparing ?? "正在加载人物与雪道") : status.failures.length > 0 ? "部分画面资源未载入" : "雪道已就绪";
  return (
    <header className="alpine-ski-hud">
      <div className="alpine-ski-title">
        <span>高山雪谷 · 1.26 km</span>
        <h1>高山滑雪</h1>
        <p className={status.ready ? "ski-status is-ready" : "ski-status"}>
          <i aria-hidden="true" />
          {statusText}
        </p>
      </div>
      <div className="alpine-ski-stats">
        <div>
          <em>旗门</em>
          <b>{hud.gates}</b>
          <small>GATES</small>
        </div>
        <div>
          <em>金币</em>
          <b>
            {hud.coins}
            <span>/{alpineSkiCoins.length}</span>
          </b>
          <small>COINS</small>
        </div>
        <div>
          <em>速度</em>
          <b>{hud.speed}</b>
          <small>KM/H</small>
        </div>
        <div>
          <em>时间</em>
          <b>{clockText(hud.seconds)}</b>
          <small>{hud.section}</small>
        </div>
      </div>
    </header>
  );
}

export function SkiRunNotes({ c }: { c: AlpineSkiController }) {
  const { hud, state, runtime } = c;
  const sectionHud = alpineSkiSectionHud(runtime.progress);
  const fallSeconds = Math.max(1, Math.ceil((runtime.fallUntilMs - runtime.elapsedMs) / 1000));
  return (
    <>
      <div className="ski-course-progress" aria-label={`雪道进度 ${hud.progress}%`}>
        <span className="ski-course-progress-label">COURSE</span>
        <div className="ski-course-progress-track">
          <i style={{ width: `${Math.min(100, hud.progress)}%` }} />
        </div>
        <span>{hud.section}</span>
        <b>{hud.progress}%</b>
      </div>
      <div className="ski-live-note" role="status">
        <b>{state === "recovering" ? `摔倒，${fallSeconds} 秒后复活` : hud.message}</b>
        <span>{sectionHud.next ?? sectionHud.hint}</span>
      </div>
    </>
  );
}

export function SkiPauseCard({ c, input, thoraxInput }: { c: AlpineSkiController; input: PoseInput; thoraxInput: ThoraxPoseInput }) {
  const { hud, pauseMessage } = c;
  const inputsReady = c.inputsReady;
  const streamsLive = c.streamsLive;
  const dual = c.choices.strategy === "dualImu";
  return (
  <section className="ski-pause-overlay" role="dialog" aria-modal="true" aria-labelledby="ski-pause-heading">
    <div className="ski-pause-card">
      <span>高山滑雪</span>
      <h2 id="ski-pause-heading">训练已暂停</h2>
      <p>{inputsReady ? pauseMessage : alpineSkiPauseTexts.notReady}</p>
      <p className="ski-pause-progress">{`当前进度 ${hud.progress}% · 已训练 ${clockText(hud.seconds)} · 已通过 ${hud.gates} 个旗门`}</p>
      {dual ? <ThoraxDevicePanel input={thoraxInput} inputMode={input.inputMode} /> : null}
      <div className="ski-pause-actions">
        <button type="button" className="primary" disabled={!inputsReady} onClick={() => c.resume()}>
          继续训练
        </button>
        <button type="button" disabled={!streamsLive} onClick={() => c.recalibrate()}>
          重新校准
        </button>
        <button type="button" onClick={() => c.finish()}>
          结束并保存
        </button>
      </div>
    </div>
  </section>
  );
}

export function SkiSetupPanel({ c, input, thoraxInput }: { c: AlpineSkiController; input: PoseInput; thoraxInput: ThoraxPoseInput }) {
  const { hud, status, state, choices } = c;
  const startAllowed = c.startAllowed;
  const dual = choices.strategy === "dualImu";
  return (
  <aside className="alpine-ski-control">
    <div className="ski-control-heading">
      <span>雪谷探险</span>
      {state === "complete" ? (
        <>
          <h2>本次雪道结束</h2>
          <p>{`通过 ${hud.gates} 个旗门，收集 ${hud.coins} 枚金币，摔倒 ${hud.falls} 次。`}</p>
        </>
      ) : (
        <>
          <h2>出发去雪谷</h2>
          <p>选双板或单板，校准后就能出发。</p>
        </>
      )}
    </div>
    <div className="ski-loadout-group">
      <h3>雪具</h3>
      <div className="ski-loadout-options">
        <OptionButtons options={equipmentOptions} value={choices.equipment} onPick={pick(c, "equipment")} />
      </div>
    </div>
    <details className="ski-more-settings">
      <summary>更多设置 · 滑雪服、道具、输入与视角</summary>
      <div className="ski-loadout-group">
        <h3>滑雪服</h3>
        <div className="ski-suit-options">
          {suitOptions.map((s) => (
            <button
              key={s.value}
              type="button"
              aria-label={s.label}
              title={s.label}
              aria-pressed={s.value === choices.suit}
              className={s.value === choices.suit ? `${s.value} selected` : s.value}
              onClick={() => c.choose("suit", s.value)}
            />
          ))}
        </div>
      </div>
      <div className="ski-loadout-group">
        <h3>随身道具</h3>
        <div className="ski-loadout-options">
          <OptionButtons options={toolOptions} value={choices.tool} onPick={pick(c, "tool")} />
        </div>
      </div>
      <div className="ski-loadout-group">
        <h3>输入</h3>
        <div className="ski-loadout-options ski-input-options">
          <OptionButtons options={strategyOptions} value={choices.strategy} onPick={pick(c, "strategy")} />
        </div>
      </div>
      <div className="ski-loadout-group">
        <h3>镜头</h3>
        <div className="ski-loadout-options">
          <OptionButtons options={cameraOptions} value={choices.camera} onPick={pick(c, "camera")} />
        </div>
      </div>
    </details>
    <ZuzuCalibrateButton input={input} />
    <small className="ski-render-mode">{renderQuality().reason}</small>
    {status.failures.length > 0 ? (
      <p className="ski-asset-warning">{`${status.failures.join("、")}未完整加载，当前显示简化画面。可返回后重新进入。`}</p>
    ) : null}
    {dual ? <ThoraxDevicePanel input={thoraxInput} inputMode={input.inputMode} /> : null}
    <button type="button" className="primary ski-start" disabled={!startAllowed} onClick={() => c.start()}>
      {state === "complete" ? "再滑一次" : "开始滑雪"}
    </button>
    {!startAllowed ? (
      <p className="ski-ready-note">{!status.ready ? "正在加载画面资源，请稍候。" : dual ? "请连接并校准两台设备。" : "请连接并校准头部设备。"}</p>
    ) : null}
  </aside>
  );
}
