// Every valley terrain in headless chromium with software WebGL: a race
// started on it to its first flying frame, and the world torn down again.
// One page serves all terrains; each mounts the game anew (as the shell does
// when the game is opened) with a small canvas, the lowest graphics preset
// and a coarse ground grid. Software WebGL spends seconds on every frame, so
// each terrain draws only the five frames of a race start: the first
// countdown frame shows the race's world from gate 1 (the aircraft waits on
// it), three more count down to 0 and the fifth is the first flying one.
// Time moves only with the test's frames, so the countdown waits for them.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openRig, type RigSession } from "./rig/browser";
import { buildRig } from "./rig/build";
import type { MountOptions } from "./rig/page/games";
import { decodeScreenshot, isBlank, type Picture } from "./rig/pixels";

type Rig = Record<string, (...args: unknown[]) => unknown>;
const callRig = (page: Page, name: string, ...args: unknown[]) =>
  page.evaluate(([n, a]) => (window as unknown as { velmoraRig: Rig }).velmoraRig[n as string]!(...(a as unknown[])), [name, args] as const);

const mountOptions = (terrain: string): MountOptions => ({
  head: [{ atMs: 0, yaw: 0 }],
  worldSurfaceCells: 160,
  replaySetup: { flightMode: "race", terrain, aircraft: "twinProp", rangePercent: 70 },
});

/** The 3D canvas: the page's screenshot with the HUD hidden for the moment (the exit button stays, top left). */
async function canvasPicture(page: Page): Promise<Picture> {
  await page.evaluate(() => {
    const style = document.createElement("style");
    style.id = "canvas-only";
    style.textContent = ".valley-flight-game *:not(canvas) { visibility: hidden !important; }";
    document.head.append(style);
  });
  const picture = decodeScreenshot(await page.screenshot());
  await page.evaluate(() => document.getElementById("canvas-only")?.remove());
  return picture;
}

/** The lower half of a picture: the ground ahead of the aircraft, and the aircraft. */
const lowerHalf = (p: Picture): Picture => {
  const top = Math.floor(p.height / 2);
  return { width: p.width, height: p.height - top, data: p.data.slice(top * p.width * 4) };
};

const meanLuma = (p: Picture): number => {
  let sum = 0;
  for (let i = 0; i < p.data.length; i += 4) sum += 0.2126 * p.data[i]! + 0.7152 * p.data[i + 1]! + 0.0722 * p.data[i + 2]!;
  return sum / (p.data.length / 4);
};

/** A drawn world: not blank, and its ground lit (an unlit world is near black below the horizon). */
function expectDrawnWorld(p: Picture): void {
  expect(isBlank(p)).toBe(false);
  const ground = lowerHalf(p);
  expect(isBlank(ground)).toBe(false);
  expect(meanLuma(ground)).toBeGreaterThan(30);
}

describe("valley flight on every terrain in software WebGL", () => {
  let rig: RigSession;
  beforeAll(async () => {
    rig = await openRig(await buildRig(), { width: 400, height: 250 });
    // The canvas fades in once it has drawn; without motion it shows at once.
    await rig.page.emulateMedia({ reducedMotion: "reduce" });
  });
  afterAll(() => rig?.close());

  it.each(["alpine", "desert", "coastal", "factory"])(
    "starts a race on %s: its world passes its checks, is drawn from gate 1 and in flight, and is torn down cleanly",
    async (terrain) => {
      const { page } = rig;
      page.setDefaultTimeout(300_000);
      const play = (ms: number, stepMs: number) => callRig(page, "play", ms, stepMs);
      await callRig(page, "mountGame", "valleyFlight", mountOptions(terrain));
      await page.locator(".valley-flight-ready").waitFor();
      expect(await page.locator(`.valley-flight-terrains button.${terrain}`).getAttribute("class")).toContain("active");
      await page.getByRole("button", { name: "流畅" }).click();
      await page.waitForFunction(() => document.querySelector<HTMLButtonElement>(".valley-flight-ready button.primary")?.disabled === false);
      await page.getByRole("button", { name: "开始飞行" }).click();

      // The countdown starts only once the race's own world is ready: its
      // textures and scenery in, its geometry audit clean and its route clear.
      await page.locator(".valley-flight-countdown, .valley-flight-error").first().waitFor();
      expect(await page.locator(".valley-flight-error").allTextContents()).toEqual([]);
      await page.getByText("3D 场景和碰撞已就绪").waitFor({ state: "attached" });

      await play(1000, 1000);
      await page.locator(".valley-flight-game.is-rendering").waitFor();
      expectDrawnWorld(await canvasPicture(page));

      await play(3000, 1000);
      await play(100, 100);
      await page.locator(".valley-flight-stats.is-race").waitFor();
      await page.waitForFunction(() => document.querySelector(".valley-flight-instruments")?.textContent?.includes("238 km/h"));
      expectDrawnWorld(await canvasPicture(page));
      expect(await page.locator(".valley-flight-error").count()).toBe(0);

      // Leaving: the screen unmounts and frees the world, its textures and the renderer.
      await callRig(page, "unmountGame");
      await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
      expect(await page.locator("canvas").count()).toBe(0);
      expect(rig.errors).toEqual([]);
    },
    600_000,
  );
});
