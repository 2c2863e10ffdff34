// Generated documents and samples of realistic size for the benchmarks.
import { normalizeTrainingData, type Participant, type TrainingData, type ZuzuSession } from "../model";
import { session } from "./fakes";

/** A recorded head sample with every member the input hooks store. */
export function poseSample(i: number): Record<string, unknown> {
  const yaw = Math.sin(i / 50) * 20;
  const pitch = Math.cos(i / 70) * 10;
  const angles = { yaw, pitch, roll: 0.5 };
  return {
    sequence: i,
    timestampMs: 1_760_000_000_000 + i * 10,
    quaternion: { w: 0.99, x: 0.01, y: 0.02, z: 0.03 },
    orientationTimestampMs: 1_760_000_000_000 + i * 10,
    angles,
    angularVelocity: { yaw: 1.2, pitch: -0.4, roll: 0.1 },
    acceleration: { x: 0.01, y: -0.02, z: 0.98 },
    magneticField: null,
    batteryPercent: 88,
    source: "quaternion",
    receivedAt: "2026-10-19T01:30:05.123Z",
    inputMode: "device",
    continuousAngles: angles,
    relativeAngles: angles,
    filteredAngles: angles,
    calibrated: true,
    valid: true,
  };
}

/** `participants` participants with `perParticipant` finished sessions each, newest first. */
export function largeDocument(participants: number, perParticipant: number): TrainingData {
  const people: Participant[] = [];
  const sessions: ZuzuSession[] = [];
  for (let p = 0; p < participants; p += 1) {
    const id = `participant-${p}`;
    people.push({ id, name: `学员${p}`, gender: "unspecified", createdAt: "2026-01-01T00:00:00.000Z", updatedAt: "2026-01-01T00:00:00.000Z" });
    for (let s = 0; s < perParticipant; s += 1) {
      const day = String(1 + (s % 28)).padStart(2, "0");
      const record = session(`session-${p}-${s}`, `2026-0${1 + (s % 9)}-${day}T0${p % 10}:00:00.000Z`, {
        participantId: id,
        kind: "game",
        game: "birdCanyon",
        sampleCount: 1200,
        deviceName: "WT901BLE68",
        config: { difficulty: "normal", durationSeconds: 120, progression: "performance", speed: 1.2 },
        summary: {
          score: 1234,
          successes: 40,
          misses: 3,
          completionRate: 93.1,
          meanControlSpeed: 14.2,
          smoothness: 81.5,
          motionDataQuality: "available",
          bestStreak: 12,
          averageReactionMs: 420,
        },
        rawDataRef: `zuzu-raw/${id}/session-${p}-${s}.json`,
      });
      sessions.push(record);
    }
  }
  return normalizeTrainingData({ participants: people, zuzuSessions: sessions });
}
