// Builds the rig page (e2e/rig/page) with Vite into build/rig, with the
// generated media as its public folder, so the page loads the same files as
// the application. Within one browser-test run (which names itself in
// VELMORA_E2E_RIG_RUN) the page is built once: the rig's files take the 3D
// lane one at a time, and the first one builds.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import react from "@vitejs/plugin-react";

const here = fileURLToPath(new URL(".", import.meta.url));
export const rigDist = resolve(here, "..", "..", "build", "rig");

export const rigRunEnv = "VELMORA_E2E_RIG_RUN";
const runMark = resolve(rigDist, ".run");

let built: Promise<string> | undefined;

/** Builds once per test process, or once per browser-test run. */
export function buildRig(): Promise<string> {
  built ??= (async () => {
    const run = process.env[rigRunEnv];
    if (run && existsSync(runMark) && readFileSync(runMark, "utf8") === run) return rigDist;
    const frontend = resolve(here, "..", "..");
    // The media is normally there from the bundle's build; make sure (a no-op when unchanged).
    execFileSync(process.execPath, ["--import", "tsx", "tools/media/generate.ts"], { cwd: frontend, stdio: "inherit" });
    await build({
      configFile: false,
      root: resolve(here, "page"),
      base: "./",
      publicDir: resolve(frontend, "media-build", "public"),
      logLevel: "warn",
      plugins: [react()],
      build: { outDir: rigDist, emptyOutDir: true, assetsInlineLimit: 0, target: "es2022", sourcemap: false, reportCompressedSize: false, chunkSizeWarningLimit: 8000 },
    });
    if (run) writeFileSync(runMark, run);
    return rigDist;
  })();
  return built;
}
