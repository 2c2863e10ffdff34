import { existsSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join, resolve } from "node:path";

// The tests run against the built bundle (VELMORA_FRONTEND_DIST, the desktop
// build's, when the test command names it; else frontend/dist); build it
// once when it is missing.
export default function setup(): void {
  const root = resolve(__dirname, "..");
  const dist = process.env.VELMORA_FRONTEND_DIST || join(root, "dist");
  if (!existsSync(join(dist, "index.html"))) {
    execFileSync("npx", ["vite", "build", "--outDir", dist, "--emptyOutDir"], { cwd: root, stdio: "inherit" });
  }
}
