// The control guide: an optional left, centre, right, centre exercise laid
// over the ride whenever the traffic leaves room. Each stage is held for
// 0.65 s of head-sample time; completed stages are counted and the yaw left
// at the centre stages is summed. A small state machine over a mutable state
// that the racer owns, fed once per driving sub-step.
import type { TrafficVehicle } from "./traffic";
import { trafficTypes } from "./catalogue";

export interface ControlGuideState {
  stage: number;
  active: boolean;
  holdSeconds: number;
  nextEligibleAtMs: number;
  left: number;
  right: number;
  center: number;
  cycles: number;
  centerErrorSum: number;
  lastSampleTimestampMs: number | null;
  lastSampleElapsedMs: number | null;
  matchingPrevious: boolean;
}

export interface ControlGuideSummary {
  left: number;
  right: number;
  center: number;
  cycles: number;
  meanCenterErrorDegrees?: number;
}

export interface ControlGuideInput {
  enabled: boolean;
  clear: boolean;
  valid: boolean;
  elapsedMs: number;
  sampleTimestampMs: number;
  steering: number;
  yawDegrees: number;
  playerLaneX: number;
  targetLaneX: number;
}

export const controlGuideTargets: readonly number[] = Object.freeze([-0.25, 0, 0.25, 0]);
export const controlGuidePrompts: readonly string[] = Object.freeze(["小幅左转并保持", "回到中间并保持", "小幅右转并保持", "回到中间并保持"]);
export const controlGuideHoldSeconds = 0.65;
const sampleGapMs = 150;

export function createControlGuideState(): ControlGuideState {
  return {
    stage: 0,
    active: false,
    holdSeconds: 0,
    nextEligibleAtMs: 4000,
    left: 0,
    right: 0,
    center: 0,
    cycles: 0,
    centerErrorSum: 0,
    lastSampleTimestampMs: null,
    lastSampleElapsedMs: null,
    matchingPrevious: false,
  };
}

export function controlGuideTarget(state: Pick<ControlGuideState, "stage">): number {
  return controlGuideTargets[((state.stage % 4) + 4) % 4];
}

/** No traffic in the rider's corridor to the target, now or within 4 s. */
export function isGuideLaneClear(
  vehicles: readonly TrafficVehicle[],
  riderX: number,
  targetX: number,
  riderSpeedMps: number,
  riderWidth: number,
): boolean {
  const lo = Math.min(riderX, targetX) - riderWidth / 2 - 0.65;
  const hi = Math.max(riderX, targetX) + riderWidth / 2 + 0.65;
  for (const v of vehicles) {
    const t = trafficTypes[v.type] ?? trafficTypes.sedan;
    const planned = v.plannedLaneX ?? v.targetLaneX;
    const left = Math.min(v.laneX, v.targetLaneX, planned) - t.width / 2;
    const right = Math.max(v.laneX, v.targetLaneX, planned) + t.width / 2;
    if (right < lo || left > hi) continue;
    const later = v.distanceAhead + (v.speedMps - riderSpeedMps) * 4;
    const near = Math.min(v.distanceAhead, later);
    const far = Math.max(v.distanceAhead, later);
    if (near < 38 + t.length / 2 && far > -14 - t.length / 2) return false;
  }
  return true;
}

function forgetSample(state: ControlGuideState): void {
  state.active = false;
  state.holdSeconds = 0;
  state.lastSampleTimestampMs = null;
  state.lastSampleElapsedMs = null;
  state.matchingPrevious = false;
}

/** Back to the first stage with a 2.5 s wait; at every end of a recorded stretch of driving. */
export function pauseControlGuide(state: ControlGuideState, elapsedMs: number): void {
  forgetSample(state);
  state.stage = 0;
  state.nextEligibleAtMs = elapsedMs + 2500;
}

/** One update; true only when it completed a full cycle. */
export function updateControlGuide(state: ControlGuideState, input: ControlGuideInput): boolean {
  if (!input.enabled || !input.valid || !Number.isFinite(input.sampleTimestampMs) || !input.clear || input.elapsedMs < state.nextEligibleAtMs) {
    forgetSample(state);
    return false;
  }
  state.active = true;
  const delta = state.lastSampleTimestampMs === null ? 0 : input.sampleTimestampMs - state.lastSampleTimestampMs;
  if (state.lastSampleTimestampMs !== null && input.sampleTimestampMs === state.lastSampleTimestampMs) {
    if (state.lastSampleElapsedMs !== null && input.elapsedMs - state.lastSampleElapsedMs > sampleGapMs) {
      state.holdSeconds = 0;
      state.matchingPrevious = false;
    }
    return false;
  }
  state.lastSampleTimestampMs = input.sampleTimestampMs;
  state.lastSampleElapsedMs = input.elapsedMs;
  const target = controlGuideTarget(state);
  const matching = Math.abs(input.steering - target) <= 0.075 && Math.abs(input.playerLaneX - input.targetLaneX) <= 0.65;
  if (matching && state.matchingPrevious && delta > 0 && delta <= sampleGapMs) state.holdSeconds += delta / 1000;
  else state.holdSeconds = 0;
  state.matchingPrevious = matching;
  if (state.holdSeconds + 1e-8 < controlGuideHoldSeconds) return false;

  const stage = state.stage;
  if (stage === 0) state.left += 1;
  else if (stage === 2) state.right += 1;
  else {
    state.center += 1;
    state.centerErrorSum += Math.abs(input.yawDegrees);
  }
  if (stage === 3) state.cycles += 1;
  state.stage = (stage + 1) % 4;
  state.active = false;
  state.holdSeconds = 0;
  state.matchingPrevious = false;
  state.nextEligibleAtMs = input.elapsedMs + (stage === 3 ? 5000 : 1000);
  return stage === 3;
}

export function controlGuideHoldProgress(state: Pick<ControlGuideState, "holdSeconds">): number {
  return Math.min(1, state.holdSeconds / controlGuideHoldSeconds);
}

export function controlGuideSummary(state: ControlGuideState): ControlGuideSummary {
  const summary: ControlGuideSummary = { left: state.left, right: state.right, center: state.center, cycles: state.cycles };
  if (state.center > 0) summary.meanCenterErrorDegrees = state.centerErrorSum / state.center;
  return summary;
}
