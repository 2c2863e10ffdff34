import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openAppAtHome, type PageSession } from "./harness";
import { picturesOf } from "./failureArtifacts";

// Screenshots land here for a look after the run (not compared).
const shotDir = picturesOf(__filename);

const stored = (app: PageSession) =>
  app.page.evaluate(() => ({
    names: (JSON.parse(localStorage.getItem("velmora-data-v1") ?? "null")?.participants ?? []).map(
      (p: { name: string; birthDate?: string }) => [p.name, p.birthDate ?? null],
    ),
    active: localStorage.getItem("velmora-active-participant"),
  }));

describe("participants in browser mode", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openAppAtHome({ width: 1280, height: 800 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it("adds a participant without switching to it, and the list survives a reload", async () => {
    const { page } = app;
    await page.screenshot({ path: join(shotDir, "home-1280.png") });
    await page.locator(".nh-top-right .nh-chip").first().click();
    await page.getByRole("heading", { name: "用户档案" }).waitFor();

    const create = page.getByRole("button", { name: "创建用户" });
    await page.getByPlaceholder("请输入姓名").fill("   ");
    expect(await create.isDisabled()).toBe(true);
    await page.getByPlaceholder("请输入姓名").fill("  王小明 ");
    await page.getByLabel("出生日期").fill("1975-09-30");
    await create.click();
    await page.locator(".user-list button", { hasText: "王小明" }).waitFor();
    // Enter submits too; no birth date is shown as such.
    await page.getByPlaceholder("请输入姓名").fill("赵一");
    await page.getByPlaceholder("请输入姓名").press("Enter");
    await page.locator(".user-list button", { hasText: "赵一" }).waitFor();
    expect(await page.getByPlaceholder("请输入姓名").inputValue()).toBe("");
    expect(await page.getByLabel("出生日期").inputValue()).toBe("");

    const rows = await page.locator(".user-list button").allInnerTexts();
    expect(rows.map((row) => row.replace(/\s+/g, " ").trim())).toEqual([
      "李 李安然 未填写出生日期 当前用户",
      "王 王小明 1975-09-30 切换",
      "赵 赵一 未填写出生日期 切换",
    ]);
    const before = await stored(app);
    expect(before.names).toEqual([
      ["李安然", null],
      ["王小明", "1975-09-30"],
      ["赵一", null],
    ]);
    await page.screenshot({ path: join(shotDir, "users-1280.png"), fullPage: true });
    await page.setViewportSize({ width: 960, height: 540 });
    await page.screenshot({ path: join(shotDir, "users-960.png"), fullPage: true });
    await page.setViewportSize({ width: 1280, height: 800 });

    await page.reload();
    await page.locator(".nh-name", { hasText: "李安然" }).waitFor();
    expect((await stored(app)).names).toEqual(before.names);
    expect(app.errors).toEqual([]);
  });

  it("switches the active participant with a reload", async () => {
    const { page } = app;
    await page.locator(".nh-top-right .nh-chip").first().click();
    await page.locator(".user-list button", { hasText: "王小明" }).click();
    await page.locator(".nh-name", { hasText: "王小明" }).waitFor();
    const after = await stored(app);
    expect(after.active).not.toBeNull();
    await page.reload();
    await page.locator(".nh-name", { hasText: "王小明" }).waitFor();
    await page.locator(".nh-top-right .nh-chip").first().click();
    expect(await page.locator(".user-list button.active").innerText()).toContain("王小明");
    expect(app.errors).toEqual([]);
  });
});
