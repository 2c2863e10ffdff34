// Air combat: the pure parts of the session — the HUD snapshot, the survival
// clock text, the thinning pose-sample log (over the shared motion
// recorder) and the finished record.
import { createMotionRecorder, type RecordingInput } from "../../frame/sessionClock";
import { SampleRecorder } from "../../input/sampleRecorder";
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
 * time, cut into segments at each pause by the shared motion recorder. At
 * 3000 samples every other one is dropped and the interval doubles, so a
 * long game keeps an even record. The log is the recorder's input: the
 * running segment's samples are kept by a `SampleRecorder`.
 */
export class AirCombatSampleLog implements RecordingInput<PoseSample> {
  private readonly running = new SampleRecorder<PoseSample>();
  private readonly recorder = createMotionRecorder<PoseSample>();
  private segmentNumber = 0;
  private count = 0;
  intervalMs = 100;
  nextSampleAt = 0;

  constructor() {
    this.recorder.begin(this);
  }

  startRecording(): void {
    this.running.start();
  }

  stopRecording(): PoseSample[] {
    return this.running.stop();
  }

  /** The pause segment the next samples belong to: a new number closes the running one. */
  get segment(): number {
    return this.segmentNumber;
  }

  set segment(next: number) {
    if (next !== this.segmentNumber) {
      this.recorder.pause(this);
      this.recorder.resume(this);
    }
    this.segmentNumber = next;
  }

  /** Every sample kept, in order. */
  get samples(): PoseSample[] {
    return [...this.recorder.segments.flat(), ...this.running.kept];
  }

  /** The samples grouped by pause segment, in order; a segment without samples has no group. */
  segments(): PoseSample[][] {
    const groups = this.recorder.segments.map((segment) => [...segment]);
    if (this.running.kept.length > 0) groups.push([...this.running.kept]);
    return groups;
  }

  private last(): PoseSample | undefined {
    const running = this.running.kept;
    if (running.length > 0) return running[running.length - 1];
    const closed = this.recorder.segments;
    const segment = closed[closed.length - 1];
    return segment?.[segment.length - 1];
  }

  /** Takes `latest` when its time has come and it is a new valid sample; thins the log at the limit. */
  take(elapsedMs: number, latest: PoseSample | null | undefined): void {
    if (elapsedMs < this.nextSampleAt) return;
    const last = this.last();
    if (latest && latest.valid && (!last || last.timestampMs !== latest.timestampMs)) {
      this.running.add(latest);
      this.count += 1;
    }
    this.nextSampleAt = elapsedMs + this.intervalMs;
    if (this.count >= sampleLimit) {
      const even = (index: number) => index % 2 === 0;
      const closed = this.recorder.retain(even);
      this.running.retain(even, closed);
      this.count = this.recorder.segments.reduce((sum, segment) => sum + segment.length, 0) + this.running.kept.length;
      this.intervalMs *= 2;
    }
  }
}

export const sampleLimit = 3000;

export function createSampleLog(): AirCombatSampleLog {
  return new AirCombatSampleLog();
}

export function takeSample(log: AirCombatSampleLog, elapsedMs: number, latest: PoseSample | null | undefined): void {
  log.take(elapsedMs, latest);
}

/** The samples grouped by pause segment, in the order the segments first occur. */
export function sampleSegments(log: AirCombatSampleLog): PoseSample[][] {
  return log.segments();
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
