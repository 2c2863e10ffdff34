// Processed samples per second through the head pose processor: a calibrated
// head IMU stream at 100 Hz with a slow nod, bias learning running.
import { bench, describe } from "vitest";
import { createPoseProcessor } from "./poseProcessor";
import type { PoseReading } from "./types";

function stream(count: number): PoseReading[] {
  const out: PoseReading[] = [];
  for (let i = 0; i < count; i++) {
    const t = i * 10;
    const nod = Math.sin(t / 800) * 8;
    out.push({
      sequence: i + 1,
      timestampMs: 1_700_000_000_000 + t,
      quaternion: null,
      orientationTimestampMs: null,
      angles: { yaw: Math.sin(t / 1500) * 20, pitch: nod, roll: 0.5 },
      angularVelocity: { yaw: 0.3, pitch: Math.cos(t / 800) * 10, roll: -0.2 },
      acceleration: { x: 0.97, y: 0.02, z: 0.24 },
      magneticField: null,
      batteryPercent: 90,
      source: "euler",
      receivedAt: "2026-01-01T00:00:00.000Z",
      inputMode: "device",
    });
  }
  return out;
}

const readings = stream(100_000);

describe("pose processor", () => {
  const processor = createPoseProcessor();
  for (let i = 0; i < 50; i++) processor.process(readings[i]);
  processor.calibrate();
  let next = 50;
  bench(
    "process 1000 head IMU readings (samples/s = hz × 1000)",
    () => {
      for (let i = 0; i < 1000; i++) {
        processor.process(readings[next]);
        next = next + 1 < readings.length ? next + 1 : 50;
        if (next === 50) {
          processor.reset();
          for (let j = 0; j < 50; j++) processor.process(readings[j]);
          processor.calibrate();
        }
      }
    },
    { time: 1000 },
  );
});
