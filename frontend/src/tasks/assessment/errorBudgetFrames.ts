// Node side of the error budget: runs the native frame program
// (velmora-head-frames, path in $VELMORA_HEAD_FRAMES) on a condition's
// simulation script and hands its pose events to the chain. Used by the
// chain's test and its benchmark only.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { AngleTriple } from "../../input/types";
import {
  budgetOf,
  planAssessment,
  recentredStarts,
  runChain,
  simulationScript,
  type AssessmentTimeline,
  type Budget,
  type BudgetCondition,
  type ChainRun,
  type FrameLine,
} from "./errorBudget";

/** The frame program, or null when it is not built or not named. */
export function headFramesProgram(): string | null {
  const path = process.env.VELMORA_HEAD_FRAMES;
  return path && existsSync(path) ? path : null;
}

/** The pose events of a simulation script, one per motion frame. */
export function framesOf(program: string, script: object): FrameLine[] {
  const dir = mkdtempSync(join(tmpdir(), "velmora-budget-"));
  try {
    const file = join(dir, "script.json");
    writeFileSync(file, JSON.stringify(script));
    const done = spawnSync(program, [file], { encoding: "utf8", maxBuffer: 1 << 30 });
    if (done.status !== 0) throw new Error(`${program} failed (${done.status}): ${done.stderr}`);
    return done.stdout
      .split("\n")
      .filter((line) => line.length > 0)
      .map((line) => JSON.parse(line) as FrameLine);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export interface ConditionResult {
  condition: BudgetCondition;
  timeline: AssessmentTimeline;
  run: ChainRun;
  budget: Budget;
  frames: number;
}

/**
 * One condition through the whole chain. Each pass after the first recentres
 * the head before every trial where the previous pass's screen showed the
 * bullseye, as a participant does with open eyes.
 */
export function runCondition(program: string, condition: BudgetCondition, repetitions: number, passes = 3): ConditionResult {
  let starts: AngleTriple[] = [];
  for (let pass = 1; ; pass++) {
    const timeline = planAssessment(condition.trials, starts);
    const lines = framesOf(program, simulationScript(condition, timeline));
    const run = runChain(lines, timeline, repetitions, condition.deliveryMs);
    if (pass >= passes) {
      return { condition, timeline, run, budget: budgetOf(condition.trials, timeline, run, condition.sensor.gyroBias), frames: lines.length };
    }
    starts = recentredStarts(timeline, run, starts);
  }
}
