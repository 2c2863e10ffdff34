// The target-guard run controller, outside React: bring the controlled
// point (head, or chest with the head held centred) onto each target and
// hold it there. It keeps the phases, the settings, the pause texts of the
// outside triggers as a table, the shared motion recorder (and the chest's
// samples), one frame step per animation frame while playing and the record
// handed to `complete`. Dots, target and hold bar move by direct style
// writes on the board's elements; the readouts in the snapshot change at
// most every 80 ms. `useTargetGuardController` runs it for the screen.
import type { FrameTick } from "../../frame/frameDriver";
import { summarizeMotionSamples } from "../../frame/motionSummary";
import type { PauseTriggerTable } from "../../frame/pauseTriggers";
import { createMotionRecorder } from "../../frame/sessionClock";
import { createSnapshotStore } from "../../frame/snapshotStore";
import type { GameScreenProps } from "../../frame/types";
import { pauseReasons } from "../../frame/useGameLifecycle";
import type { ThoraxPoseInput, ThoraxPoseSample } from "../../input/types";
import { clamp } from "../../math";
import { buildTargetGuardSession } from "./record";
import {
  defaultTargetGuardSettings,
  newTargetGuardRun,
  resumeTargetGuardRun,
  smoothApproach,
  stepTargetGuard,
  targetGuardConstants,
  targetPosition,
  type TargetGuardPhase,
  type TargetGuardRun,
  type TargetGuardSettings,
  type YawPitch,
} from "./rules";

/** The outside events that pause a running session, with their texts. */
export const targetGuardPauseTriggers: PauseTriggerTable = Object.freeze({ hidden: pauseReasons.pageHidden, escape: pauseReasons.paused });

export interface TargetGuardGameProps extends GameScreenProps {
  thoraxInput: ThoraxPoseInput;
}

/** What the controller needs of the screen: its props and the frame clock. */
export type TargetGuardHost = TargetGuardGameProps & { clock: { now(): number } };

export interface Readouts {
  completed: number;
  index: number;
  headError: number;
  ring: number;
}

/** What the screen shows, replaced as a whole whenever any of it changes. */
export interface TargetGuardSnapshot {
  settings: TargetGuardSettings;
  phase: TargetGuardPhase;
  pauseReason: string;
  readouts: Readouts;
  note: string;
}

const zeroReadouts: Readouts = { completed: 0, index: 0, headError: 0, ring: 0 };

const angles = (ref: { current: { filteredAngles: YawPitch } | null }): YawPitch => {
  const a = ref.current?.filteredAngles;
  return { yaw: a?.yaw ?? 0, pitch: a?.pitch ?? 0 };
};

const element = <T extends HTMLElement>(): { current: T | null } => ({ current: null });

/** Whether the session's inputs are ready: the head, and the chest too with two sensors. */
export function targetGuardReady(host: Pick<TargetGuardHost, "input" | "thoraxInput">, settings: TargetGuardSettings): boolean {
  return host.input.ready && (settings.strategy !== "dualImu" || host.thoraxInput.ready);
}

export class TargetGuardController {
  private readonly store = createSnapshotStore<TargetGuardSnapshot>({
    settings: defaultTargetGuardSettings,
    phase: "setup",
    pauseReason: pauseReasons.paused,
    readouts: zeroReadouts,
    note: "",
  });
  readonly getSnapshot = this.store.get;
  readonly subscribe = this.store.subscribe;
  /** The board's elements the frame step moves. */
  readonly elements = {
    dartboard: element<HTMLDivElement>(),
    targetEl: element<HTMLDivElement>(),
    headDot: element<HTMLSpanElement>(),
    chestDot: element<HTMLSpanElement>(),
    controlDot: element<HTMLSpanElement>(),
    headTrack: element<HTMLDivElement>(),
    controlTrack: element<HTMLDivElement>(),
    holdBar: element<HTMLSpanElement>(),
  };
  private host: TargetGuardHost;
  private run: TargetGuardRun = newTargetGuardRun(defaultTargetGuardSettings);
  private readonly recorder = createMotionRecorder();
  private chestSamples: ThoraxPoseSample[] = [];
  private startedAt = "";
  private lastReadout = 0;
  private drawn = { head: { yaw: 0, pitch: 0 }, chest: { yaw: 0, pitch: 0 }, target: { yaw: 0, pitch: 0 } };
  private geometry = { headOffset: 0, controlOffset: 0, boardRadius: 0 };

  constructor(host: TargetGuardHost) {
    this.host = host;
  }

  setHost(next: TargetGuardHost): void {
    this.host = next;
  }

  private get phase(): TargetGuardPhase {
    return this.store.get().phase;
  }

  private get settings(): TargetGuardSettings {
    return this.store.get().settings;
  }

  private get dual(): boolean {
    return this.settings.strategy === "dualImu";
  }

  get ready(): boolean {
    return targetGuardReady(this.host, this.settings);
  }

  /** Changes the settings while they may be edited (on the setup and after a session). */
  choose = (patch: Partial<TargetGuardSettings>): void => {
    const { phase, settings } = this.store.get();
    if (phase === "setup" || phase === "complete") this.store.set({ settings: { ...settings, ...patch } });
  };

  /** Reads the board's size (on mount, a mode change and resizes). */
  measure(): void {
    const { headTrack, controlTrack, dartboard } = this.elements;
    const width = (el: HTMLElement | null) => el?.getBoundingClientRect().width ?? 0;
    const box = dartboard.current?.getBoundingClientRect();
    this.geometry = {
      headOffset: 0.35 * width(headTrack.current),
      controlOffset: 0.35 * width(controlTrack.current),
      boardRadius: 0.42 * Math.min(box?.width ?? 0, box?.height ?? 0),
    };
  }

  /** Puts the dots and the target where the drawn poses are. */
  place(): void {
    const s = this.settings;
    const g = this.geometry;
    const { headDot, controlDot, chestDot, targetEl } = this.elements;
    const move = (el: HTMLElement | null, x: number, y = 0) => {
      if (el) el.style.transform = `translate(${x}px, ${y}px) translate(-50%, -50%)`;
    };
    const { head, chest, target } = this.drawn;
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
  }

  private showHold(progress: number): void {
    const bar = this.elements.holdBar.current;
    if (bar) bar.style.transform = `scaleX(${progress})`;
  }

  /** Outside play the board shows a still picture of the poses and the target. */
  showStill(): void {
    if (this.phase === "playing") return;
    const { settings, readouts } = this.store.get();
    this.drawn = {
      head: angles(this.host.input.poseRef),
      chest: angles(this.host.thoraxInput.poseRef),
      target: targetPosition(settings.mode, readouts.index, settings.horizontal, settings.vertical),
    };
    this.place();
  }

  private stopChest(): void {
    if (this.dual) this.chestSamples.push(...this.host.thoraxInput.stopRecording());
  }

  pause = (reason: string = pauseReasons.paused): void => {
    if (this.phase !== "playing") return;
    this.recorder.pause(this.host.input);
    this.stopChest();
    this.run = { ...this.run, holdStart: null, lastFrame: null };
    this.showHold(0);
    this.store.set({ pauseReason: reason, phase: "paused" });
  };

  start = (): void => {
    const { input, thoraxInput } = this.host;
    const { settings, phase } = this.store.get();
    if (!this.ready || phase === "playing" || phase === "paused") return;
    if (!input.calibrate()) {
      this.store.set({ note: input.error });
      return;
    }
    if (this.dual && !thoraxInput.calibrate()) {
      this.store.set({ note: thoraxInput.error });
      return;
    }
    this.store.set({ note: "" });
    this.chestSamples = [];
    this.recorder.begin(input);
    if (this.dual) thoraxInput.startRecording();
    this.startedAt = new Date().toISOString();
    this.run = newTargetGuardRun(settings);
    this.lastReadout = 0;
    this.drawn = {
      head: angles(input.poseRef),
      chest: angles(thoraxInput.poseRef),
      target: targetPosition(settings.mode, 0, settings.horizontal, settings.vertical),
    };
    this.showHold(0);
    this.store.set({ readouts: zeroReadouts, phase: "playing" });
  };

  resume = (): void => {
    if (!this.ready || this.phase !== "paused") return;
    this.recorder.resume(this.host.input);
    if (this.dual) this.host.thoraxInput.startRecording();
    this.run = resumeTargetGuardRun(this.run, this.host.clock.now());
    this.store.set({ phase: "playing" });
  };

  recalibrate = (): void => {
    this.pause(pauseReasons.recalibrated);
    this.host.input.calibrate();
    if (this.dual) this.host.thoraxInput.calibrate();
  };

  /** Ends a running or paused session and hands its record over. */
  finishAndSave = (): void => {
    const was = this.phase;
    if (was !== "playing" && was !== "paused") return;
    const { input, participant, profile, complete } = this.host;
    if (was === "playing") {
      this.recorder.pause(input);
      this.stopChest();
    }
    this.store.set({ phase: "complete" });
    const samples = this.recorder.finish(input);
    const session = buildTargetGuardSession({
      participant,
      profile,
      input,
      startedAt: this.startedAt,
      endedAt: new Date().toISOString(),
      sampleCount: samples.length,
      run: this.run,
      motion: this.recorder.summarize(summarizeMotionSamples),
    });
    complete(session, samples, this.dual ? [...this.chestSamples] : undefined);
  };

  /** One frame while playing: the rules' step, the dots eased toward the poses, the hold bar, the readouts now and then. */
  frame(tick: FrameTick): void {
    if (this.phase !== "playing") return;
    if (!this.ready) {
      this.pause(pauseReasons.inputLost);
      return;
    }
    const head = angles(this.host.input.poseRef);
    const chest = angles(this.host.thoraxInput.poseRef);
    const frame = stepTargetGuard(this.run, tick.nowMs, head, chest);
    this.run = frame.run;
    const s = this.settings;
    const target = targetPosition(s.mode, frame.run.index, s.horizontal, s.vertical);
    const d = this.drawn;
    const dt = frame.dtSeconds;
    const { dotRate, targetRate } = targetGuardConstants;
    d.head = { yaw: smoothApproach(d.head.yaw, head.yaw, dotRate, dt), pitch: smoothApproach(d.head.pitch, head.pitch, dotRate, dt) };
    d.chest = { yaw: smoothApproach(d.chest.yaw, chest.yaw, dotRate, dt), pitch: smoothApproach(d.chest.pitch, chest.pitch, dotRate, dt) };
    d.target = { yaw: smoothApproach(d.target.yaw, target.yaw, targetRate, dt), pitch: smoothApproach(d.target.pitch, target.pitch, targetRate, dt) };
    this.place();
    this.showHold(frame.progress);
    if (frame.finished) {
      this.finishAndSave();
      return;
    }
    if (frame.completedTarget || tick.nowMs - this.lastReadout >= targetGuardConstants.readoutMs) {
      this.lastReadout = tick.nowMs;
      this.store.set({ readouts: { completed: frame.run.completed, index: frame.run.index, headError: frame.headError, ring: frame.ring } });
    }
  }

  /** Lost readiness pauses a running session. */
  readinessChanged(): void {
    if (!this.ready) this.pause(pauseReasons.inputLost);
  }

  /** Leaving the screen stops both inputs' recordings. */
  dispose(): void {
    this.host.input.stopRecording();
    this.host.thoraxInput.stopRecording();
  }
}
