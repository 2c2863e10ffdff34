import { existsSync, readdirSync, rmSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { join, resolve } from "node:path";
import { failureRoot } from "./failureArtifacts";
import { laneEnv, serveLane } from "./lane";
import { rigRunEnv } from "./rig/build";

// The tests run against the built bundle (VELMORA_FRONTEND_DIST, the desktop
// build's, when the test command names it; else frontend/dist); build it
// once when it is missing. What an earlier run left in test-results/ (its
// failures' pictures and logs) is removed, and the 3D lane is served for the
// workers.
export default async function setup(): Promise<() => Promise<void>> {
  const root = resolve(__dirname, "..");
  const dist = process.env.VELMORA_FRONTEND_DIST || join(root, "dist");
  if (!existsSync(join(dist, "index.html"))) {
    // Built as the desktop build builds it: the test runner's NODE_ENV ("test")
    // would otherwise give React's development build.
    execFileSync("npx", ["vite", "build", "--outDir", dist, "--emptyOutDir"], { cwd: root, stdio: "inherit", env: { ...process.env, NODE_ENV: "production" } });
  }
  rmSync(failureRoot, { recursive: true, force: true });
  // The rig page is built once per run, by the first file that needs it.
  process.env[rigRunEnv] = randomUUID();
  const lane = await serveLane();
  process.env[laneEnv] = String(lane.port);
  return async () => {
    await lane.close();
    // Nothing of a run whose tests all passed.
    if (existsSync(failureRoot) && readdirSync(failureRoot).length === 0) rmSync(failureRoot, { recursive: true });
  };
}
