// The ride itself, without React: the phases (setup, practice, countdown,
// playing, paused, crashed), the frame loop with its equal sub-steps of at
// most 20 ms (a frame gap over 0.25 s pauses instead of simulating), crashes
// with recalibration and invulnerability, pause and resume from standstill,
// recording split at every stop, camera cycling, leaving, and the record (built
// in `record.ts`); the ride's state and its pure rules are in `rules.ts`. The screen owns one
// controller per mount and re-renders when it reports a change; the scene is
// drawn through `draw`.
import type { Participant, ZuzuProfile } from "../../data/model";
import type { FinishedSession } from "../../frame/types";
import type { PoseInput, PoseSample } from "../../input/types";
import {
  applySteeringCurve,
  approachSteering,
  clampRiderLateral,
  lateralTargetFromSteering,
  motorcycleFor,
  queueDelayedSteering,
  steeringFromYaw,
  stepLateralSpring,
  takeDelayedSteering,
  touchesGuardrail,
} from "./catalogue";
import { challengeProgress, pushRecentEvent, type CameraMode, type TrafficRacerSetup } from "./coaching";
import { controlGuideHoldProgress, controlGuideTarget, isGuideLaneClear, pauseControlGuide, updateControlGuide } from "./controlGuide";
import { powertrainAtSpeed, stepPowertrain, type PowertrainState } from "./powertrain";
import { findTrafficCollision, resetTrafficAfterCrash, stepTraffic, trafficDifficultyAt, type OvertakeEvent } from "./traffic";
import { createRacerState, LongFrameJudge, practiceTargets, racerHudSnapshot, splitFrameSteps, type RacerHudSnapshot, type RacerState } from "./rules";
import { buildTrafficRacerRecord, type RacerEndedBy } from "./record";
import type { RacerFrameInput } from "./scene";

export type RacerPhase = "idle" | "practice" | "countdown" | "playing" | "paused" | "crashed";

export const longPauseMessage = "画面刚才出现较长停顿，已暂停。准备好后继续。";
export const inputLostMessage = "输入中断。恢复连接并校准后，点击继续。";
export const connectFirstMessage = "请连接设备并校准中立位，然后点击开始。";
export const connectToContinueMessage = "请连接输入并校准中立位，再继续。";

export type RacerInput = Pick<PoseInput, "ready" | "streamReady" | "calibrated" | "calibrate" | "startRecording" | "stopRecording" | "poseRef" | "inputMode" | "status">;

export interface RacerSound {
  resume(): void;
  setVolumes(music: number, effects: number): void;
  setMusicActive(active: boolean): void;
  stopMusic(): void;
  updateDriving(speedMps: number, topSpeedMps: number, active: boolean, vehicleId?: string, powertrain?: PowertrainState): void;
  playCollision(): void;
  playCheckpoint(): void;
  playOvertake(event: OvertakeEvent): void;
  close(): void;
}

export interface RacerControllerOptions {
  participant: Pick<Participant, "id">;
  profile: Pick<ZuzuProfile, "comfortRange" | "mapping" | "productMode">;
  input: () => RacerInput;
  setup: TrafficRacerSetup;
  /** The page clock, milliseconds (the frame driver's). */
  now: () => number;
  complete: (session: FinishedSession, samples: PoseSample[]) => void;
  back: () => void;
  createSound?: () => RacerSound;
  /** Draws one frame of the scene; throws on a renderer failure. */
  draw?: (frame: RacerFrameInput, dtSeconds: number) => void;
  /** Called when something visible changed. */
  onChange?: () => void;
  randomId?: () => string;
  /**
   * The page draws on a CPU rasteriser: a slow frame that is usual for the
   * machine neither pauses the ride nor jumps it ahead (it simulates at most
   * 0.25 s, so the ride runs slower than the clock instead of unseen).
   */
  softwareRenderer?: boolean;
}

const randomUuid = () =>
  typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : "xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx".replace(/x/g, () => Math.floor(Math.random() * 16).toString(16));

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class RacerController {
  phase: RacerPhase = "idle";
  setup: TrafficRacerSetup;
  state: RacerState;
  recording = false;
  segments: PoseSample[][] = [];
  startTime = "";
  countdownDeadline = 0;
  pausedFromPractice = false;
  practiceStep = 0;
  practiceHold = 0;
  sound: RacerSound | null = null;
  vehicleReady = false;
  rendering = false;
  loadError = "";
  /** The scene's preparation step while the start waits for it. */
  preparation = "";
  message = "";
  countdownSeconds = 3;
  crashSeconds = 0;
  notice: OvertakeEvent | null = null;
  hud: RacerHudSnapshot;
  /** Set when a drawing error ended the loop. */
  loopStopped = false;
  private previousFrame: number | null = null;
  private lastHudAt = Number.NEGATIVE_INFINITY;
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  private unmounted = false;
  private trustCalibration = false;
  private readonly longFrames: LongFrameJudge;

  constructor(private readonly o: RacerControllerOptions) {
    this.longFrames = new LongFrameJudge(o.softwareRenderer === true);
    this.setup = o.setup;
    this.state = createRacerState(o.setup);
    this.hud = racerHudSnapshot(this.state);
  }

  /** Called when something visible changed (the screen's re-render). */
  onChange?: () => void;

  private changed(): void {
    if (!this.unmounted) (this.onChange ?? this.o.onChange)?.();
  }

  private get input(): RacerInput {
    return this.o.input();
  }

  /**
   * Whether the input is ready. A calibration that just succeeded counts
   * before the input's own state (a re-render away) says so.
   */
  private inputReady(): boolean {
    const input = this.input;
    if (input.ready) {
      this.trustCalibration = false;
      return true;
    }
    return this.trustCalibration && input.streamReady && !input.calibrated;
  }

  private calibrate(): boolean {
    const ok = this.input.calibrate();
    this.trustCalibration = ok;
    return ok;
  }

  private get bike() {
    return motorcycleFor(this.setup.vehicle);
  }

  get canStart(): boolean {
    return this.vehicleReady && !this.loadError;
  }

  // ------------------------------------------------------------ recording

  private stopRecording(): void {
    if (this.recording) {
      const samples = this.input.stopRecording();
      if (samples.length > 0) this.segments.push(samples);
      this.recording = false;
      pauseControlGuide(this.state.controlGuide, this.state.elapsedMs);
    }
  }

  private startRecordingNow(): void {
    this.input.startRecording();
    this.recording = true;
  }

  private ensureSound(): void {
    if (!this.sound && this.o.createSound) {
      try {
        this.sound = this.o.createSound();
      } catch {
        this.sound = null;
      }
    }
    this.sound?.setVolumes(this.setup.musicVolume, this.setup.effectsVolume);
    this.sound?.resume();
  }

  private clearNotice(): void {
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    this.notice = null;
  }

  // ---------------------------------------------------------------- setup

  changeSetup(next: TrafficRacerSetup): void {
    this.setup = next;
    this.sound?.setVolumes(next.musicVolume, next.effectsVolume);
    if (this.phase === "idle") this.state = createRacerState(next);
    this.changed();
  }

  // -------------------------------------------------------------- starting

  startRacer(practice: boolean): void {
    if (!this.canStart) return;
    this.ensureSound();
    this.stopRecording();
    this.segments = [];
    this.state = createRacerState(this.setup);
    this.pausedFromPractice = practice;
    this.practiceStep = 0;
    this.practiceHold = 0;
    this.startTime = "";
    this.clearNotice();
    this.message = "";
    this.rendering = false;
    this.previousFrame = null;
    const input = this.input;
    if (!this.inputReady() && !(input.streamReady && this.calibrate())) {
      this.phase = "paused";
      this.message = connectFirstMessage;
      this.hud = racerHudSnapshot(this.state);
      this.changed();
      return;
    }
    if (practice) this.phase = "practice";
    else {
      this.countdownDeadline = this.o.now() + 3000;
      this.countdownSeconds = 3;
      this.phase = "countdown";
    }
    this.sound?.setMusicActive(true);
    this.hud = racerHudSnapshot(this.state);
    this.changed();
  }

  // ------------------------------------------------------------ the frame

  frame(now: number): void {
    if (this.loopStopped || this.unmounted) return;
    const raw = this.previousFrame === null ? 0 : (now - this.previousFrame) / 1000;
    this.previousFrame = now;
    const dt = Math.max(0, raw);
    const renderStep = Math.min(0.04, dt);
    try {
      if (this.phase === "idle") return;
      const ready = this.inputReady();
      const startPhase = this.phase;
      const stall = this.longFrames.isStall(dt);
      if ((startPhase === "playing" || startPhase === "countdown" || startPhase === "practice") && (!ready || stall)) {
        this.pausedFromPractice = startPhase === "practice";
        this.stopRecording();
        this.phase = "paused";
        this.message = ready ? longPauseMessage : inputLostMessage;
        this.changed();
      }
      if (this.phase === "countdown") {
        const remaining = Math.max(0, this.countdownDeadline - now);
        const seconds = Math.ceil(remaining / 1000);
        if (seconds !== this.countdownSeconds) {
          this.countdownSeconds = seconds;
          this.changed();
        }
        if (remaining === 0 && this.inputReady()) {
          this.state.sessionStarted = true;
          if (!this.startTime) this.startTime = new Date().toISOString();
          this.startRecordingNow();
          this.phase = "playing";
          this.changed();
        }
      }
      if ((startPhase === "playing" || startPhase === "practice") && this.inputReady()) {
        for (const t of splitFrameSteps(stall ? dt : Math.min(dt, 0.25))) {
          if (this.phase !== "playing" && this.phase !== "practice") break;
          this.subStep(t, now);
        }
      }
      if (this.phase === "crashed") this.crashFrame(now);
      this.drawFrame(renderStep);
      if (!this.rendering) {
        this.rendering = true;
        this.previousFrame = this.o.now();
        this.changed();
      }
      if (now - this.lastHudAt >= 100) {
        this.lastHudAt = now;
        this.hud = racerHudSnapshot(this.state);
        this.changed();
      }
    } catch (error) {
      this.stopRecording();
      this.sound?.stopMusic();
      this.loadError = `3D 场景渲染中断：${errorText(error)}`;
      this.phase = "paused";
      this.loopStopped = true;
      this.changed();
    }
  }

  frameInput(): RacerFrameInput {
    const s = this.state;
    const guide = this.setup.controlGuide && this.phase === "playing" && s.controlGuide.active;
    const inPractice = this.phase === "practice" || (this.phase === "paused" && this.pausedFromPractice);
    return {
      elapsedSeconds: s.visualElapsedSeconds,
      playerDistance: s.distanceMeters,
      playerLaneX: s.playerLaneX,
      steering: s.steering,
      lateralVelocityMps: s.lateralVelocity,
      speedMps: s.speedMps,
      environment: "countryside",
      traffic: s.traffic,
      cameraMode: this.setup.cameraMode,
      visualMotion: this.setup.visualMotion,
      showMirrors: this.setup.showMirrors,
      showTraffic: !inPractice && (s.sessionStarted || this.phase === "countdown"),
      crashed: this.phase === "crashed",
      crashProgress: this.phase === "crashed" ? Math.min(1, (this.o.now() - s.crashStartedAt) / 3000) : 0,
      controlGate: guide
        ? {
            laneX: lateralTargetFromSteering(this.bike.id, applySteeringCurve(this.bike, controlGuideTarget(s.controlGuide))),
            distanceAhead: Math.max(28, s.speedMps * 1.1),
            progress: controlGuideHoldProgress(s.controlGuide),
          }
        : null,
    };
  }

  private drawFrame(dt: number): void {
    this.o.draw?.(this.frameInput(), dt);
    const active = this.phase === "playing" || this.phase === "practice";
    this.sound?.updateDriving(this.state.speedMps, this.bike.maximumSpeedMps, active, this.bike.id, this.state.powertrain);
  }

  private crashFrame(now: number): void {
    const s = this.state;
    const remaining = Math.max(0, s.crashEndsAt - now);
    const seconds = Math.ceil(remaining / 1000);
    if (seconds !== this.crashSeconds) {
      this.crashSeconds = seconds;
      this.changed();
    }
    s.speedMps = 0;
    if (remaining > 0) return;
    const calibrated = this.input.streamReady ? this.calibrate() : false;
    s.playerLaneX = clampRiderLateral(this.bike.id, s.safeLaneX);
    s.lateralVelocity = 0;
    s.steering = 0;
    s.steeringTarget = 0;
    s.steeringQueue = [];
    s.speedRampStartedAtMs = s.elapsedMs;
    s.invulnerableUntilMs = s.elapsedMs + 1800;
    resetTrafficAfterCrash(s.traffic, this.setup.trafficDifficulty);
    this.message = calibrated ? "已回到安全位置。准备好后继续，也可以结束休息。" : "请恢复输入并校准，再继续。";
    this.pausedFromPractice = false;
    this.phase = "paused";
    this.changed();
  }

  private subStep(t: number, now: number): void {
    const s = this.state;
    const bike = this.bike;
    const practice = this.phase === "practice";
    s.visualElapsedSeconds += t;
    const sample = this.input.poseRef.current;
    const raw = steeringFromYaw(sample?.filteredAngles ?? { yaw: 0 }, this.o.profile.comfortRange, this.setup.rangePercent);
    if (practice) {
      s.steeringTarget = raw;
      if (this.practiceStep < 4) {
        if (Math.abs(raw - practiceTargets[this.practiceStep]!) < 0.1) this.practiceHold += t;
        else this.practiceHold = 0;
        if (this.practiceHold >= 0.55 - 1e-9) {
          this.practiceStep = Math.min(4, this.practiceStep + 1);
          this.practiceHold = 0;
          this.changed();
        }
      }
    } else {
      s.elapsedMs += 1000 * t;
      if (s.elapsedMs - s.lastSteeringSampleAt >= 28) {
        queueDelayedSteering(s.steeringQueue, s.elapsedMs, raw, bike.inputDelayMs);
        s.lastSteeringSampleAt = s.elapsedMs;
      }
      s.steeringTarget = takeDelayedSteering(s.steeringQueue, s.elapsedMs, s.steeringTarget);
    }
    s.steering = approachSteering(s.steering, applySteeringCurve(bike, s.steeringTarget), bike.responseRate, t);
    if (practice) {
      s.speedMps = Math.min(35 / 3.6, s.speedMps + bike.accelerationMps2 * t);
      s.powertrain = powertrainAtSpeed(bike, s.speedMps);
    } else {
      s.powertrain = stepPowertrain(bike, s.elapsedMs - s.speedRampStartedAtMs, this.setup.speedLimitKph);
      s.speedMps = s.powertrain.speedMps;
    }
    const previousX = s.playerLaneX;
    const next = stepLateralSpring({ position: s.playerLaneX, velocity: s.lateralVelocity, target: lateralTargetFromSteering(bike.id, s.steering), handling: bike.handling, deltaSeconds: t });
    s.playerLaneX = next.position;
    s.lateralVelocity = next.velocity;
    const touches = touchesGuardrail(bike.id, s.playerLaneX);
    if (touches) s.playerLaneX = clampRiderLateral(bike.id, s.playerLaneX);
    s.distanceMeters += s.speedMps * t;
    if (practice) return;

    const density = this.setup.trafficDifficulty;
    s.speedIntegral += s.speedMps * t;
    s.maximumSpeedMps = Math.max(s.maximumSpeedMps, s.speedMps);
    s.difficulty = trafficDifficultyAt(s.elapsedMs, s.distanceMeters, density);
    s.peakDifficulty = Math.max(s.peakDifficulty, s.difficulty);
    const invulnerable = s.elapsedMs < s.invulnerableUntilMs;
    const result = stepTraffic(s.traffic, t, s.speedMps, s.elapsedMs, s.difficulty, s.playerLaneX, bike.width, {
      playerLength: bike.length,
      previousPlayerLaneX: previousX,
      playerCollided: touches,
      allowOvertakes: !invulnerable,
      trafficDifficulty: density,
      speedLimitKph: this.setup.speedLimitKph,
    });
    const hit = !invulnerable && !!(result.collisionVehicleId || findTrafficCollision(bike.id, s.playerLaneX, s.traffic));
    if (touches) return this.handleRacerCrash("barrier", now);
    if (hit) return this.handleRacerCrash("traffic", now);
    s.cleanDistanceMeters += s.speedMps * t;
    s.longestCleanDistanceMeters = Math.max(s.longestCleanDistanceMeters, s.cleanDistanceMeters);
    s.overtakes += result.overtakes;
    s.nearMisses += result.nearMisses;
    for (const event of result.overtakeEvents) {
      this.sound?.playOvertake(event);
      s.closestPassMeters = s.closestPassMeters === undefined ? event.clearanceMeters : Math.min(s.closestPassMeters, event.clearanceMeters);
      if (event.nearMiss) {
        pushRecentEvent(s.recentEvents, { kind: "nearMiss", elapsedMs: s.elapsedMs, distanceMeters: s.distanceMeters, speedKph: s.speedMps * 3.6, clearanceMeters: event.clearanceMeters });
        this.showNotice(event);
      }
    }
    if (!s.traffic.some((v) => Math.abs(v.distanceAhead) < 24 && Math.abs(v.laneX - s.playerLaneX) < 2.3)) s.safeLaneX = s.playerLaneX;
    this.guideStep(sample, raw);
    if (this.setup.challenge !== "free" && challengeProgress({ challenge: this.setup.challenge, distanceMeters: s.distanceMeters, nearMisses: s.nearMisses }).complete) {
      s.challengeComplete = true;
      this.sound?.playCheckpoint();
      this.finishRacerSession("challenge");
    }
  }

  private guideStep(sample: PoseSample | null, raw: number): void {
    const s = this.state;
    const bike = this.bike;
    const targetX = lateralTargetFromSteering(bike.id, applySteeringCurve(bike, controlGuideTarget(s.controlGuide)));
    const later = stepPowertrain(bike, s.elapsedMs - s.speedRampStartedAtMs + 4000, this.setup.speedLimitKph).speedMps;
    const clear =
      isGuideLaneClear(s.traffic, s.playerLaneX, targetX, s.speedMps, bike.width) && isGuideLaneClear(s.traffic, s.playerLaneX, targetX, later, bike.width);
    const cycle = updateControlGuide(s.controlGuide, {
      enabled: this.setup.controlGuide && s.elapsedMs >= s.invulnerableUntilMs,
      clear,
      valid: !!sample && sample.valid && sample.calibrated,
      elapsedMs: s.elapsedMs,
      sampleTimestampMs: sample ? sample.timestampMs : Number.NaN,
      steering: raw,
      yawDegrees: sample?.filteredAngles.yaw ?? 0,
      playerLaneX: s.playerLaneX,
      targetLaneX: targetX,
    });
    if (cycle) pushRecentEvent(s.recentEvents, { kind: "controlCycle", elapsedMs: s.elapsedMs, distanceMeters: s.distanceMeters, speedKph: s.speedMps * 3.6 });
  }

  private showNotice(event: OvertakeEvent): void {
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.notice = event;
    this.noticeTimer = setTimeout(() => {
      this.noticeTimer = null;
      this.notice = null;
      this.changed();
    }, 1800);
    this.changed();
  }

  handleRacerCrash(reason: "traffic" | "barrier", now: number): void {
    if (this.phase !== "playing") return;
    const s = this.state;
    this.stopRecording();
    const kind = reason === "traffic" ? "traffic" : s.playerLaneX < 0 ? "leftBarrier" : "rightBarrier";
    s.collisionBreakdown[kind] += 1;
    pushRecentEvent(s.recentEvents, { kind, elapsedMs: s.elapsedMs, distanceMeters: s.distanceMeters, speedKph: s.speedMps * 3.6 });
    s.crashes += 1;
    s.cleanDistanceMeters = 0;
    s.crashReason = reason;
    s.crashStartedAt = now;
    s.crashEndsAt = now + 3000;
    s.speedMps = 0;
    s.powertrain = powertrainAtSpeed(this.bike, 0);
    s.playerLaneX = clampRiderLateral(this.bike.id, s.safeLaneX);
    s.lateralVelocity = 0;
    s.steeringQueue = [];
    resetTrafficAfterCrash(s.traffic, this.setup.trafficDifficulty);
    this.sound?.playCollision();
    this.crashSeconds = 3;
    this.message = "";
    this.clearNotice();
    this.phase = "crashed";
    this.changed();
  }

  // ------------------------------------------------------ pause and resume

  toggleRacerPause(): void {
    const p = this.phase;
    if (p === "playing" || p === "countdown" || p === "practice") {
      this.pausedFromPractice = p === "practice";
      this.stopRecording();
      this.phase = "paused";
      this.message = "";
      this.changed();
      return;
    }
    if (p !== "paused") return;
    if (!this.inputReady()) {
      this.message = connectToContinueMessage;
      this.changed();
      return;
    }
    if (this.pausedFromPractice) {
      this.sound?.resume();
      this.message = "";
      this.phase = "practice";
      this.changed();
      return;
    }
    this.resumeRacerCountdown();
  }

  resumeRacerCountdown(): void {
    if (!this.inputReady()) {
      this.message = connectToContinueMessage;
      this.phase = "paused";
      this.changed();
      return;
    }
    this.stopRecording();
    if (!this.state.sessionStarted) {
      this.state = createRacerState(this.setup);
      this.segments = [];
      this.startTime = "";
    }
    const s = this.state;
    s.speedMps = 0;
    s.powertrain = powertrainAtSpeed(this.bike, 0);
    s.speedRampStartedAtMs = s.elapsedMs;
    this.countdownDeadline = this.o.now() + 3000;
    this.countdownSeconds = 3;
    this.message = "";
    this.phase = "countdown";
    this.ensureSound();
    this.sound?.setMusicActive(true);
    this.changed();
  }

  recalibrateRacer(): void {
    const input = this.input;
    if (!input.streamReady) return;
    const wasRecording = this.recording;
    this.stopRecording();
    const ok = this.calibrate();
    const s = this.state;
    s.steering = 0;
    s.steeringTarget = 0;
    s.lateralVelocity = 0;
    s.steeringQueue = [];
    if (ok) {
      if (wasRecording) this.startRecordingNow();
      this.message = "中立位已重新校准";
    } else {
      if (this.phase === "playing" || this.phase === "countdown" || this.phase === "practice") this.pausedFromPractice = this.phase === "practice";
      this.phase = "paused";
      this.message = "校准失败，请保持头颈正对前方";
    }
    this.changed();
  }

  cycleRacerCamera(): void {
    const order: CameraMode[] = ["chase", "wide", "cockpit"];
    const next = order[(order.indexOf(this.setup.cameraMode) + 1) % order.length]!;
    if (this.state.sessionStarted) this.state.cameraChanged = true;
    this.setup = { ...this.setup, cameraMode: next };
    this.changed();
  }

  // ----------------------------------------------------------------- ending

  leaveRacerSession(): void {
    if (this.state.sessionStarted && this.state.elapsedMs > 0) return this.finishRacerSession("returned");
    this.stopRecording();
    this.sound?.stopMusic();
    this.phase = "idle";
    this.state = createRacerState(this.setup);
    this.changed();
  }

  leaveRacerGame(): void {
    if (this.state.sessionStarted && !this.state.finished) return this.finishRacerSession("returned");
    this.sound?.stopMusic();
    this.stopRecording();
    this.o.back();
  }

  finishRacerSession(endedBy: RacerEndedBy = "manual"): void {
    const s = this.state;
    if (s.finished) return;
    this.stopRecording();
    this.sound?.stopMusic();
    this.clearNotice();
    if (!s.sessionStarted || s.elapsedMs <= 0) {
      this.phase = "idle";
      this.state = createRacerState(this.setup);
      this.changed();
      return;
    }
    s.finished = true;
    this.phase = "idle";
    this.changed();
    const samples = this.segments.flat();
    this.o.complete(this.buildRecord(endedBy, samples.length), samples);
  }

  buildRecord(endedBy: RacerEndedBy, sampleCount: number): FinishedSession {
    return buildTrafficRacerRecord({
      state: this.state,
      setup: this.setup,
      bike: this.bike,
      participant: this.o.participant,
      profile: this.o.profile,
      input: this.input,
      segments: this.segments,
      id: (this.o.randomId ?? randomUuid)(),
      startedAt: this.startTime,
      endedAt: new Date().toISOString(),
      endedBy,
      sampleCount,
    });
  }

  // ------------------------------------------------------------ page events

  handleKey(event: Pick<KeyboardEvent, "key" | "repeat" | "target" | "preventDefault">): void {
    if (event.repeat) return;
    const target = event.target as { tagName?: string } | null;
    const tag = target?.tagName?.toLowerCase();
    if (tag === "input" || tag === "select" || tag === "textarea") return;
    const key = event.key;
    if (key === "Escape") {
      event.preventDefault();
      if (this.phase === "idle") this.leaveRacerGame();
      else this.leaveRacerSession();
    } else if (key === "p" || key === "P") this.toggleRacerPause();
    else if (key === "c" || key === "C") this.cycleRacerCamera();
  }

  pageHidden(): void {
    if (this.phase === "playing" || this.phase === "countdown" || this.phase === "practice") this.toggleRacerPause();
  }

  /** The screen is shown (again: a development build mounts it twice). */
  mount(): void {
    this.unmounted = false;
  }

  unmount(): void {
    this.stopRecording();
    this.clearNotice();
    this.unmounted = true;
    this.sound?.close();
    this.sound = null;
  }
}
