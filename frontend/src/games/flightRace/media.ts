// The flight race's generated collision sound: its description (shared with
// the media generator) and where it is served. The name carries a hash of
// the description, so a changed sound never meets a cached one.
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

function fnv1aHex(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return (h >>> 0).toString(16).padStart(8, "0");
}

export const flightImpactSoundPath = `/assets/collision-impact-${fnv1aHex(JSON.stringify(flightImpactSound))}.wav`;
