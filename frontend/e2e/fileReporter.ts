// Prints one line as each browser-test file finishes, with its time and its
// tests' outcomes, whatever other reporters the command names:
//   e2e file done: tasks-movement.e2e.ts 41.2 s (12 passed)
import { relative } from "node:path";
import { fileURLToPath } from "node:url";
import type { Reporter, TestModule } from "vitest/node";

const e2eDir = fileURLToPath(new URL(".", import.meta.url));

export function fileDoneLine(module: TestModule): string {
  const counts = { passed: 0, failed: 0, skipped: 0, pending: 0 };
  for (const test of module.children.allTests()) counts[test.result().state] += 1;
  const parts = [`${counts.passed} passed`];
  if (counts.failed) parts.push(`${counts.failed} failed`);
  if (counts.skipped) parts.push(`${counts.skipped} skipped`);
  if (!module.ok() && counts.failed === 0) parts.push("file failed");
  const { duration, setupDuration } = module.diagnostic();
  // A 3D file's set-up includes its wait for the lane.
  const waited = setupDuration >= 1000 ? `, ${(setupDuration / 1000).toFixed(1)} s set-up` : "";
  return `e2e file done: ${relative(e2eDir, module.moduleId)} ${(duration / 1000).toFixed(1)} s (${parts.join(", ")}${waited})`;
}

export class FileTimesReporter implements Reporter {
  onTestModuleEnd(module: TestModule): void {
    process.stdout.write(`${fileDoneLine(module)}\n`);
  }
}
