// Scalars: clamping, interpolation, rounding and angle wrapping.

/** `value` limited to [low, high]. */
export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export const lerp = (from: number, to: number, t: number): number => from + (to - from) * t;

export const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// Sums of weighted decimals land a hair off the half (68.49999…); the small
// bias keeps halves going up as written.
/** Nearest integer, halves up. */
export const roundHalfUp = (value: number): number => Math.floor(value + 0.5 + 1e-9);

/** `value` rounded to `digits` decimals as `Math.round` rounds (the figures stored in records). */
export function roundTo(value: number, digits: number): number {
  const scale = 10 ** digits;
  return Math.round(value * scale) / scale;
}


/** An angle in degrees wrapped to (-180, 180]. */
export function wrapDegrees(degrees: number): number {
  const wrapped = ((((degrees + 180) % 360) + 360) % 360) - 180;
  return wrapped === -180 ? 180 : wrapped;
}
