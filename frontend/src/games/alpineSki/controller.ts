// The ski run without React: the phases (setup, playing, recovering, paused,
// complete), the pause triggers with the game's own texts, the shared motion
// recorders of the head and the chest, the frame step (gate, rules, scene)
// and the record. The screen owns one controller per mount and re-renders
// when it reports a change.
import { createMotionRecorder, type MotionRecorder } from "../../frame/sessionClock";
import type { PauseTriggerTable } from "../../frame/pauseTriggers";
import type { Participant } from "../../frame/types";
import type { ZuzuProfile } from "../../data/model";
import type { FinishedSession } from "../../frame/types";
import type { PoseInput, PoseSample, ThoraxPoseInput, ThoraxPoseSample } from "../../input/types";
import { alpineSkiCourseLength, alpineSkiSectionAt } from "./course";
import {
  advanceAlpineSkiRun,
  alpineSkiControlFromPose,
  alpineSkiFirstMessage,
  alpineSkiFrameGate,
  alpineSkiStartMessage,
  armAlpineSkiTool,
  createAlpineSkiRuntime,
  createAlpineSkiTally,
  type AlpineSkiRunState,
  type AlpineSkiRuntime,
  type AlpineSkiTally,
} from "./rules";
import { alpineSkiMotionSummary, buildAlpineSkiSession, defaultAlpineSkiChoices, type AlpineSkiChoices } from "./record";
import type { AlpineSkiAssetStatus, AlpineSkiSceneHandle } from "./sceneTypes";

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

/** What pauses a running run from outside, with its text. */
export const alpineSkiPauseTriggers: PauseTriggerTable = Object.freeze({
  hidden: alpineSkiPauseTexts.window,
  blur: alpineSkiPauseTexts.window,
  escape: alpineSkiPauseTexts.paused,
});

export const initialAlpineSkiHud: AlpineSkiHudSnapshot = {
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

export function alpineSkiHudOf(r: AlpineSkiRuntime, t: AlpineSkiTally): AlpineSkiHudSnapshot {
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

/** What the controller reads of the screen's props (the latest on every call). */
export interface AlpineSkiControllerProps {
  participant: Participant;
  profile: ZuzuProfile;
  input: PoseInput;
  thoraxInput: ThoraxPoseInput;
  complete: (session: FinishedSession, samples: PoseSample[], thoraxSamples?: ThoraxPoseSample[]) => void;
}

const angles = (ref: { current: { filteredAngles: { yaw: number; pitch: number } } | null }) => ref.current?.filteredAngles ?? null;

export class AlpineSkiController {
  state: AlpineSkiRunState = "setup";
  choices: AlpineSkiChoices = defaultAlpineSkiChoices;
  status: AlpineSkiAssetStatus = { ready: false, failures: [] };
  pauseMessage: string = alpineSkiPauseTexts.paused;
  hud: AlpineSkiHudSnapshot = initialAlpineSkiHud;
  runtime: AlpineSkiRuntime = createAlpineSkiRuntime();
  tally: AlpineSkiTally = createAlpineSkiTally();
  scene: AlpineSkiSceneHandle | null = null;
  /** Called when something visible changed (the screen's re-render). */
  onChange: () => void = () => undefined;
  private resumeState: "playing" | "recovering" = "playing";
  private startedAt = "";
  private finished = false;
  private lastFrame = 0;
  private head: MotionRecorder<PoseSample> = createMotionRecorder();
  private chest: MotionRecorder<ThoraxPoseSample> = createMotionRecorder();

  constructor(private readonly props: () => AlpineSkiControllerProps) {}

  private get dual(): boolean {
    return this.choices.strategy === "dualImu";
  }

  get inputsReady(): boolean {
    const p = this.props();
    return p.input.ready && (!this.dual || p.thoraxInput.ready);
  }

  get streamsLive(): boolean {
    const p = this.props();
    return p.input.streamReady && (!this.dual || p.thoraxInput.streamReady);
  }

  get startAllowed(): boolean {
    return this.status.ready && this.inputsReady;
  }

  get running(): boolean {
    return this.state === "playing" || this.state === "recovering";
  }

  private setState(next: AlpineSkiRunState): void {
    this.state = next;
    this.onChange();
  }

  choose<K extends keyof AlpineSkiChoices>(key: K, value: AlpineSkiChoices[K]): void {
    this.choices = { ...this.choices, [key]: value };
    this.onChange();
  }

  setStatus(next: AlpineSkiAssetStatus): void {
    this.status = { ready: next.ready, failures: [...next.failures], ...(next.preparing ? { preparing: next.preparing } : {}) };
    this.onChange();
  }

  stopRecorders(): void {
    const p = this.props();
    this.head.pause(p.input);
    this.chest.pause(p.thoraxInput);
  }

  pause(message: string): void {
    const current = this.state;
    if (current !== "playing" && current !== "recovering") return;
    this.resumeState = current;
    this.state = "paused";
    this.stopRecorders();
    this.lastFrame = 0;
    this.pauseMessage = message;
    this.onChange();
  }

  finish(): void {
    const current = this.state;
    if (this.finished || current === "setup" || current === "complete") return;
    this.finished = true;
    this.state = "complete";
    const p = this.props();
    const headSamples = this.head.finish(p.input);
    const chestSamples = this.chest.finish(p.thoraxInput);
    const record = buildAlpineSkiSession({
      participant: p.participant,
      profile: p.profile,
      input: p.input,
      choices: this.choices,
      runtime: this.runtime,
      tally: this.tally,
      startedAt: this.startedAt,
      endedAt: new Date().toISOString(),
      sampleCount: headSamples.length,
      motion: alpineSkiMotionSummary(this.head.segments),
    });
    this.hud = alpineSkiHudOf(this.runtime, this.tally);
    this.onChange();
    if (this.dual) p.complete(record, headSamples, chestSamples);
    else p.complete(record, headSamples);
  }

  start(): void {
    if (!this.startAllowed) return;
    const p = this.props();
    if (!p.input.calibrate()) return;
    if (this.dual && !p.thoraxInput.calibrate()) return;
    const runtime = createAlpineSkiRuntime();
    armAlpineSkiTool(runtime, this.choices.tool);
    this.runtime = runtime;
    this.tally = createAlpineSkiTally(alpineSkiStartMessage);
    this.finished = false;
    this.startedAt = new Date().toISOString();
    this.lastFrame = 0;
    this.head = createMotionRecorder();
    this.chest = createMotionRecorder();
    this.head.begin(p.input);
    if (this.dual) this.chest.begin(p.thoraxInput);
    this.state = "playing";
    this.hud = alpineSkiHudOf(runtime, this.tally);
    this.onChange();
  }

  resume(): void {
    if (this.state !== "paused" || !this.inputsReady) return;
    const p = this.props();
    this.head.resume(p.input);
    if (this.dual) this.chest.resume(p.thoraxInput);
    this.lastFrame = 0;
    this.setState(this.resumeState);
  }

  recalibrate(): void {
    this.pause(alpineSkiPauseTexts.calibrating);
    this.pauseMessage = alpineSkiPauseTexts.calibrating;
    const p = this.props();
    const headOk = p.input.calibrate();
    const chestOk = this.dual ? p.thoraxInput.calibrate() : true;
    this.pauseMessage = headOk && chestOk ? alpineSkiPauseTexts.calibrated : alpineSkiPauseTexts.calibrationFailed;
    this.onChange();
  }

  /** A pause trigger: Escape only while the run moves (then it is taken from the page). */
  trigger(text: string, event?: Pick<KeyboardEvent, "preventDefault" | "stopPropagation">): void {
    if (!this.running) return;
    event?.preventDefault();
    event?.stopPropagation();
    this.pause(text);
  }

  /** One displayed frame: gate, step the rules, draw. */
  frame(t: number): void {
    const p = this.props();
    const c = this.choices;
    const dualNow = this.dual;
    const head = angles(p.input.poseRef);
    const chest = angles(p.thoraxInput.poseRef);
    const inputOk = p.input.ready && head !== null && (!dualNow || (p.thoraxInput.ready && chest !== null));
    const visible = typeof document === "undefined" || document.visibilityState !== "hidden";
    const gap = this.lastFrame === 0 ? 0 : t - this.lastFrame;
    const current = this.state;
    const verdict = alpineSkiFrameGate(current, inputOk && visible, gap);
    if (verdict === "pause") {
      this.pause(inputOk ? alpineSkiPauseTexts.frame : alpineSkiPauseTexts.inputLost);
    } else if (verdict === "advance" && (current === "playing" || current === "recovering")) {
      if (this.lastFrame === 0) this.lastFrame = t;
      const dt = Math.min(0.05, Math.max(0.001, (t - this.lastFrame) / 1000));
      this.lastFrame = t;
      const control = alpineSkiControlFromPose({ yaw: (dualNow ? chest?.yaw : head?.yaw) ?? 0, pitch: head?.pitch ?? 0 }, p.profile.comfortRange, !dualNow);
      const out = advanceAlpineSkiRun(this.runtime, this.tally, current, control, dt, c.equipment);
      if (out.state !== current) this.setState(out.state);
      if (out.finished) this.finish();
      else {
        this.hud = alpineSkiHudOf(this.runtime, this.tally);
        this.onChange();
      }
    } else {
      this.lastFrame = t;
    }
    const headYaw = head?.yaw ?? 0;
    const tally = this.tally;
    this.scene?.render({
      runtime: this.runtime,
      equipment: c.equipment,
      suit: c.suit,
      camera: c.camera,
      viewYawDegrees: dualNow ? headYaw : headYaw / 4,
      collectedCoins: tally.coins,
      collectedPickups: tally.pickups,
      passedGates: tally.passedGates,
      missedGates: tally.missedGates,
      passedCheckpoints: tally.checkpoints,
      falling: this.state === "recovering",
      now: this.runtime.elapsedMs,
    });
  }
}
