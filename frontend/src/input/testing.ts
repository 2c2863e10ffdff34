// Test helpers of the input and of the screens over it: a hand-driven
// animation-frame loop, head IMU payloads, a stub head input and the waits of
// rendered hooks. Used by the unit tests only.
import { act } from "@testing-library/react";
import { vi } from "vitest";
import type { ImuPose, PoseInput } from "./types";

export interface FakeFrames {
  /** Runs every pending animation-frame callback with the given frame time. */
  frame(time?: number): void;
  pending(): number;
  restore(): void;
}

export function installFakeFrames(): FakeFrames {
  let next = 1;
  let queue = new Map<number, FrameRequestCallback>();
  const raf = vi.fn((cb: FrameRequestCallback) => {
    const id = next++;
    queue.set(id, cb);
    return id;
  });
  const caf = vi.fn((id: number) => {
    queue.delete(id);
  });
  const original = { raf: globalThis.requestAnimationFrame, caf: globalThis.cancelAnimationFrame };
  globalThis.requestAnimationFrame = raf as unknown as typeof requestAnimationFrame;
  globalThis.cancelAnimationFrame = caf as unknown as typeof cancelAnimationFrame;
  return {
    frame(time = performance.now()) {
      const run = queue;
      queue = new Map();
      for (const cb of run.values()) cb(time);
    },
    pending: () => queue.size,
    restore() {
      globalThis.requestAnimationFrame = original.raf;
      globalThis.cancelAnimationFrame = original.caf;
    },
  };
}

/** A still head IMU pose with gravity along the sensor's x axis. */
export function imuPose(sequence: number, timestampMs: number, yaw = 0): ImuPose {
  return {
    sequence,
    timestampMs,
    quaternion: null,
    orientationTimestampMs: null,
    angles: { yaw, pitch: 0, roll: 0 },
    angularVelocity: { yaw: 0, pitch: 0, roll: 0 },
    acceleration: { x: 1, y: 0, z: 0 },
    magneticField: null,
    batteryPercent: 77,
    source: "euler",
  };
}

/**
 * A head input whose operations are mocks; without `fields` it is a device
 * input with nothing connected.
 */
export function stubPoseInput(fields: Partial<PoseInput> = {}): PoseInput {
  return {
    inputMode: "device",
    pose: null,
    poseRef: { current: null },
    status: { connected: false, deviceName: null, batteryPercent: null },
    devices: [],
    scanning: false,
    connecting: false,
    error: "",
    frequencyHz: 0,
    calibrated: false,
    streamReady: false,
    ready: false,
    scan: vi.fn(async () => {}),
    connect: vi.fn(async () => {}),
    disconnect: vi.fn(async () => {}),
    resetDevice: vi.fn(async () => {}),
    calibrate: vi.fn(() => true),
    startRecording: vi.fn(),
    stopRecording: vi.fn(() => []),
    beginPointer: vi.fn(),
    movePointer: vi.fn(),
    endPointer: vi.fn(),
    resetSimulation: vi.fn(),
    ...fields,
  };
}

/** Lets pending promise callbacks run, inside `act`. */
export async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

/** Advances fake timers by `ms`, inside `act`. */
export async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
