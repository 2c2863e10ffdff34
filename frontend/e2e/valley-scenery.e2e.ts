import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openRig, type RigSession } from "./rig/browser";
import { buildRig } from "./rig/build";
import type { SceneryRender } from "./rig/page/valleyScenery";

let rig: RigSession;
beforeAll(async () => {
  rig = await openRig(await buildRig(), { width: 400, height: 300 });
});
afterAll(() => rig?.close());

describe("valley world formations and fir forest in software WebGL", () => {
  it("compiles the rock formations and the fir impostors (colour and shadow pass) and draws the forest from the side and from above", async () => {
    const result = (await rig.page.evaluate(() => (window as unknown as { velmoraRig: { renderValleyScenery(): Promise<unknown> } }).velmoraRig.renderValleyScenery())) as SceneryRender;
    expect(result.errors).toEqual([]);
    expect(result.programs.filter((k) => k.includes("flight-canopy-24-views-v1")).length).toBeGreaterThanOrEqual(2);
    expect(result.green[0]).toBeGreaterThan(0.02);
    expect(result.green[1]).toBeGreaterThan(0.02);
    expect(rig.errors).toEqual([]);
  });
});
