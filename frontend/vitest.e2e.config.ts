import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";
import { BaseSequencer, type TestSpecification } from "vitest/node";
import { testLimitMs } from "./e2e/limits.ts";
import { FileTimesReporter } from "./e2e/fileReporter.ts";
import { usesLane } from "./e2e/lane.ts";

// Browser end-to-end tests: playwright-core drives the system chromium
// against the built bundle served on 127.0.0.1 (see e2e/harness.ts).
//
// Files run side by side, one chromium per worker: half the cores (at most
// eight), or VELMORA_E2E_WORKERS. The 3D files take the 3D lane one at a
// time (e2e/lane.ts); the first of them starts at once and the others are
// queued after every other file, so no worker waits for the lane while other
// work is left.
const requested = Number(process.env.VELMORA_E2E_WORKERS);
const workers = Number.isInteger(requested) && requested > 0 ? requested : Math.max(1, Math.min(8, Math.floor(availableParallelism() / 2)));

class LaneSequencer extends BaseSequencer {
  override async sort(files: TestSpecification[]): Promise<TestSpecification[]> {
    const sorted = await super.sort(files);
    const lane = sorted.filter((spec) => usesLane(spec.moduleId));
    const rest = sorted.filter((spec) => !usesLane(spec.moduleId));
    return [...lane.slice(0, 1), ...rest, ...lane.slice(1)];
  }
}

export default defineConfig({
  plugins: [
    {
      name: "velmora-e2e-file-times",
      // Added to whatever reporters the command line names.
      configureVitest({ vitest }) {
        vitest.config.reporters.push(new FileTimesReporter());
      },
    },
  ],
  test: {
    environment: "node",
    // the browser tests, and the unit tests of their own tools
    include: ["e2e/**/*.e2e.ts", "e2e/**/*.test.ts"],
    testTimeout: testLimitMs,
    hookTimeout: testLimitMs,
    fileParallelism: workers > 1,
    maxWorkers: workers,
    sequence: { sequencer: LaneSequencer },
    globalSetup: ["e2e/globalSetup.ts"],
    setupFiles: ["e2e/setup.ts"],
  },
});
