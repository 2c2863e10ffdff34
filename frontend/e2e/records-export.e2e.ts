// The records list and session detail in browser mode over a seeded history:
// every kind is listed newest first, filters narrow the list, a detail opens
// with its raw-sample check, and the raw export downloads a file whose
// samples are the stored ones.
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type PageSession } from "./harness";
import { chestSamples, headSamples, participantId, seedHistory, sessions } from "./records-fixture";
import { picturesOf } from "./failureArtifacts";

const shotDir = picturesOf(__filename);

describe("records in browser mode", () => {
  let app: PageSession;
  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    app = await openApp({ width: 1280, height: 800 });
    await seedHistory(app.page);
    await app.page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await app.page.locator(".records-page").waitFor();
  });
  afterAll(async () => {
    await app?.close();
  });

  it("lists every kind newest first and filters by kind", async () => {
    const { page } = app;
    await page.screenshot({ path: join(shotDir, "list.png"), fullPage: true });
    const titles = await page.locator(".record-row strong").allTextContents();
    expect(titles).toEqual(["高山滑雪", "横向引导追踪", "H 型轨迹训练", "颈部本体感觉评估", "颈部本体感觉评估"]);
    expect(await page.locator(".record-summary b").allTextContents()).toEqual(["2", "1", "1", "0", "1"]);
    await page.locator(".record-filters button", { hasText: "评估" }).click();
    expect(await page.locator(".record-row").count()).toBe(2);
    await page.locator(".record-filters button", { hasText: "8 字" }).click();
    await page.getByText("暂无对应记录").waitFor();
    await page.locator(".record-filters button", { hasText: "全部" }).click();
    expect(app.errors).toEqual([]);
  });

  it("opens a head-and-chest game's detail and downloads its raw samples", async () => {
    const { page } = app;
    await page.locator(".record-row", { hasText: "高山滑雪" }).click();
    await page.locator(".session-detail-page").waitFor();
    await page.getByText("已读取 6 个样本，其中 5 个有效。导出时包含头部与胸口两份数据。").waitFor();
    const grid = await page.locator(".session-raw-grid strong").allTextContents();
    expect(grid.slice(0, 2)).toEqual(["12", "11"]);
    await page.screenshot({ path: join(shotDir, "detail-game.png"), fullPage: true });

    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "导出本次原始数据" }).click(),
    ]);
    expect(download.suggestedFilename()).toBe("记录_测试-s-game-ski-原始姿态数据.json");
    const path = join(shotDir, "raw-export.json");
    await download.saveAs(path);
    const text = readFileSync(path, "utf8");
    const file = JSON.parse(text);
    expect(Object.keys(file)).toEqual(["participantId", "session", "samples", "thoraxSamples"]);
    expect(file.participantId).toBe(participantId);
    expect(file.session).toEqual(sessions[0]);
    expect(file.samples).toEqual(headSamples["s-game-ski"]);
    expect(file.thoraxSamples).toEqual(chestSamples);
    expect(text).toBe(JSON.stringify(file, null, 2));
    expect(app.errors).toEqual([]);
  });

  it("shows an assessment's repeat table and the interchange export, and returns to the list", async () => {
    const { page } = app;
    await page.getByRole("button", { name: "← 返回训练记录" }).click();
    await page.locator(".record-row", { hasText: "颈部本体感觉评估" }).first().click();
    await page.getByRole("heading", { name: "每次回中，分别看" }).waitFor();
    await page.locator(".session-raw-grid").waitFor();
    expect(await page.locator(".session-detail-grid span").first().textContent()).toBe("平均绝对误差");
    await page.locator(".record-interchange summary").click();
    await page.screenshot({ path: join(shotDir, "detail-assessment.png"), fullPage: true });
    expect(await page.locator(".session-raw-summary").count()).toBe(1);
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "导出本次原始数据" }).click(),
    ]);
    const file = JSON.parse(readFileSync(await download.path(), "utf8"));
    expect(Object.keys(file)).toEqual(["participantId", "session", "samples"]);
    expect(file.samples).toEqual(headSamples["s-assess-new"]);
    await page.getByRole("button", { name: "← 返回训练记录" }).click();
    await page.locator(".records-page").waitFor();
    expect(app.errors).toEqual([]);
  });
});
