// The assessment's phase runner: a plain state machine over the head input,
// a clock and a speech function, so that the screen only renders its state
// and forwards buttons, keys and poses. Each finished return becomes one
// trial with its metrics; the last one ends the run with a single `complete`.
import { clamp, mean } from "../../math";
import { pointSeriesSmoothness, type SmoothnessPoint } from "../../frame/boardMath";
import type { ZuzuProfile, ZuzuSession } from "../../data/model";
import type { AngleTriple, InputMode, PoseSample } from "../../input/types";
import type { AssessmentSummary } from "../../scoring/summaryTypes";
import {
  assessmentDirectionOrder,
  directionAxis,
  spokenDirectionName,
  type AssessmentDirection,
  type AssessmentPosture,
} from "./directions";

export type AssessmentPhase =
  | "setup"
  | "instruction"
  | "countdown"
  | "outbound"
  | "holding"
  | "returnReady"
  | "returning"
  | "recenter";

export const assessmentProtocolVersion = "velmora-v1";
export const assessmentRuleVersionId = "zuzu-jpe-reference-v1";
export const feedbackRepetitionProtocol = "feedback-between-trials-v1";

export const runnerTiming = Object.freeze({ countdownStepMs: 800, holdStepMs: 1000, countdownFrom: 3, holdFrom: 3 });

/** Degrees within which yaw and pitch count as back in the bullseye. */
export const centeredToleranceDegrees = 2.5;
/** A neutral crossing while returning counts only when one side is beyond this. */
export const overshootThresholdDegrees = 0.5;

export const runnerTexts = Object.freeze({
  mounted: "请先校准中立位。",
  calibrated: "中立位已校准",
  notCalibratedAlert: "请先校准中立位。",
  calibrationNotice: "中立位已更新，当前方向继续测试。",
  calibrationFailed: "校准失败，请检查设备输入后重试。",
  hold: "保持 3 秒。",
  holdEnded: "保持结束。点击开始回中。",
  returning: "回到你认为的中立位。回中后点击确定。",
  recenter: "睁开眼睛，把红点移回靶心。",
  recentered: "红点已回到靶心。",
  finished: "评估完成。",
});

export interface TrialAccumulator {
  startedAt: string;
  peak: number;
  peakAt: number;
  overshoots: number;
  pathLength: number;
  previous: PoseSample | null;
  points: SmoothnessPoint[];
  submitted: boolean;
}

export interface AssessmentTrial {
  id: string;
  direction: AssessmentDirection;
  trialIndex: number;
  startedAt: string;
  submittedAt: string;
  absoluteError: number;
  constantError: number;
  returnTimeMs: number;
  overshootCount: number;
  trajectoryLength: number;
  smoothness: number;
  peakExcursion: number;
  inputMode: InputMode;
}

export interface AssessmentConditions {
  posture: AssessmentPosture;
  repetitionProtocol: string;
}

/** The assessment's session record: the shared envelope and its trials. */
export interface AssessmentSession extends ZuzuSession<AssessmentSummary> {
  kind: "assessment";
  assessmentRuleVersion: string;
  directions: AssessmentDirection[];
  repetitions: number;
  assessmentConditions: AssessmentConditions;
  trials: AssessmentTrial[];
}

export interface AssessmentRunnerState {
  phase: AssessmentPhase;
  directionIndex: number;
  repetitionIndex: number;
  repetitions: number;
  posture: AssessmentPosture;
  countdown: number;
  hold: number;
  trials: AssessmentTrial[];
  paused: boolean;
  notice: string;
  startedAt: string | null;
  startedMono: number | null;
  recenterSpoken: boolean;
  accumulator: TrialAccumulator | null;
  /** The input is ready (stream and neutral pose); mirrored from the input. */
  ready: boolean;
  /** The latest pose is valid and within the bullseye. */
  centered: boolean;
  finished: boolean;
}

/** What the runner reads and calls on the head input. */
export interface RunnerInput {
  inputMode: InputMode;
  pose: Pick<PoseSample, "valid" | "filteredAngles" | "timestampMs"> | null;
  status: { deviceName?: string | null };
  calibrated: boolean;
  streamReady: boolean;
  ready: boolean;
  calibrate(): boolean;
  startRecording(): void;
  stopRecording(): PoseSample[];
}

export interface RunnerClock {
  /** Monotonic milliseconds. */
  now(): number;
  /** Wall-clock time as ISO text. */
  isoNow(): string;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export interface RunnerEnvironment {
  clock: RunnerClock;
  speak(text: string): void;
  cancelSpeech(): void;
  alert(text: string): void;
  uuid(): string;
}

export interface RunnerCallbacks {
  participantId: string;
  profile: Pick<ZuzuProfile, "productMode" | "mapping" | "comfortRange">;
  complete(session: AssessmentSession, samples: PoseSample[]): void;
  back(): void;
}

const round = (value: number, digits: number): number => {
  const f = 10 ** digits;
  return Math.round(value * f) / f;
};


function sampleStandardDeviation(values: readonly number[]): number {
  if (values.length < 2) return 0;
  const m = mean(values);
  return Math.sqrt(values.reduce((sum, v) => sum + (v - m) ** 2, 0) / (values.length - 1));
}

export function summarizeAssessment(trials: readonly AssessmentTrial[]): AssessmentSummary {
  const byDirection = (direction: AssessmentDirection) =>
    mean(trials.filter((t) => t.direction === direction).map((t) => t.absoluteError));
  return {
    meanAbsoluteError: round(mean(trials.map((t) => t.absoluteError)), 2),
    meanConstantError: round(mean(trials.map((t) => t.constantError)), 2),
    variability: round(sampleStandardDeviation(trials.map((t) => t.constantError)), 2),
    meanReturnTimeMs: Math.round(mean(trials.map((t) => t.returnTimeMs))),
    overshootCount: trials.reduce((sum, t) => sum + t.overshootCount, 0),
    meanTrajectoryLength: round(mean(trials.map((t) => t.trajectoryLength)), 2),
    meanSmoothness: round(mean(trials.map((t) => t.smoothness)), 1),
    leftRightDifference: round(Math.abs(byDirection("leftRotation") - byDirection("rightRotation")), 2),
  };
}

export interface TrialPosition {
  directionIndex: number;
  repetitionIndex: number;
  complete: boolean;
}

export function nextTrialPosition(
  directionIndex: number,
  repetitionIndex: number,
  repetitions: number,
  directionCount: number,
): TrialPosition {
  if (repetitionIndex + 1 < repetitions) return { directionIndex, repetitionIndex: repetitionIndex + 1, complete: false };
  if (directionIndex + 1 < directionCount) return { directionIndex: directionIndex + 1, repetitionIndex: 0, complete: false };
  return { directionIndex, repetitionIndex, complete: true };
}


/** Head angles on the live board, in percent: ±100° reach 12 % and 88 %. */
export function liveAssessmentPoint(angles: AngleTriple): { x: number; y: number } {
  return { x: 50 + (clamp(angles.yaw, -100, 100) / 100) * 38, y: 50 - (clamp(angles.pitch, -100, 100) / 100) * 38 };
}

export function isCentered(pose: RunnerInput["pose"]): boolean {
  return (
    !!pose &&
    pose.valid &&
    Math.abs(pose.filteredAngles.yaw) <= centeredToleranceDegrees &&
    Math.abs(pose.filteredAngles.pitch) <= centeredToleranceDegrees
  );
}

export function currentDirection(directionIndex: number): AssessmentDirection {
  return assessmentDirectionOrder[directionIndex] ?? assessmentDirectionOrder[assessmentDirectionOrder.length - 1];
}

/** The label of the recenter button for the position just recorded. */
export function recenterButtonLabel(state: Pick<AssessmentRunnerState, "directionIndex" | "repetitionIndex" | "repetitions">): string {
  const next = nextTrialPosition(state.directionIndex, state.repetitionIndex, state.repetitions, assessmentDirectionOrder.length);
  if (next.complete) return "查看结果";
  return next.directionIndex === state.directionIndex ? "休息后，下一次" : "下一方向";
}

const trialPhases: ReadonlySet<AssessmentPhase> = new Set(["countdown", "outbound", "holding", "returnReady", "returning"]);
const accumulatingPhases: ReadonlySet<AssessmentPhase> = new Set(["outbound", "holding", "returning"]);

export type AssessmentKeyAction = "none" | "reachMaximum" | "confirm";

interface KeyEventLike {
  key: string;
  code?: string;
  repeat: boolean;
  target: EventTarget | null;
  preventDefault(): void;
}

const isActivationKey = (e: KeyEventLike) => e.key === " " || e.key === "Spacebar" || e.code === "Space" || e.key === "Enter";

function insideControl(target: EventTarget | null): boolean {
  const el = target as { closest?: (selector: string) => unknown } | null;
  return !!el && typeof el.closest === "function" && !!el.closest("button, input, textarea, select, summary, a");
}

export interface AssessmentRunner {
  getState(): AssessmentRunnerState;
  subscribe(listener: () => void): () => void;
  /** The latest input; a new pose object is accumulated once. */
  setInput(input: RunnerInput): void;
  setRepetitions(repetitions: number): void;
  setPosture(posture: AssessmentPosture): void;
  mounted(): void;
  start(): void;
  begin(): void;
  reachMaximum(): void;
  startReturn(): void;
  confirm(): void;
  next(): void;
  /** The one primary action of the current phase. */
  primary(): void;
  setPaused(paused: boolean): void;
  recalibrate(): void;
  exit(): void;
  keyDown(event: KeyEventLike): AssessmentKeyAction;
  /** Unmounted: timers stop and speech is cancelled; `mounted` brings the runner back. */
  dispose(): void;
}

export function createAssessmentRunner(env: RunnerEnvironment, callbacks: RunnerCallbacks, initialInput: RunnerInput): AssessmentRunner {
  let input = initialInput;
  let lastPose: RunnerInput["pose"] = initialInput.pose;
  let state: AssessmentRunnerState = {
    phase: "setup",
    directionIndex: 0,
    repetitionIndex: 0,
    repetitions: 1,
    posture: "unspecified",
    countdown: 0,
    hold: 0,
    trials: [],
    paused: false,
    notice: "",
    startedAt: null,
    startedMono: null,
    recenterSpoken: false,
    accumulator: null,
    ready: initialInput.ready,
    centered: isCentered(initialInput.pose),
    finished: false,
  };
  const listeners = new Set<() => void>();
  let timer: unknown = null;
  let timerKey = "";
  let disposed = false;

  const spoken = () => spokenDirectionName(currentDirection(state.directionIndex));
  const canAct = () => !state.paused && state.ready && !state.finished;

  function set(patch: Partial<AssessmentRunnerState>) {
    state = { ...state, ...patch };
    syncTimer();
    for (const listener of listeners) listener();
  }

  // One countdown or hold timer at most; a change of phase, count,
  // direction, readiness or pause drops it and arms a full step again.
  function syncTimer() {
    const running = (state.phase === "countdown" || state.phase === "holding") && canAct() && !disposed;
    const key = running
      ? `${state.phase}|${state.phase === "countdown" ? state.countdown : state.hold}|${state.directionIndex}|${state.repetitionIndex}`
      : "";
    if (key === timerKey) return;
    if (timer !== null) env.clock.clearTimer(timer);
    timer = null;
    timerKey = key;
    if (!running) return;
    if (state.phase === "countdown") timer = env.clock.setTimer(countdownStep, runnerTiming.countdownStepMs);
    else timer = env.clock.setTimer(holdStep, runnerTiming.holdStepMs);
  }

  function countdownStep() {
    timer = null;
    timerKey = "";
    if (state.phase !== "countdown" || !canAct()) return;
    const value = state.countdown - 1;
    if (value > 0) {
      set({ countdown: value });
      return;
    }
    const now = env.clock.now();
    const accumulator: TrialAccumulator = {
      startedAt: env.clock.isoNow(),
      peak: 0,
      peakAt: now,
      overshoots: 0,
      pathLength: 0,
      previous: null,
      points: [],
      submitted: false,
    };
    set({ countdown: 0, accumulator, phase: "outbound" });
    env.speak(`闭眼，${spoken()}至最大幅度。`);
  }

  function holdStep() {
    timer = null;
    timerKey = "";
    if (state.phase !== "holding" || !canAct()) return;
    const value = state.hold - 1;
    if (value > 0) {
      set({ hold: value });
      return;
    }
    set({ hold: 0, phase: "returnReady" });
    env.speak(runnerTexts.holdEnded);
  }

  function accumulate(pose: NonNullable<RunnerInput["pose"]>) {
    const acc = state.accumulator;
    if (!acc || acc.submitted || !accumulatingPhases.has(state.phase) || !canAct()) return;
    const { axis, sign } = directionAxis(currentDirection(state.directionIndex));
    const angles = pose.filteredAngles;
    const v = angles[axis];
    const s = v * sign;
    // The accumulator is private to the runner: it grows in place, without a render per pose.
    if (s > acc.peak) {
      acc.peak = s;
      acc.peakAt = env.clock.now();
    }
    const prev = acc.previous;
    if (prev) {
      const p = prev.filteredAngles;
      acc.pathLength += Math.hypot(angles.yaw - p.yaw, angles.pitch - p.pitch, angles.roll - p.roll);
      const pv = p[axis];
      if (state.phase === "returning" && pv * v < 0 && Math.max(Math.abs(pv), Math.abs(v)) > overshootThresholdDegrees) {
        acc.overshoots += 1;
      }
    }
    acc.points.push({ at: pose.timestampMs, angles: { yaw: angles.yaw, pitch: angles.pitch, roll: angles.roll } });
    acc.previous = pose as PoseSample;
  }

  function finish() {
    env.speak(runnerTexts.finished);
    const samples = input.stopRecording();
    const now = env.clock.now();
    const trials = state.trials;
    const profile = callbacks.profile;
    const session: AssessmentSession = {
      id: env.uuid(),
      participantId: callbacks.participantId,
      startedAt: state.startedAt ?? env.clock.isoNow(),
      endedAt: env.clock.isoNow(),
      durationSeconds: Math.round(Math.max(0, now - (state.startedMono ?? now)) / 1000),
      protocolVersion: assessmentProtocolVersion,
      inputMode: input.inputMode,
      productMode: profile.productMode,
      sampleCount: samples.length,
      deviceName: input.status.deviceName ?? undefined,
      mapping: { ...profile.mapping },
      comfortRange: { ...profile.comfortRange },
      kind: "assessment",
      assessmentRuleVersion: assessmentRuleVersionId,
      directions: [...assessmentDirectionOrder],
      repetitions: state.repetitions,
      assessmentConditions: { posture: state.posture, repetitionProtocol: feedbackRepetitionProtocol },
      trials,
      summary: summarizeAssessment(trials),
    };
    if (session.deviceName === undefined) delete session.deviceName;
    set({ finished: true });
    callbacks.complete(session, samples);
  }

  const runner: AssessmentRunner = {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setInput(next) {
      input = next;
      const pose = next.pose;
      const changed = pose !== lastPose;
      lastPose = pose;
      if (changed && pose) accumulate(pose);
      const centered = isCentered(pose);
      const patch: Partial<AssessmentRunnerState> = {};
      if (next.ready !== state.ready) patch.ready = next.ready;
      if (centered !== state.centered) patch.centered = centered;
      if (Object.keys(patch).length > 0) set(patch);
      if (state.phase === "recenter" && state.centered && !state.recenterSpoken && !state.finished) {
        set({ recenterSpoken: true });
        env.speak(runnerTexts.recentered);
      }
    },
    setRepetitions(repetitions) {
      if (state.phase === "setup" && [1, 3, 6].includes(repetitions)) set({ repetitions });
    },
    setPosture(posture) {
      if (state.phase === "setup") set({ posture });
    },
    mounted() {
      disposed = false;
      syncTimer();
      env.speak(runnerTexts.mounted);
    },
    start() {
      if (state.phase !== "setup" || state.finished) return;
      if (!input.calibrated) {
        env.alert(runnerTexts.notCalibratedAlert);
        return;
      }
      env.cancelSpeech();
      input.startRecording();
      set({
        startedAt: env.clock.isoNow(),
        startedMono: env.clock.now(),
        trials: [],
        notice: "",
        directionIndex: 0,
        repetitionIndex: 0,
        accumulator: null,
        phase: "instruction",
      });
    },
    begin() {
      if (state.phase !== "instruction" || !canAct()) return;
      set({ countdown: runnerTiming.countdownFrom, phase: "countdown" });
      env.speak(`准备${spoken()}。`);
    },
    reachMaximum() {
      if (state.phase !== "outbound" || !canAct()) return;
      set({ hold: runnerTiming.holdFrom, phase: "holding" });
      env.speak(runnerTexts.hold);
    },
    startReturn() {
      if (state.phase !== "returnReady" || !canAct() || !state.accumulator) return;
      state.accumulator.peakAt = env.clock.now();
      set({ phase: "returning" });
      env.speak(runnerTexts.returning);
    },
    confirm() {
      const acc = state.accumulator;
      const pose = input.pose;
      if (state.phase !== "returning" || !canAct() || !acc || acc.submitted || !pose || !pose.valid) return;
      acc.submitted = true;
      const direction = currentDirection(state.directionIndex);
      const { axis } = directionAxis(direction);
      const a = pose.filteredAngles[axis];
      const now = env.clock.now();
      const trial: AssessmentTrial = {
        id: env.uuid(),
        direction,
        trialIndex: state.repetitionIndex + 1,
        startedAt: acc.startedAt,
        submittedAt: env.clock.isoNow(),
        absoluteError: round(Math.abs(a), 2),
        constantError: round(a, 2),
        returnTimeMs: Math.round(Math.max(0, now - acc.peakAt)),
        overshootCount: acc.overshoots,
        trajectoryLength: round(acc.pathLength, 2),
        smoothness: pointSeriesSmoothness(acc.points),
        peakExcursion: Math.max(0, round(acc.peak, 2)),
        inputMode: input.inputMode,
      };
      set({ trials: [...state.trials, trial], phase: "recenter", recenterSpoken: false, centered: isCentered(pose) });
      env.speak(runnerTexts.recenter);
    },
    next() {
      if (state.phase !== "recenter" || !canAct() || !state.centered) return;
      const position = nextTrialPosition(state.directionIndex, state.repetitionIndex, state.repetitions, assessmentDirectionOrder.length);
      if (position.complete) {
        finish();
        return;
      }
      set({
        directionIndex: position.directionIndex,
        repetitionIndex: position.repetitionIndex,
        recenterSpoken: false,
        accumulator: null,
        phase: "instruction",
      });
    },
    primary() {
      switch (state.phase) {
        case "instruction":
          return runner.begin();
        case "outbound":
          return runner.reachMaximum();
        case "returnReady":
          return runner.startReturn();
        case "returning":
          return runner.confirm();
        case "recenter":
          return runner.next();
        default:
          return;
      }
    },
    setPaused(paused) {
      if (paused !== state.paused && !state.finished) set({ paused });
    },
    recalibrate() {
      if (state.finished) return;
      if (!input.calibrate()) {
        set({ notice: runnerTexts.calibrationFailed });
        return;
      }
      // A trial under way was measured against the old neutral pose: it
      // starts again from its instruction rather than mixing the two.
      const patch: Partial<AssessmentRunnerState> = { notice: runnerTexts.calibrationNotice };
      if (trialPhases.has(state.phase)) Object.assign(patch, { phase: "instruction", accumulator: null, countdown: 0, hold: 0 });
      set(patch);
      env.speak(runnerTexts.calibrated);
    },
    exit() {
      if (state.finished) return;
      env.cancelSpeech();
      if (state.phase !== "setup") input.stopRecording();
      set({ finished: true });
      callbacks.back();
    },
    keyDown(event) {
      if (!isActivationKey(event)) return "none";
      if (event.repeat) {
        event.preventDefault();
        return "none";
      }
      if (!canAct() || insideControl(event.target)) return "none";
      event.preventDefault();
      if (state.phase === "outbound") {
        runner.reachMaximum();
        return "reachMaximum";
      }
      if (state.phase === "returning") {
        runner.confirm();
        return "confirm";
      }
      return "none";
    },
    dispose() {
      disposed = true;
      if (timer !== null) env.clock.clearTimer(timer);
      timer = null;
      timerKey = "";
      env.cancelSpeech();
    },
  };
  return runner;
}
