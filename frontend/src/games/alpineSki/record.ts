// The ski game's record: its motion summary over the head segments (the
// shared recorder's, one segment per stretch between pauses), its choices,
// score and summary block, and the stored session.
import type { ZuzuProfile } from "../../data/model";
import type { FinishedSession, Participant } from "../../frame/types";
import type { PoseInput } from "../../input/types";
import type { MotionSummary } from "../../scoring/summaryTypes";
import { gameRecordHead, screenHeadParts } from "../../data/gameRecord";
import { alpineSkiCourseLength } from "./course";
import type { AlpineSkiEquipment, AlpineSkiRuntime, AlpineSkiTally, AlpineSkiTool } from "./rules";

export type AlpineSkiStrategy = "headOnly" | "dualImu";
export type AlpineSkiCamera = "chase" | "firstPerson";
export type AlpineSkiSuit = "glacier" | "ember" | "midnight";

export const alpineSkiProtocol = "alpine-ski-head-thorax-v5";

interface SummarySample {
  timestampMs: number;
  filteredAngles: { yaw: number; pitch: number };
}

export function alpineSkiMotionSummary(segments: readonly (readonly SummarySample[])[]): MotionSummary {
  const speeds: number[] = [];
  const changes: number[] = [];
  for (const segment of segments) {
    let previous: number | null = null;
    for (let i = 1; i < segment.length; i++) {
      const a = segment[i - 1]!;
      const b = segment[i]!;
      const dt = (b.timestampMs - a.timestampMs) / 1000;
      const change = Math.hypot(b.filteredAngles.yaw - a.filteredAngles.yaw, b.filteredAngles.pitch - a.filteredAngles.pitch);
      if (!Number.isFinite(dt) || !Number.isFinite(change) || dt <= 0 || dt > 0.5) {
        previous = null;
        continue;
      }
      const speed = change / dt;
      speeds.push(speed);
      if (previous !== null) changes.push(Math.abs(speed - previous));
      previous = speed;
    }
  }
  if (speeds.length < 3 || changes.length < 2) return { meanControlSpeed: 0, smoothness: 0, motionDataQuality: "insufficient" };
  const mean = (v: number[]) => v.reduce((s, x) => s + x, 0) / v.length;
  const round = (v: number, digits: number) => Math.round(v * 10 ** digits) / 10 ** digits;
  return {
    meanControlSpeed: round(mean(speeds), 2),
    smoothness: round(Math.min(100, Math.max(0, 100 - 0.22 * mean(changes))), 1),
    motionDataQuality: "available",
  };
}

export interface AlpineSkiChoices {
  strategy: AlpineSkiStrategy;
  equipment: AlpineSkiEquipment;
  suit: AlpineSkiSuit;
  tool: AlpineSkiTool;
  camera: AlpineSkiCamera;
}

/** The game's own block of its records (`summary.alpineSki`). */
export interface AlpineSkiBlock {
  inputStrategy: AlpineSkiStrategy;
  equipment: AlpineSkiEquipment;
  camera: AlpineSkiCamera;
  suit: AlpineSkiSuit;
  tool: AlpineSkiTool;
  gatesPassed: number;
  gatesMissed: number;
  distanceMeters: number;
  headLookAheadSeconds: number;
  coinsCollected: number;
  pickupsCollected: number;
  checkpointsPassed: number;
  falls: number;
  maximumSpeedKmh: number;
}

export const defaultAlpineSkiChoices: AlpineSkiChoices = Object.freeze({
  strategy: "headOnly",
  equipment: "skis",
  suit: "glacier",
  tool: "boost",
  camera: "chase",
});

/** The run's score: it is not clamped and can be negative. */
export function alpineSkiScore(tally: AlpineSkiTally): number {
  return 160 * tally.passedGates.size + 25 * tally.coins.size + 90 * tally.checkpoints.size - 35 * tally.missedGates.size - 80 * tally.falls;
}

export interface AlpineSkiRecordParts {
  participant: Participant;
  profile: ZuzuProfile;
  input: Pick<PoseInput, "inputMode" | "status">;
  choices: AlpineSkiChoices;
  runtime: AlpineSkiRuntime;
  tally: AlpineSkiTally;
  startedAt: string;
  endedAt: string;
  sampleCount: number;
  motion: MotionSummary;
  id?: string;
}

export function buildAlpineSkiSession(parts: AlpineSkiRecordParts): FinishedSession {
  const { runtime: r, tally: t, choices: c, profile } = parts;
  const comfort = profile.comfortRange;
  return {
    ...gameRecordHead({
      ...screenHeadParts(parts),
      id: parts.id ?? crypto.randomUUID(),
      startedAt: parts.startedAt || parts.endedAt,
      endedAt: parts.endedAt,
      activeMs: r.elapsedMs,
      protocolVersion: alpineSkiProtocol,
      sampleCount: parts.sampleCount,
      game: "alpineSki3d",
    }),
    config: {
      difficulty: c.strategy === "dualImu" ? 2 : 1,
      motionRange: Math.min(25, Math.max(comfort.yawLeft, comfort.yawRight)),
      timeLimitSeconds: 135,
      inputStrategy: c.strategy,
      skiEquipment: c.equipment,
      skiCamera: c.camera,
      skiSuit: c.suit,
      skiTool: c.tool,
    },
    summary: {
      score: alpineSkiScore(t),
      successes: t.passedGates.size,
      misses: t.missedGates.size + t.falls,
      completionRate: Math.round((r.progress / alpineSkiCourseLength) * 100),
      meanControlSpeed: parts.motion.meanControlSpeed,
      smoothness: parts.motion.smoothness,
      motionDataQuality: parts.motion.motionDataQuality,
      alpineSki: {
        inputStrategy: c.strategy,
        equipment: c.equipment,
        camera: c.camera,
        suit: c.suit,
        tool: c.tool,
        gatesPassed: t.passedGates.size,
        gatesMissed: t.missedGates.size,
        distanceMeters: Math.round(r.progress),
        headLookAheadSeconds: 0,
        coinsCollected: t.coins.size,
        pickupsCollected: t.pickups.size,
        checkpointsPassed: t.checkpoints.size,
        falls: t.falls,
        maximumSpeedKmh: Math.round(r.maximumSpeed * 3.6),
      } satisfies AlpineSkiBlock,
    },
  };
}
