// The ride's pure rules: its state and how a new ride starts, the HUD's
// snapshot of it, how a frame gap splits into equal sub-steps, when a gap is
// a stall that pauses the ride, and the practice lap's steering targets.
// Nothing here keeps state of its own except the stall judge's recent gaps.
import { trafficCountFor, type DelayedSteeringEntry } from "./catalogue";
import { trafficRacerScore, type RacerEvent, type TrafficRacerSetup } from "./coaching";
import { controlGuideHoldProgress, createControlGuideState, type ControlGuideState } from "./controlGuide";
import type { PowertrainState } from "./powertrain";
import { createInitialTraffic, trafficDifficultyAt, type TrafficVehicle } from "./traffic";

export interface RacerState {
  elapsedMs: number;
  visualElapsedSeconds: number;
  distanceMeters: number;
  speedMps: number;
  maximumSpeedMps: number;
  speedIntegral: number;
  playerLaneX: number;
  lateralVelocity: number;
  safeLaneX: number;
  steeringTarget: number;
  steering: number;
  steeringQueue: DelayedSteeringEntry[];
  lastSteeringSampleAt: number;
  speedRampStartedAtMs: number;
  powertrain?: PowertrainState;
  traffic: TrafficVehicle[];
  overtakes: number;
  nearMisses: number;
  crashes: number;
  difficulty: number;
  peakDifficulty: number;
  invulnerableUntilMs: number;
  crashStartedAt: number;
  crashEndsAt: number;
  crashReason: "" | "traffic" | "barrier";
  cleanDistanceMeters: number;
  longestCleanDistanceMeters: number;
  closestPassMeters?: number;
  finished: boolean;
  cameraChanged: boolean;
  sessionStarted: boolean;
  challengeComplete: boolean;
  controlGuide: ControlGuideState;
  recentEvents: RacerEvent[];
  collisionBreakdown: { leftBarrier: number; rightBarrier: number; traffic: number };
}

export function createRacerState(setup: TrafficRacerSetup): RacerState {
  const density = setup.trafficDifficulty;
  const difficulty = trafficDifficultyAt(0, 0, density);
  return {
    elapsedMs: 0,
    visualElapsedSeconds: 0,
    distanceMeters: 0,
    speedMps: 0,
    maximumSpeedMps: 0,
    speedIntegral: 0,
    playerLaneX: 0,
    lateralVelocity: 0,
    safeLaneX: 0,
    steeringTarget: 0,
    steering: 0,
    steeringQueue: [],
    lastSteeringSampleAt: -100,
    speedRampStartedAtMs: 0,
    traffic: createInitialTraffic(trafficCountFor(density), density),
    overtakes: 0,
    nearMisses: 0,
    crashes: 0,
    difficulty,
    peakDifficulty: difficulty,
    invulnerableUntilMs: 0,
    crashStartedAt: 0,
    crashEndsAt: 0,
    crashReason: "",
    cleanDistanceMeters: 0,
    longestCleanDistanceMeters: 0,
    finished: false,
    cameraChanged: false,
    sessionStarted: false,
    challengeComplete: false,
    controlGuide: createControlGuideState(),
    recentEvents: [],
    collisionBreakdown: { leftBarrier: 0, rightBarrier: 0, traffic: 0 },
  };
}

export interface RacerHudSnapshot {
  elapsedMs: number;
  distanceMeters: number;
  speedKmh: number;
  score: number;
  overtakes: number;
  nearMisses: number;
  crashes: number;
  difficulty: number;
  steering: number;
  gear: number;
  guideActive: boolean;
  guideStage: number;
  guideProgress: number;
  guideCycles: number;
}

export function racerHudSnapshot(s: RacerState): RacerHudSnapshot {
  return {
    elapsedMs: s.elapsedMs,
    distanceMeters: s.distanceMeters,
    speedKmh: Math.round(s.speedMps * 3.6),
    score: s.sessionStarted ? trafficRacerScore(s) : 0,
    overtakes: s.overtakes,
    nearMisses: s.nearMisses,
    crashes: s.crashes,
    difficulty: s.difficulty,
    steering: s.steering,
    gear: s.powertrain?.gear ?? 1,
    guideActive: s.controlGuide.active,
    guideStage: s.controlGuide.stage,
    guideProgress: controlGuideHoldProgress(s.controlGuide),
    guideCycles: s.controlGuide.cycles,
  };
}

/** ceil(dt / 0.02) equal sub-steps; none for a gap that is not finite, not positive or over 0.25 s. */
export function splitFrameSteps(dtSeconds: number): number[] {
  if (!Number.isFinite(dtSeconds) || dtSeconds <= 0 || dtSeconds > 0.25) return [];
  const n = Math.ceil(dtSeconds / 0.02 - 1e-9);
  return Array.from({ length: n }, () => dtSeconds / n);
}

/**
 * When a gap between two frames is a stall that pauses the ride. With a
 * graphics device every gap over 0.25 s is one. A CPU rasteriser draws the
 * ride at a few frames a second, so there a gap is judged against the
 * machine's own recent frames: a stall is a gap over 0.25 s that is also more
 * than `factor` times the median of the last `window` gaps (until `warmUp` of
 * them are known, a gap over `warmUpLimitSeconds`).
 */
export class LongFrameJudge {
  static readonly factor = 4;
  static readonly window = 30;
  static readonly warmUp = 5;
  static readonly warmUpLimitSeconds = 2;
  private readonly gaps: number[] = [];

  constructor(private readonly software: boolean) {}

  /** Whether `dt` (seconds) is a stall; an ordinary gap joins the history. */
  isStall(dt: number): boolean {
    if (!(dt > 0.25)) {
      if (dt > 0) this.remember(dt);
      return false;
    }
    if (!this.software) return true;
    const limit = this.gaps.length < LongFrameJudge.warmUp ? LongFrameJudge.warmUpLimitSeconds : LongFrameJudge.factor * median(this.gaps);
    // Every gap is the machine's own frame time, a stall too: a machine whose
    // every frame is slower than the warm-up limit would otherwise never
    // learn its pace and pause the ride on every frame.
    this.remember(dt);
    return dt > limit;
  }

  private remember(dt: number): void {
    this.gaps.push(dt);
    if (this.gaps.length > LongFrameJudge.window) this.gaps.shift();
  }
}

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

export const practiceTargets: readonly number[] = Object.freeze([0, -0.28, 0.28, 0]);
