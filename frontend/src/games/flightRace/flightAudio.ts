// The flight's sound: short synthesised cues for the countdown, gates and
// laps, the altitude warning beeps, and one recorded collision impact.
import { flightImpactSoundPath } from "./media";

/** The parts of an audio context the cues use (a fake one in tests). */
export interface FlightAudioContext {
  readonly currentTime: number;
  readonly state: string;
  readonly destination: AudioNode;
  resume(): Promise<void>;
  close(): Promise<void>;
  createGain(): GainNode;
  createOscillator(): OscillatorNode;
}

/** The parts of the recorded sound's audio element the cues use. */
export interface FlightAudioElement {
  currentTime: number;
  volume: number;
  preload: string;
  crossOrigin: string | null;
  play(): Promise<void> | void;
  pause(): void;
}

export interface FlightAudioEnvironment {
  createContext(): FlightAudioContext | null;
  createElement(src: string): FlightAudioElement | null;
}

const pageEnvironment: FlightAudioEnvironment = {
  createContext() {
    const Ctor = (globalThis as { AudioContext?: new () => AudioContext }).AudioContext;
    if (!Ctor) return null;
    try {
      return new Ctor() as unknown as FlightAudioContext;
    } catch {
      return null;
    }
  },
  createElement(src) {
    if (typeof Audio === "undefined") return null;
    try {
      const a = new Audio();
      a.crossOrigin = "anonymous";
      a.preload = "auto";
      a.src = src;
      return a as unknown as FlightAudioElement;
    } catch {
      return null;
    }
  },
};

export interface Tone {
  frequency: number;
  endFrequency: number;
  gain: number;
  duration: number;
  wave: OscillatorType;
  delay?: number;
}

const cues = {
  countdown: [{ frequency: 520, endFrequency: 520, gain: 0.045, duration: 0.1, wave: "sine" }],
  countdownFinal: [{ frequency: 960, endFrequency: 960, gain: 0.045, duration: 0.32, wave: "sine" }],
  checkpoint: [
    { frequency: 610, endFrequency: 610, gain: 0.038, duration: 0.11, wave: "sine" },
    { frequency: 820, endFrequency: 880, gain: 0.032, duration: 0.15, wave: "sine", delay: 0.08 },
  ],
  lap: [
    { frequency: 660, endFrequency: 660, gain: 0.05, duration: 0.13, wave: "sine" },
    { frequency: 880, endFrequency: 880, gain: 0.04, duration: 0.13, wave: "sine", delay: 0.13 },
    { frequency: 1100, endFrequency: 1100, gain: 0.04, duration: 0.24, wave: "sine", delay: 0.27 },
  ],
  collision: [
    { frequency: 190, endFrequency: 58, gain: 0.034, duration: 0.38, wave: "sawtooth" },
    { frequency: 96, endFrequency: 42, gain: 0.026, duration: 0.5, wave: "triangle", delay: 0.04 },
  ],
} satisfies Record<string, Tone[]>;

export class FlightAudio {
  private context: FlightAudioContext | null = null;
  private master: GainNode | null = null;
  private impact: FlightAudioElement | null = null;
  private armed = true;

  constructor(private readonly environment: FlightAudioEnvironment = pageEnvironment) {}

  /** Creates the context and the recorded sound on first use, and resumes a suspended context. */
  start(): void {
    if (!this.context) {
      this.context = this.environment.createContext();
      if (this.context) {
        this.master = this.context.createGain();
        this.master.gain.value = 0.42;
        this.master.connect(this.context.destination);
      }
    }
    if (!this.impact) this.impact = this.environment.createElement(flightImpactSoundPath);
    if (this.context?.state === "suspended") this.context.resume().catch(() => undefined);
  }

  countdown(final: boolean): void {
    this.play(final ? cues.countdownFinal : cues.countdown);
  }

  checkpoint(): void {
    this.play(cues.checkpoint);
  }

  lap(): void {
    this.play(cues.lap);
  }

  collision(): void {
    const impact = this.impact;
    if (impact) {
      try {
        impact.currentTime = 0;
        impact.volume = 0.68;
        const played = impact.play();
        if (played && typeof played.catch === "function") played.catch(() => undefined);
      } catch {
        // A refused play request is not an error of the flight.
      }
    }
    this.play(cues.collision);
    this.armed = true;
  }

  /** One warning pair per approach to the ceiling: re-armed once the level falls to 0.015 or less. */
  updateAltitudeWarning(level: number, _nowMs: number): void {
    if (!(level > 0.015)) {
      this.armed = true;
      return;
    }
    if (!this.armed) return;
    const n = level ** 0.82;
    this.play([
      { frequency: 520 + 260 * n, endFrequency: 520 + 260 * n, gain: 0.026 + 0.044 * n, duration: 0.13, wave: "sine" },
      { frequency: 780 + 190 * n, endFrequency: 720, gain: 0.012 + 0.018 * n, duration: 0.1, wave: "triangle", delay: 0.025 },
    ]);
    this.armed = false;
  }

  resetWarning(): void {
    this.armed = true;
  }

  dispose(): void {
    try {
      this.impact?.pause();
    } catch {
      // ignored
    }
    this.context?.close().catch(() => undefined);
    this.context = null;
    this.master = null;
    this.impact = null;
  }

  private play(tones: readonly Tone[]): void {
    const ctx = this.context;
    const master = this.master;
    if (!ctx || !master || ctx.state === "closed") return;
    for (const tone of tones) {
      const start = ctx.currentTime + (tone.delay ?? 0);
      const end = start + tone.duration;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = tone.wave;
      osc.frequency.setValueAtTime(tone.frequency, start);
      osc.frequency.exponentialRampToValueAtTime(Math.max(35, tone.endFrequency), end);
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.exponentialRampToValueAtTime(Math.max(0.0002, tone.gain), start + 0.018);
      gain.gain.exponentialRampToValueAtTime(0.0001, end);
      osc.connect(gain);
      gain.connect(master);
      osc.start(start);
      osc.stop(end + 0.02);
    }
  }
}
