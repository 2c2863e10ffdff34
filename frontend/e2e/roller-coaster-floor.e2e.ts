// The roller coaster's light-mode valley floor in software WebGL: its tiles
// at mixed levels of detail closed at every seam.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { CoasterFloorComparison } from "./rig/page/coasterFloor";
import { openRig, type RigSession } from "./rig/browser";
import { buildRig } from "./rig/build";

let rig: RigSession;
beforeAll(async () => {
  rig = await openRig(await buildRig(), { width: 480, height: 360 });
});
afterAll(() => rig?.close());

describe("the coaster's light-mode floor", () => {
  it("shows no sky through the seams of its tiles at mixed levels", async () => {
    const result = (await rig.page.evaluate(() => (window as unknown as { velmoraRig: { compareCoasterFloor(): Promise<CoasterFloorComparison> } }).velmoraRig.compareCoasterFloor())) as CoasterFloorComparison;
    expect(result.errors).toEqual([]);
    expect(result.open).toBe(0);
    expect(result.cracks).toBe(0);
    expect(rig.errors).toEqual([]);
  });
});
