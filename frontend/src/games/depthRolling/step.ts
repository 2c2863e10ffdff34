// One frame of the depth-rolling game: the motion step of the ball, then the
// pickups, hazards, falls and the level finish, or the recovery animation and
// the respawn. `depthRollingFrameStep` is a function of (run, frame time,
// input): it advances the run in place and returns what the frame produced
// for the scene and the shell (cues, bursts, toasts, pauses, state changes).
import type { AngleTriple } from "../../input/types";
import {
  DEPTH_EDGE_CATCH_TOLERANCE,
  DEPTH_GRAVITY,
  DEPTH_INPUT_DELAY_MS,
  DEPTH_LATERAL_DEAD_ZONE,
  DEPTH_SPEED_APPROACH_RATE,
  DEPTH_STEP_DOWN_TOLERANCE,
  DEPTH_SURFACE_TOLERANCE,
  depthRollingApproach,
  depthRollingControlFromPose,
  depthRollingForwardSpeed,
  depthRollingFrameDeltaMs,
  depthRollingJumpScale,
  depthRollingLateralStep,
  depthRollingNeutralControl,
  depthRollingSmoothCommand,
} from "./control";
import {
  depthRollingBouncePadAt,
  depthRollingContinuousSurfaceContact,
  depthRollingSupportAt,
  type DepthRollingSupport,
} from "./geometry";
import { DEPTH_SLOW_TIME_RATE, depthRollingHazardSweep, depthRollingResolveSolidContact } from "./hazards";
import { DEPTH_BALL_Y, type DepthRollingLevel } from "./levels";
import { depthRollingCollect, depthRollingExpire, depthRollingNearMisses, depthRollingPerfectTakeoff } from "./pickups";
import { depthRollingRecover, depthRollingSeaTest, depthRollingSpikeHit } from "./recovery";
import {
  createDepthRollingBall,
  createDepthRollingRunStats,
  emit,
  emitBurst,
  emitCue,
  type DepthRollingEvent,
  type DepthRollingFallEdge,
  type DepthRollingRun,
} from "./state";
import { depthRollingFramePauseReasons } from "./texts";

/** What one frame reads of the head input and the page. */
export interface DepthRollingFrameInput {
  /** `filteredAngles` of the latest head sample; null reads as all zeros. */
  angles: AngleTriple | null;
  /** Stream live and calibrated. */
  ready: boolean;
  streamReady: boolean;
  pageVisible: boolean;
  /** The input's neutral-pose calibration, used by the respawn after a sea fall. */
  calibrate?: () => boolean;
}

export interface DepthRollingFrameResult {
  events: DepthRollingEvent[];
  /** Game-clock time of this frame, ms (0 while the game stands still). */
  gatedMs: number;
  /** Step time for the scene's animation, s: 0 while paused. */
  renderSeconds: number;
}

function edgeFrom(support: DepthRollingSupport, x: number, z: number, vx: number): DepthRollingFallEdge {
  if (z > support.endZ) return { axis: "z", boundary: support.endZ, direction: 1 };
  if (z < support.startZ) return { axis: "z", boundary: support.startZ, direction: -1 };
  const side = x < support.centerX || (x === support.centerX && vx < 0) ? -1 : 1;
  return { axis: "x", boundary: support.centerX + (side * support.width) / 2, direction: side };
}

/** Moves the ball by one step of `dt` seconds at game clock `clockMs`. */
export function depthRollingMotionStep(
  run: DepthRollingRun,
  dt: number,
  clockMs: number,
  angles: AngleTriple | null,
): void {
  const { ball, level, settings, stats } = run;

  depthRollingExpire(run);

  const raw = depthRollingControlFromPose(angles, run.comfortRange, settings.headRangePercent);
  ball.controlQueue.push({ at: clockMs, control: raw });
  const due = clockMs - DEPTH_INPUT_DELAY_MS;
  while (ball.controlQueue.length > 1 && ball.controlQueue[1]!.at <= due) ball.controlQueue.shift();
  const head = ball.controlQueue[0]!;
  const applied = head.at <= due ? head.control : depthRollingNeutralControl();

  ball.command = depthRollingSmoothCommand(ball.command, applied, dt);
  ball.previous = { x: ball.x, y: ball.y, z: ball.z };

  const knockBack = clockMs < ball.impactEndsAt && Math.abs(ball.impactVx) > 0.01;
  const steer = Math.abs(applied.lateral) < DEPTH_LATERAL_DEAD_ZONE ? 0 : ball.command.lateral;
  const lateral = depthRollingLateralStep({
    position: ball.x,
    velocity: ball.vx,
    lateral: steer,
    levelNumber: level.number,
    deltaSeconds: dt,
    airborne: !ball.grounded,
    impactRecovery: knockBack,
    airStabilized: ball.activePowerUps.has("airStabilizer"),
  });
  ball.x = lateral.position;
  ball.vx = lateral.velocity;

  if (knockBack) {
    ball.x += ball.impactVx * dt;
    const withIt = Math.abs(steer) < DEPTH_LATERAL_DEAD_ZONE || Math.sign(steer) === Math.sign(ball.impactVx);
    ball.impactVx = depthRollingApproach(ball.impactVx, 0, withIt ? 1.35 : 4.6, dt);
  } else {
    ball.impactVx = 0;
    ball.impactEndsAt = 0;
  }

  ball.speed =
    ball.jumpForwardSpeed ??
    depthRollingApproach(
      ball.speed,
      depthRollingForwardSpeed(level, ball.command.pitch, settings.speedMode, settings.cruisePercent),
      DEPTH_SPEED_APPROACH_RATE,
      dt,
    );
  ball.z += ball.speed * dt;
  ball.furthestZ = Math.max(ball.furthestZ, ball.z);

  const pad = depthRollingBouncePadAt(level, ball.x, ball.z);
  if (ball.grounded && pad && pad.id !== ball.lastBouncePadId) {
    const scale = depthRollingJumpScale(level, ball.speed).velocityScale;
    ball.jumpSpeedScale = scale;
    ball.jumpForwardSpeed = ball.speed;
    ball.vy = pad.power * scale;
    ball.grounded = false;
    ball.lastBouncePadId = pad.id;
    depthRollingPerfectTakeoff(run, pad);
    emitCue(run, "bounce");
    emitBurst(run, "bounce", { x: pad.x, y: 4.5, z: pad.z });
  } else if (!pad) {
    ball.lastBouncePadId = null;
  }

  const first = depthRollingContinuousSurfaceContact(level, ball.previous, ball, ball.vy);
  const candidate = first.currentSupport;
  let accepted: DepthRollingSupport | null = null;
  if (
    ball.grounded &&
    candidate &&
    first.pathSupported &&
    candidate.ballY >= ball.previous.y - DEPTH_STEP_DOWN_TOLERANCE &&
    (!ball.lastSupport || ball.lastSupport.ballY - candidate.ballY <= DEPTH_STEP_DOWN_TOLERANCE)
  ) {
    accepted = candidate;
    ball.lastSupport = candidate;
  }

  if (ball.grounded && !accepted && !ball.fallingOffTrack) {
    const from = ball.lastSupport ?? candidate;
    ball.fallEdge = from ? edgeFrom(from, ball.x, ball.z, ball.vx) : null;
    ball.fallingOffTrack = true;
    ball.grounded = false;
    ball.vy = 0;
  }

  if (ball.fallingOffTrack) {
    const h = ball.lastSupport?.ballY ?? DEPTH_BALL_Y;
    const edge = ball.fallEdge;
    const coordinate = edge?.axis === "z" ? ball.z : ball.x;
    if (edge && (coordinate - edge.boundary) * edge.direction < 0) {
      ball.y = h;
      ball.vy = 0;
    } else {
      ball.vy -= DEPTH_GRAVITY * dt;
      ball.y += ball.vy * dt;
    }
  } else if (ball.grounded) {
    if (accepted) {
      ball.y = accepted.ballY;
      ball.vy = 0;
    }
  } else {
    ball.vy -= DEPTH_GRAVITY * ball.jumpSpeedScale * ball.jumpSpeedScale * dt;
    ball.y += ball.vy * dt;
  }

  const second = depthRollingContinuousSurfaceContact(level, ball.previous, ball, ball.vy);
  const below = second.currentSupport;
  if (!ball.grounded && second.landing) {
    const landing = second.landing;
    ball.x = landing.point.x;
    ball.y = landing.point.y;
    ball.z = landing.point.z;
    ball.vy = 0;
    ball.grounded = true;
    ball.fallingOffTrack = false;
    ball.fallEdge = null;
    ball.lastSupport = landing.support;
  } else if (
    ball.fallingOffTrack &&
    below &&
    ball.lastSupport &&
    ball.lastSupport.ballY - below.ballY <= DEPTH_EDGE_CATCH_TOLERANCE &&
    ball.previous.y >= below.ballY - DEPTH_EDGE_CATCH_TOLERANCE
  ) {
    ball.y = below.ballY;
    ball.vy = 0;
    ball.grounded = true;
    ball.fallingOffTrack = false;
    ball.fallEdge = null;
    ball.lastSupport = below;
  }

  const under = depthRollingSupportAt(level, ball.x, ball.z);
  ball.supportPenetration = !ball.grounded && under !== null && ball.y < under.ballY - DEPTH_SURFACE_TOLERANCE;
  if (ball.grounded) {
    ball.jumpSpeedScale = 1;
    ball.jumpForwardSpeed = null;
    if (under && under.kind === "ledge" && under.surfaceY > 4.8) stats.visitedLedgeIds.add(under.id);
  }

  ball.hazardElapsedMs += dt * 1000 * (ball.activePowerUps.has("slowTime") ? DEPTH_SLOW_TIME_RATE : 1);
  stats.activeElapsedMs += dt * 1000;
}

function finishLevel(run: DepthRollingRun): void {
  const { stats, level, ball } = run;
  const free = run.settings.mode === "free";
  stats.levelsCompleted = free ? 1 : Math.max(stats.levelsCompleted, level.number);
  const runComplete = free || level.number >= 8;
  if (!runComplete) ball.speed = 0;
  emitCue(run, "finish");
  emitBurst(run, "finish", ball);
  run.state = runComplete ? "complete" : "levelComplete";
  emit(run, { type: "levelFinished", levelNumber: level.number, runComplete });
}

/** One animation frame: `rawFrameMs` is the time since the previous frame. */
export function depthRollingFrameStep(
  run: DepthRollingRun,
  rawFrameMs: number,
  input: DepthRollingFrameInput,
): DepthRollingFrameResult {
  const dt = Math.min(0.04, Math.max(0, Number.isFinite(rawFrameMs) ? rawFrameMs / 1000 : 0));
  if ((run.state === "playing" || run.state === "recovering") && (!input.ready || !input.pageVisible)) {
    depthRollingPause(run, input.pageVisible ? depthRollingFramePauseReasons.inputLost : depthRollingFramePauseReasons.hidden);
  }
  const gatedMs = depthRollingFrameDeltaMs(dt * 1000, run.state, input.ready, input.pageVisible);
  run.clockMs += gatedMs;
  const clock = run.clockMs;
  const { ball, level } = run;

  if (run.state === "playing" && input.ready) {
    depthRollingMotionStep(run, dt, clock, input.angles);
    depthRollingCollect(run);
    depthRollingNearMisses(run);
    const hazard = depthRollingHazardSweep(run, dt);
    const solid = hazard !== "spike" && depthRollingResolveSolidContact(run, clock, dt);
    if (hazard === "spike" && clock >= ball.invulnerableUntil) {
      depthRollingSpikeHit(run, clock);
    } else if (solid) {
      ball.checkpointStreak = 0;
      ball.segmentHit = true;
      ball.jumpSpeedScale = 1;
      ball.jumpForwardSpeed = null;
      ball.fallingOffTrack = false;
      ball.fallEdge = null;
    }
    if (run.state === "playing") {
      const support = depthRollingSupportAt(level, ball.x, ball.z);
      if (ball.grounded && support && ball.y < support.ballY - 0.025) {
        ball.y = support.ballY;
        ball.vy = Math.max(0, ball.vy);
        ball.lastSupport = support;
        ball.supportPenetration = false;
      }
      if (!depthRollingSeaTest(run, clock) && ball.z >= level.length) finishLevel(run);
    }
  } else if (run.state === "recovering") {
    depthRollingRecover(run, clock, input);
  }

  return { events: run.events.splice(0), gatedMs, renderSeconds: gatedMs > 0 ? dt : 0 };
}

// ---- state changes the shell asks for ----

/** Starts a run on the run's level: fresh statistics and ball, clock at 0. */
export function depthRollingStartRun(run: DepthRollingRun): void {
  run.stats = createDepthRollingRunStats();
  run.ball = createDepthRollingBall(run.level, run.settings.cruisePercent);
  run.clockMs = 0;
  run.recoveryCountdown = 3;
  run.pausedFrom = null;
  run.pauseReason = null;
  run.events = [];
  run.state = "playing";
}

/** Moves a campaign to `level`, keeping the statistics of the run. */
export function depthRollingStartLevel(run: DepthRollingRun, level: DepthRollingLevel): void {
  run.level = level;
  run.stats.deathsAtCheckpoint = 0;
  run.ball = createDepthRollingBall(level, run.settings.cruisePercent);
  run.clockMs = 0;
  run.recoveryCountdown = 3;
  run.pausedFrom = null;
  run.pauseReason = null;
  run.state = "playing";
}

/** Pauses a running game (playing, recovering or between levels) and empties the control delay line. */
export function depthRollingPause(run: DepthRollingRun, reason: string): boolean {
  if (run.state !== "playing" && run.state !== "recovering" && run.state !== "levelComplete") return false;
  run.pausedFrom = run.state;
  run.pauseReason = reason;
  run.state = "paused";
  run.ball.controlQueue = [];
  emit(run, { type: "pause", reason });
  return true;
}

/** Returns to the state the pause came from. */
export function depthRollingResume(run: DepthRollingRun): boolean {
  if (run.state !== "paused" || !run.pausedFrom) return false;
  run.state = run.pausedFrom;
  run.pausedFrom = null;
  run.pauseReason = null;
  return true;
}

/** After a successful neutral-pose calibration: no sideways motion and a fresh delay line. */
export function depthRollingAfterCalibration(run: DepthRollingRun): void {
  const ball = run.ball;
  ball.vx = 0;
  ball.impactVx = 0;
  ball.impactEndsAt = 0;
  ball.command = depthRollingNeutralControl();
  ball.controlQueue = [];
}
