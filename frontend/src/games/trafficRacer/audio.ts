// The racer's sound: the engine synthesised from the powertrain state, wind
// noise growing with speed, the looped background music and the cues for a
// crash, an overtake and a completed challenge (Web Audio). The page address
// parameter `mute-audio` (any value or none) silences all of it.
import { motorcycleFor } from "./catalogue";
import { overtakeExcitement } from "./coaching";
import { racerMusicPath } from "./media";
import { powertrainAtSpeed, powertrainFor, type PowertrainState } from "./powertrain";
import type { OvertakeEvent } from "./traffic";

/** Whether the page address asks for silence. */
export function isRacerAudioMuted(search: string = typeof location === "undefined" ? "" : location.search): boolean {
  return new URLSearchParams(search).has("mute-audio");
}

/** frac(sin(12.9898 x + 78.233) x 43758.5453) x 2 - 1. */
export function racerNoise(x: number): number {
  const v = Math.sin(12.9898 * x + 78.233) * 43758.5453;
  return (v - Math.floor(v)) * 2 - 1;
}

export interface RacerAudioOptions {
  /** The looped music (default: the generated racer loop); null for none. */
  musicUrl?: string | null;
  muted?: boolean;
  createContext?: () => AudioContext;
  createMusic?: (url: string) => HTMLAudioElement;
}

const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);

export class TrafficRacerAudio {
  private readonly ctx: AudioContext;
  private readonly muted: boolean;
  private readonly effects: GainNode;
  private readonly music: HTMLAudioElement | null;
  private readonly engineA: OscillatorNode;
  private readonly engineB: OscillatorNode;
  private readonly engineFilter: BiquadFilterNode;
  private readonly engineGain: GainNode;
  private readonly wind: AudioBufferSourceNode;
  private readonly windGain: GainNode;
  private closed = false;
  private chimeEndsAt = 0;

  constructor(options: RacerAudioOptions = {}) {
    this.muted = options.muted ?? isRacerAudioMuted();
    this.ctx = options.createContext ? options.createContext() : new AudioContext();
    const ctx = this.ctx;
    this.effects = ctx.createGain();
    this.effects.gain.value = this.muted ? 0 : 0.82;
    this.effects.connect(ctx.destination);

    const musicUrl = options.musicUrl === undefined ? racerMusicPath : options.musicUrl;
    if (musicUrl) {
      const music = options.createMusic ? options.createMusic(musicUrl) : new Audio(musicUrl);
      music.loop = true;
      music.preload = "auto";
      music.volume = this.muted ? 0 : 0.14;
      this.music = music;
    } else {
      this.music = null;
    }

    this.engineA = ctx.createOscillator();
    this.engineA.type = "triangle";
    this.engineB = ctx.createOscillator();
    this.engineB.type = "sine";
    this.engineFilter = ctx.createBiquadFilter();
    this.engineFilter.type = "lowpass";
    this.engineFilter.frequency.value = 800;
    this.engineGain = ctx.createGain();
    this.engineGain.gain.value = 0;
    this.engineA.connect(this.engineFilter);
    this.engineB.connect(this.engineFilter);
    this.engineFilter.connect(this.engineGain);
    this.engineGain.connect(this.effects);
    this.engineA.start();
    this.engineB.start();

    const length = Math.max(1, Math.round(ctx.sampleRate * 2));
    const buffer = ctx.createBuffer(1, length, ctx.sampleRate);
    const data = buffer.getChannelData(0);
    for (let i = 0; i < length; i++) data[i] = racerNoise(i);
    this.wind = ctx.createBufferSource();
    this.wind.buffer = buffer;
    this.wind.loop = true;
    const windFilter = ctx.createBiquadFilter();
    windFilter.type = "lowpass";
    windFilter.frequency.value = 900;
    this.windGain = ctx.createGain();
    this.windGain.gain.value = 0;
    this.wind.connect(windFilter);
    windFilter.connect(this.windGain);
    this.windGain.connect(this.effects);
    this.wind.start();
  }

  resume(): void {
    if (!this.closed && this.ctx.state === "suspended") void this.ctx.resume().catch(() => undefined);
  }

  setMusicActive(active: boolean): void {
    if (this.closed) return;
    this.resume();
    if (!this.music) return;
    if (active) {
      try {
        void this.music.play()?.catch(() => undefined);
      } catch {
        // a refused play leaves the ride without music
      }
    } else {
      this.music.pause();
    }
  }

  stopMusic(): void {
    if (this.music) {
      this.music.pause();
      this.music.currentTime = 0;
    }
    this.updateDriving(0, 1, false);
  }

  setVolumes(music: number, effects: number): void {
    if (this.closed) return;
    if (this.music) this.music.volume = this.muted ? 0 : clamp(music, 0, 1) * 0.6;
    this.effects.gain.setTargetAtTime(this.muted ? 0 : clamp(effects, 0, 1), this.ctx.currentTime, 0.05);
  }

  updateDriving(speedMps: number, topSpeedMps: number, active: boolean, vehicleId: string = "roadRacer", powertrain?: PowertrainState): void {
    if (this.closed) return;
    const spec = powertrainFor(vehicleId);
    const bike = motorcycleFor(vehicleId);
    const state = powertrain ?? powertrainAtSpeed({ id: bike.id, maximumSpeedMps: Math.max(1, topSpeedMps) }, speedMps);
    const now = this.ctx.currentTime;
    const f = (state.rpm / 60) * spec.firingPulses;
    this.engineA.type = spec.fundamental;
    this.engineB.type = spec.harmonic;
    this.engineA.frequency.setTargetAtTime(f, now, 0.045);
    this.engineB.frequency.setTargetAtTime(f * spec.harmonicRatio, now, 0.045);
    this.engineFilter.frequency.setTargetAtTime(spec.filterHz * (0.65 + 0.55 * state.engineLoad), now, 0.06);
    this.engineGain.gain.setTargetAtTime(active ? 0.013 + 0.025 * state.engineLoad : 0, now, 0.035);
    const w = clamp((speedMps * 3.6) / 285, 0, 1);
    this.windGain.gain.setTargetAtTime(active ? 0.06 * w * w : 0, now, 0.12);
  }

  private running(): boolean {
    return !this.closed && this.ctx.state === "running";
  }

  private burst(seconds: number): AudioBufferSourceNode {
    const ctx = this.ctx;
    const n = Math.ceil(ctx.sampleRate * seconds);
    const buffer = ctx.createBuffer(1, n, ctx.sampleRate);
    const data = buffer.getChannelData(0);
    const offset = ctx.currentTime * 1000;
    for (let i = 0; i < n; i++) data[i] = racerNoise(i + offset) * Math.sin((Math.PI * i) / n) ** 1.6;
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    return source;
  }

  playCollision(): void {
    if (!this.running()) return;
    const ctx = this.ctx;
    const now = ctx.currentTime;
    const source = this.burst(0.28);
    const filter = ctx.createBiquadFilter();
    filter.type = "lowpass";
    filter.frequency.value = 320;
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0.13, now);
    gain.gain.exponentialRampToValueAtTime(0.0001, now + 0.28);
    source.connect(filter);
    filter.connect(gain);
    gain.connect(this.effects);
    source.onended = () => {
      source.disconnect();
      filter.disconnect();
      gain.disconnect();
    };
    source.start(now);
    source.stop(now + 0.3);
  }

  playCheckpoint(): void {
    if (!this.running()) return;
    const ctx = this.ctx;
    const now = ctx.currentTime;
    this.chimeEndsAt = now + 0.6;
    [523.25, 659.25, 783.99].forEach((hz, i) => {
      const start = now + i * 0.12;
      const osc = ctx.createOscillator();
      osc.type = "sine";
      osc.frequency.value = hz;
      const gain = ctx.createGain();
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.exponentialRampToValueAtTime(0.055, start + 0.025);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.3);
      osc.connect(gain);
      gain.connect(this.effects);
      osc.onended = () => {
        osc.disconnect();
        gain.disconnect();
      };
      osc.start(start);
      osc.stop(start + 0.32);
    });
  }

  playOvertake(event: Pick<OvertakeEvent, "playerSpeedMps" | "clearanceMeters" | "lateralOffsetMeters">): void {
    if (!this.running()) return;
    const ctx = this.ctx;
    const now = ctx.currentTime;
    const x = overtakeExcitement(event);
    const d = 0.42 + 0.28 * x;
    const source = this.burst(d);
    const band = ctx.createBiquadFilter();
    band.type = "bandpass";
    band.Q.value = 0.76;
    band.frequency.setValueAtTime(430 + 260 * x, now);
    band.frequency.exponentialRampToValueAtTime(1650 + 1650 * x, now + d / 2);
    band.frequency.exponentialRampToValueAtTime(620, now + d);
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0.0001, now);
    gain.gain.exponentialRampToValueAtTime(0.035 + 0.2 * x, now + 0.09);
    gain.gain.exponentialRampToValueAtTime(0.0001, now + d);
    const pan = ctx.createStereoPanner();
    pan.pan.value = clamp(event.lateralOffsetMeters / 4.5, -0.75, 0.75);
    source.connect(band);
    band.connect(gain);
    gain.connect(pan);
    pan.connect(this.effects);
    source.onended = () => {
      source.disconnect();
      band.disconnect();
      gain.disconnect();
      pan.disconnect();
    };
    source.start(now);
    source.stop(now + d);
  }

  close(): void {
    if (this.closed) return;
    this.stopMusic();
    this.closed = true;
    for (const node of [this.engineA, this.engineB, this.wind]) {
      try {
        node.stop();
      } catch {
        // already stopped
      }
    }
    if (this.music) {
      this.music.removeAttribute("src");
      this.music.load();
    }
    const remaining = Math.max(0, this.chimeEndsAt - this.ctx.currentTime);
    const shut = () => void this.ctx.close().catch(() => undefined);
    if (remaining > 0) setTimeout(shut, remaining * 1000);
    else shut();
  }
}
