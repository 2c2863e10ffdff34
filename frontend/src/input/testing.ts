// Test helpers of the input hooks: a hand-driven animation-frame loop and
// head IMU payloads. Used by the unit tests only.
import { vi } from "vitest";
import type { ImuPose } from "./types";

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
