import { existsSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join, resolve } from "node:path";

// The tests run against the built bundle; build it once when it is missing
// (CI builds it before the suites run).
export default function setup(): void {
  const root = resolve(__dirname, "..");
  if (!existsSync(join(root, "dist", "index.html"))) {
    execFileSync("npx", ["vite", "build"], { cwd: root, stdio: "inherit" });
  }
}
