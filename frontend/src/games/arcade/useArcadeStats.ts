// The running counts of a framed round, in a ref for the frame loop and in
// state for the HUD. Each change writes the ref first, so a loop reading
// `statsRef` in the same frame sees it.
import { useCallback, useMemo, useRef, useState } from "react";

export interface ArcadeStats {
  score: number;
  successes: number;
  misses: number;
  opportunities: number;
  outcomes: boolean[];
}

export const emptyArcadeStats = (): ArcadeStats => ({ score: 0, successes: 0, misses: 0, opportunities: 0, outcomes: [] });

export function rewardStats(s: ArcadeStats, points: number): ArcadeStats {
  return {
    score: s.score + points,
    successes: s.successes + 1,
    misses: s.misses,
    opportunities: s.opportunities + 1,
    outcomes: [...s.outcomes, true],
  };
}

export function missStats(s: ArcadeStats): ArcadeStats {
  return { ...s, misses: s.misses + 1, opportunities: s.opportunities + 1, outcomes: [...s.outcomes, false] };
}

export function bonusStats(s: ArcadeStats, points: number): ArcadeStats {
  return { ...s, score: s.score + points };
}

export interface ArcadeStatsHook {
  stats: ArcadeStats;
  statsRef: { readonly current: ArcadeStats };
  reset(): void;
  reward(points: number): void;
  miss(): void;
  bonus(points: number): void;
}

export function useArcadeStats(): ArcadeStatsHook {
  const statsRef = useRef<ArcadeStats>(emptyArcadeStats());
  const [stats, setStats] = useState<ArcadeStats>(statsRef.current);
  const write = useCallback((next: ArcadeStats) => {
    statsRef.current = next;
    setStats(next);
  }, []);
  const reset = useCallback(() => write(emptyArcadeStats()), [write]);
  const reward = useCallback((points: number) => write(rewardStats(statsRef.current, points)), [write]);
  const miss = useCallback(() => write(missStats(statsRef.current)), [write]);
  const bonus = useCallback((points: number) => write(bonusStats(statsRef.current, points)), [write]);
  return useMemo(() => ({ stats, statsRef, reset, reward, miss, bonus }), [stats, reset, reward, miss, bonus]);
}
