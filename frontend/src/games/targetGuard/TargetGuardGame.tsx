// Target guard: bring the controlled point (head, or chest with the head held
// centred) onto each target and hold it there. One frame step per animation
// frame while playing; dots, target and hold bar move by direct style writes
// and the readouts re-render at most every 80 ms.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useFrameDriver, useFrameTiming, type FrameTick } from "../../frame/frameDriver";
import { ZuzuCalibrateButton, ZuzuGameExitButton } from "../../frame/components";
import { summarizeMotionSamples } from "../../frame/motionSummary";
import { createMotionRecorder } from "../../frame/sessionClock";
import { ThoraxDevicePanel } from "../../frame/ThoraxDevicePanel";
import type { GameScreenProps } from "../../frame/types";
import { pauseReasons } from "../../frame/useGameLifecycle";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import type { ThoraxPoseInput, ThoraxPoseSample } from "../../input/types";
import { clamp } from "../../math";
import {
  buildTargetGuardSession,
  defaultTargetGuardSettings,
  newTargetGuardRun,
  resumeTargetGuardRun,
  ringText,
  smoothApproach,
  stepTargetGuard,
  targetDirectionText,
  targetGuardConstants,
  targetGuardInstruction,
  targetGuardTargetCount,
  targetPosition,
  type TargetGuardPhase,
  type TargetGuardRun,
  type TargetGuardSettings,
  type YawPitch,
} from "./rules";
import "../../styles/tokens.css";
import "./targetGuard.css";

/** The outside events that pause a running session, with their texts. */
const targetGuardPauseTriggers = Object.freeze({ hidden: pauseReasons.pageHidden, escape: pauseReasons.paused });

export interface TargetGuardGameProps extends GameScreenProps {
  thoraxInput: ThoraxPoseInput;
}

const angles = (ref: { current: { filteredAngles: YawPitch } | null }): YawPitch => {
  const a = ref.current?.filteredAngles;
  return { yaw: a?.yaw ?? 0, pitch: a?.pitch ?? 0 };
};

interface Readouts {
  completed: number;
  index: number;
  headError: number;
  ring: number;
}

const zeroReadouts: Readouts = { completed: 0, index: 0, headError: 0, ring: 0 };

export default function TargetGuardGame(props: TargetGuardGameProps) {
  const { input, thoraxInput, profile } = props;
  const { clock } = useFrameTiming();
  const [settings, setSettings] = useState<TargetGuardSettings>(defaultTargetGuardSettings);
  const [phase, setPhase] = useState<TargetGuardPhase>("setup");
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  const [pauseReason, setPauseReason] = useState<string>(pauseReasons.paused);
  const [readouts, setReadouts] = useState<Readouts>(zeroReadouts);
  const [note, setNote] = useState("");
  const runRef = useRef<TargetGuardRun>(newTargetGuardRun(settings));
  const recorder = useRef(createMotionRecorder()).current;
  const chestSamples = useRef<ThoraxPoseSample[]>([]);
  const startedAt = useRef("");
  const lastReadout = useRef(0);
  const drawn = useRef({ head: { yaw: 0, pitch: 0 }, chest: { yaw: 0, pitch: 0 }, target: { yaw: 0, pitch: 0 } });
  const headTrack = useRef<HTMLDivElement | null>(null);
  const controlTrack = useRef<HTMLDivElement | null>(null);
  const dartboard = useRef<HTMLDivElement | null>(null);
  const headDot = useRef<HTMLSpanElement | null>(null);
  const controlDot = useRef<HTMLSpanElement | null>(null);
  const chestDot = useRef<HTMLSpanElement | null>(null);
  const targetEl = useRef<HTMLDivElement | null>(null);
  const holdBar = useRef<HTMLSpanElement | null>(null);
  const geometry = useRef({ headOffset: 0, controlOffset: 0, boardRadius: 0 });
  const propsRef = useRef(props);
  propsRef.current = props;

  const dual = settings.strategy === "dualImu";
  const multi = settings.mode === "multiAxis";
  const ready = input.ready && (!dual || thoraxInput.ready);
  const readyRef = useRef(ready);
  readyRef.current = ready;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const inSession = phase === "playing" || phase === "paused";
  const targets = targetGuardTargetCount(settings.mode);
  const currentTarget = targetPosition(settings.mode, readouts.index, settings.horizontal, settings.vertical);

  const measure = useCallback(() => {
    const width = (el: HTMLElement | null) => el?.getBoundingClientRect().width ?? 0;
    const box = dartboard.current?.getBoundingClientRect();
    geometry.current = {
      headOffset: 0.35 * width(headTrack.current),
      controlOffset: 0.35 * width(controlTrack.current),
      boardRadius: 0.42 * Math.min(box?.width ?? 0, box?.height ?? 0),
    };
  }, []);

  const place = useCallback(() => {
    const s = settingsRef.current;
    const g = geometry.current;
    const move = (el: HTMLElement | null, x: number, y = 0) => {
      if (el) el.style.transform = `translate(${x}px, ${y}px) translate(-50%, -50%)`;
    };
    const { head, chest, target } = drawn.current;
    if (s.mode === "horizontal") {
      const track = (angle: number, offset: number) => clamp(angle / Math.max(10, s.horizontal * 1.15), -1, 1) * offset;
      move(headDot.current, track(head.yaw, g.headOffset));
      move(controlDot.current, track(s.strategy === "dualImu" ? chest.yaw : head.yaw, g.controlOffset));
      move(targetEl.current, track(target.yaw, g.controlOffset));
    } else {
      const board = (p: YawPitch): [number, number] => [
        clamp(p.yaw / Math.max(1, s.horizontal), -1, 1) * g.boardRadius,
        -clamp(p.pitch / Math.max(1, s.vertical), -1, 1) * g.boardRadius,
      ];
      move(headDot.current, ...board(head));
      move(chestDot.current, ...board(chest));
      move(targetEl.current, ...board(target));
    }
  }, []);

  const showHold = (progress: number) => {
    if (holdBar.current) holdBar.current.style.transform = `scaleX(${progress})`;
  };

  // Geometry on mount, on a mode change and on resizes.
  useLayoutEffect(() => {
    measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(() => {
      measure();
      place();
    });
    for (const el of [headTrack.current, controlTrack.current, dartboard.current]) if (el) observer.observe(el);
    return () => observer.disconnect();
  }, [settings.mode, measure, place]);

  // Outside play the board shows a still picture of the poses and the target.
  useEffect(() => {
    if (phase === "playing") return;
    drawn.current = {
      head: angles(input.poseRef),
      chest: angles(thoraxInput.poseRef),
      target: targetPosition(settings.mode, readouts.index, settings.horizontal, settings.vertical),
    };
    place();
  }, [phase, settings, readouts.index, input.poseRef, thoraxInput.poseRef, place]);

  const stopChest = () => {
    if (settingsRef.current.strategy === "dualImu") chestSamples.current.push(...propsRef.current.thoraxInput.stopRecording());
  };

  const pause = useCallback((reason: string = pauseReasons.paused) => {
    if (phaseRef.current !== "playing") return;
    recorder.pause(propsRef.current.input);
    stopChest();
    runRef.current = { ...runRef.current, holdStart: null, lastFrame: null };
    showHold(0);
    setPauseReason(reason);
    phaseRef.current = "paused";
    setPhase("paused");
  }, [recorder]);

  const start = () => {
    if (!ready || inSession) return;
    if (!input.calibrate()) {
      setNote(input.error);
      return;
    }
    if (dual && !thoraxInput.calibrate()) {
      setNote(thoraxInput.error);
      return;
    }
    setNote("");
    chestSamples.current = [];
    recorder.begin(input);
    if (dual) thoraxInput.startRecording();
    startedAt.current = new Date().toISOString();
    runRef.current = newTargetGuardRun(settings);
    lastReadout.current = 0;
    drawn.current = {
      head: angles(input.poseRef),
      chest: angles(thoraxInput.poseRef),
      target: targetPosition(settings.mode, 0, settings.horizontal, settings.vertical),
    };
    setReadouts(zeroReadouts);
    showHold(0);
    phaseRef.current = "playing";
    setPhase("playing");
  };

  const resume = () => {
    if (!readyRef.current || phaseRef.current !== "paused") return;
    recorder.resume(input);
    if (dual) thoraxInput.startRecording();
    runRef.current = resumeTargetGuardRun(runRef.current, clock.now());
    phaseRef.current = "playing";
    setPhase("playing");
  };

  const recalibrate = () => {
    pause(pauseReasons.recalibrated);
    input.calibrate();
    if (dual) thoraxInput.calibrate();
  };

  const finishAndSave = () => {
    const was = phaseRef.current;
    if (was !== "playing" && was !== "paused") return;
    if (was === "playing") {
      recorder.pause(input);
      stopChest();
    }
    phaseRef.current = "complete";
    setPhase("complete");
    const samples = recorder.finish(input);
    const session = buildTargetGuardSession({
      participant: props.participant,
      profile,
      input,
      startedAt: startedAt.current,
      endedAt: new Date().toISOString(),
      sampleCount: samples.length,
      run: runRef.current,
      motion: recorder.summarize(summarizeMotionSamples),
    });
    props.complete(session, samples, dual ? [...chestSamples.current] : undefined);
  };

  const step = (tick: FrameTick) => {
    if (phaseRef.current !== "playing") return;
    if (!readyRef.current) {
      pause(pauseReasons.inputLost);
      return;
    }
    const head = angles(input.poseRef);
    const chest = angles(thoraxInput.poseRef);
    const frame = stepTargetGuard(runRef.current, tick.nowMs, head, chest);
    runRef.current = frame.run;
    const s = settingsRef.current;
    const target = targetPosition(s.mode, frame.run.index, s.horizontal, s.vertical);
    const d = drawn.current;
    const dt = frame.dtSeconds;
    const { dotRate, targetRate } = targetGuardConstants;
    d.head = { yaw: smoothApproach(d.head.yaw, head.yaw, dotRate, dt), pitch: smoothApproach(d.head.pitch, head.pitch, dotRate, dt) };
    d.chest = { yaw: smoothApproach(d.chest.yaw, chest.yaw, dotRate, dt), pitch: smoothApproach(d.chest.pitch, chest.pitch, dotRate, dt) };
    d.target = { yaw: smoothApproach(d.target.yaw, target.yaw, targetRate, dt), pitch: smoothApproach(d.target.pitch, target.pitch, targetRate, dt) };
    place();
    showHold(frame.progress);
    if (frame.finished) {
      finishAndSave();
      return;
    }
    if (frame.completedTarget || tick.nowMs - lastReadout.current >= targetGuardConstants.readoutMs) {
      lastReadout.current = tick.nowMs;
      setReadouts({ completed: frame.run.completed, index: frame.run.index, headError: frame.headError, ring: frame.ring });
    }
  };
  useFrameDriver(step, { maxStepSeconds: targetGuardConstants.maxStepSeconds, running: phase === "playing" });

  // Lost readiness, a hidden page and Escape pause a running session.
  useEffect(() => {
    if (!ready) pause(pauseReasons.inputLost);
  }, [ready, pause]);
  usePauseTriggers(targetGuardPauseTriggers, (_trigger, text, event) => {
    event?.preventDefault();
    pause(text);
  });
  useEffect(
    () => () => {
      propsRef.current.input.stopRecording();
      propsRef.current.thoraxInput.stopRecording();
    },
    [],
  );

  const editable = phase === "setup" || phase === "complete";
  const choose = (patch: Partial<TargetGuardSettings>) => {
    if (editable) setSettings({ ...settings, ...patch });
  };
  const side = currentTarget.yaw < 0 ? "左" : "右";
  const pointer = dual ? thoraxInput : input;
  const toggle = <T extends string | number>(value: T, current: T, label: string, pick: () => void) => (
    <button key={String(value)} type="button" className={value === current ? "selected" : undefined} disabled={!editable} onClick={pick}>
      {label}
    </button>
  );

  return (
    <main className={`target-guard-page is-${phase}`}>
      <ZuzuGameExitButton label={inSession ? "训练菜单" : "返回首页"} onClick={inSession ? () => pause() : props.back} />
      {inSession ? (
        <div className="target-session-actions">
          <button type="button" disabled={phase === "paused" && !ready} onClick={phase === "paused" ? resume : () => pause()}>
            {phase === "paused" ? "继续" : "暂停"}
          </button>
          <button type="button" onClick={recalibrate}>
            重新校准
          </button>
          <button type="button" onClick={finishAndSave}>
            结束并保存
          </button>
        </div>
      ) : null}
      {phase === "paused" ? (
        <div className="target-pause-overlay" role="dialog" aria-modal="true" aria-label="训练已暂停">
          <div>
            <h2>{pauseReason}</h2>
            <p>当前不计时、不判分。已完成的目标和采样均保留。</p>
            <button type="button" className="primary" disabled={!ready} onClick={resume}>
              继续训练
            </button>
            <button type="button" onClick={recalibrate}>
              重新校准
            </button>
            <button type="button" onClick={finishAndSave}>
              结束并保存
            </button>
            <button type="button" onClick={props.back}>
              放弃本次训练
            </button>
          </div>
        </div>
      ) : null}
      <header className="target-guard-hero">
        <div className="target-guard-heading">
          <small>PRECISION CONTROL LAB · 02</small>
          <h1>靶心守门</h1>
          <p>{targetGuardInstruction(settings, currentTarget)}</p>
        </div>
        <div className="target-guard-status" aria-label="训练状态">
          <span>{ready ? "姿态信号已就绪" : "等待姿态信号"}</span>
          <span>{multi ? "360° 多轴轨迹" : "水平精密轨迹"}</span>
        </div>
        <div className="target-guard-score">
          <small>SESSION PROGRESS</small>
          <strong>
            {readouts.completed}/{targets}
          </strong>
          <span>{multi ? `当前 ${ringText(readouts.ring)}` : `头部误差 ${Math.abs(readouts.headError).toFixed(1)}°`}</span>
        </div>
      </header>
      <div className="target-guard-layout">
        <section
          className="target-guard-stage"
          onPointerDown={pointer.beginPointer}
          onPointerMove={pointer.movePointer}
          onPointerUp={pointer.endPointer}
          onPointerCancel={pointer.endPointer}
        >
          <div className="target-guard-sky" />
          <div className="target-lab-status" aria-hidden="true">
            <span>{phase === "playing" || phase === "paused" ? "LIVE TRACKING" : phase === "complete" ? "SESSION COMPLETE" : "SYSTEM STANDBY"}</span>
            <span>{dual ? "HEAD / THORAX" : "HEAD CONTROL"}</span>
            <span>{multi ? "MULTI-AXIS" : "HORIZONTAL"}</span>
          </div>
          {multi ? (
            <div className="target-guard-board target-guard-multi" aria-label="360 度多轴靶盘">
              <div className="target-dartboard" ref={dartboard}>
                <span className="target-dartboard-axis target-dartboard-horizontal-axis" />
                <span className="target-dartboard-axis target-dartboard-vertical-axis" />
                <div className="target-dartboard-cardinals">
                  <b className="up">上</b>
                  <b className="right">右</b>
                  <b className="down">下</b>
                  <b className="left">左</b>
                </div>
                <span className="target-dartboard-range">活动范围</span>
                <div className="target-destination target-ring-target" ref={targetEl} aria-label="目标计分环">
                  <span className="ring-six">6</span>
                  <span className="ring-seven">7</span>
                  <span className="ring-eight">8</span>
                  <span className="ring-ten">10</span>
                </div>
                <span className="target-head-dot" ref={headDot} aria-label="头部光点" />
                {dual ? <span className="target-thorax-dot" ref={chestDot} aria-label="胸口光点" /> : null}
                <span className="target-dartboard-center" />
              </div>
              <div className="target-ring-legend">
                <span className="legend-head">头部</span>
                {dual ? <span className="legend-thorax">胸口</span> : null}
                <span className="legend-target">目标环</span>
              </div>
              <HoldReadout dual={dual} holdBar={holdBar} />
              <p className="target-guard-instruction">
                <strong>移动到{targetDirectionText(currentTarget)}目标</strong>
                <span>
                  水平 {settings.horizontal}° · 上下 {settings.vertical}° · 当前 {ringText(readouts.ring)}
                </span>
              </p>
            </div>
          ) : (
            <div className="target-guard-board target-guard-horizontal" aria-label="头部与胸口水平转向示意图">
              <div className="target-guard-track target-head-track" ref={headTrack}>
                <small>头部</small>
                <span className="target-center-line" />
                <span className="target-head-dot" ref={headDot} />
                <span className="target-center">靶心</span>
              </div>
              <div className="target-guard-track target-thorax-track" ref={controlTrack}>
                <small>{dual ? "胸口" : "头部目标"}</small>
                <span className="target-center-line" />
                <span className="target-sector target-left" />
                <span className="target-sector target-right" />
                <div className="target-destination" ref={targetEl} />
                <span className={dual ? "target-thorax-dot" : "target-control-head-dot"} ref={controlDot} />
              </div>
              <HoldReadout dual={dual} holdBar={holdBar} />
              <p className="target-guard-instruction">
                <strong>{dual ? `胸口向${side}旋转` : `头部看向${side}侧`}</strong>
                <span>目标角度 {settings.horizontal}°</span>
              </p>
            </div>
          )}
        </section>
        <aside className="target-guard-control">
          <div className="target-control-heading">
            <small>CONTROL PROTOCOL</small>
            <strong>训练参数</strong>
            <span>选择轨迹类型与姿态采集方式</span>
          </div>
          <div className="target-control-group">
            <span>训练模式</span>
            <div className="target-mode-toggle">
              {toggle("horizontal", settings.mode, "水平模式", () => choose({ mode: "horizontal" }))}
              {toggle("multiAxis", settings.mode, "360° 多轴", () => choose({ mode: "multiAxis" }))}
            </div>
          </div>
          <div className="target-control-group">
            <span>设备方式</span>
            <div className="target-mode-toggle">
              {toggle("headOnly", settings.strategy, "单头部", () => choose({ strategy: "headOnly" }))}
              {toggle("dualImu", settings.strategy, "头部＋胸口", () => choose({ strategy: "dualImu" }))}
            </div>
          </div>
          <div className="target-control-group">
            <span>水平目标幅度</span>
            <div className="target-angle-select">
              {([20, 30, 45] as const).map((h) => toggle(h, settings.horizontal, `${h}°`, () => choose({ horizontal: h })))}
            </div>
          </div>
          {multi ? (
            <div className="target-control-group">
              <span>上下目标幅度</span>
              <div className="target-angle-select">
                {([10, 15, 20] as const).map((v) => toggle(v, settings.vertical, `${v}°`, () => choose({ vertical: v })))}
              </div>
            </div>
          ) : null}
          <ZuzuCalibrateButton input={input} onCalibrate={recalibrate} />
          {dual ? <ThoraxDevicePanel input={thoraxInput} inputMode={input.inputMode} /> : null}
          <button type="button" className="target-start primary" disabled={!ready || inSession} onClick={start}>
            {phase === "complete" ? "再练一次" : "开始训练"}
          </button>
          {note ? <p className="target-ready-note">{note}</p> : null}
          {!ready && !note ? (
            <p className="target-ready-note">{dual ? "请分别连接并校准头部与胸口设备。" : "请连接并校准头部设备。"}</p>
          ) : null}
        </aside>
      </div>
    </main>
  );
}

function HoldReadout({ dual, holdBar }: { dual: boolean; holdBar: { current: HTMLSpanElement | null } }) {
  return (
    <>
      <div className="target-hold-readout">
        <span>稳定保持</span>
        <small>HOLD TO CONFIRM</small>
      </div>
      <div className={`target-guard-hold${dual ? " is-dual" : ""}`}>
        <span ref={(el) => void (holdBar.current = el)} />
        {Array.from({ length: 10 }, (_, i) => (
          <i key={i} />
        ))}
      </div>
    </>
  );
}
