import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../native";
import { App } from "./App";

afterEach(() => {
  cleanup();
  setBridgeForTests(undefined);
  localStorage.clear();
});

describe("App", () => {
  it("shows the loading screen, then onboarding on an empty browser store", async () => {
    setBridgeForTests(null);
    render(<App />);
    expect(screen.getByRole("status").textContent).toBe("正在载入Velmora…");
    expect(await screen.findByRole("heading", { name: "创建训练档案" })).toBeTruthy();
  });
});
