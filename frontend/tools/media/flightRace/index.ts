// The flight race's generated sound: one short collision impact (a falling
// thump under a decaying crunch of filtered noise), 16-bit mono WAV.
import type { MediaModule } from "../framework";
import { encodeWav } from "../wav";
import { flightImpactSound, flightImpactSoundPath } from "../../../src/games/flightRace/media";

export function renderImpact(p: typeof flightImpactSound = flightImpactSound): Float32Array {
  const n = Math.round(p.durationSeconds * p.sampleRate);
  const out = new Float32Array(n);
  let seed = p.seed >>> 0;
  const noise = () => {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    return seed / 2 ** 31 - 1;
  };
  let phase = 0;
  let low = 0;
  for (let i = 0; i < n; i++) {
    const t = i / p.sampleRate;
    const f = p.thumpTo + (p.thumpFrom - p.thumpTo) * Math.exp(-t / 0.09);
    phase += (2 * Math.PI * f) / p.sampleRate;
    const attack = Math.min(1, t / 0.004);
    const thump = Math.sin(phase) * Math.exp(-t / 0.16);
    low += 0.22 * (noise() - low);
    const crunch = low * Math.exp(-t / 0.07) * 1.6;
    const rattle = noise() * Math.exp(-t / 0.025) * 0.35;
    out[i] = Math.max(-1, Math.min(1, attack * (0.72 * thump + crunch + rattle)));
  }
  return out;
}

export const flightRaceMedia: MediaModule = {
  name: "flightRace",
  sources: ["flightRace", "../../src/games/flightRace/media.ts"],
  jobs: () => [
    {
      id: "collision-impact",
      outputs: [flightImpactSoundPath],
      params: flightImpactSound,
      build: () => ({ [flightImpactSoundPath]: encodeWav([renderImpact()], flightImpactSound.sampleRate) }),
    },
  ],
};
