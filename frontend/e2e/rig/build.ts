// Builds the rig page (e2e/rig/page) with Vite into build/rig, with the
// generated media as its public folder, so the page loads the same files as
// the application.
import { execFileSync } from "node:child_process";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import react from "@vitejs/plugin-react";

const here = fileURLToPath(new URL(".", import.meta.url));
export const rigDist = resolve(here, "..", "..", "build", "rig");

let built: Promise<string> | undefined;

/** Builds once per test process. */
export function buildRig(): Promise<string> {
  built ??= (async () => {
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
    return rigDist;
  })();
  return built;
}
