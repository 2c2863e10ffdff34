// The game shell's pure parts: the HUD snapshot, the motion summariser, the
// completion rate, the session record and the state table of the screen.
import { gameRecordHead, type GameRecordInputHead } from "../../data/gameRecord";
import type { DepthRollingGameState } from "./control";
import { depthRollingLevels, depthRollingProgress, depthRollingTotalCoins, type DepthRollingLevel, type DepthRollingPowerUpKind } from "./levels";
import { depthRollingRunObjectives, depthRollingScore, type DepthRollingObjectiveState } from "./objectives";
import { depthRollingComboMultiplier } from "./pickups";
import type { DepthRollingBall, DepthRollingRunStats, DepthRollingSettings } from "./state";
import { depthRollingPowerUpDurations, depthRollingPowerUpKinds } from "./texts";

export const DEPTH_ROLLING_GAME_ID = "depthRolling3d";
export const DEPTH_ROLLING_GAME_VERSION = "depth-rolling-v12";
export type DepthRollingBallSkin = "abyss" | "brass" | "aurora" | "ceramic";

export interface DepthRollingHudSnapshot {
  level: number;
  levelName: string;
  speed: number;
  progress: number;
  coins: number;
  totalCoins: number;
  deaths: number;
  checkpoints: number;
  health: number;
  elapsedMs: number;
  combo: number;
  comboMultiplier: number;
  bonusScore: number;
  activePowerUps: { kind: DepthRollingPowerUpKind; remainingMs: number; ratio: number }[];
  objectives: DepthRollingObjectiveState[];
}

export function depthRollingHudSnapshot(
  level: DepthRollingLevel,
  ball: DepthRollingBall,
  stats: DepthRollingRunStats,
  mode: DepthRollingSettings["mode"],
): DepthRollingHudSnapshot {
  const active = stats.activeElapsedMs;
  const activePowerUps = depthRollingPowerUpKinds
    .filter((kind) => ball.activePowerUps.has(kind))
    .map((kind) => {
      const expiry = ball.activePowerUps.get(kind)!;
      if (kind === "shield" || !Number.isFinite(expiry)) return { kind, remainingMs: Number.POSITIVE_INFINITY, ratio: 1 };
      const remainingMs = Math.max(0, expiry - active);
      return { kind, remainingMs, ratio: Math.min(1, remainingMs / depthRollingPowerUpDurations[kind]) };
    });
  return {
    level: level.number,
    levelName: level.name,
    speed: ball.speed,
    progress: depthRollingProgress(level, ball.z),
    coins: stats.coins.size,
    totalCoins: depthRollingTotalCoins(mode, level),
    deaths: stats.deaths,
    checkpoints: stats.checkpoints.size,
    health: stats.health,
    elapsedMs: active,
    combo: stats.currentCombo,
    comboMultiplier: depthRollingComboMultiplier(stats.currentCombo) * (ball.activePowerUps.has("multiplier") ? 2 : 1),
    bonusScore: stats.bonusScore,
    activePowerUps,
    objectives: depthRollingRunObjectives(level, stats),
  };
}

/** What the motion summariser reads of a sample. */
export interface DepthRollingMotionSample {
  timestampMs: number;
  filteredAngles: { yaw: number; pitch: number };
}

const round = (value: number, digits: number) => Math.round(value * 10 ** digits) / 10 ** digits;

/** Mean head speed (yaw and pitch, °/s) and smoothness over one run of valid samples. */
export function depthRollingMotionSummary(samples: readonly DepthRollingMotionSample[]): {
  meanControlSpeed: number;
  smoothness: number;
} {
  if (samples.length < 4) return { meanControlSpeed: 0, smoothness: 0 };
  const speeds: number[] = [];
  for (let i = 1; i < samples.length; i += 1) {
    const a = samples[i]!;
    const b = samples[i - 1]!;
    const dt = Math.max(0.001, (a.timestampMs - b.timestampMs) / 1000);
    speeds.push(Math.hypot(a.filteredAngles.yaw - b.filteredAngles.yaw, a.filteredAngles.pitch - b.filteredAngles.pitch) / dt);
  }
  const mean = speeds.reduce((sum, v) => sum + v, 0) / speeds.length;
  let change = 0;
  for (let i = 1; i < speeds.length; i += 1) change += Math.abs(speeds[i]! - speeds[i - 1]!);
  const meanChange = speeds.length > 1 ? change / (speeds.length - 1) : 0;
  return {
    meanControlSpeed: round(mean, 2),
    smoothness: round(Math.min(100, Math.max(0, 100 - 0.22 * meanChange)), 1),
  };
}

/** Share of the run finished, percent with one decimal. */
export function depthRollingCompletionRate(input: {
  state: DepthRollingGameState;
  mode: DepthRollingSettings["mode"];
  level: DepthRollingLevel;
  ballZ: number;
  levelsCompleted: number;
}): number {
  if (input.state === "complete") return 100;
  const progress = depthRollingProgress(input.level, input.ballZ);
  if (input.mode === "free") return round(progress, 1);
  const done = Math.max(input.levelsCompleted, input.level.number - 1 + progress / 100);
  return round(Math.min(100, (done / 8) * 100), 1);
}

export interface DepthRollingRecordInput extends GameRecordInputHead {
  startedAt: string | null;
  sampleCount: number;
  settings: DepthRollingSettings;
  ballSkin: DepthRollingBallSkin;
  state: DepthRollingGameState;
  level: DepthRollingLevel;
  ballZ: number;
  stats: DepthRollingRunStats;
  motion: { meanControlSpeed: number; smoothness: number; motionDataQuality: "available" | "insufficient" };
}

/** The objectives stored with a record: the free level's, or campaign levels 1 up to the one being played. */
export function depthRollingRecordObjectives(
  mode: DepthRollingSettings["mode"],
  level: DepthRollingLevel,
  stats: DepthRollingRunStats,
): { level: number; id: string; label: string; current: number; target: number; complete: boolean }[] {
  const levels = mode === "free" ? [level] : depthRollingLevels().filter((item) => item.number <= level.number);
  return levels.flatMap((item) =>
    depthRollingRunObjectives(item, stats).map((objective) => ({
      level: item.number,
      id: objective.id,
      label: objective.label,
      current: objective.current,
      target: objective.target,
      complete: objective.complete,
    })),
  );
}

/** One level objective as a record keeps it. */
export type DepthRollingRecordObjective = ReturnType<typeof depthRollingRecordObjectives>[number];

/** The game's own block of its records (`summary.depthRolling`). */
export interface DepthRollingBlock {
  coins: number;
  totalCoins: number;
  checkpoints: number;
  falls: number;
  levelsCompleted: number;
  healthRemaining: number;
  spikeHits: number;
  heartCollected: boolean;
  powerUpsCollected: number;
  maximumCombo: number;
  perfectJumps: number;
  nearMisses: number;
  bonusScore: number;
  rollingMode: DepthRollingSettings["mode"];
  rollingSpeedMode: DepthRollingSettings["speedMode"];
  selectedLevel: number;
  endedBy: "finished" | "manual";
  objectives: DepthRollingRecordObjective[];
  failureBreakdown: DepthRollingRunStats["failureBreakdown"];
}

/** The `GameSession` of a run, keys in their stored order. */
export function buildDepthRollingSession(input: DepthRollingRecordInput) {
  const { stats, settings, level } = input;
  const coins = stats.coins.size;
  const checkpoints = stats.checkpoints.size;
  const totalCoins = depthRollingTotalCoins(settings.mode, level);
  const score = depthRollingScore({
    coins,
    checkpoints,
    levelsCompleted: stats.levelsCompleted,
    deaths: stats.deaths,
    bonusScore: stats.bonusScore,
  });
  const failureBreakdown = { ...stats.failureBreakdown };
  const shared = {
    coins,
    totalCoins,
    checkpoints,
    falls: stats.deaths,
    levelsCompleted: stats.levelsCompleted,
    healthRemaining: stats.health,
    spikeHits: stats.spikeHits,
    heartCollected: stats.heartCollected,
    powerUpsCollected: stats.powerUps.size,
    maximumCombo: stats.maximumCombo,
    perfectJumps: stats.perfectJumps.size,
    nearMisses: stats.nearMisses.size,
    bonusScore: stats.bonusScore,
  };
  return {
    ...gameRecordHead({ ...input, startedAt: input.startedAt ?? input.endedAt, activeMs: stats.activeElapsedMs, game: DEPTH_ROLLING_GAME_ID }),
    gameVersion: DEPTH_ROLLING_GAME_VERSION,
    config: {
      difficulty: 8,
      motionRange: settings.headRangePercent,
      timeLimitSeconds: 0,
      rollingLevelCount: settings.mode === "campaign" ? 8 : 1,
      rollingInputDelayMs: 80,
      rollingMode: settings.mode,
      rollingSpeedMode: settings.speedMode,
      rollingCruiseSpeedPercent: settings.cruisePercent,
      rollingAssistance: settings.assistance,
      selectedLevel: level.number,
      selectedBallSkin: input.ballSkin,
    },
    summary: {
      score,
      successes: coins + checkpoints,
      misses: stats.deaths,
      coins,
      totalCoins,
      checkpoints,
      falls: stats.deaths,
      levelsCompleted: stats.levelsCompleted,
      completionRate: depthRollingCompletionRate({
        state: input.state,
        mode: settings.mode,
        level,
        ballZ: input.ballZ,
        levelsCompleted: stats.levelsCompleted,
      }),
      meanControlSpeed: input.motion.meanControlSpeed,
      smoothness: input.motion.smoothness,
      motionDataQuality: input.motion.motionDataQuality,
      healthRemaining: shared.healthRemaining,
      spikeHits: shared.spikeHits,
      heartCollected: shared.heartCollected,
      powerUpsCollected: shared.powerUpsCollected,
      maximumCombo: shared.maximumCombo,
      perfectJumps: shared.perfectJumps,
      nearMisses: shared.nearMisses,
      bonusScore: shared.bonusScore,
      failureBreakdown,
      depthRolling: {
        ...shared,
        rollingMode: settings.mode,
        rollingSpeedMode: settings.speedMode,
        selectedLevel: level.number,
        endedBy: input.state === "complete" ? "finished" : "manual",
        objectives: depthRollingRecordObjectives(settings.mode, level, stats),
        failureBreakdown: { ...failureBreakdown },
      } satisfies DepthRollingBlock,
    },
  };
}

export type DepthRollingScreenEvent =
  | "start"
  | "pause"
  | "resume"
  | "fail"
  | "respawn"
  | "levelFinished"
  | "runFinished"
  | "nextLevel"
  | "discard"
  | "leave";

/** The screen's state table: where an event leads from a state, or null when it does not apply. */
export function depthRollingNextState(
  state: DepthRollingGameState,
  event: DepthRollingScreenEvent,
  pausedFrom: DepthRollingGameState | null = null,
): DepthRollingGameState | "left" | null {
  switch (event) {
    case "start":
      return state === "idle" ? "playing" : null;
    case "pause":
      return state === "playing" || state === "recovering" || state === "levelComplete" ? "paused" : null;
    case "resume":
      return state === "paused" && pausedFrom ? pausedFrom : null;
    case "fail":
      return state === "playing" ? "recovering" : null;
    case "respawn":
      return state === "recovering" ? "playing" : null;
    case "levelFinished":
      return state === "playing" ? "levelComplete" : null;
    case "runFinished":
      return state === "playing" ? "complete" : null;
    case "nextLevel":
      return state === "levelComplete" ? "playing" : null;
    case "discard":
      return state === "paused" ? "idle" : null;
    case "leave":
      return state === "idle" ? "left" : null;
  }
}
