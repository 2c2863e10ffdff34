// Set-up of every browser-test file: a 3D file first takes the 3D lane (see
// lane.ts), and a failing test leaves its pages' pictures and logs behind,
// with what it took on its way; a passing test leaves nothing (see
// failureArtifacts.ts).
import { afterAll, afterEach, beforeEach, expect } from "vitest";
import { beginTest, removeEmptyFolders, saveFailure, settlePictures } from "./failureArtifacts";
import { laneEnv, takeLane, usesLane } from "./lane";

const file = expect.getState().testPath ?? "";
const lanePort = Number(process.env[laneEnv]);
if (usesLane(file) && lanePort > 0) {
  const release = await takeLane(lanePort);
  afterAll(release);
}

beforeEach(() => beginTest());

afterEach(async ({ task }) => {
  const name = task.fullTestName ?? task.name;
  const failed = task.result?.state === "fail";
  settlePictures(file, name, failed);
  if (!failed) return;
  // without the terminal's colour codes
  const errors = (task.result?.errors ?? []).map((error) => (error.message ?? String(error)).replace(/\u001b\[[\d;]*m/g, ""));
  const dir = await saveFailure(file, name, errors);
  process.stderr.write(`failure pictures and page log of "${task.name}": ${dir}\n`);
}, 120_000);

// Registered first, so it runs after the file's own.
afterAll(() => removeEmptyFolders(file));
