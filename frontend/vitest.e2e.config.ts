import { defineConfig } from "vitest/config";

// Browser end-to-end tests: playwright-core drives the system chromium
// against the built bundle served on 127.0.0.1 (see e2e/harness.ts).
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    globalSetup: ["e2e/globalSetup.ts"],
  },
});
