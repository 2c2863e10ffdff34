// Results and settings of the traffic racer: the ride settings with their
// defaults and merge rule, a setup rebuilt from a stored record for a replay,
// challenge progress, the score, the head-yaw motion metrics, the comparison
// key and the previous comparable record, the recent-events list and the
// one-sentence coaching of the result screen. Pure.
import type { ComfortRange, PoseSample } from "../../input/types";
import {
  isChallengeId,
  isMotorcycleId,
  isTrafficDensity,
  motorcycleFor,
  type ChallengeId,
  type MotorcycleId,
  type TrafficDensity,
} from "./catalogue";

export type VisualMotion = "low" | "standard";
export type CameraMode = "chase" | "wide" | "cockpit";

export interface TrafficRacerSetup {
  vehicle: MotorcycleId;
  speedLimitKph: number;
  trafficDifficulty: TrafficDensity;
  rangePercent: number;
  visualMotion: VisualMotion;
  cameraMode: CameraMode;
  challenge: ChallengeId;
  musicVolume: number;
  effectsVolume: number;
  showMirrors: boolean;
  controlGuide: boolean;
}

/** Top speed of a motorcycle in whole km/h: the default and the upper bound of the speed limit. */
export function topSpeedKph(vehicle: unknown): number {
  return Math.round(motorcycleFor(vehicle).maximumSpeedMps * 3.6);
}

export const defaultRacerSetup: Readonly<TrafficRacerSetup> = Object.freeze({
  vehicle: "roadRacer",
  speedLimitKph: 210,
  trafficDifficulty: "relaxed",
  rangePercent: 75,
  visualMotion: "low",
  cameraMode: "chase",
  challenge: "free",
  musicVolume: 0.2,
  effectsVolume: 0.65,
  showMirrors: true,
  controlGuide: false,
});

const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);
const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The changes over the current setup; the speed limit stays within 40 .. the vehicle's top speed. */
export function mergeRacerSetup(current: TrafficRacerSetup, changes: Partial<TrafficRacerSetup> = {}): TrafficRacerSetup {
  const next: TrafficRacerSetup = { ...current, ...changes };
  const top = topSpeedKph(next.vehicle);
  const limit =
    changes.speedLimitKph !== undefined ? changes.speedLimitKph : next.vehicle === current.vehicle ? current.speedLimitKph : top;
  next.speedLimitKph = clamp(isFiniteNumber(limit) ? limit : top, 40, top);
  return next;
}

const record = (v: unknown): Record<string, unknown> => (v !== null && typeof v === "object" ? (v as Record<string, unknown>) : {});

/**
 * The setup of a stored ride for a replay. Every field is checked: a record
 * from an older build or another source replays with defaults where it is
 * missing or foreign instead of steering with NaN or failing on an unknown
 * density.
 */
export function setupFromRecord(session: { config?: unknown } | null | undefined): TrafficRacerSetup {
  const c = record(session?.config);
  const vehicle: MotorcycleId = isMotorcycleId(c.trafficRacerVehicle) ? c.trafficRacerVehicle : "roadRacer";
  const top = topSpeedKph(vehicle);
  const limit = isFiniteNumber(c.trafficRacerSpeedLimitKph) ? c.trafficRacerSpeedLimitKph : top;
  const range = isFiniteNumber(c.motionRange) ? clamp(Math.round(c.motionRange / 5) * 5, 45, 100) : 75;
  const camera = c.trafficRacerCameraMode;
  const volume = (v: unknown, fallback: number) => (isFiniteNumber(v) ? clamp(v, 0, 1) : fallback);
  return {
    vehicle,
    speedLimitKph: clamp(limit, 40, top),
    trafficDifficulty: isTrafficDensity(c.trafficRacerDensity) ? c.trafficRacerDensity : "standard",
    rangePercent: range,
    visualMotion: c.trafficRacerVisualMotion === "standard" ? "standard" : "low",
    cameraMode: camera === "wide" || camera === "cockpit" ? camera : "chase",
    challenge: isChallengeId(c.trafficRacerChallenge) ? c.trafficRacerChallenge : "free",
    musicVolume: volume(c.trafficRacerMusicVolume, 0.2),
    effectsVolume: volume(c.trafficRacerEffectsVolume, 0.65),
    showMirrors: typeof c.trafficRacerShowMirrors === "boolean" ? c.trafficRacerShowMirrors : true,
    controlGuide: typeof c.trafficRacerControlGuide === "boolean" ? c.trafficRacerControlGuide : false,
  };
}

export interface ChallengeProgress {
  current: number;
  target: number;
  complete: boolean;
}

export function challengeProgress({ challenge, distanceMeters, nearMisses }: { challenge: string; distanceMeters: number; nearMisses: number }): ChallengeProgress {
  const target = challenge === "precision" ? 5 : challenge === "checkpoint" ? 2000 : 0;
  const value = challenge === "precision" ? Math.max(0, Math.floor(nearMisses)) : Math.max(0, distanceMeters);
  return { current: target > 0 ? Math.min(target, value) : value, target, complete: target > 0 && value >= target };
}

export function trafficRacerScore({
  distanceMeters,
  overtakes,
  nearMisses,
  crashes,
  difficulty,
}: {
  distanceMeters: number;
  overtakes: number;
  nearMisses: number;
  crashes: number;
  difficulty: number;
}): number {
  return Math.max(0, Math.round(0.72 * distanceMeters + 260 * overtakes + 70 * nearMisses + 120 * difficulty - 420 * crashes));
}

export interface YawMotionMetrics {
  sampleCount: number;
  pairCount: number;
  yawRangeDegrees: number;
  meanControlSpeed: number;
  smoothness: number;
}

type MotionSample = Pick<PoseSample, "timestampMs" | "valid" | "filteredAngles">;

function yawMotion(segments: readonly (readonly MotionSample[])[]): { metrics: YawMotionMetrics; speedChanges: number } {
  let sampleCount = 0, pairCount = 0, yawRange = 0, travel = 0, time = 0, changeSum = 0, changes = 0;
  for (const segment of segments) {
    let previous: MotionSample | null = null;
    let lastTimestamp = -Infinity;
    let previousSpeed: number | null = null;
    let lo = Infinity, hi = -Infinity;
    for (const s of segment) {
      if (Number.isFinite(s.timestampMs) && s.timestampMs <= lastTimestamp) continue;
      const yaw = s.filteredAngles?.yaw;
      if (!s.valid || !Number.isFinite(yaw) || !Number.isFinite(s.timestampMs)) {
        previous = null;
        previousSpeed = null;
        lo = Infinity;
        hi = -Infinity;
        continue;
      }
      sampleCount += 1;
      if (previous) {
        const dt = (s.timestampMs - previous.timestampMs) / 1000;
        if (dt > 0 && dt <= 0.25) {
          pairCount += 1;
          lo = Math.min(lo, previous.filteredAngles.yaw, yaw);
          hi = Math.max(hi, previous.filteredAngles.yaw, yaw);
          yawRange = Math.max(yawRange, hi - lo);
          const d = Math.abs(yaw - previous.filteredAngles.yaw);
          travel += d;
          time += dt;
          const speed = d / dt;
          if (previousSpeed !== null) {
            changeSum += Math.abs(speed - previousSpeed);
            changes += 1;
          }
          previousSpeed = speed;
        } else if (dt > 0.25) {
          previousSpeed = null;
          lo = Infinity;
          hi = -Infinity;
        }
      }
      previous = s;
      lastTimestamp = s.timestampMs;
    }
  }
  const meanChange = changes > 0 ? changeSum / changes : 0;
  return {
    metrics: {
      sampleCount,
      pairCount,
      yawRangeDegrees: yawRange,
      meanControlSpeed: time > 0 ? travel / time : 0,
      smoothness: changes > 0 ? clamp(100 - 0.22 * meanChange, 0, 100) : 0,
    },
    speedChanges: changes,
  };
}

/** Yaw range, mean yaw speed and smoothness over the recorded stretches of driving. */
export function yawMotionMetrics(segments: readonly (readonly MotionSample[])[]): YawMotionMetrics {
  return yawMotion(segments).metrics;
}

/** "insufficient" when fewer than 4 samples were accepted or no speed change was counted. */
export function racerMotionDataQuality(segments: readonly (readonly MotionSample[])[]): "available" | "insufficient" {
  const { metrics, speedChanges } = yawMotion(segments);
  return metrics.sampleCount < 4 || speedChanges === 0 ? "insufficient" : "available";
}

export function racerComparisonKey(
  setup: TrafficRacerSetup,
  rulesVersion: string,
  inputMode: string,
  comfortRange: Pick<ComfortRange, "yawLeft" | "yawRight">,
): string {
  return JSON.stringify([
    rulesVersion,
    inputMode,
    setup.vehicle,
    setup.speedLimitKph,
    setup.trafficDifficulty,
    setup.rangePercent,
    comfortRange.yawLeft,
    comfortRange.yawRight,
    setup.challenge,
    setup.cameraMode,
    setup.visualMotion,
    setup.showMirrors,
    Boolean(setup.controlGuide),
  ]);
}

export interface RacerRecordLike {
  id?: unknown;
  participantId?: unknown;
  inputMode?: unknown;
  kind?: unknown;
  game?: unknown;
  startedAt?: unknown;
  summary?: unknown;
}

const racerBlock = (s: RacerRecordLike) => record(record(s.summary).trafficRacer);

/** The latest earlier ride of the same participant, input and comparison key that was really driven. */
export function findPreviousComparableRecord<S extends RacerRecordLike>(session: S, sessions: readonly S[]): S | null {
  const key = racerBlock(session).comparisonKey;
  if (typeof key !== "string") return null;
  const startedAt = String(session.startedAt ?? "");
  let best: S | null = null;
  for (const s of sessions) {
    if (s.kind !== "game" || s.game !== "trafficRacer3d" || s.id === session.id) continue;
    if (s.participantId !== session.participantId || s.inputMode !== session.inputMode) continue;
    const at = String(s.startedAt ?? "");
    if (at > startedAt) continue;
    const block = racerBlock(s);
    if (block.comparisonKey !== key) continue;
    const seconds = block.effectiveDrivingSeconds;
    if (!isFiniteNumber(seconds) || seconds <= 0) continue;
    if (!best || at > String(best.startedAt ?? "")) best = s;
  }
  return best;
}

export type RacerEventKind = "leftBarrier" | "rightBarrier" | "traffic" | "nearMiss" | "controlCycle";

export interface RacerEvent {
  kind: RacerEventKind;
  elapsedMs: number;
  distanceMeters: number;
  speedKph: number;
  clearanceMeters?: number;
}

export const eventKindLabels: Readonly<Record<RacerEventKind, string>> = Object.freeze({
  leftBarrier: "撞左侧护栏",
  rightBarrier: "撞右侧护栏",
  traffic: "与车辆碰撞",
  nearMiss: "惊险超车",
  controlCycle: "完成左右回中",
});

export const recentEventLimit = 48;

export function pushRecentEvent(events: RacerEvent[], event: RacerEvent): void {
  events.push(event);
  while (events.length > recentEventLimit) events.shift();
}

export interface CoachingFeedback {
  observation: string;
  next: string;
}

const breakdownOrder = ["leftBarrier", "rightBarrier", "traffic"] as const;

/** One observation and one suggestion for the next ride, or null. */
export function coachingFeedback(summary: unknown): CoachingFeedback | null {
  const s = record(summary);
  const crashes = isFiniteNumber(s.crashes) ? s.crashes : 0;
  if (s.collisionBreakdown && typeof s.collisionBreakdown === "object" && crashes > 0) {
    const b = record(s.collisionBreakdown);
    let kind: (typeof breakdownOrder)[number] = breakdownOrder[0];
    let count = -Infinity;
    for (const k of breakdownOrder) {
      const n = isFiniteNumber(b[k]) ? (b[k] as number) : 0;
      if (n > count) {
        kind = k;
        count = n;
      }
    }
    if (count > 0) {
      return {
        observation: `${crashes} 次碰撞中，${count} 次${eventKindLabels[kind]}。`,
        next:
          kind === "traffic"
            ? "下一局先观察转向灯和车距，提前选择有空隙的车道。"
            : `下一局靠近${kind === "leftBarrier" ? "左" : "右"}侧护栏前，提早减小转头角度。`,
      };
    }
  }
  const cycles = record(s.controlGuide).cycles;
  if (isFiniteNumber(cycles) && cycles > 0) {
    return { observation: `本局完成 ${cycles} 组左右回中。`, next: "下一局继续按提示小幅转头、回中；车流靠近时优先观察道路。" };
  }
  const clean = isFiniteNumber(s.longestCleanDistanceMeters) ? s.longestCleanDistanceMeters : 0;
  if (crashes === 0 && clean >= 100) {
    return {
      observation: `本局连续 ${Math.round(clean)} m 无碰撞，完成 ${isFiniteNumber(s.nearMisses) ? s.nearMisses : 0} 次惊险超车。`,
      next: "下一局可以保持相同设置，比较每公里的碰撞和精准超车次数。",
    };
  }
  return null;
}

/** How exciting an overtake sounds, 0.18..1: faster and closer is more. */
export function overtakeExcitement({ playerSpeedMps, clearanceMeters }: { playerSpeedMps: number; clearanceMeters: number }): number {
  const s = clamp((playerSpeedMps * 3.6 - 40) / 245, 0, 1);
  const c = 1 - clamp((clearanceMeters - 0.2) / 3.2, 0, 1);
  return clamp(0.18 + 0.46 * s + 0.36 * c, 0.18, 1);
}
