import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sharedSkies, type SharedSkyId } from "../src/games/three/sharedMedia";
import { openRig, type RigSession } from "./rig/browser";
import { buildRig } from "./rig/build";
import { brightestSpot, decodeScreenshot, isBlank } from "./rig/pixels";
import type { VelmoraRig } from "./rig/page/main";

let rig: RigSession;
beforeAll(async () => {
  rig = await openRig(await buildRig(), { width: 640, height: 400 });
});
afterAll(() => rig?.close());

const call = <K extends keyof VelmoraRig>(name: K, ...args: Parameters<VelmoraRig[K]>) =>
  rig.page.evaluate(([n, a]) => (window as unknown as { velmoraRig: Record<string, (...x: unknown[]) => unknown> }).velmoraRig[n as string]!(...(a as unknown[])), [name, args] as const);

describe("software WebGL rig", () => {
  it("draws a generated texture set under a generated sky: the picture is not blank", async () => {
    const result = (await call("renderTexturedScene", "rockyTerrain", "cloudLayers")) as { triangles: number };
    expect(result.triangles).toBeGreaterThan(1000);
    const picture = decodeScreenshot(await rig.page.screenshot());
    expect(isBlank(picture)).toBe(false);
    expect(rig.errors).toEqual([]);
  });

  // Once turned as its scene turns it, each sky shows its sun where that scene's light comes from.
  it.each(["cloudLayers", "partlyCloudy", "coasterPartlyCloudy"] as SharedSkyId[])("%s shows its sun toward the scene's light", async (id) => {
    await call("renderSkyView", id, sharedSkies[id].sunDirection);
    const spot = brightestSpot(decodeScreenshot(await rig.page.screenshot()));
    expect(Math.abs(spot.x - 0.5)).toBeLessThan(0.04);
    expect(Math.abs(spot.y - 0.5)).toBeLessThan(0.06);
    expect(rig.errors).toEqual([]);
  });
});
