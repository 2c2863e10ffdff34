import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { EnvironmentLightComparison, SurfaceProbe } from "./rig/page/valleySurfaces";
import { openRig, type RigSession } from "./rig/browser";
import { buildRig } from "./rig/build";
import { decodeScreenshot, isBlank, type Picture } from "./rig/pixels";

let rig: RigSession;
beforeAll(async () => {
  rig = await openRig(await buildRig(), { width: 480, height: 360 });
});
afterAll(() => rig?.close());

const call = (name: string, ...args: unknown[]) =>
  rig.page.evaluate(([n, a]) => (window as unknown as { velmoraRig: Record<string, (...x: unknown[]) => unknown> }).velmoraRig[n as string]!(...(a as unknown[])), [name, args] as const);

/** Mean of (blue − red) over a few pixels around each probe. */
function blueOverRed(p: Picture, probes: SurfaceProbe[]): number {
  let sum = 0;
  let n = 0;
  for (const probe of probes) {
    const cx = Math.round(probe.u * (p.width - 1));
    const cy = Math.round(probe.v * (p.height - 1));
    for (let dy = -1; dy <= 1; dy++)
      for (let dx = -1; dx <= 1; dx++) {
        const i = ((cy + dy) * p.width + cx + dx) * 4;
        sum += p.data[i + 2]! - p.data[i]!;
        n++;
      }
  }
  return sum / n;
}

describe("valley world surfaces in software WebGL", () => {
  it("compiles every patched shader (terrains, apron, wet shore, masonry, scanned rock, river, ocean) with shadows and instancing", async () => {
    const result = (await call("compileValleyShaders")) as { programs: string[]; errors: string[] };
    expect(result.errors).toEqual([]);
    const keys = result.programs.join("\n");
    for (const key of ["flight-world-terrain-v16-15-2.7-true", "flight-coastal-terrain-wet-shore-v1", "-factory-apron-v1", "flight-masonry-weathering-v1", "flight-scanned-detail-v2-true", "flight-scanned-detail-v2-false", "flight-river-current-shallows-v1"])
      expect(keys).toContain(key);
    expect(rig.errors).toEqual([]);
  });

  it("lights the light mode's ground from its environment per vertex as it was per pixel, and compiles every terrain's light program", async () => {
    const result = (await call("compareEnvironmentLight")) as EnvironmentLightComparison;
    expect(result.errors).toEqual([]);
    const keys = result.programs.join("\n");
    expect(keys).toContain("-vertex-environment-v1-0.92-false");
    // The coastal wet shore and the factory apron keep their reflection per pixel.
    expect(keys).toContain("-vertex-environment-v1-0.92-true");
    expect(result.ground).toBeGreaterThan(0.4);
    // (Half the diffuse light from the sky differs by 7 of 255 on average here.)
    expect(result.mean).toBeLessThan(0.5);
    expect(result.worst).toBeLessThan(2);
    expect(rig.errors).toEqual([]);
  });

  it.each(["alpine", "desert", "factory", "coastal"])("draws the %s surfaces", async (terrain) => {
    const result = (await call("renderValleySurfaces", terrain)) as { triangles: number; probes: SurfaceProbe[] };
    expect(result.triangles).toBeGreaterThan(100_000);
    const picture = decodeScreenshot(await rig.page.screenshot());
    expect(isBlank(picture)).toBe(false);
    expect(rig.errors).toEqual([]);
    if (terrain !== "coastal") return;
    // The sea covers the coastal grid where it lies well below zero, and not the land.
    const sea = result.probes.filter((p) => p.height < -4);
    const land = result.probes.filter((p) => p.height > 15);
    expect(sea.length).toBeGreaterThan(10);
    expect(land.length).toBeGreaterThan(10);
    const seaTone = blueOverRed(picture, sea);
    expect(seaTone).toBeGreaterThan(15);
    expect(seaTone - blueOverRed(picture, land)).toBeGreaterThan(15);
  });
});
