// The mutable state of a depth-rolling run: the ball of the mounted level,
// the run statistics kept across a campaign, the settings chosen on the ready
// screen, and the events one frame produced for the scene and the shell.
import type { ComfortRange } from "../../input/types";
import {
  depthRollingCruiseFactor,
  depthRollingNeutralControl,
  type DepthRollingControl,
  type DepthRollingGameState,
  type DepthRollingSpeedMode,
} from "./control";
import type { DepthRollingSupport } from "./geometry";
import {
  depthRollingStartPoint,
  type DepthRollingLevel,
  type DepthRollingMode,
  type DepthRollingPoint,
  type DepthRollingPowerUpKind,
} from "./levels";

export type DepthRollingAssistance = "standard" | "assisted";
export type DepthRollingFailureKind = "water" | "spike";

export interface DepthRollingSettings {
  mode: DepthRollingMode;
  speedMode: DepthRollingSpeedMode;
  /** 60 … 110, step 5. */
  cruisePercent: number;
  /** 55 … 90, step 5. */
  headRangePercent: number;
  assistance: DepthRollingAssistance;
}

export const defaultDepthRollingSettings: Readonly<DepthRollingSettings> = Object.freeze({
  mode: "campaign",
  speedMode: "simple",
  cruisePercent: 100,
  headRangePercent: 75,
  assistance: "standard",
});

export interface DepthRollingFallEdge {
  axis: "x" | "z";
  boundary: number;
  direction: 1 | -1;
}

export interface DepthRollingBall {
  x: number;
  y: number;
  z: number;
  previous: DepthRollingPoint;
  vx: number;
  impactVx: number;
  impactEndsAt: number;
  vy: number;
  speed: number;
  grounded: boolean;
  command: DepthRollingControl;
  controlQueue: { at: number; control: DepthRollingControl }[];
  /** Drives the hammers; runs at 0.45 speed under slow time. */
  hazardElapsedMs: number;
  recoveryStartedAt: number;
  recoveryEndsAt: number;
  recoveryOrigin: DepthRollingPoint;
  recoveryFailure: DepthRollingFailureKind | null;
  recoveryCheckpointId: string | null;
  invulnerableUntil: number;
  solidImpulseCooldownUntil: number;
  lastSolidContactId: string | null;
  fallingOffTrack: boolean;
  fallEdge: DepthRollingFallEdge | null;
  lastSupport: DepthRollingSupport | null;
  supportPenetration: boolean;
  lastBouncePadId: string | null;
  jumpSpeedScale: number;
  jumpForwardSpeed: number | null;
  /** Kind → expiry in active milliseconds (Infinity for the shield). */
  activePowerUps: Map<DepthRollingPowerUpKind, number>;
  shieldCharges: number;
  collectedPowerUpIds: Set<string>;
  furthestZ: number;
  checkpointStreak: number;
  streakCheckpointIds: Set<string>;
  segmentHit: boolean;
}

export interface DepthRollingRunStats {
  coins: Set<string>;
  checkpoints: Set<string>;
  deaths: number;
  levelsCompleted: number;
  activeElapsedMs: number;
  health: number;
  spikeHits: number;
  heartCollected: boolean;
  powerUps: Set<string>;
  currentCombo: number;
  maximumCombo: number;
  comboExpiresAt: number;
  bonusScore: number;
  perfectJumps: Set<string>;
  nearMisses: Set<string>;
  impactedPendulums: Set<string>;
  deathsAtCheckpoint: number;
  centeredTargetIds: Set<string>;
  visitedLedgeIds: Set<string>;
  /** Level number → best streak of clean checkpoints. */
  maximumCheckpointStreaks: Map<number, number>;
  failureBreakdown: { water: number; spike: number; impact: number };
}

export type DepthRollingCue =
  | "spike"
  | "impact"
  | "water"
  | "bounce"
  | "heart"
  | "powerup"
  | "checkpoint"
  | "finish"
  | "coin";

export type DepthRollingBurstKind = "coin" | "powerup" | "checkpoint" | "impact" | "bounce" | "water" | "finish";

/** What a frame produced: the shell plays cues and shows toasts, the scene shows bursts. */
export type DepthRollingEvent =
  | { type: "cue"; cue: DepthRollingCue }
  | { type: "burst"; kind: DepthRollingBurstKind; at: DepthRollingPoint }
  | { type: "toast"; text: string }
  | { type: "pause"; reason: string }
  | { type: "failed"; kind: DepthRollingFailureKind }
  | { type: "respawned"; recalibrated: boolean }
  | { type: "levelFinished"; levelNumber: number; runComplete: boolean };

export interface DepthRollingRun {
  level: DepthRollingLevel;
  settings: DepthRollingSettings;
  comfortRange: ComfortRange;
  state: DepthRollingGameState;
  /** The state a pause came from. */
  pausedFrom: DepthRollingGameState | null;
  pauseReason: string | null;
  /** Game clock, ms: starts at 0 when the level is mounted and also runs during recovery. */
  clockMs: number;
  /** Recovery countdown shown to the user, seconds. */
  recoveryCountdown: number;
  ball: DepthRollingBall;
  stats: DepthRollingRunStats;
  /** Events of the current frame; the frame step hands them over and empties the list. */
  events: DepthRollingEvent[];
}

export function createDepthRollingBall(level: DepthRollingLevel, cruisePercent = 100): DepthRollingBall {
  const start = depthRollingStartPoint(level);
  return {
    ...start,
    previous: { ...start },
    vx: 0,
    impactVx: 0,
    impactEndsAt: 0,
    vy: 0,
    speed: level.baseSpeed * depthRollingCruiseFactor(cruisePercent),
    grounded: true,
    command: depthRollingNeutralControl(),
    controlQueue: [],
    hazardElapsedMs: 0,
    recoveryStartedAt: 0,
    recoveryEndsAt: 0,
    recoveryOrigin: { ...start },
    recoveryFailure: null,
    recoveryCheckpointId: null,
    invulnerableUntil: 0,
    solidImpulseCooldownUntil: 0,
    lastSolidContactId: null,
    fallingOffTrack: false,
    fallEdge: null,
    lastSupport: null,
    supportPenetration: false,
    lastBouncePadId: null,
    jumpSpeedScale: 1,
    jumpForwardSpeed: null,
    activePowerUps: new Map(),
    shieldCharges: 0,
    collectedPowerUpIds: new Set(),
    furthestZ: start.z,
    checkpointStreak: 0,
    streakCheckpointIds: new Set(),
    segmentHit: false,
  };
}

export function createDepthRollingRunStats(): DepthRollingRunStats {
  return {
    coins: new Set(),
    checkpoints: new Set(),
    deaths: 0,
    levelsCompleted: 0,
    activeElapsedMs: 0,
    health: 3,
    spikeHits: 0,
    heartCollected: false,
    powerUps: new Set(),
    currentCombo: 0,
    maximumCombo: 0,
    comboExpiresAt: 0,
    bonusScore: 0,
    perfectJumps: new Set(),
    nearMisses: new Set(),
    impactedPendulums: new Set(),
    deathsAtCheckpoint: 0,
    centeredTargetIds: new Set(),
    visitedLedgeIds: new Set(),
    maximumCheckpointStreaks: new Map(),
    failureBreakdown: { water: 0, spike: 0, impact: 0 },
  };
}

/** A run on `level` in the ready state, with a fresh ball and fresh statistics. */
export function createDepthRollingRun(options: {
  level: DepthRollingLevel;
  comfortRange: ComfortRange;
  settings?: Partial<DepthRollingSettings>;
}): DepthRollingRun {
  const settings = { ...defaultDepthRollingSettings, ...options.settings };
  return {
    level: options.level,
    settings,
    comfortRange: { ...options.comfortRange },
    state: "idle",
    pausedFrom: null,
    pauseReason: null,
    clockMs: 0,
    recoveryCountdown: 3,
    ball: createDepthRollingBall(options.level, settings.cruisePercent),
    stats: createDepthRollingRunStats(),
    events: [],
  };
}

export function emit(run: DepthRollingRun, event: DepthRollingEvent): void {
  run.events.push(event);
}

export function emitCue(run: DepthRollingRun, cue: DepthRollingCue): void {
  run.events.push({ type: "cue", cue });
}

export function emitBurst(run: DepthRollingRun, kind: DepthRollingBurstKind, at: DepthRollingPoint): void {
  run.events.push({ type: "burst", kind, at: { x: at.x, y: at.y, z: at.z } });
}

export function emitToast(run: DepthRollingRun, text: string): void {
  run.events.push({ type: "toast", text });
}
