// The assessment screen: the setup page, then the running stage of every
// phase. All decisions live in the runner (./runner); this component renders
// its state, forwards buttons, keys and new poses, and speaks through the
// browser's speech synthesis.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { ZuzuDotBoard, ZuzuSessionShell, ZuzuSetupHeading } from "../../frame/components";
import type { GameScreenProps } from "../../frame/types";
import { TrainingIcon } from "../../frame/TrainingIcon";
import { ActionIcon } from "./ActionIcon";
import { assessmentDirectionOrder, assessmentRepetitionOptions, directionLabel, spokenDirectionName, type AssessmentPosture } from "./directions";
import {
  createAssessmentRunner,
  currentDirection,
  liveAssessmentPoint,
  recenterButtonLabel,
  type AssessmentPhase,
  type AssessmentRunnerState,
  type RunnerEnvironment,
} from "./runner";
import { cancelSpeech, speakPrompt } from "./speech";
import "./assessment.css";

const browserEnvironment: RunnerEnvironment = {
  clock: {
    now: () => performance.now(),
    isoNow: () => new Date().toISOString(),
    setTimer: (callback, ms) => window.setTimeout(callback, ms),
    clearTimer: (handle) => window.clearTimeout(handle as number),
  },
  speak: speakPrompt,
  cancelSpeech,
  alert: (text) => window.alert(text),
  uuid: () => crypto.randomUUID(),
};

const postureOptions: readonly [AssessmentPosture, string][] = [
  ["unspecified", "暂未记录（不加入同条件趋势）"],
  ["sitting", "坐姿"],
  ["standing", "站姿（由教练确认保护）"],
];

function Bullseye() {
  return (
    <div className="position-assessment-bullseye" role="img" aria-label="中立位靶心">
      <i className="ring-outer" />
      <i className="ring-middle" />
      <i className="ring-centre" />
    </div>
  );
}

interface PhaseCopy {
  badge: string;
  title: string;
  detail: string;
  button?: string;
  hint?: string;
}

function phaseCopy(state: AssessmentRunnerState): PhaseCopy {
  const direction = currentDirection(state.directionIndex);
  const label = directionLabel(direction);
  const spoken = spokenDirectionName(direction);
  const closed = "请保持闭眼";
  const copies: Record<Exclude<AssessmentPhase, "setup">, PhaseCopy> = {
    instruction: { badge: `本次方向 · ${label}`, title: `准备${spoken}`, detail: "点击开始，倒计时后闭眼。", button: "开始", hint: "倒计时后闭眼" },
    countdown: { badge: `本次方向 · ${label}`, title: `准备闭眼，${spoken}`, detail: "听到提示后再开始移动。" },
    outbound: {
      badge: closed,
      title: `${spoken}至最大幅度`,
      detail: "在自己的舒适范围内移动，到达后确认。",
      button: "到达最大幅度",
      hint: "也可以按空格或回车确认",
    },
    holding: { badge: closed, title: "保持不动", detail: "系统正在记录本方向最大活动度。" },
    returnReady: { badge: closed, title: "保持结束，准备回中", detail: "准备好后，点击下方按钮。", button: "开始回中", hint: "继续保持闭眼" },
    returning: {
      badge: closed,
      title: "回到你认为的中立位",
      detail: "凭感觉回到正前方，回中后确认。",
      button: "确定",
      hint: "也可以按空格或回车确认",
    },
    recenter: {
      badge: state.centered ? "已回到中心" : "本次已记录",
      title: "睁眼，让红点回到中心",
      detail: "本次结果已记录，请为下一步做好准备。",
      button: recenterButtonLabel(state),
      hint: state.centered ? "已对准中心，可以继续" : "对准中心后继续",
    },
  };
  return copies[state.phase === "setup" ? "instruction" : state.phase];
}

export function AssessmentRunner({ participant, profile, input, back, complete }: GameScreenProps) {
  const latest = useRef({ profile, back, complete });
  latest.current = { profile, back, complete };
  const [runner] = useState(() =>
    createAssessmentRunner(
      browserEnvironment,
      {
        participantId: participant.id,
        get profile() {
          return latest.current.profile;
        },
        complete: (session, samples) => latest.current.complete(session, samples),
        back: () => latest.current.back(),
      },
      input,
    ),
  );
  const state = useSyncExternalStore(runner.subscribe, runner.getState);

  useEffect(() => {
    runner.setInput(input);
  }, [runner, input]);

  useEffect(() => {
    runner.mounted();
    const onKey = (event: KeyboardEvent) => {
      runner.keyDown(event);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      runner.dispose();
    };
  }, [runner]);

  if (state.phase === "setup") {
    const n = state.repetitions;
    return (
      <main className="page narrow neck-setup-page neck-assessment-setup-page position-assessment-setup">
        <ZuzuSetupHeading eyebrow="关节位置误差任务" title="颈部位置觉评估" description={`4 个方向，每个方向 ${n} 次。`} back={runner.exit} />
        <div className="zuzu-setup-card neck-assessment-setup-card">
          <ZuzuDotBoard input={input} profile={profile} showWhenUncalibrated className="zuzu-assessment-setup-target position-assessment-target">
            <Bullseye />
          </ZuzuDotBoard>
          <div className="zuzu-assessment-setup-copy">
            <div className="position-assessment-setup-summary">
              <strong>记住正前方的位置</strong>
              <p>
                左转、右转、抬头、低头，各完成 {n} 次，共 {4 * n} 次。
              </p>
            </div>
            <div className="assessment-repeat-options" role="group" aria-label="每方向重复次数">
              {assessmentRepetitionOptions.map((option) => (
                <button key={option} type="button" aria-pressed={option === n} onClick={() => runner.setRepetitions(option)}>
                  {option} 次
                </button>
              ))}
            </div>
            <label className="assessment-posture">
              <span>本次姿势</span>
              <select value={state.posture} onChange={(e) => runner.setPosture(e.target.value as AssessmentPosture)}>
                {postureOptions.map(([value, text]) => (
                  <option key={value} value={value}>
                    {text}
                  </option>
                ))}
              </select>
            </label>
            <ol className="position-assessment-steps">
              <li>校准中立位。</li>
              <li>闭眼转至最大幅度，保持 3 秒。</li>
              <li>闭眼回到你认为的中立位。</li>
              <li>睁眼，把红点移回靶心。</li>
            </ol>
            <div className="zuzu-calibration-callout">
              <i className={input.calibrated ? "status-dot ready" : "status-dot"} aria-hidden="true" />
              <div>
                <b>{input.calibrated ? "中立位已校准" : "先校准中立位"}</b>
                <small>红点对准靶心。</small>
              </div>
              <button type="button" className="secondary" disabled={!input.streamReady} onClick={runner.recalibrate}>
                校准中立位
              </button>
            </div>
            <button type="button" className="primary large-button position-assessment-start" disabled={!input.ready} onClick={runner.start}>
              开始评估
            </button>
          </div>
        </div>
      </main>
    );
  }

  const direction = currentDirection(state.directionIndex);
  const d = Math.min(state.directionIndex, assessmentDirectionOrder.length - 1) + 1;
  const copy = phaseCopy(state);
  const inRecenter = state.phase === "recenter";
  const timerPhase = state.phase === "countdown" || state.phase === "holding";
  const primaryDisabled = state.paused || !input.ready || (inRecenter && !state.centered);
  const chip =
    input.inputMode === "simulation"
      ? { text: "模拟输入", className: "is-simulation" }
      : input.ready
        ? { text: "设备已连接", className: "is-connected" }
        : { text: "设备未就绪", className: "is-disconnected" };

  const header = (
    <>
      <div className="position-assessment-brand">
        <TrainingIcon name="assessment" />
        <strong>颈部位置觉评估</strong>
      </div>
      <div className="position-assessment-progress" aria-label={`第 ${d} 个方向，共 4 个方向：${directionLabel(direction)}`}>
        <span>
          <b>{d}</b> / 4 · 第 {state.repetitionIndex + 1}／{state.repetitions} 次
        </span>
        <ol aria-hidden="true">
          {assessmentDirectionOrder.map((id, index) => (
            <li key={id} className={index === state.directionIndex ? "active" : index < state.directionIndex ? "complete" : undefined} />
          ))}
        </ol>
      </div>
      <div className="position-assessment-tools">
        <span className={`position-assessment-chip ${chip.className}`}>{chip.text}</span>
        <button type="button" onClick={() => runner.setPaused(!state.paused)}>
          <ActionIcon name={state.paused ? "play" : "pause"} />
          {state.paused ? "继续" : "暂停"}
        </button>
      </div>
    </>
  );

  const badgeClass = ["position-assessment-badge"];
  if (inRecenter) badgeClass.push(state.centered ? "is-centered" : "is-recorded");

  return (
    <ZuzuSessionShell
      title="颈部位置觉评估"
      input={input}
      profile={profile}
      paused={state.paused}
      setPaused={runner.setPaused}
      cancel={runner.exit}
      hideDotOnPause
      minimal
      allowRecalibration
      showHeaderRecalibration={false}
      onRecalibrate={runner.recalibrate}
      headerContent={header}
      overlayExitLabel="退出评估"
      activityLabel="评估"
      className="position-assessment"
    >
      <main className="position-assessment-stage" data-phase={state.phase}>
        <div className="position-assessment-intro" aria-live="polite" aria-atomic="true">
          <span className={badgeClass.join(" ")}>
            {inRecenter ? <ActionIcon name="check" /> : null}
            {copy.badge}
          </span>
          <h1>{copy.title}</h1>
          <p>{copy.detail}</p>
        </div>
        <div className="position-assessment-canvas" role="group" aria-label="头部位置与中立位靶心">
          <ZuzuDotBoard
            input={input}
            profile={profile}
            pointMapper={liveAssessmentPoint}
            className={`zuzu-assessment-live-target position-assessment-target${inRecenter && state.centered ? " is-centered" : ""}`}
          >
            <Bullseye />
          </ZuzuDotBoard>
        </div>
        <footer className="position-assessment-footer">
          <div className="position-assessment-utilities">
            <button type="button" className="position-assessment-secondary" disabled={!input.streamReady || state.paused} onClick={runner.recalibrate}>
              <ActionIcon name="refresh" />
              重新校准
            </button>
            <button type="button" className="position-assessment-exit" onClick={runner.exit}>
              退出评估
            </button>
            <p className="position-assessment-notice" role="status" hidden={!state.notice}>
              {state.notice}
            </p>
          </div>
          <div className="position-assessment-actions">
            {timerPhase ? (
              <div className="position-assessment-timer" role="timer" aria-label={state.phase === "countdown" ? "开始倒计时" : "保持倒计时"}>
                <strong>{Math.max(1, state.phase === "countdown" ? state.countdown : state.hold)}</strong>
                <span>{state.phase === "countdown" ? "准备开始" : "保持不动"}</span>
              </div>
            ) : (
              <button type="button" className="primary position-assessment-primary" disabled={primaryDisabled} onClick={runner.primary}>
                <ActionIcon name={state.phase === "outbound" || state.phase === "returning" ? "check" : "next"} />
                <span>
                  <b>{copy.button}</b>
                  <small>{copy.hint}</small>
                </span>
              </button>
            )}
          </div>
        </footer>
      </main>
    </ZuzuSessionShell>
  );
}
