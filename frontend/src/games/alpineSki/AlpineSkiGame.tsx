// The ski game's screen: choices before a run, the run itself (one frame loop
// that gates, steps the rules and draws the scene), pausing, recalibration,
// the HUD and the record. The runtime, tally, choices and inputs live in
// references so that the loop, created once, reads them without
// re-subscribing; the HUD snapshot is replaced on every advancing frame.
import { useCallback, useEffect, useRef, useState } from "react";
import { ZuzuCalibrateButton, ZuzuGameExitButton } from "../../frame/components";
import { useFrameDriver, type FrameTick } from "../../frame/frameDriver";
import { ThoraxDevicePanel } from "../../frame/ThoraxDevicePanel";
import type { GameScreenProps } from "../../frame/types";
import type { PoseSample, ThoraxPoseInput, ThoraxPoseSample } from "../../input/types";
import { alpineSkiCoins, alpineSkiCourseLength, alpineSkiSectionAt, alpineSkiSectionHud } from "./course";
import {
  advanceAlpineSkiRun,
  alpineSkiControlFromPose,
  alpineSkiFirstMessage,
  alpineSkiFrameGate,
  alpineSkiStartMessage,
  armAlpineSkiTool,
  createAlpineSkiRuntime,
  createAlpineSkiTally,
  type AlpineSkiEquipment,
  type AlpineSkiRunState,
  type AlpineSkiRuntime,
  type AlpineSkiTally,
  type AlpineSkiTool,
} from "./rules";
import { createAlpineSkiScene } from "./scene";
import type { AlpineSkiAssetStatus, AlpineSkiSceneFactory, AlpineSkiSceneHandle } from "./sceneTypes";
import {
  alpineSkiMotionSummary,
  buildAlpineSkiSession,
  createAlpineSkiRecorder,
  defaultAlpineSkiChoices,
  type AlpineSkiCamera,
  type AlpineSkiChoices,
  type AlpineSkiRecorder,
  type AlpineSkiStrategy,
  type AlpineSkiSuit,
} from "./session";
import { renderQuality } from "../three/rasterizer";
import "../../styles/tokens.css";
import "./AlpineSkiGame.css";

export interface AlpineSkiGameProps extends GameScreenProps {
  thoraxInput: ThoraxPoseInput;
  /** The 3D scene (tests supply a stand-in). */
  createScene?: AlpineSkiSceneFactory;
}

export interface AlpineSkiHudSnapshot {
  gates: number;
  missed: number;
  coins: number;
  falls: number;
  seconds: number;
  speed: number;
  progress: number;
  section: string;
  message: string;
}

export const alpineSkiPauseTexts = Object.freeze({
  paused: "训练已暂停，准备好后继续。",
  frame: "画面已暂停，准备好后继续。",
  inputLost: "设备输入已中断，请恢复连接后继续。",
  window: "窗口已切换，训练已暂停。",
  calibrating: "校准后保持中立位，点击继续训练。",
  calibrated: "中立位已重新校准，准备好后继续。",
  calibrationFailed: "校准未完成，请检查设备连接并重试。",
  notReady: "请恢复设备连接并完成校准，随后点击继续。",
});

const initialHud: AlpineSkiHudSnapshot = {
  gates: 0,
  missed: 0,
  coins: 0,
  falls: 0,
  seconds: 0,
  speed: 0,
  progress: 0,
  section: alpineSkiSectionAt(0).label,
  message: alpineSkiFirstMessage,
};

function hudOf(r: AlpineSkiRuntime, t: AlpineSkiTally): AlpineSkiHudSnapshot {
  return {
    gates: t.passedGates.size,
    missed: t.missedGates.size,
    coins: t.coins.size,
    falls: t.falls,
    seconds: Math.floor(r.elapsedMs / 1000),
    speed: Math.round(r.speed * 3.6),
    progress: Math.round((r.progress / alpineSkiCourseLength) * 100),
    section: alpineSkiSectionAt(r.progress).label,
    message: t.message,
  };
}

const clockText = (seconds: number) => `${String(Math.floor(seconds / 60)).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;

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

const angles = (ref: { current: { filteredAngles: { yaw: number; pitch: number } } | null }) => ref.current?.filteredAngles ?? null;

export function AlpineSkiGame(props: AlpineSkiGameProps) {
  const { input, thoraxInput } = props;
  const createScene = props.createScene ?? createAlpineSkiScene;
  const [state, setStateValue] = useState<AlpineSkiRunState>("setup");
  const stateRef = useRef<AlpineSkiRunState>("setup");
  const resumeRef = useRef<"playing" | "recovering">("playing");
  const [choices, setChoices] = useState<AlpineSkiChoices>(defaultAlpineSkiChoices);
  const choicesRef = useRef(choices);
  choicesRef.current = choices;
  const [status, setStatus] = useState<AlpineSkiAssetStatus>({ ready: false, failures: [] });
  const [pauseMessage, setPauseMessage] = useState<string>(alpineSkiPauseTexts.paused);
  const [hud, setHud] = useState<AlpineSkiHudSnapshot>(initialHud);
  const runtimeRef = useRef<AlpineSkiRuntime>(createAlpineSkiRuntime());
  const tallyRef = useRef<AlpineSkiTally>(createAlpineSkiTally());
  const startedAtRef = useRef("");
  const finishedRef = useRef(false);
  const lastFrameRef = useRef(0);
  const headRecorder = useRef<AlpineSkiRecorder<PoseSample>>(createAlpineSkiRecorder());
  const chestRecorder = useRef<AlpineSkiRecorder<ThoraxPoseSample>>(createAlpineSkiRecorder());
  const sceneRef = useRef<AlpineSkiSceneHandle | null>(null);
  const containerRef = useRef<HTMLDivElement | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;

  const setState = useCallback((next: AlpineSkiRunState) => {
    stateRef.current = next;
    setStateValue(next);
  }, []);

  const dual = choices.strategy === "dualImu";
  const inputsReady = input.ready && (!dual || thoraxInput.ready);
  const streamsLive = input.streamReady && (!dual || thoraxInput.streamReady);

  const stopRecorders = useCallback(() => {
    const p = propsRef.current;
    headRecorder.current.stop(p.input);
    chestRecorder.current.stop(p.thoraxInput);
  }, []);

  const pause = useCallback(
    (message: string) => {
      const current = stateRef.current;
      if (current !== "playing" && current !== "recovering") return;
      resumeRef.current = current;
      setState("paused");
      stopRecorders();
      lastFrameRef.current = 0;
      setPauseMessage(message);
    },
    [setState, stopRecorders],
  );

  const finish = useCallback(() => {
    const current = stateRef.current;
    if (finishedRef.current || current === "setup" || current === "complete") return;
    finishedRef.current = true;
    setState("complete");
    stopRecorders();
    const p = propsRef.current;
    const c = choicesRef.current;
    const headSamples = headRecorder.current.samples();
    const chestSamples = chestRecorder.current.samples();
    const record = buildAlpineSkiSession({
      participant: p.participant,
      profile: p.profile,
      input: p.input,
      choices: c,
      runtime: runtimeRef.current,
      tally: tallyRef.current,
      startedAt: startedAtRef.current,
      endedAt: new Date().toISOString(),
      sampleCount: headSamples.length,
      motion: alpineSkiMotionSummary(headRecorder.current.segments),
    });
    setHud(hudOf(runtimeRef.current, tallyRef.current));
    if (c.strategy === "dualImu") p.complete(record, headSamples, chestSamples);
    else p.complete(record, headSamples);
  }, [setState, stopRecorders]);

  const startAllowed = status.ready && inputsReady;

  const start = () => {
    if (!startAllowed) return;
    const c = choicesRef.current;
    if (!input.calibrate()) return;
    if (c.strategy === "dualImu" && !thoraxInput.calibrate()) return;
    const runtime = createAlpineSkiRuntime();
    armAlpineSkiTool(runtime, c.tool);
    runtimeRef.current = runtime;
    tallyRef.current = createAlpineSkiTally(alpineSkiStartMessage);
    finishedRef.current = false;
    startedAtRef.current = new Date().toISOString();
    lastFrameRef.current = 0;
    headRecorder.current = createAlpineSkiRecorder();
    chestRecorder.current = createAlpineSkiRecorder();
    headRecorder.current.start(input);
    if (c.strategy === "dualImu") chestRecorder.current.start(thoraxInput);
    setState("playing");
    setHud(hudOf(runtime, tallyRef.current));
  };

  const resume = () => {
    if (stateRef.current !== "paused" || !inputsReady) return;
    headRecorder.current.start(input);
    if (choicesRef.current.strategy === "dualImu") chestRecorder.current.start(thoraxInput);
    lastFrameRef.current = 0;
    setState(resumeRef.current);
  };

  const recalibrate = () => {
    pause(alpineSkiPauseTexts.calibrating);
    setPauseMessage(alpineSkiPauseTexts.calibrating);
    const headOk = input.calibrate();
    const chestOk = choicesRef.current.strategy === "dualImu" ? thoraxInput.calibrate() : true;
    setPauseMessage(headOk && chestOk ? alpineSkiPauseTexts.calibrated : alpineSkiPauseTexts.calibrationFailed);
  };

  // The scene: created once per mount, kept across runs.
  useEffect(() => {
    const container = containerRef.current;
    if (!container) return undefined;
    let alive = true;
    const scene = createScene(container, (next) => {
      if (alive) setStatus({ ready: next.ready, failures: [...next.failures] });
    });
    sceneRef.current = scene;
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => scene.resize()) : null;
    observer?.observe(container);
    return () => {
      alive = false;
      observer?.disconnect();
      sceneRef.current = null;
      scene.dispose();
    };
    // The factory is fixed for the screen's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Window events pause a running run; unmounting stops both recorders.
  useEffect(() => {
    const onBlur = () => pause(alpineSkiPauseTexts.window);
    const onVisibility = () => {
      if (document.visibilityState === "hidden") pause(alpineSkiPauseTexts.window);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      const current = stateRef.current;
      if (current !== "playing" && current !== "recovering") return;
      event.preventDefault();
      event.stopPropagation();
      pause(alpineSkiPauseTexts.paused);
    };
    window.addEventListener("blur", onBlur);
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("blur", onBlur);
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("keydown", onKey);
      stopRecorders();
    };
  }, [pause, stopRecorders]);

  const frame = (tick: FrameTick) => {
    const t = tick.nowMs;
    const p = propsRef.current;
    const c = choicesRef.current;
    const dualNow = c.strategy === "dualImu";
    const head = angles(p.input.poseRef);
    const chest = angles(p.thoraxInput.poseRef);
    const inputOk = p.input.ready && head !== null && (!dualNow || (p.thoraxInput.ready && chest !== null));
    const visible = typeof document === "undefined" || document.visibilityState !== "hidden";
    const gap = lastFrameRef.current === 0 ? 0 : t - lastFrameRef.current;
    const current = stateRef.current;
    const verdict = alpineSkiFrameGate(current, inputOk && visible, gap);
    if (verdict === "pause") {
      pause(inputOk ? alpineSkiPauseTexts.frame : alpineSkiPauseTexts.inputLost);
    } else if (verdict === "advance" && (current === "playing" || current === "recovering")) {
      if (lastFrameRef.current === 0) lastFrameRef.current = t;
      const dt = Math.min(0.05, Math.max(0.001, (t - lastFrameRef.current) / 1000));
      lastFrameRef.current = t;
      const control = alpineSkiControlFromPose(
        { yaw: (dualNow ? chest?.yaw : head?.yaw) ?? 0, pitch: head?.pitch ?? 0 },
        p.profile.comfortRange,
        !dualNow,
      );
      const out = advanceAlpineSkiRun(runtimeRef.current, tallyRef.current, current, control, dt, c.equipment);
      if (out.state !== current) setState(out.state);
      if (out.finished) finish();
      else setHud(hudOf(runtimeRef.current, tallyRef.current));
    } else {
      lastFrameRef.current = t;
    }
    const headYaw = head?.yaw ?? 0;
    const tally = tallyRef.current;
    sceneRef.current?.render({
      runtime: runtimeRef.current,
      equipment: c.equipment,
      suit: c.suit,
      camera: c.camera,
      viewYawDegrees: dualNow ? headYaw : headYaw / 4,
      collectedCoins: tally.coins,
      collectedPickups: tally.pickups,
      passedGates: tally.passedGates,
      missedGates: tally.missedGates,
      passedCheckpoints: tally.checkpoints,
      falling: stateRef.current === "recovering",
      now: runtimeRef.current.elapsedMs,
    });
  };
  useFrameDriver(frame, { maxStepSeconds: 0.05 });

  const pick = <K extends keyof AlpineSkiChoices>(key: K) => (value: AlpineSkiChoices[K]) => setChoices((c) => ({ ...c, [key]: value }));

  const running = state === "playing" || state === "recovering";
  const inRun = running || state === "paused";
  const sectionHud = alpineSkiSectionHud(runtimeRef.current.progress);
  const runtime = runtimeRef.current;
  const fallSeconds = Math.max(1, Math.ceil((runtime.fallUntilMs - runtime.elapsedMs) / 1000));
  const statusText = !status.ready ? "正在加载人物与雪道" : status.failures.length > 0 ? "部分画面资源未载入" : "雪道已就绪";

  return (
    <main className={`alpine-ski-page is-${state}`}>
      <ZuzuGameExitButton label={inRun ? "结束并保存" : "返回首页"} onClick={inRun ? finish : props.back} />
      {inRun ? (
        <nav className="ski-session-actions" aria-label="训练控制">
          {state === "paused" ? (
            <button type="button" disabled={!inputsReady} onClick={resume}>
              继续训练
            </button>
          ) : (
            <button type="button" onClick={() => pause(alpineSkiPauseTexts.paused)}>
              暂停
            </button>
          )}
          <button type="button" disabled={!streamsLive} onClick={recalibrate}>
            重新校准
          </button>
        </nav>
      ) : null}
      <div
        className="alpine-ski-scene"
        ref={containerRef}
        onPointerDown={input.beginPointer}
        onPointerMove={input.movePointer}
        onPointerUp={input.endPointer}
        onPointerCancel={input.endPointer}
      />
      <div className="alpine-ski-atmosphere" aria-hidden="true">
        <i />
        <i />
        <i />
      </div>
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
      {running ? (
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
      ) : null}
      {state === "paused" ? (
        <section className="ski-pause-overlay" role="dialog" aria-modal="true" aria-labelledby="ski-pause-heading">
          <div className="ski-pause-card">
            <span>高山滑雪</span>
            <h2 id="ski-pause-heading">训练已暂停</h2>
            <p>{inputsReady ? pauseMessage : alpineSkiPauseTexts.notReady}</p>
            <p className="ski-pause-progress">{`当前进度 ${hud.progress}% · 已训练 ${clockText(hud.seconds)} · 已通过 ${hud.gates} 个旗门`}</p>
            {dual ? <ThoraxDevicePanel input={thoraxInput} inputMode={input.inputMode} /> : null}
            <div className="ski-pause-actions">
              <button type="button" className="primary" disabled={!inputsReady} onClick={resume}>
                继续训练
              </button>
              <button type="button" disabled={!streamsLive} onClick={recalibrate}>
                重新校准
              </button>
              <button type="button" onClick={finish}>
                结束并保存
              </button>
            </div>
          </div>
        </section>
      ) : null}
      {state === "setup" || state === "complete" ? (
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
              <OptionButtons options={equipmentOptions} value={choices.equipment} onPick={pick("equipment")} />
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
                    onClick={() => pick("suit")(s.value)}
                  />
                ))}
              </div>
            </div>
            <div className="ski-loadout-group">
              <h3>随身道具</h3>
              <div className="ski-loadout-options">
                <OptionButtons options={toolOptions} value={choices.tool} onPick={pick("tool")} />
              </div>
            </div>
            <div className="ski-loadout-group">
              <h3>输入</h3>
              <div className="ski-loadout-options ski-input-options">
                <OptionButtons options={strategyOptions} value={choices.strategy} onPick={pick("strategy")} />
              </div>
            </div>
            <div className="ski-loadout-group">
              <h3>镜头</h3>
              <div className="ski-loadout-options">
                <OptionButtons options={cameraOptions} value={choices.camera} onPick={pick("camera")} />
              </div>
            </div>
          </details>
          <ZuzuCalibrateButton input={input} />
          <small className="ski-render-mode">{renderQuality().reason}</small>
          {status.failures.length > 0 ? (
            <p className="ski-asset-warning">{`${status.failures.join("、")}未完整加载，当前显示简化画面。可返回后重新进入。`}</p>
          ) : null}
          {dual ? <ThoraxDevicePanel input={thoraxInput} inputMode={input.inputMode} /> : null}
          <button type="button" className="primary ski-start" disabled={!startAllowed} onClick={start}>
            {state === "complete" ? "再滑一次" : "开始滑雪"}
          </button>
          {!startAllowed ? (
            <p className="ski-ready-note">{!status.ready ? "正在加载画面资源，请稍候。" : dual ? "请连接并校准两台设备。" : "请连接并校准头部设备。"}</p>
          ) : null}
        </aside>
      ) : null}
    </main>
  );
}

export default AlpineSkiGame;
