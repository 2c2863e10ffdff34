// The skier of the ski game: pose to steering and dive or brake, the physics
// step, the course edge with the training-zone net, falls and respawn, the
// starting tools, and the run rules of one advancing frame (collisions,
// gates, coins, pickups, checkpoints, live messages). Deterministic given the
// angles and frame times; the screen owns the loop, pausing and the record.
import type { ComfortRange } from "../../input/types";
import {
  alpineSkiCheckpoints,
  alpineSkiCoins,
  alpineSkiCourseLength,
  alpineSkiGates,
  alpineSkiObstacles,
  alpineSkiPickups,
  alpineSkiSectionAt,
  alpineSkiSlopeAt,
  alpineSkiTimeLimitMs,
  alpineSkiWidthAt,
  type AlpineSkiObstacle,
} from "./course";

export type AlpineSkiEquipment = "skis" | "snowboard";
export type AlpineSkiTool = "boost" | "shield" | "magnet";
export type AlpineSkiRunState = "setup" | "playing" | "recovering" | "paused" | "complete";

/** The skier, one per run, changed in place. */
export interface AlpineSkiRuntime {
  progress: number;
  lateral: number;
  /** Direction of travel relative to the course, radians (positive toward +lateral). */
  heading: number;
  steering: number;
  edgeAngle: number;
  speed: number;
  elapsedMs: number;
  fallUntilMs: number;
  /** -1: a boost is armed and fires when the skier leaves the training zone. */
  boostUntilMs: number;
  shieldUntilMs: number;
  magnetUntilMs: number;
  maximumSpeed: number;
  boundaryWarning: boolean;
  boundaryContact: boolean;
  safeProgress: number;
  safeLateral: number;
}

export interface AlpineSkiTally {
  coins: Set<string>;
  pickups: Set<string>;
  passedGates: Set<string>;
  missedGates: Set<string>;
  checkpoints: Set<string>;
  falls: number;
  message: string;
}

export interface AlpineSkiControl {
  /** Degrees, -25..25. */
  yaw: number;
  /** Degrees, -23..21 (negative: head down). */
  pitch: number;
}

export interface AlpineSkiEquipmentTuning {
  steeringResponse: number;
  edgeResponse: number;
  headingResponse: number;
  maximumHeading: number;
  halfLength: number;
  halfWidth: number;
}

export const alpineSkiEquipmentTuning: Readonly<Record<AlpineSkiEquipment, AlpineSkiEquipmentTuning>> = Object.freeze({
  skis: Object.freeze({ steeringResponse: 7.6, edgeResponse: 10.4, headingResponse: 3.8, maximumHeading: 0.3, halfLength: 1.225, halfWidth: 0.34 }),
  snowboard: Object.freeze({ steeringResponse: 5.2, edgeResponse: 6.6, headingResponse: 2.35, maximumHeading: 0.38, halfLength: 1.125, halfWidth: 0.24 }),
});

/** The first metres of the course, where the net keeps the skier on the snow. */
export const alpineSkiTrainingZone = 110;
export const alpineSkiFallMs = 3000;
export const alpineSkiFirstMessage = "身体转向切刃，沿缓坡进入雪道。";
export const alpineSkiStartMessage = "前 110 m 为训练区。小幅左右转动，回到中立位后板头会回正。";

export const alpineSkiMessages = Object.freeze({
  respawn: "从检查点重新出发。",
  shield: "护盾挡住了这次碰撞。",
  edgeFall: "离开雪道，3 秒后复活。",
  obstacleFall: "撞到障碍物，3 秒后复活。",
  coin: "拾取金币。",
  boost: "获得加速喷雾。",
  shieldPickup: "获得护盾。",
  magnet: "获得金币磁吸。",
  checkpoint: "通过检查点。",
  net: "训练区护网将你推回雪道，回到中立位。",
  edge: "距离雪道边界不足 2 m，请回中。",
});

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function createAlpineSkiRuntime(): AlpineSkiRuntime {
  return {
    progress: 0,
    lateral: 0,
    heading: 0,
    steering: 0,
    edgeAngle: 0,
    speed: 10.8,
    elapsedMs: 0,
    fallUntilMs: 0,
    boostUntilMs: 0,
    shieldUntilMs: 0,
    magnetUntilMs: 0,
    maximumSpeed: 10.8,
    boundaryWarning: false,
    boundaryContact: false,
    safeProgress: 0,
    safeLateral: 0,
  };
}

export function createAlpineSkiTally(message = alpineSkiFirstMessage): AlpineSkiTally {
  return { coins: new Set(), pickups: new Set(), passedGates: new Set(), missedGates: new Set(), checkpoints: new Set(), falls: 0, message };
}

/**
 * Filtered angles (degrees) to the control: yaw scaled by the comfort range
 * when `useComfortForYaw` (head steering), else by 25 degrees (chest steering).
 */
export function alpineSkiControlFromPose(pose: { yaw: number; pitch: number }, comfort: ComfortRange, useComfortForYaw: boolean): AlpineSkiControl {
  const yawRange = useComfortForYaw ? clamp(pose.yaw < 0 ? comfort.yawLeft : comfort.yawRight, 5, 25) : 25;
  const down = pose.pitch < 0;
  const pitchRange = down ? clamp(comfort.pitchDown, 5, 23) : clamp(comfort.pitchUp, 5, 21);
  const scale = down ? 23 : 21;
  return { yaw: clamp(pose.yaw / yawRange, -1, 1) * 25, pitch: clamp(pose.pitch / pitchRange, -1, 1) * scale };
}

/** Looking down more than 3 degrees dives, looking up more than 3 degrees brakes. */
export function alpineSkiDiveBrake(pitch: number): { dive: number; brake: number } {
  return { dive: clamp((-pitch - 3) / 20, 0, 1), brake: clamp((pitch - 3) / 18, 0, 1) };
}

/** Metres across the course that half the skis or board cover at this heading. */
export function alpineSkiFootprint(equipment: AlpineSkiEquipment, heading: number): number {
  const t = alpineSkiEquipmentTuning[equipment];
  return Math.abs(Math.sin(heading)) * t.halfLength + Math.abs(Math.cos(heading)) * t.halfWidth;
}

export function alpineSkiBoundaryMargin(runtime: AlpineSkiRuntime, equipment: AlpineSkiEquipment): number {
  return alpineSkiWidthAt(runtime.progress) / 2 - Math.abs(runtime.lateral) - alpineSkiFootprint(equipment, runtime.heading);
}

export function stepAlpineSki(runtime: AlpineSkiRuntime, control: AlpineSkiControl, dtSeconds: number, equipment: AlpineSkiEquipment = "skis"): AlpineSkiRuntime {
  const r = runtime;
  const dt = clamp(Number.isFinite(dtSeconds) ? dtSeconds : 0.001, 0.001, 0.05);
  if (r.fallUntilMs > r.elapsedMs) {
    r.elapsedMs += dt * 1000;
    return r;
  }
  const k = (rate: number) => 1 - Math.exp(-dt * rate);
  const tuning = alpineSkiEquipmentTuning[equipment];
  const { dive, brake } = alpineSkiDiveBrake(control.pitch);
  const target = clamp(control.yaw / 25, -1, 1);
  r.steering += (target - r.steering) * k(tuning.steeringResponse);
  r.edgeAngle += (r.steering - r.edgeAngle) * k(tuning.edgeResponse);
  if (r.boostUntilMs < 0 && r.progress >= alpineSkiTrainingZone) r.boostUntilMs = r.elapsedMs + 5000;
  const slope = alpineSkiSlopeAt(r.progress);
  let targetSpeed = 12.8 + clamp(slope / 0.1, 0.55, 1.25) * 2.8 + 7.6 * dive - 8.8 * brake + (r.boostUntilMs > r.elapsedMs ? 3.2 : 0);
  if (r.progress < alpineSkiTrainingZone) targetSpeed = Math.min(targetSpeed, 9.7);
  r.speed = clamp(r.speed + (targetSpeed - r.speed) * k(1.9), 5.2, 25.5);
  r.heading += (r.edgeAngle * tuning.maximumHeading - r.heading) * k(tuning.headingResponse);
  r.progress = clamp(r.progress + r.speed * Math.max(0.65, Math.cos(r.heading)) * dt, 0, alpineSkiCourseLength + 4);
  r.lateral = clamp(r.lateral + Math.sin(r.heading) * r.speed * dt, -44, 44);
  let margin = alpineSkiBoundaryMargin(r, equipment);
  r.boundaryWarning = margin <= 2;
  r.boundaryContact = margin <= 0;
  if (r.progress < alpineSkiTrainingZone && r.boundaryContact) {
    const side = r.lateral < 0 ? -1 : 1;
    r.lateral = side * Math.max(0, alpineSkiWidthAt(r.progress) / 2 - alpineSkiFootprint(equipment, r.heading) - 0.08);
    r.heading *= 0.28;
    r.speed = Math.min(r.speed, 9.2);
    margin = alpineSkiBoundaryMargin(r, equipment);
    r.boundaryContact = false;
    r.boundaryWarning = true;
  }
  if (margin > 2.8) {
    r.safeProgress = r.progress;
    r.safeLateral = r.lateral;
  }
  r.elapsedMs += dt * 1000;
  r.maximumSpeed = Math.max(r.maximumSpeed, r.speed);
  return r;
}

/** The rail or safety net the skier touches, if any (kickers and rollers are harmless). */
function touchedObstacle(r: AlpineSkiRuntime, equipment: AlpineSkiEquipment): AlpineSkiObstacle | null {
  const footprint = alpineSkiFootprint(equipment, r.heading);
  for (const o of alpineSkiObstacles) {
    if (o.kind !== "rail" && o.kind !== "safetyNet") continue;
    if (Math.hypot(r.progress - o.progress, r.lateral - o.lateral) < o.radius + footprint) return o;
  }
  return null;
}

export function alpineSkiCrashCause(runtime: AlpineSkiRuntime, equipment: AlpineSkiEquipment = "skis"): "edge" | "obstacle" | null {
  if (runtime.progress >= alpineSkiTrainingZone && alpineSkiBoundaryMargin(runtime, equipment) <= 0) return "edge";
  return touchedObstacle(runtime, equipment) ? "obstacle" : null;
}

export function startAlpineSkiFall(runtime: AlpineSkiRuntime): void {
  runtime.fallUntilMs = runtime.elapsedMs + alpineSkiFallMs;
  runtime.speed = 0;
  runtime.steering = 0;
  runtime.edgeAngle = 0;
}

/** Back on the snow 3 m behind the last safe spot, drawn toward the centreline. */
export function respawnAlpineSki(runtime: AlpineSkiRuntime): void {
  runtime.progress = Math.max(0, runtime.safeProgress - 3);
  runtime.lateral = runtime.safeLateral * 0.72;
  runtime.heading = 0;
  runtime.steering = 0;
  runtime.edgeAngle = 0;
  runtime.speed = 9;
  runtime.fallUntilMs = 0;
  runtime.boundaryWarning = false;
  runtime.boundaryContact = false;
}

export type AlpineSkiFrameVerdict = "idle" | "pause" | "advance";

/** Whether a frame advances the run: a missing input or a gap over 500 ms pauses it. */
export function alpineSkiFrameGate(state: AlpineSkiRunState, inputOk: boolean, frameGapMs: number): AlpineSkiFrameVerdict {
  if (state !== "playing" && state !== "recovering") return "idle";
  if (!inputOk || frameGapMs > 500) return "pause";
  return "advance";
}

/** Applies the starting tool to a fresh runtime. */
export function armAlpineSkiTool(runtime: AlpineSkiRuntime, tool: AlpineSkiTool): void {
  if (tool === "boost") runtime.boostUntilMs = -1;
  else if (tool === "magnet") runtime.magnetUntilMs = 8000;
  // The starting shield waits, however long the run takes, for the one
  // collision it blocks.
  else runtime.shieldUntilMs = alpineSkiTimeLimitMs;
}

export interface AlpineSkiAdvance {
  state: "playing" | "recovering";
  finished: boolean;
}

/** The run rules of one advancing frame, `state` being `playing` or `recovering`. */
export function advanceAlpineSkiRun(
  runtime: AlpineSkiRuntime,
  tally: AlpineSkiTally,
  state: "playing" | "recovering",
  control: AlpineSkiControl,
  dtSeconds: number,
  equipment: AlpineSkiEquipment,
): AlpineSkiAdvance {
  const r = runtime;
  stepAlpineSki(r, control, dtSeconds, equipment);
  let next = state;
  if (next === "recovering" && r.elapsedMs >= r.fallUntilMs) {
    respawnAlpineSki(r);
    next = "playing";
    tally.message = alpineSkiMessages.respawn;
  }
  if (next !== "playing") return { state: next, finished: false };

  const cause = alpineSkiCrashCause(r, equipment);
  if (cause) {
    const hit = cause === "obstacle" ? touchedObstacle(r, equipment) : null;
    if (hit && r.shieldUntilMs > r.elapsedMs) {
      r.shieldUntilMs = 0;
      // Past the obstacle's contact distance, so that the next frame does not
      // fall on the obstacle the shield just blocked.
      const clear = hit.progress + hit.radius + alpineSkiFootprint(equipment, r.heading) + 0.3;
      r.progress = Math.max(r.progress + 3.2, clear);
      tally.message = alpineSkiMessages.shield;
    } else {
      tally.falls += 1;
      tally.message = cause === "edge" ? alpineSkiMessages.edgeFall : alpineSkiMessages.obstacleFall;
      startAlpineSkiFall(r);
      next = "recovering";
    }
  }
  for (const g of alpineSkiGates) {
    if (g.progress > r.progress || tally.passedGates.has(g.id) || tally.missedGates.has(g.id)) continue;
    (Math.abs(r.lateral - g.lateral) <= 3.35 ? tally.passedGates : tally.missedGates).add(g.id);
  }
  const reach = r.magnetUntilMs > r.elapsedMs ? 4.4 : 1.18;
  for (const c of alpineSkiCoins) {
    if (tally.coins.has(c.id) || Math.hypot(r.progress - c.progress, r.lateral - c.lateral) > reach) continue;
    tally.coins.add(c.id);
    tally.message = alpineSkiMessages.coin;
  }
  for (const p of alpineSkiPickups) {
    if (tally.pickups.has(p.id) || Math.hypot(r.progress - p.progress, r.lateral - p.lateral) > 1.35) continue;
    tally.pickups.add(p.id);
    if (p.kind === "boost") {
      r.boostUntilMs = r.elapsedMs + 5000;
      tally.message = alpineSkiMessages.boost;
    } else if (p.kind === "shield") {
      r.shieldUntilMs = r.elapsedMs + 8000;
      tally.message = alpineSkiMessages.shieldPickup;
    } else {
      r.magnetUntilMs = r.elapsedMs + 8000;
      tally.message = alpineSkiMessages.magnet;
    }
  }
  for (const c of alpineSkiCheckpoints) {
    if (c.progress > r.progress || tally.checkpoints.has(c.id)) continue;
    tally.checkpoints.add(c.id);
    tally.message = alpineSkiMessages.checkpoint;
  }
  const here = alpineSkiSectionAt(r.progress);
  const before = alpineSkiSectionAt(Math.max(0, r.progress - r.speed * Math.min(0.05, Math.max(0.001, dtSeconds))));
  if (here !== before) tally.message = here.platform ? `进入${here.label}，保持重心在窄台中央。` : `进入${here.label}。`;
  if (r.boundaryWarning) tally.message = r.progress < alpineSkiTrainingZone ? alpineSkiMessages.net : alpineSkiMessages.edge;
  const finished = r.progress >= alpineSkiCourseLength || r.elapsedMs >= alpineSkiTimeLimitMs;
  return { state: next, finished };
}
