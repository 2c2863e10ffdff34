// Vitest global set-up: the generated media is made (or found unchanged)
// before any test reads it.
import { execFileSync } from "node:child_process";
import { frontendRoot } from "./framework";

export default function setup(): void {
  execFileSync(process.execPath, ["--import", "tsx", "tools/media/generate.ts"], { cwd: frontendRoot, stdio: "inherit" });
}
