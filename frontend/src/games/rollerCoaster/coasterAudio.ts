// The ride's sound: a soft wind-and-rumble ambience (a looped leaky random
// walk through a low-pass filter) and a chime per collected treasure that
// rises with the combo. One audio context, made at the first use.

export interface CoasterAudio {
  setAtmosphere(on: boolean): void;
  start(atmosphere?: boolean): void;
  pause(): void;
  collect(golden: boolean, combo: number): void;
  dispose(): void;
}

type AudioContextCtor = new (options?: AudioContextOptions) => AudioContext;

export function createCoasterAudio(Ctor: AudioContextCtor | undefined = typeof window !== "undefined" ? window.AudioContext : undefined): CoasterAudio {
  let context: AudioContext | null = null;
  let gain: GainNode | null = null;
  let ambience: AudioBufferSourceNode | null = null;
  const ensure = (): AudioContext | null => {
    if (context || !Ctor) return context;
    try {
      context = new Ctor({ latencyHint: "interactive" });
    } catch {
      context = null;
    }
    return context;
  };
  const buildAmbience = (ctx: AudioContext) => {
    if (ambience) return;
    const length = Math.round(4 * ctx.sampleRate);
    const buffer = ctx.createBuffer(1, length, ctx.sampleRate);
    const data = buffer.getChannelData(0);
    let n = 0;
    for (let i = 0; i < length; i++) {
      n = (n + 0.025 * (2 * Math.random() - 1)) / 1.025;
      data[i] = 3.5 * n;
    }
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    source.loop = true;
    const filter = ctx.createBiquadFilter();
    filter.type = "lowpass";
    filter.frequency.value = 680;
    gain = ctx.createGain();
    source.connect(filter).connect(gain).connect(ctx.destination);
    source.start();
    ambience = source;
  };
  const audio: CoasterAudio = {
    setAtmosphere(on) {
      if (!context || !gain) return;
      gain.gain.setTargetAtTime(on ? 0.055 : 0, context.currentTime, 0.15);
    },
    start(atmosphere = true) {
      const ctx = ensure();
      if (!ctx) return;
      try {
        buildAmbience(ctx);
      } catch {
        // No ambience where the context cannot make it.
      }
      audio.setAtmosphere(atmosphere);
      void ctx.resume().catch(() => undefined);
    },
    pause() {
      void context?.suspend().catch(() => undefined);
    },
    collect(golden, combo) {
      const ctx = ensure();
      if (!ctx) return;
      try {
        if (ctx.state === "suspended") void ctx.resume().catch(() => undefined);
        const t = ctx.currentTime;
        const osc = ctx.createOscillator();
        osc.type = golden ? "triangle" : "sine";
        osc.frequency.setValueAtTime(golden ? 740 : 520, t);
        osc.frequency.exponentialRampToValueAtTime(golden ? 1320 : 860 + 55 * Math.min(combo, 5), t + 0.18);
        const g = ctx.createGain();
        g.gain.setValueAtTime(0.0001, t);
        g.gain.exponentialRampToValueAtTime(golden ? 0.1 : 0.065, t + 0.025);
        g.gain.exponentialRampToValueAtTime(0.0001, t + 0.28);
        osc.connect(g).connect(ctx.destination);
        osc.start(t);
        osc.stop(t + 0.3);
      } catch {
        // A chime that cannot play is dropped.
      }
    },
    dispose() {
      void context?.close().catch(() => undefined);
      context = null;
      gain = null;
      ambience = null;
    },
  };
  return audio;
}
