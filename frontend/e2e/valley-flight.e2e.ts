// The flight race in headless chromium with software WebGL. In the games
// rig (frames from the test's frame driver, a small canvas and a coarse
// ground grid): the alpine world drawn behind the setup card, a race counted
// down and flown by a closed-loop head (each frame it reads the aircraft and
// the next gate and turns the head towards it), then saved from the pause
// menu. In the app: a free flight opened from its catalogue card, saved, and
// shown by the result screen, the records list and the report.
//
// Software WebGL compiles each shader variant of the world as it first comes
// into view (up to a minute apiece) and presents a frame of it in seconds, so
// CI flies the first frames only; the screen test flies gate 1 with the same
// pilot in a few hundred milliseconds. VALLEY_FLIGHT_TO_GATE=1 flies the
// rendered race on to gate 1 here as well (about 120 frames; minutes).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { completeOnboarding, openApp, pauseClock, reloadInSimulation, type PageSession } from "./harness";
import { openGameRig, type GameRig } from "./rig/games";
import { isBlank } from "./rig/pixels";

const toGate = process.env.VALLEY_FLIGHT_TO_GATE === "1";

interface RaceRecord {
  summary: { successes: number; valleyFlight: { crashes: number; racers: { player: boolean; checkpointsPassed: number; gateTimesMs: number[] }[] } };
}

describe("valley flight in the games rig", () => {
  let game: GameRig;
  beforeAll(async () => {
    game = await openGameRig("valleyFlight", { pilot: "flight", viewport: { width: 400, height: 250 }, worldSurfaceCells: 160 });
  });
  afterAll(() => game?.close());

  it("draws the alpine world, counts a race down, flies it with a closed-loop head and saves the record", async () => {
    const { page } = game;
    page.setDefaultTimeout(240_000);
    await page.locator(".valley-flight-ready").waitFor();
    // The fastest aircraft reaches the gate in the fewest frames.
    await page.locator(".valley-flight-aircraft-options button", { hasText: "战斗机" }).click();
    await page.getByRole("button", { name: "流畅" }).click();
    await page.getByText("3D 场景和碰撞已就绪").waitFor();
    await game.play(100, 100);
    await page.locator(".valley-flight-game.is-rendering").waitFor();
    expect(isBlank(await game.picture())).toBe(false);

    await page.waitForFunction(() => document.querySelector<HTMLButtonElement>(".valley-flight-ready button.primary")?.disabled === false);
    await page.getByRole("button", { name: "开始飞行" }).click();
    await page.locator(".valley-flight-countdown").waitFor();
    // The first countdown frame shows 3; three more, a second apart, reach 0.
    await game.play(4000, 1000);
    await page.getByText("比赛开始 · 沿地形连续穿越").waitFor();
    await game.play(100, 100);
    await page.locator(".valley-flight-stats.is-race").waitFor();
    await page.waitForFunction(() => document.querySelector(".valley-flight-instruments")?.textContent?.includes("403 km/h"));

    // Gate 1 lies about 520 m along the course: some 120 frames of 40 ms.
    const flown = await game.flyUntilGate(1, toGate ? 10_000 : 120, 40);
    expect(flown).toMatchObject({ phase: "playing", crashes: 0 });
    if (toGate) expect(flown).toMatchObject({ checkpointsPassed: 1, gatesTimed: [0, 1] });
    expect(await page.locator(".valley-flight-error").count()).toBe(0);

    // Ended from the pause menu: one record of the race so far, with gate 1 when it was flown.
    await page.keyboard.press("Escape");
    const save = page.locator(".valley-flight-pause").getByRole("button", { name: "结束并保存" });
    await save.click();
    await save.dispatchEvent("click").catch(() => undefined);
    const done = await game.completions();
    expect(done).toHaveLength(1);
    expect(done[0]).toMatchObject({
      kind: "game",
      game: "valleyFlight3d",
      session: { config: { flightMode: "race", flightTerrain: "alpine", flightAircraft: "fighter", raceLaps: 3, racerCount: 8 }, summary: { valleyFlight: { mode: "race", endedBy: "manual", crashes: 0 } } },
    });
    const record = done[0]!.session as RaceRecord;
    expect(record.summary.valleyFlight.racers).toHaveLength(8);
    const me = record.summary.valleyFlight.racers.find((r) => r.player)!;
    expect(record.summary.successes).toBe(toGate ? 1 : 0);
    expect(me.checkpointsPassed).toBe(toGate ? 1 : 0);
    expect(me.gateTimesMs).toHaveLength(toGate ? 1 : 0);
    expect(done[0]!.samples).toBeGreaterThan(toGate ? 100 : 0);
    expect(game.errors).toEqual([]);
  }, 900_000);
});

describe("valley flight in the app", () => {
  let app: PageSession;
  beforeAll(async () => {
    app = await openApp({ width: 480, height: 300 });
    await app.page.clock.install();
    await reloadInSimulation(app.page);
    await completeOnboarding(app.page, { name: "飞行测试" });
    await app.page.locator(".nh-home").waitFor();
  });
  afterAll(async () => {
    await app?.close();
  });

  it("flies freely from its catalogue card, saves, and shows the flight on the result screen and in the records", { timeout: 600_000 }, async () => {
    const { page } = app;
    page.setDefaultTimeout(300_000);
    await page.locator(".nh-card", { hasText: "山谷飞行" }).first().click();
    await page.locator(".valley-flight-ready").waitFor();
    await page.getByRole("button", { name: /自由模式/ }).click();
    await page.getByRole("button", { name: "流畅" }).click();
    await page.waitForFunction(() => window.__velmoraSimulatedHead !== undefined);
    await page.evaluate(() => window.__velmoraSimulatedHead!.set({ yaw: 0, pitch: 0, roll: 0 }));
    await page.getByRole("button", { name: "校准中立位" }).click();
    await page.getByRole("button", { name: "重新校准中立位" }).waitFor();
    await page.getByText("3D 场景和碰撞已就绪").waitFor();
    await page.locator(".valley-flight-ready button.primary:not([disabled])").click();
    // Once the flight's own world is built the session leaves the setup;
    // from then on time moves only in jumps of one frame each: four end the
    // countdown (wherever it stands), one more flies.
    await page.locator(".valley-flight-game.is-playing").waitFor();
    await pauseClock(page, 10_000);
    for (let i = 0; i < 5; i++) await page.clock.fastForward(1000);
    expect(await page.locator(".valley-flight-error").count()).toBe(0);
    await page.keyboard.press("Escape");
    await page.locator(".valley-flight-pause .finish:not([disabled])").click();
    // The record is stored in the background, on the page's timers.
    await page.clock.resume();

    const result = page.locator(".valley-flight-result");
    await result.getByText("记录已保存").waitFor();
    expect(await result.textContent()).toContain("山谷飞行 · 自由飞行");
    expect(await result.textContent()).toContain("本次飞行结束");
    const stored = await page.evaluate(() => {
      const data = JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null");
      return ((data?.zuzuSessions ?? []) as Record<string, unknown>[]).filter((s) => s.game === "valleyFlight3d");
    });
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ kind: "game", inputMode: "simulation", config: { flightMode: "free", flightTerrain: "alpine" }, summary: { valleyFlight: { mode: "free", endedBy: "manual" } } });

    await result.getByRole("button", { name: "返回首页" }).click();
    await page.locator(".nh-home").waitFor();
    await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await page.locator(".records-page").waitFor();
    expect(await page.locator(".records-page").textContent()).toContain("山谷飞行");
    await page.getByRole("button", { name: "查看完整报告" }).click();
    await page.locator(".zuzu-report").waitFor();
    expect(await page.locator(".zuzu-report").textContent()).toContain("山谷飞行");
    expect(app.errors).toEqual([]);
  });
});
