import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { AircraftReport } from "./rig/page/aircraft";
import { openRig, type RigSession } from "./rig/browser";
import { buildRig } from "./rig/build";

let rig: RigSession;
beforeAll(async () => {
  rig = await openRig(await buildRig(), { width: 480, height: 300 });
});
afterAll(() => rig?.close());

describe("flight race aircraft in software WebGL", () => {
  it("builds every aircraft from its generated model, and compiles and draws them with the patched blade shader", async () => {
    const result = (await rig.page.evaluate(() =>
      (window as unknown as { velmoraRig: { renderAircraftFleet(): Promise<unknown> } }).velmoraRig.renderAircraftFleet(),
    )) as { aircraft: AircraftReport[]; errors: string[]; programs: string[] };
    expect(result.errors).toEqual([]);
    expect(result.aircraft.map((a) => [a.type, a.assetReady, a.error, a.rotors, a.bladeTriangles, a.plumes])).toEqual([
      ["twinProp", true, null, 1, 24, 0],
      ["helicopter", true, null, 2, 0, 0],
      ["jetliner", true, null, 0, 0, 2],
      ["fighter", true, null, 0, 0, 1],
      ["seaplane", true, null, 0, 24, 0],
      ["fighter (AI)", true, null, 0, 24, 0],
    ]);
    for (const a of result.aircraft) expect(a.texturedMaterials).toBeGreaterThan(0);
    expect(result.programs.join("\n")).toContain("embedded-original-aircraft-propeller-v2");
    expect(rig.errors).toEqual([]);
  });
});
