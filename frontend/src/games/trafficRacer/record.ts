// The racer's record: the game's own summary block and the finished session,
// built from the ride's state, its setup, the bike, the head input and the
// recorded segments. Pure: the ids and times come from the caller.
import type { Participant, ZuzuProfile } from "../../data/model";
import type { FinishedSession } from "../../frame/types";
import type { PoseInput, PoseSample } from "../../input/types";
import { gameRecordHead, screenHeadParts } from "../../data/gameRecord";
import { trafficRacerRulesVersion, type MotorcycleSpec } from "./catalogue";
import {
  challengeProgress,
  racerComparisonKey,
  racerMotionDataQuality,
  topSpeedKph,
  trafficRacerScore,
  yawMotionMetrics,
  type RacerEvent,
  type TrafficRacerSetup,
} from "./coaching";
import { controlGuideSummary, type ControlGuideSummary } from "./controlGuide";
import type { RacerState } from "./rules";

export type RacerEndedBy = "manual" | "challenge" | "returned";

/** The game's own block of its records (`summary.trafficRacer`). */
export interface TrafficRacerBlock {
  vehicle: TrafficRacerSetup["vehicle"];
  overtakes: number;
  nearMisses: number;
  crashes: number;
  distanceMeters: number;
  averageSpeedKmh: number;
  maximumSpeedKmh: number;
  environments: string[];
  trafficCount: number;
  endedBy: RacerEndedBy;
  challengeComplete: boolean;
  effectiveDrivingSeconds: number;
  longestCleanDistanceMeters: number;
  validMotionSampleCount: number;
  motionPairCount: number;
  yawRangeDegrees: number;
  meanYawSpeedDegreesPerSecond: number;
  collisionBreakdown: RacerState["collisionBreakdown"];
  recentEvents: RacerEvent[];
  closestPassMeters?: number;
  /** Absent once the camera was changed during the run: such runs are not compared. */
  comparisonKey?: string;
  /** Present only when the control guide was on. */
  controlGuide?: ControlGuideSummary;
}

export interface TrafficRacerRecordParts {
  state: RacerState;
  setup: TrafficRacerSetup;
  bike: Pick<MotorcycleSpec, "inputDelayMs">;
  participant: Pick<Participant, "id">;
  profile: Pick<ZuzuProfile, "comfortRange" | "mapping" | "productMode">;
  input: Pick<PoseInput, "inputMode" | "status">;
  /** The recorded segments, one per stretch of riding between stops. */
  segments: readonly (readonly PoseSample[])[];
  id: string;
  /** Empty when the ride never started its clock: the record then starts at its end. */
  startedAt: string;
  endedAt: string;
  endedBy: RacerEndedBy;
  sampleCount: number;
}

export function buildTrafficRacerRecord(parts: TrafficRacerRecordParts): FinishedSession {
  const { state: s, setup, bike, profile, input, segments, endedAt, endedBy } = parts;
  const seconds = s.elapsedMs / 1000;
  const progress = challengeProgress({ challenge: setup.challenge, distanceMeters: s.distanceMeters, nearMisses: s.nearMisses });
  const motion = yawMotionMetrics(segments);
  const block: TrafficRacerBlock = {
    vehicle: setup.vehicle,
    overtakes: s.overtakes,
    nearMisses: s.nearMisses,
    crashes: s.crashes,
    distanceMeters: Math.round(s.distanceMeters),
    averageSpeedKmh: Math.round((s.speedIntegral / Math.max(0.001, seconds)) * 3.6),
    maximumSpeedKmh: Math.round(s.maximumSpeedMps * 3.6),
    environments: ["countryside"],
    trafficCount: s.traffic.length,
    endedBy,
    challengeComplete: setup.challenge !== "free" && progress.complete,
    effectiveDrivingSeconds: Math.round(seconds * 10) / 10,
    longestCleanDistanceMeters: Math.round(s.longestCleanDistanceMeters),
    validMotionSampleCount: motion.sampleCount,
    motionPairCount: motion.pairCount,
    yawRangeDegrees: motion.yawRangeDegrees,
    meanYawSpeedDegreesPerSecond: motion.meanControlSpeed,
    collisionBreakdown: { ...s.collisionBreakdown },
    recentEvents: s.recentEvents.slice(-48).map((e) => ({ ...e })),
  };
  if (s.closestPassMeters !== undefined) block.closestPassMeters = s.closestPassMeters;
  if (!s.cameraChanged) block.comparisonKey = racerComparisonKey(setup, trafficRacerRulesVersion, input.inputMode, profile.comfortRange);
  if (setup.controlGuide) block.controlGuide = controlGuideSummary(s.controlGuide);
  return {
    ...gameRecordHead({
      ...screenHeadParts({ participant: parts.participant, profile, input }),
      id: parts.id,
      startedAt: parts.startedAt || endedAt,
      endedAt,
      activeMs: s.elapsedMs,
      sampleCount: parts.sampleCount,
      game: "trafficRacer3d",
    }),
    config: {
      difficulty: s.difficulty,
      motionRange: setup.rangePercent,
      timeLimitSeconds: 0,
      maximumSpeed: Math.min(setup.speedLimitKph, topSpeedKph(setup.vehicle)),
      trafficRacerVehicle: setup.vehicle,
      trafficRacerInputDelayMs: bike.inputDelayMs,
      trafficRacerTrafficCount: s.traffic.length,
      trafficRacerEnvironments: ["countryside"],
      trafficRacerCameraMode: setup.cameraMode,
      trafficRacerRulesVersion,
      trafficRacerSpeedLimitKph: setup.speedLimitKph,
      trafficRacerDensity: setup.trafficDifficulty,
      trafficRacerChallenge: setup.challenge,
      trafficRacerVisualMotion: setup.visualMotion,
      trafficRacerShowMirrors: setup.showMirrors,
      trafficRacerMusicVolume: setup.musicVolume,
      trafficRacerEffectsVolume: setup.effectsVolume,
      trafficRacerControlGuide: setup.controlGuide,
    },
    summary: {
      score: trafficRacerScore(s),
      successes: s.overtakes,
      misses: s.crashes,
      completionRate: setup.challenge === "free" ? 0 : Math.min(100, (progress.current / progress.target) * 100),
      meanControlSpeed: motion.meanControlSpeed,
      smoothness: motion.smoothness,
      finalDifficulty: s.difficulty,
      peakDifficulty: s.peakDifficulty,
      motionDataQuality: racerMotionDataQuality(segments),
      trafficRacer: block,
    },
  };
}
