// The audio context of a game with sound cues: created or resumed by the
// start action (a user gesture), closed when the game leaves the screen.
// Cues play only while the context runs.
import { useCallback, useEffect, useRef } from "react";

type AudioContextCtor = new () => AudioContext;

function audioContextCtor(): AudioContextCtor | null {
  if (typeof window === "undefined") return null;
  const w = window as unknown as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

export interface ArcadeAudio {
  /** Creates or resumes the context; call from the start action. */
  resume(): void;
  /** The context when it is running, else null. */
  running(): AudioContext | null;
}

export function useArcadeAudio(): ArcadeAudio {
  const ctxRef = useRef<AudioContext | null>(null);
  const resume = useCallback(() => {
    try {
      if (!ctxRef.current) {
        const Ctor = audioContextCtor();
        if (!Ctor) return;
        ctxRef.current = new Ctor();
      }
      if (ctxRef.current.state === "suspended") void ctxRef.current.resume().catch(() => undefined);
    } catch {
      ctxRef.current = null;
    }
  }, []);
  const running = useCallback(() => (ctxRef.current?.state === "running" ? ctxRef.current : null), []);
  useEffect(
    () => () => {
      const ctx = ctxRef.current;
      ctxRef.current = null;
      if (ctx && ctx.state !== "closed") void ctx.close().catch(() => undefined);
    },
    [],
  );
  return { resume, running };
}

/** Bird canyon: one rising sine note per candy picked in a frame, 45 ms apart. */
export function playCandyChime(ctx: AudioContext | null, count: number): void {
  if (!ctx || ctx.state !== "running" || count <= 0) return;
  const t0 = ctx.currentTime;
  for (let k = 0; k < count; k += 1) {
    const start = t0 + k * 0.045;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "sine";
    osc.frequency.setValueAtTime(760 + 90 * k, start);
    osc.frequency.exponentialRampToValueAtTime(1180, start + 0.1);
    gain.gain.setValueAtTime(0.0001, start);
    gain.gain.exponentialRampToValueAtTime(0.16, start + 0.012);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.13);
    osc.connect(gain).connect(ctx.destination);
    osc.start(start);
    osc.stop(start + 0.14);
  }
}

/** Firefly catch: three quick rising chirps, 55 ms apart. */
export function playFireflyChirp(ctx: AudioContext | null): void {
  if (!ctx || ctx.state !== "running") return;
  const t0 = ctx.currentTime;
  for (let k = 0; k < 3; k += 1) {
    const start = t0 + k * 0.055;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "sine";
    osc.frequency.setValueAtTime(1900 + 170 * k, start);
    osc.frequency.exponentialRampToValueAtTime(2450 + 120 * k, start + 0.045);
    gain.gain.setValueAtTime(0.0001, start);
    gain.gain.exponentialRampToValueAtTime(0.045, start + 0.008);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.052);
    osc.connect(gain).connect(ctx.destination);
    osc.start(start);
    osc.stop(start + 0.055);
  }
}

const proximityNotes = [659.25, 783.99, 987.77, 783.99];

interface SoundingTone {
  gain: GainNode;
  oscillators: OscillatorNode[];
  endsAt: number;
}

/**
 * Rhythm lights: while the cursor is near the target a tone starts every
 * 0.24 s, cycling through four notes from the first each time it comes near;
 * away from it every sounding tone fades out within 60 ms.
 */
export class ProximityTones {
  private sounding: SoundingTone[] = [];
  private nextAt = 0;
  private note = 0;
  private near = false;

  update(ctx: AudioContext | null, near: boolean): void {
    if (!ctx || ctx.state !== "running" || !near) {
      this.fade(ctx);
      return;
    }
    const now = ctx.currentTime;
    this.sounding = this.sounding.filter((t) => t.endsAt > now);
    if (!this.near) {
      this.near = true;
      this.note = 0;
      this.nextAt = now;
    }
    while (this.nextAt <= now) {
      this.play(ctx, this.nextAt < now - 0.24 ? now : this.nextAt, proximityNotes[this.note % proximityNotes.length]!);
      this.note += 1;
      this.nextAt = Math.max(this.nextAt, now - 0.24) + 0.24;
    }
  }

  fade(ctx: AudioContext | null): void {
    this.near = false;
    if (!ctx || ctx.state === "closed") {
      this.sounding = [];
      return;
    }
    const now = ctx.currentTime;
    for (const tone of this.sounding) {
      if (tone.endsAt <= now) continue;
      const value = Math.max(0.0001, tone.gain.gain.value);
      tone.gain.gain.cancelScheduledValues(now);
      tone.gain.gain.setValueAtTime(value, now);
      tone.gain.gain.exponentialRampToValueAtTime(0.0001, now + 0.06);
      for (const osc of tone.oscillators) {
        try {
          osc.stop(now + 0.07);
        } catch {
          // already stopped
        }
      }
    }
    this.sounding = [];
  }

  private play(ctx: AudioContext, start: number, f: number): void {
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0.0001, start);
    gain.gain.exponentialRampToValueAtTime(0.038, start + 0.012);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.32);
    gain.connect(ctx.destination);
    const oscillators = (["sine", "triangle"] as const).map((type, i) => {
      const osc = ctx.createOscillator();
      osc.type = type;
      osc.frequency.setValueAtTime(i === 0 ? f : 2.01 * f, start);
      osc.connect(gain);
      osc.start(start);
      osc.stop(start + 0.34);
      return osc;
    });
    this.sounding.push({ gain, oscillators, endsAt: start + 0.34 });
  }
}
