import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type PageSession } from "./harness";

describe("browser mode start", () => {
  let app: PageSession;
  beforeAll(async () => {
    app = await openApp();
  });
  afterAll(async () => {
    await app?.close();
  });

  it("shows the application without page errors", async () => {
    await app.page.waitForSelector("#root *");
    expect(await app.page.title()).toBe("Velmora");
    expect(app.errors).toEqual([]);
  });
});
