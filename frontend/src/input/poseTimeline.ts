// The display timelines of the sensor inputs and their pure helpers: the
// adaptive playback delay, the sample-rate estimate, interpolation between
// buffered samples, the silence watch that marks a stream stale and the
// reconnection back-off.
import type { PoseSample, ThoraxPoseSample } from "./types";

/** The tuning of the head inputs' display timeline. */
export interface TimelineParams {
  /** Samples kept for playback. */
  bufferSize: number;
  /** Arrival intervals kept for the playback delay. */
  intervalCount: number;
  /** Shorter arrival intervals are bursts of one notification and not counted, ms. */
  minCountedIntervalMs: number;
  /** Fewest intervals before the delay adapts. */
  minIntervalsForDelay: number;
  /** Playback delay before it adapts, ms. */
  initialPlaybackDelayMs: number;
  /** Bounds of the adaptive playback delay, ms: short enough to feel direct, long enough to bridge jitter. */
  minPlaybackDelayMs: number;
  maxPlaybackDelayMs: number;
  /** Added to the 90th-percentile interval, ms. */
  playbackMarginMs: number;
  /** Sample times kept for the rate estimate. */
  rateWindow: number;
  /** Fewest sample times before a rate is shown. */
  minRateSamples: number;
  /** Time between two updates of the shown rate, ms. */
  rateUpdateEveryMs: number;
  /** Shortest span of sample times a rate is estimated over, ms. */
  minRateSpanMs: number;
  /** No sample for this long marks the stream stale, ms. */
  staleAfterMs: number;
  /** How often staleness is checked, ms. */
  staleCheckMs: number;
}

export const timelineConstants: Readonly<TimelineParams> = Object.freeze({
  bufferSize: 320,
  intervalCount: 80,
  minCountedIntervalMs: 4,
  minIntervalsForDelay: 8,
  initialPlaybackDelayMs: 65,
  minPlaybackDelayMs: 35,
  maxPlaybackDelayMs: 85,
  playbackMarginMs: 8,
  rateWindow: 400,
  minRateSamples: 100,
  rateUpdateEveryMs: 500,
  minRateSpanMs: 450,
  staleAfterMs: 450,
  staleCheckMs: 100,
});

/** Playback delay from the newest arrival intervals: their 90th percentile plus a margin, within 35..85 ms. */
export function playbackDelayFromIntervals(
  intervals: readonly number[],
  c: Pick<TimelineParams, "minIntervalsForDelay" | "maxPlaybackDelayMs" | "minPlaybackDelayMs" | "playbackMarginMs"> = timelineConstants,
): number | null {
  if (intervals.length < c.minIntervalsForDelay) return null;
  const sorted = [...intervals].sort((a, b) => a - b);
  const p = sorted[Math.floor((sorted.length - 1) * 0.9)];
  return Math.min(c.maxPlaybackDelayMs, Math.max(c.minPlaybackDelayMs, p + c.playbackMarginMs));
}

/** Measured rate in Hz over sample times, or null when the span is too short to say. */
export function rateFromTimestamps(timestamps: readonly number[], minSpanMs: number, strictlyAbove = false): number | null {
  if (timestamps.length < 2) return null;
  const span = timestamps[timestamps.length - 1] - timestamps[0];
  if (strictlyAbove ? span <= minSpanMs : span < minSpanMs) return null;
  return Math.round(((timestamps.length - 1) / span) * 1000);
}

/**
 * The display time of the next frame for a device stream: `delayMs` behind
 * the newest sample, moving on with the time since the newest arrival, never
 * past the newest sample and never back from the time shown last (null:
 * nothing shown yet).
 */
export function playbackTarget(newestMs: number, delayMs: number, sinceArrivalMs: number, shownMs: number | null): number {
  const candidate = Math.min(newestMs, newestMs - delayMs + Math.max(0, sinceArrivalMs));
  return shownMs === null ? candidate : Math.max(candidate, shownMs);
}

export function interpolatePoseSample<S extends PoseSample>(a: S, b: S, t: number): S {
  const span = Math.max(1, b.timestampMs - a.timestampMs);
  const f = Math.min(1, Math.max(0, (t - a.timestampMs) / span));
  const lerp = (x: { yaw: number; pitch: number; roll: number }, y: { yaw: number; pitch: number; roll: number }) => ({
    yaw: x.yaw + (y.yaw - x.yaw) * f,
    pitch: x.pitch + (y.pitch - x.pitch) * f,
    roll: x.roll + (y.roll - x.roll) * f,
  });
  const out: S = {
    ...b,
    timestampMs: t,
    continuousAngles: lerp(a.continuousAngles, b.continuousAngles),
    relativeAngles: lerp(a.relativeAngles, b.relativeAngles),
    filteredAngles: lerp(a.filteredAngles, b.filteredAngles),
  };
  if (a.headAngularVelocity && b.headAngularVelocity) {
    out.headAngularVelocity = lerp(a.headAngularVelocity, b.headAngularVelocity);
  }
  return out;
}

/** The sample at time t: the first or newest at the ends, interpolated in between. */
export function poseAtTime<S extends PoseSample>(buffer: readonly S[], t: number): S | null {
  if (buffer.length === 0) return null;
  const first = buffer[0];
  if (t <= first.timestampMs) return first;
  const newest = buffer[buffer.length - 1];
  if (t >= newest.timestampMs) return newest;
  // binary search for the first sample at or after t
  let lo = 1, hi = buffer.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (buffer[mid].timestampMs >= t) hi = mid;
    else lo = mid + 1;
  }
  return interpolatePoseSample(buffer[lo - 1], buffer[lo], t);
}

/** Which sample an input shows, and when. */
export interface DisplayTimeline<S extends PoseSample | ThoraxPoseSample> {
  /** Whether the input runs a display-frame loop that calls `frame`. */
  readonly perFrame: boolean;
  /** A sample arrived at page time `now`: the sample to show at once, or null. */
  arrive(sample: S, now: number): S | null;
  /** At a display frame: the sample to show, or null to keep the one shown. `delayed`: a device stream, else the newest is shown. */
  frame(frameTime: number, delayed: boolean): S | null;
  /** `sample` is being shown (after a calibration); later frames go on from it. */
  shown(sample: S): void;
  /** Forgets the buffered samples and the time shown. */
  clear(): void;
  /** Also forgets the arrival history: a new stream. */
  restart(): void;
}

/** Every sample is shown as it arrives (the chest). */
export function createImmediateTimeline<S extends PoseSample | ThoraxPoseSample>(): DisplayTimeline<S> {
  return { perFrame: false, arrive: (sample) => sample, frame: () => null, shown() {}, clear() {}, restart() {} };
}

/**
 * Samples are buffered and each display frame shows the one at an adaptively
 * delayed time, interpolated (the head): a jittery Bluetooth stream then
 * moves smoothly on screen.
 */
export function createDelayedTimeline<S extends PoseSample | ThoraxPoseSample>(params: TimelineParams = timelineConstants): DisplayTimeline<S> {
  let buffer: S[] = [];
  let displayTime: number | null = null;
  let delayMs = params.initialPlaybackDelayMs;
  let intervals: number[] = [];
  let lastArrival: number | null = null;
  const timeline: DisplayTimeline<S> = {
    perFrame: true,
    arrive(sample, now) {
      if (lastArrival !== null && now - lastArrival > params.minCountedIntervalMs) {
        pushBounded(intervals, now - lastArrival, params.intervalCount);
        const delay = playbackDelayFromIntervals(intervals, params);
        if (delay !== null) delayMs = delay;
      }
      lastArrival = now;
      pushBounded(buffer, sample, params.bufferSize);
      return null;
    },
    frame(frameTime, delayed) {
      if (buffer.length === 0) return null;
      const newest = buffer[buffer.length - 1].timestampMs;
      const target = delayed ? playbackTarget(newest, delayMs, frameTime - (lastArrival ?? frameTime), displayTime) : newest;
      if (target === displayTime) return null;
      // A chest sample is a head sample without the angular velocity.
      const sample = poseAtTime(buffer as PoseSample[], target) as S | null;
      if (!sample) return null;
      displayTime = target;
      return sample;
    },
    shown(sample) {
      buffer = [sample];
      displayTime = sample.timestampMs;
    },
    clear() {
      buffer = [];
      displayTime = null;
    },
    restart() {
      timeline.clear();
      delayMs = params.initialPlaybackDelayMs;
      intervals = [];
      lastArrival = null;
    },
  };
  return timeline;
}

/** Whether a stream has gone silent; see `createSilenceWatch`. */
export interface SilenceWatch {
  /** A sample was read at page time `now`. */
  arrive(now: number): void;
  /** A periodic check at page time `now`: true when the stream counts as stale. */
  check(now: number): boolean;
  /** Forgets the stream: nothing is stale until a sample has arrived. */
  reset(): void;
}

/**
 * Staleness judged from the samples' own arrivals. Samples that come in while
 * the page thread is held (a long frame, a collection) wait in the event
 * queue and are read after it, so the page's clock running on between two
 * checks says nothing about the sensor: of the time between two checks at
 * most two check periods count as silence. On a page that answers its timers
 * the silence is the time since the last sample; a held page has to read its
 * queued samples and still hear nothing for `afterMs` of its own time before
 * the stream counts as stale.
 */
export function createSilenceWatch(params: Pick<TimelineParams, "staleAfterMs" | "staleCheckMs"> = timelineConstants): SilenceWatch {
  const heldAfterMs = 2 * params.staleCheckMs;
  let counted: number | null = null;
  let silence = 0;
  return {
    arrive(now) {
      counted = now;
      silence = 0;
    },
    check(now) {
      if (counted === null) return false;
      silence += Math.min(heldAfterMs, Math.max(0, now - counted));
      counted = now;
      return silence > params.staleAfterMs;
    },
    reset() {
      counted = null;
      silence = 0;
    },
  };
}

/** Delay before the next automatic reconnection: 1200, 2400, 4800, then 8000 ms. */
export function reconnectDelayMs(failedAttempts: number): number {
  return Math.min(8000, 1200 * 2 ** Math.min(3, Math.max(0, failedAttempts)));
}

/** Text of a rejected command: the error's message, or the rejected value as text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Appends to a bounded ring kept as an array (oldest dropped first). */
export function pushBounded<T>(list: T[], value: T, limit: number): void {
  list.push(value);
  if (list.length > limit) list.splice(0, list.length - limit);
}
