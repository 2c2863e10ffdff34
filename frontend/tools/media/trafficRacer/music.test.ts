import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { racerLoopLength, racerMusicLoop, racerMusicPath } from "../../../src/games/trafficRacer/media";
import { defaultPublicDir } from "../framework";

/** The mono 16-bit samples of the generated WAV, in -1..1. */
function samples(): Float32Array {
  const bytes = readFileSync(join(defaultPublicDir, "." + racerMusicPath));
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  expect(String.fromCharCode(...bytes.subarray(0, 4))).toBe("RIFF");
  expect(view.getUint16(22, true)).toBe(1);
  expect(view.getUint32(24, true)).toBe(racerMusicLoop.sampleRate);
  const count = view.getUint32(40, true) / 2;
  return Float32Array.from({ length: count }, (_, i) => view.getInt16(44 + 2 * i, true) / 32768);
}

describe("racer music loop", () => {
  const s = samples();

  it("lasts exactly four bars at 120 bpm under a hashed neutral name", () => {
    expect(s.length).toBe(racerLoopLength());
    expect(s.length / racerMusicLoop.sampleRate).toBe(8);
    expect(racerMusicPath).toMatch(/^\/assets\/racer-theme-[0-9a-f]{8}\.wav$/);
  });

  it("has no seam: the step from the end back to the start is like any step inside", () => {
    let largest = 0;
    let sum = 0;
    for (let i = 1; i < s.length; i++) {
      const step = Math.abs(s[i] - s[i - 1]);
      largest = Math.max(largest, step);
      sum += step;
    }
    const wrap = Math.abs(s[0] - s[s.length - 1]);
    expect(wrap).toBeLessThanOrEqual(largest);
    expect(wrap).toBeLessThan((sum / (s.length - 1)) * 8);
  });

  it("is audible and does not clip", () => {
    let peak = 0;
    let energy = 0;
    for (const v of s) {
      peak = Math.max(peak, Math.abs(v));
      energy += v * v;
    }
    expect(peak).toBeLessThanOrEqual(0.81);
    expect(Math.sqrt(energy / s.length)).toBeGreaterThan(0.05);
  });
});
