import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { defaultPublicDir } from "../framework";
import { elevationModuleText, generateElevationGrids } from "./elevationGrids";

describe("valley elevation media", () => {
  it("writes the module the generator makes, byte for byte", () => {
    const written = readFileSync(join(defaultPublicDir, "valley-flight/valleyFlightElevation.js"), "utf8");
    expect(written === elevationModuleText(generateElevationGrids())).toBe(true);
    expect(written.length).toBeGreaterThan(3 * 701_784);
  });
});
