// The flight race's generated collision sound: its description (shared with
// the media generator) and where it is served. The name carries a hash of
// the description, so a changed sound never meets a cached one.
import { fnv1aHex } from "../../math";

export const flightImpactSound = Object.freeze({
  sampleRate: 22050,
  durationSeconds: 0.62,
  /** Body thump: a falling sine, Hz. */
  thumpFrom: 118,
  thumpTo: 42,
  /** Seed of the crunch noise. */
  seed: 4117,
  /** Bumped whenever the synthesis itself changes. */
  version: 1,
});

export const flightImpactSoundPath = `/assets/collision-impact-${fnv1aHex(JSON.stringify(flightImpactSound))}.wav`;
