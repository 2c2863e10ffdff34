import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sharedSkies, type SharedSkyId } from "../src/games/three/sharedMedia";
import { openRig, type RigSession } from "./rig/browser";
import { buildRig } from "./rig/build";
import { openGameRig } from "./rig/games";
import { brightestSpot, decodeScreenshot, isBlank, type Picture } from "./rig/pixels";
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
    // The page before drawing is one flat colour: the check tells the two apart.
    expect(isBlank(decodeScreenshot(await rig.page.screenshot()))).toBe(true);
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

/** Mean position (0 to 1 across) of the strongly red pixels: the fixture's marker. */
function redCentre(p: Picture): number {
  let sum = 0;
  let n = 0;
  for (let y = 0; y < p.height; y++)
    for (let x = 0; x < p.width; x++) {
      const i = (y * p.width + x) * 4;
      if (p.data[i]! > 150 && p.data[i + 1]! < 90 && p.data[i + 2]! < 90) {
        sum += x;
        n++;
      }
    }
  return n > 50 ? sum / n / p.width : Number.NaN;
}

describe("mounted game screen", () => {
  it("follows scripted head motion on the driver's clock, draws a picture and completes with the recorded samples", async () => {
    const game = await openGameRig("rigFixture", {
      head: [
        { atMs: 0, yaw: -20 },
        { atMs: 1000, yaw: 20 },
      ],
      // The chest sets the marker's hue: turned 45° left it is red, straight it would be green.
      chest: [{ atMs: 0, yaw: -45 }],
      viewport: { width: 640, height: 400 },
    });
    try {
      await game.page.waitForFunction(() => document.querySelector(".rig-fixture canvas") !== null);
      await game.play(200, 50);
      const left = redCentre(await game.picture());
      await game.play(1000, 50);
      const picture = await game.picture();
      expect(isBlank(picture)).toBe(false);
      expect(left).toBeLessThan(0.4);
      expect(redCentre(picture)).toBeGreaterThan(0.6);
      await game.page.getByText("头部偏航 20°").waitFor({ timeout: 5000 });
      expect(await game.completions()).toEqual([]);
      await game.play(2000, 50);
      const [done] = await game.completions();
      // 3 s of game time at 20 frames a second, one sample a frame from the start.
      expect(done).toMatchObject({ kind: "game", game: "rigFixture" });
      expect(done!.samples).toBeGreaterThanOrEqual(60);
      expect(game.errors).toEqual([]);
    } finally {
      await game.close();
    }
  });
});
