// Scripted head and chest motion: key poses over time, turned into the
// `PoseInput` a game screen reads (its `poseRef` moves as the rig's clock
// moves; recording collects the samples the game would store).
import type { AngleTriple, PoseInput, PoseSample, ThoraxPoseSample } from "../../../src/input/types";

export interface MotionKey {
  atMs: number;
  yaw?: number;
  pitch?: number;
  roll?: number;
}

/** Key poses in time order; between keys the angles move linearly, outside them they hold. */
export type MotionScript = readonly MotionKey[];

export function anglesAt(script: MotionScript, ms: number): AngleTriple {
  const pick = (k: MotionKey): AngleTriple => ({ yaw: k.yaw ?? 0, pitch: k.pitch ?? 0, roll: k.roll ?? 0 });
  if (script.length === 0) return { yaw: 0, pitch: 0, roll: 0 };
  if (ms <= script[0]!.atMs) return pick(script[0]!);
  for (let i = 1; i < script.length; i++) {
    const b = script[i]!;
    if (ms <= b.atMs) {
      const a = script[i - 1]!;
      const t = b.atMs > a.atMs ? (ms - a.atMs) / (b.atMs - a.atMs) : 1;
      const pa = pick(a);
      const pb = pick(b);
      return { yaw: pa.yaw + (pb.yaw - pa.yaw) * t, pitch: pa.pitch + (pb.pitch - pa.pitch) * t, roll: pa.roll + (pb.roll - pa.roll) * t };
    }
  }
  return pick(script[script.length - 1]!);
}

export interface ScriptedInput<S extends PoseSample | ThoraxPoseSample> {
  input: PoseInput<S>;
  /** Publishes the pose of the script at `ms` of rig time (or the held pose). */
  update(ms: number): void;
  /** Holds this pose instead of the script's from the next update on (null: the script again). */
  hold(angles: AngleTriple | null): void;
}

const noop = async () => {};

/** A simulated, calibrated, ready input that follows `script`. */
export function scriptedInput<S extends PoseSample | ThoraxPoseSample>(script: MotionScript): ScriptedInput<S> {
  const poseRef: { current: S | null } = { current: null };
  let sequence = 0;
  let recording: S[] | null = null;
  let held: AngleTriple | null = null;
  const input: PoseInput<S> = {
    inputMode: "simulation",
    pose: null,
    poseRef,
    status: { connected: true, deviceId: null, deviceName: "模拟输入", batteryPercent: null, message: null },
    devices: [],
    scanning: false,
    connecting: false,
    error: "",
    frequencyHz: 60,
    calibrated: true,
    streamReady: true,
    ready: true,
    scan: noop,
    connect: noop,
    disconnect: noop,
    resetDevice: noop,
    calibrate: () => true,
    startRecording: () => {
      recording = [];
    },
    stopRecording: () => {
      const out = recording ?? [];
      recording = null;
      return out;
    },
    beginPointer: () => {},
    movePointer: () => {},
    endPointer: () => {},
    resetSimulation: () => {},
  };
  return {
    input,
    hold(angles) {
      held = angles ? { ...angles } : null;
    },
    update(ms) {
      const angles = held ? { ...held } : anglesAt(script, ms);
      const sample = {
        sequence: sequence++,
        timestampMs: ms,
        angles,
        source: "simulation",
        receivedAt: new Date(Date.UTC(2026, 0, 1) + ms).toISOString(),
        inputMode: "simulation",
        continuousAngles: angles,
        relativeAngles: angles,
        filteredAngles: angles,
        calibrated: true,
        valid: true,
      } as S;
      poseRef.current = sample;
      input.pose = sample;
      recording?.push(sample);
    },
  };
}
