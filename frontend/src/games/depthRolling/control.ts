// Head pose to ball control, and the small motion laws of the ball: the
// lateral response, the forward speed target, jump scaling and the frame gate.
import type { AngleTriple, ComfortRange } from "../../input/types";
import type { DepthRollingLevel } from "./levels";
import { clamp } from "./numbers";

export const DEPTH_GRAVITY = 21;
export const DEPTH_INPUT_DELAY_MS = 80;
export const DEPTH_COMMAND_SMOOTHING = 8.2;
export const DEPTH_LATERAL_DEAD_ZONE = 0.04;
export const DEPTH_FRAME_CAP_MS = 40;
export const DEPTH_STEP_DOWN_TOLERANCE = 0.8;
export const DEPTH_EDGE_CATCH_TOLERANCE = 0.6;
export const DEPTH_SURFACE_TOLERANCE = 0.025;
export const DEPTH_SPEED_APPROACH_RATE = 2.4;

/** Lateral and pitch command, each −1 … 1; positive lateral drives towards +x (screen left), negative pitch is head down. */
export interface DepthRollingControl {
  lateral: number;
  pitch: number;
}

export type DepthRollingSpeedMode = "simple" | "throttle";

export const depthRollingNeutralControl = (): DepthRollingControl => ({ lateral: 0, pitch: 0 });

/** Head yaw (and pitch) normalised by the comfort range at the chosen head range percent. */
export function depthRollingControlFromPose(
  angles: AngleTriple | null | undefined,
  comfort: ComfortRange,
  headRangePercent: number,
): DepthRollingControl {
  const yaw = angles && Number.isFinite(angles.yaw) ? angles.yaw : 0;
  const pitch = angles && Number.isFinite(angles.pitch) ? angles.pitch : 0;
  const percent = Number.isFinite(headRangePercent) ? headRangePercent : 75;
  const r = clamp(percent, 45, 100) / 100;
  const yawLimit = Math.max(5, r * (yaw < 0 ? comfort.yawLeft : comfort.yawRight));
  const pitchLimit = Math.max(5, r * (pitch < 0 ? comfort.pitchDown : comfort.pitchUp));
  return {
    lateral: yaw === 0 ? 0 : clamp(-yaw / yawLimit, -1, 1),
    pitch: clamp(pitch / pitchLimit, -1, 1),
  };
}

export function depthRollingSmoothCommand(
  current: DepthRollingControl,
  target: DepthRollingControl,
  dtSeconds: number,
): DepthRollingControl {
  const k = 1 - Math.exp(-DEPTH_COMMAND_SMOOTHING * Math.max(0, dtSeconds));
  return {
    lateral: current.lateral + (target.lateral - current.lateral) * k,
    pitch: current.pitch + (target.pitch - current.pitch) * k,
  };
}

export interface DepthRollingLateralInput {
  position: number;
  velocity: number;
  lateral: number;
  levelNumber: number;
  deltaSeconds: number;
  airborne?: boolean;
  impactRecovery?: boolean;
  airStabilized?: boolean;
}

/** Sideways speed limit, m/s. */
export function depthRollingLateralLimit(
  levelNumber: number,
  airborne = false,
  impactRecovery = false,
  airStabilized = false,
): number {
  let limit = 7.2 + clamp(levelNumber, 1, 8) * 0.34;
  if (airborne) limit *= 1.24;
  if (airborne && airStabilized) limit *= 1.35;
  if (impactRecovery) limit *= 1.08;
  return limit;
}

/** One lateral step: inside the dead zone the ball stops sideways at once. */
export function depthRollingLateralStep(input: DepthRollingLateralInput): { position: number; velocity: number } {
  const c = clamp(input.deltaSeconds, 0, 0.04);
  if (!(Math.abs(input.lateral) >= DEPTH_LATERAL_DEAD_ZONE)) return { position: input.position, velocity: 0 };
  const limit = depthRollingLateralLimit(input.levelNumber, input.airborne, input.impactRecovery, input.airStabilized);
  const target = clamp(input.lateral, -1, 1) * limit;
  const k = input.impactRecovery ? 16 : input.airborne ? 13.2 : 10.8;
  const d = 1 - Math.exp(-k * c);
  const velocity = input.velocity + (target - input.velocity) * d;
  return { position: input.position + velocity * c, velocity };
}

/** clamp(p, 60, 110)/100; a non-finite percent reads as 100. */
export function depthRollingCruiseFactor(cruisePercent = 100): number {
  const p = Number.isFinite(cruisePercent) ? cruisePercent : 100;
  return clamp(p, 60, 110) / 100;
}

/** Target forward speed, m/s; in throttle mode head down speeds up and head up slows. */
export function depthRollingForwardSpeed(
  level: DepthRollingLevel,
  commandPitch: number,
  speedMode: DepthRollingSpeedMode,
  cruisePercent = 100,
): number {
  const f = depthRollingCruiseFactor(cruisePercent);
  if (speedMode !== "throttle") return level.baseSpeed * f;
  const a = clamp(-(Number.isFinite(commandPitch) ? commandPitch : 0), -1, 1);
  if (a >= 0) return (level.baseSpeed + (level.maximumSpeed - level.baseSpeed) * a) * f;
  return level.baseSpeed * (1 + 0.5 * a) * f;
}

/** Take-off scaling: the arc of a jump is the same whatever the take-off speed. */
export function depthRollingJumpScale(
  level: DepthRollingLevel,
  takeoffSpeed: number,
): { velocityScale: number; gravityScale: number } {
  const velocityScale =
    Number.isFinite(takeoffSpeed) && takeoffSpeed > 0 && level.baseSpeed > 0 ? takeoffSpeed / level.baseSpeed : 1;
  return { velocityScale, gravityScale: velocityScale * velocityScale };
}

export function depthRollingApproach(current: number, target: number, rate: number, dtSeconds: number): number {
  return current + (target - current) * (1 - Math.exp(-rate * dtSeconds));
}

export type DepthRollingGameState = "idle" | "playing" | "paused" | "recovering" | "levelComplete" | "complete";

/** Game-clock time of one frame: capped at 40 ms, zero unless the game can run. */
export function depthRollingFrameDeltaMs(
  rawMs: number,
  state: DepthRollingGameState,
  inputReady: boolean,
  pageVisible: boolean,
): number {
  if (state !== "playing" && state !== "recovering") return 0;
  if (!inputReady || !pageVisible || !Number.isFinite(rawMs)) return 0;
  return clamp(rawMs, 0, DEPTH_FRAME_CAP_MS);
}
