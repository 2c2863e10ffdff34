// @vitest-environment node
// The error budget of the measurement chain (printed once, per condition:
// recorded against true return error and range of motion, lag, stage costs),
// then how fast one assessment's pose events go through the chain. Needs the
// native frame program: scripts/bench.sh names it in $VELMORA_HEAD_FRAMES.
import { bench, describe } from "vitest";
import { budgetConditions, formatBudget, planAssessment, runChain, simulationScript } from "./errorBudget";
import { framesOf, headFramesProgram, runCondition } from "./errorBudgetFrames";

const program = headFramesProgram();
const repetitions = 3;

if (program) {
  const rows = budgetConditions(repetitions).map((condition) => runCondition(program, condition, repetitions));
  process.stdout.write(`\n${formatBudget(rows)}\n\n`);
} else {
  process.stdout.write("\nerror budget: skipped, VELMORA_HEAD_FRAMES does not name the built velmora-head-frames\n\n");
}

describe.skipIf(!program)("measurement chain", () => {
  const condition = budgetConditions(repetitions)[0];
  const timeline = planAssessment(condition.trials);
  const lines = program ? framesOf(program, simulationScript(condition, timeline)) : [];
  bench(
    `one assessment of ${condition.trials.length} trials (${lines.length} pose events) through processor, display and runner`,
    () => {
      runChain(lines, timeline, repetitions);
    },
    { time: 2000 },
  );
});
