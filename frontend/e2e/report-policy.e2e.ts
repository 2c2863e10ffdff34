// The report's PDF export under the page policy the desktop window serves
// (velmora-serve over the compiled asset table): the on-demand capture and
// PDF libraries load and run without a policy violation.
import { describe, expect, it } from "vitest";
import { collectPolicyViolations, useEmbeddedServer } from "./harness";
import { seedHistory } from "./records-fixture";
import { watchPage } from "./failureArtifacts";

const servePath = process.env.VELMORA_SERVE;

describe.skipIf(!servePath)("the report PDF under the page policy", () => {
  const served = useEmbeddedServer(servePath!);

  it("exports without a policy violation", async () => {
    const context = await served.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "zh-CN", acceptDownloads: true });
    const page = await context.newPage();
    watchPage(page);
    const problems: string[] = [];
    page.on("pageerror", (error) => problems.push(`page: ${String(error)}`));
    page.on("dialog", (dialog) => {
      problems.push(`alert: ${dialog.message()}`);
      void dialog.dismiss();
    });
    await collectPolicyViolations(page, problems);
    await page.goto(served.url);
    await seedHistory(page);
    await page.locator(".nh-cta-ghost", { hasText: "训练记录" }).click();
    await page.getByRole("button", { name: "查看完整报告" }).click();
    const [download] = await Promise.all([
      page.waitForEvent("download", { timeout: 60_000 }),
      page.getByRole("button", { name: "导出 PDF" }).click(),
    ]);
    expect(download.suggestedFilename()).toMatch(/-颈部本体感觉报告\.pdf$/);
    const head = await (await import("node:fs/promises")).readFile(await download.path());
    expect(head.subarray(0, 5).toString("latin1")).toBe("%PDF-");
    expect(problems).toEqual([]);
    await context.close();
  });
});
