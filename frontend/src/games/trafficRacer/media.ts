// The racer's generated media that the game and the media generator share:
// the background music loop and where it is served. The name carries a hash
// of the loop's description, so a changed loop never meets a cached one.
import { fnv1aHex } from "../../math";

export const racerMusicLoop = Object.freeze({
  sampleRate: 22050,
  bpm: 120,
  bars: 4,
  /** Bass roots per bar, Hz: A minor, F, C, G. */
  roots: Object.freeze([110, 87.31, 130.81, 98]),
  /** Bumped whenever the synthesis itself changes. */
  version: 1,
});

/** Samples in one pass of the loop. */
export function racerLoopLength(loop: typeof racerMusicLoop = racerMusicLoop): number {
  return Math.round((loop.bars * 4 * 60 * loop.sampleRate) / loop.bpm);
}

export const racerMusicPath = `/assets/racer-theme-${fnv1aHex(JSON.stringify(racerMusicLoop))}.wav`;
