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
