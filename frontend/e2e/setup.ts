// Set-up of every browser-test file: a 3D file first takes the 3D lane (see
// lane.ts), and a failing test leaves its pages' pictures and logs behind
// (see failureArtifacts.ts).
import { afterAll, afterEach, beforeEach, expect } from "vitest";
import { beginTest, saveFailure } from "./failureArtifacts";
import { laneEnv, takeLane, usesLane } from "./lane";

const file = expect.getState().testPath ?? "";
const lanePort = Number(process.env[laneEnv]);
if (usesLane(file) && lanePort > 0) {
  const release = await takeLane(lanePort);
  afterAll(release);
}

beforeEach(() => beginTest());

afterEach(async ({ task }) => {
  if (task.result?.state !== "fail") return;
  // without the terminal's colour codes
  const errors = (task.result.errors ?? []).map((error) => (error.message ?? String(error)).replace(/\u001b\[[\d;]*m/g, ""));
  const dir = await saveFailure(file, task.fullTestName ?? task.name, errors);
  process.stderr.write(`failure pictures and page log of "${task.name}": ${dir}\n`);
}, 120_000);
