import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openRig, type RigSession } from "./rig/browser";
import { buildRig } from "./rig/build";
import { decodeScreenshot, isBlank } from "./rig/pixels";

let rig: RigSession;
beforeAll(async () => {
  rig = await openRig(await buildRig(), { width: 320, height: 200 });
});
afterAll(() => rig?.close());

describe("lake valley terrain in software WebGL", () => {
  it("compiles and draws the fir impostors, the lake mirror and the rock cover", async () => {
    const result = (await rig.page.evaluate(() =>
      (window as unknown as { velmoraRig: { compileExpeditionShaders: () => Promise<{ programs: string[]; errors: string[]; trees: number }> } }).velmoraRig.compileExpeditionShaders(),
    )) as { programs: string[]; errors: string[]; trees: number };
    expect(result.errors).toEqual([]);
    const keys = result.programs.join("\n");
    expect(keys).toContain("coaster-24-view-scan-forest-v1");
    expect(keys).toContain("coaster-world-space-slope-surface-v1");
    // The lake is the one custom shader program (its key has no patch name).
    expect(result.programs.filter((k) => !/^(basic|physical),/.test(k)).length).toBeGreaterThanOrEqual(1);
    expect(result.trees).toBeGreaterThan(100);
    expect(isBlank(decodeScreenshot(await rig.page.screenshot()))).toBe(false);
    expect(rig.errors).toEqual([]);
  });
});
