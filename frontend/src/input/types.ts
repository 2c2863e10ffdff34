// Shared contracts of the head and chest input: what the sensor link sends,
// what the input hooks publish and record, and the object every task and game
// is handed. Other modules depend on these shapes; extend, never change.
import type { RefObject } from "react";

export type InputMode = "device" | "simulation";

export interface AngleTriple {
  yaw: number;
  pitch: number;
  roll: number;
}

export interface ImuVector {
  x: number;
  y: number;
  z: number;
}

export interface ImuQuaternion {
  w: number;
  x: number;
  y: number;
  z: number;
}

/** One decoded IMU reading: the payload of `zuzu-imu-pose` and `thorax-imu-pose`. */
export interface ImuPose {
  sequence: number;
  timestampMs: number;
  quaternion: ImuQuaternion | null;
  orientationTimestampMs: number | null;
  angles: AngleTriple;
  angularVelocity: AngleTriple;
  acceleration: ImuVector;
  magneticField: ImuVector | null;
  batteryPercent: number | null;
  source: "quaternion" | "euler";
}

/** Link status of one IMU; the native side always sends every key (null when absent). */
export interface ImuStatus {
  connected: boolean;
  deviceId?: string | null;
  deviceName?: string | null;
  batteryPercent?: number | null;
  message?: string | null;
}

/** One scan entry. */
export interface ImuDeviceInfo {
  id: string;
  name: string;
  shortId: string;
  rssi?: number | null;
  connected: boolean;
}

/**
 * A reading as it enters the processor or the chest filter: an IMU pose plus
 * `receivedAt` and `inputMode`, or a simulated reading (no acceleration and
 * no quaternion). Key order matters: samples are stored as JSON.
 */
export interface PoseReading {
  sequence: number;
  timestampMs: number;
  quaternion?: ImuQuaternion | null;
  orientationTimestampMs?: number | null;
  angles: AngleTriple;
  angularVelocity?: AngleTriple | null;
  acceleration?: ImuVector | null;
  magneticField?: ImuVector | null;
  batteryPercent?: number | null;
  source: "quaternion" | "euler" | "simulation";
  receivedAt: string;
  inputMode: InputMode;
}

/** A processed head sample, as published, recorded and stored. */
export interface PoseSample extends PoseReading {
  continuousAngles: AngleTriple;
  relativeAngles: AngleTriple;
  filteredAngles: AngleTriple;
  /** Bias-corrected rate in the head's axes; only for head IMU samples once a mount rotation exists. */
  headAngularVelocity?: AngleTriple;
  calibrated: boolean;
  valid: boolean;
}

/** A processed chest sample, as recorded and stored. */
export interface ThoraxPoseSample extends PoseReading {
  continuousAngles: AngleTriple;
  relativeAngles: AngleTriple;
  filteredAngles: AngleTriple;
  calibrated: boolean;
  valid: boolean;
}

/** Neutral pose of the head processor. */
export interface NeutralPose {
  continuousAngles: AngleTriple;
  quaternion: ImuQuaternion | null;
  mountRotation: ImuQuaternion | null;
}

export interface CalibrateOptions {
  requireStableWindow?: boolean;
  preserveGyroBias?: boolean;
}

/** The participant's comfortable range of motion, degrees. */
export interface ComfortRange {
  yawLeft: number;
  yawRight: number;
  pitchUp: number;
  pitchDown: number;
  rollLeft: number;
  rollRight: number;
}

export interface PoseMapping {
  smoothing: number;
  deadZone: number;
  sensitivity: number;
  invertYaw: boolean;
  invertPitch: boolean;
  invertRoll: boolean;
}

export const defaultPoseMapping: Readonly<PoseMapping> = Object.freeze({
  smoothing: 0.34,
  deadZone: 0,
  sensitivity: 1,
  invertYaw: false,
  invertPitch: false,
  invertRoll: false,
});

export const defaultComfortRange: Readonly<ComfortRange> = Object.freeze({
  yawLeft: 30,
  yawRight: 30,
  pitchUp: 20,
  pitchDown: 20,
  rollLeft: 15,
  rollRight: 15,
});

/** Pointer event fields the simulation reads (React and DOM pointer events both fit). */
export interface SimPointerEvent {
  pointerId: number;
  isPrimary?: boolean;
  clientX: number;
  clientY: number;
  currentTarget: EventTarget | null;
  preventDefault?: () => void;
}

/**
 * The input object every task and game receives (`input` for the head,
 * `thoraxInput` for the chest). Rebuilt whenever a value changes; `poseRef`
 * keeps its identity for the hook's lifetime.
 */
export interface PoseInput<S extends PoseSample | ThoraxPoseSample = PoseSample> {
  inputMode: InputMode;
  pose: S | null;
  poseRef: RefObject<S | null>;
  status: ImuStatus;
  devices: ImuDeviceInfo[];
  scanning: boolean;
  connecting: boolean;
  error: string;
  frequencyHz: number;
  calibrated: boolean;
  streamReady: boolean;
  ready: boolean;
  scan(): Promise<void>;
  connect(device: ImuDeviceInfo): Promise<void>;
  disconnect(): Promise<void>;
  resetDevice(): Promise<void>;
  calibrate(): boolean;
  startRecording(): void;
  stopRecording(): S[];
  beginPointer(event: SimPointerEvent): void;
  movePointer(event: SimPointerEvent): void;
  endPointer(event: SimPointerEvent): void;
  resetSimulation(): void;
}

/** The chest input: the same shape over chest samples. */
export type ThoraxPoseInput = PoseInput<ThoraxPoseSample>;

/** Status of the AirPods head-tracking source. */
export interface AirPodsHeadStatus {
  available: boolean;
  connected: boolean;
  authorized: boolean;
  message: string | null;
}

/** Payload of `airpods-head-pose`. */
export interface AirPodsHeadPose {
  calibrationId: number;
  yaw: number;
  pitch: number;
  roll: number;
  rateX: number;
  rateY: number;
  rateZ: number;
  timestampMs: number;
  sequence: number;
}

/** What the AirPods hook returns. */
export interface AirPodsHeadInput {
  status: AirPodsHeadStatus;
  pose: PoseSample | null;
  poseRef: RefObject<PoseSample | null>;
  frequencyHz: number;
  calibrated: boolean;
  streamReady: boolean;
  ready: boolean;
  calibrate(): boolean;
  startRecording(): void;
  stopRecording(): PoseSample[];
}
