// The ski game's light-mode sky in headless chromium with software WebGL:
// drawn after the opaque scene, it shows the same picture as the renderer's
// blurred background drawn under it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { LateSkyComparison } from "./rig/page/alpineSkiSky";
import { openRig, type RigSession } from "./rig/browser";
import { buildRig } from "./rig/build";

let rig: RigSession;
beforeAll(async () => {
  rig = await openRig(await buildRig(), { width: 360, height: 240 });
});
afterAll(() => rig?.close());

describe("the ski game's late sky", () => {
  it("draws the blurred background's picture behind opaque boxes and under a transparent veil", async () => {
    const result = (await rig.page.evaluate(() => (window as unknown as { velmoraRig: { compareLateSky(): Promise<LateSkyComparison> } }).velmoraRig.compareLateSky())) as LateSkyComparison;
    expect(result.errors).toEqual([]);
    // Both sky and boxes are in the picture.
    expect(result.sky).toBeGreaterThan(0.3);
    expect(result.sky).toBeLessThan(0.9);
    expect(result.mean).toBeLessThan(0.05);
    expect(result.worst).toBeLessThanOrEqual(1);
    expect(rig.errors).toEqual([]);
  });
});
