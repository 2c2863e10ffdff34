/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

const frontendDir = fileURLToPath(new URL(".", import.meta.url));

/** Runs the media generator (tools/media/generate.ts) before a build or the dev server. */
export function runMediaGenerator(): void {
  execFileSync(process.execPath, ["--import", "tsx", "tools/media/generate.ts"], { cwd: frontendDir, stdio: "inherit" });
}

function generatedMedia(): Plugin {
  return {
    name: "velmora-generated-media",
    // Vitest runs the generator once in its global set-up instead.
    apply: () => !process.env.VITEST,
    configResolved: () => runMediaGenerator(),
  };
}

// The bundle is embedded in the native executable and served from its own
// origin, so every path is relative and nothing is inlined as a data: URL
// (the page policy allows scripts by hash and media from 'self' only).
// The generated media (textures, skies, models, sounds) is the public folder.
// The application's version is written once, as the project version of the
// top-level CMakeLists.txt; the bundle gets it from there.
function projectVersion(): string {
  const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
  const found = /project\(\s*velmora\s+VERSION\s+(\d+\.\d+\.\d+)/.exec(cmake);
  if (!found) throw new Error("CMakeLists.txt names no project version");
  return found[1]!;
}

export default defineConfig({
  base: "./",
  define: { __VELMORA_VERSION__: JSON.stringify(projectVersion()) },
  publicDir: "media-build/public",
  plugins: [react(), generatedMedia()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: "es2022",
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "tools/**/*.test.ts"],
    globalSetup: ["tools/media/testSetup.ts"],
    restoreMocks: true,
    setupFiles: ["src/testSetup.ts"],
    // Guards against a hang, not timings: a busy CI machine is slow.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
