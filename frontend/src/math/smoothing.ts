// Smoothing of values that arrive once per frame or per sample.

/**
 * Frame-rate independent exponential approach of `current` to `target`:
 * after `dtSeconds` the remaining gap is e^(-rate·dt) of what it was.
 */
export function damp(current: number, target: number, rate: number, dtSeconds: number): number {
  if (!(rate > 0) || !(dtSeconds > 0)) return current;
  return target + (current - target) * Math.exp(-rate * dtSeconds);
}

/** Centred moving average over `window` values (odd; shrinks at the ends). */
export function movingAverage(values: readonly number[], window: number): number[] {
  const half = Math.max(0, Math.floor(window / 2));
  return values.map((_, i) => {
    const from = Math.max(0, i - half);
    const to = Math.min(values.length - 1, i + half);
    let sum = 0;
    for (let j = from; j <= to; j += 1) sum += values[j]!;
    return sum / (to - from + 1);
  });
}
