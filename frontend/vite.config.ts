/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The bundle is embedded in the native executable and served from its own
// origin, so every path is relative and nothing is inlined as a data: URL
// (the page policy allows scripts by hash and media from 'self' only).
export default defineConfig({
  base: "./",
  plugins: [react()],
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
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/testSetup.ts"],
    // Guards against a hang, not timings: a busy CI machine is slow.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
