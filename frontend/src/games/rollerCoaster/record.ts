// The pure parts of a treasure hunt: the run state, the dwell-and-combo step
// that turns a held gaze into a collected treasure, the HUD snapshot, the
// per-segment motion summary and the finished record.
import { pointSeriesSmoothness } from "../../frame/boardMath";
import type { MotionSummary } from "../../frame/motionSummary";
import type { PoseSample } from "../../input/types";
import { gameRecordHead, type GameRecordInputHead } from "../../data/gameRecord";
import { coasterModes, coasterRouteProgress, coasterScore, coasterTreasureLayout, type CoasterModeId } from "./rules";

export const COASTER_GAME_ID = "rollerCoasterTreasure3d";

export interface CoasterRunState {
  elapsedMs: number;
  collected: Set<string>;
  focusedTreasureId?: string | undefined;
  focusStartedAtMs: number;
  goldenCollected: number;
  combo: number;
  comboBonus: number;
  lastCollectedAtMs: number;
}

export const freshRunState = (): CoasterRunState => ({
  elapsedMs: 0,
  collected: new Set(),
  focusStartedAtMs: 0,
  goldenCollected: 0,
  combo: 0,
  comboBonus: 0,
  lastCollectedAtMs: 0,
});

export interface CoasterHudSnapshot {
  elapsedMs: number;
  collected: number;
  total: number;
  progress: number;
  dwellProgress: number;
  goldenCollected: number;
  combo: number;
  direction?: string | undefined;
}

export function coasterHudSnapshot(run: CoasterRunState, mode: CoasterModeId): CoasterHudSnapshot {
  const m = coasterModes[mode];
  return {
    elapsedMs: run.elapsedMs,
    collected: run.collected.size,
    total: m.treasureCount,
    progress: coasterRouteProgress(run.elapsedMs, mode),
    dwellProgress: run.focusedTreasureId !== undefined ? Math.min(1, Math.max(0, run.elapsedMs - run.focusStartedAtMs) / m.dwellMs) : 0,
    goldenCollected: run.goldenCollected,
    combo: run.combo,
  };
}

/** Combos last while collections follow each other within 8.5 s of ride time. */
export const comboWindowMs = 8500;

export interface CoasterCollection {
  id: string;
  golden: boolean;
  combo: number;
  bonus: number;
  toast: string;
}

/**
 * One playing frame's focus bookkeeping after the view reported `focusedId`:
 * a changed focus restarts the dwell; a dwell held for the mode's time
 * collects the treasure. Returns the collection, if any.
 */
export function stepCoasterFocus(run: CoasterRunState, mode: CoasterModeId, focusedId: string | undefined): CoasterCollection | null {
  if (focusedId !== run.focusedTreasureId) {
    run.focusedTreasureId = focusedId;
    run.focusStartedAtMs = run.elapsedMs;
  }
  const id = run.focusedTreasureId;
  if (id === undefined || run.elapsedMs - run.focusStartedAtMs < coasterModes[mode].dwellMs) return null;
  run.combo = run.lastCollectedAtMs > 0 && run.elapsedMs - run.lastCollectedAtMs <= comboWindowMs ? run.combo + 1 : 1;
  run.lastCollectedAtMs = run.elapsedMs;
  const bonus = run.combo >= 3 ? Math.min(80, (run.combo - 2) * 20) : 0;
  run.comboBonus += bonus;
  const golden = coasterTreasureLayout(mode).find((s) => s.id === id)?.kind === "golden";
  if (golden) run.goldenCollected += 1;
  run.collected.add(id);
  run.focusedTreasureId = undefined;
  run.focusStartedAtMs = run.elapsedMs;
  const toast = golden ? "找到金色宝物，额外加分！" : run.combo >= 3 ? `连续找到 ${run.combo} 个宝物，连击加分！` : "找到宝物了！";
  return { id, golden, combo: run.combo, bonus, toast };
}

/** Clears the focus so that a gaze starts over (pauses). */
export function dropCoasterFocus(run: CoasterRunState): void {
  run.focusedTreasureId = undefined;
  run.focusStartedAtMs = run.elapsedMs;
}

/** Speed (°/s, yaw, pitch and roll) and smoothness of one recorded segment. */
export function coasterMotionSummary(samples: readonly PoseSample[]): { meanControlSpeed: number; smoothness: number } {
  if (samples.length < 4) return { meanControlSpeed: 0, smoothness: 0 };
  let path = 0;
  for (let i = 1; i < samples.length; i++) {
    const a = samples[i - 1]!.filteredAngles;
    const b = samples[i]!.filteredAngles;
    path += Math.hypot(b.yaw - a.yaw, b.pitch - a.pitch, b.roll - a.roll);
  }
  const duration = Math.max(0.001, (samples[samples.length - 1]!.timestampMs - samples[0]!.timestampMs) / 1000);
  return {
    meanControlSpeed: Math.round((path / duration) * 100) / 100,
    smoothness: Math.round(pointSeriesSmoothness(samples.map((s) => ({ at: s.timestampMs, angles: s.filteredAngles }))) * 10) / 10,
  };
}

export interface CoasterRecordInput extends GameRecordInputHead {
  startedAt: string | null;
  mode: CoasterModeId;
  run: CoasterRunState;
  samples: readonly PoseSample[];
  motion: MotionSummary;
}

const difficulty: Readonly<Record<CoasterModeId, number>> = { sightseeing: 1, adventure: 2, extreme: 3 };

/** The game's own block of its records (`summary.rollerCoaster`). */
export interface RollerCoasterBlock {
  mode: CoasterModeId;
  treasuresCollected: number;
  totalTreasures: number;
  /** Percent of the route ridden, whole. */
  routeCompletion: number;
  routeDurationSeconds: number;
  goldenTreasuresCollected: number;
  comboBonus: number;
}

export function buildCoasterRecord(input: CoasterRecordInput) {
  const c = coasterModes[input.mode];
  const r = input.run;
  const n = r.collected.size;
  const completion = Math.round(coasterRouteProgress(r.elapsedMs, input.mode) * 100);
  return {
    ...gameRecordHead({
      ...input,
      startedAt: input.startedAt ?? input.endedAt,
      activeMs: r.elapsedMs,
      sampleCount: input.samples.length,
      game: COASTER_GAME_ID,
    }),
    config: {
      difficulty: difficulty[input.mode],
      motionRange: 100,
      timeLimitSeconds: c.routeDurationSeconds,
      rollerCoasterMode: input.mode,
      rollerCoasterRouteDurationSeconds: c.routeDurationSeconds,
      rollerCoasterTreasureCount: c.treasureCount,
    },
    summary: {
      score: coasterScore({ collected: n, total: c.treasureCount, mode: input.mode, goldenCollected: r.goldenCollected, comboBonus: r.comboBonus }),
      successes: n,
      misses: Math.max(0, c.treasureCount - n),
      completionRate: completion,
      meanControlSpeed: input.motion.meanControlSpeed,
      smoothness: input.motion.smoothness,
      motionDataQuality: input.motion.motionDataQuality,
      rollerCoaster: {
        mode: input.mode,
        treasuresCollected: n,
        totalTreasures: c.treasureCount,
        routeCompletion: completion,
        routeDurationSeconds: c.routeDurationSeconds,
        goldenTreasuresCollected: r.goldenCollected,
        comboBonus: r.comboBonus,
      } satisfies RollerCoasterBlock,
    },
  };
}

export function formatCoasterTime(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function coasterModeIcon(id: CoasterModeId): string {
  return id === "sightseeing" ? "☼" : id === "adventure" ? "✦" : "↻";
}

export function coasterStageName(progress: number): string {
  if (progress < 0.19) return "松林启程";
  if (progress < 0.43) return "湖畔石林";
  if (progress < 0.68) return "石窗观景";
  return "林间归途";
}
