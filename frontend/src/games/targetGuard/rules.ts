// Target guard: a controlled point (the head, or the chest with the head held
// centred) is brought onto each target of a sequence and held there until a
// hold bar fills. The run is a plain state stepped once per frame; its
// record (`record.ts`) carries the head-trunk separation measured on the way.
import { clamp } from "../../math";

export type TargetGuardMode = "horizontal" | "multiAxis";
export type InputStrategy = "headOnly" | "dualImu";
export type TargetGuardPhase = "setup" | "playing" | "paused" | "complete";

export interface TargetGuardSettings {
  mode: TargetGuardMode;
  strategy: InputStrategy;
  horizontal: 20 | 30 | 45;
  vertical: 10 | 15 | 20;
}

export const defaultTargetGuardSettings: TargetGuardSettings = Object.freeze({
  mode: "horizontal",
  strategy: "headOnly",
  horizontal: 30,
  vertical: 15,
});

export interface YawPitch {
  yaw: number;
  pitch: number;
}

export const horizontalTargetSides = Object.freeze([-1, 1, -1, 1, 1, -1, 1, -1] as const);

export const dartboardTargets = Object.freeze([
  { angle: 18, radius: 0.78 },
  { angle: 52, radius: 0.62 },
  { angle: 91, radius: 0.84 },
  { angle: 129, radius: 0.7 },
  { angle: 166, radius: 0.76 },
  { angle: 207, radius: 0.64 },
  { angle: 241, radius: 0.82 },
  { angle: 278, radius: 0.68 },
  { angle: 313, radius: 0.8 },
  { angle: 344, radius: 0.66 },
]);

export const targetGuardTargetCount = (mode: TargetGuardMode): number => (mode === "multiAxis" ? 10 : 8);
export const targetGuardHoldMs = (strategy: InputStrategy): number => (strategy === "dualImu" ? 900 : 650);

export const targetGuardConstants = Object.freeze({
  afterCompletionMs: 420,
  horizontalToleranceDegrees: 4,
  headCentredYaw: 6,
  headCentredPitch: 4,
  minimumRing: 6,
  chestTurnDegrees: 5,
  dotRate: 28,
  targetRate: 9,
  maxStepSeconds: 0.05,
  readoutMs: 80,
});

export const protocolTag = "head-thorax-coordination-v3";

export function targetPosition(mode: TargetGuardMode, index: number, h: number, v: number): YawPitch {
  if (mode === "horizontal") return { yaw: horizontalTargetSides[((index % 8) + 8) % 8]! * h, pitch: 0 };
  const t = dartboardTargets[((index % 10) + 10) % 10]!;
  const a = (t.angle * Math.PI) / 180;
  return { yaw: Math.cos(a) * t.radius * h, pitch: Math.sin(a) * t.radius * v };
}

export const ringScoreBands = Object.freeze([
  { score: 10, maximumDistance: 0.065 },
  { score: 8, maximumDistance: 0.13 },
  { score: 7, maximumDistance: 0.195 },
  { score: 6, maximumDistance: 0.26 },
]);

export function targetRingDistance(point: YawPitch, target: YawPitch, h: number, v: number): number {
  return Math.hypot((point.yaw - target.yaw) / Math.max(1, h), (point.pitch - target.pitch) / Math.max(1, v));
}

export function targetRingScore(point: YawPitch, target: YawPitch, h: number, v: number): number {
  const d = targetRingDistance(point, target, h, v);
  return ringScoreBands.find((b) => d <= b.maximumDistance)?.score ?? 0;
}

export function smoothApproach(old: number, value: number, rate: number, dt: number): number {
  return old + (value - old) * (1 - Math.exp(-rate * dt));
}

export const ringText = (ring: number): string => (ring > 0 ? `${ring} 环` : "靶外");

export function targetDirectionText(target: YawPitch): string {
  const side = target.yaw <= -3 ? "左" : target.yaw >= 3 ? "右" : "";
  const updown = target.pitch <= -2 ? "下" : target.pitch >= 2 ? "上" : "";
  return side + updown || "中央";
}

export function targetGuardInstruction(settings: TargetGuardSettings, target: YawPitch): string {
  const side = target.yaw < 0 ? "左" : "右";
  if (settings.mode === "multiAxis") {
    return settings.strategy === "dualImu"
      ? "头部守住中心，胸口光点沿 360° 方向进入目标计分环。"
      : "左右旋转和上下俯仰共同控制光点，进入 360° 靶盘目标并保持。";
  }
  return settings.strategy === "dualImu"
    ? `保持头部光点在靶心，胸口向${side}转到 ${settings.horizontal}°。`
    : `用头部光点触达${side}侧目标并保持。单头部模式不记录头—躯干分离。`;
}

export interface TargetGuardRun {
  settings: TargetGuardSettings;
  index: number;
  completed: number;
  holdStart: number | null;
  /**
   * When the last rest began: the last completion, or the last resume. Null
   * before the first completion of a run that has not been resumed, which
   * needs no rest.
   */
  lastCompletion: number | null;
  activeMs: number;
  lastFrame: number | null;
  deviations: number[];
  ratios: number[];
  rings: number[];
}

export function newTargetGuardRun(settings: TargetGuardSettings): TargetGuardRun {
  return { settings, index: 0, completed: 0, holdStart: null, lastCompletion: null, activeMs: 0, lastFrame: null, deviations: [], ratios: [], rings: [] };
}

/** After a resume: a fresh time base, and no completion within the first 420 ms. */
export function resumeTargetGuardRun(run: TargetGuardRun, now: number): TargetGuardRun {
  return { ...run, lastFrame: null, holdStart: null, lastCompletion: now };
}

export interface TargetGuardFrame {
  run: TargetGuardRun;
  dtSeconds: number;
  progress: number;
  headError: number;
  ring: number;
  /** The run's last target was completed in this frame. */
  finished: boolean;
  /** A target was completed in this frame. */
  completedTarget: boolean;
}

/** One frame at time `t` (ms) with the head and chest angles of that frame. */
export function stepTargetGuard(prev: TargetGuardRun, t: number, head: YawPitch, chest: YawPitch): TargetGuardFrame {
  const s = prev.settings;
  const c = targetGuardConstants;
  const dual = s.strategy === "dualImu";
  const control = dual ? chest : head;
  const target = targetPosition(s.mode, prev.index, s.horizontal, s.vertical);
  const dt = prev.lastFrame === null ? 1 / 60 : clamp((t - prev.lastFrame) / 1000, 0, c.maxStepSeconds);
  const run: TargetGuardRun = { ...prev, lastFrame: t, activeMs: prev.activeMs + dt * 1000 };
  const headError = dual ? Math.abs(head.yaw) : Math.abs(head.yaw - target.yaw);
  const ring = s.mode === "multiAxis" ? targetRingScore(control, target, s.horizontal, s.vertical) : 0;
  const controlError = Math.abs(control.yaw - target.yaw);
  const headCentred =
    Math.abs(head.yaw) <= c.headCentredYaw && (s.mode !== "multiAxis" || Math.abs(head.pitch) <= c.headCentredPitch);
  const rested = prev.lastCompletion === null || t - prev.lastCompletion >= c.afterCompletionMs;
  const onTarget =
    rested &&
    (s.mode === "multiAxis"
      ? ring >= c.minimumRing && (!dual || headCentred)
      : controlError <= c.horizontalToleranceDegrees && (!dual || headCentred));
  if (dual) {
    const chestLength = Math.hypot(chest.yaw, chest.pitch);
    if (chestLength >= c.chestTurnDegrees) {
      const d = Math.hypot(head.yaw, head.pitch);
      run.deviations = [...prev.deviations, d];
      run.ratios = [...prev.ratios, d / Math.max(5, chestLength)];
    }
  }
  const base = { dtSeconds: dt, headError, ring, finished: false, completedTarget: false };
  if (!onTarget) return { ...base, run: { ...run, holdStart: null }, progress: 0 };
  const holdStart = prev.holdStart ?? t;
  const progress = clamp((t - holdStart) / targetGuardHoldMs(s.strategy), 0, 1);
  if (progress < 1) return { ...base, run: { ...run, holdStart }, progress };
  run.completed = prev.completed + 1;
  if (s.mode === "multiAxis") run.rings = [...prev.rings, ring];
  run.holdStart = null;
  const finished = prev.index + 1 >= targetGuardTargetCount(s.mode);
  if (!finished) {
    run.index = prev.index + 1;
    run.lastCompletion = t;
  }
  return { ...base, run, progress: finished ? 1 : 0, finished, completedTarget: true };
}
