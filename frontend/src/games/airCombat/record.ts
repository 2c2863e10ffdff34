// Air combat: the pure parts of the session — the HUD snapshot, the survival
// clock text, the thinning pose-sample log and the finished record.
import type { PoseSample } from "../../input/types";
import { summarizeMotionSegments } from "../arcade/gameRules";
import { gameRecordHead, type GameRecordInputHead } from "../../data/gameRecord";
import type { AirCombatState } from "./combat";
import { threatLevel } from "./rules";

export const AIR_COMBAT_GAME_ID = "airCombatSurvival";

export interface AirCombatHud {
  health: number;
  shield: number;
  score: number;
  kills: number;
  bosses: number;
  elapsedMs: number;
  threatLevel: number;
  combo: number;
  throttle: number;
  weapons: string[];
  buffs: string[];
  message: string;
}

export const initialAirCombatHud: AirCombatHud = Object.freeze({
  health: 100,
  shield: 0,
  score: 0,
  kills: 0,
  bosses: 0,
  elapsedMs: 0,
  threatLevel: 1,
  combo: 0,
  throttle: 0,
  weapons: ["脉冲机炮"],
  buffs: [],
  message: "",
}) as AirCombatHud;

export function airCombatHud(state: AirCombatState): AirCombatHud {
  const now = state.elapsedMs;
  const w = state.weapons;
  const weapons = ["脉冲机炮"];
  if (w.spread > 0) weapons.push(`散弹 ${w.spread} 级`);
  if (w.homing > 0) weapons.push(`追踪 ${w.homing} 级`);
  if (w.pierce > 0) weapons.push(`穿透 ${w.pierce} 级`);
  if (w.ring > 0) weapons.push(`环射 ${w.ring} 级`);
  if (w.drones > 0) weapons.push(`僚机 ×${w.drones}`);
  const buffs: string[] = [];
  const timed = (label: string, until: number) => {
    if (now < until) buffs.push(`${label}${Math.ceil((until - now) / 1000)}s`);
  };
  timed("激光 ", w.laserUntil);
  timed("无敌 ", state.player.invulnerableUntil);
  timed("减速 ", w.slowUntil);
  timed("磁力 ", w.magnetUntil);
  timed("连射 ", w.rapidUntil);
  timed("系统受损 ", state.player.disruptedUntil);
  return {
    health: state.player.health,
    shield: state.player.shield,
    score: state.score,
    kills: state.kills,
    bosses: state.bosses,
    elapsedMs: now,
    threatLevel: threatLevel(now),
    combo: state.combo,
    throttle: state.throttle,
    weapons,
    buffs,
    message: state.message,
  };
}

export function formatSurvivalClock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number) => String(n).padStart(2, "0");
  if (s >= 3600) return `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
  return `${Math.floor(s / 60)}:${two(s % 60)}`;
}

/** Hits per shot fired as a percentage, one decimal, at most 100; 0 without shots. */
export function airCombatCompletionRate(shotsHit: number, shotsFired: number): number {
  if (!(shotsFired > 0)) return 0;
  return Math.min(100, Math.round((shotsHit / shotsFired) * 1000) / 10);
}

/**
 * The pose samples of one game: one taken every `intervalMs` of simulated
 * time, each with its pause segment. At 3000 samples every other one is
 * dropped and the interval doubles, so a long game keeps an even record.
 */
export interface AirCombatSampleLog {
  samples: PoseSample[];
  segments: WeakMap<PoseSample, number>;
  segment: number;
  intervalMs: number;
  nextSampleAt: number;
}

export const sampleLimit = 3000;

export function createSampleLog(): AirCombatSampleLog {
  return { samples: [], segments: new WeakMap(), segment: 0, intervalMs: 100, nextSampleAt: 0 };
}

export function takeSample(log: AirCombatSampleLog, elapsedMs: number, latest: PoseSample | null | undefined): void {
  if (elapsedMs < log.nextSampleAt) return;
  const last = log.samples[log.samples.length - 1];
  if (latest && latest.valid && (!last || last.timestampMs !== latest.timestampMs)) {
    log.samples.push(latest);
    log.segments.set(latest, log.segment);
  }
  log.nextSampleAt = elapsedMs + log.intervalMs;
  if (log.samples.length >= sampleLimit) {
    log.samples = log.samples.filter((_, i) => i % 2 === 0);
    log.intervalMs *= 2;
  }
}

/** The samples grouped by pause segment, in the order the segments first occur. */
export function sampleSegments(log: AirCombatSampleLog): PoseSample[][] {
  const groups = new Map<number, PoseSample[]>();
  for (const sample of log.samples) {
    const segment = log.segments.get(sample) ?? 0;
    const group = groups.get(segment);
    if (group) group.push(sample);
    else groups.set(segment, [sample]);
  }
  return [...groups.values()];
}

/** The game's own block of its records (`summary.airCombat`). */
export interface AirCombatBlock {
  /** Whole seconds survived. */
  survivalSeconds: number;
  kills: number;
  bossesDefeated: number;
  maximumThreatLevel: number;
  bestCombo: number;
  equipmentCollected: number;
  damageTaken: number;
  endedBy: "death" | "manual";
}

export interface AirCombatRecordInput extends GameRecordInputHead {
  startedAt: string;
  motionRange: number;
  maximumSpeed: number;
  endedBy: "death" | "manual";
  state: AirCombatState;
  log: AirCombatSampleLog;
}

export function buildAirCombatSession(input: AirCombatRecordInput) {
  const { state } = input;
  const samples = [...input.log.samples];
  const motion = summarizeMotionSegments(sampleSegments(input.log));
  const head = gameRecordHead({ ...input, activeMs: state.elapsedMs, sampleCount: samples.length, game: AIR_COMBAT_GAME_ID });
  return {
    session: {
      ...head,
      config: { difficulty: 1, motionRange: input.motionRange, timeLimitSeconds: 0, maximumSpeed: input.maximumSpeed },
      summary: {
        score: state.score,
        successes: state.kills,
        misses: state.misses,
        completionRate: airCombatCompletionRate(state.shotsHit, state.shotsFired),
        meanControlSpeed: motion.meanControlSpeed,
        smoothness: motion.smoothness,
        motionDataQuality: motion.motionDataQuality,
        airCombat: {
          survivalSeconds: head.durationSeconds,
          kills: state.kills,
          bossesDefeated: state.bosses,
          maximumThreatLevel: threatLevel(state.elapsedMs),
          bestCombo: state.bestCombo,
          equipmentCollected: state.equipment,
          damageTaken: Math.round(state.damageTaken),
          endedBy: input.endedBy,
        } satisfies AirCombatBlock,
      },
    },
    samples,
  };
}
