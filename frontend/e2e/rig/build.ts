// Builds the rig page (e2e/rig/page) with Vite into build/rig, with the
// generated media as its public folder, so the page loads the same files as
// the application.
import { resolve } from "node:path";
import { build } from "vite";
import react from "@vitejs/plugin-react";

export const rigDist = resolve(__dirname, "..", "..", "build", "rig");

let built: Promise<string> | undefined;

/** Builds once per test process. */
export function buildRig(): Promise<string> {
  built ??= (async () => {
    const frontend = resolve(__dirname, "..", "..");
    await build({
      configFile: false,
      root: resolve(__dirname, "page"),
      base: "./",
      publicDir: resolve(frontend, "media-build", "public"),
      logLevel: "warn",
      plugins: [react()],
      build: { outDir: rigDist, emptyOutDir: true, assetsInlineLimit: 0, target: "es2022", sourcemap: false, reportCompressedSize: false },
    });
    return rigDist;
  })();
  return built;
}
