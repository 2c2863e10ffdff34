import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { productPrograms } from "../src/programs/registry";
import { openApp, type PageSession } from "./harness";
import { picturesOf } from "./failureArtifacts";

// Screenshots land here for a look after the run (not compared).
const shotDir = picturesOf(__filename);

describe("first start in browser mode", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openApp({ width: 1920, height: 1080 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("shows onboarding, creates the participant and reaches the shell", async () => {
    const { page } = app;
    await page.getByRole("heading", { name: "创建训练档案" }).waitFor();
    expect(await page.title()).toBe("Velmora");
    // The page head: the theme colour, and an icon that the server has.
    expect(await page.locator('meta[name="theme-color"]').getAttribute("content")).toBe("#eef7ff");
    const icon = await page.evaluate(async () => {
      const link = document.querySelector<HTMLLinkElement>('link[rel="icon"]');
      if (!link) return null;
      const r = await fetch(link.href);
      return { status: r.status, type: r.headers.get("content-type"), size: (await r.arrayBuffer()).byteLength };
    });
    expect(icon).toMatchObject({ status: 200, type: "image/png" });
    expect(icon!.size).toBeGreaterThan(1000);
    const create = page.getByRole("button", { name: "创建档案并继续" });
    expect(await create.isDisabled()).toBe(true);
    // The anatomy picture shows whole: its box has the picture's own shape.
    const pictureFits = () =>
      page.locator(".neuro-neck-visual img").evaluate(async (img: HTMLImageElement) => {
        await img.decode();
        const r = img.getBoundingClientRect();
        return Math.abs(r.width / r.height - img.naturalWidth / img.naturalHeight) < 0.01;
      });
    expect(await pictureFits()).toBe(true);
    await page.screenshot({ path: join(shotDir, "onboarding-1920.png") });
    await page.setViewportSize({ width: 1280, height: 800 });
    expect(await pictureFits()).toBe(true);
    await page.screenshot({ path: join(shotDir, "onboarding-1280.png") });
    await page.setViewportSize({ width: 960, height: 540 });
    expect(await pictureFits()).toBe(true);
    await page.screenshot({ path: join(shotDir, "onboarding-960.png"), fullPage: true });

    await page.getByLabel("姓名").fill("  李安然  ");
    await page.getByLabel("出生日期").fill("1990-04-12");
    await page.getByLabel("性别").selectOption("female");
    await create.click();

    // The start page, then the sidebar layout through the records entry.
    await page.getByRole("button", { name: "训练记录" }).first().click();
    await page.locator(".app-sidebar").waitFor();
    expect(await page.locator(".workspace-header strong").textContent()).toBe("李安然");
    expect(await page.locator(".app-sidebar nav button").count()).toBe(21);
    expect(await page.locator(".sidebar-system button.active").textContent()).toContain("训练记录");
    expect(await page.locator(".sidebar-version").textContent()).toBe("v0.3.211");
    await page.screenshot({ path: join(shotDir, "sidebar-960.png") });
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.screenshot({ path: join(shotDir, "sidebar-1920.png") });

    const stored = await page.evaluate(() => ({
      data: JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null"),
      active: localStorage.getItem("velmora-active-participant"),
    }));
    expect(stored.data.participants).toHaveLength(1);
    expect(stored.data.participants[0]).toMatchObject({ name: "李安然", birthDate: "1990-04-12", gender: "female" });
    expect(stored.active).toBe(stored.data.participants[0].id);
    expect(app.errors).toEqual([]);
  });

  it("keeps the participant active after a reload", async () => {
    const { page } = app;
    await page.reload();
    await page.locator(".nh-name", { hasText: "李安然" }).waitFor();
    expect(await page.getByRole("heading", { name: "创建训练档案" }).count()).toBe(0);
    await page.screenshot({ path: join(shotDir, "home-1920.png") });
    await page.setViewportSize({ width: 960, height: 540 });
    await page.screenshot({ path: join(shotDir, "home-960.png") });
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.locator(".nh-device").click();
    await page.locator(".app-sidebar").waitFor();
    // A screen this build does not include yet says so and leads back.
    const notBuilt = productPrograms.find((p) => !("load" in p && p.load));
    if (notBuilt) {
      await page.getByRole("button", { name: notBuilt.label, exact: true }).click();
      await page.getByText("该页面尚未完成，暂时无法使用。").waitFor();
      await page.getByRole("button", { name: "返回" }).click();
      await page.getByText("选择训练项目").waitFor();
    }
    expect(app.errors).toEqual([]);
  });

  it.each([
    [900, 540, "icons"],
    [640, 800, "bottom bar"],
  ])("holds the sidebar layout at %s × %s (%s)", async (width, height) => {
    const { page } = app;
    await page.setViewportSize({ width, height });
    if ((await page.locator(".app-sidebar").count()) === 0) {
      await page.locator(".nh-top-right .nh-chip").first().click();
    }
    await page.locator(".app-sidebar").waitFor();
    const layout = await page.evaluate(() => {
      const sidebar = document.querySelector<HTMLElement>(".app-sidebar")!;
      const nav = sidebar.querySelector("nav")!;
      const label = sidebar.querySelector<HTMLElement>("nav button")!;
      const box = sidebar.getBoundingClientRect();
      return {
        width: box.width,
        bottom: box.bottom,
        position: getComputedStyle(sidebar).position,
        labelSize: getComputedStyle(label).fontSize,
        scrollsSideways: nav.scrollWidth > nav.clientWidth,
        buttons: nav.querySelectorAll("button").length,
      };
    });
    await page.screenshot({ path: join(shotDir, `sidebar-${width}.png`) });
    if (width === 900) {
      expect(layout).toMatchObject({ width: 76, labelSize: "0px", position: "sticky" });
    } else {
      expect(layout).toMatchObject({ width, bottom: height, position: "fixed", scrollsSideways: true, buttons: 21 });
    }
  });
});
