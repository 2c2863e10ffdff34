// The embedded bundle as the desktop window is served it (velmora-serve, the
// loopback server over the compiled asset table): the page loads in headless
// chromium under its policy with no violation and no console error.
import { describe, expect, it } from "vitest";
import { collectPolicyViolations, useEmbeddedServer } from "./harness";
import { watchPage } from "./failureArtifacts";

const servePath = process.env.VELMORA_SERVE;
if (!servePath) {
  console.warn("embedded-policy: VELMORA_SERVE is not set (absolute path of velmora-serve); skipping");
}

describe.skipIf(!servePath)("embedded bundle under the page policy", () => {
  const served = useEmbeddedServer(servePath!);

  it("serves the page with one hash per script and the extra headers", async () => {
    const page = await fetch(served.url);
    expect(page.headers.get("content-type")).toBe("text/html");
    expect(page.headers.get("x-content-type-options")).toBe("nosniff");
    expect(page.headers.get("permissions-policy")).toBe("camera=(), microphone=(), geolocation=()");
    const policy = page.headers.get("content-security-policy") ?? "";
    const scriptSrc = policy.split("; ").find((d) => d.startsWith("script-src ")) ?? "";
    const hashes = scriptSrc.split(" ").filter((s) => s.startsWith("'sha256-"));
    expect(scriptSrc.split(" ")).toContain("'self'");
    expect(hashes.length).toBeGreaterThan(0);
    expect(new Set(hashes).size).toBe(hashes.length);
    for (const h of hashes) expect(h).toMatch(/^'sha256-[A-Za-z0-9+/]{43}='$/);

    const html = await page.text();
    const script = /<script[^>]+src="\.?\/?([^"]+\.js)"/.exec(html);
    expect(script).not.toBeNull();
    const js = await fetch(new URL(script![1], served.url));
    expect(js.headers.get("content-type")).toBe("text/javascript");
    expect(js.headers.get("x-content-type-options")).toBe("nosniff");
    expect(js.headers.get("content-security-policy")).toBeNull();

    const unknown = await fetch(new URL("no/such/page", served.url));
    expect(unknown.status).toBe(200);
    expect(unknown.headers.get("content-type")).toBe("text/html");
  });

  it("loads in chromium with no policy violation and no console error", async () => {
    const context = await served.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "zh-CN" });
    const page = await context.newPage();
    watchPage(page);
    const problems: string[] = [];
    page.on("console", (message) => {
      if (message.type() === "error") problems.push(`console: ${message.text()}`);
    });
    page.on("pageerror", (error) => problems.push(`page: ${String(error)}`));
    await collectPolicyViolations(page, problems);
    await page.goto(served.url);
    await page.waitForSelector("#root *");
    await page.waitForLoadState("networkidle");
    expect(await page.title()).toBe("Velmora");
    expect(problems).toEqual([]);
    await context.close();
  });
});
