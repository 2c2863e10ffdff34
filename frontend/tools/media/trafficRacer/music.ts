// The racer's background music: a seamless four-bar loop (bass on eighths,
// a soft pad, kick and hi-hat) rendered into a circular buffer, so every
// tail that runs past the end sounds again from the start and the loop has
// no seam.
import { racerLoopLength, racerMusicLoop } from "../../../src/games/trafficRacer/media";
import { Random } from "../random";

export function renderRacerLoop(loop: typeof racerMusicLoop = racerMusicLoop): Float32Array {
  const rate = loop.sampleRate;
  const n = racerLoopLength(loop);
  const out = new Float32Array(n);
  const beat = 60 / loop.bpm;
  const add = (startS: number, seconds: number, voice: (t: number) => number) => {
    const start = Math.round(startS * rate);
    const count = Math.round(seconds * rate);
    for (let i = 0; i < count; i++) out[(start + i) % n] += voice(i / rate);
  };
  const random = new Random("traffic-racer-music");
  const noise = Float32Array.from({ length: Math.round(0.08 * rate) }, () => random.next() * 2 - 1);

  for (let bar = 0; bar < loop.bars; bar++) {
    const root = loop.roots[bar % loop.roots.length];
    const barStart = bar * 4 * beat;
    // Bass: eighth notes, the off-beats an octave up.
    for (let e = 0; e < 8; e++) {
      const f = root * (e % 2 === 1 ? 2 : 1);
      add(barStart + e * beat * 0.5, 0.6, (t) => {
        const env = Math.min(1, t / 0.005) * Math.exp(-t / 0.12);
        const w = 2 * Math.PI * f * t;
        return 0.22 * env * (Math.sin(w) + 0.45 * Math.sin(2 * w) + 0.2 * Math.sin(3 * w));
      });
    }
    // Pad: the triad two octaves up, swelling in and fading over the bar.
    const minor = bar % loop.roots.length === 0;
    for (const ratio of [2, minor ? 2 * 1.189207 : 2 * 1.259921, 2 * 1.498307]) {
      const f = root * ratio;
      add(barStart, 4 * beat + 0.8, (t) => {
        const env = Math.min(1, t / 0.4) * Math.exp(-Math.max(0, t - 4 * beat) / 0.25);
        return 0.045 * env * Math.sin(2 * Math.PI * f * t);
      });
    }
    for (let b = 0; b < 4; b++) {
      // Kick on every beat: a falling sine.
      add(barStart + b * beat, 0.3, (t) => {
        const phase = 2 * Math.PI * (45 * t + (75 * 0.04) * (1 - Math.exp(-t / 0.04)));
        return 0.42 * Math.exp(-t / 0.11) * Math.sin(phase);
      });
      // Hi-hat on the off-beat eighth.
      add(barStart + (b + 0.5) * beat, 0.08, (t) => {
        const i = Math.min(noise.length - 1, Math.round(t * rate));
        const hp = noise[i] - (i > 0 ? noise[i - 1] : 0);
        return 0.06 * Math.exp(-t / 0.025) * hp;
      });
    }
  }
  // Gentle saturation, then a peak of 0.8.
  let peak = 0;
  for (let i = 0; i < n; i++) {
    out[i] = Math.tanh(out[i] * 1.3);
    peak = Math.max(peak, Math.abs(out[i]));
  }
  const gain = peak > 0 ? 0.8 / peak : 1;
  for (let i = 0; i < n; i++) out[i] *= gain;
  return out;
}
