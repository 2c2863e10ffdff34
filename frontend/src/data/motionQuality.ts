// Whether a stored session's motion data may be shown and scored.

/** What the check reads of a session. */
export interface MotionQualitySession {
  kind: string;
  sampleCount?: number;
  summary?: unknown;
}

/** Fewer samples than this never describe a movement. */
export const minimumMotionSamples = 4;

/**
 * True when the session holds enough samples to describe the movement and,
 * for a game, its summariser did not call the data insufficient.
 */
export function hasUsableMotion(session: MotionQualitySession | null | undefined): boolean {
  if (!session) return false;
  const count = session.sampleCount;
  if (typeof count !== "number" || !(count >= minimumMotionSamples)) return false;
  if (session.kind === "game") {
    const summary = session.summary as { motionDataQuality?: unknown } | null | undefined;
    if (summary?.motionDataQuality === "insufficient") return false;
  }
  return true;
}
