// The error budget of the measurement chain: how far the application's own
// chain moves an assessment figure away from the head's true path.
//
// A plan of trials (direction, true peak, true return error, movement times)
// becomes a scripted head path for the simulated sensor and a timeline of
// button presses. The sensor's pose events (with the true pose of each frame,
// see native/bench/measure/head_frames.cpp) then run through what the head
// input does with them in the page — the pose processor, the neutral-pose
// calibration, the display timeline with its playback delay — into the
// assessment runner, pressed as a clinician would. What the runner records
// is compared with the truth, trial by trial, and stage by stage at the
// moment that decides each figure.
//
// Pure: no files, no processes, no clock of its own.
import { createPoseProcessor } from "../../input/poseProcessor";
import {
  playbackDelayFromIntervals,
  playbackTarget,
  poseAtTime,
  pushBounded,
  timelineConstants,
} from "../../input/poseTimeline";
import { defaultComfortRange, defaultPoseMapping, type AngleTriple, type ImuPose, type PoseSample } from "../../input/types";
import { assessmentDirectionOrder, directionAxis, type AssessmentDirection } from "./directions";
import { createAssessmentRunner, type AssessmentSession, type AssessmentTrial, type RunnerInput } from "./runner";

export type Axis = keyof AngleTriple;

/** One planned trial: where the head goes, where it comes back to, how fast. */
export interface TrialPlan {
  direction: AssessmentDirection;
  /** True excursion at the end of the range, degrees (positive). */
  peak: number;
  /** True signed angle on the direction's axis where the head stops on return. */
  returnError: number;
  outMs: number;
  returnMs: number;
}

/** Sensor knobs of the simulation script (its own key names). */
export interface SensorSetup {
  /** Sensor axes (columns) in head axes, rows of three. */
  mount?: number[][];
  gyroBias?: [number, number, number];
  gyroNoise?: number;
  accelNoise?: number;
  angleNoise?: number;
  seed?: number;
  framesPerNotification?: number;
  /** Sensor position from the centre the head turns about, metres in head axes (x forward, z up). */
  leverArm?: [number, number, number];
  /** Postural sway added to the path: amplitude (degrees) and period (ms) per axis. */
  sway?: Partial<Record<Axis, { amplitude: number; periodMs: number }>>;
}

export interface BudgetCondition {
  name: string;
  sensor: SensorSetup;
  trials: TrialPlan[];
  /** Time from the native stream handing a frame over to the page receiving it, ms. */
  deliveryMs?: number;
}

/** A scripted path segment in the simulation script's form. */
export interface PathSegmentJson {
  ms: number;
  to?: Partial<AngleTriple>;
  ease: "smooth" | "linear" | "hold";
}

export type PressAction = "calibrate" | "start" | "begin" | "reachMaximum" | "startReturn" | "confirm" | "next";

export interface Press {
  atMs: number;
  action: PressAction;
}

/** Times of one trial on the stream's clock (ms from its start). */
export interface TrialTimes {
  /** The begin press; the head rests where the trial starts from. */
  beginAt: number;
  outStart: number;
  outEnd: number;
  returnStart: number;
  returnEnd: number;
  confirmAt: number;
}

export interface AssessmentTimeline {
  segments: PathSegmentJson[];
  presses: Press[];
  trials: TrialTimes[];
  durationMs: number;
}

/** Human timing of the run around the runner's own countdown and hold. */
export const budgetTiming = Object.freeze({
  restBeforeCalibrationMs: 1500,
  calibrationToStartMs: 500,
  startToBeginMs: 500,
  countdownMs: 2400,
  reactionMs: 400,
  reachPressAfterMs: 400,
  holdMs: 3000,
  returnPressAfterMs: 300,
  settleBeforeConfirmMs: 700,
  recenterAfterConfirmMs: 500,
  recenterMs: 600,
  nextAfterRecenterMs: 500,
  beginAfterNextMs: 800,
  tailMs: 1000,
});

/** `start` moved by `angle` degrees on a direction's axis. */
function onAxis(start: AngleTriple, direction: AssessmentDirection, angle: number): AngleTriple {
  const { axis } = directionAxis(direction);
  const pose: AngleTriple = { ...start };
  pose[axis] += angle;
  return pose;
}

const neutral: AngleTriple = Object.freeze({ yaw: 0, pitch: 0, roll: 0 });

/**
 * The head path and the presses of an assessment over `trials` (in the
 * runner's direction order, the same number per direction). The head starts
 * at neutral; before trial i > 0 it is recentred to `starts[i]` (default
 * neutral), the true pose where the screen shows the bullseye, and every
 * movement of the trial is taken from there.
 */
export function planAssessment(trials: readonly TrialPlan[], starts: readonly AngleTriple[] = []): AssessmentTimeline {
  const b = budgetTiming;
  const segments: PathSegmentJson[] = [];
  const presses: Press[] = [];
  const times: TrialTimes[] = [];
  let t = 0;
  const hold = (ms: number) => {
    if (ms > 0) segments.push({ ms, ease: "hold" });
    t += ms;
  };
  const move = (ms: number, to: AngleTriple) => {
    segments.push({ ms, to: { ...to }, ease: "smooth" });
    t += ms;
  };
  hold(b.restBeforeCalibrationMs);
  presses.push({ atMs: t, action: "calibrate" });
  hold(b.calibrationToStartMs);
  presses.push({ atMs: t, action: "start" });
  hold(b.startToBeginMs);
  trials.forEach((trial, i) => {
    const { sign } = directionAxis(trial.direction);
    const start = i === 0 ? neutral : (starts[i] ?? neutral);
    const beginAt = t;
    presses.push({ atMs: t, action: "begin" });
    hold(b.countdownMs + b.reactionMs);
    const outStart = t;
    move(trial.outMs, onAxis(start, trial.direction, sign * trial.peak));
    const outEnd = t;
    hold(b.reachPressAfterMs);
    presses.push({ atMs: t, action: "reachMaximum" });
    hold(b.holdMs + b.returnPressAfterMs);
    presses.push({ atMs: t, action: "startReturn" });
    hold(b.reactionMs);
    const returnStart = t;
    move(trial.returnMs, onAxis(start, trial.direction, trial.returnError));
    const returnEnd = t;
    hold(b.settleBeforeConfirmMs);
    const confirmAt = t;
    presses.push({ atMs: t, action: "confirm" });
    hold(b.recenterAfterConfirmMs);
    move(b.recenterMs, starts[i + 1] ?? neutral);
    hold(b.nextAfterRecenterMs);
    presses.push({ atMs: t, action: "next" });
    hold(b.beginAfterNextMs);
    times.push({ beginAt, outStart, outEnd, returnStart, returnEnd, confirmAt });
  });
  hold(b.tailMs);
  return { segments, presses, trials: times, durationMs: t };
}

/** The simulation script of one head sensor following the timeline. */
export function simulationScript(condition: BudgetCondition, timeline: AssessmentTimeline): object {
  const s = condition.sensor;
  const device: Record<string, unknown> = {
    address: "D4:36:39:6A:20:01",
    name: "WT901BLE67",
    motion: { path: { start: { yaw: 0, pitch: 0, roll: 0 }, segments: timeline.segments }, ...s.sway },
  };
  if (s.mount) device.mount = s.mount;
  if (s.leverArm) device.leverArm = s.leverArm;
  if (s.gyroBias) device.gyroBias = s.gyroBias;
  if (s.gyroNoise !== undefined) device.gyroNoise = s.gyroNoise;
  if (s.accelNoise !== undefined) device.accelNoise = s.accelNoise;
  if (s.angleNoise !== undefined) device.angleNoise = s.angleNoise;
  if (s.seed !== undefined) device.seed = s.seed;
  if (s.framesPerNotification !== undefined) device.framesPerNotification = s.framesPerNotification;
  return { devices: [device] };
}

/** One line of the frame program: a pose event with the true pose of its frame. */
export interface FrameLine {
  /** The notification's time on the stream's clock, ms. */
  sentAtMs: number;
  truth: AngleTriple;
  pose: ImuPose;
}

/** What the chain did over one run. */
export interface ChainRun {
  /** The finished record; null when the run did not get to its end. */
  session: AssessmentSession | null;
  /** The trials the runner recorded, finished or not. */
  trials: AssessmentTrial[];
  /** The runner's phase at the end ("recenter" with finished false: stuck). */
  phase: string;
  /** Every processed sample, with its arrival on the stream's clock. */
  processed: { arrivedAt: number; streamMs: number; sample: PoseSample }[];
  /** What the page showed, one entry per display frame (stream's clock). */
  displayed: { at: number; streamMs: number; angles: AngleTriple }[];
  /** The stream's clock (ms) of each frame's true pose, by sample timestamp. */
  truthAt(streamMs: number): AngleTriple;
  /** The stream time of a sample timestamp. */
  epochMs: number;
  /** The stream time of the sample the neutral pose was taken from (null: never calibrated). */
  calibratedAtMs: number | null;
  /** The learnt gyro bias (sensor axes, deg/s) right after calibration and at the end. */
  bias: { atCalibration: AngleTriple | null; atEnd: AngleTriple };
  /** At each confirm press, in order: the displayed pose and the newest processed sample. */
  confirms: ({ at: number; displayed: PoseSample; newest: PoseSample } | null)[];
  playbackDelayMs: number;
}

const FRAME_MS = 1000 / 60;

/**
 * Runs the pose events through the head input's processing and display and
 * the assessment runner, pressing as the timeline says.
 */
export function runChain(lines: readonly FrameLine[], timeline: AssessmentTimeline, repetitions: number, deliveryMs = 2): ChainRun {
  if (lines.length === 0) throw new Error("no pose events");
  const epochMs = lines[0].pose.timestampMs - (lines[0].sentAtMs - 10 * (countFirstBatch(lines) - 1));
  const truthByFrame = new Map<number, AngleTriple>();
  for (const line of lines) truthByFrame.set(line.pose.timestampMs - epochMs, line.truth);
  const truthAt = (streamMs: number): AngleTriple => {
    const k = Math.round(streamMs / 10) * 10;
    return truthByFrame.get(k) ?? truthByFrame.get(Math.max(0, Math.min(k, (lines.length - 1) * 10))) ?? lines[0].truth;
  };

  // The head input's state, as its hook keeps it.
  const processor = createPoseProcessor();
  let buffer: PoseSample[] = [];
  const intervals: number[] = [];
  let lastArrival: number | null = null;
  let playbackDelayMs: number = timelineConstants.initialPlaybackDelayMs;
  let displayTime: number | null = null;
  let pose: PoseSample | null = null;
  let calibrated = false;
  let biasAtCalibration: AngleTriple | null = null;
  let calibratedAtMs: number | null = null;

  let now = 0;
  let timerId = 0;
  let timers: { id: number; at: number; callback: () => void }[] = [];
  let session: AssessmentSession | null = null;
  let uuid = 0;

  const calibrate = (): boolean => {
    const was = processor.isCalibrated();
    const ok = processor.calibrate({ requireStableWindow: false, preserveGyroBias: was });
    if (ok) {
      calibrated = true;
      biasAtCalibration ??= processor.gyroBias();
      const latest = processor.latest();
      if (latest && calibratedAtMs === null) calibratedAtMs = latest.timestampMs - epochMs;
      if (latest) {
        buffer = [latest];
        displayTime = latest.timestampMs;
        pose = latest;
      }
    }
    return ok;
  };
  const input = (): RunnerInput => ({
    inputMode: "device",
    pose,
    status: { deviceName: "WT901BLE67" },
    calibrated,
    streamReady: true,
    ready: calibrated,
    calibrate,
    startRecording: () => undefined,
    stopRecording: () => [],
  });
  const runner = createAssessmentRunner(
    {
      clock: {
        now: () => now,
        isoNow: () => new Date(epochMs + now).toISOString(),
        setTimer: (callback, ms) => {
          const id = ++timerId;
          timers.push({ id, at: now + ms, callback });
          return id;
        },
        clearTimer: (handle) => {
          timers = timers.filter((t) => t.id !== handle);
        },
      },
      speak: () => undefined,
      cancelSpeech: () => undefined,
      alert: () => undefined,
      uuid: () => `trial-${++uuid}`,
    },
    {
      participantId: "budget",
      profile: { productMode: "general", mapping: { ...defaultPoseMapping }, comfortRange: { ...defaultComfortRange } },
      complete: (done) => {
        session = done;
      },
      back: () => undefined,
    },
    input(),
  );
  runner.mounted();
  runner.setRepetitions(repetitions);

  const processed: ChainRun["processed"] = [];
  const displayed: ChainRun["displayed"] = [];
  const confirms: ChainRun["confirms"] = [];
  const presses = [...timeline.presses].sort((a, b) => a.atMs - b.atMs);
  let nextPress = 0;
  let nextLine = 0;
  const arrival = (line: FrameLine) => line.sentAtMs + deliveryMs;

  const fireTimersUntil = (at: number) => {
    for (;;) {
      timers.sort((a, b) => a.at - b.at || a.id - b.id);
      const due = timers[0];
      if (!due || due.at > at) break;
      timers.shift();
      now = due.at;
      due.callback();
    }
  };

  const end = arrival(lines[lines.length - 1]) + FRAME_MS;
  for (let frame = 0; frame * FRAME_MS <= end; frame++) {
    const tick = frame * FRAME_MS;
    // Pose events that arrived before this display frame, one by one.
    while (nextLine < lines.length && arrival(lines[nextLine]) <= tick) {
      const line = lines[nextLine++];
      const at = arrival(line);
      fireTimersUntil(at);
      now = at;
      const sample = processor.process({ ...line.pose, receivedAt: new Date(epochMs + at).toISOString(), inputMode: "device" });
      if (lastArrival !== null && at - lastArrival > timelineConstants.minCountedIntervalMs) {
        pushBounded(intervals, at - lastArrival, timelineConstants.intervalCount);
        const delay = playbackDelayFromIntervals(intervals);
        if (delay !== null) playbackDelayMs = delay;
      }
      lastArrival = at;
      pushBounded(buffer, sample, timelineConstants.bufferSize);
      processed.push({ arrivedAt: at, streamMs: sample.timestampMs - epochMs, sample });
    }
    fireTimersUntil(tick);
    now = tick;
    // The display frame.
    if (buffer.length > 0) {
      const newest = buffer[buffer.length - 1].timestampMs;
      const target = playbackTarget(newest, playbackDelayMs, tick - (lastArrival ?? tick), displayTime);
      if (target !== displayTime) {
        const sample = poseAtTime(buffer, target);
        if (sample) {
          displayTime = target;
          pose = sample;
        }
      }
    }
    if (pose) displayed.push({ at: tick, streamMs: pose.timestampMs - epochMs, angles: { ...pose.filteredAngles } });
    runner.setInput(input());
    // Presses due by this frame, with the pose the screen shows now.
    while (nextPress < presses.length && presses[nextPress].atMs <= tick) {
      const press = presses[nextPress++];
      if (press.action === "calibrate") calibrate();
      else if (press.action === "confirm") {
        confirms.push(pose && buffer.length > 0 ? { at: tick, displayed: pose, newest: buffer[buffer.length - 1] } : null);
        runner.confirm();
      } else runner[press.action]();
      runner.setInput(input());
    }
  }
  const state = runner.getState();
  return { session, trials: state.trials, phase: state.phase, processed, displayed, truthAt, epochMs, confirms, playbackDelayMs, calibratedAtMs, bias: { atCalibration: biasAtCalibration, atEnd: processor.gyroBias() } };
}

/** The angles the screen showed at `at` (the first display frame from then on). */
export function shownAt(run: ChainRun, at: number): AngleTriple {
  const d = run.displayed.find((x) => x.at >= at) ?? run.displayed[run.displayed.length - 1];
  return d ? d.angles : { ...neutral };
}

/**
 * Where the participant, recentring on the screen with open eyes, really
 * puts the head before each trial: the planned start moved by what the
 * screen showed there. Running the plan again from these starts closes the
 * loop that a scripted path cannot close by itself.
 */
export function recentredStarts(timeline: AssessmentTimeline, run: ChainRun, starts: readonly AngleTriple[]): AngleTriple[] {
  return timeline.trials.map((t, i) => {
    if (i === 0) return { ...neutral };
    const planned = starts[i] ?? neutral;
    const shown = shownAt(run, t.beginAt);
    return { yaw: planned.yaw - shown.yaw, pitch: planned.pitch - shown.pitch, roll: planned.roll - shown.roll };
  });
}

function countFirstBatch(lines: readonly FrameLine[]): number {
  let n = 0;
  while (n < lines.length && lines[n].sentAtMs === lines[0].sentAtMs) n++;
  return n;
}

export interface Spread {
  meanAbs: number;
  maxAbs: number;
}

function spread(values: readonly number[]): Spread {
  if (values.length === 0) return { meanAbs: Number.NaN, maxAbs: Number.NaN };
  let sum = 0;
  let max = 0;
  for (const v of values) {
    sum += Math.abs(v);
    max = Math.max(max, Math.abs(v));
  }
  return { meanAbs: sum / values.length, maxAbs: max };
}

/** Recorded against true figures of one trial, degrees. */
export interface TrialComparison {
  direction: AssessmentDirection;
  trueReturnError: number;
  recordedReturnError: number;
  trueRom: number;
  recordedRom: number;
}

export interface StageCosts {
  /** Bias learning, mount rotation, integration and gravity correction: the processor's unsmoothed angle against the truth. */
  processor: Spread;
  /** The processor's smoothing: smoothed against unsmoothed angle. */
  smoothing: Spread;
  /** The display timeline (playback delay, interpolation): shown against the newest smoothed angle. */
  display: Spread;
  /** The runner's rounding to two decimals. */
  rounding: Spread;
}

export interface Budget {
  trials: TrialComparison[];
  /** Trials planned and trials the runner recorded. */
  planned: number;
  recorded: number;
  returnError: Spread;
  rom: Spread;
  /** Signed stage costs of the return error at each confirm. */
  returnStages: StageCosts;
  /** Stage costs of the range of motion (peak of each stage against the true peak). */
  romStages: StageCosts;
  /** Mean delay of the processed (sample clock) and of the shown angle (page clock) behind the truth, at half of each movement. */
  lagMs: { processed: number; displayed: number };
  playbackDelayMs: number;
  /**
   * The smoothed angle over time against the truth from the neutral pose, on
   * the sample clock, yaw and pitch, every sample after calibration: during
   * movements this is mostly lag, at rest drift.
   */
  angleOverTime: { rms: number; max: number };
  /** Error of the learnt gyro bias against the sensor's true bias, deg/s (length of the difference). */
  biasError: { atCalibration: number; atEnd: number };
  /** What the screen showed at each trial's start on the trial's axis (0 when the recentring loop closed). */
  startOffset: Spread;
}

/** First time at or after `from` when `series` passes `level` going from `start` towards it. */
function crossing(series: readonly { t: number; v: number }[], from: number, start: number, level: number): number | null {
  const up = level > start;
  let prev: { t: number; v: number } | null = null;
  for (const p of series) {
    if (p.t < from) continue;
    if (up ? p.v >= level : p.v <= level) {
      if (!prev || prev.v === p.v) return p.t;
      return prev.t + ((level - prev.v) / (p.v - prev.v)) * (p.t - prev.t);
    }
    prev = p;
  }
  return null;
}

function angleOverTime(run: ChainRun): { rms: number; max: number } {
  if (run.calibratedAtMs === null) return { rms: Number.NaN, max: Number.NaN };
  const zero = run.truthAt(run.calibratedAtMs);
  let sum = 0, n = 0, max = 0;
  for (const e of run.processed) {
    if (e.streamMs <= run.calibratedAtMs) continue;
    const truth = run.truthAt(e.streamMs);
    for (const axis of ["yaw", "pitch"] as const) {
      const d = Math.abs(e.sample.filteredAngles[axis] - (truth[axis] - zero[axis]));
      sum += d * d;
      n += 1;
      max = Math.max(max, d);
    }
  }
  return n === 0 ? { rms: Number.NaN, max: Number.NaN } : { rms: Math.sqrt(sum / n), max };
}

/** The sensor's rate resolution, deg/s: 2000 deg/s over 32768. */
const RATE_STEP = 2000 / 32768;

/**
 * Length of learnt minus true bias; the true one is (x, y, z) = (roll,
 * pitch, yaw) rates, taken at the sensor's resolution, which is all a still
 * sensor shows of it.
 */
function biasError(learnt: AngleTriple | null, truth: readonly [number, number, number]): number {
  if (!learnt) return Number.NaN;
  const q = (v: number) => Math.round(v / RATE_STEP) * RATE_STEP;
  return Math.hypot(learnt.roll - q(truth[0]), learnt.pitch - q(truth[1]), learnt.yaw - q(truth[2]));
}

const mean = (values: readonly number[]) => (values.length === 0 ? Number.NaN : values.reduce((s, v) => s + v, 0) / values.length);

/** Compares a run with the truth, trial by trial and stage by stage. */
export function budgetOf(
  plan: readonly TrialPlan[],
  timeline: AssessmentTimeline,
  run: ChainRun,
  trueBias: readonly [number, number, number] = [0, 0, 0],
): Budget {
  const recorded = run.trials;
  const trials: TrialComparison[] = [];
  const ret = { processor: [] as number[], smoothing: [] as number[], display: [] as number[], rounding: [] as number[] };
  const rom = { processor: [] as number[], smoothing: [] as number[], display: [] as number[], rounding: [] as number[] };
  const lagsProcessed: number[] = [];
  const lagsDisplayed: number[] = [];
  const startOffsets: number[] = [];

  plan.forEach((p, i) => {
    const times = timeline.trials[i];
    const { axis, sign } = directionAxis(p.direction);
    // True figures are taken from where the head rested at the trial's
    // start: the participant's own neutral for this trial.
    const origin = run.truthAt(times.beginAt)[axis];
    startOffsets.push(shownAt(run, times.beginAt)[axis]);
    const truthReturn = run.truthAt(times.confirmAt)[axis] - origin;
    let truePeak = 0;
    for (let t = times.outStart; t <= times.confirmAt; t += 10) truePeak = Math.max(truePeak, sign * (run.truthAt(t)[axis] - origin));

    // Stage peaks over the part of the trial the runner accumulates.
    let relPeak = 0, filtPeak = 0, shownPeak = 0;
    for (const e of run.processed) {
      if (e.arrivedAt < times.outStart || e.arrivedAt > times.confirmAt) continue;
      relPeak = Math.max(relPeak, sign * e.sample.relativeAngles[axis]);
      filtPeak = Math.max(filtPeak, sign * e.sample.filteredAngles[axis]);
    }
    for (const d of run.displayed) {
      if (d.at < times.outStart || d.at > times.confirmAt) continue;
      shownPeak = Math.max(shownPeak, sign * d.angles[axis]);
    }

    // Half of each movement: the truth's crossing against the processed and shown ones.
    const truthSeries = [] as { t: number; v: number }[];
    for (let t = times.outStart - 100; t <= times.confirmAt; t += 10) truthSeries.push({ t, v: run.truthAt(t)[axis] - origin });
    const processedSeries = run.processed.map((e) => ({ t: e.streamMs, v: e.sample.filteredAngles[axis] }));
    const shownSeries = run.displayed.map((d) => ({ t: d.at, v: d.angles[axis] }));
    const moves: [number, number, number][] = [
      [times.outStart, 0, sign * p.peak],
      [times.returnStart, sign * p.peak, p.returnError],
    ];
    for (const [from, a, b] of moves) {
      if (Math.abs(b - a) < 2) continue;
      const level = (a + b) / 2;
      const truthT = crossing(truthSeries, from - 100, a, level);
      const procT = crossing(processedSeries, from - 100, a, level);
      const shownT = crossing(shownSeries, from - 100, a, level);
      if (truthT !== null && procT !== null) lagsProcessed.push(procT - truthT);
      if (truthT !== null && shownT !== null) lagsDisplayed.push(shownT - truthT);
    }

    const trial = recorded.find((t) => t.direction === p.direction && t.trialIndex === 1 + plan.slice(0, i).filter((q) => q.direction === p.direction).length);
    if (!trial) return;
    trials.push({
      direction: p.direction,
      trueReturnError: truthReturn,
      recordedReturnError: trial.constantError,
      trueRom: truePeak,
      recordedRom: trial.peakExcursion,
    });
    const c = run.confirms[i];
    if (c) {
      const shown = c.displayed.filteredAngles[axis];
      const newest = c.newest;
      ret.processor.push(newest.relativeAngles[axis] - truthReturn);
      ret.smoothing.push(newest.filteredAngles[axis] - newest.relativeAngles[axis]);
      ret.display.push(shown - newest.filteredAngles[axis]);
      ret.rounding.push(trial.constantError - shown);
    }
    rom.processor.push(relPeak - truePeak);
    rom.smoothing.push(filtPeak - relPeak);
    rom.display.push(shownPeak - filtPeak);
    rom.rounding.push(trial.peakExcursion - shownPeak);
  });

  const stages = (s: typeof ret): StageCosts => ({
    processor: spread(s.processor),
    smoothing: spread(s.smoothing),
    display: spread(s.display),
    rounding: spread(s.rounding),
  });
  return {
    trials,
    planned: plan.length,
    recorded: recorded.length,
    returnError: spread(trials.map((t) => t.recordedReturnError - t.trueReturnError)),
    rom: spread(trials.map((t) => t.recordedRom - t.trueRom)),
    returnStages: stages(ret),
    romStages: stages(rom),
    lagMs: { processed: mean(lagsProcessed), displayed: mean(lagsDisplayed) },
    playbackDelayMs: run.playbackDelayMs,
    startOffset: spread(startOffsets),
    angleOverTime: angleOverTime(run),
    biasError: { atCalibration: biasError(run.bias.atCalibration, trueBias), atEnd: biasError(run.bias.atEnd, trueBias) },
  };
}

// ---- conditions ---------------------------------------------------------

type Mat3 = number[][];

/** The default mount: at the back of the head, sensor y up, sensor z backwards. */
export const backOfHeadMount: Mat3 = [
  [0, 0, -1],
  [-1, 0, 0],
  [0, 1, 0],
];

function multiply(a: Mat3, b: Mat3): Mat3 {
  return a.map((row) => b[0].map((_, j) => row.reduce((sum, v, k) => sum + v * b[k][j], 0)));
}

/** The mount turned in head axes: `pitchDeg` about the head's left axis, then `yawDeg` about its up axis. */
export function tiltedMount(pitchDeg: number, yawDeg: number, mount: Mat3 = backOfHeadMount): Mat3 {
  const p = (pitchDeg * Math.PI) / 180;
  const y = (yawDeg * Math.PI) / 180;
  const ry: Mat3 = [
    [Math.cos(p), 0, Math.sin(p)],
    [0, 1, 0],
    [-Math.sin(p), 0, Math.cos(p)],
  ];
  const rz: Mat3 = [
    [Math.cos(y), -Math.sin(y), 0],
    [Math.sin(y), Math.cos(y), 0],
    [0, 0, 1],
  ];
  return multiply(multiply(rz, ry), mount).map((row) => row.map((v) => Math.round(v * 1e9) / 1e9));
}

/** Peaks per direction: a turn of 60°, extension 45°, flexion 50°. */
const peaks: Record<string, number> = { leftRotation: 60, rightRotation: 60, extension: 45, flexion: 50 };
/** Signed true return errors, cycled over the trials: near, at the 4.5° rule, beyond, on both sides. */
const returnErrors = [2.5, -4.5, 6, -1.5, 3.5, -7];

/** Trials in the runner's order: `repetitions` per direction, outward in 1.2 s, back in `returnMs`. */
export function assessmentTrials(repetitions: number, returnMs = 1200): TrialPlan[] {
  const out: TrialPlan[] = [];
  let k = 0;
  for (const direction of assessmentDirectionOrder) {
    for (let r = 0; r < repetitions; r++) {
      const peak = peaks[direction] ?? 45;
      // The return error is on the side the head came from or past neutral.
      out.push({ direction, peak, returnError: returnErrors[k++ % returnErrors.length], outMs: 1200, returnMs });
    }
  }
  return out;
}

/** Bias and noise of a real module, as the demo sensor has them. */
export const moduleSensor: SensorSetup = Object.freeze({
  gyroBias: [0.3, -0.2, 0.1] as [number, number, number],
  gyroNoise: 0.2,
  accelNoise: 0.002,
  angleNoise: 0.03,
  seed: 7,
});

/** The conditions of the benchmark: each changes one thing from the clean run, the last combines them. */
export function budgetConditions(repetitions: number): BudgetCondition[] {
  const normal = assessmentTrials(repetitions);
  const tilt = tiltedMount(20, 10);
  return [
    { name: "clean", sensor: {}, trials: normal },
    { name: "gyro bias only", sensor: { gyroBias: moduleSensor.gyroBias }, trials: normal },
    { name: "noise only", sensor: { ...moduleSensor, gyroBias: [0, 0, 0] }, trials: normal },
    { name: "module bias and noise", sensor: { ...moduleSensor }, trials: normal },
    { name: "tilted mount (20° down, 10° turned)", sensor: { mount: tilt }, trials: normal },
    { name: "mount 20° down only", sensor: { mount: tiltedMount(20, 0) }, trials: normal },
    { name: "mount 10° turned only", sensor: { mount: tiltedMount(0, 10) }, trials: normal },
    { name: "fast return (0.4 s), module", sensor: { ...moduleSensor }, trials: assessmentTrials(repetitions, 400) },
    { name: "slow return (4 s), module", sensor: { ...moduleSensor }, trials: assessmentTrials(repetitions, 4000) },
    { name: "sensor 8 cm behind and 12 cm above the turning centre only", sensor: { leverArm: [-0.08, 0, 0.12] }, trials: normal },
    {
      name: "module, sensor 8 cm behind and 12 cm above the turning centre",
      sensor: { ...moduleSensor, leverArm: [-0.08, 0, 0.12] },
      trials: normal,
    },
    {
      name: "module, postural sway (0.4° yaw, 0.3° pitch)",
      sensor: { ...moduleSensor, sway: { yaw: { amplitude: 0.4, periodMs: 5000 }, pitch: { amplitude: 0.3, periodMs: 3700 } } },
      trials: normal,
    },
    {
      name: "module, tilted mount, 2 frames per notification",
      sensor: { ...moduleSensor, mount: tilt, framesPerNotification: 2 },
      trials: normal,
    },
  ];
}

const f2 = (v: number) => (Number.isFinite(v) ? v.toFixed(2) : "—");
const f3 = (v: number) => (Number.isFinite(v) ? v.toFixed(3) : "—");
const f0 = (v: number) => (Number.isFinite(v) ? v.toFixed(0) : "—");

/** What the chain should reach: mean absolute return error and range of motion, degrees. */
export const budgetAim = Object.freeze({ returnError: 0.5, rom: 1 });

/** The benchmark's table: one block per condition. */
export function formatBudget(rows: readonly { condition: BudgetCondition; budget: Budget }[]): string {
  const out: string[] = [];
  out.push("error budget of the assessment chain against the true head path (degrees; mean abs / max abs)");
  out.push(`aim: return error within ${budgetAim.returnError}° (mean abs), range of motion within ${budgetAim.rom}°`);
  for (const { condition, budget: b } of rows) {
    out.push("");
    out.push(`${condition.name}: ${b.recorded}/${b.planned} trials recorded, playback delay ${f0(b.playbackDelayMs)} ms`);
    const meets = (v: number, aim: number) => (Number.isFinite(v) && v <= aim ? "meets the aim" : "MISSES the aim");
    out.push(`  return error    ${f2(b.returnError.meanAbs)} / ${f2(b.returnError.maxAbs)}  ${meets(b.returnError.meanAbs, budgetAim.returnError)}`);
    out.push(`  range of motion ${f2(b.rom.meanAbs)} / ${f2(b.rom.maxAbs)}  ${meets(b.rom.maxAbs, budgetAim.rom)}`);
    out.push(`  learnt gyro bias off by ${f3(b.biasError.atCalibration)} deg/s after calibration, ${f3(b.biasError.atEnd)} deg/s at the end`);
    out.push(`  shown at trial start ${f2(b.startOffset.meanAbs)} / ${f2(b.startOffset.maxAbs)}`);
    out.push(`  smoothed angle over time against the truth: rms ${f2(b.angleOverTime.rms)}, max ${f2(b.angleOverTime.max)}`);
    out.push(`  lag at half movement: processed ${f0(b.lagMs.processed)} ms, shown ${f0(b.lagMs.displayed)} ms`);
    const stage = (label: string, s: StageCosts) =>
      `  ${label} by stage: processor ${f2(s.processor.meanAbs)}/${f2(s.processor.maxAbs)}, smoothing ${f2(s.smoothing.meanAbs)}/${f2(s.smoothing.maxAbs)}, display ${f2(s.display.meanAbs)}/${f2(s.display.maxAbs)}, rounding ${f2(s.rounding.meanAbs)}/${f2(s.rounding.maxAbs)}`;
    out.push(stage("return error", b.returnStages));
    out.push(stage("range of motion", b.romStages));
    const worst = [...b.trials].sort(
      (x, y) => Math.abs(y.recordedReturnError - y.trueReturnError) - Math.abs(x.recordedReturnError - x.trueReturnError),
    )[0];
    if (worst) {
      out.push(
        `  worst return: ${worst.direction} true ${f2(worst.trueReturnError)}, recorded ${f2(worst.recordedReturnError)}`,
      );
    }
  }
  return out.join("\n");
}
