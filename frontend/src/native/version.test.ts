import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { appVersion } from "./version";

const root = join(__dirname, "..", "..", "..");
const read = (path: string) => readFileSync(join(root, path), "utf8");

describe("the application version", () => {
  it("is the project version of CMake, which the native side compiles in", () => {
    const cmake = /project\(velmora VERSION (\S+) /.exec(read("CMakeLists.txt"))?.[1];
    expect(appVersion).toBe(cmake);
    expect(appVersion).toMatch(/^\d+\.\d+\.\d+$/);
    expect(read("native/src/config/CMakeLists.txt")).toContain('VELMORA_VERSION="${PROJECT_VERSION}"');
    expect(read("native/src/config/AppConfig.h")).toContain("kVersion = VELMORA_VERSION;");
  });

  it("is written nowhere else in the product's sources", () => {
    expect(JSON.parse(read("frontend/package.json"))).not.toHaveProperty("version");
    for (const path of ["native/src/config/AppConfig.h", "frontend/src/shell/screens.ts", "frontend/src/data/RecordInterchangePanel.tsx"]) {
      expect(read(path)).not.toContain(appVersion);
    }
  });
});
