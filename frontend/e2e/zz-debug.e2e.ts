import { it } from "vitest";
import { openGameRig } from "./rig/games";
it("debug", async () => {
  const game = await openGameRig("alpineSki", { viewport: { width: 640, height: 400 } });
  await game.play(50, 50);
  await game.page.locator(".ski-status.is-ready").waitFor({ timeout: 90_000 });
  await game.page.getByRole("button", { name: "开始滑雪" }).click();
  await game.play(100, 50);
  await game.page.screenshot({ timeout: 120_000 });
  const names = await game.page.evaluate(() => "");
  console.log(names);
  for (const off of [[], ["alpine-ski-pbr"], ["alpine-ski-continuous-course"], ["snowfall"], ["Points"], ["boundary"], ["Group"], ["Mesh"], ["bg"], ["alpine-ski-pbr", "alpine-ski-continuous-course", "boundary", "snowfall", "bg"]]) {
    await game.page.evaluate((o) => ((globalThis as unknown as { __skiOff: string[] }).__skiOff = o), off);
    await game.play(50, 50);
    await game.page.screenshot({ timeout: 120_000 });
    const t = Date.now();
    await game.play(150, 50);
    await game.page.screenshot({ timeout: 120_000 });
    console.log("OFF", off.join(","), Date.now() - t);
  }
  await game.close();
}, 900_000);
