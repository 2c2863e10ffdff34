// The flight itself, without React: the phases from the countdown through
// the flight, pauses and crash stops to the saved record, the frame step
// around the flight model and the scene, the HUD's signal and altitude
// warning, and the sound. The screen owns one controller per mount, hands it
// the latest props each render, and shows what the controller reports
// through its `FlightScreenPort`.
import type { ZuzuProfile, Participant } from "../../data/model";
import type { FrameTick } from "../../frame/frameDriver";
import type { PauseTriggerTable } from "../../frame/pauseTriggers";
import type { FlightGameScreenProps } from "../../programs/types";
import { routeCheckpoints, routeLength } from "../world/index";
import { mapHeadPoseToFlightControl } from "./aircraft";
import type { CameraMode } from "./cockpit";
import { FlightAudio } from "./flightAudio";
import {
  altitudeWarningLevel,
  crashStep,
  createFlightState,
  flightDtSeconds,
  flightStep,
  frameStepMs,
  shiftFlightForPause,
  type FlightContext,
  type FlightMode,
  type FlightSessionState,
  type FlightState,
} from "./flightModel";
import type { FlightScene } from "./scene";
import type { FlightTerrainId } from "../world/index";
import { altitudeVignetteOpacity, headSignalOffset } from "./hudMath";
import type { ValleyFlightSetup } from "./setup";
import { saveFlightRecord } from "./record";
import { flightHudSnapshot, type FlightHudSnapshot } from "./standings";

/** What `watchFlight` sees of a frame. */
export interface FlightWatch {
  flight: Readonly<FlightState>;
  phase: FlightSessionState;
  mode: FlightMode;
  terrain: FlightTerrainId;
  nowMs: number;
}

/** The screen's part of the flight: what the controller needs of the props. */
export interface FlightControllerProps {
  participant: Participant;
  profile: ZuzuProfile;
  input: FlightGameScreenProps["input"];
  back: () => void;
  complete: FlightGameScreenProps["complete"];
  createAudio?: () => FlightAudio;
  watchFlight?: (view: FlightWatch) => void;
}

/** What the controller reports to the screen (React state setters). */
export interface FlightScreenPort {
  phase(next: FlightSessionState): void;
  message(text: string): void;
  countdown(value: number): void;
  crashSeconds(seconds: number): void;
  calibrationWait(waiting: boolean): void;
  flightStarted(started: boolean): void;
  snapshot(snapshot: FlightHudSnapshot): void;
  /** Drawing failed: the scene is no longer ready and the text explains why. */
  drawFailed(text: string): void;
}

/** The page elements a frame writes to directly (no re-render per frame). */
export interface FlightElements {
  root: HTMLElement | null;
  canvas: HTMLCanvasElement | null;
  arrow: HTMLElement | null;
}

/**
 * The outside events that pause a flight: Escape only (it leaves the setup
 * screen instead). The flight's pause card has no text of its own.
 */
export const flightPauseTriggers: PauseTriggerTable = { escape: "" };

export class ValleyFlightController {
  phase: FlightSessionState = "idle";
  resumePhase: FlightSessionState = "idle";
  pausedAt = 0;
  setup: ValleyFlightSetup;
  camera: CameraMode = "chase";
  mapExpanded = false;
  /** Null until the elevation data is in. */
  flight: FlightState | null = null;
  /** The scene being drawn (null between builds). */
  scene: FlightScene | null = null;
  /** A draw or a build failed: frames stop until the scene is built again. */
  failed = false;
  private message: { text: string; clearAt: number | null } = { text: "", clearAt: null };
  private countdownState = { value: 3, nextAt: 0, running: false };
  private startedAt: string | null = null;
  private lastFrame: number | null = null;
  private lastHud = -Infinity;
  private audioOut: FlightAudio | null = null;

  constructor(
    private props: FlightControllerProps,
    private readonly port: FlightScreenPort,
    private readonly clock: { now(): number },
    setup: ValleyFlightSetup,
  ) {
    this.setup = setup;
  }

  /** The latest props, setup and view choices (every render). */
  update(props: FlightControllerProps, setup: ValleyFlightSetup, camera: CameraMode, mapExpanded: boolean): void {
    this.props = props;
    this.setup = setup;
    this.camera = camera;
    this.mapExpanded = mapExpanded;
  }

  get inputReady(): boolean {
    const i = this.props.input;
    return i.streamReady && i.calibrated;
  }

  /** Whether the flight's countdown has ended (the record has a start). */
  get started(): boolean {
    return this.startedAt !== null;
  }

  setPhase(next: FlightSessionState): void {
    this.phase = next;
    this.port.phase(next);
  }

  showMessage(text: string, holdMs: number | null, now: number): void {
    this.message = { text, clearAt: holdMs === null ? null : now + holdMs };
    this.port.message(text);
  }

  private clearMessage(): void {
    this.message = { text: "", clearAt: null };
    this.port.message("");
  }

  audio(): FlightAudio {
    if (!this.audioOut) this.audioOut = this.props.createAudio?.() ?? new FlightAudio();
    return this.audioOut;
  }

  /** The scene was (re)built: the next frame starts a fresh step. */
  sceneBuilt(scene: FlightScene | null): void {
    this.scene = scene;
    this.lastFrame = null;
  }

  /** The elevation data is in: a flight at the start line exists for the setup screen's scene. */
  elevationLoaded(): void {
    const s = this.setup;
    this.flight ??= createFlightState(s.terrain, 0, 0, s.aircraft);
  }

  /** The scene of a started flight is ready: the countdown begins. */
  beginCountdown(): void {
    if (!this.inputReady) return;
    const s = this.setup;
    this.audio().start();
    const flight = createFlightState(s.terrain, 0, 0, s.aircraft);
    this.flight = flight;
    this.port.snapshot(flightHudSnapshot(flight, s.flightMode, s.terrain, s.aircraft, this.props.participant.name));
    this.clearMessage();
    this.startedAt = null;
    this.port.flightStarted(false);
    this.countdownState = { value: 3, nextAt: 0, running: false };
    this.port.countdown(3);
    this.setPhase("countdown");
  }

  togglePause(): void {
    const now = this.clock.now();
    if (this.phase === "playing" || this.phase === "countdown" || this.phase === "crashed") {
      this.resumePhase = this.phase;
      this.pausedAt = now;
      this.audioOut?.resetWarning();
      this.setPhase("paused");
    } else if (this.phase === "paused") {
      if (!this.inputReady) return;
      if (this.resumePhase === "crashed" && this.flight) shiftFlightForPause(this.flight, now - this.pausedAt);
      this.setPhase(this.resumePhase);
    }
  }

  exit(): void {
    this.audioOut?.resetWarning();
    this.props.input.stopRecording();
    this.props.back();
  }

  /** Back to the setup screen without a record. */
  abandon(): void {
    this.audioOut?.resetWarning();
    this.props.input.stopRecording();
    this.setPhase("idle");
    this.clearMessage();
    this.startedAt = null;
    this.port.flightStarted(false);
  }

  save(): void {
    const s = this.setup;
    const world = this.scene?.world;
    const flight = this.flight;
    if (!flight) return;
    const { participant, profile, input, complete } = this.props;
    saveFlightRecord({
      sessionState: () => this.phase,
      flightStarted: () => this.startedAt !== null,
      setState: (next) => this.setPhase(next),
      resetAltitudeWarning: () => this.audioOut?.resetWarning(),
      head: input,
      participant,
      profile,
      setup: { mode: s.flightMode, terrain: s.terrain, aircraft: s.aircraft, rangePercent: s.rangePercent },
      course: { gates: routeCheckpoints(s.terrain), routeLength: routeLength(s.terrain) },
      world: { obstacles: world?.obstacles ?? [], colliders: world?.colliders ?? [] },
      flight,
      countdownEndedAt: this.startedAt,
      complete: (record, samples) => complete(record, samples),
    });
  }

  private context(): FlightContext {
    const s = this.setup;
    const i = this.props.input;
    const world = this.scene?.world;
    return {
      mode: s.flightMode,
      terrain: s.terrain,
      aircraft: s.aircraft,
      comfortRange: this.props.profile.comfortRange,
      rangePercent: s.rangePercent,
      head: { poseRef: i.poseRef, streamReady: i.streamReady, calibrated: i.calibrated, calibrate: () => this.props.input.calibrate() },
      world: { obstacles: world?.obstacles ?? [], colliders: world?.colliders ?? [] },
      gates: routeCheckpoints(s.terrain),
      routeLength: routeLength(s.terrain),
      sound: {
        play: (cue) => {
          const a = this.audioOut;
          if (!a) return;
          if (cue === "checkpoint") a.checkpoint();
          else if (cue === "lap") a.lap();
          else a.collision();
        },
      },
      showMessage: (text, holdMs, now) => this.showMessage(text, holdMs, now),
      clearExpiredMessage: (now) => {
        const m = this.message;
        if (m.clearAt !== null && now >= m.clearAt && m.text) this.clearMessage();
      },
      setState: (next) => this.setPhase(next),
      setCrashCountdown: (sec) => this.port.crashSeconds(sec),
      setCalibrationWait: (w) => this.port.calibrationWait(w),
      finish: () => this.save(),
    };
  }

  /** The countdown's second, and the start of the flight once it reaches 0. */
  private stepCountdown(now: number, ready: boolean): void {
    const c = this.countdownState;
    if (!ready) c.running = false;
    else if (!c.running) {
      c.running = true;
      c.value = 3;
      c.nextAt = now + 1000;
      this.port.countdown(3);
      this.audioOut?.countdown(false);
    } else if (now >= c.nextAt) {
      c.value -= 1;
      c.nextAt += 1000;
      this.port.countdown(c.value);
      this.audioOut?.countdown(c.value === 0);
      if (c.value <= 0) {
        c.running = false;
        this.startedAt = new Date().toISOString();
        this.port.flightStarted(true);
        this.props.input.startRecording();
        this.setPhase("playing");
        this.showMessage(this.setup.flightMode === "race" ? "比赛开始 · 沿地形连续穿越" : "自由飞行开始", 2400, now);
      }
    }
  }

  /** One frame: the step of the phase, the HUD's live parts, and the scene's draw. */
  frame(tick: FrameTick, elements: FlightElements): void {
    const now = tick.nowMs;
    const previous = this.lastFrame ?? now;
    this.lastFrame = now;
    const scene = this.scene;
    const flight = this.flight;
    if (this.failed || !scene || !flight) return;
    if (this.phase === "idle" && scene.rendered) return;
    const dt = flightDtSeconds(frameStepMs(now, previous));
    const i = this.props.input;
    const ready = i.streamReady && i.calibrated;
    const s = this.setup;
    const { root, canvas, arrow } = elements;
    try {
      const sample = i.poseRef.current;
      const command = mapHeadPoseToFlightControl(sample ? sample.filteredAngles : { yaw: 0, pitch: 0 }, this.props.profile.comfortRange, s.rangePercent);
      if (root && canvas) {
        const off = headSignalOffset(command, canvas.clientWidth, canvas.clientHeight);
        root.style.setProperty("--valley-head-signal-x", `${off.x.toFixed(2)}px`);
        root.style.setProperty("--valley-head-signal-y", `${off.y.toFixed(2)}px`);
        const signal = root.querySelector<HTMLElement>(".valley-flight-head-signal");
        if (signal) signal.dataset.live = String(ready && this.phase !== "crashed");
      }
      const ctx = this.context();
      // Leaving the countdown (a pause) stops its timer: it starts again at 3.
      if (this.phase !== "countdown") this.countdownState.running = false;
      if (this.phase === "countdown") this.stepCountdown(now, ready);
      else if (this.phase === "playing" && ready) flightStep(flight, now, dt, ctx);
      else if (this.phase === "crashed") crashStep(flight, now, dt, ctx);
      ctx.clearExpiredMessage?.(now);
      const level = altitudeWarningLevel(flight, s.terrain, this.phase === "playing" && ready);
      root?.style.setProperty("--valley-altitude-warning-opacity", altitudeVignetteOpacity(level, now / 1000).toFixed(3));
      this.audioOut?.updateAltitudeWarning(level, now);
      if (this.phase !== "idle" && now - this.lastHud > 100) {
        this.lastHud = now;
        this.port.snapshot(flightHudSnapshot(flight, s.flightMode, s.terrain, s.aircraft, this.props.participant.name));
      }
      scene.draw({ state: flight, phase: this.phase, camera: this.camera, dt, now, mapExpanded: this.mapExpanded, arrow });
      this.props.watchFlight?.({ flight, phase: this.phase, mode: s.flightMode, terrain: s.terrain, nowMs: now });
    } catch (error) {
      this.failed = true;
      this.port.drawFailed(`3D 场景渲染中断：${error instanceof Error ? error.message : String(error)}`);
    }
  }

  dispose(): void {
    this.audioOut?.dispose();
    this.audioOut = null;
  }
}
