// Synthesised sound cues of the depth-rolling game (Web Audio).
import type { DepthRollingCue } from "./state";

const notes: Partial<Record<DepthRollingCue, readonly number[]>> = {
  heart: [523.25, 659.25, 783.99],
  powerup: [523.25, 659.25, 783.99],
  checkpoint: [659.25, 880],
  finish: [523.25, 659.25, 783.99, 1046.5],
  coin: [880, 1320],
};

function noiseBuffer(context: BaseAudioContext, seconds: number): AudioBuffer {
  const length = Math.max(1, Math.floor(context.sampleRate * seconds));
  const buffer = context.createBuffer(1, length, context.sampleRate);
  const data = buffer.getChannelData(0);
  // White noise fading linearly over the buffer.
  for (let i = 0; i < length; i += 1) data[i] = (Math.random() * 2 - 1) * (1 - i / length);
  return buffer;
}

export function playDepthRollingCue(context: BaseAudioContext, cue: DepthRollingCue): void {
  const t = context.currentTime;
  if (cue === "spike" || cue === "impact" || cue === "water") {
    const water = cue === "water";
    const impact = cue === "impact";
    const tone = context.createOscillator();
    tone.type = water ? "sine" : "sawtooth";
    tone.frequency.setValueAtTime(water ? 110 : 190, t);
    tone.frequency.exponentialRampToValueAtTime(impact ? 62 : 48, t + 0.2);
    const toneGain = context.createGain();
    toneGain.gain.setValueAtTime(impact ? 0.12 : 0.18, t);
    toneGain.gain.exponentialRampToValueAtTime(0.0001, t + 0.21);
    tone.connect(toneGain).connect(context.destination);
    tone.start(t);
    tone.stop(t + 0.22);

    const noise = context.createBufferSource();
    noise.buffer = noiseBuffer(context, 0.16);
    const filter = context.createBiquadFilter();
    filter.type = water ? "lowpass" : "bandpass";
    filter.frequency.value = water ? 760 : 1250;
    filter.Q.value = water ? 0.45 : 0.8;
    const noiseGain = context.createGain();
    noiseGain.gain.setValueAtTime(impact ? 0.1 : 0.14, t);
    noiseGain.gain.exponentialRampToValueAtTime(0.0001, t + 0.16);
    noise.connect(filter).connect(noiseGain).connect(context.destination);
    noise.start(t);
    noise.stop(t + 0.17);
    return;
  }
  if (cue === "bounce") {
    const tone = context.createOscillator();
    tone.type = "sine";
    tone.frequency.setValueAtTime(170, t);
    tone.frequency.exponentialRampToValueAtTime(520, t + 0.16);
    const gain = context.createGain();
    gain.gain.setValueAtTime(0.13, t);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.24);
    tone.connect(gain).connect(context.destination);
    tone.start(t);
    tone.stop(t + 0.25);
    return;
  }
  const slow = cue === "heart" || cue === "finish";
  (notes[cue] ?? notes.coin!).forEach((f, i) => {
    const s = t + i * (slow ? 0.07 : 0.045);
    const tone = context.createOscillator();
    tone.type = slow ? "sine" : "triangle";
    tone.frequency.setValueAtTime(f, s);
    tone.frequency.exponentialRampToValueAtTime(1.08 * f, s + 0.18);
    const gain = context.createGain();
    gain.gain.setValueAtTime(0.0001, s);
    gain.gain.exponentialRampToValueAtTime(0.12, s + 0.012);
    gain.gain.exponentialRampToValueAtTime(0.0001, s + 0.3);
    tone.connect(gain).connect(context.destination);
    tone.start(s);
    tone.stop(s + 0.31);
  });
}
