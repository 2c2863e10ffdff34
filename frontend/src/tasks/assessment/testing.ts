// Test helpers of the assessment: a runner wired to a hand-driven clock, a
// recorded speech log and a scripted head input. Used by the unit tests only.
import type { PoseSample } from "../../input/types";
import { createAssessmentRunner, type AssessmentRunner, type AssessmentSession, type RunnerInput } from "./runner";
import { defaultComfortRange, defaultPoseMapping } from "../../input/types";

export interface Angles {
  yaw?: number;
  pitch?: number;
  roll?: number;
}

export interface RunnerHarness {
  runner: AssessmentRunner;
  spoken: string[];
  alerts: string[];
  completed: { session: AssessmentSession; samples: PoseSample[] }[];
  backs: number;
  now(): number;
  /** Moves the clock to `at` (ms), firing due timers in order. */
  advanceTo(at: number): void;
  advance(ms: number): void;
  /** A new pose at the current time. */
  pose(angles: Angles, valid?: boolean): void;
  setInput(patch: Partial<RunnerInput>): void;
  /** Result of the next `calibrate` call. */
  calibrateResult: boolean;
  pendingTimers(): number;
}

const EPOCH = Date.UTC(2026, 9, 19, 8, 0, 0);

export function createRunnerHarness(options: { inputMode?: "device" | "simulation"; deviceName?: string } = {}): RunnerHarness {
  let now = 0;
  let nextId = 1;
  let timers: { id: number; at: number; callback: () => void }[] = [];
  let uuid = 0;
  let recording: PoseSample[] | null = null;
  const h = {
    spoken: [] as string[],
    alerts: [] as string[],
    completed: [] as { session: AssessmentSession; samples: PoseSample[] }[],
    backs: 0,
    calibrateResult: true,
  } as RunnerHarness;
  let input: RunnerInput = {
    inputMode: options.inputMode ?? "simulation",
    pose: null,
    status: { deviceName: options.deviceName ?? "模拟输入" },
    calibrated: true,
    streamReady: true,
    ready: true,
    calibrate: () => h.calibrateResult,
    startRecording: () => {
      recording = [];
    },
    stopRecording: () => {
      const out = recording ?? [];
      recording = null;
      return out;
    },
  };
  const runner = createAssessmentRunner(
    {
      clock: {
        now: () => now,
        isoNow: () => new Date(EPOCH + now).toISOString(),
        setTimer: (callback, ms) => {
          const id = nextId++;
          timers.push({ id, at: now + ms, callback });
          return id;
        },
        clearTimer: (handle) => {
          timers = timers.filter((t) => t.id !== handle);
        },
      },
      speak: (text) => h.spoken.push(text),
      cancelSpeech: () => h.spoken.push("<cancel>"),
      alert: (text) => h.alerts.push(text),
      uuid: () => `id-${++uuid}`,
    },
    {
      participantId: "p1",
      profile: { productMode: "general", mapping: { ...defaultPoseMapping }, comfortRange: { ...defaultComfortRange } },
      complete: (session, samples) => h.completed.push({ session, samples }),
      back: () => {
        h.backs += 1;
      },
    },
    input,
  );
  h.runner = runner;
  h.now = () => now;
  h.advanceTo = (at) => {
    for (;;) {
      timers.sort((a, b) => a.at - b.at || a.id - b.id);
      const due = timers[0];
      if (!due || due.at > at) break;
      timers.shift();
      now = due.at;
      due.callback();
    }
    now = at;
  };
  h.advance = (ms) => h.advanceTo(now + ms);
  h.pose = (angles, valid = true) => {
    const sample = {
      sequence: now,
      timestampMs: now,
      angles: { yaw: 0, pitch: 0, roll: 0 },
      source: "simulation",
      receivedAt: new Date(EPOCH + now).toISOString(),
      inputMode: input.inputMode,
      continuousAngles: { yaw: 0, pitch: 0, roll: 0 },
      relativeAngles: { yaw: 0, pitch: 0, roll: 0 },
      filteredAngles: { yaw: angles.yaw ?? 0, pitch: angles.pitch ?? 0, roll: angles.roll ?? 0 },
      calibrated: true,
      valid,
    } as PoseSample;
    if (recording && valid) recording.push(sample);
    input = { ...input, pose: sample };
    runner.setInput(input);
  };
  h.setInput = (patch) => {
    input = { ...input, ...patch };
    runner.setInput(input);
  };
  h.pendingTimers = () => timers.length;
  return h;
}
