// The player's flight: the mutable state of one flight, the step that
// advances it from the head command every playing frame, the crash stop and
// the recovery onto the last safe place, and the airspace read-outs behind
// the ceiling and boundary warnings. The session owns the state machine and
// the message slot; it reaches this module through the step's context.
import { clamp } from "../../math";
import type { ComfortRange, PoseSample } from "../../input/types";
import {
  aircraftCollisionSpheres,
  collidersNearSegment,
  distanceToRoute,
  flightBoundaryMeters,
  flightCeilingMeters,
  nearestRoutePoint,
  routeHeadingAt,
  routePointAt,
  sweepAircraftCollision,
  terrainHeightAt,
  type Collider,
  type CrashKind,
  type FlightPose,
  type FlightTerrainId,
  type Landmark,
} from "../world/index";
import { aircraftCatalogue, mapHeadPoseToFlightControl, smoothFlightCommand, zeroFlightCommand, type AircraftId, type FlightCommand } from "./aircraft";
import { createAiRacers, stepAiRacers, type AiRacerState } from "./aiRacers";
import { wrapAngle, gateNumber } from "./guidance";
import {
  collisionPenaltyMs,
  detectCheckpointCrossings,
  gateWindowMeters,
  raceLaps,
  raceProgressLaps,
  raceTiming,
  type GateTime,
  type RaceGate,
} from "./rules";

export type FlightMode = "race" | "free";
export type FlightSessionState = "idle" | "countdown" | "playing" | "paused" | "crashed";

export const gatesPerLap = 24;
export const finishGateCount = gatesPerLap * raceLaps;
export const crashStopMs = 3000;
export const invulnerabilityMs = 1800;
export const recoveryRetryMs = 800;
export const recoveryAttemptSpacingMs = 450;
export const crashSurfaceClearance = 7.5;
export const maximumFrameStepMs = 50;
export const maximumFlightDtSeconds = 0.04;
export const altitudeWarningStart = 0.72 * flightCeilingMeters;

export const crashMessages: Readonly<Record<CrashKind, string>> = {
  terrain: "撞击地形",
  water: "坠入水面",
  tunnel: "撞击天然山洞岩壁",
  obstacle: "撞击障碍物",
  ceiling: "超过训练空域上限",
  boundary: "飞出训练空域",
};

export const calibrationWaitMessage = "请保持头颈正对前方并静止";
export const recoveredRaceMessage = "已就绪 · 返回最近安全点 · 本次罚时 3 秒";
export const recoveredFreeMessage = "已就绪 · 返回最近安全点";

export interface ControlQueueEntry {
  at: number;
  control: FlightCommand;
}

export interface SafePose {
  x: number;
  y: number;
  z: number;
  heading: number;
  progress: number;
}

export interface FlightState extends FlightPose {
  verticalVelocity: number;
  command: FlightCommand;
  controlQueue: ControlQueueEntry[];
  elapsedMs: number;
  distanceMeters: number;
  crashes: number;
  crashStartedAt: number;
  crashEndsAt: number;
  crashReason: CrashKind | "";
  crashSurfaceY: number;
  invulnerableUntil: number;
  raceProgress: number;
  checkpointsPassed: number;
  lapCompletedAtMs: number[];
  collisionTimesMs: number[];
  gateTimes: GateTime[];
  crashAiAdvancedMs: number;
  lastSafeAt: number;
  safePose: SafePose;
  /** Frame time of the last recovery attempt (−∞ before the first). */
  lastRecoveryAttemptAt: number;
  ai: AiRacerState[];
}

/** The head input as the flight uses it. */
export interface FlightHeadInput {
  poseRef: { readonly current: PoseSample | null };
  streamReady: boolean;
  calibrated: boolean;
  calibrate(): boolean;
}

export interface FlightWorld {
  obstacles: readonly Landmark[];
  colliders: readonly Collider[];
}

export type FlightCue = "checkpoint" | "lap" | "collision";

export interface FlightSound {
  play(cue: FlightCue): void;
}

export interface FlightContext {
  mode: FlightMode;
  terrain: FlightTerrainId;
  aircraft: AircraftId;
  comfortRange: Pick<ComfortRange, "yawLeft" | "yawRight" | "pitchUp" | "pitchDown">;
  rangePercent: number;
  head: FlightHeadInput;
  world: FlightWorld;
  gates: readonly RaceGate[];
  routeLength: number;
  sound?: FlightSound | null;
  /** Shows a message; `holdMs` null keeps it until replaced. */
  showMessage(text: string, holdMs: number | null, now: number): void;
  /** Clears a message whose display time has run out. */
  clearExpiredMessage?(now: number): void;
  setState(state: FlightSessionState): void;
  setCrashCountdown?(seconds: number): void;
  setCalibrationWait?(waiting: boolean): void;
  /** The race has passed all its gates (the session saves the record). */
  finish?(): void;
}

/** Frame step in ms of a frame at `now` after one at `previous` (0..50). */
export const frameStepMs = (now: number, previous: number): number => Math.min(maximumFrameStepMs, Math.max(0, now - previous));
/** The flight's dt in seconds for a frame step (at most 40 ms). */
export const flightDtSeconds = (stepMs: number): number => Math.min(maximumFlightDtSeconds, Math.max(0, stepMs) / 1000);

/** Whole minutes, a colon and two-digit whole seconds. */
export function formatFlightClock(ms: number): string {
  const seconds = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

const approach = (a: number, b: number, k: number, dt: number): number => a + (b - a) * (1 - Math.exp(-k * dt));

const groundHeight = (x: number, z: number, terrain: FlightTerrainId): number => terrainHeightAt(x, z, terrain);

export function createFlightState(terrain: FlightTerrainId, startProgress = 0, lateralOffset = 0, aircraft: AircraftId = "twinProp"): FlightState {
  const p = routePointAt(startProgress, terrain);
  const h = routeHeadingAt(startProgress, terrain);
  const x = p.x + Math.cos(h) * lateralOffset;
  const z = p.z + Math.sin(h) * lateralOffset;
  const gatesAtStart = startProgress * gatesPerLap;
  const onGate = Math.abs(gatesAtStart - Math.round(gatesAtStart)) <= 1e-8;
  return {
    x,
    y: p.y,
    z,
    heading: h,
    pitch: 0,
    bank: 0,
    verticalVelocity: 0,
    command: { ...zeroFlightCommand },
    controlQueue: [],
    elapsedMs: 0,
    distanceMeters: 0,
    crashes: 0,
    crashStartedAt: 0,
    crashEndsAt: 0,
    crashReason: "",
    crashSurfaceY: 0,
    invulnerableUntil: 0,
    raceProgress: startProgress,
    checkpointsPassed: Math.floor(gatesAtStart),
    lapCompletedAtMs: [],
    collisionTimesMs: [],
    gateTimes: onGate ? [{ passed: Math.round(gatesAtStart), atMs: 0 }] : [],
    crashAiAdvancedMs: 0,
    lastSafeAt: 0,
    safePose: { x, y: p.y, z, heading: h, progress: startProgress },
    lastRecoveryAttemptAt: -Infinity,
    ai: createAiRacers(aircraft, startProgress),
  };
}

/** Advances the AI racers by dtMs of race time from `clockStartMs`. */
export function advanceAiRacers(
  state: FlightState,
  playerAircraft: AircraftId,
  terrain: FlightTerrainId,
  routeLength: number,
  dtMs: number,
  clockStartMs: number,
  world: FlightWorld,
): void {
  state.ai = stepAiRacers(state.ai, {
    terrain,
    playerAircraft,
    dtMs,
    clockStartMs,
    routeLength,
    player: { progress: state.raceProgress, x: state.x, y: state.y, z: state.z },
    obstacles: world.obstacles,
    colliders: world.colliders,
    totalLaps: raceLaps,
  });
}

const poseOf = (s: FlightState): FlightPose => ({ x: s.x, y: s.y, z: s.z, heading: s.heading, pitch: s.pitch, bank: s.bank });

/** One playing frame with ready, calibrated input. Returns the crash kind when the frame crashed. */
export function flightStep(state: FlightState, now: number, dt: number, ctx: FlightContext): CrashKind | null {
  if (!ctx.head.streamReady || !ctx.head.calibrated) return null;
  const spec = aircraftCatalogue[ctx.aircraft];
  const sample = ctx.head.poseRef.current;
  const angles = sample ? sample.filteredAngles : { yaw: 0, pitch: 0 };
  const target = mapHeadPoseToFlightControl(angles, ctx.comfortRange, ctx.rangePercent);
  const previous = poseOf(state);

  // Input delay: the applied control is the newest entry at least inputDelayMs old.
  state.controlQueue.push({ at: now, control: target });
  const cut = now - spec.inputDelayMs;
  while (state.controlQueue.length >= 2 && state.controlQueue[1]!.at <= cut) state.controlQueue.shift();
  const first = state.controlQueue[0]!;
  const applied = first.at <= cut ? first.control : zeroFlightCommand;

  state.command = smoothFlightCommand(state.command, applied, spec.responseRate, dt);
  state.heading += state.command.horizontal * spec.turnRate * dt;
  state.verticalVelocity = approach(state.verticalVelocity, state.command.vertical * spec.climbRate, spec.responseRate * 0.86, dt);
  state.pitch = approach(state.pitch, state.command.vertical * 0.3, 2.2, dt);
  state.bank = approach(state.bank, -state.command.horizontal * spec.maximumBank, 2.5, dt);
  state.x += Math.sin(state.heading) * spec.speed * dt;
  state.z -= Math.cos(state.heading) * spec.speed * dt;
  state.y += state.verticalVelocity * dt;
  state.elapsedMs += 1000 * dt;
  state.distanceMeters += spec.speed * dt;

  const current = poseOf(state);
  const hit = sweepAircraftCollision(
    current,
    ctx.terrain,
    ctx.world.obstacles,
    ctx.aircraft,
    previous,
    collidersNearSegment(ctx.world.colliders, previous, current),
  );

  if (ctx.mode === "race") {
    const frameMs = 1000 * dt;
    const frameStart = state.elapsedMs - frameMs;
    advanceAiRacers(state, ctx.aircraft, ctx.terrain, ctx.routeLength, frameMs, frameStart + collisionPenaltyMs * state.crashes, ctx.world);
    if (!hit) gateCrossings(state, previous, current, frameStart, frameMs, now, ctx);
    state.raceProgress = raceProgressLaps(current, ctx.gates, state.checkpointsPassed, raceLaps, gateWindowMeters, routeAt(ctx.terrain));
  }

  if (hit) {
    if (now >= state.invulnerableUntil) {
      crashFlight(state, hit, now, ctx);
      return hit;
    }
  } else if (now - state.lastSafeAt > 900) {
    const nearRoute = ctx.mode === "free" || distanceToRoute(state, ctx.terrain) <= 95;
    const height = state.y - groundHeight(state.x, state.z, ctx.terrain);
    if (nearRoute && height > 15 && height < 170) {
      state.safePose = { x: state.x, y: state.y, z: state.z, heading: state.heading, progress: state.raceProgress };
      state.lastSafeAt = now;
    }
  }
  ctx.clearExpiredMessage?.(now);
  if (ctx.mode === "race" && state.checkpointsPassed >= finishGateCount) ctx.finish?.();
  return null;
}

const routeAt = (terrain: FlightTerrainId) => (progress: number) => routePointAt(progress, terrain);

function gateCrossings(state: FlightState, previous: FlightPose, current: FlightPose, frameStart: number, frameMs: number, now: number, ctx: FlightContext): void {
  const gates = ctx.gates;
  const result = detectCheckpointCrossings({
    previous,
    current,
    checkpoints: gates,
    passedCheckpoints: state.checkpointsPassed,
    headingAtCheckpoint: (index) => routeHeadingAt(gates[index]!.progress, ctx.terrain),
    totalLaps: raceLaps,
    routePointAt: routeAt(ctx.terrain),
  });
  state.checkpointsPassed = result.passedCheckpoints;
  for (const crossing of result.crossings) {
    const atMs = frameStart + frameMs * crossing.frameFraction;
    state.gateTimes.push({ passed: crossing.passedCheckpoints, atMs });
    ctx.sound?.play("checkpoint");
    if (crossing.completedLap !== null) {
      const lap = crossing.completedLap;
      state.lapCompletedAtMs.push(atMs);
      ctx.sound?.play("lap");
      if (lap >= raceLaps) {
        ctx.showMessage("冲线完成", 3400, now);
        state.elapsedMs = atMs;
      } else {
        const timing = raceTiming({ elapsedMs: atMs, lapCompletedAtMs: state.lapCompletedAtMs, collisionTimesMs: state.collisionTimesMs });
        const lapTime = timing.adjustedLapTimesMs[lap - 1] ?? 0;
        ctx.showMessage(`第 ${lap} 圈 ${formatFlightClock(lapTime)} · ${lap === raceLaps - 1 ? "最后一圈" : "继续下一圈"}`, 3400, now);
      }
    } else {
      ctx.showMessage(
        `完成路段 ${gateNumber(crossing.checkpointIndex, gates.length)}/24 · 当前有效圈 ${Math.floor(crossing.passedCheckpoints / gatesPerLap) + 1}`,
        900,
        now,
      );
    }
    const progress = crossing.passedCheckpoints / gatesPerLap;
    const p = routePointAt(progress, ctx.terrain);
    state.safePose = { x: p.x, y: p.y, z: p.z, heading: routeHeadingAt(progress, ctx.terrain), progress };
    state.lastSafeAt = now;
  }
}

const pushBack: Partial<Record<CrashKind, number>> = { obstacle: 24, tunnel: 18, terrain: 7, water: 7 };

/** Crashes the flight: the push-back, the wreck's floor, the counters and the 3 s stop. */
export function crashFlight(state: FlightState, kind: CrashKind, now: number, ctx?: FlightContext): void {
  const back = pushBack[kind] ?? 0;
  if (back > 0) {
    state.x -= Math.sin(state.heading) * back;
    state.z += Math.cos(state.heading) * back;
  }
  const terrain = ctx?.terrain ?? "alpine";
  state.crashSurfaceY = crashSurfaceAt(state.x, state.z, terrain);
  state.y = Math.max(state.y, state.crashSurfaceY);
  state.crashes += 1;
  state.collisionTimesMs.push(state.elapsedMs);
  state.crashAiAdvancedMs = 0;
  state.crashReason = kind;
  state.crashStartedAt = now;
  state.crashEndsAt = now + crashStopMs;
  state.verticalVelocity = 0;
  if (ctx) {
    ctx.setState("crashed");
    ctx.setCrashCountdown?.(3);
    ctx.setCalibrationWait?.(false);
    ctx.showMessage(crashMessages[kind], null, now);
    ctx.sound?.play("collision");
  }
}

function crashSurfaceAt(x: number, z: number, terrain: FlightTerrainId): number {
  const ground = groundHeight(x, z, terrain);
  return (terrain === "coastal" ? Math.max(0, ground) : ground) + crashSurfaceClearance;
}

/** The race clock at the point the AI racers have reached in the current crash stop. */
const crashRaceClock = (state: FlightState): number =>
  state.elapsedMs + collisionPenaltyMs * (state.crashes - 1) + state.crashAiAdvancedMs;

/** Lets the AI racers fly the rest of the current crash stop's 3000 ms. */
export function finishCrashAiAdvance(state: FlightState, ctx: Pick<FlightContext, "mode" | "aircraft" | "terrain" | "routeLength" | "world">): void {
  if (ctx.mode !== "race" || state.crashes === 0 || state.crashAiAdvancedMs >= crashStopMs) return;
  advanceAiRacers(state, ctx.aircraft, ctx.terrain, ctx.routeLength, crashStopMs - state.crashAiAdvancedMs, crashRaceClock(state), ctx.world);
  state.crashAiAdvancedMs = crashStopMs;
}

/** One frame of the crash stop (whatever the input's readiness). */
export function crashStep(state: FlightState, now: number, dt: number, ctx: FlightContext): void {
  if (ctx.mode === "race") {
    const ms = Math.min(1000 * dt, crashStopMs - state.crashAiAdvancedMs);
    if (ms > 0) {
      advanceAiRacers(state, ctx.aircraft, ctx.terrain, ctx.routeLength, ms, crashRaceClock(state), ctx.world);
      state.crashAiAdvancedMs += ms;
    }
  }
  const t = Math.max(0, (now - state.crashStartedAt) / 1000);
  state.y = Math.max(state.crashSurfaceY, state.y - Math.max(8, 20 + 3 * t) * dt);
  state.bank += 3.8 * dt;
  state.pitch = approach(state.pitch, -0.75, 2.2, dt);
  ctx.setCrashCountdown?.(Math.max(0, Math.ceil((state.crashEndsAt - now) / 1000)));
  if (now >= state.crashEndsAt) recoverFlight(state, now, ctx);
}

/** Tries to recover: re-calibrate the head, then return to the last safe place. True once playing again. */
export function recoverFlight(state: FlightState, now: number, ctx: FlightContext): boolean {
  if (now - state.lastRecoveryAttemptAt < recoveryAttemptSpacingMs) return false;
  state.lastRecoveryAttemptAt = now;
  if (!ctx.head.calibrate()) {
    state.crashEndsAt = now + recoveryRetryMs;
    ctx.setCalibrationWait?.(true);
    ctx.showMessage(calibrationWaitMessage, null, now);
    return false;
  }
  finishCrashAiAdvance(state, ctx);
  const safe = state.safePose;
  state.raceProgress = safe.progress;
  if (ctx.mode === "race") {
    const p = routePointAt(safe.progress, ctx.terrain);
    state.x = p.x;
    state.y = p.y;
    state.z = p.z;
    state.heading = routeHeadingAt(safe.progress, ctx.terrain);
  } else {
    state.x = safe.x;
    state.z = safe.z;
    state.y = Math.max(safe.y, groundHeight(safe.x, safe.z, ctx.terrain) + 82);
    state.heading = safe.heading;
  }
  state.pitch = 0;
  state.bank = 0;
  state.verticalVelocity = 0;
  state.crashSurfaceY = groundHeight(state.x, state.z, ctx.terrain) + crashSurfaceClearance;
  state.command = { ...zeroFlightCommand };
  state.controlQueue = [];
  state.crashReason = "";
  state.invulnerableUntil = now + invulnerabilityMs;
  ctx.setCalibrationWait?.(false);
  ctx.setState("playing");
  ctx.showMessage(ctx.mode === "race" ? recoveredRaceMessage : recoveredFreeMessage, 1500, now);
  return true;
}

/** Moves the crash stop on by a pause, so it still lasts 3 s of unpaused time. */
export function shiftFlightForPause(state: FlightState, pausedMs: number): void {
  if (!(pausedMs > 0)) return;
  state.crashStartedAt += pausedMs;
  state.crashEndsAt += pausedMs;
}

/** 0..1 from 72 % of the ceiling up to the ceiling, while the flight is playing with ready input. */
export function altitudeWarningLevel(state: Pick<FlightState, "x" | "y" | "z">, terrain: FlightTerrainId, active: boolean): number {
  if (!active) return 0;
  const h = state.y - groundHeight(state.x, state.z, terrain);
  return clamp((h - altitudeWarningStart) / (flightCeilingMeters - altitudeWarningStart), 0, 1);
}

export interface AirspaceStatus {
  ceilingRemainingMeters: number;
  boundaryRemainingMeters: number;
  ceilingWarning: boolean;
  boundaryWarning: boolean;
  boundaryWarningDistance: number;
  urgent: boolean;
  turnRadians: number;
  returnCue: string;
}

export function airspaceStatus(pose: FlightPose, terrain: FlightTerrainId, aircraft: AircraftId): AirspaceStatus {
  const spec = aircraftCatalogue[aircraft];
  let ceiling = Infinity;
  let boundary = Infinity;
  for (const s of aircraftCollisionSpheres(pose, aircraft)) {
    ceiling = Math.min(ceiling, flightCeilingMeters - (s.y + s.radius - groundHeight(s.x, s.z, terrain)));
    boundary = Math.min(boundary, flightBoundaryMeters - Math.abs(s.x) - s.radius, flightBoundaryMeters - Math.abs(s.z) - s.radius);
  }
  const boundaryWarningDistance = Math.max(420, (2 * spec.speed) / spec.turnRate + 3 * spec.speed);
  const boundaryWarning = boundary <= boundaryWarningDistance;
  let turnRadians = 0;
  if (boundaryWarning) {
    const nearest = nearestRoutePoint(pose.x, pose.z, terrain);
    turnRadians = wrapAngle(Math.atan2(nearest.x - pose.x, -(nearest.z - pose.z)) - pose.heading);
  }
  return {
    ceilingRemainingMeters: ceiling,
    boundaryRemainingMeters: boundary,
    ceilingWarning: ceiling <= 0.28 * flightCeilingMeters,
    boundaryWarning,
    boundaryWarningDistance,
    urgent: ceiling < 30 || boundary < 3 * spec.speed,
    turnRadians,
    returnCue: Math.abs(turnRadians) < 0.25 ? "保持方向，返回空域" : turnRadians > 0 ? "向右转，返回空域" : "向左转，返回空域",
  };
}
