// Deep-sea rescue: head pitch moves a submarine up and down; it must stay in
// a drifting rescue zone for a dwell time before the zone times out.
import { clamp } from "../../../math";
import type { RandomFn } from "../gameRules";

const at = <T>(table: readonly [T, T, T], level: number): T => table[clamp(Math.round(level), 1, 3) - 1]!;

export const deepSeaLevels = Object.freeze({
  zoneHeight: [22, 16, 11] as const,
  dwellMs: [1300, 900, 600] as const,
  timeoutMs: [7200, 5200, 3800] as const,
});

export const deepSeaConstants = Object.freeze({ submarineX: 42, maxStepMs: 100 });

export const deepSeaReward = (level: number): number => 12 + 4 * clamp(Math.round(level), 1, 3);
export const rescueZoneHeight = (level: number): number => at(deepSeaLevels.zoneHeight, level);
export const rescueDwellNeeded = (level: number): number => at(deepSeaLevels.dwellMs, level);
export const rescueZoneTimeout = (level: number): number => at(deepSeaLevels.timeoutMs, level);

/** The zone's drift at an age in ms: none at level 1, ±3 at level 2, ±6 at level 3. */
export function rescueZoneDrift(level: number, ageMs: number): number {
  const l = clamp(Math.round(level), 1, 3);
  if (l === 2) return 3 * Math.sin(ageMs / 900);
  if (l === 3) return 6 * Math.sin(ageMs / 620);
  return 0;
}

export interface RescueZone {
  id: string;
  baseY: number;
  y: number;
  bornAt: number;
}

export function newRescueZone(id: string, nowMs: number, random: RandomFn = Math.random): RescueZone {
  const baseY = 20 + random() * 60;
  return { id, baseY, y: baseY, bornAt: nowMs };
}

export interface DeepSeaRound {
  zone: RescueZone;
  dwellMs: number;
  inside: boolean;
  nextId: number;
}

export function newDeepSeaRound(nowMs: number, random: RandomFn = Math.random): DeepSeaRound {
  return { zone: newRescueZone("zone1", nowMs, random), dwellMs: 0, inside: false, nextId: 1 };
}

/** The round with its zone's birth moved later by a pause (neither timeout nor drift counts it). */
export function shiftDeepSea(round: DeepSeaRound, pausedMs: number): DeepSeaRound {
  return { ...round, zone: { ...round.zone, bornAt: round.zone.bornAt + Math.max(0, pausedMs) } };
}

export interface DeepSeaStepResult {
  round: DeepSeaRound;
  outcome: "success" | "miss" | null;
  /** Share of the dwell reached, 0–1, for the bar. */
  progress: number;
}

export function stepDeepSea(
  prev: DeepSeaRound,
  dtMs: number,
  level: number,
  submarineY: number,
  nowMs: number,
  random: RandomFn = Math.random,
): DeepSeaStepResult {
  const step = clamp(Number.isFinite(dtMs) ? dtMs : 0, 0, deepSeaConstants.maxStepMs);
  const age = nowMs - prev.zone.bornAt;
  const y = clamp(prev.zone.baseY + rescueZoneDrift(level, age), 14, 86);
  const inside = Math.abs(submarineY - y) <= rescueZoneHeight(level) / 2;
  const dwellMs = inside ? prev.dwellMs + step : 0;
  const zone = { ...prev.zone, y };
  const renew = (outcome: "success" | "miss"): DeepSeaStepResult => {
    const nextId = prev.nextId + 1;
    return {
      round: { zone: newRescueZone(`zone${nextId}`, nowMs, random), dwellMs: 0, inside: false, nextId },
      outcome,
      progress: 0,
    };
  };
  if (dwellMs >= rescueDwellNeeded(level)) return renew("success");
  if (age >= rescueZoneTimeout(level)) return renew("miss");
  return { round: { ...prev, zone, dwellMs, inside }, outcome: null, progress: clamp(dwellMs / rescueDwellNeeded(level), 0, 1) };
}
