// The traffic racer's static rules: the road, the six motorcycles, the five
// traffic types, the densities and challenges, the deterministic hash, and
// the steering path from head yaw to the rider's lateral position. Constant
// tables and pure functions only.
//
// Lateral x is in metres from the road centre, positive to the rider's right
// (a head turn to the right moves the rider right); traffic positions are
// metres ahead of the rider; speeds are m/s (km/h = m/s x 3.6).
import type { AngleTriple, ComfortRange } from "../../input/types";

export const asphaltHalfWidthMeters = 8.8;
export const shoulderWidthMeters = 2.6;
/** The guardrail line, ±11.4 m. */
export const guardrailMeters = asphaltHalfWidthMeters + shoulderWidthMeters;
export const laneCentersMeters: readonly number[] = Object.freeze([-5.4, -1.8, 1.8, 5.4]);
export const nearMissClearanceMeters = 0.9;
export const turnSignalLeadMs = 1100;
export const trafficRacerRulesVersion = "traffic-racer-v3";

/** Index of the nearest lane centre; the lower index wins a tie. */
export function laneIndexOf(x: number): number {
  let best = 0;
  for (let i = 1; i < laneCentersMeters.length; i++) {
    if (Math.abs(laneCentersMeters[i] - x) < Math.abs(laneCentersMeters[best] - x)) best = i;
  }
  return best;
}

/** The lane centre at index i, indices wrapping around. */
export function laneAt(i: number): number {
  return laneCentersMeters[(((Math.trunc(i) % 4) + 4) % 4)];
}

/** Fractional part of sin(91.731 x + 13.17) x 43758.5453, in [0, 1): the only source of variation. */
export function racerHash(x: number): number {
  const v = Math.sin(91.731 * x + 13.17) * 43758.5453;
  return v - Math.floor(v);
}

export function racerEnvironmentFor(): "countryside" {
  return "countryside";
}

export type MotorcycleId = "roadRacer" | "supersport" | "underbone" | "streetNaked" | "retroClassic" | "grandTourer";

export interface MotorcycleSpec {
  id: MotorcycleId;
  label: string;
  role: string;
  controlSummary: string;
  steeringLabel: string;
  maximumSpeedMps: number;
  accelerationMps2: number;
  handling: number;
  inputDelayMs: number;
  responseRate: number;
  steeringCurve: number;
  width: number;
  length: number;
  color: string;
  accent: string;
}

type Row = [MotorcycleId, number, number, number, number, number, number, number, number, string, string, string, string, string, string];

const motorcycleRows: Row[] = [
  ["roadRacer", 210, 7.2, 0.82, 82, 5.2, 1.05, 0.76, 2.15, "#e7e9ea", "#c8292d", "ADV 摩托车", "全能旅行", "平顺", "动力充足，转向平顺，长距离控制节奏均衡。"],
  ["supersport", 285, 11.5, 1.08, 58, 7.8, 0.78, 0.78, 2.12, "#bcc2c7", "#262b30", "仿赛摩托", "高速进阶", "迅捷", "加速和转向都很直接，需要更精准地控制头部角度。"],
  ["underbone", 105, 3.8, 0.58, 105, 4.1, 1.45, 0.68, 1.88, "#f1ead8", "#765941", "弯梁摩托", "新手友好", "柔和", "低速、柔和、容错高，小幅头部晃动不会突然变道。"],
  ["streetNaked", 230, 8.6, 1.0, 62, 7.2, 0.86, 0.82, 2.05, "#d7251b", "#d5a336", "街车", "灵活街道", "灵活", "响应直接、横移灵活，适合连续而主动的变道。"],
  ["retroClassic", 175, 5.4, 0.72, 92, 4.9, 1.15, 0.94, 2.48, "#17191b", "#d3b11c", "复古摩托", "从容复古", "沉着", "动力释放舒缓，转向带有适度重量感。"],
  ["grandTourer", 190, 5.0, 0.55, 112, 3.8, 1.32, 1.02, 2.64, "#4c101b", "#c9a76e", "大滑翔摩托", "重型巡航", "渐进", "车体厚重、响应渐进，需要提前规划变道方向。"],
];

/** The motorcycles by id, in catalogue order. */
export const motorcycleCatalogue: Readonly<Record<MotorcycleId, MotorcycleSpec>> = Object.freeze(
  Object.fromEntries(
    motorcycleRows.map(([id, kph, accel, handling, delay, rate, curve, width, length, color, accent, label, role, steeringLabel, controlSummary]) => [
      id,
      Object.freeze({
        id,
        label,
        role,
        controlSummary,
        steeringLabel,
        maximumSpeedMps: kph / 3.6,
        accelerationMps2: accel,
        handling,
        inputDelayMs: delay,
        responseRate: rate,
        steeringCurve: curve,
        width,
        length,
        color,
        accent,
      }),
    ]),
  ) as Record<MotorcycleId, MotorcycleSpec>,
);

export const motorcycleIds: readonly MotorcycleId[] = Object.freeze(motorcycleRows.map((r) => r[0]));

export function isMotorcycleId(id: unknown): id is MotorcycleId {
  return typeof id === "string" && Object.prototype.hasOwnProperty.call(motorcycleCatalogue, id);
}

/** The motorcycle of an id; anything unknown rides the road racer. */
export function motorcycleFor(id: unknown): MotorcycleSpec {
  return isMotorcycleId(id) ? motorcycleCatalogue[id] : motorcycleCatalogue.roadRacer;
}

/** The fastest motorcycle's figures: the 100 % marks of the performance bars and the wind sound's full scale. */
export const performanceMarks = Object.freeze({ topSpeedKph: 285, handling: 1.08, accelerationMps2: 11.5 });

export type TrafficType = "sedan" | "suv" | "van" | "bus" | "truck";

export interface TrafficTypeSpec {
  type: TrafficType;
  width: number;
  length: number;
  minimumSpeedMps: number;
  maximumSpeedMps: number;
  color: string;
}

const trafficRows: [TrafficType, number, number, number, number, string][] = [
  ["sedan", 1.86, 4.55, 18, 28, "#8e9699"],
  ["suv", 1.98, 4.75, 17, 27, "#334a52"],
  ["van", 2.02, 5.1, 16, 25, "#d7d5cc"],
  ["bus", 2.45, 10.6, 15, 23, "#f1efe7"],
  ["truck", 2.4, 8.1, 14, 22, "#e2e5e4"],
];

export const trafficTypes: Readonly<Record<TrafficType, TrafficTypeSpec>> = Object.freeze(
  Object.fromEntries(
    trafficRows.map(([type, width, length, minimumSpeedMps, maximumSpeedMps, color]) => [
      type,
      Object.freeze({ type, width, length, minimumSpeedMps, maximumSpeedMps, color }),
    ]),
  ) as Record<TrafficType, TrafficTypeSpec>,
);

/** Vehicle n takes entry n mod 10. */
export const trafficSpawnOrder: readonly TrafficType[] = Object.freeze([
  "sedan", "suv", "van", "truck", "sedan", "bus", "suv", "sedan", "van", "truck",
]);

export type TrafficDensity = "relaxed" | "standard" | "busy";

export interface TrafficDensitySpec {
  id: TrafficDensity;
  label: string;
  gapScale: number;
  laneChangeIntervalScale: number;
}

export const trafficDensities: Readonly<Record<TrafficDensity, TrafficDensitySpec>> = Object.freeze({
  relaxed: Object.freeze({ id: "relaxed", label: "舒缓", gapScale: 1.45, laneChangeIntervalScale: 1.5 }),
  standard: Object.freeze({ id: "standard", label: "标准", gapScale: 1, laneChangeIntervalScale: 1 }),
  busy: Object.freeze({ id: "busy", label: "繁忙", gapScale: 0.8, laneChangeIntervalScale: 0.8 }),
});

export const densityLabels: Readonly<Record<TrafficDensity, string>> = Object.freeze({
  relaxed: "舒缓 · 6 辆",
  standard: "标准 · 9 辆",
  busy: "繁忙 · 12 辆",
});

export function isTrafficDensity(id: unknown): id is TrafficDensity {
  return typeof id === "string" && Object.prototype.hasOwnProperty.call(trafficDensities, id);
}

/** The density of an id; anything unknown is `standard`. */
export function densityFor(id: unknown): TrafficDensitySpec {
  return isTrafficDensity(id) ? trafficDensities[id] : trafficDensities.standard;
}

/** 6 for `relaxed`, 9 for `standard`, 12 for anything else. */
export function trafficCountFor(density: unknown): number {
  return density === "relaxed" ? 6 : density === "standard" ? 9 : 12;
}

export type ChallengeId = "free" | "precision" | "checkpoint";

export const challengeLabels: Readonly<Record<ChallengeId, string>> = Object.freeze({
  free: "自由驾驶",
  precision: "5 次精准超车",
  checkpoint: "2 km 检查点",
});

export function isChallengeId(id: unknown): id is ChallengeId {
  return typeof id === "string" && Object.prototype.hasOwnProperty.call(challengeLabels, id);
}

// ---- steering -----------------------------------------------------------

export interface DelayedSteeringEntry {
  applyAtMs: number;
  value: number;
}

const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);

/** Each side: max(5, comfort side x clamp(rangePercent, 45, 100) / 100) degrees. */
export function effectiveYawRange(comfortRange: Pick<ComfortRange, "yawLeft" | "yawRight">, rangePercent: number): { yawLeft: number; yawRight: number } {
  const share = clamp(rangePercent, 45, 100) / 100;
  return { yawLeft: Math.max(5, comfortRange.yawLeft * share), yawRight: Math.max(5, comfortRange.yawRight * share) };
}

/** Steering in -1..1 from the yaw alone. */
export function steeringFromYaw(angles: Pick<AngleTriple, "yaw">, comfortRange: Pick<ComfortRange, "yawLeft" | "yawRight">, rangePercent: number): number {
  const range = effectiveYawRange(comfortRange, rangePercent);
  const side = angles.yaw < 0 ? range.yawLeft : range.yawRight;
  return clamp(angles.yaw / side, -1, 1);
}

export const steeringQueueLimit = 80;

export function queueDelayedSteering(queue: DelayedSteeringEntry[], nowMs: number, value: number, delayMs: number): void {
  queue.push({ applyAtMs: nowMs + clamp(delayMs, 40, 120), value: clamp(value, -1, 1) });
  while (queue.length > steeringQueueLimit) queue.shift();
}

/** Removes the due entries and returns the newest of them, else `fallback`. */
export function takeDelayedSteering(queue: DelayedSteeringEntry[], nowMs: number, fallback: number): number {
  let value = fallback;
  while (queue.length > 0 && queue[0].applyAtMs <= nowMs) value = queue.shift()!.value;
  return value;
}

export function applySteeringCurve(motorcycle: Pick<MotorcycleSpec, "steeringCurve">, steering: number): number {
  const s = clamp(steering, -1, 1);
  return Math.sign(s) * Math.abs(s) ** motorcycle.steeringCurve;
}

export function approachSteering(current: number, target: number, rate: number, dtSeconds: number): number {
  return current + (target - current) * (1 - Math.exp(-Math.max(0.1, rate) * Math.max(0, dtSeconds)));
}

/** 11.4 m less half the motorcycle's width: the rider's centre may not pass it. */
export function lateralLimit(vehicleId: unknown): number {
  return guardrailMeters - motorcycleFor(vehicleId).width / 2;
}

export function lateralTargetFromSteering(vehicleId: unknown, steering: number): number {
  return clamp(steering, -1, 1) * lateralLimit(vehicleId);
}

export function springOmega(handling: number): number {
  return 3.15 + 1.35 * clamp(handling, 0.4, 1.1);
}

export interface LateralSpringInput {
  position: number;
  velocity: number;
  target: number;
  handling: number;
  deltaSeconds: number;
}

/** Semi-implicit Euler of a spring-damper (damping ratio 0.96), the step clamped to 0..0.04 s. */
export function stepLateralSpring({ position, velocity, target, handling, deltaSeconds }: LateralSpringInput): { position: number; velocity: number } {
  const dt = clamp(deltaSeconds, 0, 0.04);
  const omega = springOmega(handling);
  const v = velocity + ((target - position) * omega * omega - 1.92 * omega * velocity) * dt;
  const x = position + v * dt;
  if (Math.abs(x - target) < 0.001 && Math.abs(v) < 0.01) return { position: target, velocity: 0 };
  return { position: x, velocity: v };
}

export function guardrailContact(vehicleId: unknown): number {
  const width = motorcycleFor(vehicleId).width;
  return lateralLimit(vehicleId) - Math.max(0.24, 0.36 * width);
}

export function touchesGuardrail(vehicleId: unknown, x: number): boolean {
  return Math.abs(x) >= guardrailContact(vehicleId);
}

export function clampRiderLateral(vehicleId: unknown, x: number): number {
  const limit = lateralLimit(vehicleId);
  return clamp(x, -limit, limit);
}

/** The steering state the racer keeps between sub-steps. */
export interface SteeringState {
  queue: DelayedSteeringEntry[];
  /** Driving time of the last queued sample; starts at -100 so that the first sub-step queues. */
  lastSampleMs: number;
  target: number;
  steering: number;
  position: number;
  velocity: number;
}

export function createSteeringState(): SteeringState {
  return { queue: [], lastSampleMs: -100, target: 0, steering: 0, position: 0, velocity: 0 };
}

export const steeringSampleIntervalMs = 28;

/**
 * One sub-step of the steering path at driving time `elapsedMs`: raw
 * steering from the head's yaw (a missing sample counts as yaw 0), sampled
 * into the delay queue, the delayed target through the response curve, and
 * the lateral spring towards the target. Returns whether the rider touches
 * the guardrail (the position is then clamped).
 */
export function stepSteering(
  state: SteeringState,
  vehicleId: unknown,
  angles: Pick<AngleTriple, "yaw"> | null | undefined,
  comfortRange: Pick<ComfortRange, "yawLeft" | "yawRight">,
  rangePercent: number,
  elapsedMs: number,
  dtSeconds: number,
): { touchesGuardrail: boolean } {
  const bike = motorcycleFor(vehicleId);
  const raw = steeringFromYaw({ yaw: angles?.yaw ?? 0 }, comfortRange, rangePercent);
  if (elapsedMs - state.lastSampleMs >= steeringSampleIntervalMs) {
    queueDelayedSteering(state.queue, elapsedMs, raw, bike.inputDelayMs);
    state.lastSampleMs = elapsedMs;
  }
  state.target = takeDelayedSteering(state.queue, elapsedMs, state.target);
  state.steering = approachSteering(state.steering, applySteeringCurve(bike, state.target), bike.responseRate, dtSeconds);
  const next = stepLateralSpring({
    position: state.position,
    velocity: state.velocity,
    target: lateralTargetFromSteering(bike.id, state.steering),
    handling: bike.handling,
    deltaSeconds: dtSeconds,
  });
  state.position = next.position;
  state.velocity = next.velocity;
  const touches = touchesGuardrail(bike.id, state.position);
  if (touches) state.position = clampRiderLateral(bike.id, state.position);
  return { touchesGuardrail: touches };
}
