// Scripted poses for the movement-task tests.
import { defaultComfortRange, defaultPoseMapping, type AngleTriple, type PoseInput, type PoseSample } from "../../input/types";
import type { ZuzuProfile } from "../../data/model";

export function poseAt(timestampMs: number, yaw: number, pitch = 0, roll = 0): PoseSample {
  const angles: AngleTriple = { yaw, pitch, roll };
  return {
    sequence: Math.round(timestampMs),
    timestampMs,
    angles,
    source: "simulation",
    receivedAt: new Date(timestampMs).toISOString(),
    inputMode: "simulation",
    continuousAngles: angles,
    relativeAngles: angles,
    filteredAngles: angles,
    calibrated: true,
    valid: true,
  };
}

/** Poses every `stepMs` from `startMs`, one per [yaw, pitch] pair. */
export function posePath(path: readonly (readonly [number, number])[], stepMs = 100, startMs = 1000): PoseSample[] {
  return path.map(([yaw, pitch], i) => poseAt(startMs + i * stepMs, yaw, pitch));
}

/** [yaw, pitch] pairs along straight lines through the given corners, `step` degrees apart at most. */
export function through(corners: readonly (readonly [number, number])[], step = 2): [number, number][] {
  const out: [number, number][] = [[corners[0][0], corners[0][1]]];
  for (let i = 1; i < corners.length; i++) {
    const [ay, ap] = corners[i - 1];
    const [by, bp] = corners[i];
    const n = Math.max(1, Math.ceil(Math.hypot(by - ay, bp - ap) / step));
    for (let k = 1; k <= n; k++) out.push([ay + ((by - ay) * k) / n, ap + ((bp - ap) * k) / n]);
  }
  return out;
}

export const testProfile: ZuzuProfile = {
  participantId: "p-1",
  mappingBehaviorVersion: "fixed-imu-base-v1",
  productMode: "general",
  sideBendEnabled: false,
  comfortRange: { ...defaultComfortRange },
  mapping: { ...defaultPoseMapping },
  updatedAt: "2026-01-01T00:00:00.000Z",
};

export const testInput: Pick<PoseInput, "inputMode" | "status"> = {
  inputMode: "simulation",
  status: { connected: true, deviceName: "模拟输入", batteryPercent: 100 },
};
