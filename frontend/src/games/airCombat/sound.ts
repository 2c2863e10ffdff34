// Air combat: the synthesized sound effects, each with a minimum interval so
// a stream of events (rapid fire, many hits) never stacks into noise.
import type { AudioEventName } from "./combat";

export const soundMinIntervals: Readonly<Record<AudioEventName, number>> = Object.freeze({
  shot: 0.085,
  enemyHit: 0.055,
  explosion: 0.12,
  playerHit: 0.18,
  pickup: 0.1,
  shieldBreak: 0.2,
  warning: 0.5,
  death: 0.5,
});

/** Whether an event may play at clock time `now`; records the time when it may. */
export function claimSound(event: AudioEventName, now: number, lastPlayed: Map<string, number>): boolean {
  const last = lastPlayed.get(event) ?? -10;
  if (now - last < soundMinIntervals[event]) return false;
  lastPlayed.set(event, now);
  return true;
}

function tone(ctx: BaseAudioContext, type: OscillatorType, f0: number, f1: number, d: number, peak: number, delay = 0) {
  const start = ctx.currentTime + delay;
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = type;
  osc.frequency.setValueAtTime(f0, start);
  osc.frequency.exponentialRampToValueAtTime(Math.max(20, f1), start + d);
  gain.gain.setValueAtTime(0.0001, start);
  gain.gain.exponentialRampToValueAtTime(peak, start + Math.min(0.018, 0.18 * d));
  gain.gain.exponentialRampToValueAtTime(0.0001, start + d);
  osc.connect(gain).connect(ctx.destination);
  osc.start(start);
  osc.stop(start + d + 0.02);
}

/** The fixed noise pattern, the same every time. */
export function noiseSamples(count: number): Float32Array<ArrayBuffer> {
  const out = new Float32Array(Math.max(1, count));
  for (let k = 0; k < out.length; k += 1) {
    const v = Math.sin((k + 17) * 12.9898) * 43758.5453;
    out[k] = 2 * (v - Math.floor(v)) - 1;
  }
  return out;
}

function noise(ctx: BaseAudioContext, d: number, level: number, cutoff: number) {
  const start = ctx.currentTime;
  const samples = noiseSamples(Math.floor(ctx.sampleRate * d));
  const buffer = ctx.createBuffer(1, samples.length, ctx.sampleRate);
  buffer.copyToChannel(samples, 0);
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  const filter = ctx.createBiquadFilter();
  filter.type = "lowpass";
  filter.frequency.value = cutoff;
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(level, start);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + d);
  source.connect(filter).connect(gain).connect(ctx.destination);
  source.start(start);
}

export function playAirCombatSound(ctx: BaseAudioContext, event: AudioEventName, lastPlayed: Map<string, number>): void {
  if (!claimSound(event, ctx.currentTime, lastPlayed)) return;
  switch (event) {
    case "shot":
      tone(ctx, "triangle", 470, 210, 0.055, 0.018);
      break;
    case "enemyHit":
      tone(ctx, "square", 190, 105, 0.045, 0.015);
      break;
    case "explosion":
      tone(ctx, "sine", 105, 42, 0.26, 0.045);
      noise(ctx, 0.22, 0.03, 620);
      break;
    case "playerHit":
      tone(ctx, "sawtooth", 135, 62, 0.16, 0.055);
      break;
    case "pickup":
      tone(ctx, "sine", 520, 680, 0.16, 0.035);
      tone(ctx, "sine", 760, 920, 0.18, 0.028, 0.095);
      break;
    case "shieldBreak":
      tone(ctx, "sawtooth", 360, 72, 0.34, 0.045);
      tone(ctx, "sine", 760, 180, 0.28, 0.025);
      break;
    case "warning":
      tone(ctx, "triangle", 240, 205, 0.28, 0.035);
      tone(ctx, "triangle", 240, 205, 0.28, 0.035, 0.34);
      break;
    case "death":
      tone(ctx, "sawtooth", 150, 38, 0.62, 0.06);
      tone(ctx, "sine", 82, 32, 0.72, 0.05);
      noise(ctx, 0.52, 0.045, 380);
      break;
  }
}
